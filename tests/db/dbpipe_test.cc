/*
 * Builds short chains of query pipe stages over a catalogue table or an in-memory array, drains
 * the top stage into text rows and compares them. Rows are pulled from the top: Get on a stage
 * asks the one below it, down to the scan or array. A stage owns its input, so tests allocate
 * inputs with new and release only the outermost stage; DbPipeShare is the exception. Stages also
 * count the rows they passed, and Reason uses those counts after a drain to explain an empty
 * result. Tables belong to the fixture and outlive the pipes.
 */
#include "dbpipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/dbpipe_fixture.h"
#include "debug.h"

namespace {

// Builds db.have rows in the order given, repeats included, with just HAcfile filled in. The array
// is handed to a DbPipeArray, which takes it over.
DbRecordArray *HaveRows(const std::vector<std::string> &names) {
  DbRecordArray *a = new DbRecordArray(dbTables()[DBT_HAVE].Current());
  for (const std::string &n : names) ((DmrHave *)a->New())->HAcfile.Set(n.c_str());
  return a;
}

}  // namespace

TEST_F(PipeRoot, TableScanInKeyOrderAndPositioned) {
  DbTable *t = Rev({"//b/f#1", "//a/f#1", "//a/f#3", "//a/f#2", "//c/f#1"});
  DbPipeDb scan(t);
  Error e;
  // Revisions come out as 3, 2, 1 within a file because RErev sorts descending in the key.
  EXPECT_EQ(Drain(&scan, "REdfile,RErev", &e),
            (Rows{"//a/f#3", "//a/f#2", "//a/f#1", "//b/f#1", "//c/f#1"}));
  EXPECT_EQ(scan.Count(), 5);
  // Reading past the end keeps ending.
  EXPECT_EQ(Drain(&scan, "REdfile", &e), Rows{});

  DmrRev key;
  key.REdfile.Set("//a/f");
  // The scan starts at the key itself when that row exists. Revision 3 is left out, since in
  // descending order it lies before 2.
  key.RErev = 2;
  scan.Position(&key);
  EXPECT_EQ(Drain(&scan, "REdfile,RErev", &e), (Rows{"//a/f#2", "//a/f#1", "//b/f#1", "//c/f#1"}));
  // No row has this key, so the scan starts at the next one after it. A slash sorts below b, which
  // puts //b/f before //bb and leaves //c/f.
  key.REdfile.Set("//bb");
  scan.Position(&key);
  EXPECT_EQ(Drain(&scan, "REdfile", &e), Rows{"//c/f"});
  EXPECT_FALSE(e.Test()) << Msg(e);
}

TEST_F(PipeRoot, ScanWithoutReadLockFails) {
  DbTable *t = Rev({"//a/f#1"});
  Error e;
  t->Lock(0, &e);
  // The constructor takes no Error, so the missing lock can only be reported once rows are read.
  DbPipeDb scan(t);
  EXPECT_EQ(Drain(&scan, "REdfile", &e), Rows{});
  EXPECT_EQ(Msg(e), "dbscan db.rev: no read lock!\n");
  // TearDown releases each table with Lock(0), so the table is handed back locked.
  t->Lock(1, &e);
}

