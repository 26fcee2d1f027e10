// The main road through real processes: open files for add, edit and
// delete, submit them as numbered changes, and bring other workspaces up
// to date; the archives are read by GNU co.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "system/zqfixture.h"

namespace {

using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

std::string Desc(const std::string &text) {
  return "Change: new\n\nDescription:\n\t" + text + "\n";
}

// A submit with the form read from standard input: only the description
// is given, the files are those of the default change.
Result Submit(ZqServer &s, const std::string &user, const std::string &text,
              const std::string &files) {
  return s.Zq(user, {"submit", "-i"}, Desc(text) + "\nFiles:\n" + files);
}

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

class ZqMain : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(s.Started()) << s.Err(); }
  void TearDown() override {
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_TRUE(s.NoneLeft());
  }
  std::string Ws(const std::string &c, const std::string &f = "") {
    return s.Workspace(c) + (f.empty() ? "" : "/" + f);
  }
  ZqServer s;
};

TEST_F(ZqMain, AddSubmitSyncElsewhere) {
  testutil::Spit(Ws("alice-ws", "a.txt"), "one\ntwo\n");
  Result r = s.Zq("alice", {"add", "a.txt"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#1 - opened for add\n") << r.err;

  r = Submit(s, "alice", "First file.", "\t//depot/a.txt\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "Change 1 created with 1 open file(s).\n"
            "Submitting change 1.\n"
            "Locking 1 files ...\n"
            "add //depot/a.txt#1\n"
            "Change 1 submitted.\n")
      << r.err;

  // GNU co reads the archive the submit wrote.
  zqsys::Result co = zqsys::Exec({"/usr/bin/co", "-q", "-p", s.Root() + "/depot/a.txt,v"},
                                 {"PATH=/usr/bin:/bin"}, s.Dir());
  EXPECT_EQ(co.status, 0) << co.err;
  EXPECT_EQ(co.out, "one\ntwo\n");

  r = s.Zq("bob", {"sync"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#1 - added as " + Ws("bob-ws", "a.txt") + "\n") << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("bob-ws", "a.txt")), "one\ntwo\n");
  struct stat st;
  ASSERT_EQ(stat(Ws("bob-ws", "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "synced files are read-only";

  r = s.Zq("bob", {"sync"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "File(s) up-to-date.")) << r.err;
}

}  // namespace
