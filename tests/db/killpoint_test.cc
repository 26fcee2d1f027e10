// A child process killed (SIGKILL) at a write chosen at random, with a fixed
// seed, in the middle of puts under transactions, of journal writes and of
// checkpoints; sometimes its last write is torn. Afterwards, once the first
// process to open the tables (the verifier) has finished a commit the kill
// cut short: every change it reported done is in the journal; a rebuild
// from checkpoint and journal into a fresh root (the real zqd -jr) holds
// exactly the changes journaled, in order, each transaction whole or not
// at all; the live tables pass the verifier and hold just those changes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crashroot.h"
#include "dbrows.h"
#include "faultsim.h"

namespace {

using testutil::ErrText;
using testutil::Slurp;

// One change: a row of db.counters (name, value) or of db.desc (key,
// text). The value or the text names the change, so that a row found
// anywhere says which change put it there.
struct Change {
  bool counter;
  std::string key;
  int number;
  std::string text;
};

// Most texts are short; every fifth is long enough that one transaction
// dirties more pages than the table cache holds, so pages are written
// while the transaction goes on, not only at its end.
std::string Filler(int i, int size, const char *word = "filler") {
  std::string s;
  while ((int)s.size() < size) s += word + std::to_string(i) + " ";
  return s;
}

// A change whose text is larger than the table cache, when >= 0: its own
// first pages must leave the cache before its last ones are made.
int hugeChange = -1;

std::string Filler(int i) {
  if (i == hugeChange) return Filler(i, 700000);
  return Filler(i, i % 5 == 4 ? 120000 : 700 + (i * 7919) % 1900);
}

Change Nth(int i) {
  Change c;
  c.counter = i % 3 == 0;
  if (c.counter) {
    c.key = "k" + std::to_string(100 + (i / 3) % 40);
    c.number = i;
  } else {
    c.number = 1000 + (i * 37) % 97;  // keys come back: some puts replace
    c.key = std::to_string(c.number);
    c.text = "op" + std::to_string(i) + " " + Filler(i);
  }
  return c;
}

// A row as a dump writes it.
std::string Line(const Change &c) {
  if (c.counter) return "pv 0 @db.counters@ @" + c.key + "@ " + std::to_string(c.number) + " \n";
  return "pv 0 @db.desc@ " + c.key + " @" + c.text + "@ \n";
}

// Rows of a dump by table and key.
typedef std::map<std::string, std::string> Rows;

Rows Parse(const std::string &dump) {
  Rows rows;
  size_t p = 0;
  while (p < dump.size()) {
    size_t q = dump.find('\n', p);
    if (q == std::string::npos) q = dump.size() - 1;
    std::string line = dump.substr(p, q + 1 - p);
    // "pv V @table@ KEY ..." (the keys used here hold no blank).
    size_t a = line.find(' ', 3), b = line.find(' ', a + 1), c = line.find(' ', b + 1);
    rows[line.substr(a + 1, c - a - 1)] = line;
    p = q + 1;
  }
  return rows;
}

std::string RowKey(const Change &c) {
  return (c.counter ? "@db.counters@ @" + c.key + "@" : "@db.desc@ " + c.key);
}

void Say(int fd, const std::string &s) {
  if (write(fd, s.data(), s.size()) < 0) _exit(3);
}

class KillPoint : public CrashRoot {
 protected:
  void SetUp() override {
    CrashRoot::SetUp();
    // The base: a few rows that the changes do not touch, and the tables
    // of a live root made from it once, copied afresh for each child.
    InRoot("pristine", [&] {
      DbTableSet set(dbTables(), DBT_NTABLES);
      Error e;
      DbLockHolder h(&set);
      DbTable *c = h.GetDb(DBT_COUNTERS, 2, &e);
      DbTable *d = h.GetDb(DBT_DESC, 2, &e);
      for (int i = 0; i < 30 && c && d; i++) {
        DmrCounters r;
        r.COname.Set(("base" + std::to_string(i)).c_str());
        r.COvalue = -i;
        c->Put(&r, &e);
        DmrDesc s;
        s.DEkey = i;
        s.DEdesc.Set(("base " + Filler(i, 500, "b")).c_str());
        d->Put(&s, &e);
      }
      h.Release(&e);
      ASSERT_FALSE(e.Test()) << ErrText(e);
      base = Parse(Checkpoint(set, "base.ckp"));
    });
  }

  // The live root afresh: the pristine tables, an empty journal.
  void FreshLive() {
    testutil::RemoveTree(P("live"));
    mkdir(P("live").c_str(), 0700);
    for (const char *t : {"db.counters", "db.desc"})
      testutil::Spit(P("live/") + t, Slurp(P("pristine/") + t), 0600);
    unlink(P("journal").c_str());
    unlink(P("ckp").c_str());
  }