TEST_F(PipeRoot, RestrictByKeyAndOperator) {
  DbTable *t = Rev({"//a/f#1", "//a/f#2", "//a/f#3", "//b/f#2", "//b/f#4"});
  // The suffix selects the comparison of the row with the key: g is at least, G greater, l at
  // most, L less, ! different, and no suffix means equal. Values are compared as numbers, not in
  // sort order: =g with 3 passes revisions 3 and 4 although RErev sorts descending.
  struct Case {
    const char *spec;
    int rev;
    Rows want;
  } cases[] = {
      {"RErev", 2, {"//a/f#2", "//b/f#2"}},
      {"RErev=g", 3, {"//a/f#3", "//b/f#4"}},
      {"RErev=G", 3, {"//b/f#4"}},
      {"RErev=l", 1, {"//a/f#1"}},
      {"RErev=L", 2, {"//a/f#1"}},
      {"RErev=!", 2, {"//a/f#3", "//a/f#1", "//b/f#4"}},
      {"REchange=l", 2, {"//a/f#2", "//a/f#1", "//b/f#2"}},
      {"RErev", 9, {}},
  };
  for (const Case &c : cases) {
    DmrRev key;
    key.RErev = c.rev;
    // Matches the rule of Rev(), where the change is ten times the revision: REchange=l with 2
    // compares against 20 and passes changes 10 and 20.
    key.REchange = c.rev * 10;
    DbPipeRestrict r(new DbPipeDb(t), &key, c.spec);
    Error e;
    EXPECT_EQ(Drain(&r, "REdfile,RErev", &e), c.want) << c.spec << " " << c.rev;
    EXPECT_EQ(r.Count(), (int)c.want.size());
  }

  // Restrict1 stops at the first record that does not match.
  DmrRev key;
  t->Schema()->SetLow(&key);  // RErev sorts descending: its lowest is the largest
  // Must come after SetLow, which would overwrite it.
  key.REdfile.Set("//a/f");
  DbPipeDb *scan = new DbPipeDb(t);
  scan->Position(&key);
  // Works only on input that already stands at the first matching row and keeps the matches
  // together; had the scan begun at an earlier file, the result would be empty.
  DbPipeRestrict1 r1(scan, &key, "REdfile");
  Error e;
  EXPECT_EQ(Drain(&r1, "RErev", &e), (Rows{"3", "2", "1"}));
  EXPECT_EQ(scan->Count(), 4);  // the first //b/f row ended it
}

TEST_F(PipeRoot, MaxResultsPassesExactlyTheMaximum) {
  struct Case {
    int rows, max, passed;
    // A result of exactly the maximum is no error, so the stage can refuse only on seeing one row
    // more: with 3 rows and a maximum of 2, two rows pass and the third read fails. A maximum of 0
    // means no limit.
    bool refused;
  } cases[] = {{2, 2, 2, false}, {3, 2, 2, true}, {5, 0, 5, false}, {0, 1, 0, false}};
  for (const Case &c : cases) {
    std::vector<std::string> names;
    for (int i = 0; i < c.rows; i++) names.push_back("//c/" + std::to_string(i));
    DbPipeMaxResults m(new DbPipeArray(HaveRows(names)), c.max);
    Error e;
    EXPECT_EQ((int)Drain(&m, "HAcfile", &e).size(), c.passed);
    EXPECT_EQ(e.Test() != 0, c.refused);
    if (c.refused) {
      EXPECT_EQ(Msg(e), "Request too large (over " + std::to_string(c.max) +
                            "); see 'zq help maxresults'.\n");
    }
  }
}

// The innermost stage that passed no more than n records names the cause.
TEST_F(PipeRoot, ReasonOfTheStageThatEmptiedTheResult) {
  DbTable *full = Rev({"//a/f#1", "//a/f#2"});
  DmrRev key;
  key.RErev = 7;

  {  // The scan yielded records, the restriction passed none.
    DbPipeDb *scan = new DbPipeDb(full);
    scan->SetReason("no such file(s)");
    DbPipeRestrict r(scan, &key, "RErev");
    r.SetReason("no file(s) at that revision");
    Error e;
    // The drain has to come first, because Reason judges by the rows counted so far. The
    // restriction passed 0 and the scan 2, so the restriction is the innermost stage within the
    // limit of 0.
    EXPECT_EQ(Drain(&r, "REdfile", &e), Rows{});
    EXPECT_STREQ(r.Reason(0), "no file(s) at that revision");
  }
  {  // The same without a reason on the restriction: none.
    DbPipeDb *scan = new DbPipeDb(full);
    scan->SetReason("no such file(s)");
    DbPipeRestrict r(scan, &key, "RErev");
    Error e;
    Drain(&r, "REdfile", &e);
    // The scan does have a reason, but it passed 2 rows and so did not cause the empty result.
    EXPECT_EQ(r.Reason(0), nullptr);
  }
  {  // Passing records clears the stage: Reason(n) looks at n.
    DbPipeDb *scan = new DbPipeDb(full);
    scan->SetReason("no such file(s)");
    DbPipeThru top(new DbPipeUniq(scan, "REdfile"));
    top.SetReason("top");
    Error e;
    EXPECT_EQ(Drain(&top, "REdfile", &e), Rows{"//a/f"});
    // The uniq stage does not count; the scan passed 2 records.
    EXPECT_STREQ(top.Reason(1), "top");
    // With a limit of 1 the scan's 2 rows rule it out and top answers. With a limit of 2 the scan
    // qualifies as well, and the inner stage wins.
    EXPECT_STREQ(top.Reason(2), "no such file(s)");
  }
}

