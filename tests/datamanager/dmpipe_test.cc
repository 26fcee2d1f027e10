// The data manager's query stages over real tables: revisions chosen by
// revision specifications, have and opened rows, directories, changes
// through integrations, integration ranges and synthesized resolves.
#include "dmpipe.h"

#include <gtest/gtest.h>

#include "db/dbpipe_fixture.h"
#include "dbtableset.h"
#include "dmcmdroot.h"

namespace {

// Runs single query stages over small tables and compares the drained rows, written as their
// fields joined by "#", with expected lists. The fixture's helpers write the rows, Maps turns one
// argument into the path maps of client c1, and Revisions stacks the stages of a revision scan
// around them. The tests on real tables write their rows first, then call Maps, then take their
// locks and drain. The integration range and resolve tests need no tables and feed their stages
// from records made in memory.
class DmPipeRoot : public DmCmdRoot {
 protected:
  // Both clients and the label exist so that arguments such as @c2 and @rel1 have something to
  // name. Only c1 is given a view line here, and it is the client whose context Maps uses.
  void SetUp() override {
    DmCmdRoot::SetUp();
    Domain('c', "c1", "/ws");
    Domain('c', "c2", "/ws2");
    Domain('l', "rel1");
    View("c1", {"//depot/... //c1/..."});
  }

