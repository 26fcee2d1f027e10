// zqd's checkpoints with journal rotation, upgrades, repairs and the
// consistency check, and the upgrade check at start, run as the real
// binary on a fresh root.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using testutil::Slurp;
using testutil::Spit;

// What one run of zqd left behind. The status is the exit code, or -1 where there is none to
// report, a value no exit code from 0 to 255 can be mistaken for.
struct Outcome {
  int status;
  std::string out, err;
};

// ZQ_BINARY_DIR must be defined as a string literal, because the two parts are joined at compile
// time.
const char kZqd[] = ZQ_BINARY_DIR "/server/zqd";

// Each test gets an empty root below dir. The helpers keep their own files (load, dump, out, err)
// in dir beside the root, so a listing of the root shows just what zqd or the test put there.
class ZqdDbMaint : public testutil::TempDirTest {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(root.c_str(), 0700), 0); }

  // Runs zqd in the root with the given arguments (shell words).
  Outcome Zqd(const std::string &args) {
    // The environment variables are cleared so that settings of the caller's shell cannot choose
    // another root, journal or port. The arguments are left unquoted for the shell to split, and
    // standard input is empty so that a command reading it cannot hang the test.
    std::string cmd = "cd '" + root + "' && env -u ZQROOT -u ZQJOURNAL -u ZQDEBUG -u ZQPORT '" +
                      kZqd + "' " + args + " >'" + dir + "/out' 2>'" + dir + "/err' </dev/null";
    int st = system(cmd.c_str());
    Outcome r;
    // system() returns a wait status, not an exit code, so it has to be decoded before it is
    // compared.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = Slurp(dir + "/out");
    r.err = Slurp(dir + "/err");
    return r;
  }

  // Restores journal text into the root's tables (not journaled).
  void Load(const std::string &text) {
    // A failed ASSERT here returns from Load alone; the calling test goes on with whatever was
    // restored.
    Spit(dir + "/load", text);
    Outcome r = Zqd("-jr '" + dir + "/load'");
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The tables as journal text, which lets tests compare the whole database before and after a
  // command. It uses EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  std::string Dump() {
    Outcome r = Zqd("-jd '" + dir + "/dump'");
    EXPECT_EQ(r.status, 0) << r.err;
    return Slurp(dir + "/dump");
  }

  std::string R(const std::string &name) { return root + "/" + name; }

  // The permission bits, or -1 when stat fails. Tests therefore also use it to check that a file
  // is absent.
  int Mode(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
  }

  // Starts the server on a free port, waits until it has ended or has
  // printed `until`, then stops it. The server's output.
  Outcome Start(const std::string &args, const std::string &until) {
    // The address is zeroed, so bind asks for port 0 and the kernel picks a free one; getsockname
    // then tells which. The socket is closed again so that the server can bind the port itself.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(s, (sockaddr *)&a, sizeof a), 0);
    getsockname(s, (sockaddr *)&a, &len);
    int port = ntohs(a.sin_port);
    close(s);
    std::string out = dir + "/sout", err = dir + "/serr";
    pid_t pid = fork();
    if (!pid) {
      // The child leaves with _exit if anything fails, so it neither runs the test program's exit
      // handlers nor flushes output buffers copied by fork.
      if (chdir(root.c_str()) || !freopen(out.c_str(), "w", stdout) ||
          !freopen(err.c_str(), "w", stderr) || !freopen("/dev/null", "r", stdin))
        _exit(127);
      unsetenv("ZQROOT");
      unsetenv("ZQJOURNAL");
      unsetenv("ZQPORT");
      std::string p = "127.0.0.1:" + std::to_string(port);
      // With exec the shell is replaced by zqd, so pid is the server's own process and the SIGTERM
      // below reaches it directly.
      std::string cmd = std::string("exec '") + kZqd + "' -f -p " + p + " " + args;
      execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
      _exit(127);
    }
    int st = 0, ended = 0;
    // At most 1000 waits of 10 ms, about ten seconds. With an empty `until`, only the server's own
    // end leaves the loop early.
    for (int i = 0; i < 1000 && !ended; i++) {
      if (waitpid(pid, &st, WNOHANG) == pid) {
        ended = 1;
        break;
      }
      if (!until.empty() && Slurp(out).find(until) != std::string::npos) break;
      usleep(10000);
    }
    // A server that ended by itself was already reaped in the loop, and its pid must not be
    // signalled or waited for again. Otherwise the blocking wait makes sure it is gone before its
    // output and tables are read.
    if (!ended) {
      kill(pid, SIGTERM);
      waitpid(pid, &st, 0);
    }
    Outcome r;
    // An exit code is reported only for a server that ended by itself; one stopped here gives -1,
    // whatever it returned.
    r.status = ended && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  const std::string root = P("root");
};