TEST_F(PipeRoot, ReasonFromAnEmptyTable) {
  DbTable *empty = Table(DBT_REV);
  DmrRev key;
  DbPipeDb *scan = new DbPipeDb(empty);
  scan->SetReason("no such file(s)");
  DbPipeRestrict r(scan, &key, "RErev");
  r.SetReason("no file(s) at that revision");
  Error e;
  EXPECT_EQ(Drain(&r, "REdfile", &e), Rows{});
  // Both stages passed nothing here. The inner one decides, since the restriction never had a row
  // to drop.
  EXPECT_STREQ(r.Reason(0), "no such file(s)");
  // An array has no reason.
  DbPipeArray a(HaveRows({}));
  EXPECT_EQ(a.Reason(0), nullptr);
}

TEST_F(PipeRoot, ConvertBetweenSchemasByName) {
  DbTable *t = Rev({"//a/f#1", "//b/f#2"});
  // The oldest db.rev layout, without the later columns.
  const DbRecord *old = dbTables()[DBT_REV].versions[3];
  DbPipeConvert c(new DbPipeDb(t), old);
  EXPECT_EQ(c.Schema(), old);
  Error e;
  EXPECT_EQ(Drain(&c, "REdfile,RErev,REchange", &e), (Rows{"//a/f#1#10", "//b/f#2#20"}));
  // Position takes a key in the schema the stage presents, so the key is built in the old layout
  // and the stage has to translate it for the scan.
  void *key = old->NewRecord();
  old->FindField("REdfile")->SetData(key, "//b");
  // The largest revision is the lowest under the descending order, so the key lies before the
  // revisions of //b and any file after it.
  old->FindField("RErev")->SetInt(key, 0x7fffffff);
  c.Position(key);
  EXPECT_EQ(Drain(&c, "REdfile", &e), Rows{"//b/f"});
  old->FreeRecord(key);
}

TEST_F(PipeRoot, ProjectToNewOrGivenColumns) {
  DbTable *t = Rev({"//a/f#1", "//b/f#2"});
  // The new schema holds the listed columns in the listed order, which need not be that of the
  // table.
  DbPipeProject p(new DbPipeDb(t), "REchange,REdfile");
  ASSERT_EQ(p.Schema()->Count(), 2);
  EXPECT_STREQ(p.Schema()->Field(0).name, "REchange");
  Error e;
  EXPECT_EQ(Drain(&p, "REchange,REdfile", &e), (Rows{"10#//a/f", "20#//b/f"}));

  // Into the have layout: REdfile -> HAdfile, RErev -> HArev.
  const DbRecord *have = dbTables()[DBT_HAVE].Current();
  // Columns are paired by their place in the two lists, not by name.
  DbPipeProject q(new DbPipeDb(t), "REdfile,RErev", have, "HAdfile,HArev");
  EXPECT_EQ(q.Schema(), have);
  // HAcfile is in neither list and stays empty, hence the leading # in the expected rows.
  EXPECT_EQ(Drain(&q, "HAcfile,HAdfile,HArev", &e), (Rows{"#//a/f#1", "#//b/f#2"}));
  // The scan below could be positioned, but a projection refuses. The death runs in a child
  // process, so the test itself goes on.
  EXPECT_DEATH(q.Position(nullptr), "Position against non-positionable pipe!");
}

