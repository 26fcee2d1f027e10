// The numbered repairs and the consistency check, each on a small root
// built to show its bug.
#include "dbrepair.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "dbfmt.h"
#include "dbjournal.h"
#include "dbrows.h"
#include "dbtable.h"
#include "dbtables.h"
#include "dbtableset.h"
#include "filesys.h"
#include "testutil.h"

namespace {

// Fixture for the repair tests: each test works in a fresh temporary directory, because the table
// set opens its files relative to the working directory. Put and the helpers built on it load
// rows, Capture runs a repair, and Tables dumps the result for comparison.
class Repair : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    home = cwd;
    ASSERT_EQ(chdir(tmp.Path().c_str()), 0);
    set.reset(new DbTableSet(dbTables(), DBT_NTABLES));
  }
  void TearDown() override {
    // The set is dropped while its directory is still current, and the process moves home before
    // tmp, a member, is destroyed after TearDown.
    set.reset();
    ASSERT_EQ(chdir(home.c_str()), 0);
  }

  // Stores one row under a write lock (mode 2). The holder releases the lock on return, so the
  // repair under test can take its own locks afterwards. A failed ASSERT leaves only this helper;
  // the calling test carries on.
  void Put(int table, void *row) {
    Error e;
    DbLockHolder locks(set.get());
    DbTable *t = locks.GetDb(table, 2, &e);
    ASSERT_TRUE(t) << testutil::ErrText(e);
    t->Put(row, &e);
    ASSERT_FALSE(e.Test()) << testutil::ErrText(e);
  }

  // Every row in journal syntax.
  std::string Tables() {
    std::string path = tmp.P("dump.tmp");
    {
      // The inner scope closes the journal before the file is read back. EXPECT is used because
      // ASSERT cannot return from a function that yields a string.
      DbJournalFile j(FST_TEXT);
      j.SetName(path.c_str());
      Error e;
      j.Open(FOM_WRITE, &e);
      set->Checkpoint(&j, &e);
      j.Close(&e);
      EXPECT_FALSE(e.Test()) << testutil::ErrText(e);
    }
    std::string s = testutil::Slurp(path);
    unlink(path.c_str());
    return s;
  }

  struct Run {
    std::string out, err, msg;
  };
  // Runs f with both output streams redirected and returns what it printed, with its Error as text
  // in msg. The three are kept apart because the repairs put summaries on stdout and complaints
  // about single rows on stderr. Calls cannot be nested, since gtest allows one capture per stream
  // at a time.
  template <class F>
  Run Capture(F f) {
    Error e;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f(&e);
    Run r;
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    r.msg = testutil::ErrText(e);
    return r;
  }

  // Adds a db.rev row. The one type value goes into both REtype and REatype; columns not set here
  // show up as 0 in the dumps that the tests compare.
  void Rev(const char *file, int rev, int action, const char *afile, const char *arev,
           int type = 0) {
    DmrRev r;
    r.REdfile.Set(file);
    r.RErev = rev;
    r.REaction = (unsigned char)action;
    r.REtype = type;
    r.REafile.Set(afile);
    r.REarev.Set(arev);
    r.REatype = type;
    Put(DBT_REV, &r);
  }

  // Adds one db.integed row spanning a single revision on each side: the start is the end minus
  // one. With efrev 2 and etrev 1 the source range is 1 to 2 and the target range 0 to 1, so the
  // row speaks of from#2 and to#1.
  void Integ(const char *to, const char *from, int how, int change, int efrev, int etrev) {
    DmrInteged in;
    in.INtfile.Set(to);
    in.INffile.Set(from);
    in.INsfrev = efrev - 1;
    in.INefrev = efrev;
    in.INstrev = etrev - 1;
    in.INetrev = etrev;
    in.INhow = (unsigned char)how;
    in.INchange = change;
    Put(DBT_INTEGED, &in);
  }

  testutil::TempDir tmp;
  std::string home;
  std::unique_ptr<DbTableSet> set;
};

// Builds an argv-style array in p, ending in a null pointer. The pointers refer to the strings
// inside v, so v must outlive p and stay unmodified. Callers pass the count themselves, as
// p.size() would include the null.
char *Args(std::vector<std::string> &v, std::vector<char *> &p) {
  p.clear();
  for (auto &s : v) p.push_back(&s[0]);
  p.push_back(nullptr);
  return nullptr;
}

}  // namespace

