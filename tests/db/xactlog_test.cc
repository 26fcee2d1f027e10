// A transaction over several tables commits as one: its process killed at
// any write of the commit (or in the middle of it), the next process to
// open the tables finds either the whole transaction or none of it, in the
// tables and in the journal alike, and the tables pass the verifier.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <string>

#include "crashroot.h"
#include "dbrows.h"
#include "faultsim.h"

namespace {

using testutil::ErrText;

// Whether a side file holds a commit, whole or cut short.
bool Pending(const std::string &side) {
  return side.compare(0, 8, "ZQXACT1\n") == 0;
}
using testutil::Slurp;

std::string Text(int i, int size) {
  std::string s;
  while ((int)s.size() < size) s += "text" + std::to_string(i) + " ";
  return s;
}

class XactLog : public CrashRoot {
 protected:
  void SetUp() override {
    CrashRoot::SetUp();
    InRoot("pristine", [&] {
      DbTableSet set(dbTables(), DBT_NTABLES);
      Error e;
      Base(set, &e);
      ASSERT_FALSE(e.Test()) << ErrText(e);
      Checkpoint(set, "base.ckp");
    });
    before = Dump("pristine");
    FreshLive();
    RunChild(0, FK_NONE, &total);
    after = Dump("live");
    ASSERT_NE(before, after);
  }

  // Rows in three tables, enough of them that the transaction below
  // changes many pages of each (some of them overflow pages).
  static void Base(DbTableSet &set, Error *e) {
    DbLockHolder h(&set);
    DbTable *c = h.GetDb(DBT_COUNTERS, 2, e);
    DbTable *d = h.GetDb(DBT_DESC, 2, e);
    for (int i = 0; i < 200 && c && d && !e->Test(); i++) {
      DmrCounters r;
      r.COname.Set(("base" + std::to_string(i)).c_str());
      r.COvalue = i;
      c->Put(&r, e);
      DmrDesc s;
      s.DEkey = i;
      s.DEdesc.Set(Text(i, 300).c_str());
      d->Put(&s, e);
    }
  }

  // The transaction: puts, replacements and deletes in db.counters,
  // db.change (a new file, made by the transaction's first use of it) and
  // db.desc, values long and short.
  static void Work(DbTableSet &set, Error *e) {
    DbXact x(&set);
    DbLockHolder h(&set);
    DbTable *c = h.GetDb(DBT_COUNTERS, 2, e);
    DbTable *ch = h.GetDb(DBT_CHANGE, 2, e);
    DbTable *d = h.GetDb(DBT_DESC, 2, e);
    for (int i = 0; i < 120 && c && ch && d && !e->Test(); i++) {
      DmrCounters r;
      r.COname.Set(("base" + std::to_string(i * 3)).c_str());
      r.COvalue = -i;
      if (i % 4 == 3)
        c->Delete(&r, e);
      else
        c->Put(&r, e);
      DmrChange cr;
      cr.CHchange = 1000 + i;
      cr.CHdesc.Set(Text(i, i % 10 == 0 ? 9000 : 100).c_str());
      ch->Put(&cr, e);
      DmrDesc s;
      s.DEkey = i * 2;
      s.DEdesc.Set(Text(-i, 500).c_str());
      if (i % 5 == 4)
        d->Delete(&s, e);
      else
        d->Put(&s, e);
    }
    x.Commit(e);
  }

  void FreshLive() {
    testutil::RemoveTree(P("live"));
    mkdir(P("live").c_str(), 0700);
    for (const char *t : {"db.counters", "db.desc"})
      testutil::Spit(P("live/") + t, Slurp(P("pristine/") + t), 0600);
    unlink(P("journal").c_str());
  }

