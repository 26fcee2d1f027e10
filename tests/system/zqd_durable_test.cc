// Durable by default: a server started as scripts/run.sh starts it (a root
// with an empty journal, daemon, log in the root) and killed outright loses
// nothing, rebuilt from its last checkpoint and the journal written since
// as the README says.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "system/zqfixture.h"

namespace {

using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

Result Submit(ZqServer &s, const std::string &user, const std::string &text,
              const std::string &files) {
  return s.Zq(user, {"submit", "-i"},
              "Change: new\n\nDescription:\n\t" + text + "\n\nFiles:\n" + files);
}

Result Zqd(ZqServer &s, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {zqsys::ZqdPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return zqsys::Exec(argv, {"PATH=/usr/bin:/bin", "TZ=UTC"}, s.Dir());
}

TEST(ZqdDurable, KilledServerIsRebuiltFromCheckpointAndJournal) {
  ServerOptions o;
  o.mode = "daemon";
  o.args = {"-L", "log"};
  o.start = false;
  ZqServer s(o);
  // As the run command makes the root.
  testutil::Spit(s.Root() + "/journal", "");
  ASSERT_TRUE(s.Start()) << s.Out();

  Result c = s.Zq("admin", {"admin", "checkpoint"});
  ASSERT_EQ(c.status, 0) << c.err;
  ASSERT_NE(c.out.find("Checkpointing to checkpoint.1..."), std::string::npos) << c.out;

  // Changes after the checkpoint: adds, an edit, a delete, two users, a
  // pending change and a password.
  std::string alice = s.Workspace("alice-ws"), bob = s.Workspace("bob-ws");
  testutil::Spit(alice + "/a.txt", "one\n");
  testutil::Spit(alice + "/b.txt", "two\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt", "b.txt"}).status, 0);
  Result r = Submit(s, "alice", "First.", "\t//depot/a.txt\n\t//depot/b.txt\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(s.Zq("alice", {"edit", "a.txt"}).status, 0);
  testutil::Spit(alice + "/a.txt", "one\nmore\n");
  ASSERT_EQ(s.Zq("alice", {"delete", "b.txt"}).status, 0);
  r = Submit(s, "alice", "Second.", "\t//depot/a.txt\n\t//depot/b.txt\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(s.Zq("bob", {"sync"}).status, 0);
  testutil::Spit(bob + "/c.txt", "three\n");
  ASSERT_EQ(s.Zq("bob", {"add", "c.txt"}).status, 0);
  r = Submit(s, "bob", "Third.", "\t//depot/c.txt\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(s.Zq("bob", {"edit", "c.txt"}).status, 0);
  r = s.Zq("bob", {"change", "-i"}, "Change: new\n\nDescription:\n\tPending.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(s.Zq("alice", {"passwd", "-P", "secret"}).status, 0);

  // What the tables hold, then the kill: the daemon and every child.
  std::string before = s.P("before.ckp");
  ASSERT_EQ(Zqd(s, {"-r", s.Root(), "-jd", before}).status, 0);
  std::vector<pid_t> ps = s.Processes();
  ASSERT_FALSE(ps.empty());
  for (pid_t p : ps) kill(p, SIGKILL);
  EXPECT_EQ(s.WaitGone(), 0);

  // The README's rebuild: checkpoint and journal into a new, empty root.
  std::string fresh = s.P("newroot");
  ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0);
  r = Zqd(s, {"-r", fresh, "-jr", s.Root() + "/checkpoint.1", s.Root() + "/journal"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = Zqd(s, {"-r", fresh, "-xv"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string after = s.P("after.ckp");
  ASSERT_EQ(Zqd(s, {"-r", fresh, "-jd", after}).status, 0);
  EXPECT_EQ(testutil::Slurp(after), testutil::Slurp(before));

  // ... and used in place of the old tables, beside the archives.
  std::string old = s.P("oldtables");
  ASSERT_EQ(mkdir(old.c_str(), 0700), 0);
  int st = 0;
  testutil::Shell(
      "mv '" + s.Root() + "'/db.* '" + old + "' && mv '" + fresh + "'/db.* '" + s.Root() + "'",
      &st);
  ASSERT_EQ(st, 0);
  ASSERT_TRUE(s.Start()) << s.Out();
  r = s.Zq("bob", {"changes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Change 4 on"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Change 3 on"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Change 1 on"), std::string::npos) << r.out;
  r = s.Zq("bob", {"print", "-q", "//depot/a.txt", "//depot/c.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "one\nmore\nthree\n");
  r = s.Zq("bob", {"files", "//depot/..."});
  EXPECT_NE(r.out.find("//depot/b.txt#2 - delete change 2"), std::string::npos) << r.out;
  r = s.Zq("bob", {"opened"});
  EXPECT_NE(r.out.find("//depot/c.txt#1 - edit"), std::string::npos) << r.out;
  r = s.Zq("admin", {"verify", "-q", "//depot/..."});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The password came back too: alice must give it.
  r = s.Zq("alice", {"opened"}, "", "", "secret");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.Stop(), 0);
  EXPECT_TRUE(s.NoneLeft());
}

}  // namespace
