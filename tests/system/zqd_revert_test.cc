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

// A restore whose archive cannot be read says so, never that the file was
// reverted, and leaves it opened with the workspace copy as it was; with
// a stored digest the client compares first, and a changed copy is then
// streamed.
TEST_F(ZqRevert, RevertWithoutItsArchiveLeavesTheFileOpened) {
  ASSERT_EQ(s.Zq("admin", {"verify", "-q", "-u", "//depot/a.txt"}).status, 0);
  ASSERT_EQ(s.Zq("alice", {"edit", "a.txt"}).status, 0);
  testutil::Spit(Ws("alice-ws", "a.txt"), "changed\n");
  std::string archive = s.Root() + "/depot/a.txt,v";
  ASSERT_EQ(rename(archive.c_str(), (archive + ".gone").c_str()), 0);
  Result r = s.Zq("alice", {"revert", "a.txt"});
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(Has(r.out + r.err, "reverted")) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "depot/a.txt,v")) << r.err;
  EXPECT_EQ(Run("alice", {"opened"}), "//depot/a.txt#1 - edit default change (text)\n");
  EXPECT_EQ(testutil::Slurp(Ws("alice-ws", "a.txt")), "changed\n");

  ASSERT_EQ(rename((archive + ".gone").c_str(), archive.c_str()), 0);
  EXPECT_EQ(Run("alice", {"revert", "a.txt"}), "//depot/a.txt#1 - was edit, reverted\n");
  EXPECT_EQ(testutil::Slurp(Ws("alice-ws", "a.txt")), "a.txt one\n");
}