  // Runs the transaction in a child in the live root, journaling to the
  // journal beside it, with the nth write from the commit on misbehaving
  // as kind says (0: none); answers whether it was killed. *writes gets
  // the writes the commit made.
  bool RunChild(long nth, FaultKind kind, long *writes, int *failed = nullptr) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      if (chdir(P("live").c_str()) != 0) _exit(2);
      DbJournalFile j(FST_ATEXT);
      j.SetName(P("journal").c_str());
      Error e;
      j.Open(FOM_WRITE, &e);
      // Another writer of the journal died in the middle of a record since.
      if (!tornTail.empty()) {
        FILE *f = fopen(P("journal").c_str(), "a");
        if (!f || fputs(tornTail.c_str(), f) < 0 || fclose(f)) _exit(2);
      }
      DbTableSet set(dbTables(), DBT_NTABLES);
      set.SetJournal(&j);
      long w0 = FaultSim::Writes();
      {
        FaultScope f(nth, kind);
        Work(set, &e);
      }
      std::string n = std::to_string(FaultSim::Writes() - w0);
      if (write(fds[1], n.data(), n.size()) < 0) _exit(3);
      _exit(e.Test() ? 1 : 0);
    }
    close(fds[1]);
    std::string said;
    char buf[64];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) said.append(buf, (size_t)n);
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (writes) *writes = atol(said.c_str());
    if (failed) *failed = WIFEXITED(st) && WEXITSTATUS(st) == 1;
    return WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
  }

  // The tables of the live root pass the verifier; opening them finishes
  // a commit cut short.
  void Verified(const std::string &at) {
    InRoot("live", [&] {
      DbTableSet set(dbTables(), DBT_NTABLES);
      FILE *out = fopen("/dev/null", "w");
      for (int t : {DBT_COUNTERS, DBT_CHANGE, DBT_DESC}) {
        Error e;
        DbLockHolder h(&set);
        DbTable *tb = h.GetDb(t, DBL_READ, &e);
        ASSERT_NE(tb, nullptr) << at << ": " << ErrText(e);
        EXPECT_EQ(tb->Validate(&e, out), 0) << at << ": " << tb->Name();
        EXPECT_FALSE(e.Test()) << at << ": " << ErrText(e);
      }
      fclose(out);
    });
    EXPECT_FALSE(Pending(Slurp(P("live/db.xact")))) << at;
  }

  // The base checkpoint and the journal, replayed into a fresh root.
  std::string Replayed() {
    std::string text;
    testutil::RemoveTree(P("fresh"));
    InRoot("fresh", [&] {
      DbTableSet set(dbTables(), DBT_NTABLES);
      Error e;
      Replay(set, P("base.ckp"), &e);
      if (access(P("journal").c_str(), F_OK) == 0) Replay(set, P("journal"), &e);
      EXPECT_FALSE(e.Test()) << ErrText(e);
    });
    text = Dump("fresh");
    return text;
  }

  // In a child in the live root, without a journal: a transaction that
  // sets counter `name`, killed at the nth write of its commit (0: not).
  // Whether it was killed.
  bool SetCounter(const char *name, int value, long nth) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
      dbRelockHook = nullptr;
      if (chdir(P("live").c_str()) != 0) _exit(2);
      DbTableSet set(dbTables(), DBT_NTABLES);
      Error e;
      {
        DbXact x(&set);
        DbLockHolder h(&set);
        DbTable *t = h.GetDb(DBT_COUNTERS, DBL_WRITE, &e);
        DmrCounters r;
        r.COname.Set(name);
        r.COvalue = value;
        if (t) t->Put(&r, &e);
        FaultScope f(nth, FK_KILL);
        x.Commit(&e);
      }
      _exit(e.Test() ? 1 : 0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
  }

  static int Counter(DbTable *t, const char *name) {
    DmrCounters r;
    r.COname.Set(name);
    Error e;
    return t && t->Get(&r, &e) && !e.Test() ? r.COvalue : -1;
  }

  std::string before, after;
  long total = 0;
  std::string tornTail;
};

TEST_F(XactLog, KilledAtAnyWriteOfTheCommitGivesAllOrNothing) {
  ASSERT_GT(total, 20);
  int whole = 0, none = 0;
  // Every write of the side file and the journal (the first few) and of
  // the end; of the page writes between, which are all alike, every third.
  for (long nth = 1; nth <= total && !HasFailure(); nth += nth < 6 || nth > total - 3 ? 1 : 3) {
    for (FaultKind kind : {FK_KILL, FK_TORN}) {
      std::string at = std::string(kind == FK_KILL ? "killed" : "torn") + " at write " +
                       std::to_string(nth) + " of " + std::to_string(total);
      FreshLive();
      ASSERT_TRUE(RunChild(nth, kind, nullptr)) << at;
      Verified(at);
      std::string now = Dump("live");
      EXPECT_TRUE(now == before || now == after) << at;
      whole += now == after;
      none += now == before;
      EXPECT_EQ(now, Replayed()) << at;
    }
  }
  EXPECT_GT(whole, 0);
  EXPECT_GT(none, 0);
}

