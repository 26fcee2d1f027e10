// zqd's command line and maintenance modes, run as the real binary on a
// fresh root.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using testutil::Slurp;
using testutil::Spit;

struct Outcome {
  int status;
  std::string out, err;
};

class ZqdMaint : public testutil::TempDirTest {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir(root.c_str(), 0700), 0); }

  // Runs zqd in the temporary directory with the given environment
  // prefix and arguments (shell words).
  Outcome Zqd(const std::string &args, const std::string &env = "") {
    std::string cmd = "cd '" + dir + "' && env -u ZQROOT -u ZQJOURNAL -u ZQDEBUG -u ZQPORT " + env +
                      " '" ZQ_BINARY_DIR "/server/zqd' " + args + " >out 2>err </dev/null";
    int st = system(cmd.c_str());
    Outcome r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = Slurp(dir + "/out");
    r.err = Slurp(dir + "/err");
    return r;
  }

  const std::string root = P("root");
};

// Rows with at signs, newlines inside a description, negative numbers and
// octets, in catalogue and key order: a checkpoint as zqd writes one.
const char kCheckpoint[] =
    "pv 0 @db.counters@ @change@ 12 \n"
    "pv 0 @db.counters@ @journal@ -4 \n"
    "pv 2 @db.user@ @bob@ @bob@@host@ @@ 100 200 @Bob @@ Home@ @5EBE2294ECD0E0F08EAB7690D2A6EE69@ "
    "\n"
    "pv 3 @db.rev@ @//depot/a@ 3 0 1 7 1000 1001 000102030405060708090A0B0C0D0EFF @//depot/a@ "
    "@1.3@ "
    "0 \n"
    "pv 3 @db.rev@ @//depot/a@ 1 -1 0 5 -900 900 00000000000000000000000000000000 @//depot/a@ "
    "@1.1@ 0 \n"
    "pv 0 @db.change@ 7 7 @ws@ @bob@ 1000 1 @first line\n"
    "second @@ line\n"
    "@ \n"
    "pv 0 @db.desc@ 7 @first line\n"
    "second @@ line\n"
    "@ \n"
    "pv 1 @db.fix@ @job1@ 7 1000 @closed@ @ws@ @bob@ \n"
    "pv 1 @db.fixrev@ @job1@ 7 1000 @closed@ @ws@ @bob@ \n"
    "pv 2 @db.protect@ 0 0 @*@ @*@ 127 0 @//...@ \n";

TEST_F(ZqdMaint, UsageAndVersion) {
  for (const char *flag : {"-h", "'-?'"}) {
    Outcome r = Zqd(flag);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Server options:"), std::string::npos);
    EXPECT_NE(r.out.find("Checkpointing options:"), std::string::npos);
    EXPECT_NE(r.out.find("General Options:"), std::string::npos);
    // Every mode the README names.
    for (const char *mode :
         {"-jd file", "-jd -", "-jc", "-jj", "-jr", "-xu", "-xv", "-xx", "-xf", "-m archive"})
      EXPECT_NE(r.out.find(std::string("    ") + mode), std::string::npos) << mode;
  }
  Outcome v = Zqd("-V");
  EXPECT_EQ(v.status, 0);
  EXPECT_NE(v.out.find("\nRev. ZQD/LINUX24X86/2001.1/24277 (2001/07/09).\n"), std::string::npos)
      << v.out;
  EXPECT_EQ(v.err, "");
  // An invalid root is reported, and the version still printed.
  Outcome bad = Zqd("-V -r nowhere");
  EXPECT_EQ(bad.status, 0);
  EXPECT_NE(bad.err.find("Root directory (set with $ZQROOT or -r flag) invalid."),
            std::string::npos);
  EXPECT_EQ(bad.out, v.out);
}