// The journal counter of 4 fixes the names a first rotation uses: the old number for the saved
// journal (journal.4) and the next one for the checkpoint (checkpoint.5).
const char kTables[] =
    "pv 0 @db.counters@ @change@ 3 \n"
    "pv 0 @db.counters@ @journal@ 4 \n"
    "pv 2 @db.user@ @ann@ @ann@@box@ @@ 1 2 @Ann@ @@ \n";

// The steps share one root and build on each other: each rotation raises the journal counter by
// one, from 4 up to 10 at the end. Adding or removing a rotation shifts all the numbers after it.
TEST_F(ZqdDbMaint, CheckpointRotatesTheJournal) {
  Load(kTables);
  const std::string live = "pv 0 @db.counters@ @change@ 3 \n";
  // Written straight into the file, after Load, so the tables are unaffected; the row just has to
  // turn up again in journal.4.
  Spit(R("journal"), live);

  Outcome c = Zqd("-jc");
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out,
            "Checkpointing to checkpoint.5...\n"
            "Saving journal to journal.4...\n"
            "Truncating journal...\n");
  EXPECT_EQ(c.err, "");
  std::string tables = Dump();
  EXPECT_NE(tables.find("pv 0 @db.counters@ @journal@ 5 \n"), std::string::npos) << tables;
  // The checkpoint equals a dump taken after the rotation, so it already holds the new counter
  // value 5, not 4.
  EXPECT_EQ(Slurp(R("checkpoint.5")), tables);
  // The saved journal closes with the counter's change to 5 and the new one opens with a row of
  // the same value, which ties the two files together.
  EXPECT_EQ(Slurp(R("journal.4")), live + "rv 0 @db.counters@ @journal@ 5 \n");
  EXPECT_EQ(Slurp(R("journal")), "vv 0 @db.counters@ @journal@ 5 \n");
  EXPECT_EQ(Mode(R("checkpoint.5")), 0600);
  EXPECT_EQ(Mode(R("journal.4")), 0600);

  // The checkpoint and the live journal restore the tables.
  ASSERT_EQ(mkdir(P("copy").c_str(), 0700), 0);
  // Both directories are siblings, so ../root names the same place whether it is resolved from the
  // root or from the copy.
  Outcome r = Zqd("-r ../copy -jr ../root/checkpoint.5 ../root/journal");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Zqd("-r ../copy -xv").status, 0);
  Outcome d = Zqd("-r ../copy -jd ../copy.dump");
  EXPECT_EQ(Slurp(dir + "/copy.dump"), tables);

  // Compressed: both files are gzip.
  Outcome z = Zqd("-z -jc");
  ASSERT_EQ(z.status, 0) << z.err;
  EXPECT_EQ(z.out,
            "Checkpointing to checkpoint.6.gz...\n"
            "Saving journal to journal.5.gz...\n"
            "Truncating journal...\n");
  EXPECT_EQ(system(("gzip -t '" + R("checkpoint.6.gz") + "' '" + R("journal.5.gz") + "'").c_str()),
            0);
  // The live journal held nothing but the opening row left by the first rotation, so the saved one
  // is that row plus the change to 6.
  EXPECT_EQ(testutil::Shell("zcat '" + R("journal.5.gz") + "'"),
            "vv 0 @db.counters@ @journal@ 5 \nrv 0 @db.counters@ @journal@ 6 \n");
  EXPECT_EQ(testutil::Shell("zcat '" + R("checkpoint.6.gz") + "'"), Dump());

  // A prefix names both files.
  Outcome p = Zqd("-jc saved");
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out,
            "Checkpointing to saved.ckp.7...\n"
            "Saving journal to saved.jnl.6...\n"
            "Truncating journal...\n");
  EXPECT_EQ(Mode(R("saved.ckp.7")), 0600);
  EXPECT_EQ(Mode(R("saved.jnl.6")), 0600);

  // -jj rotates the journal only.
  Outcome j = Zqd("-jj");
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(j.out, "Saving journal to journal.7...\nTruncating journal...\n");
  // The counter went from 7 to 8, but no checkpoint of that number may appear.
  EXPECT_EQ(Mode(R("checkpoint.8")), -1);
  EXPECT_EQ(Slurp(R("journal")), "vv 0 @db.counters@ @journal@ 8 \n");

  // A named journal.
  Spit(R("other.jnl"), "");
  // The prefix names the saved file, while the truncation message names the live journal given
  // with -J. The counter is shared with the default journal, so the saved file takes number 8.
  Outcome n = Zqd("-J other.jnl -z -jj pre");
  ASSERT_EQ(n.status, 0) << n.err;
  EXPECT_EQ(n.out, "Saving journal to pre.jnl.8.gz...\nTruncating other.jnl...\n");
  EXPECT_EQ(Slurp(R("other.jnl")), "vv 0 @db.counters@ @journal@ 9 \n");

  // Without a journal file only the counter changes.
  unlink(R("journal").c_str());
  Outcome none = Zqd("-jj");
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(Mode(R("journal")), -1);
  EXPECT_EQ(Mode(R("journal.9")), -1);
  // The named journal's rotation left the counter at 9, so this one makes it 10.
  EXPECT_NE(Dump().find("pv 0 @db.counters@ @journal@ 10 \n"), std::string::npos);
}

