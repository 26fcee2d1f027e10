/*
 * Runs shell commands through RunCommand and checks the wait status, the collected standard output
 * and that no Error is set, first over a table of short commands, then with thousands of lines.
 */
#include "runcommand.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

TEST(RunCommand, StatusAndOutput) {
  struct Case {
    const char *command;
    int exitCode;
    const char *output;
  } cases[] = {
      {"echo ok", 0, "ok"},
      {"exit 3", 3, "no error message"},
      {"printf 'a\\n\\n'", 0, "a\n"},  // one trailing newline goes
      {"printf 'no newline'", 0, "no newline"},
      {"echo oops; exit 2", 2, "oops"},
      {"echo hidden >&2", 0, ""},  // only standard output is collected
  };
  for (auto &c : cases) {
    StrBuf out;
    Error e;
    int st = RunCommand(StrRef(c.command), out, &e);
    EXPECT_FALSE(e.Test()) << c.command;
    EXPECT_TRUE(WIFEXITED(st)) << c.command;
    EXPECT_EQ(WEXITSTATUS(st), c.exitCode) << c.command;
    EXPECT_STREQ(out.Text(), c.output) << c.command;
  }
}

TEST(RunCommand, LongOutputArrivesWhole) {
  StrBuf out;
  Error e;
  int st = RunCommand(StrRef("seq 1 5000"), out, &e);
  EXPECT_EQ(st, 0);
  std::string expect;
  // The last number gets no newline, since RunCommand drops one trailing newline from what it
  // collects.
  for (int i = 1; i <= 5000; i++) expect += std::to_string(i) + (i < 5000 ? "\n" : "");
  EXPECT_EQ(std::string(out.Text(), out.Length()), expect);
}
