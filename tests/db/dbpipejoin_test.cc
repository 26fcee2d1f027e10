#include "dbpipejoin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/dbpipe_fixture.h"

namespace {

const DbRecord *HaveSchema() {
  return dbTables()[DBT_HAVE].Current();
}

DbPipeArray *Names(const std::vector<std::string> &names) {
  DbRecordArray *a = new DbRecordArray(HaveSchema());
  for (const std::string &n : names) ((DmrHave *)a->New())->HAcfile.Set(n.c_str());
  return new DbPipeArray(a);
}

// "state:left/right" for each joined record; a side that did not
// contribute shows as "-".
Rows JoinRows(DbPipeJoin *j, Error *e) {
  Rows out;
  void *rec = j->Schema()->NewRecord();
  while (j->Get(rec, e)) {
    const DmrHave *l = (const DmrHave *)rec, *r = (const DmrHave *)j->RightPart(rec);
    std::string s = std::to_string(j->State()) + ":";
    s += j->State() & 1 ? l->HAcfile.Text() : "-";
    s += "/";
    s += j->State() & 2 ? r->HAcfile.Text() : "-";
    out.push_back(s);
  }
  j->Schema()->FreeRecord(rec);
  return out;
}

}  // namespace

TEST(FullJoin, PairsMatchesAndPassesEachSideAlone) {
  struct Case {
    std::vector<std::string> left, right;
    Rows want;
  } cases[] = {
      {{"a", "b"}, {"b", "c"}, {"1:a/-", "3:b/b", "2:-/c"}},
      {{"a", "b"}, {}, {"1:a/-", "1:b/-"}},
      {{}, {"a"}, {"2:-/a"}},
      {{}, {}, {}},
      {{"b", "b"}, {"b"}, {"3:b/b", "1:b/-"}},
      {{"a", "c", "e"},
       {"b", "c", "d", "e", "f"},
       {"1:a/-", "2:-/b", "3:c/c", "2:-/d", "3:e/e", "2:-/f"}},
  };
  for (const Case &c : cases) {
    DbPipe *left = Names(c.left);
    DbPipeFullJoin j(left, Names(c.right), left, "HAcfile");
    Error e;
    EXPECT_EQ(JoinRows(&j, &e), c.want);
    EXPECT_EQ(j.Count(), (int)c.want.size());
    // Ended sides are not read again.
    EXPECT_EQ(JoinRows(&j, &e), Rows{});
  }
}

TEST(FullJoin, JoinedKeyColumnHoldsTheContributingSidesKey) {
  DbPipe *left = Names({"a", "b"});
  DbPipeFullJoin j(left, Names({"b", "c"}), left, "HAcfile", "J1cfile");
  const DbRecord *s = j.Schema();
  ASSERT_EQ(s->Count(), 2 * HaveSchema()->Count() + 1);
  const DbField *jf = s->FindField("J1cfile");
  EXPECT_EQ(jf->type, DBT_KEY);
  Error e;
  Rows keys;
  void *rec = s->NewRecord();
  while (j.Get(rec, &e)) keys.push_back(jf->GetData(rec));
  s->FreeRecord(rec);
  EXPECT_EQ(keys, (Rows{"a", "b", "c"}));
}

// Three inputs: the outer join compares its right input with the inner
// join's joined key, and Sides names every combination.
TEST(FullJoin, SidesOfAThreeInputJoin) {
  DbPipe *a = Names({"a", "c", "e", "g"});
  DbPipeFullJoin *inner =
      new DbPipeFullJoin(a, Names({"b", "c", "f", "g"}), a, "HAcfile", "J1cfile");
  DbPipeFullJoin outer(inner, Names({"d", "e", "f", "g"}), inner, "J1cfile/HAcfile", "J2cfile");
  const DbField *key = outer.Schema()->FindField("J2cfile");
  Error e;
  std::vector<std::pair<std::string, int>> got;
  void *rec = outer.Schema()->NewRecord();
  while (outer.Get(rec, &e)) got.push_back({key->GetData(rec), outer.Sides()});
  outer.Schema()->FreeRecord(rec);
  std::vector<std::pair<std::string, int>> want = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4},
                                                   {"e", 5}, {"f", 6}, {"g", 7}};
  EXPECT_EQ(got, want);
  // A two-input join reports its state.
  DbPipe *l = Names({"x"});
  DbPipeFullJoin two(l, Names({"x"}), l, "HAcfile");
  JoinRows(&two, &e);
  EXPECT_EQ(two.Sides(), 3);
}

TEST(FullJoin, ReasonAndPosition) {
  DbPipe *left = new DbPipeThru(Names({}));  // an array has no reason of its own
  left->SetReason("left empty");
  DbPipe *right = Names({"x"});
  right->SetReason("right");
  DbPipeFullJoin j(left, right, left, "HAcfile");
  EXPECT_STREQ(j.Reason(0), "left empty");
  EXPECT_DEATH(j.Position(nullptr), "Position against non-positionable pipe!");
}