TEST_F(ZqdMaint, CommandLineErrors) {
  struct {
    const char *args;
    const char *env;
    const char *msg;
  } cases[] = {
      {"-Q", "", "Invalid option: -Q."},
      {"-J", "", "Option: -J needs argument."},
      {"leftover", "", "Unexpected arguments."},
      {"-xv -r nowhere", "", "Root directory (set with $ZQROOT or -r flag) invalid."},
      {"-xv", "ZQROOT=nowhere", "chdir: nowhere:"},
      {"-jd -r nowhere", "", "Root directory (set with $ZQROOT or -r flag) invalid."},
      {"-xz -r root", "", "Unknown -x operation.  Try 'f', 'v', or 'x'."},
      {"-jq -r root", "", "Unknown journaling flag.  Try 'c', 'd', 'j' or 'r'."},
      {"-jd -r root", "", "Must specify dump file."},
      {"-jr -r root", "", "Must specify checkpoint/journal files."},
  };
  for (auto &c : cases) {
    Outcome r = Zqd(c.args, c.env);
    EXPECT_EQ(r.status, 255) << c.args;
    EXPECT_NE(r.err.find(c.msg), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("Ostrand server error:\n", 0), 0u) << c.args << "\n" << r.err;
  }
  Outcome u = Zqd("-Q");
  EXPECT_NE(u.err.find("Usage: zqd -h for usage."), std::string::npos);
}

// ZQDEBUG: at most ten words are used; -v given on the command line wins.
// At db level 3 every table opened prints its record size.
TEST_F(ZqdMaint, DebugFromEnvironmentAndOptions) {
  const std::string traced = "Table db.counters datasize";
  std::string nine = "0 0 0 0 0 0 0 0 0";
  struct {
    std::string env, args;
    bool traces;
  } cases[] = {
      {"ZQDEBUG='db=3'", "-r root -xv", true},
      {"ZQDEBUG='" + nine + " db=3'", "-r root -xv", true},
      {"ZQDEBUG='" + nine + " 0 db=3'", "-r root -xv", false},
      {"ZQDEBUG='db=3'", "-r root -v db=0 -xv", false},
      {"", "-r root -v db=3 -xv", true},
  };
  // The verifier opens the tables there are.
  Spit(dir + "/ckp", kCheckpoint);
  ASSERT_EQ(Zqd("-r root -jr ../ckp").status, 0);
  for (auto &c : cases) {
    Outcome r = Zqd(c.args, c.env);
    EXPECT_EQ(r.status, 0) << c.env << " " << c.args << "\n" << r.err;
    EXPECT_EQ(r.out.find(traced) != std::string::npos, c.traces) << c.env << " " << c.args;
  }
}

