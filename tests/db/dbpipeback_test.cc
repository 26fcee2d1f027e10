#include "dbpipeback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/dbpipe_fixture.h"

namespace {

struct Closure : PipeRoot {
  // db.group rows "member>group".
  DbTable *Groups(const std::vector<std::string> &rows) {
    DbTable *t = Table(DBT_GROUP);
    for (const std::string &r : rows) {
      size_t gt = r.find('>');
      DmrGroup g;
      g.GRuser.Set(r.substr(0, gt).c_str());
      g.GRgroup.Set(r.substr(gt + 1).c_str());
      g.GRissub = 1;
      Put(t, &g);
    }
    return t;
  }

  // The groups that contain `member`, to any depth: the seed is the
  // member's own rows; each round replaces a row by the rows of its group.
  DbPipeBack2 *Containing(DbTable *t, const char *member, DbPipeDb **chainScan) {
    key.GRuser.Set(member);
    DbPipeDb *seedScan = new DbPipeDb(t);
    seedScan->Position(&key);
    DbPipeBack1 *b1 = new DbPipeBack1(new DbPipeRestrict1(seedScan, &key, "GRuser"));
    *chainScan = new DbPipeDb(t);
    return new DbPipeBack2(new DbPipeSubst(b1, *chainScan, "GRgroup/GRuser"), b1, "GRgroup");
  }

  DmrGroup key;
};

}  // namespace

TEST_F(Closure, CycleEndsWithEachRecordOnce) {
  DbTable *t = Groups({"g1>g2", "g2>g3", "g3>g1", "g9>g1"});
  DbPipeDb *chain;
  DbPipeBack2 *c = Containing(t, "g1", &chain);
  Error e;
  EXPECT_EQ(Drain(c, "GRgroup,GRuser", &e), (Rows{"g1#g3", "g2#g1", "g3#g2"}));
  EXPECT_FALSE(e.Test()) << Msg(e);
  // Later Gets keep ending; the closure is not computed again.
  int reads = chain->Count();
  EXPECT_EQ(Drain(c, "GRgroup", &e), Rows{});
  EXPECT_EQ(chain->Count(), reads);
  delete c;
}

TEST_F(Closure, ChainWorksOnlyOnNewRecords) {
  // A chain g0 > g1 > ... > g9: each generation holds one new row, so the
  // chain's table is read about twice per generation, not the closure size.
  std::vector<std::string> rows;
  for (int i = 0; i < 9; i++)
    rows.push_back("g" + std::to_string(i) + ">g" + std::to_string(i + 1));
  DbTable *t = Groups(rows);
  DbPipeDb *chain;
  DbPipeBack2 *c = Containing(t, "g0", &chain);
  Error e;
  EXPECT_EQ(Drain(c, "GRgroup", &e).size(), 9u);
  EXPECT_LE(chain->Count(), 2 * 9);
  delete c;
}

TEST_F(Closure, EmptySeedNeverReadsTheChain) {
  DbTable *t = Groups({"g1>g2"});
  DbPipeDb *chain;
  DbPipeBack2 *c = Containing(t, "nobody", &chain);
  Error e;
  EXPECT_EQ(Drain(c, "GRgroup", &e), Rows{});
  EXPECT_EQ(chain->Count(), 0);
  delete c;
}

TEST_F(Closure, SeedErrorEndsTheClosure) {
  DbTable *t = Groups({"g1>g2"});
  Error e;
  t->Lock(0, &e);
  DbPipeDb *chain;
  DbPipeBack2 *c = Containing(t, "g1", &chain);
  EXPECT_EQ(Drain(c, "GRgroup", &e), Rows{});
  EXPECT_EQ(Msg(e), "dbscan db.group: no read lock!\n");
  delete c;
  t->Lock(1, &e);
}

TEST_F(Closure, CannotBePositioned) {
  DbTable *t = Groups({});
  DbPipeDb *chain;
  DbPipeBack2 *c = Containing(t, "g1", &chain);
  EXPECT_DEATH(c->Position(&key), "Position against non-positionable pipe!");
  delete c;
}

// Changes substituted by their revisions (db.revcx is keyed by change).
// Both tables sort changes highest first.
struct Subst : PipeRoot {
  void SetUp() override {
    PipeRoot::SetUp();
    changes = Table(DBT_CHANGE);
    for (int n : {4, 5, 7, 8}) {
      DmrChange c;
      c.CHchange = n;
      Put(changes, &c);
    }
    revcx = Table(DBT_REVCX);
    for (const char *r : {"5 //a", "5 //b", "6 //a", "7 //c", "9 //a"}) {
      DmrRevcx x;
      x.RXchange = atoi(r);
      x.RXdfile.Set(strchr(r, ' ') + 1);
      Put(revcx, &x);
    }
  }
  DbTable *changes, *revcx;
};

TEST_F(Subst, EachLeftRecordByItsRunOfRightRecords) {
  DbPipeSubst s(new DbPipeDb(changes), new DbPipeDb(revcx), "CHchange/RXchange");
  s.SetReason("no revisions");
  EXPECT_EQ(s.Schema(), revcx->Schema());
  Error e;
  // Change 6 has revisions but is not a left record; 4 and 8 have none.
  EXPECT_EQ(Drain(&s, "RXchange,RXdfile", &e), (Rows{"7#//c", "5#//a", "5#//b"}));
  EXPECT_EQ(s.Count(), 3);

  DmrRevcx key;
  key.RXchange = 5;
  s.Position(&key);
  EXPECT_EQ(Drain(&s, "RXchange,RXdfile", &e), (Rows{"5#//a", "5#//b"}));
  EXPECT_EQ(s.Reason(0), nullptr);
  EXPECT_STREQ(s.Reason(5), "no revisions");  // the change scan read 6
  EXPECT_FALSE(e.Test()) << Msg(e);
}