TEST_F(PipeRoot, ProbeJoinLooksEachLeftRecordUp) {
  DbTable *t = Table(DBT_HAVE);
  for (const char *n : {"b", "c"}) {
    DmrHave h;
    h.HAcfile.Set(n);
    Put(t, &h);
  }
  DbPipe *left = new DbPipeThru(Names({"a", "b", "d"}));
  left->SetReason("no left");
  DbPipeProbeJoin j(left, new DbPipeDb(t), "HAcfile");
  Error e;
  // a meets b (the first right record at or after it), b meets b, d meets
  // nothing.
  void *rec = j.Schema()->NewRecord();
  Rows got;
  while (j.Get(rec, &e))
    got.push_back(std::to_string(j.State()) + ":" + ((DmrHave *)rec)->HAcfile.Text() + "/" +
                  (j.State() == 1 && std::string(((DmrHave *)rec)->HAcfile.Text()) == "d"
                       ? "-"
                       : ((DmrHave *)j.RightPart(rec))->HAcfile.Text()));
  j.Schema()->FreeRecord(rec);
  EXPECT_EQ(got, (Rows{"1:a/b", "3:b/b", "1:d/-"}));

  DbPipe *none = new DbPipeThru(Names({}));
  none->SetReason("no left");
  DbPipeProbeJoin k(none, new DbPipeDb(t), "HAcfile");
  EXPECT_EQ(JoinRows(&k, &e), Rows{});
  EXPECT_STREQ(k.Reason(0), "no left");
}

// Revisions kept by what a client has, as a revision specification
// "#have" looks them up: have rows sorted by depot file, probed by the
// revision's file, then matched on the revision.
class Lookup : public PipeRoot {
 protected:
  void SetUp() override {
    PipeRoot::SetUp();
    rev = Rev({"//depot/a#1", "//depot/a#2", "//depot/a#3", "//depot/b#1", "//depot/c#2"});
    have = Table(DBT_HAVE);
    struct {
      const char *cfile, *dfile;
      int rev;
    } rows[] = {{"//cl/a", "//depot/a", 2}, {"//cl/c", "//depot/c", 1}, {"//cl/z", "//depot/z", 1}};
    for (auto &r : rows) {
      DmrHave h;
      h.HAcfile.Set(r.cfile);
      h.HAdfile.Set(r.dfile);
      h.HArev = r.rev;
      Put(have, &h);
    }
  }
  DbPipe *HaveByDepotFile() { return new DbPipeSort(new DbPipeDb(have), "HAdfile,HAcfile"); }

  DbTable *rev, *have;
};

TEST_F(Lookup, KeepsALeftRecordWhenItsFirstProbedRecordMatches) {
  struct Case {
    const char *match;
    Rows want;
  } cases[] = {
      {"RErev/HArev", {"//depot/a#2"}},
      {"RErev/HArev=g", {"//depot/a#3", "//depot/a#2", "//depot/c#2"}},
      {"RErev/HArev=L", {"//depot/a#1"}},
  };
  for (const Case &c : cases) {
    DbPipeLookup l(new DbPipeDb(rev), HaveByDepotFile(), "REdfile/HAdfile", c.match);
    l.SetReason("file(s) not on client");
    Error e;
    EXPECT_EQ(Drain(&l, "REdfile,RErev", &e), c.want) << c.match;
    EXPECT_FALSE(e.Test()) << Msg(e);
  }
  DbPipeLookup l(new DbPipeDb(rev), HaveByDepotFile(), "REdfile/HAdfile", "RErev/HArev=G");
  l.SetReason("file(s) not on client");
  Error e;
  Drain(&l, "REdfile", &e);
  EXPECT_STREQ(l.Reason(0), "file(s) not on client");
}

TEST_F(Lookup, ProbeYieldsTheMatchingRunOnly) {
  const DbRecord *rs = rev->Schema();
  DbPipeProbe p(rs, HaveByDepotFile(), "REdfile/HAdfile");
  DmrRev key;
  key.REdfile.Set("//depot/c");
  p.Position(&key);
  Error e;
  EXPECT_EQ(Drain(&p, "HAcfile", &e), Rows{"//cl/c"});
  key.REdfile.Set("//depot/b");
  p.Position(&key);
  EXPECT_EQ(Drain(&p, "HAcfile", &e), Rows{});
  EXPECT_EQ(p.Count(), 1);
}

// A right input that positions before the key (a buffer rewinds to its
// start) yields right records that sort before the left one: each comes
// out alone in state 2 and the same left record meets the next.
TEST(ProbeJoin, RightRecordsBeforeTheLeftComeOutAlone) {
  DbPipeProbeJoin j(Names({"b", "c"}), new DbPipeBuffer(Names({"a", "b", "d"})), "HAcfile");
  Error e;
  EXPECT_EQ(JoinRows(&j, &e), (Rows{"2:-/a", "3:b/b", "2:-/a", "2:-/b", "1:c/-"}));
  EXPECT_EQ(j.Count(), 5);
  EXPECT_FALSE(e.Test());
}