// The checkpoint and the saved journal are on the disk, file and
// directory, before the live journal is truncated.
TEST_F(ZqdDbMaint, RotationSyncsBothFilesBeforeTruncating) {
  // Tracing a real command, instead of looking for the program, also skips the test where strace
  // is installed but not permitted to trace.
  if (system("strace -f -qq -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "no strace";
  Load(kTables);
  for (const char *z : {"", "-z "}) {
    Spit(R("journal"), "pv 0 @db.counters@ @x@ 1 \n");
    // The parsing below depends on these options: -f with -o puts the pid first on each line, and
    // -y prints the path behind each descriptor, which is how calls on db.counters are recognised.
    std::string cmd =
        "cd '" + root +
        "' && strace -f -y -qq -e trace=fsync,rename,truncate,ftruncate,pwrite64 -o '" + dir +
        "/trace' env -u ZQROOT -u ZQJOURNAL '" + kZqd + "' " + z + "-jc >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << z;
    // The calls, without pids and results: "fsync", "rename a b", "truncate";
    // those on the counters' file are marked.
    std::vector<std::string> calls;
    std::string trace = Slurp(dir + "/trace"), line;
    for (size_t at = 0; at < trace.size();) {
      size_t nl = trace.find('\n', at);
      line = trace.substr(at, nl - at);
      at = nl == std::string::npos ? trace.size() : nl + 1;
      // The pid, padded with blanks, then the call.
      size_t name = line.find_first_not_of(' ', line.find(' ')), paren = line.find('(');
      // A line with no opening parenthesis after the pid starts no call, such as the second half
      // of a call strace printed in two parts.
      if (name == std::string::npos || paren == std::string::npos || paren < name) continue;
      std::string call = line.substr(name, paren - name);
      if (call == "rename") {
        // Finds the four quotes around the two paths and keeps the second path, the target: a
        // rename of some file to checkpoint.5 becomes "rename checkpoint.5".
        size_t a = line.find('"'), b = line.find('"', a + 1);
        size_t c = line.find('"', b + 1), d = line.find('"', c + 1);
        call += " " + line.substr(c + 1, d - c - 1);
      }
      // The mark also keeps an fsync of the counters from matching a plain "fsync" in the expected
      // order below.
      if (line.find("/db.counters>") != std::string::npos) call += " db.counters";
      calls.push_back(call);
    }
    // The second pass runs on the same root with the counter already at 5, hence checkpoint 6 and
    // journal 5, now compressed.
    std::string ckp = std::string("checkpoint.") + (*z ? "6.gz" : "5");
    std::string jnl = std::string("journal.") + (*z ? "5.gz" : "4");
    // For each file: sync the contents, rename it into place, then sync again for the directory,
    // since a new name survives a crash only once its directory is synced.
    std::string want[] = {"fsync", "rename " + ckp, "fsync", "fsync", "rename " + jnl, "fsync"};
    size_t k = 0, i = 0;
    // Matches the six calls in order and lets others come between them. Afterwards i is one past
    // the sixth match.
    for (; i < calls.size() && k < 6; i++)
      if (calls[i] == want[k]) k++;
    EXPECT_EQ(k, 6u) << z << trace;
    int truncated = -1;
    for (size_t t = 0; t < calls.size(); t++)
      if (calls[t] == "truncate" || calls[t] == "ftruncate") truncated = (int)t;
    // Index i is the first call after the sixth match, so a truncation exactly there is late
    // enough. If there was none, -1 fails the check.
    EXPECT_GE(truncated, (int)i) << z << trace;
    // The counter's new value is on the disk before the rotation is done.
    int wrote = -1, synced = -1;
    for (size_t t = 0; t < calls.size(); t++) {
      // The first write is compared with the last sync, so a sync that came only before the write
      // does not pass.
      if (calls[t] == "pwrite64 db.counters" && wrote < 0) wrote = (int)t;
      if (calls[t] == "fsync db.counters") synced = (int)t;
    }
    EXPECT_GE(wrote, 0) << z << trace;
    EXPECT_GT(synced, wrote) << z << trace;
  }
}

// Rotations run one after another on the table locks; none that succeeds
// takes the next one's counter for its own failure.
TEST_F(ZqdDbMaint, ConcurrentRotationsAllSucceed) {
  // No tables are loaded, so the counter starts from nothing and the first saved journal is
  // journal.0.
  Spit(R("journal"), "");
  const int procs = 4, each = 15;
  // Four background subshells each rotate 15 times. The final wait hides their exit codes, so a
  // failure is recorded as a line in the file "failed". The list 1 2 3 4 is written out and must
  // be kept in step with procs.
  std::string cmd = "cd '" + root + "' && fails=0; for p in 1 2 3 4; do (for i in $(seq " +
                    std::to_string(each) + "); do env -u ZQROOT -u ZQJOURNAL '" + kZqd +
                    "' -jj >/dev/null 2>>'" + dir + "/errs' || echo x >>'" + dir +
                    "/failed'; done) & done; wait";
  ASSERT_EQ(system(cmd.c_str()), 0);
  // The file is created only by a failing rotation, so its absence means that all succeeded.
  EXPECT_EQ(Mode(dir + "/failed"), -1) << Slurp(dir + "/failed");
  EXPECT_EQ(Slurp(dir + "/errs"), "");
  // 4 * 15 = 60 rotations must leave journal.0 to journal.59 without a gap and the counter at 60;
  // two rotations sharing a number would leave one missing.
  for (int n = 0; n < procs * each; n++) EXPECT_GE(Mode(R("journal." + std::to_string(n))), 0) << n;
  EXPECT_NE(Dump().find("pv 0 @db.counters@ @journal@ " + std::to_string(procs * each) + " \n"),
            std::string::npos);
}

// A saved journal that cannot be written leaves the live journal whole.
TEST_F(ZqdDbMaint, FailedSaveKeepsTheLiveJournal) {
  Load(kTables);
  Spit(R("journal"), "pv 0 @db.counters@ @x@ 1 \n");
  // A directory under the saved journal's name cannot be replaced by a file, which makes the save
  // fail even when the tests run as the superuser.
  ASSERT_EQ(mkdir(R("journal.4").c_str(), 0700), 0);
  Outcome c = Zqd("-jc");
  EXPECT_EQ(c.status, 255);
  EXPECT_EQ(c.out, "Checkpointing to checkpoint.5...\nSaving journal to journal.4...\n");
  EXPECT_NE(c.err.find("journal.4"), std::string::npos) << c.err;
  // The counter had already moved to 5 when the save failed, so its row follows the original one
  // in the untruncated journal.
  EXPECT_EQ(Slurp(R("journal")), "pv 0 @db.counters@ @x@ 1 \nrv 0 @db.counters@ @journal@ 5 \n");
  // Everything in the root but the tables: the finished checkpoint stays, and no temporary file of
  // the failed save is left.
  EXPECT_EQ(testutil::Shell("ls -A '" + root + "' | grep -v '^db\\.'"),
            "checkpoint.5\njournal\njournal.4\n");
}

TEST_F(ZqdDbMaint, ConsistencyCheckWritesTheFixJournal) {
  // The only revision is //depot/a#1, so the have row for //depot/b#2 has nothing to refer to and
  // is the one inconsistency. The db.revcx row matches the revision, which keeps that check quiet.
  Load(
      "pv 3 @db.rev@ @//depot/a@ 1 0 0 1 0 0 00000000000000000000000000000000 @//depot/a@ @1.1@ "
      "0 \n"
      "pv 0 @db.revcx@ 1 @//depot/a@ 1 0 \n"
      "pv 1 @db.have@ @//ws/a@ @//depot/a@ 1 0 \n"
      "pv 1 @db.have@ @//ws/b@ @//depot/b@ 2 0 \n");
  std::string before = Dump();
  Outcome x = Zqd("-xx");
  // Inconsistencies are reported on standard error, but the check itself has succeeded and exits
  // with 0.
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(x.out,
            "Check db.change/db.desc...\nCheck db.fix/db.job...\nCheck db.have/db.rev...\n"
            "Check db.integ/db.rev...\nCheck db.working/db.have...\nCheck db.working/db.rev...\n"
            "Check db.rev/db.revcx...\nCheck db.locks/db.working...\n");
  EXPECT_EQ(x.err, "Ostrand server error:\n\tdb.have/db.rev inconsistencies found.\n");
  EXPECT_EQ(Slurp(R("jnl.fix")), "dv 1 @db.have@ @//ws/b@ @//depot/b@ 2 0 \n");
  EXPECT_EQ(Mode(R("jnl.fix")), 0600);
  // The check only writes down the deletion; the tables change when jnl.fix is replayed in the
  // next step.
  EXPECT_EQ(Dump(), before);

  ASSERT_EQ(Zqd("-jr jnl.fix").status, 0);
  Outcome again = Zqd("-xx db.have");
  EXPECT_EQ(again.status, 0);
  // A single name selects the check in which that table comes first: db.working/db.have is not run
  // here.
  EXPECT_EQ(again.out, "Check db.have/db.rev...\n");
  EXPECT_EQ(again.err, "");
  // The fix file is written anew on each run, so the earlier deletion does not linger in it.
  EXPECT_EQ(Slurp(R("jnl.fix")), "");
  EXPECT_EQ(Zqd("-xx db.working db.rev").out, "Check db.working/db.rev...\n");
}

TEST_F(ZqdDbMaint, RepairsAndTheirUsage) {
  // db.working is empty, so this lock belongs to no open file and counts as extra. The journal is
  // created after the load and so receives only the deletion.
  Load("pv 1 @db.locks@ @//depot/gone@ @ws@ @ann@ 1 0 \n");
  Spit(R("journal"), "");
  Outcome f = Zqd("-xf 925");
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.out, "Deleted 1 extra and synthesized 0 missing lock records.\n");
  EXPECT_EQ(Slurp(R("journal")), "dv 1 @db.locks@ @//depot/gone@ @ws@ @ann@ 1 0 \n");

  struct {
    const char *args, *msg;
  } usage[] = {
      {"-xf", "Usage: zqd -xf { 4164 | 3104 starting_change | 925 }"},
      {"-xf 99", "Usage: zqd -xf { 4164 | 3104 starting_change | 925 }"},
      {"-xf 4164 extra", "Usage: zqd -jf 4164"},
      {"-xf 3104", "Usage: zqd -jf 3104 starting_change_for_99.2"},
      {"-xz", "Unknown -x operation.  Try 'f', 'v', or 'x'."},
  };
  for (auto &u : usage) {
    Outcome r = Zqd(u.args);
    EXPECT_EQ(r.status, 255) << u.args;
    EXPECT_NE(r.err.find(u.msg), std::string::npos) << u.args << "\n" << r.err;
  }
  // With no matching records a repair is not an error: it reports zero and exits with 0.
  Outcome r = Zqd("-xf 3104 1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Updated 0 integration records affected by bug 3104.\n");
  Outcome l = Zqd("-xf 4164");
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.out,
            "Updated 0 revision records affected by bug 4164.\n"
            "Ignored 0 pre-2000.1 not-so-lazy copies.\n");
}