// A write of the commit that fails (the disk full, an I/O error) leaves
// the commit whole or not at all once the tables are opened again, the
// journal agreeing, and the commit says which: one that ends with nothing
// written failed, one that is there (done in place or by the next process
// to find the side file) did not.
TEST_F(XactLog, FailedWriteOfTheCommitGivesAllOrNothing) {
  int failedNone = 0;
  // The first writes (side file, journal) and the last ones, a few pages
  // between.
  for (long nth = 1; nth <= total && !HasFailure(); nth += nth < 6 || nth > total - 3 ? 1 : 30) {
    for (FaultKind kind : {FK_FULL, FK_FAIL}) {
      std::string at = "fault " + std::to_string(kind) + " at write " + std::to_string(nth) +
                       " of " + std::to_string(total);
      FreshLive();
      int failed = 0;
      ASSERT_FALSE(RunChild(nth, kind, nullptr, &failed)) << at;
      Verified(at);
      std::string now = Dump("live");
      EXPECT_TRUE(now == before || now == after) << at;
      if (now == before) {
        EXPECT_TRUE(failed) << at << ": nothing was written, and the commit said it was done";
        failedNone++;
      } else {
        EXPECT_FALSE(failed) << at << ": the commit is there, and it said it failed";
      }
      EXPECT_EQ(now, Replayed()) << at;
    }
  }
  EXPECT_GT(failedNone, 0);
}

// Whether a side file holds a whole commit: its trailer is where its
// header says.
bool Whole(const std::string &side) {
  if (!Pending(side) || side.size() < 16) return false;
  uint64_t len = 0;
  for (int i = 7; i >= 0; i--) len = (len << 8) | (unsigned char)side[8 + i];
  return side.size() >= len + 24 && side.compare(len + 16, 8, "ZQXEND1\n") == 0;
}

// A side file recovered twice (a process killed after the redo, before it
// emptied the file) leaves the journal holding the records once, whether
// the commit had appended them (killed at a page) or not (killed at the
// append).
TEST_F(XactLog, RedoIsDoneOnce) {
  int redone = 0;
  for (long n = 1; n <= total && redone < 2 && !HasFailure(); n++) {
    FreshLive();
    RunChild(n, FK_KILL, nullptr);
    std::string side = Slurp(P("live/db.xact"));
    if (!Whole(side)) continue;
    redone++;
    Verified("first redo");
    std::string journal = Slurp(P("journal"));
    testutil::Spit(P("live/db.xact"), side, 0600);
    Verified("second redo");
    EXPECT_EQ(Slurp(P("journal")), journal);
    EXPECT_EQ(Dump("live"), after);
    EXPECT_EQ(Replayed(), after);
  }
  EXPECT_EQ(redone, 2);
}

TEST_F(XactLog, DamagedSideFiles) {
  // Killed while writing the side file: it is cut short and dropped, and
  // nothing of the transaction is anywhere.
  std::string cut;
  for (long k = 1; k <= total && (!Pending(cut) || Whole(cut)); k++) {
    FreshLive();
    ASSERT_TRUE(RunChild(k, FK_TORN, nullptr));
    cut = Slurp(P("live/db.xact"));
  }
  ASSERT_TRUE(Pending(cut) && !Whole(cut));
  Verified("cut short");
  EXPECT_EQ(Dump("live"), before);
  EXPECT_EQ(Slurp(P("journal")), "");

  // A whole one whose bytes were changed is not redone.
  std::string side;
  for (long k = 1; k <= total && !Whole(side); k++) {
    FreshLive();
    RunChild(k, FK_KILL, nullptr);
    side = Slurp(P("live/db.xact"));
  }
  ASSERT_TRUE(Whole(side));
  std::string tables = Slurp(P("live/db.desc")), journal = Slurp(P("journal"));
  side[side.size() / 2] ^= 1;
  testutil::Spit(P("live/db.xact"), side, 0600);
  Verified("changed");
  EXPECT_EQ(Slurp(P("live/db.desc")), tables);
  EXPECT_EQ(Slurp(P("journal")), journal);

  // So is one whose length runs past its end, and one that is garbage
  // after its magic.
  std::string longer = side;
  longer[12] = 1;
  testutil::Spit(P("live/db.xact"), longer, 0600);
  Verified("too long");
  testutil::Spit(P("live/db.xact"), "ZQXACT1\n" + std::string(64, 'x'), 0600);
  Verified("garbage");
  EXPECT_EQ(Slurp(P("live/db.desc")), tables);
  EXPECT_EQ(Slurp(P("journal")), journal);
}

}  // namespace

namespace {

// Runs f between the unlock and the new lock GetDb makes after finishing
// a commit, once; gone with the scope.
class BetweenLocks {
 public:
  explicit BetweenLocks(std::function<void()> f) {
    once = std::move(f);
    dbRelockHook = [] {
      std::function<void()> f = std::move(once);
      once = nullptr;
      if (f) f();
    };
  }
  ~BetweenLocks() {
    dbRelockHook = nullptr;
    once = nullptr;
  }