TEST_F(ZqRevert, RevertUnchangedOnlyKeepsChangedFiles) {
  ASSERT_EQ(s.Zq("alice", {"edit", "a.txt", "b.txt"}).status, 0);
  testutil::Spit(Ws("alice-ws", "b.txt"), "changed\n");
  testutil::Spit(Ws("alice-ws", "d.txt"), "new\n");
  ASSERT_EQ(s.Zq("alice", {"add", "d.txt"}).status, 0);
  // Named twice, reverted once.
  Result r = s.Zq("alice", {"revert", "-a", "a.txt", "//depot/a.txt", "b.txt", "d.txt"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#1 - was edit, reverted\n") << r.err;
  EXPECT_EQ(r.err, "d.txt - file(s) not opened for edit.\n");
  ASSERT_EQ(s.Zq("alice", {"edit", "a.txt"}).status, 0);
  r = s.Zq("alice", {"revert", "-a"});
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

// Opens that integrate made: a branch is dropped with its pending
// resolve; revert -a keeps a file that has a resolved integration.
TEST_F(ZqRevert, RevertOfIntegratedFiles) {
  Result r = s.Zq("alice", {"integrate", "//depot/a.txt", "//depot/br/a.txt"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Run("alice", {"revert", "//depot/br/..."}),
            "//depot/br/a.txt#none - was branch, deleted\n");
  EXPECT_EQ(Run("alice", {"resolve", "-n"}), "No file(s) to resolve.\n");
  struct stat st;
  EXPECT_EQ(stat(Ws("alice-ws", "br/a.txt").c_str(), &st), -1);

  ASSERT_EQ(s.Zq("alice", {"integrate", "//depot/a.txt", "//depot/br/a.txt"}).status, 0);
  ASSERT_EQ(Submit("alice", "Branch.", "\t//depot/br/a.txt\n").status, 0);
  ASSERT_EQ(s.Zq("alice", {"edit", "a.txt"}).status, 0);
  testutil::Spit(Ws("alice-ws", "a.txt"), "a.txt two\n");
  ASSERT_EQ(Submit("alice", "Edit.", "\t//depot/a.txt\n").status, 0);
  ASSERT_EQ(s.Zq("alice", {"integrate", "//depot/a.txt", "//depot/br/a.txt"}).status, 0);
  ASSERT_EQ(s.Zq("alice", {"resolve", "-at"}).status, 0);
  EXPECT_EQ(Run("alice", {"revert", "-a", "//depot/br/..."}),
            "//depot/br/a.txt#1 - has pending integrations, not reverted\n");
  EXPECT_EQ(Run("alice", {"revert", "//depot/br/..."}),
            "//depot/br/a.txt#1 - was integrate, reverted\n");
  EXPECT_EQ(testutil::Slurp(Ws("alice-ws", "br/a.txt")), "a.txt one\n");
}

// The confirmations act only on files the running revert sent: a forged
// release of another open, or a check that names another archive, is
// refused and the opens stay.
TEST_F(ZqRevert, ForgedReleasesChangeNothing) {
  ASSERT_EQ(s.Zq("bob", {"sync"}).status, 0);
  ASSERT_EQ(s.Zq("bob", {"edit", "a.txt", "b.txt"}).status, 0);
  std::vector<std::string> vars = {"set", "client=bob-ws", "set", "cwd=/tmp",
                                   "set", "os=UNIX",       "set", "user=bob"};
  // bob's edits of b.txt#1 and a.txt#1.
  std::string b = zqsys::PackedWorking("//bob-ws/b.txt", "//depot/b.txt", "bob-ws", "bob", 1, 1, 1);
  std::string a = zqsys::PackedWorking("//bob-ws/a.txt", "//depot/a.txt", "bob-ws", "bob", 1, 1, 1);

  // No command running.
  std::vector<std::string> actions = vars;
  actions.insert(actions.end(), {"setx", "workRec=" + b, "invoke", "dm-ReleaseFile", "dispatch"});
  std::string out = zqsys::Join(s.Peer(actions));
  EXPECT_TRUE(Has(out, "'dm-ReleaseFile'\\x20refused:")) << out;

  // While a revert of a.txt runs, a release of b.txt (the revert of a
  // client without a level streams the file and asks for the release).
  actions = vars;
  actions.insert(actions.end(), {"arg", "//bob-ws/a.txt", "invoke", "user-revert", "setx",
                                 "workRec=" + b, "invoke", "dm-ReleaseFile", "dispatch"});
  out = zqsys::Join(s.Peer(actions));
  EXPECT_TRUE(Has(out, "File\\x20'//bob-ws/b.txt'\\x20refused:\\x20not\\x20a\\x20file")) << out;

  // A client with a level is asked to check a.txt first: a check naming
  // b.txt, with a revision row of its own making, streams nothing.
  actions = vars;
  actions.insert(actions.end(), {"arg", "//bob-ws/a.txt", "invoke", "user-revert", "setx",
                                 "workRec=" + b, "set", "path=/tmp/x", "setx", "depotRec=" + b,
                                 "set", "message=m", "set", "handle=revert", "set",
                                 "status=missing", "invoke", "server-ReleaseFile", "dispatch"});
  out = zqsys::Join(s.Peer(actions, nullptr, {"-q", "-Pclient=20"}));
  EXPECT_TRUE(Has(out, "func=client-CheckFile")) << out;
  EXPECT_TRUE(Has(out, "refused:\\x20not\\x20a\\x20file")) << out;
  EXPECT_TRUE(Has(out, "//bob-ws/b.txt\\x00 func=client-HandleError")) << out;
  EXPECT_FALSE(Has(out, "client-OpenFile")) << out;

  // The revert was never confirmed: both files stay opened.
  EXPECT_EQ(Run("bob", {"opened"}),
            "//depot/a.txt#1 - edit default change (text)\n"
            "//depot/b.txt#1 - edit default change (text)\n");
}

// A revert killed at its nth write to a file, for every n until it gets
// through: the open goes with its lock row or stays with it, and the
// consistency check finds nothing.
TEST(ZqRevertCrash, RevertKilledAtAnyWriteLeavesOpensWithTheirLockRows) {
  for (int n = 1;; n++) {
    SCOPED_TRACE("killed at write " + std::to_string(n));
    testutil::TempDir marks;
    std::string plan = marks.P("plan");
    testutil::Spit(plan, "0");
    zqsys::ServerOptions o;
    o.env = zqsys::KillWriteEnv(plan);
    ZqServer s(o);
    ASSERT_TRUE(s.Started()) << s.Err();
    testutil::Spit(s.Workspace("alice-ws") + "/a.txt", "a one\n");
    ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);
    ASSERT_EQ(s.Zq("alice", {"submit", "-i"}, Desc("One.") + "\nFiles:\n\t//depot/a.txt\n").status,
              0);
    ASSERT_EQ(s.Zq("alice", {"edit", "a.txt"}).status, 0);
    ASSERT_EQ(s.Zq("alice", {"lock", "a.txt"}).status, 0);

    testutil::Spit(plan, std::to_string(n));
    Result killed = s.Zq("alice", {"revert", "a.txt"});
    testutil::Spit(plan, "0");

    Result x =
        zqsys::Exec({zqsys::ZqdPath(), "-r", s.Root(), "-xx"}, {"PATH=/usr/bin:/bin"}, s.Dir());
    EXPECT_EQ(x.err, "") << x.out;
    EXPECT_EQ(testutil::Slurp(s.Root() + "/jnl.fix"), "");
    Result opened = s.Zq("alice", {"opened"});
    EXPECT_EQ(s.Stop(), 0);
    if (killed.status == 0) {
      EXPECT_TRUE(Has(killed.out, "//depot/a.txt#1 - was edit, unlocked and reverted"))
          << killed.out << killed.err;
      EXPECT_TRUE(Has(opened.err + opened.out, "not opened")) << opened.out << opened.err;
      break;
    }
    ASSERT_LT(n, 500) << "the revert never got through";
  }
}

}  // namespace
