// Dropping and changing opens through real processes: lock and unlock
// against another client's submit, revert of every kind of open with the
// workspace file put back, reopen to another change and type.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "system/zqfixture.h"

namespace {

using zqsys::Result;
using zqsys::ZqServer;

std::string Desc(const std::string &text) {
  return "Change: new\n\nDescription:\n\t" + text + "\n";
}

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

class ZqRevert : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.Started()) << s.Err();
    // alice submits a.txt, b.txt and c.txt as change 1.
    for (const char *f : {"a.txt", "b.txt", "c.txt"})
      testutil::Spit(Ws("alice-ws", f), std::string(f) + " one\n");
    Result r = s.Zq("alice", {"add", "a.txt", "b.txt", "c.txt"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = Submit("alice", "Three files.", "\t//depot/a.txt\n\t//depot/b.txt\n\t//depot/c.txt\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  void TearDown() override {
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_TRUE(s.NoneLeft());
  }
  Result Submit(const std::string &user, const std::string &text, const std::string &files) {
    return s.Zq(user, {"submit", "-i"}, Desc(text) + "\nFiles:\n" + files);
  }
  std::string Ws(const std::string &c, const std::string &f = "") {
    return s.Workspace(c) + (f.empty() ? "" : "/" + f);
  }
  // Output and errors of one zq run, for exact comparison.
  std::string Run(const std::string &user, const std::vector<std::string> &args) {
    Result r = s.Zq(user, args);
    return r.out + r.err;
  }
  ZqServer s;
};

TEST_F(ZqRevert, LockRefusesAnotherClientsSubmitUntilUnlocked) {
  ASSERT_EQ(s.Zq("alice", {"edit", "a.txt"}).status, 0);
  EXPECT_EQ(Run("alice", {"lock", "a.txt"}), "//depot/a.txt - locking\n");
  EXPECT_EQ(Run("alice", {"lock"}), "//depot/a.txt - already locked\n");

  ASSERT_EQ(s.Zq("bob", {"sync"}).status, 0);
  Result r = s.Zq("bob", {"edit", "a.txt"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Run("bob", {"lock", "a.txt"}), "//depot/a.txt - already locked by alice@alice-ws\n");
  EXPECT_EQ(Run("bob", {"unlock", "a.txt"}), "//depot/a.txt - locked by alice@alice-ws\n");
  r = Submit("bob", "Bob's edit.", "\t//depot/a.txt\n");
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.out + r.err, "//depot/a.txt - already locked by alice@alice-ws"))
      << r.out << r.err;

  EXPECT_EQ(Run("alice", {"unlock", "a.txt"}), "//depot/a.txt - unlocking\n");
  EXPECT_EQ(Run("alice", {"unlock", "a.txt"}), "//depot/a.txt - already unlocked\n");
  r = s.Zq("bob", {"submit", "-c", "2"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Change 2 submitted.")) << r.out << r.err;

  // Nothing opened in the named change; unknown change refused.
  EXPECT_EQ(Run("alice", {"lock", "-c", "1"}), "Change 1 is already committed.\n");
  EXPECT_EQ(Run("bob", {"lock"}), "File(s) not opened on this client.\n");
}

TEST_F(ZqRevert, RevertAddedEditedAndDeletedFiles) {
  ASSERT_EQ(s.Zq("alice", {"edit", "a.txt"}).status, 0);
  testutil::Spit(Ws("alice-ws", "a.txt"), "changed\n");
  ASSERT_EQ(s.Zq("alice", {"delete", "b.txt"}).status, 0);
  struct stat st;
  ASSERT_NE(stat(Ws("alice-ws", "b.txt").c_str(), &st), 0);
  testutil::Spit(Ws("alice-ws", "d.txt"), "new\n");
  ASSERT_EQ(s.Zq("alice", {"add", "d.txt"}).status, 0);
  ASSERT_EQ(s.Zq("alice", {"lock", "a.txt"}).status, 0);

  Result r = s.Zq("alice", {"revert", "//depot/..."});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Restored files are reported once the client has checked them.
  EXPECT_EQ(r.out,
            "//depot/d.txt#1 - was add, abandoned\n"
            "//depot/a.txt#1 - was edit, unlocked and reverted\n"
            "//depot/b.txt#1 - was delete, reverted\n")
      << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("alice-ws", "a.txt")), "a.txt one\n");
  EXPECT_EQ(testutil::Slurp(Ws("alice-ws", "b.txt")), "b.txt one\n");
  EXPECT_EQ(testutil::Slurp(Ws("alice-ws", "d.txt")), "new\n");
  ASSERT_EQ(stat(Ws("alice-ws", "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "a restored file is read-only again";
  EXPECT_EQ(Run("alice", {"opened"}), "File(s) not opened on this client.\n");

  EXPECT_EQ(Run("alice", {"revert", "a.txt"}), "a.txt - file(s) not opened on this client.\n");
  r = s.Zq("alice", {"revert"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Missing/wrong number of arguments.")) << r.out << r.err;
}

TEST_F(ZqRevert, RevertUnchangedOnlyKeepsChangedFiles) {
  ASSERT_EQ(s.Zq("alice", {"edit", "a.txt", "b.txt"}).status, 0);
  testutil::Spit(Ws("alice-ws", "b.txt"), "changed\n");
  testutil::Spit(Ws("alice-ws", "d.txt"), "new\n");
  ASSERT_EQ(s.Zq("alice", {"add", "d.txt"}).status, 0);
  Result r = s.Zq("alice", {"revert", "-a"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#1 - was edit, reverted\n") << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("alice-ws", "b.txt")), "changed\n");
  EXPECT_EQ(Run("alice", {"opened"}),
            "//depot/b.txt#1 - edit default change (text)\n"
            "//depot/d.txt#1 - add default change (text)\n");
  // Only adds are left to consider.
  EXPECT_EQ(Run("alice", {"revert", "-a", "d.txt"}), "d.txt - file(s) not opened for edit.\n");
}

TEST_F(ZqRevert, ReopenToAnotherChangeAndType) {
  ASSERT_EQ(s.Zq("alice", {"edit", "c.txt"}).status, 0);
  Result r = s.Zq("alice", {"change", "-i"}, Desc("Later."));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Change 2 created.\n");
  EXPECT_EQ(Run("alice", {"reopen", "-c", "2", "-t", "binary", "c.txt"}),
            "//depot/c.txt#1 - reopened; type binary; change 2\n");
  EXPECT_EQ(Run("alice", {"opened"}), "//depot/c.txt#1 - edit change 2 (binary)\n");
  EXPECT_EQ(Run("alice", {"reopen", "-c", "2", "-t", "binary", "c.txt"}),
            "//depot/c.txt#1 - nothing changed\n");
  EXPECT_EQ(Run("alice", {"reopen", "-c", "default", "c.txt"}),
            "//depot/c.txt#1 - reopened; default change\n");
  EXPECT_EQ(Run("bob", {"reopen", "-c", "2", "c.txt"}), "Change 2 belongs to client alice-ws.\n");
  EXPECT_EQ(Run("alice", {"reopen", "-t", "nosuch", "c.txt"}).empty(), false);
  EXPECT_EQ(Run("alice", {"reopen", "a.txt"}), "a.txt - file(s) not opened on this client.\n");
}

}  // namespace