// Rows of the older layouts: integrations in db.integ, a label's files in
// db.have under the label's name, and rows of older schema versions.
const char kOldRoot[] =
    "pv 0 @db.counters@ @change@ 999 \n"
    "pv 0 @db.domain@ @rel1@ 108 @@ @@ @ann@ 5 0 @label@ \n"
    "pv 1 @db.domain@ @ws@ 99 @@ @/w@ @ann@ 5 6 0 @client@ \n"
    "pv 0 @db.have@ @//rel1/a@ @//depot/a@ 2 \n"
    "pv 0 @db.have@ @//ws/a@ @//depot/a@ 1 \n"
    "pv 0 @db.integ@ @//depot/b@ @//depot/a@ 0 2 1 2 1 0 7 \n"
    "pv 0 @db.integ@ @//depot/c@ @//depot/a@ 1 2 0 0 0 0 0 \n";

// The tables after both steps: the have row of the label rel1 has moved to db.label, //depot/b
// went to db.integed and //depot/c to db.resolve. Rows of version 0 in db.domain and db.have come
// back as version 1 with a field added, 0 and 65535 here. Compared with a full dump, so the order
// of rows matters.
const char kUpgraded[] =
    "pv 0 @db.counters@ @change@ 999 \n"
    "pv 0 @db.counters@ @upgrade@ 2 \n"
    "pv 1 @db.domain@ @rel1@ 108 @@ @@ @ann@ 5 0 0 @label@ \n"
    "pv 1 @db.domain@ @ws@ 99 @@ @/w@ @ann@ 5 6 0 @client@ \n"
    "pv 1 @db.have@ @//ws/a@ @//depot/a@ 1 65535 \n"
    "pv 0 @db.label@ @rel1@ @//depot/a@ 2 \n"
    "pv 0 @db.integed@ @//depot/b@ @//depot/a@ 0 2 0 1 2 7 \n"
    "pv 0 @db.resolve@ @//depot/c@ @//depot/a@ 1 2 0 0 0 0 @//depot/a@ 1 \n";

