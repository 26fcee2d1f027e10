// The nth write of an operation fails (a failed write, a short one, a full
// disk), for n = 1 until the operation completes. After each: the
// operation said so, a rebuild from checkpoint and journal into a fresh
// root (the real zqd -jr) holds every change reported done, the previous
// checkpoint is intact, and no file is left half-written under its name.

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crashroot.h"
#include "dbrows.h"
#include "faultsim.h"

namespace {

using testutil::ErrText;
using testutil::Slurp;

typedef std::function<void(DbTableSet &, Error *)> Change;

const FaultKind kKinds[] = {FK_FAIL, FK_SHORT, FK_FULL};

const char *KindName(FaultKind k) {
  switch (k) {
    case FK_FAIL:
      return "failed";
    case FK_SHORT:
      return "short";
    case FK_FULL:
      return "disk full";
    default:
      return "?";
  }
}

std::string Text(int n, char c) {
  std::string s;
  for (int i = 0; (int)s.size() < n; i++) s += c + std::to_string(i) + " ";
  return s.substr(0, (size_t)n);
}

Change PutCounter(const char *name, int value) {
  return [=](DbTableSet &set, Error *e) {
    DbLockHolder h(&set);
    DbTable *t = h.GetDb(DBT_COUNTERS, 2, e);
    DmrCounters c;
    c.COname.Set(name);
    c.COvalue = value;
    if (t) t->Put(&c, e);
    h.Release(e);
  };
}

Change PutDesc(int key, int size, char c) {
  return [=](DbTableSet &set, Error *e) {
    DbLockHolder h(&set);
    DbTable *t = h.GetDb(DBT_DESC, 2, e);
    DmrDesc d;
    d.DEkey = key;
    std::string s = Text(size, c);
    d.DEdesc.Set(s.c_str());
    if (t) t->Put(&d, e);
    h.Release(e);
  };
}

Change Both(Change a, Change b) {
  return [=](DbTableSet &set, Error *e) {
    a(set, e);
    b(set, e);
  };
}

class FaultLoop : public CrashRoot {
 protected:
  void SetUp() override {
    CrashRoot::SetUp();
    // The base: counters and descriptions, a few of them long enough for
    // overflow pages.
    InRoot("base", [&] {
      DbTableSet set(dbTables(), DBT_NTABLES);
      Error e;
      for (int i = 0; i < 60; i++) {
        char name[16];
        snprintf(name, sizeof name, "c%02d", i);
        PutCounter(name, i)(set, &e);
      }
      for (int i = 1; i <= 20; i++) PutDesc(i, i % 5 ? 300 : 5000, 'b')(set, &e);
      ASSERT_FALSE(e.Test()) << ErrText(e);
      base = Checkpoint(set, "base.ckp");
    });
    testutil::RemoveTree(P("base"));
  }

  // Runs `first` with the nth write failing as `kind` says, then `next`
  // without a fault, in a fresh live root; checks what the rebuild holds.
  // Answers whether the fault was met (the loop goes on while it is).
  bool Attempt(const char *what, FaultKind kind, int n, const Change &first, const Change &next) {
    testutil::RemoveTree(P("live"));
    unlink(P("journal").c_str());
    Error e1, e2;
    bool fired = false;
    InRoot("live", [&] {
      {
        DbTableSet load(dbTables(), DBT_NTABLES);
        Error e;
        Replay(load, P("base.ckp"), &e);
        ASSERT_FALSE(e.Test()) << ErrText(e);
      }
      DbJournalFile j(FST_ATEXT);
      j.SetName(P("journal").c_str());
      Error je;
      j.Open(FOM_WRITE, &je);
      ASSERT_FALSE(je.Test()) << ErrText(je);
      DbTableSet set(dbTables(), DBT_NTABLES);
      set.SetJournal(&j);
      {
        FaultScope f(n, kind);
        first(set, &e1);
        fired = f.Fired();
      }
      next(set, &e2);
      j.Close(&je);
    });
    std::string at = std::string(what) + ", " + KindName(kind) + " write " + std::to_string(n);
    if (fired) {
      // A short write is completed; the others are failures to report.
      EXPECT_EQ(kind != FK_SHORT, e1.Test()) << at << ": " << ErrText(e1);
    }
    // Every change reported done is in the rebuild; one that failed may
    // be (its journal record may have been written).
    std::string got = Rebuild(P("base.ckp") + " " + P("journal"));
    std::vector<std::string> allowed;
    if (!e1.Test() && !e2.Test()) allowed = {bothDone};
    if (e1.Test() && !e2.Test()) allowed = {nextDone, bothDone};
    if (!e1.Test() && e2.Test()) allowed = {firstDone, bothDone};
    if (e1.Test() && e2.Test()) allowed = {base, firstDone, nextDone, bothDone};
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), got) != allowed.end())
        << at << ": first " << ErrText(e1) << ", next " << ErrText(e2) << "\n"
        << got.substr(0, 400);
    // The live journal holds whole records only.
    EXPECT_EQ(std::string::npos, lastRebuildOut.find("cut short")) << at << lastRebuildOut;
    EXPECT_EQ(base, Slurp(P("base.ckp"))) << at;
    return fired;
  }

  // The loop over n for every kind of fault.
  void Loop(const char *what, const Change &first, const Change &next) {
    firstDone = Expected("base.ckp", first);
    nextDone = Expected("base.ckp", next);
    bothDone = Expected("base.ckp", Both(first, next));
    for (FaultKind kind : kKinds) {
      int n = 1;
      while (Attempt(what, kind, n, first, next) && !HasFatalFailure()) n++;
      EXPECT_GT(n, 1) << what << ": no write to fail";
    }
  }

  std::string base, firstDone, nextDone, bothDone;
};