TEST_F(ZqdMaint, ValidateFreshRoot) {
  Outcome r = Zqd("-xv", "ZQROOT=root");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::istringstream lines(r.err);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("Validating db.", 0), 0u) << line;
    n++;
  }
  EXPECT_EQ(n, 29);
  // The verifier makes no table: the root stays empty.
  DIR *d = opendir(root.c_str());
  ASSERT_TRUE(d);
  std::string made;
  while (dirent *ent = readdir(d))
    if (strcmp(ent->d_name, ".") && strcmp(ent->d_name, "..")) made += ent->d_name + std::string(" ");
  closedir(d);
  EXPECT_EQ(made, "");

  // Tables a replay made are verified.
  Spit(dir + "/ckp", kCheckpoint);
  ASSERT_EQ(Zqd("-r root -jr ../ckp").status, 0);
  ASSERT_EQ(Zqd("-xv -r root").status, 0);
  struct stat st;
  ASSERT_EQ(stat((root + "/db.counters").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(stat((root + "/db.jobpend").c_str(), &st), 0);

  // A page nothing refers to is reported, and the run fails.
  std::ofstream(root + "/db.counters", std::ios::binary | std::ios::app) << std::string(4096, '\0');
  Outcome bad = Zqd("-xv -r root");
  EXPECT_EQ(bad.status, 255);
  EXPECT_NE(bad.out.find("not visited page 2"), std::string::npos) << bad.out;
  EXPECT_NE(bad.err.find("Table db.counters failed validation!"), std::string::npos);
}

TEST_F(ZqdMaint, RestoreAndDumpRoundTrip) {
  Spit(dir + "/ckp", kCheckpoint);
  Outcome r = Zqd("-r root -jr ../ckp");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Recovering from ../ckp...\n");
  Outcome d = Zqd("-r root -jd ../dump");
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, "Dumping to ../dump...\n");
  EXPECT_EQ(Slurp(dir + "/dump"), kCheckpoint);
  struct stat st;
  ASSERT_EQ(stat((dir + "/dump").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Compressed: a valid gzip file holding the same text, which restores.
  Outcome z = Zqd("-r root -jd -z ../dump.gz");
  EXPECT_EQ(z.status, 0) << z.err;
  EXPECT_EQ(system(("gzip -t '" + dir + "/dump.gz'").c_str()), 0);
  EXPECT_EQ(system(("zcat '" + dir + "/dump.gz' | cmp -s - '" + dir + "/dump'").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/root2").c_str(), 0700), 0);
  Outcome r2 = Zqd("-r root2 -jr -z ../dump.gz");
  EXPECT_EQ(r2.status, 0) << r2.err;
  Zqd("-r root2 -jd ../dump2");
  EXPECT_EQ(Slurp(dir + "/dump2"), kCheckpoint);

  Outcome v = Zqd("-r root -xv");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "");

  // A dump to standard output is the dump alone, plain or compressed: the
  // line that names it goes to the error output.
  Outcome o = Zqd("-r root -jd -");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out == kCheckpoint) << o.out.substr(0, 200);
  EXPECT_EQ(o.err, "Dumping to -...\n");
  Outcome oz = Zqd("-r root -z -jd -");
  EXPECT_EQ(oz.status, 0) << oz.err;
  EXPECT_EQ(system(("cd '" + dir + "' && zcat out | cmp -s - dump").c_str()), 0);
}

TEST_F(ZqdMaint, RestoreSequenceAndForce) {
  Spit(dir + "/j1", "pv 0 @db.counters@ @a@ 1 \npv 0 @db.counters@ @b@ 2 \n");
  Spit(dir + "/j2", "vv 0 @db.counters@ @a@ 5 \npv 0 @db.counters@ @c@ 3 \n");
  Spit(dir + "/j3", "dv 0 @db.counters@ @b@ 2 \ndv 0 @db.counters@ @zz@ 0 \n");
  Outcome r = Zqd("-r root -jr ../j1 ../j2 ../j3");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out,
            "Recovering from ../j1...\nRecovering from ../j2...\nRecovering from ../j3...\n");
  EXPECT_NE(r.err.find("Journal file '../j2' skipped (out of sequence)."), std::string::npos);
  EXPECT_NE(r.err.find("Journal file '../j3' replay failed at line 2!"), std::string::npos);
  EXPECT_NE(r.err.find("Journal record replay failed!"), std::string::npos);
  Zqd("-r root -jd ../d1");
  EXPECT_EQ(Slurp(dir + "/d1"), "pv 0 @db.counters@ @a@ 1 \n");

  // With force the delete of an absent row passes.
  Spit(dir + "/j4", "dv 0 @db.counters@ @zz@ 0 \npv 0 @db.counters@ @d@ 4 \n");
  Outcome f = Zqd("-r root -f -jr ../j4");
  EXPECT_EQ(f.status, 0) << f.err;
  Zqd("-r root -jd ../d2");
  EXPECT_EQ(Slurp(dir + "/d2"), "pv 0 @db.counters@ @a@ 1 \npv 0 @db.counters@ @d@ 4 \n");

  // A bad number is refused with the file and line.
  Spit(dir + "/j5", "pv 0 @db.counters@ @e@ 12x \n");
  Outcome b = Zqd("-r root -jr ../j5");
  EXPECT_EQ(b.status, 255);
  EXPECT_NE(b.err.find("Journal file '../j5' replay failed at line 1!"), std::string::npos);
}

TEST_F(ZqdMaint, OlderVersionsConvertOnRestore) {
  Spit(dir + "/old",
       "put @db.rev@ @//d/f@ 2 33 1 0 4 1000 @//d/f@ @1.2@ 0 \n"
       "pv 0 @db.protect@ 1 @u@ @*@ 3 0 @//...@ \n");
  Outcome r = Zqd("-r root -jr ../old");
  EXPECT_EQ(r.status, 0) << r.err;
  Zqd("-r root -jd ../d");
  EXPECT_EQ(
      Slurp(dir + "/d"),
      "pv 3 @db.rev@ @//d/f@ 2 4 0 4 1000 1000 00000000000000000000000000000000 @//d/f@ @1.2@ 0 \n"
      "pv 2 @db.protect@ 1 0 @u@ @*@ 127 0 @//...@ \n");
}

// A dump replaces its file only when complete: a link at the name is
// replaced, not written through, and a dump that fails half-way leaves
// the previous dump as it was, with no temporary file left.
TEST_F(ZqdMaint, DumpReplacesItsFileOnlyWhenComplete) {
  Spit(dir + "/ckp", kCheckpoint);
  ASSERT_EQ(Zqd("-r root -jr ../ckp").status, 0);
  Spit(dir + "/victim", "precious\n", 0644);
  Spit(dir + "/dump", "old dump\n");
  // A hard link keeps the old file: the new one is renamed over the name.
  ASSERT_EQ(link((dir + "/dump").c_str(), (dir + "/victim2").c_str()), 0);
  Outcome d = Zqd("-r root -jd ../dump");
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(Slurp(dir + "/victim2"), "old dump\n");
  ASSERT_EQ(unlink((dir + "/victim2").c_str()), 0);
  struct stat st;
  ASSERT_EQ(lstat((dir + "/dump").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Slurp(dir + "/dump"), kCheckpoint);

  // db.rev comes after db.counters and db.user in the catalogue: the dump
  // has written rows when it reaches the damaged root.
  std::string rev = Slurp(root + "/db.rev");
  ASSERT_EQ(rev.size(), 8192u);
  Spit(root + "/db.rev", rev.substr(0, 4096) + std::string(4096, '\x7f'));
  for (const char *z : {"", "-z "}) {
    Outcome bad = Zqd(std::string("-r root -jd ") + z + "../dump");
    EXPECT_EQ(bad.status, 255) << z;
    EXPECT_NE(bad.err.find("db.rev"), std::string::npos) << bad.err;
    EXPECT_EQ(Slurp(dir + "/dump"), kCheckpoint) << z;
    EXPECT_EQ(testutil::Shell("ls -A '" + dir + "'"), "ckp\ndump\nerr\nout\nroot\nvictim\n");
  }
}

// What a dump's name holds decides how it is written: a link is refused
// and left as it was, with the file it names; a FIFO read by another
// process and a device get the dump where they are, and stay what they
// were, mode and all.
TEST_F(ZqdMaint, DumpWritesStreamsInPlaceAndRefusesLinks) {
  Spit(dir + "/ckp", kCheckpoint);
  ASSERT_EQ(Zqd("-r root -jr ../ckp").status, 0);

  // A link, dangling or not, plain or compressed.
  Spit(dir + "/victim", "precious\n", 0644);
  for (const char *target : {"victim", "nowhere"}) {
    for (const char *z : {"", "-z "}) {
      SCOPED_TRACE(std::string(target) + " " + z);
      std::string link = dir + "/link";
      unlink(link.c_str());
      ASSERT_EQ(symlink(target, link.c_str()), 0);
      Outcome d = Zqd(std::string("-r root ") + z + "-jd ../link");
      EXPECT_EQ(d.status, 255);
      EXPECT_NE(d.err.find("../link is a symbolic link: name the file itself"), std::string::npos)
          << d.err;
      char to[64] = {0};
      EXPECT_EQ(readlink(link.c_str(), to, sizeof to - 1), (ssize_t)strlen(target));
      EXPECT_STREQ(to, target);
      EXPECT_EQ(Slurp(dir + "/victim"), "precious\n");
      struct stat st;
      EXPECT_NE(stat((dir + "/nowhere").c_str(), &st), 0);
    }
  }
  unlink((dir + "/link").c_str());

  // A FIFO with a reader: the reader gets the whole dump.
  std::string fifo = dir + "/fifo", got = dir + "/got";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0640), 0);
  for (const char *z : {"", "-z "}) {
    SCOPED_TRACE(std::string("fifo ") + z);
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
      int in = open(fifo.c_str(), O_RDONLY);
      int out = open(got.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      char buf[4096];
      ssize_t n;
      while (in >= 0 && out >= 0 && (n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, (size_t)n) != n) _exit(1);
      _exit(0);
    }
    Outcome d = Zqd(std::string("-r root ") + z + "-jd ../fifo");
    // A reader still waiting for a writer is let go: by an end of input
    // while the name is the FIFO, else (it was replaced) by a kill.
    struct stat st;
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    if (lstat(fifo.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) kill(reader, SIGKILL);
    int status = -1;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, "Dumping to ../fifo...\n");
    if (*z)
      EXPECT_EQ(testutil::Shell("gzip -dc '" + got + "'"), kCheckpoint);
    else
      EXPECT_EQ(Slurp(got), kCheckpoint);
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }

  // A null device: made here when we may (as root the old rename would
  // have replaced the machine's /dev/null), else the machine's.
  std::string null = dir + "/null";
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) null = "/dev/null";
  struct stat before, after;
  ASSERT_EQ(lstat(null.c_str(), &before), 0);
  ASSERT_TRUE(S_ISCHR(before.st_mode));
  Outcome d = Zqd("-r root -jd '" + null + "'");
  EXPECT_EQ(d.status, 0) << d.err;
  ASSERT_EQ(lstat(null.c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_rdev, before.st_rdev);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Nothing else was made beside the names.
  EXPECT_EQ(testutil::Shell("ls -A '" + dir + "' | grep -v '^null$'"),
            "ckp\nerr\nfifo\ngot\nout\nroot\nvictim\n");
}