const char kSteps[] =
    "2001.1: splitting db.integ into db.integed and db.resolve.\n"
    "2001.1: splitting db.have into db.have and db.label.\n"
    "...upgrades done\n";

TEST_F(ZqdDbMaint, UpgradeOptionSplitsTheOldTables) {
  // The later row replaces the change counter 999 with 1000, a value at which a plain start
  // refuses to upgrade; the explicit option still does it.
  Load(std::string(kOldRoot) + "pv 0 @db.counters@ @change@ 1000 \n");
  Spit(R("journal"), "");
  Outcome u = Zqd("-xu");
  EXPECT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(u.out, kSteps);
  std::string want = kUpgraded;
  want.replace(want.find("999"), 3, "1000");
  EXPECT_EQ(Dump(), want);
  // The search text begins after the operation and version, so it does not depend on either.
  EXPECT_NE(Slurp(R("journal")).find(" @db.counters@ @upgrade@ 2 \n"), std::string::npos);
  Outcome again = Zqd("-xu");
  EXPECT_EQ(again.status, 0);
  // The database is at level 2 now, so no step is left to run or announce.
  EXPECT_EQ(again.out, "");
}

TEST_F(ZqdDbMaint, SmallOldDatabaseIsUpgradedAtStart) {
  // The change counter is 999, just below the 1000 that the refusal test uses, and no upgrade
  // level is stored.
  Load(kOldRoot);
  Outcome s = Start("", "...upgrades done\n");
  // Only the start of the output is compared, as the server may print more afterwards; the -1
  // leaves out the array's terminating null.
  EXPECT_EQ(s.out.substr(0, sizeof kSteps - 1), kSteps) << s.out << s.err;
  EXPECT_EQ(Dump(), kUpgraded);

  // A fresh root: the steps run on empty tables; quiet (as for inetd,
  // whose standard output is the connection) prints nothing.
  testutil::RemoveTree(root);
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  Outcome q = Zqd("-i");
  EXPECT_EQ(q.out.find("2001.1"), std::string::npos) << q.out;
  EXPECT_EQ(q.out.find("upgrades done"), std::string::npos) << q.out;
  // Even with nothing to convert, the new root is stamped with level 2, so later starts have no
  // upgrade to do.
  EXPECT_EQ(Dump(), "pv 0 @db.counters@ @upgrade@ 2 \n");
}

