/*
 * Starts real commands and checks the pipes, exit status and command line the caller gets back. A
 * status exists only once the process has ended, so the tests wait before relying on it. Run
 * connects the three standard streams to the caller, while RunInNewConsole chooses between a
 * direct start and a terminal by DISPLAY, which the tests change and then restore.
 */
#include "zqprocess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testutil.h"

// Reads until every writer has closed its end, then closes the stream, so a stream can be passed
// here only once.
static std::string ReadStream(FILE *f) {
  std::string s;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

TEST(ZQProcess, PipesToAllThreeStreams) {
  ZQProcessMaker maker("sh");
  const char *argv[] = {"-c", "cat; echo to err >&2; exit 4"};
  Error e;
  std::unique_ptr<ZQProcess> p(maker.Run(2, argv, &e));
  ASSERT_TRUE(p);
  EXPECT_STREQ(p->GetEquivalentCommandLine(), "sh -c \"cat; echo to err >&2; exit 4\"");
  long status = -1;
  EXPECT_EQ(p->GetReturnValue(&status), 0);  // cat waits for its input
  FILE *in = p->GetStdIn();
  ASSERT_TRUE(in);
  EXPECT_EQ(p->GetStdIn(), nullptr);  // handed over once
  fputs("through the pipe\n", in);
  // Closing the input gives cat its end of file; without it the child would keep running and the
  // read below would never finish.
  fclose(in);
  EXPECT_EQ(ReadStream(p->GetStdOut()), "through the pipe\n");
  EXPECT_EQ(ReadStream(p->GetStdErr()), "to err\n");
  p->WaitUntilFinished();
  EXPECT_EQ(p->GetReturnValue(&status), 1);
  EXPECT_EQ(status, 4);
}

TEST(ZQProcess, MissingProgramExitsOne) {
  ZQProcessMaker maker("/no/such/program");
  Error e;
  std::unique_ptr<ZQProcess> p(maker.Run(0, nullptr, &e));
  // A program that cannot be started still yields a process object and no error here; the failure
  // appears as exit status 1.
  ASSERT_TRUE(p);
  p->WaitUntilFinished();
  long status = 0;
  EXPECT_EQ(p->GetReturnValue(&status), 1);
  EXPECT_EQ(status, 1);
}

TEST(ZQProcess, NewConsoleWithAndWithoutDisplay) {
  const char *saved = getenv("DISPLAY");
  // Copied because changing the environment may invalidate the pointer from getenv.
  std::string keep = saved ? saved : "";
  const char *argv[] = {"-c", "exit 7"};
  ZQProcessMaker maker("sh");
  Error e;

  unsetenv("DISPLAY");
  std::unique_ptr<ZQBasicProcess> direct(maker.RunInNewConsole(2, argv, &e));
  ASSERT_TRUE(direct);
  EXPECT_STREQ(direct->GetEquivalentCommandLine(), "sh -c \"exit 7\"");
  direct->WaitUntilFinished();
  long status = 0;
  EXPECT_EQ(direct->GetReturnValue(&status), 1);
  EXPECT_EQ(status, 7);

  setenv("DISPLAY", ":99", 1);
  std::unique_ptr<ZQBasicProcess> term(maker.RunInNewConsole(2, argv, &e));
  ASSERT_TRUE(term);
  // Only the command line is checked for the terminal, not its exit status, so the result does not
  // depend on a usable display.
  EXPECT_STREQ(term->GetEquivalentCommandLine(), "xterm -e sh -c \"exit 7\"");
  term->WaitUntilFinished();
  if (saved)
    setenv("DISPLAY", keep.c_str(), 1);
  else
    unsetenv("DISPLAY");
  EXPECT_FALSE(e.Test());
}

TEST(ZQProcess, NewConsoleProgramHasNoStandardStreamsOfOurs) {
  testutil::TempDir tmp;
  std::string out = tmp.P("streams");
  // The shell looks up its own descriptors and writes the answer to a file, as its output does not
  // reach the test. $$ stays the main shell's id inside $(...), where descriptor 1 is a pipe.
  std::string script =
      "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); "
      "c=$(readlink /proc/$$/fd/2); echo \"$a $b $c\" > '" +
      out + "'";
  const char *argv[] = {"-c", script.c_str()};
  const char *saved = getenv("DISPLAY");
  std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  ZQProcessMaker maker("sh");
  Error e;
  std::unique_ptr<ZQBasicProcess> p(maker.RunInNewConsole(2, argv, &e));
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
  ASSERT_TRUE(p);
  p->WaitUntilFinished();
  EXPECT_EQ(testutil::Slurp(out), "/dev/null /dev/null /dev/null\n");
}

TEST(ZQProcessMaker, CommandLineQuotesWordsWithBlanks) {
  struct Case {
    std::vector<const char *> args;
    const char *line;
  } cases[] = {
      {{"prog"}, "prog"},
      {{"prog", "a", "b c", ""}, "prog a \"b c\" "},
      {{}, ""},
  };
  for (auto &c : cases) {
    StrBuf out;
    ZQProcessMaker::CommandLine((unsigned)c.args.size(), c.args.data(), &out);
    EXPECT_STREQ(out.Text(), c.line);
  }
}
