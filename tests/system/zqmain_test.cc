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

TEST_F(ZqMain, SyncToNoneFlushAndNoClobber) {
  testutil::Spit(Ws("alice-ws", "a.txt"), "one\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);
  ASSERT_EQ(Submit(s, "alice", "First.", "\t//depot/a.txt\n").status, 0);

  // flush records the have row and moves no content.
  Result r = s.Zq("bob", {"flush"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#1 - added as " + Ws("bob-ws", "a.txt") + "\n");
  EXPECT_EQ(testutil::Slurp(Ws("bob-ws", "a.txt")), "<missing>");
  r = s.Zq("bob", {"sync"});
  EXPECT_EQ(r.out, "") << "the have row says bob has it";
  r = s.Zq("bob", {"sync", "-f"});
  EXPECT_EQ(r.out, "//depot/a.txt#1 - refreshing " + Ws("bob-ws", "a.txt") + "\n") << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("bob-ws", "a.txt")), "one\n");

  // Sync to #none removes the file and its have row.
  r = s.Zq("bob", {"sync", "//depot/a.txt#none"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#1 - deleted as " + Ws("bob-ws", "a.txt") + "\n");
  EXPECT_EQ(testutil::Slurp(Ws("bob-ws", "a.txt")), "<missing>");
  r = s.Zq("bob", {"sync"});
  EXPECT_EQ(r.out, "//depot/a.txt#1 - added as " + Ws("bob-ws", "a.txt") + "\n");

  // A writable copy is not clobbered, and its have row stays at #1.
  ASSERT_EQ(s.Zq("alice", {"edit", "a.txt"}).status, 0);
  testutil::Spit(Ws("alice-ws", "a.txt"), "two\n");
  ASSERT_EQ(Submit(s, "alice", "Second.", "\t//depot/a.txt\n").status, 0);
  chmod(Ws("bob-ws", "a.txt").c_str(), 0644);
  testutil::Spit(Ws("bob-ws", "a.txt"), "mine\n");
  r = s.Zq("bob", {"sync"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "clobber")) << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("bob-ws", "a.txt")), "mine\n");
  r = s.Zq("bob", {"sync", "-n"});
  EXPECT_EQ(r.out, "//depot/a.txt#2 - updating " + Ws("bob-ws", "a.txt") + "\n");
}

TEST_F(ZqMain, EditDeleteAndRenumberedChange) {
  testutil::Spit(Ws("alice-ws", "a.txt"), "one\n");
  testutil::Spit(Ws("alice-ws", "b.txt"), "bee\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt", "b.txt"}).status, 0);
  ASSERT_EQ(Submit(s, "alice", "Two files.", "\t//depot/a.txt\n\t//depot/b.txt\n").status, 0);

  Result r = s.Zq("alice", {"edit", "a.txt"});
  EXPECT_EQ(r.out, "//depot/a.txt#1 - opened for edit\n") << r.err;
  struct stat st;
  ASSERT_EQ(stat(Ws("alice-ws", "a.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u) << "edit makes the file writable";
  r = s.Zq("alice", {"edit", "a.txt"});
  EXPECT_EQ(r.out, "//depot/a.txt#1 - currently opened for edit\n");
  r = s.Zq("alice", {"edit", "-c", "7", "a.txt"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Change 7 unknown.")) << r.err;

  // Two pending changes; submitting the first renumbers it past the
  // second.
  r = s.Zq("alice", {"change", "-i"}, Desc("Edit a.") + "\nFiles:\n\t//depot/a.txt\n");
  EXPECT_EQ(r.out, "Change 2 created with 1 open file(s).\n") << r.err;
  r = s.Zq("alice", {"change", "-i"}, Desc("Empty."));
  EXPECT_EQ(r.out, "Change 3 created.\n") << r.err;
  testutil::Spit(Ws("alice-ws", "a.txt"), "one\nmore\n");
  r = s.Zq("alice", {"submit", "-c", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Submitting change 2.\n"
            "Locking 1 files ...\n"
            "edit //depot/a.txt#2\n"
            "Change 2 renamed change 4 and submitted.\n");
  r = s.Zq("alice", {"change", "-o", "4"});
  EXPECT_TRUE(Has(r.out, "Status:\tsubmitted")) << r.out;

  r = s.Zq("alice", {"delete", "b.txt"});
  EXPECT_EQ(r.out, "//depot/b.txt#1 - opened for delete\n") << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("alice-ws", "b.txt")), "<missing>");
  r = Submit(s, "alice", "Remove b.", "\t//depot/b.txt\n");
  EXPECT_TRUE(Has(r.out, "delete //depot/b.txt#2\nChange 5 submitted.\n")) << r.out << r.err;

  r = s.Zq("bob", {"sync"});
  EXPECT_EQ(r.out, "//depot/a.txt#2 - added as " + Ws("bob-ws", "a.txt") + "\n") << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("bob-ws", "a.txt")), "one\nmore\n");
  zqsys::Result co = zqsys::Exec({"/usr/bin/co", "-q", "-p1.1", s.Root() + "/depot/a.txt,v"},
                                 {"PATH=/usr/bin:/bin"}, s.Dir());
  EXPECT_EQ(co.out, "one\n") << co.err;
}

}  // namespace