TEST_F(ZqdDbMaint, StartRefusesDatabasesItMustNotUpgrade) {
  struct {
    const char *rows;
    const char *msg;
  } cases[] = {
      {"pv 0 @db.counters@ @change@ 1000 \n",
       "Database is at old upgrade level 0.  Use 'zqd -xu' to upgrade to level 2."},
      {"pv 0 @db.counters@ @change@ 5000 \npv 0 @db.counters@ @upgrade@ 1 \n",
       "Database is at old upgrade level 1.  Use 'zqd -xu' to upgrade to level 2."},
      {"pv 0 @db.counters@ @upgrade@ 3 \n",
       "Database is at upgrade level 3 past this server's level 2!"},
      // A level below any step is no level at all.
      {"pv 0 @db.counters@ @change@ 5000 \npv 0 @db.counters@ @upgrade@ -7 \n",
       "Database is at old upgrade level 0.  Use 'zqd -xu' to upgrade to level 2."},
  };
  for (auto &c : cases) {
    testutil::RemoveTree(root);
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    Load(c.rows);
    std::string before = Dump();
    // With no text to wait for, Start waits for the server to end by itself; one that kept serving
    // would be stopped and give -1 instead of 255.
    Outcome s = Start("", "");
    EXPECT_EQ(s.status, 255) << c.rows;
    EXPECT_EQ(s.err, std::string("Ostrand server error:\n\t") + c.msg + "\n") << c.rows;
    EXPECT_EQ(s.out, "");
    // A refused start must not have run part of an upgrade or stored a new level.
    EXPECT_EQ(Dump(), before);
  }
  // The upgrade option refuses a level above its own, too.
  testutil::RemoveTree(root);
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  Load("pv 0 @db.counters@ @upgrade@ 3 \n");
  Outcome u = Zqd("-xu");
  EXPECT_EQ(u.status, 255);
  EXPECT_NE(u.err.find("Database is at upgrade level 3 past this server's level 2!"),
            std::string::npos);
}