// A table file cut shorter than a page is damage: the verifier fails on
// it, and no mode writes over it.
TEST_F(ZqdMaint, ShortTableFileIsDamageNotNew) {
  Spit(dir + "/ckp", kCheckpoint);
  ASSERT_EQ(Zqd("-r root -jr ../ckp").status, 0);
  std::string cut = Slurp(root + "/db.user").substr(0, 3000);
  Spit(root + "/db.user", cut);
  Outcome v = Zqd("-r root -xv");
  EXPECT_EQ(v.status, 255);
  EXPECT_NE(v.out.find("bad meta page!"), std::string::npos) << v.out;
  EXPECT_NE(v.err.find("Table db.user failed validation!"), std::string::npos) << v.err;
  EXPECT_NE(v.err.find("Rebuild the tables from the last checkpoint and the journal into a new, "
                       "empty root (zqd -r NEWROOT -jr CHECKPOINT JOURNAL)"),
            std::string::npos)
      << v.err;
  Outcome r = Zqd("-r root -jr ../ckp");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Page 0 of db.user is invalid: shorter than one page."), std::string::npos)
      << r.err;
  Outcome d = Zqd("-r root -jd ../dump");
  EXPECT_EQ(d.status, 255);
  EXPECT_TRUE(Slurp(root + "/db.user") == cut);
  EXPECT_EQ(Slurp(dir + "/dump"), "<missing>");
}