TEST_F(FaultLoop, TablePut) {
  Loop("put", PutCounter("new", 7), PutCounter("next", 8));
}

// A record of several blocks: the journal's own write is the one that
// meets the fault, and a torn record must not stay ahead of the next one.
TEST_F(FaultLoop, LongJournalRecord) {
  Loop("long record", PutDesc(100, 30000, 'n'), PutDesc(101, 200, 'x'));
}

// A change of a row that lives in overflow pages.
TEST_F(FaultLoop, ReplacedOverflowRow) {
  Loop("replace", PutDesc(5, 9000, 'r'), PutCounter("c03", -3));
}

// A checkpoint over the name of the previous one, text and gzip: after a
// failure the previous checkpoint is there, whole, and nothing else is.
TEST_F(FaultLoop, Checkpoint) {
  Change change = Both(PutCounter("new", 7), PutDesc(100, 4000, 'k'));
  std::string after = Expected("base.ckp", change);
  for (FileSysType type : {FST_TEXT, FST_GZIP}) {
    for (FaultKind kind : kKinds) {
      for (int n = 1;; n++) {
        std::string at = std::string(type == FST_GZIP ? "gzip" : "text") + " checkpoint, " +
                         KindName(kind) + " write " + std::to_string(n);
        testutil::RemoveTree(P("live"));
        unlink(P("journal").c_str());
        testutil::Spit(P("ckp"), Slurp(P("base.ckp")));
        std::string previous = Slurp(P("ckp"));
        Error e;
        bool fired = false;
        InRoot("live", [&] {
          {
            DbTableSet load(dbTables(), DBT_NTABLES);
            Replay(load, P("ckp"), &e);
          }
          DbJournalFile j(FST_ATEXT);
          j.SetName(P("journal").c_str());
          j.Open(FOM_WRITE, &e);
          DbTableSet set(dbTables(), DBT_NTABLES);
          set.SetJournal(&j);
          change(set, &e);
          ASSERT_FALSE(e.Test()) << ErrText(e);
          {
            FaultScope f(n, kind);
            DbJournalFile c(type);
            c.SetName(P("ckp").c_str());
            c.OpenReplace(&e);
            set.Checkpoint(&c, &e);
            c.Commit(&e);
            fired = f.Fired();
          }
          Error je;
          j.Close(&je);
        });
        if (fired) {
          EXPECT_EQ(kind != FK_SHORT, e.Test()) << at << ": " << ErrText(e);
        }
        // The name holds the previous checkpoint or the new one, whole;
        // no temporary is left beside it.
        std::vector<std::string> names;
        if (DIR *d = opendir(dir.c_str())) {
          while (dirent *de = readdir(d))
            if (de->d_name[0] != '.' && strcmp(de->d_name, "zqd.out")) names.push_back(de->d_name);
          closedir(d);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"base.ckp", "ckp", "journal", "live"})) << at;
        if (e.Test()) {
          EXPECT_EQ(previous, Slurp(P("ckp"))) << at;
          EXPECT_EQ(after, Rebuild(P("ckp") + " " + P("journal"))) << at;
        } else {
          std::string opt = type == FST_GZIP ? "-z " : "";
          EXPECT_EQ(after, Rebuild(opt + P("ckp"))) << at;
        }
        if (!fired || HasFatalFailure()) break;
      }
    }
  }
}

}  // namespace