TEST_F(PipeRoot, ShareLeavesItsInputAlive) {
  DbPipeArray *a = new DbPipeArray(HaveRows({"x", "y"}));
  Error e;
  {
    DbPipeShare s(a);
    // Takes one row of two, so that the input is left partly read.
    EXPECT_EQ(Drain(&s, "HAcfile", &e, 1), Rows{"x"});
  }
  // The input continues where the share stopped instead of starting over, and it is still the
  // test's to delete.
  EXPECT_EQ(Drain(a, "HAcfile", &e), Rows{"y"});
  delete a;
}

TEST_F(PipeRoot, ArrayCannotBePositioned) {
  DbPipeArray a(HaveRows({"x"}));
  EXPECT_DEATH(a.Position(nullptr), "Position against non-positionable pipe!");
}

TEST_F(PipeRoot, SortOrdersAndPositions) {
  DbPipeSort s(new DbPipeArray(HaveRows({"b", "d", "a", "c"})), "HAcfile=d");
  Error e;
  EXPECT_EQ(Drain(&s, "HAcfile", &e), (Rows{"d", "c", "b", "a"}));
  DmrHave key;
  key.HAcfile.Set("bb");  // between c and b in descending order
  // The key need not be present. In descending order bb falls between c and b, so reading resumes
  // at b.
  s.Position(&key);
  EXPECT_EQ(Drain(&s, "HAcfile", &e), (Rows{"b", "a"}));

  // Positioning first reads the input.
  DbPipeSort p(new DbPipeArray(HaveRows({"b", "a", "c"})), "HAcfile");
  // The same key in ascending order falls between b and c, so only c remains.
  p.Position(&key);
  EXPECT_EQ(Drain(&p, "HAcfile", &e), Rows{"c"});

  // A sort holds its maximum.
  DbPipeSort m(new DbPipeArray(HaveRows({"b", "a", "c"})), "HAcfile", 2);
  // A sort reads its whole input before the first row comes out, so exceeding the maximum yields
  // no rows at all, whereas DbPipeMaxResults passes its maximum first.
  EXPECT_EQ(Drain(&m, "HAcfile", &e), Rows{});
  EXPECT_EQ(Msg(e), "Request too large (over 2); see 'zq help maxresults'.\n");
}

TEST_F(PipeRoot, BufferReplaysFromTheStart) {
  DbPipeBuffer b(new DbPipeArray(HaveRows({"b", "a"})));
  Error e;
  EXPECT_EQ(Drain(&b, "HAcfile", &e), (Rows{"b", "a"}));
  DmrHave key;
  key.HAcfile.Set("zzz");
  // The key is ignored: zzz lies beyond both rows, yet both come back. The array underneath cannot
  // be positioned, so the rows come from the buffer's own store.
  b.Position(&key);
  EXPECT_EQ(Drain(&b, "HAcfile", &e), (Rows{"b", "a"}));
}

TEST_F(PipeRoot, SubSortReadsItsInputAgainAfterItsEnd) {
  DbTable *t = Have({"//c/a", "//c/b", "//c/c", "//c/d"});
  // The pointer is kept although the sort owns the scan, because the test moves the scan later on.
  DbPipeDb *scan = new DbPipeDb(t);
  DmrHave key;
  key.HAcfile.Set("//c/c");
  DbPipeSubSort s(scan, "HAcfile=d");
  Error e;
  // The four rows are sorted as d, c, b, a and reading starts at c, so d is skipped.
  s.Position(&key);  // reads everything from the scan's start
  EXPECT_EQ(Drain(&s, "HAcfile", &e), (Rows{"//c/c", "//c/b", "//c/a"}));
  // Used up: the next read takes the input from where it now stands.
  scan->Position(&key);
  // The scan stands at //c/c, so the new batch is c and d. The earlier position no longer applies,
  // and d comes out first.
  EXPECT_EQ(Drain(&s, "HAcfile", &e), (Rows{"//c/d", "//c/c"}));
  EXPECT_FALSE(e.Test()) << Msg(e);
}