TEST_F(ZqdDbMaint, NegativeUpgradeLevelRunsEveryStep) {
  for (const char *level : {"-1", "-100000000"}) {
    testutil::RemoveTree(root);
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    // The stored negative level is overwritten with 2 by the upgrade, so the result is the same as
    // from a root that had no level.
    Load(std::string(kOldRoot) + "pv 0 @db.counters@ @upgrade@ " + level + " \n");
    Outcome u = Zqd("-xu");
    EXPECT_EQ(u.status, 0) << level << "\n" << u.err;
    EXPECT_EQ(u.out, kSteps) << level;
    EXPECT_EQ(Dump(), kUpgraded) << level;
  }
  // At start, too.
  testutil::RemoveTree(root);
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  Load(std::string(kOldRoot) + "pv 0 @db.counters@ @upgrade@ -1 \n");
  Outcome s = Start("", "...upgrades done\n");
  EXPECT_EQ(s.out.substr(0, sizeof kSteps - 1), kSteps) << s.out << s.err;
  EXPECT_EQ(Dump(), kUpgraded);
}

// Every option the usage text lists is served by this server.
TEST_F(ZqdDbMaint, ListedOptionsAreAvailable) {
  Outcome h = Zqd("-h");
  for (const char *opt : {"-xu", "-jc", "-jj", "-jd", "-jr"})
    EXPECT_NE(h.out.find(opt), std::string::npos) << opt;
  // The options run one after another on the same root, which starts empty and has no journal
  // file; each must succeed even with nothing to work on.
  for (const char *args : {"-xu", "-jc", "-jj", "-jd d", "-xx", "-xv", "-xf 925"}) {
    Outcome r = Zqd(args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    EXPECT_EQ(r.err.find("not available"), std::string::npos) << args;
  }
}

}  // namespace