// The system calls of one zqd run that name a file: "call path" for calls
// on a descriptor (its path as strace shows it), "rename from to".
std::vector<std::string> FileCalls(const std::string &trace) {
  std::vector<std::string> calls;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    // "PID  call(...": the process id is padded to a width.
    size_t sp = line.find_first_not_of(' ', line.find(' '));
    size_t paren = line.find('(', sp);
    if (sp == std::string::npos || paren == std::string::npos) continue;
    std::string call = line.substr(sp, paren - sp);
    if (call == "rename") {
      size_t a = line.find('"', paren), b = line.find('"', a + 1);
      size_t c = line.find('"', b + 1), d = line.find('"', c + 1);
      calls.push_back("rename " + line.substr(a + 1, b - a - 1) + " " +
                      line.substr(c + 1, d - c - 1));
      continue;
    }
    size_t lt = line.find('<', paren), gt = line.find(">,", lt);
    if (gt == std::string::npos) gt = line.find(">)", lt);
    if (lt == std::string::npos || gt == std::string::npos) continue;
    calls.push_back(call + " " + line.substr(lt + 1, gt - lt - 1));
  }
  return calls;
}

// Nothing is reported done before it is on the disk: a replay syncs every
// table it wrote after its last write, a dump syncs its file before the
// rename and the directory after it.
TEST_F(ZqdMaint, ReplayAndDumpSyncBeforeTheyAreDone) {
  if (system("strace -f -qq -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "no strace";
  Spit(dir + "/ckp", kCheckpoint);
  ASSERT_EQ(Zqd("-r root -jr ../ckp").status, 0);
  Spit(dir + "/j",
       "pv 0 @db.counters@ @more@ 1 \ndv 3 @db.rev@ @//depot/a@ 1 -1 0 5 -900 900 "
       "00000000000000000000000000000000 @//depot/a@ @1.1@ 0 \n");
  const std::string strace = "strace -f -y -qq -e trace=pwrite64,write,fsync,rename -o ../trace ";
  char real[4096];
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  std::string top = real;
  auto run = [&](const std::string &args) {
    std::string cmd = "cd '" + root + "' && " + strace + "'" ZQ_BINARY_DIR "/server/zqd' " + args +
                      " >/dev/null 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << args;
    // Only the calls on files of this test (a sanitizer writes elsewhere).
    std::vector<std::string> mine;
    for (auto &c : FileCalls(Slurp(dir + "/trace")))
      if (c.rfind("rename ", 0) == 0 || c.find(" " + top) != std::string::npos) mine.push_back(c);
    return mine;
  };

  std::vector<std::string> calls = run("-r . -jr ../j");
  for (const char *table : {"db.counters", "db.rev"}) {
    std::string path = top + "/root/" + table;
    int lastWrite = -1, lastSync = -1;
    for (int i = 0; i < (int)calls.size(); i++) {
      if (calls[i] == "pwrite64 " + path) lastWrite = i;
      if (calls[i] == "fsync " + path) lastSync = i;
    }
    EXPECT_GE(lastWrite, 0) << table << "\n" << Slurp(dir + "/trace");
    EXPECT_GT(lastSync, lastWrite) << table;
  }

  for (const char *args : {"-r . -jd ../dump", "-r . -z -jd ../dump"}) {
    calls = run(args);
    int rename = -1;
    for (int i = 0; i < (int)calls.size(); i++)
      if (calls[i].rfind("rename ", 0) == 0) rename = i;
    ASSERT_GT(rename, 1) << args;
    std::string temp = calls[(size_t)rename].substr(7, calls[(size_t)rename].find(' ', 7) - 7);
    ASSERT_EQ(temp.rfind("../", 0), 0u) << temp;
    EXPECT_EQ(calls[(size_t)rename], "rename " + temp + " ../dump") << args;
    EXPECT_EQ(calls[(size_t)rename - 1], "fsync " + top + "/" + temp.substr(3)) << args;
    ASSERT_LT(rename + 1, (int)calls.size());
    EXPECT_EQ(calls[(size_t)rename + 1], "fsync " + top) << args;
  }
}

// A compressed journal of several members (cat a.gz b.gz) replays every
// member, as zcat reads it.
TEST_F(ZqdMaint, GzipJournalOfSeveralMembersReplaysWhole) {
  std::string all = kCheckpoint;
  size_t half = all.find("pv 0 @db.change@");
  ASSERT_NE(half, std::string::npos);
  Spit(dir + "/a", all.substr(0, half));
  Spit(dir + "/b", all.substr(half));
  testutil::Shell("cd '" + dir + "' && gzip -n a b && cat a.gz b.gz > j.gz");
  Outcome r = Zqd("-r root -z -jr ../j.gz");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Zqd("-r root -jd ../dump").status, 0);
  EXPECT_EQ(Slurp(dir + "/dump"), kCheckpoint);
}

// Endless input is refused as it is read, in little memory: NUL bytes at
// once, a word at the length no opcode or number reaches.
TEST_F(ZqdMaint, EndlessJournalInputFailsFast) {
  struct {
    const char *source;
    const char *msg;
  } cases[] = {
      {"/dev/zero",
       "Bad opcode '\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0...' journal record!"},
      {"yes | tr -d '\\n' |", "Bad opcode 'yyyyyyyyyyyyyyyyyyyyyyyy...' journal record!"},
      {"{ printf 'pv '; yes 1 | tr -d '\\n'; } |", "Word too big for a number!"},
      {"{ printf 'pv 0 @db.counters@ @a'; cat /dev/zero; } |", "NUL byte in journal word 'a\\0"},
  };
  for (auto &c : cases) {
    std::string src = c.source;
    std::string file = src[0] == '/' ? src : "/dev/stdin";
    std::string pipe = src[0] == '/' ? "" : src + " ";
    std::string cmd = "cd '" + dir + "' && " + pipe +
                      "timeout 60 '" ZQ_BINARY_DIR "/server/zqd' -r root -jr " + file +
                      " >out 2>err";
    int st = system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(st)) << c.source;
    EXPECT_EQ(WEXITSTATUS(st), 255) << c.source;
    EXPECT_NE(Slurp(dir + "/err").find(c.msg), std::string::npos) << c.source << "\n"
                                                                  << Slurp(dir + "/err");
    // The largest any program run so far grew to (sanitizers included).
    struct rusage ru;
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &ru), 0);
    EXPECT_LT(ru.ru_maxrss, 256L * 1024) << c.source;
  }
}