  // "//depot/a#3 change action date".
  void Rev(const char *file, int rev, int change, int action = 1, int date = 0) {
    DmrRev r;
    r.REdfile.Set(file);
    r.RErev = rev;
    r.REchange = change;
    r.REaction = (unsigned char)action;
    r.REdate = date;
    Error e;
    h->PutRev(r, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  void Label(const char *label, const char *file, int rev) {
    DmrLabel l;
    l.LAname.Set(label);
    l.LAfile.Set(file);
    l.LArev = rev;
    Error e;
    h->UpdateLabel(DMO_PUT, l, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }
  void Open(const char *client, const char *dfile, int action) {
    DmrWorking w;
    // Adding 7 skips "//depot", so "//depot/a" opened on c1 becomes "//c1/a". The arithmetic holds
    // only for files in the depot named depot.
    w.WOcfile.Set((std::string("//") + client + (dfile + 7)).c_str());
    w.WOdfile.Set(dfile);
    w.WOclient.Set(client);
    w.WOuser.Set("u");
    w.WOaction = (unsigned char)action;
    PutWork(w);
  }
  void Integ(const char *to, const char *from, int sfrev, int efrev, int etrev, int how,
             int change) {
    DmrInteged i;
    i.INtfile.Set(to);
    i.INffile.Set(from);
    i.INsfrev = sfrev;
    i.INefrev = efrev;
    // Start revisions are exclusive, so a target range always covers the one revision etrev: an
    // etrev of 1 is stored as 0 to 1.
    i.INstrev = etrev - 1;
    i.INetrev = etrev;
    i.INhow = (unsigned char)how;
    i.INchange = change;
    Error e;
    h->PutInteged(i, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
  }

  // The context of client c1 with one argument set.
  DmPathMaps *Maps(const char *arg, int allowance, Error *e) {
    // The depot map and the client context are made once and kept for the test, while the path
    // maps are rebuilt on each call. A pointer returned by an earlier call is dangling after the
    // next one.
    if (!depots) depots.reset(new DmDepotMap(h.get(), e));
    if (!ctx) ctx = Ctx("c1");
    maps.reset(new DmPathMaps(h.get(), depots.get(), ctx.get(), RT_READ, e));
    // No argument reaches SetArgument as a null pointer, which is a different case from an
    // argument with empty text.
    StrRef a(arg ? arg : "");
    maps->SetArgument(arg ? &a : nullptr, allowance, e);
    return maps.get();
  }

  // The revision scan of a query: the argument's depot-syntax limit
  // around DmPipeRev; rows as "file#rev", and the reason when empty.
  Rows Revisions(const char *arg, int allowance, std::string *why = nullptr) {
    Error e;
    DmPathMaps *pm = Maps(arg, allowance, &e);
    EXPECT_FALSE(e.Test()) << Err(e);
    DmLocks locks(h.get());
    DbTable *have = locks.GetDb(DBT_HAVE, 1, &e);
    DbTable *label = locks.GetDb(DBT_LABEL, 1, &e);
    DbTable *rev = locks.GetDb(DBT_REV, 1, &e);
    EXPECT_FALSE(e.Test()) << Err(e);
    // Each stage is handed to the one wrapped around it and nothing here deletes the inner ones.
    // Only top lives on the stack, and it is declared after locks, so it is destroyed while the
    // locks still stand.
    DbPipe *p = depots->TablePipe("REdfile", rev, nullptr);
    // The same limit is applied on both sides of DmPipeRev: here to the scan that feeds it, and
    // again in top to the rows it lets out.
    p = new DbPipeMapScan(p, "REdfile", pm->LimitLHS(), 0, kDmReasonNoSuchFiles);
    p = new DmPipeRev(p, have, label, pm);
    DbPipeMapCheck top(p, "REdfile", pm->LimitLHS(), 0, kDmReasonNoSuchFiles);
    Rows out = Drain(&top, "REdfile,RErev", &e);
    EXPECT_FALSE(e.Test()) << Err(e);
    // The condition groups as (empty and has a reason), so a null reason becomes an empty string
    // instead of being assigned to a std::string, which would be undefined.
    if (why) *why = out.empty() && top.Reason(0) ? top.Reason(0) : "";
    return out;
  }

  // Members are destroyed in reverse order, so maps, which was handed raw pointers to the other
  // two, goes first. Keep it last.
  std::unique_ptr<DmDepotMap> depots;
  std::unique_ptr<DmClient> ctx;
  std::unique_ptr<DmPathMaps> maps;
};

}  // namespace

TEST_F(DmPipeRoot, RevisionsBySpecification) {
  // Each date is the change number times 100, in seconds. The argument @1970/01/01:00:05:00 is
  // therefore second 300: it takes b#1, dated exactly 300, and a#2 at 200, but not a#3 at 500. In
  // the same way 00:11:40 is second 700, the date of a#4, so nothing in a comes after it.
  Rev("//depot/a", 1, 1, 0, 100);
  Rev("//depot/a", 2, 2, 1, 200);
  Rev("//depot/a", 3, 5, 1, 500);
  Rev("//depot/a", 4, 7, 1, 700);
  Rev("//depot/b", 1, 3, 0, 300);
  Rev("//depot/b", 2, 6, 1, 600);
  Rev("//depot/c", 1, 8, 2, 800);
  // The have rows, the label and the heads name different revisions, so a mix-up shows. For a they
  // are 2, 3 and 4; for b, c1 has 1 while c2, the label and the head have 2. File c is in none of
  // the lists, which gives the "not in label" and "not on client" reasons.
  Have("c1", "//depot/a", 2);
  Have("c1", "//depot/b", 1);
  Have("c2", "//depot/b", 2);
  Label("rel1", "//depot/a", 3);
  Label("rel1", "//depot/b", 2);

  // The allowance decides how many rows one file can give. Under DRA_ANY it is at most one, the
  // highest revision that fits; under DRA_UPTO it is each one that fits, highest first. Over a#1
  // to a#4, "#>2" gives a#4 alone or a#4 and a#3. A plain "@5" is an upper bound under DRA_UPTO
  // and gives a#3, a#2 and a#1.
  struct Case {
    const char *arg;
    int allowance;
    Rows rows;
    const char *reason;  // when rows is empty
  } cases[] = {
      {"//depot/...", DRA_ANY, {"//depot/a#4", "//depot/b#2", "//depot/c#1"}, ""},
      {"//depot/...",
       DRA_UPTO,
       {"//depot/a#4", "//depot/a#3", "//depot/a#2", "//depot/a#1", "//depot/b#2", "//depot/b#1",
        "//depot/c#1"},
       ""},
      {"//depot/...#head", DRA_ANY, {"//depot/a#4", "//depot/b#2", "//depot/c#1"}, ""},
      {"//depot/...#3", DRA_ANY, {"//depot/a#3"}, ""},
      {"//depot/b#3", DRA_ANY, {}, "no file(s) at that revision"},
      {"//depot/a#>2", DRA_ANY, {"//depot/a#4"}, ""},
      {"//depot/a#>2", DRA_UPTO, {"//depot/a#4", "//depot/a#3"}, ""},
      {"//depot/a#>4", DRA_UPTO, {}, "no revision(s) above that revision"},
      {"//depot/a#<2", DRA_UPTO, {"//depot/a#1"}, ""},
      {"//depot/a#2,#3", DRA_UPTO, {"//depot/a#3", "//depot/a#2"}, ""},
      {"//depot/...@5", DRA_ANY, {"//depot/a#3", "//depot/b#1"}, ""},
      {"//depot/...@5", DRA_UPTO, {"//depot/a#3", "//depot/a#2", "//depot/a#1", "//depot/b#1"}, ""},
      {"//depot/...@=5", DRA_ANY, {"//depot/a#3"}, ""},
      {"//depot/...@>6", DRA_UPTO, {"//depot/a#4", "//depot/c#1"}, ""},
      {"//depot/a@<1", DRA_UPTO, {}, "no revision(s) below those at that changelist number"},
      {"//depot/...@1970/01/01:00:05:00", DRA_ANY, {"//depot/a#2", "//depot/b#1"}, ""},
      {"//depot/a@>1970/01/01:00:11:40", DRA_UPTO, {}, "no revision(s) after that date"},
      {"//depot/...@rel1", DRA_ANY, {"//depot/a#3", "//depot/b#2"}, ""},
      {"//depot/...@<rel1", DRA_UPTO, {"//depot/a#2", "//depot/a#1", "//depot/b#1"}, ""},
      {"//depot/c@rel1", DRA_ANY, {}, "file(s) not in label"},
      {"//depot/...#have", DRA_ANY, {"//depot/a#2", "//depot/b#1"}, ""},
      {"//depot/...#>have", DRA_UPTO, {"//depot/a#4", "//depot/a#3", "//depot/b#2"}, ""},
      {"//depot/c#have", DRA_ANY, {}, "file(s) not on client"},
      {"//depot/...@c2", DRA_ANY, {"//depot/b#2"}, ""},
      {"//depot/a@c2", DRA_ANY, {}, "file(s) not on client"},
      {"//depot/...#delete", DRA_ANY, {"//depot/c#1"}, ""},
      {"//depot/a#delete", DRA_ANY, {}, "no file(s) with that action"},
      {"//depot/nosuch", DRA_ANY, {}, "no such file(s)"},
  };
  for (const Case &c : cases) {
    std::string why;
    EXPECT_EQ(Revisions(c.arg, c.allowance, &why), c.rows) << c.arg << " " << c.allowance;
    if (c.rows.empty()) {
      EXPECT_EQ(why, c.reason) << c.arg;
    }
  }
}

// The head is chosen first and dropped afterwards if it is a delete. File c, whose head c#2 has
// action 2, therefore gives no row at all and does not fall back to c#1. Count reports the rows
// let through, not those read.
TEST_F(DmPipeRoot, RevNodeleteDropsDeletedHeads) {
  Rev("//depot/a", 1, 1, 0);
  Rev("//depot/c", 1, 2, 0);
  Rev("//depot/c", 2, 3, 2);
  Error e;
  DmPathMaps *pm = Maps(nullptr, DRA_ANY, &e);
  DmLocks locks(h.get());
  DbTable *have = locks.GetDb(DBT_HAVE, 1, &e);
  DbTable *label = locks.GetDb(DBT_LABEL, 1, &e);
  DbTable *rev = locks.GetDb(DBT_REV, 1, &e);
  DmPipeRevNodelete p(new DmPipeRev(new DbPipeDb(rev), have, label, pm));
  EXPECT_EQ(Drain(&p, "REdfile,RErev", &e), Rows{"//depot/a#1"});
  EXPECT_EQ(p.Count(), 1);
}

TEST_F(DmPipeRoot, HaveAndOpenedRowsOfThisClient) {
  Have("c1", "//depot/a", 2);
  Have("c1", "//depot/b", 1);
  Have("c2", "//depot/a", 1);
  // The edit stage is expected to pass actions 1 and 4, files a and d, and to drop the add and the
  // delete. That is why //depot/b is opened but has no edit row. File c is opened by c2 alone and
  // must not show up for c1.
  Open("c1", "//depot/a", 1);  // edit
  Open("c1", "//depot/b", 0);  // add
  Open("c1", "//depot/d", 4);  // integrate
  Open("c1", "//depot/e", 2);  // delete
  Open("c2", "//depot/c", 1);
  struct Case {
    const char *arg;
    Rows have, opened, edit;
    const char *haveWhy, *openedWhy, *editWhy;
  } cases[] = {
      {nullptr,
       {"//c1/a", "//c1/b"},
       {"//c1/a", "//c1/b", "//c1/d", "//c1/e"},
       {"//c1/a", "//c1/d"},
       "",
       "",
       ""},
      {"//depot/b", {"//c1/b"}, {"//c1/b"}, {}, "", "", "file(s) not opened for edit"},
      {"//c1/a", {"//c1/a"}, {"//c1/a"}, {"//c1/a"}, "", "", ""},
      {"//depot/c",
       {},
       {},
       {},
       "file(s) not on client",
       "file(s) not opened on this client",
       "file(s) not opened for edit"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arg ? c.arg : "(none)");
    Error e;
    DmPathMaps *pm = Maps(c.arg, DRA_ANY, &e);
    DmLocks locks(h.get());
    DbTable *have = locks.GetDb(DBT_HAVE, 1, &e);
    DbTable *working = locks.GetDb(DBT_WORKING, 1, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
    // The three stages are built before any is drained, and the last two share one table. Each is
    // then drained to its end before the next starts.
    DmPipeHave ph(have, pm);
    DmPipeWorking pw(working, pm);
    DmPipeWorkingEdit pe(working, pm);
    Rows got = Drain(&ph, "HAcfile", &e);
    EXPECT_EQ(got, c.have);
    // A reason is compared only for a stage that gave no rows, since the cases leave it blank
    // otherwise.
    if (got.empty()) {
      EXPECT_STREQ(ph.Reason(0), c.haveWhy);
    }
    got = Drain(&pw, "WOcfile", &e);
    EXPECT_EQ(got, c.opened);
    if (got.empty()) {
      EXPECT_STREQ(pw.Reason(0), c.openedWhy);
    }
    got = Drain(&pe, "WOcfile", &e);
    EXPECT_EQ(got, c.edit);
    if (got.empty()) {
      EXPECT_STREQ(pe.Reason(0), c.editWhy);
    }
  }
}

TEST_F(DmPipeRoot, DirectoriesSkipTheirContents) {
  for (const char *f : {"//depot/a/x", "//depot/a/y/z", "//depot/b/z", "//depot/f"}) Rev(f, 1, 1);
  MapList m;
  // The three slashes on the right mark where the directory name ends: //depot/a/x maps to
  // //depot/a///x and comes out as //depot/a. The left half needs a slash after %1, so //depot/f
  // fits no line and gives no directory.
  m.Insert(StrRef("//depot/%1/..."), StrRef("//depot/%1///..."));
  Error e;
  DmLocks locks(h.get());
  DbTable *rev = locks.GetDb(DBT_REV, 1, &e);
  // The raw pointer is kept to read the scan's own count after the drain, while d, which was built
  // around it, is still in scope.
  DbPipeDb *scan = new DbPipeDb(rev);
  DmPipeDirs d(scan, &m, "REdfile", "dir");
  EXPECT_EQ(Drain(&d, "dir", &e), (Rows{"//depot/a", "//depot/b"}));
  EXPECT_FALSE(e.Test()) << Err(e);
  // //depot/a/y/z is never read: the scan moved past //depot/a/.
  EXPECT_EQ(scan->Count(), 3);
}

TEST_F(DmPipeRoot, DirectoryListingsEndPastTenThousandDirectories) {
  Error e;
  {
    // The loop writes 10001 directories, one more than the listing gives before it fails. The
    // braces end the DbXact before the scan takes its lock.
    DbXact x(h->Tables());
    for (int i = 0; i <= 10000; i++) Rev(("//depot/d" + std::to_string(i) + "/f").c_str(), 1, 1);
  }
  MapList m;
  m.Insert(StrRef("//depot/%1/..."), StrRef("//depot/%1///..."));
  DmLocks locks(h.get());
  DbTable *rev = locks.GetDb(DBT_REV, 1, &e);
  DmPipeDirs d(new DbPipeDb(rev), &m, "REdfile", "dir");
  Rows got = Drain(&d, "dir", &e, 20000);
  // The rows found before the limit are still handed out, so a caller must look at the error as
  // well as at the rows.
  EXPECT_EQ(got.size(), 10000u);
  EXPECT_EQ(Err(e), "Client map too twisted for directory list.\n");
  EXPECT_TRUE(e.IsFatal());
}

TEST_F(DmPipeRoot, ChangesFollowIntegrationsToAnyDepth) {
  Rev("//depot/main/f", 1, 1);
  Rev("//depot/main/f", 2, 3);
  Rev("//depot/main/f", 3, 9);  // after the branch: not brought in
  Rev("//depot/main/g", 1, 2);  // another file
  Rev("//depot/rel/f", 1, 4, 3);
  Integ("//depot/rel/f", "//depot/main/f", 0, 2, 1, INH_BRANCH_FROM, 4);
  // This is the mirror record of the branch, naming rel/f as a source of main/f. Following from
  // main must not go through it, so change 4 is missing from the //depot/main/... case.
  Integ("//depot/main/f", "//depot/rel/f", 0, 1, 4, INH_BRANCH_INTO, 4);
  Rev("//depot/rel2/f", 1, 5, 3);
  Integ("//depot/rel2/f", "//depot/rel/f", 0, 1, 1, INH_BRANCH_FROM, 5);
  Rev("//depot/rel2/f", 2, 6);
  // Changes come out once each, highest number first. For //depot/rel2/...#1 with follow, rel2/f#1
  // gives 5, its record leads to rel/f#1 and change 4, and that one's record leads to main/f 0 to
  // 2, changes 1 and 3. Change 9 lies past the recorded range and change 2 belongs to another
  // file.
  struct Case {
    const char *arg;
    int follow;
    Rows changes;
  } cases[] = {
      {"//depot/rel/...", 0, {"4"}},
      {"//depot/rel/...", 1, {"4", "3", "1"}},
      {"//depot/rel2/...", 1, {"6", "5", "4", "3", "1"}},
      {"//depot/rel2/...#1", 1, {"5", "4", "3", "1"}},
      {"//depot/main/...", 1, {"9", "3", "2", "1"}},
      {"//depot/...", 0, {"9", "6", "5", "4", "3", "2", "1"}},
  };
  for (const Case &c : cases) {
    Error e;
    DmPathMaps *pm = Maps(c.arg, DRA_UPTO, &e);
    DmLocks locks(h.get());
    DbTable *have = locks.GetDb(DBT_HAVE, 1, &e);
    DbTable *label = locks.GetDb(DBT_LABEL, 1, &e);
    DbTable *integed = locks.GetDb(DBT_INTEGED, 1, &e);
    DbTable *rev = locks.GetDb(DBT_REV, 1, &e);
    ASSERT_FALSE(e.Test()) << Err(e);
    DmPipeChanges p(have, label, integed, rev, pm, c.follow);
    EXPECT_EQ(Drain(&p, "REchange", &e), c.changes) << c.arg << " follow " << c.follow;
    EXPECT_FALSE(e.Test()) << Err(e);
  }
}

namespace {

// Each row must hold five numbers, in the order sfrev, efrev, strev, etrev, how. The records are
// made in memory and sorted by the file pair, the same fields DmIntegFilter is given to match its
// two inputs. The caller passes the returned pipe on and does not delete it.
DbPipe *Ranges(const std::vector<std::vector<int>> &rows, const char *to, const char *from) {
  DbRecordArray *a = new DbRecordArray(dbTables()[DBT_RESOLVE].Current());
  for (const auto &r : rows) {
    DmrResolve *x = (DmrResolve *)a->New();
    x->RStfile.Set(to);
    x->RSffile.Set(from);
    x->RSsfrev = r[0];
    x->RSefrev = r[1];
    x->RSstrev = r[2];
    x->RSetrev = r[3];
    x->RShow = (unsigned char)r[4];
  }
  return new DbPipeSort(new DbPipeArray(a), "RStfile,RSffile");
}

}  // namespace

// A range excludes its start, so 0 to 5 means revisions 1 to 5. A credit shortens the request only
// from an end it touches: 0 to 3 moves the start to 3, 3 to 5 moves the end to 3, and 0 to 2
// followed by 2 to 4 moves the start to 4. A record of 1 to 3 touches neither end, and the request
// stays one whole row. In these cases RSbrev equals the start that is left.
TEST(DmIntegFilter, RequestedRangesLessWhatIsRecorded) {
  struct Case {
    const char *name;
    std::vector<std::vector<int>> recorded;  // sfrev efrev strev etrev how
    Rows out;                                // RSsfrev,RSefrev,RSetrev,RSbrev
  } cases[] = {
      {"nothing recorded", {}, {"0#5#2#0"}},
      {"a merge of 0-3 leaves 3-5", {{0, 3, 0, 1, INH_MERGE_FROM}}, {"3#5#1#3"}},
      {"a copy of 0-5 leaves nothing", {{0, 5, 0, 1, INH_COPY_FROM}}, {}},
      {"a branch of 0-2 leaves 2-5", {{0, 2, 0, 1, INH_BRANCH_FROM}}, {"2#5#1#2"}},
      {"an ignore of 3-5 leaves 0-3", {{3, 5, 0, 1, INH_IGNORED}}, {"0#3#1#0"}},
      {"merges of 0-2 and 2-4 leave 4-5",
       {{0, 2, 0, 1, INH_MERGE_FROM}, {2, 4, 1, 2, INH_MERGE_FROM}},
       {"4#5#2#4"}},
      {"an edit into is no credit", {{0, 5, 0, 1, INH_EDIT_INTO}}, {"0#5#1#0"}},
      {"a merge inside the range cuts neither end", {{1, 3, 0, 1, INH_MERGE_FROM}}, {"0#5#1#0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DmIntegFilter f(Ranges({{0, 5, 0, 2, INH_MERGE_FROM}}, "//depot/b", "//depot/a"),
                    Ranges(c.recorded, "//depot/b", "//depot/a"), "RStfile,RSffile");
    Error e;
    EXPECT_EQ(Drain(&f, "RSsfrev,RSefrev,RSetrev,RSbrev", &e), c.out);
    EXPECT_EQ(f.Count(), (int)c.out.size());
  }
  // Ranges recorded for another pair are not credits.
  DmIntegFilter other(Ranges({{0, 5, 0, 2, INH_MERGE_FROM}}, "//depot/b", "//depot/a"),
                      Ranges({{0, 5, 0, 1, INH_COPY_FROM}}, "//depot/b", "//depot/x"),
                      "RStfile,RSffile");
  Error e;
  EXPECT_EQ(Drain(&other, "RSsfrev,RSefrev", &e), Rows{"0#5"});
}

TEST(DmResolveOpen, OneRecordPerSet) {
  DmResolveOpen r(dbTables()[DBT_RESOLVE].Current());
  Error e;
  // Before the first Set there is no record, and draining gives nothing rather than an error.
  EXPECT_EQ(Drain(&r, "RStfile", &e), Rows{});
  DmrWorking w;
  w.WOcfile.Set("//c1/a");
  w.WOdfile.Set("//depot/a");
  w.WOaction = 2;
  r.Set(w, 3, 5);
  // The client file is the target and the depot file the source. The base is that same depot file
  // at the start revision, here 3, and the target revisions stay 0.
  EXPECT_EQ(
      Drain(&r, "RStfile,RSffile,RSsfrev,RSefrev,RSstrev,RSetrev,RShow,RSres,RSbfile,RSbrev", &e),
      Rows{"//c1/a#//depot/a#3#5#0#0#6#3#//depot/a#3"});
  // Set can be called again after a drain and yields one new record. RSres follows the action: 3
  // for action 2 above, 0 for action 1 here.
  w.WOaction = 1;
  r.Set(w, 1, 2);
  EXPECT_EQ(Drain(&r, "RSres", &e), Rows{"0"});
  EXPECT_EQ(r.Reason(0), nullptr);
}

// The scan across depots: local depots read the table; a remote depot's
// line reads the other server (nothing listens at its address here), never
// local rows under its name.
TEST_F(DmPipeRoot, RevisionScanAcrossDepots) {
  // The fixture makes its depot map once, at the first scan, so both depot rows are written before
  // that.
  Depot("other", 0, "other/...");
  Depot("rmt", 1, "//depot/...", "127.0.0.1:1");
  Rev("//depot/a", 1, 1);
  Rev("//other/b", 1, 2);
  Rev("//rmt/c", 1, 3);  // a stray local row under the remote depot's name
  EXPECT_EQ(Revisions("//depot/...", DRA_ANY), Rows{"//depot/a#1"});
  EXPECT_EQ(Revisions("//other/...", DRA_ANY), Rows{"//other/b#1"});
  EXPECT_TRUE(depots->IsRemote(StrRef("//rmt/c")));

  Error e;
  DmPathMaps *pm = Maps("//rmt/...", DRA_ANY, &e);
  ASSERT_FALSE(e.Test()) << Err(e);
  DmLocks locks(h.get());
  DbTable *rev = locks.GetDb(DBT_REV, 1, &e);
  DbPipeMapScan scan(depots->TablePipe("REdfile", rev, nullptr), "REdfile", pm->LimitLHS(), 0,
                     kDmReasonNoSuchFiles);
  EXPECT_EQ(Drain(&scan, "REdfile,RErev", &e), Rows{});
  // Finding the text at position 0 is a prefix test; whatever the error says after its first line
  // is left open.
  EXPECT_EQ(Err(e).rfind("Remote depot 'rmt' database access failed.\n", 0), 0u) << Err(e);
}