 private:
  static std::function<void()> once;
};
std::function<void()> BetweenLocks::once;

// A lock that finds a commit to finish takes the table's lock again; a
// commit that another process makes in that gap and dies in after its
// commit point is finished too before anything is read.
TEST_F(XactLog, CommitDyingWhileTheLockIsTakenAgainIsFinished) {
  FreshLive();
  InRoot("live", [&] {
    DbTableSet set(dbTables(), DBT_NTABLES);
    Error e;
    {
      DbLockHolder h(&set);
      ASSERT_NE(h.GetDb(DBT_COUNTERS, DBL_READ, &e), nullptr) << ErrText(e);
    }
    // Write 3 of the commit is its first page, after the record and the
    // trailer.
    ASSERT_TRUE(SetCounter("first", 1, 3));
    ASSERT_TRUE(Whole(Slurp("db.xact")));
    BetweenLocks gap([&] {
      EXPECT_TRUE(SetCounter("second", 2, 3));
      EXPECT_TRUE(Whole(Slurp("db.xact")));
    });
    DbLockHolder h(&set);
    DbTable *t = h.GetDb(DBT_COUNTERS, DBL_READ, &e);
    ASSERT_NE(t, nullptr) << ErrText(e);
    EXPECT_FALSE(Pending(Slurp("db.xact")));
    EXPECT_EQ(Counter(t, "first"), 1);
    EXPECT_EQ(Counter(t, "second"), 2);
  });
  Verified("after the gap");
}

// A transaction whose side file would be too large to read back is
// refused before anything of it is written.
TEST_F(XactLog, OversizedTransactionIsRefused) {
  struct Limit {
    int64_t was = dbXactMaxBytes;
    ~Limit() { dbXactMaxBytes = was; }
  } limit;
  dbXactMaxBytes = 64 * 1024;
  FreshLive();
  InRoot("live", [&] {
    DbJournalFile j(FST_ATEXT);
    j.SetName(P("journal").c_str());
    Error e;
    j.Open(FOM_WRITE, &e);
    DbTableSet set(dbTables(), DBT_NTABLES);
    set.SetJournal(&j);
    Work(set, &e);
    EXPECT_NE(ErrText(e).find("Transaction too large for side file db.xact"), std::string::npos)
        << ErrText(e);
    Error ce;
    j.Close(&ce);
  });
  Verified("refused");
  EXPECT_EQ(Dump("live"), before);
  EXPECT_EQ(Slurp(P("journal")), "");
  EXPECT_EQ(Slurp(P("live/db.xact")), "");
}

// The side file notes the journal's size before the commit: a journal
// found shorter was cut or made anew by something that did not know the
// side file (a rotation only follows a redo), and the tables may have
// moved on since, so the record is dropped, and the error log says so. A
// torn line the commit's append cut off does not count.
TEST_F(XactLog, RecordOfAJournalCutSinceIsDropped) {
  const std::string old = "@ex@ 1 1700000000\n";
  FreshLive();
  RunChild(0, FK_NONE, nullptr);
  std::string records = Slurp(P("journal"));
  ASSERT_FALSE(records.empty());

  // Killed at the first write after the trailer: the append.
  auto diedAtAppend = [&](const std::string &tail) {
    tornTail = tail;
    for (long n = 1; n <= total; n++) {
      FreshLive();
      testutil::Spit(P("journal"), old, 0600);
      RunChild(n, FK_KILL, nullptr);
      if (Whole(Slurp(P("live/db.xact")))) break;
    }
    tornTail.clear();
  };

  diedAtAppend("");
  ASSERT_TRUE(Whole(Slurp(P("live/db.xact"))));
  ASSERT_EQ(Slurp(P("journal")), old);
  testutil::Spit(P("journal"), "", 0600);
  testing::internal::CaptureStderr();
  Verified("journal cut");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Transaction side file db.xact dropped, not redone"), std::string::npos)
      << log;
  EXPECT_EQ(Dump("live"), before);
  EXPECT_EQ(Slurp(P("journal")), "");

  diedAtAppend("@pv@ 3 @db.cou");
  ASSERT_TRUE(Whole(Slurp(P("live/db.xact"))));
  ASSERT_EQ(Slurp(P("journal")), old);
  Verified("torn line cut");
  EXPECT_EQ(Dump("live"), after);
  EXPECT_EQ(Slurp(P("journal")), old + records);
}

}  // namespace