TEST_F(Repair, Bug4164GivesLazyCopiesTheirSourcesArchive) {
  Rev("//depot/a", 2, 1, "//depot/a", "1.2");
  // A lazy copy pointing at the wrong archive.
  Rev("//depot/b", 1, 3, "//depot/x", "1.7");
  // A copy with its own archive: counted, left alone.
  Rev("//depot/c", 1, 3, "//depot/c", "1.1");
  // Already right.
  Rev("//depot/d", 1, 3, "//depot/a", "1.2");
  // These three rows all name a#2 as the source, whose archive is //depot/a 1.2. That is what a
  // lazy copy at revision 1 should point to.
  Integ("//depot/b", "//depot/a", INH_COPY_FROM, 5, 2, 1);
  Integ("//depot/c", "//depot/a", INH_COPY_FROM, 5, 2, 1);
  Integ("//depot/d", "//depot/a", INH_COPY_FROM, 5, 2, 1);
  Integ("//depot/z", "//depot/a", INH_COPY_FROM, 5, 2, 1);   // no target
  Integ("//depot/c", "//depot/q", INH_COPY_FROM, 6, 9, 1);   // no source
  Integ("//depot/c", "//depot/a", INH_MERGE_FROM, 7, 3, 1);  // not a copy
  Integ("//depot/b", "//depot/x", INH_COPY_FROM, 0, 7, 1);   // change 0

  std::vector<std::string> args{"4164"};
  std::vector<char *> p;
  Args(args, p);
  Run r = Capture([&](Error *e) { FixBug4164(set.get(), 1, p.data(), e); });
  EXPECT_EQ(r.msg, "");
  // Only b is updated; d already matches and is not counted. c is the target of two copy rows but
  // counts once, because the row from q#9 has no source revision and is reported on stderr
  // instead.
  EXPECT_EQ(r.out,
            "Updated 1 revision records affected by bug 4164.\n"
            "Ignored 1 pre-2000.1 not-so-lazy copies.\n");
  EXPECT_NE(r.err.find("No target rev for //depot/z#1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No source rev for //depot/q#9"), std::string::npos) << r.err;
  std::string t = Tables();
  // b#1 has moved from //depot/x 1.7 to //depot/a 1.2, with its action still 3.
  EXPECT_NE(t.find("@//depot/b@ 1 0 3 0 0 0 00000000000000000000000000000000 @//depot/a@ @1.2@"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("@//depot/c@ 1 0 3 0 0 0 00000000000000000000000000000000 @//depot/c@ @1.1@"),
            std::string::npos);

  // The bug number itself is the first argument, so a count of 2 means one too many and must give
  // the usage text.
  Run u = Capture([&](Error *e) { FixBug4164(set.get(), 2, p.data(), e); });
  EXPECT_EQ(u.msg, "Usage: zqd -jf 4164\n");
}

TEST_F(Repair, Bug3104CorrectsReverseDirections) {
  // Change 5: b copied from a, but a's reverse says "merge into".
  Integ("//depot/b", "//depot/a", INH_COPY_FROM, 5, 2, 1);
  Integ("//depot/a", "//depot/b", INH_MERGE_INTO, 5, 1, 2);
  // Change 6: consistent.
  Integ("//depot/c", "//depot/a", INH_BRANCH_FROM, 6, 2, 1);
  Integ("//depot/a", "//depot/c", INH_BRANCH_INTO, 6, 1, 2);
  // Change 3: wrong, but before the start.
  Integ("//depot/e", "//depot/a", INH_DELETE_FROM, 3, 1, 1);
  Integ("//depot/a", "//depot/e", INH_MERGE_INTO, 3, 1, 1);

  // The second argument is the first change to look at: 4 takes in changes 5 and 6 and leaves out
  // 3.
  std::vector<std::string> args{"3104", "4"};
  std::vector<char *> p;
  Args(args, p);
  Run r = Capture([&](Error *e) { FixBug3104(set.get(), 2, p.data(), e); });
  EXPECT_EQ(r.msg, "");
  EXPECT_EQ(r.out, "Updated 1 integration records affected by bug 3104.\n");
  std::string t = Tables();
  // The last two numbers are the direction and the change. The reverse row of change 5 went from 1
  // (INH_MERGE_INTO) to 5, while the one of change 3 below still has its 1.
  EXPECT_NE(t.find("@db.integed@ @//depot/a@ @//depot/b@ 0 1 1 2 5 5 \n"), std::string::npos) << t;
  EXPECT_NE(t.find("@db.integed@ @//depot/a@ @//depot/e@ 0 1 0 1 1 3 \n"), std::string::npos) << t;

  // Change 3 is still wrong at this point, so a repair that ignored the starting change would not
  // report 0 here.
  std::vector<std::string> late{"3104", "100"};
  Args(late, p);
  Run n = Capture([&](Error *e) { FixBug3104(set.get(), 2, p.data(), e); });
  EXPECT_EQ(n.out, "Updated 0 integration records affected by bug 3104.\n");

  Run u = Capture([&](Error *e) { FixBug3104(set.get(), 1, p.data(), e); });
  EXPECT_EQ(u.msg, "Usage: zqd -jf 3104 starting_change_for_99.2\n");
  std::vector<std::string> bad{"3104", "x"};
  Args(bad, p);
  Run b = Capture([&](Error *e) { FixBug3104(set.get(), 2, p.data(), e); });
  EXPECT_NE(b.msg, "");
}

TEST_F(Repair, Bug925BringsLocksInStepWithOpenedFiles) {
  // On an empty root the summary is still printed, with zero counts.
  Run clean = Capture([&](Error *e) { FixBug925(set.get(), e); });
  EXPECT_EQ(clean.out, "Deleted 0 extra and synthesized 0 missing lock records.\n");

  // An opened file without a lock row, followed by a lock row without an opened file: one to
  // synthesize and one to delete.
  DmrWorking w;
  w.WOcfile.Set("//ws/a");
  w.WOdfile.Set("//depot/a");
  w.WOclient.Set("ws");
  w.WOuser.Set("ann");
  w.WOaction = 2;
  w.WOislocked = 1;
  Put(DBT_WORKING, &w);
  DmrLocks stray;
  stray.LOdfile.Set("//depot/gone");
  stray.LOclient.Set("ws");
  stray.LOuser.Set("ann");
  Put(DBT_LOCKS, &stray);
  Run r = Capture([&](Error *e) { FixBug925(set.get(), e); });
  EXPECT_EQ(r.msg, "");
  EXPECT_EQ(r.out, "Deleted 1 extra and synthesized 1 missing lock records.\n");
  std::string t = Tables();
  // The new lock row takes its client, user, action (2) and locked flag (1) from the db.working
  // row.
  EXPECT_NE(t.find("@db.locks@ @//depot/a@ @ws@ @ann@ 2 1 \n"), std::string::npos) << t;
  EXPECT_EQ(t.find("//depot/gone"), std::string::npos);
}

// A root with one row of each kind of inconsistency, and rows that are
// fine.
class Check : public Repair {
 protected:
  void SetUp() override {
    Repair::SetUp();
    Rev("//depot/a", 1, 0, "//depot/a", "1.1");
    DmrRevcx cx;
    // Rev leaves the change column at 0, so the db.revcx row must also use change 0 to be the
    // partner of a#1.
    cx.RXchange = 0;
    cx.RXdfile.Set("//depot/a");
    cx.RXrev = 1;
    Put(DBT_REVCX, &cx);
    // The first row has a#1, which exists in db.rev; the second claims b#4, which does not.
    DmrHave good, bad;
    good.HAcfile.Set("//ws/a");
    good.HAdfile.Set("//depot/a");
    good.HArev = 1;
    bad.HAcfile.Set("//ws/b");
    bad.HAdfile.Set("//depot/b");
    bad.HArev = 4;
    Put(DBT_HAVE, &good);
    Put(DBT_HAVE, &bad);
    // Opened for add: nothing had, so no have row or revision to find.
    DmrWorking add;
    add.WOcfile.Set("//ws/new");
    add.WOdfile.Set("//depot/new");
    add.WOclient.Set("ws");
    add.WOuser.Set("ann");
    Put(DBT_WORKING, &add);
    // Without this lock row the opened file above would itself be an inconsistency between
    // db.locks and db.working.
    DmrLocks addLock;
    addLock.LOdfile.Set("//depot/new");
    addLock.LOclient.Set("ws");
    addLock.LOuser.Set("ann");
    Put(DBT_LOCKS, &addLock);
    DmrChange ch;
    // Key 9 has no description and description 3 has no change, so this pair of tables fails in
    // both directions.
    ch.CHchange = 9;
    ch.CHkey = 9;
    Put(DBT_CHANGE, &ch);
    DmrDesc orphan;
    orphan.DEkey = 3;
    orphan.DEdesc.Set("orphan");
    Put(DBT_DESC, &orphan);
  }
};

TEST_F(Check, WritesDeletesForRowsWithoutPartnersAndChangesNothing) {
  std::string before = Tables();
  // With no table names, all the pairs are checked, in the order of the expected output.
  Run r = Capture([&](Error *e) { CheckTables(set.get(), 0, nullptr, e); });
  EXPECT_EQ(r.msg, "");
  EXPECT_EQ(r.out,
            "Check db.change/db.desc...\n"
            "Check db.fix/db.job...\n"
            "Check db.have/db.rev...\n"
            "Check db.integ/db.rev...\n"
            "Check db.working/db.have...\n"
            "Check db.working/db.rev...\n"
            "Check db.rev/db.revcx...\n"
            "Check db.locks/db.working...\n");
  for (const char *m :
       {"db.change/db.desc inconsistencies found.", "db.have/db.rev inconsistencies found."})
    EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
  // The opened add must raise no complaint in any of the three pairs that involve db.working.
  EXPECT_EQ(r.err.find("db.working"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("db.rev/db.revcx"), std::string::npos) << r.err;
  EXPECT_EQ(Tables(), before);

  std::string fix = testutil::Slurp(tmp.P("jnl.fix"));
  EXPECT_EQ(fix,
            "dv 0 @db.change@ 9 9 @@ @@ 0 0 @@ \n"
            "dv 0 @db.desc@ 3 @orphan@ \n"
            "dv 1 @db.have@ @//ws/b@ @//depot/b@ 4 0 \n");

  // Replaying the fix journal removes exactly those rows.
  {
    DbJournalFile j(FST_TEXT);
    j.SetName("jnl.fix");
    Error e;
    j.Open(FOM_READ, &e);
    // Without force, replaying a delete of an absent row is an error, so success also shows that
    // each "dv" record names a row really present.
    set->Replay(&j, 0, &e);
    j.Close(&e);
    ASSERT_FALSE(e.Test()) << testutil::ErrText(e);
  }
  std::string after = Tables();
  std::string expect = before;
  // These are the "dv" records of the fix journal in their "pv" form, as a checkpoint writes them;
  // cutting them from the earlier dump gives the expected one.
  for (const char *gone : {"pv 0 @db.change@ 9 9 @@ @@ 0 0 @@ \n", "pv 0 @db.desc@ 3 @orphan@ \n",
                           "pv 1 @db.have@ @//ws/b@ @//depot/b@ 4 0 \n"}) {
    size_t at = expect.find(gone);
    ASSERT_NE(at, std::string::npos) << gone;
    expect.erase(at, strlen(gone));
  }
  EXPECT_EQ(after, expect);

  Run again = Capture([&](Error *e) { CheckTables(set.get(), 0, nullptr, e); });
  // The tables are consistent now, so an empty file shows that the three earlier records were
  // replaced and not appended to.
  EXPECT_EQ(testutil::Slurp(tmp.P("jnl.fix")), "") << "a second run leaves only its own records";
}

TEST_F(Check, NamedTablesRunTheirPairsOnly) {
  std::vector<std::string> args{"db.working", "db.rev"};
  std::vector<char *> p;
  Args(args, p);
  // Two names select the single pair made of both.
  Run r = Capture([&](Error *e) { CheckTables(set.get(), 2, p.data(), e); });
  EXPECT_EQ(r.out, "Check db.working/db.rev...\n");
  // The count of 1 hides "db.rev" from the same array. A single name selects the pairs it comes
  // first in, which is why db.locks/db.working is not run.
  Run w = Capture([&](Error *e) { CheckTables(set.get(), 1, p.data(), e); });
  EXPECT_EQ(w.out, "Check db.working/db.have...\nCheck db.working/db.rev...\n");
  EXPECT_EQ(testutil::Slurp(tmp.P("jnl.fix")), "");
  std::vector<std::string> none{"db.nothing"};
  Args(none, p);
  Run n = Capture([&](Error *e) { CheckTables(set.get(), 1, p.data(), e); });
  // A name that matches no pair runs nothing.
  EXPECT_EQ(n.out, "");
}

TEST_F(Check, LocksAndWorkingBothWays) {
  DmrWorking w;
  w.WOcfile.Set("//ws/a");
  w.WOdfile.Set("//depot/a");
  w.WOclient.Set("ws");
  w.WOuser.Set("ann");
  w.WOhrev = 1;
  // WOislocked is left unset, and the row is still reported: an opened file needs a lock row even
  // when it is not locked.
  Put(DBT_WORKING, &w);  // no lock row
  DmrLocks l;
  l.LOdfile.Set("//depot/zz");
  l.LOclient.Set("ws");
  Put(DBT_LOCKS, &l);  // no working row
  std::vector<std::string> args{"db.locks"};
  std::vector<char *> p;
  Args(args, p);
  Run r = Capture([&](Error *e) { CheckTables(set.get(), 1, p.data(), e); });
  EXPECT_NE(r.err.find("db.locks/db.working inconsistencies found."), std::string::npos);
  // Each side's unmatched row gets its own delete, the db.working one first. The add from SetUp
  // and its lock match each other and do not appear.
  EXPECT_EQ(testutil::Slurp(tmp.P("jnl.fix")),
            "dv 1 @db.working@ @//ws/a@ @//depot/a@ @ws@ @ann@ 1 0 0 0 0 0 0 \n"
            "dv 1 @db.locks@ @//depot/zz@ @ws@ @@ 0 0 \n");
}