  // The rows after the first n changes.
  Rows After(int n) {
    Rows r = base;
    for (int i = 0; i < n; i++) {
      Change c = Nth(i);
      r[RowKey(c)] = Line(c);
    }
    return r;
  }

  // The workload a child runs in the live root; `say` reports each change
  // done ("p N") and each transaction or checkpoint done.
  enum Work { kXactPuts, kJournalWrites, kCheckpoints };

  static void RunWork(Work w, int changes, int fd, const std::string &journal,
                      const std::string &ckp) {
    DbJournalFile j(FST_ATEXT);
    j.SetName(journal.c_str());
    Error e;
    j.Open(FOM_WRITE, &e);
    if (w == kJournalWrites) {
      // Records straight into the journal, as the tables write them.
      const DbRecord *cs = dbTables()[DBT_COUNTERS].Current();
      const DbRecord *ds = dbTables()[DBT_DESC].Current();
      for (int i = 0; i < changes && !e.Test(); i++) {
        Change c = Nth(i);
        if (c.counter) {
          DmrCounters r;
          r.COname.Set(c.key.c_str());
          r.COvalue = c.number;
          j.PutRecord("db.counters", *cs, DBJ_PUT, &r, &e);
        } else {
          DmrDesc r;
          r.DEkey = c.number;
          r.DEdesc.Set(c.text.c_str());
          j.PutRecord("db.desc", *ds, DBJ_PUT, &r, &e);
        }
        if (!e.Test()) Say(fd, "p " + std::to_string(i) + "\n");
      }
      j.Close(&e);
      return;
    }
    DbTableSet set(dbTables(), DBT_NTABLES);
    set.SetJournal(&j);
    for (int i = 0; i < changes && !e.Test();) {
      {
        int first = i;
        DbXact x(&set);
        DbLockHolder h(&set);
        DbTable *ct = h.GetDb(DBT_COUNTERS, 2, &e);
        DbTable *dt = h.GetDb(DBT_DESC, 2, &e);
        for (int k = 0; k < kPerXact && i < changes && !e.Test(); k++, i++) {
          Change c = Nth(i);
          if (c.counter) {
            DmrCounters r;
            r.COname.Set(c.key.c_str());
            r.COvalue = c.number;
            ct->Put(&r, &e);
          } else {
            DmrDesc r;
            r.DEkey = c.number;
            r.DEdesc.Set(c.text.c_str());
            dt->Put(&r, &e);
          }
        }
        h.Release(&e);
        x.Commit(&e);
        // A transaction's changes are done together, at its commit.
        for (int k = first; k < i && !e.Test(); k++) Say(fd, "p " + std::to_string(k) + "\n");
      }
      if (w == kCheckpoints && !e.Test()) {
        DbJournalFile c(FST_TEXT);
        c.SetName(ckp.c_str());
        c.OpenReplace(&e);
        set.Checkpoint(&c, &e);
        c.Commit(&e);
        if (!e.Test()) Say(fd, "c " + std::to_string(i) + "\n");
      }
    }
    if (e.Test()) Say(fd, "error " + ErrText(e));
    Error ce;
    j.Close(&ce);
  }

