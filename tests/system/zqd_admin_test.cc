// The admin command against a real zqd: who may use it, the journal
// rotation it shares with zqd -jc and -jj, and the copies of the tables.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <string>
#include <vector>

#include "system/zqfixture.h"

namespace {

using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// admin needs the super right: the protections' error otherwise, and the
// server goes on serving.
TEST(ZqdAdmin, NeedsSuper) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  for (const char *op : {"stop", "checkpoint", "copyout"}) {
    Result r = s.Zq("alice", {"admin", op});
    EXPECT_EQ(r.status, 1) << op;
    EXPECT_NE(r.err.find("You don't have permission for this operation."), std::string::npos)
        << op << ": " << r.err;
  }
  EXPECT_FALSE(Exists(s.Root() + "/checkpoint.1"));
  Result info = s.Zq("bob", {"info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(s.Stop(), 0);
}

TEST(ZqdAdmin, UsageErrors) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  struct {
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {{"admin"}, "Usage: admin { checkpoint | journal | stop }"},
      {{"admin", "restart"}, "Usage: admin { checkpoint | journal | stop }"},
      {{"admin", "copyin"}, "Usage: admin copyin prefix\nMissing/wrong number of arguments."},
      {{"admin", "copyout", "a", "b"}, "Usage: admin copyout prefix"},
      {{"admin", "checkpoint", "-x"}, "Invalid option: -x."},
      {{"admin", "journal", "a", "b"}, "Usage: admin journal [ -z ] [ arg ] "},
      // Extra words never stop the server.
      {{"admin", "stop", "-x"}, "Usage: admin { checkpoint | journal | stop }"},
      {{"admin", "stop", "now"}, "Usage: admin { checkpoint | journal | stop }"},
  };
  for (auto &c : cases) {
    Result r = s.Zq("admin", c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args.back() << ": " << r.err;
  }
  Result info = s.Zq("bob", {"info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(s.Stop(), 0);
}

// admin checkpoint and admin journal rotate as -jc and -jj do, telling the
// client each step; a prefix outside the root is refused.
TEST(ZqdAdmin, CheckpointAndJournalRotate) {
  ServerOptions o;
  o.args = {"-J", "journal"};
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  // Something in the journal: alice's new password.
  ASSERT_EQ(s.Zq("alice", {"passwd", "-P", "pw"}).status, 0);

  Result c = s.Zq("admin", {"admin", "checkpoint"});
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out,
            "Checkpointing to checkpoint.1...\nSaving journal to journal.0...\n"
            "Truncating journal...\n");
  EXPECT_NE(testutil::Slurp(s.Root() + "/checkpoint.1").find("@db.user@ @alice@"),
            std::string::npos);
  EXPECT_NE(testutil::Slurp(s.Root() + "/journal.0").find("@db.user@ @alice@"), std::string::npos);

  Result j = s.Zq("admin", {"admin", "journal", "-z", "pre"});
  EXPECT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.out, "Saving journal to pre.jnl.1.gz...\nTruncating journal...\n");
  int gz = 0;
  testutil::Shell("gzip -t '" + s.Root() + "/pre.jnl.1.gz'", &gz);
  EXPECT_EQ(gz, 0);
  EXPECT_FALSE(Exists(s.Root() + "/pre.ckp.2.gz"));

  for (const char *bad : {"/tmp/elsewhere", "../up", "a/../../up"}) {
    Result r = s.Zq("admin", {"admin", "checkpoint", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, "") << bad;
  }
  EXPECT_FALSE(Exists(s.Dir() + "/up.ckp.3"));
  EXPECT_EQ(s.Stop(), 0);
}

// A server without a journal has none to save: admin journal says so
// instead of reporting a rotation that saved nothing, and moves no counter;
// admin checkpoint still writes its checkpoint.
TEST(ZqdAdmin, JournalWithoutOneFails) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  ASSERT_FALSE(Exists(s.Root() + "/journal"));
  Result j = s.Zq("admin", {"admin", "journal"});
  EXPECT_EQ(j.status, 1);
  EXPECT_EQ(j.out, "");
  EXPECT_NE(j.err.find("This server keeps no journal to save: start it with -J, or with the "
                       "file 'journal' in its root."),
            std::string::npos)
      << j.err;
  Result c = s.Zq("admin", {"admin", "checkpoint"});
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "Checkpointing to checkpoint.1...\n");
  EXPECT_TRUE(Exists(s.Root() + "/checkpoint.1"));
  EXPECT_EQ(s.Stop(), 0);
}

// copyout and copyin copy every table file, all tables locked; the tables
// are sound afterwards and the server reads what was copied in.
TEST(ZqdAdmin, CopyOutAndIn) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  Result out = s.Zq("admin", {"admin", "copyout", "saved/"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_TRUE(Exists(s.Root() + "/saved/db.user"));
  EXPECT_TRUE(Exists(s.Root() + "/saved/db.protect"));

  // A password set after the copy is gone once the copy comes back.
  ASSERT_EQ(s.Zq("alice", {"passwd", "-P", "pw"}).status, 0);
  Result in = s.Zq("admin", {"admin", "copyin", "saved/"});
  EXPECT_EQ(in.status, 0) << in.err;
  Result again = s.Zq("alice", {"passwd", "-P", "pw2"});
  EXPECT_EQ(again.out, "Password updated.\n") << again.err;

  for (const char *bad : {"/tmp/x", "../x"}) {
    Result r = s.Zq("admin", {"admin", "copyout", bad});
    EXPECT_EQ(r.status, 1) << bad;
  }
  EXPECT_FALSE(Exists(s.Dir() + "/xdb.user"));
  EXPECT_EQ(s.Stop(), 0);
  Result v = zqsys::Exec({zqsys::ZqdPath(), "-r", s.Root(), "-xv"}, {"TZ=UTC"}, s.Dir());
  EXPECT_EQ(v.status, 0) << v.err;
}

// The files a rotation or a copy out writes are never written through a
// link a user of the root planted: the command fails, naming the link,
// and the file it points to stays as it was.
TEST(ZqdAdmin, RotationAndCopyRefuseLinks) {
  ServerOptions o;
  o.args = {"-J", "journal"};
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  std::string victim = s.Dir() + "/victim";
  testutil::Spit(victim, "precious\n", 0644);
  ASSERT_EQ(symlink(victim.c_str(), (s.Root() + "/lnk.ckp.1").c_str()), 0);
  ASSERT_EQ(mkdir((s.Root() + "/out").c_str(), 0700), 0);
  ASSERT_EQ(symlink(victim.c_str(), (s.Root() + "/out/db.user").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (s.Root() + "/jlnk.jnl.1").c_str()), 0);
  struct {
    std::vector<std::string> args;
    const char *named;
  } cases[] = {
      {{"admin", "checkpoint", "lnk"}, "lnk.ckp.1 is a symbolic link: name the file itself"},
      {{"admin", "journal", "jlnk"}, "jlnk.jnl.1 is a symbolic link: name the file itself"},
      {{"admin", "copyout", "out/"}, "out/db.user is a symbolic link: name the file itself"},
  };
  for (auto &c : cases) {
    Result r = s.Zq("admin", c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_NE(r.err.find(c.named), std::string::npos) << c.args[1] << ": " << r.err;
    EXPECT_EQ(testutil::Slurp(victim), "precious\n") << c.args[1];
  }
  struct stat st;
  for (const char *l : {"/lnk.ckp.1", "/out/db.user", "/jlnk.jnl.1"}) {
    ASSERT_EQ(lstat((s.Root() + l).c_str(), &st), 0) << l;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << l;
  }
  EXPECT_EQ(s.Stop(), 0);
}

// While a connection holds the server busy, admin stop lets it finish and
// then ends every process.
TEST(ZqdAdmin, StopWaitsForConnections) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  // A peer that connected and sits idle: its process ends with the server.
  peertest::Child idle({peertest::PeerPath(), "-q", s.Address(), "one", "dispatch"});
  EXPECT_EQ(idle.Line(), "conn pid=" + std::to_string(idle.pid));
  for (int i = 0; i < 300 && s.Processes().size() < 2; i++) usleep(10000);
  EXPECT_GE(s.Processes().size(), 2u);
  EXPECT_EQ(s.Stop(), 0);
  EXPECT_TRUE(s.NoneLeft());
  EXPECT_EQ(idle.Wait(), 0);
}

// admin stop ends no process while a table is write-locked: the server
// waits in its read lock of every table, its connections still alive,
// and stops once the writer is done.
TEST(ZqdAdmin, StopWaitsForWriters) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  peertest::Child idle({peertest::PeerPath(), "-q", s.Address(), "one", "dispatch"});
  EXPECT_EQ(idle.Line(), "conn pid=" + std::to_string(idle.pid));
  for (int i = 0; i < 300 && s.Processes().size() < 2; i++) usleep(10000);
  // A writer of a table the stop itself does not touch.
  int fd = open((s.Root() + "/db.working").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);

  Result r = s.Zq("admin", {"admin", "stop"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The server blocks in flock, with nothing ended yet.
  std::string waiting = std::to_string(SYS_flock) + " ";
  bool blocked = false;
  for (int i = 0; i < 3000 && !blocked; i++) {
    std::string sc = testutil::Slurp("/proc/" + std::to_string(s.Pid()) + "/syscall");
    blocked = sc.compare(0, waiting.size(), waiting) == 0;
    if (!blocked) usleep(10000);
  }
  EXPECT_TRUE(blocked);
  // The server and the idle peer's connection process.
  EXPECT_GE(s.Processes().size(), 2u);

  flock(fd, LOCK_UN);
  close(fd);
  EXPECT_EQ(s.WaitGone(), 0);
  EXPECT_EQ(idle.Wait(), 0);
}

}  // namespace