TEST_F(PipeRoot, UniqDropsRepeatsAndKeepsALowestFirstRecord) {
  Error e;
  // A row is compared only with the one before it, so the last x passes again after y. Removing
  // repeats throughout needs sorted input.
  DbPipeUniq u(new DbPipeArray(HaveRows({"x", "x", "y", "y", "x"})), "HAcfile");
  EXPECT_EQ(Drain(&u, "HAcfile", &e), (Rows{"x", "y", "x"}));

  // A first record whose order columns hold the lowest values is a row
  // like any other.
  DbPipeUniq low(new DbPipeArray(HaveRows({"", "", "a"})), "HAcfile");
  EXPECT_EQ(Drain(&low, "HAcfile", &e), (Rows{"", "a"}));
  DbRecordArray *zeros = new DbRecordArray(dbTables()[DBT_REV].Current());
  // This row keeps RErev 0 and the next gets the largest value. Neither may be mistaken for a
  // repeat of a record that was never read.
  zeros->New();
  ((DmrRev *)zeros->New())->RErev = 0x7fffffff;  // lowest under a descending order
  DbPipeUniq desc(new DbPipeArray(zeros), "RErev");
  EXPECT_EQ(Drain(&desc, "RErev", &e), (Rows{"0", "2147483647"}));

  // Position forgets the last record.
  DbTable *t = Have({"//c/a", "//c/b"});
  DbPipeUniq p(new DbPipeDb(t), "HAcfile");
  EXPECT_EQ(Drain(&p, "HAcfile", &e), (Rows{"//c/a", "//c/b"}));
  DmrHave key;
  key.HAcfile.Set("//c/b");
  // The last row passed was //c/b itself; if it were still remembered, the row at the new position
  // would be dropped as a repeat.
  p.Position(&key);
  EXPECT_EQ(Drain(&p, "HAcfile", &e), Rows{"//c/b"});
}

TEST_F(PipeRoot, DebugTracesGetsAndPositions) {
  DbTable *t = Have({"//c/a"});
  // Capturing starts before the stage is built, since its constructor already prints a line.
  testing::internal::CaptureStdout();
  {
    DbPipeDebug d(new DbPipeDb(t), "have");
    Error e;
    Drain(&d, "HAcfile", &e);
    DmrHave key;
    key.HAcfile.Set("//c/a");
    d.Position(&key);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("new have\n"), std::string::npos) << out;
  EXPECT_NE(out.find("get have:\t"), std::string::npos) << out;
  EXPECT_NE(out.find("//c/a"), std::string::npos) << out;
  // The read that finds no more rows is traced too, with end in place of a row.
  EXPECT_NE(out.find("get have:\tend\n"), std::string::npos) << out;
  EXPECT_NE(out.find("pos have:\t"), std::string::npos) << out;
}

TEST_F(PipeRoot, ReasonTraceAtDebugLevel) {
  DbTable *t = Table(DBT_REV);
  DbPipeDb *scan = new DbPipeDb(t);
  scan->SetReason("no such file(s)");
  DbPipeThru top(scan);
  Error e;
  Drain(&top, "REdfile", &e);
  // Raised only after the drain, so the captured text holds nothing but what Reason prints.
  zqdebug.SetLevel(DT_DB, 2);
  testing::internal::CaptureStdout();
  const char *r = top.Reason(0);
  std::string out = testing::internal::GetCapturedStdout();
  // The level is global and would otherwise make later tests print traces.
  zqdebug.SetLevel(DT_DB, 0);
  EXPECT_STREQ(r, "no such file(s)");
  // The outer stage is traced before its input, and the last line shows the reason found further
  // in being returned by the outer stage.
  EXPECT_EQ(out,
            "DbPipeThru 0/0: (no reason)\nDbPipeDb 0/0: no such file(s)\n"
            "DbPipeThru ret: no such file(s)\n");
}