// A journal cut short in its last record (a crash during the write)
// replays the records before it and says which one was skipped.
TEST_F(ZqdMaint, TornJournalTailIsAWarning) {
  std::string text = kCheckpoint;
  Spit(dir + "/j", text.substr(0, text.size() - 20));
  Outcome r = Zqd("-r root -jr ../j");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Journal file '../j' ends in a record cut short at line 14: the record is "
                       "skipped."),
            std::string::npos)
      << r.err;
  ASSERT_EQ(Zqd("-r root -jd ../dump").status, 0);
  std::string dump = Slurp(dir + "/dump");
  EXPECT_EQ(dump, text.substr(0, text.rfind("pv 2 @db.protect@")));
}

// A replay killed anywhere leaves its checkpoint and journal as they were,
// and live tables that pass the verifier or that it reports damaged (with
// the way to rebuild them); that rebuild, from the checkpoint and the
// journal into a fresh root, always gives what the uninterrupted replay
// gives.
TEST_F(ZqdMaint, ReplayKilledAnywhereIsRebuiltFromCheckpointAndJournal) {
  std::mt19937 rng(13);
  // A journal of puts, replacements and deletes over three tables, long
  // descriptions (overflow chains) among them; deletes only of rows there.
  std::string jnl;
  std::map<std::string, std::string> live;  // key -> its delete record
  for (int i = 0; i < 6000; i++) {
    int k = (int)(rng() % 1500);
    std::string rec;
    switch (rng() % 4) {
      case 0:
        rec = "0 @db.counters@ @c" + std::to_string(k) + "@ " + std::to_string(i) + " \n";
        break;
      case 1: {
        std::string f = "@//depot/f" + std::to_string(k) + "@ ";
        rec = "3 @db.rev@ " + f + std::to_string(k % 9) + " 0 1 7 1000 1001 " +
              std::string(32, "0123456789ABCDEF"[k % 16]) + " " + f + "@1." + std::to_string(i) +
              "@ 0 \n";
        break;
      }
      default:
        rec = "0 @db.desc@ " + std::to_string(k) + " @" +
              std::string(rng() % 5000, (char)('a' + k % 26)) + "@ \n";
    }
    std::string key = rec.substr(0, rec.find(' ', rec.find(' ', rec.find('@', 3) + 1) + 1));
    if (rng() % 5 == 0 && live.count(key)) {
      jnl += "dv " + live[key];
      live.erase(key);
    } else {
      jnl += "pv " + rec;
      live[key] = rec;
    }
  }
  Spit(dir + "/ckp", kCheckpoint);
  Spit(dir + "/jnl", jnl);
  const std::string zqd = ZQ_BINARY_DIR "/server/zqd";

  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(mkdir((dir + "/base").c_str(), 0700), 0);
  ASSERT_EQ(Zqd("-r base -jr ../ckp ../jnl").status, 0);
  long full = (long)std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
  ASSERT_EQ(Zqd("-r base -jd ../want").status, 0);
  const std::string want = Slurp(dir + "/want");
  ASSERT_GT(want.size(), jnl.size() / 4);

  int damaged = 0;
  for (int k = 0; k < 30; k++) {
    ASSERT_EQ(mkdir((dir + "/killed").c_str(), 0700), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir.c_str()) == 0 && freopen("/dev/null", "w", stdout) &&
          freopen("/dev/null", "w", stderr))
        execl(zqd.c_str(), "zqd", "-r", "killed", "-jr", "../ckp", "../jnl", (char *)nullptr);
      _exit(127);
    }
    usleep((useconds_t)(rng() % (unsigned long)(full + 1)));
    kill(pid, SIGKILL);
    int st;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);

    Outcome v = Zqd("-r killed -xv");
    if (v.status != 0) {
      damaged++;
      EXPECT_EQ(v.status, 255) << k;
      EXPECT_NE(v.err.find("failed validation!"), std::string::npos) << k << "\n" << v.err;
      EXPECT_NE(v.err.find("(zqd -r NEWROOT -jr CHECKPOINT JOURNAL)"), std::string::npos) << k;
    }
    EXPECT_EQ(Slurp(dir + "/ckp"), kCheckpoint) << k;
    EXPECT_TRUE(Slurp(dir + "/jnl") == jnl) << k;

    ASSERT_EQ(mkdir((dir + "/fresh").c_str(), 0700), 0);
    Outcome r = Zqd("-r fresh -jr ../ckp ../jnl");
    EXPECT_EQ(r.status, 0) << k << "\n" << r.err;
    ASSERT_EQ(Zqd("-r fresh -jd ../got").status, 0);
    EXPECT_TRUE(Slurp(dir + "/got") == want) << k;
    testutil::RemoveTree(dir + "/killed");
    testutil::RemoveTree(dir + "/fresh");
  }
  printf("%d of 30 killed replays left tables the verifier refused\n", damaged);
}

}  // namespace