  // Runs the workload in a child, killed at its nth write (0: never).
  // Answers what it reported.
  std::vector<std::string> Child(Work w, int changes, long nth, FaultKind kind, long *writes,
                                 int *signaled) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      if (chdir(P("live").c_str()) != 0) _exit(2);
      long w0 = FaultSim::Writes();
      {
        FaultScope f(nth, kind);
        RunWork(w, changes, fds[1], P("journal"), P("ckp"));
      }
      Say(fds[1], "w " + std::to_string(FaultSim::Writes() - w0) + "\n");
      _exit(0);
    }
    close(fds[1]);
    std::string said;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) said.append(buf, (size_t)n);
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    *signaled = WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
    std::vector<std::string> lines;
    for (const std::string &l : testutil::Lines(said)) {
      lines.push_back(l);
      if (l.rfind("w ", 0) == 0) *writes = atol(l.c_str() + 2);
    }
    return lines;
  }

  // Kill points for one workload: `points` children, each killed at a write
  // drawn at random (fixed seed), a quarter of them in the middle of it.
  void Kill(Work w, int changes, int points, unsigned seed) {
    long total = 0;
    int killed = 0;
    FreshLive();
    std::vector<std::string> all = Child(w, changes, 0, FK_NONE, &total, &killed);
    ASSERT_GT(total, 10);
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(all.back().rfind("w ", 0), 0u) << all.back();

    std::mt19937 rng(seed);
    for (int point = 0; point < points && !HasFailure(); point++) {
      long nth = 1 + (long)(rng() % (unsigned long)total);
      FaultKind kind = rng() % 4 ? FK_KILL : FK_TORN;
      std::string at = "point " + std::to_string(point) + ": " +
                       (kind == FK_KILL ? "killed" : "torn") + " at write " + std::to_string(nth) +
                       " of " + std::to_string(total);
      FreshLive();
      long ignored = 0;
      std::vector<std::string> said = Child(w, changes, nth, kind, &ignored, &killed);
      ASSERT_TRUE(killed) << at;
      int done = 0, checkpointed = -1;
      for (const std::string &l : said) {
        if (l.rfind("p ", 0) == 0) done = atoi(l.c_str() + 2) + 1;
        if (l.rfind("c ", 0) == 0) checkpointed = atoi(l.c_str() + 2);
        EXPECT_NE(l.rfind("error", 0), 0u) << at << ": " << l;
      }
      Check(at, w, changes, done, checkpointed);
    }
  }

  // Kills the child at every `step`th write of the workload in turn.
  void KillEach(Work w, int changes, int step) {
    long total = 0;
    int killed = 0;
    FreshLive();
    Child(w, changes, 0, FK_NONE, &total, &killed);
    ASSERT_GT(total, 10);
    for (long nth = 1; nth <= total && !HasFailure(); nth += step) {
      std::string at = "killed at write " + std::to_string(nth) + " of " + std::to_string(total);
      FreshLive();
      long ignored = 0;
      std::vector<std::string> said = Child(w, changes, nth, FK_KILL, &ignored, &killed);
      ASSERT_TRUE(killed) << at;
      int done = 0;
      for (const std::string &l : said)
        if (l.rfind("p ", 0) == 0) done = atoi(l.c_str() + 2) + 1;
      Check(at, w, changes, done, -1);
    }
  }

  void Check(const std::string &at, Work w, int changes, int done, int checkpointed) {
    // The first process to use the tables finishes a commit the kill cut
    // short: the verifier here, which finds them sound.
    if (w != kJournalWrites) {
      Run v = Zqd("-r live -xv");
      EXPECT_EQ(v.status, 0) << at << "\n" << v.out;
      EXPECT_NE(Slurp(P("live/db.xact")).compare(0, 8, "ZQXACT1\n"), 0) << at;
    }
    // The journal holds each change reported done, and at most the one
    // after it (the transaction after it, for transactions): a rebuild
    // from it gives the state after one of those.
    std::string from = P("base.ckp") + " " + P("journal");
    std::string rebuilt = Rebuild(from);
    Rows got = Parse(rebuilt);
    int journaled = -1;
    int next = w == kJournalWrites ? done + 1 : std::min(changes, done + kPerXact);
    for (int n : {done, next})
      if (got == After(n)) journaled = n;
    ASSERT_GE(journaled, 0) << at << ": " << done << " reported\n" << rebuilt.substr(0, 300);

    // A checkpoint under its name is whole: the last reported, or one
    // taken after it. With the journal on top it gives the same.
    if (checkpointed >= 0 || (w == kCheckpoints && access(P("ckp").c_str(), F_OK) == 0)) {
      Rows c = Parse(Rebuild(P("ckp")));
      EXPECT_TRUE(c == After(checkpointed < 0 ? 0 : checkpointed) || c == After(journaled))
          << at << ": checkpoint of " << checkpointed;
      EXPECT_EQ(std::string::npos, lastRebuildOut.find("cut short")) << at;
    }
    if (w == kJournalWrites) return;

    // No byte of a change the journal lacks is in a table file, not even
    // in a page nothing refers to yet.
    std::string files = Slurp(P("live/db.desc")) + Slurp(P("live/db.counters"));
    for (int i = journaled; i < journaled + 3 && i < changes; i++) {
      Change c = Nth(i);
      if (c.counter) continue;
      // Pages of a chain reach the file last first: look for any piece.
      EXPECT_EQ(std::string::npos, files.find("filler" + std::to_string(i) + " "))
          << at << ": change " << i << " is in a table file, " << journaled << " journaled";
    }

    // The tables hold exactly what the journal holds: every transaction
    // whole or not at all.
    EXPECT_TRUE(Parse(Dump("live")) == After(journaled)) << at << ": " << journaled << " journaled";
  }

  Rows base;
  static const int kPerXact = 40;
};

TEST_F(KillPoint, PutsUnderTransactions) {
  Kill(kXactPuts, 100, 70, 1301);
}

TEST_F(KillPoint, PutsUnderTransactionsMore) {
  Kill(kXactPuts, 100, 70, 1302);
}

// A value larger than the cache: pages of it are written while the put
// still goes on. None may reach the file before the journal has the put.
TEST_F(KillPoint, ValueLargerThanTheCache) {
  hugeChange = 2;
  KillEach(kXactPuts, 4, 7);
  hugeChange = -1;
}

TEST_F(KillPoint, JournalWrites) {
  Kill(kJournalWrites, 120, 100, 1303);
}

TEST_F(KillPoint, Checkpoints) {
  Kill(kCheckpoints, 100, 60, 1304);
}

}  // namespace