// Every stage over an empty scan, and over a scan whose rows the stage (or
// a filter below it) drops: Reason(0) names the innermost stage that
// passed nothing and has a reason.
TEST_F(PipeRoot, ReasonOfEveryStage) {
  DbTable *full = Rev({"//a/f#1", "//a/f#2", "//b/f#1"});
  // Being static, it can be used by the lambdas below without a capture; the pointer have is a
  // local and is captured.
  static DmrRev none;  // matches no row: RErev 0
  DmrRev past;         // a scan positioned here yields nothing
  past.REdfile.Set("//z");
  const DbRecord *have = dbTables()[DBT_HAVE].Current();
  struct Case {
    const char *stage;
    std::function<DbPipe *(DbPipe *)> build;
  } cases[] = {
      {"thru", [](DbPipe *in) { return new DbPipeThru(in); }},
      {"restrict", [](DbPipe *in) { return new DbPipeRestrict(in, &none, "RErev"); }},
      {"restrict1", [](DbPipe *in) { return new DbPipeRestrict1(in, &none, "RErev"); }},
      {"max results", [](DbPipe *in) { return new DbPipeMaxResults(in, 5); }},
      {"convert",
       [](DbPipe *in) { return new DbPipeConvert(in, dbTables()[DBT_REV].versions[3]); }},
      {"project", [](DbPipe *in) { return new DbPipeProject(in, "REchange,REdfile"); }},
      {"project into",
       [have](DbPipe *in) { return new DbPipeProject(in, "REdfile", have, "HAdfile"); }},
      {"sort", [](DbPipe *in) { return new DbPipeSort(in, "REchange=d"); }},
      {"buffer", [](DbPipe *in) { return new DbPipeBuffer(in); }},
      {"subsort", [](DbPipe *in) { return new DbPipeSubSort(in, "REchange"); }},
      {"uniq", [](DbPipe *in) { return new DbPipeUniq(in, "REdfile"); }},
      {"debug", [](DbPipe *in) { return new DbPipeDebug(in, "x"); }},
  };
  for (const Case &c : cases) {
    // Round 0 positions the scan past the last row, so the scan itself passes nothing. Round 1
    // lets it pass rows that the restriction then drops.
    for (int rows = 0; rows < 2; rows++) {
      // With rows, a restriction below the stage drops them all.
      DbPipeDb *scan = new DbPipeDb(full);
      if (!rows) scan->Position(&past);
      DbPipe *in = scan;
      in->SetReason("no such file(s)");
      if (rows) {
        in = new DbPipeRestrict(in, &none, "RErev");
        in->SetReason("no file(s) at that revision");
      }
      testing::internal::CaptureStdout();  // the debug stage traces
      DbPipe *top = c.build(in);
      // The top stage passes nothing either, but its own reason must give way to the one further
      // in.
      top->SetReason("the stage's own");
      Error e;
      // The column name is looked up only when a row arrives, which is why REdfile will do even
      // for the stage whose output schema is that of db.have.
      Rows got = Drain(top, "REdfile", &e);
      // Ends the capture before the checks, so that their failure messages are not swallowed with
      // the trace.
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(got, Rows{}) << c.stage;
      EXPECT_FALSE(e.Test()) << c.stage << ": " << Msg(e);
      EXPECT_STREQ(top->Reason(0), rows ? "no file(s) at that revision" : "no such file(s)")
          << c.stage;
      // Frees the whole chain, as each stage deletes its input.
      delete top;
    }
    // A stage that filters rows itself names itself.
    if (!strncmp(c.stage, "restrict", 8)) {
      DbPipe *scan = new DbPipeDb(full);
      scan->SetReason("no such file(s)");
      DbPipe *top = c.build(scan);
      top->SetReason("the stage's own");
      Error e;
      Drain(top, "REdfile", &e);
      // The scan passed at least one row before the stage gave up, so its reason does not apply
      // and the filter's own is the innermost one left.
      EXPECT_STREQ(top->Reason(0), "the stage's own") << c.stage;
      delete top;
    }
  }
}
