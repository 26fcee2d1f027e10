// The map stages of the query pipes over real mapping tables.
#include "dbpipemap.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/dbpipe_fixture.h"
#include "debug.h"
#include "maplist.h"

namespace {

// A table written as view lines, first line first; a leading "-" makes an
// unmap.
std::unique_ptr<MapList> Map(const std::vector<std::string> &lines) {
  std::unique_ptr<MapList> m(new MapList);
  for (std::string s : lines) {
    int type = MapInclude;
    if (s[0] == '-') type = MapExclude, s.erase(0, 1);
    size_t sp = s.find(' ');
    std::string left = s.substr(0, sp), right = sp == std::string::npos ? "" : s.substr(sp + 1);
    m->Insert(StrRef(left.c_str()), StrRef(right.c_str()), type);
  }
  return m;
}

std::vector<std::string> Prefixes(const MapApi &m, int dir) {
  std::unique_ptr<MapPrefixes> p(m.Prefixes(dir));
  std::vector<std::string> out;
  for (int i = 0; i < p->Count(); i++) {
    StrRef s;
    int flag;
    p->Get(i, &s, &flag);
    out.push_back(std::string(s.Text(), s.Length()) + ":" + std::to_string(flag));
  }
  return out;
}

DbPipe *HaveArray(const std::vector<std::string> &cfiles) {
  DbRecordArray *a = new DbRecordArray(dbTables()[DBT_HAVE].Current());
  for (const std::string &c : cfiles) ((DmrHave *)a->New())->HAcfile.Set(c.c_str());
  return new DbPipeSort(new DbPipeArray(a), "HAcfile");  // positionable
}

}  // namespace

// //a/... may match below its directory, //b/* only in it.
TEST_F(PipeRoot, MapScanVisitsOnlyTheMappedRanges) {
  auto map = Map({"//a/... //x/a/...", "//b/* //x/b/*"});
  ASSERT_EQ(Prefixes(*map, 0), (std::vector<std::string>{"//a/:1", "//b/:0"}));

  DbTable *t = Have(
      {"//a/x", "//a/y/z", "//b/p", "//b/q/r", "//b/q/s", "//b/q/t", "//c/s", "//c/t", "//c/u"});
  DbPipeDb *scan = new DbPipeDb(t);
  DbPipeMapScan ms(scan, "HAcfile", map.get(), 0, "file(s) not on client");
  Error e;
  EXPECT_EQ(Drain(&ms, "HAcfile", &e), (Rows{"//a/x", "//a/y/z", "//b/p"}));
  EXPECT_EQ(ms.Count(), 3);
  // //b/q/r is read and the rest of //b/q/ skipped; //c/s is read once,
  // found past the last prefix, and ends the scan.
  EXPECT_EQ(scan->Count(), 5);
  EXPECT_EQ(ms.Reason(0), nullptr);
  EXPECT_FALSE(e.Test()) << Msg(e);
}

TEST_F(PipeRoot, MapScanRecordsBetweenPrefixesAreNotRead) {
  auto map = Map({"//a/... //x/a/...", "//m/... //x/m/..."});
  std::vector<std::string> rows = {"//a/1", "//a/2"};
  for (int i = 0; i < 50; i++) rows.push_back("//f/" + std::to_string(i));
  rows.push_back("//m/1");
  DbTable *t = Have(rows);
  DbPipeDb *scan = new DbPipeDb(t);
  DbPipeMapScan ms(scan, "HAcfile", map.get(), 0, "r");
  Error e;
  EXPECT_EQ(Drain(&ms, "HAcfile", &e), (Rows{"//a/1", "//a/2", "//m/1"}));
  EXPECT_EQ(scan->Count(), 4);  // //f/0 once, then positioned at //m/
}

// Skipping a subdirectory positions at the cut path with the lowest other
// key values: every revision of a file named like the cut path stays.
TEST_F(PipeRoot, MapScanSkipKeepsEveryRevisionAfterTheCut) {
  auto map = Map({"//b/* //x/b/*"});
  DbTable *t =
      Rev({"//b/p#1", "//b/q/r#3", "//b/q/r#2", "//b/q0#5", "//b/q0#4", "//b/q0#3", "//b/q1/z#1"});
  DbPipeMapScan ms(new DbPipeDb(t), "REdfile", map.get(), 0, "no such file(s)");
  Error e;
  EXPECT_EQ(Drain(&ms, "REdfile,RErev", &e), (Rows{"//b/p#1", "//b/q0#5", "//b/q0#4", "//b/q0#3"}));
}

TEST_F(PipeRoot, MapScanWithoutTableThenSetMap) {
  DbTable *t = Have({"//a/x", "//b/y"});
  DbPipeMapScan ms(new DbPipeDb(t), "HAcfile", nullptr, 0, "file(s) not on client");
  Error e;
  EXPECT_EQ(Drain(&ms, "HAcfile", &e), Rows{});
  EXPECT_STREQ(ms.Reason(0), "file(s) not on client");

  auto a = Map({"//a/... //x/..."});
  ms.SetMap(a.get());
  EXPECT_EQ(Drain(&ms, "HAcfile", &e), Rows{"//a/x"});
  // Replacing the table starts over at its first prefix.
  auto both = Map({"//a/... //x/...", "//b/... //y/..."});
  both->SetReason("the table's own reason");
  ms.SetMap(both.get());
  EXPECT_EQ(Drain(&ms, "HAcfile", &e), (Rows{"//a/x", "//b/y"}));
  auto none = Map({"//z/... //x/..."});
  none->SetReason("the table's own reason");
  ms.SetMap(none.get());
  EXPECT_EQ(Drain(&ms, "HAcfile", &e), Rows{});
  EXPECT_STREQ(ms.Reason(3), "the table's own reason");
}

TEST_F(PipeRoot, MapScanPosition) {
  auto map = Map({"//a/... //x/a/...", "//b/... //x/b/..."});
  DbTable *t = Have({"//0", "//a/x", "//b/p", "//b/r", "//b/s", "//c/s"});
  DbPipeMapScan ms(new DbPipeDb(t), "HAcfile", map.get(), 0, "r");
  DmrHave key;
  Error e;
  struct Case {
    const char *key;
    Rows want;
  } cases[] = {
      {"//b/q", {"//b/r", "//b/s"}},                 // inside the second prefix: at the key
      {"//", {"//a/x", "//b/p", "//b/r", "//b/s"}},  // before every prefix
      {"//a/zz", {"//b/p", "//b/r", "//b/s"}},
      {"//ab", {"//b/p", "//b/r", "//b/s"}},  // between prefixes: at the next one
      {"//b", {"//b/p", "//b/r", "//b/s"}},
      {"//c", {}},  // past every prefix
  };
  for (const Case &c : cases) {
    key.HAcfile.Set(c.key);
    ms.Position(&key);
    EXPECT_EQ(Drain(&ms, "HAcfile", &e), c.want) << c.key;
  }
}

TEST_F(PipeRoot, MapCheckKeepsWhatTheTableMaps) {
  auto map = Map({"//a/... //x/a/...", "-//a/n/... //x/a/n/...", "//a/n/keep //x/keep"});
  DbTable *t = Have({"//a/m/f", "//a/n/f", "//a/n/keep", "//c/f"});
  DbPipeMapCheck mc(new DbPipeDb(t), "HAcfile", map.get(), 0, "file(s) not in client view");
  Error e;
  EXPECT_EQ(Drain(&mc, "HAcfile", &e), (Rows{"//a/m/f", "//a/n/keep"}));
  EXPECT_EQ(mc.Count(), 2);

  // Without a table nothing passes, and the given reason explains it.
  DbPipeMapCheck none(new DbPipeDb(t), "HAcfile", nullptr, 1, "file(s) not in client view");
  EXPECT_EQ(Drain(&none, "HAcfile", &e), Rows{});
  EXPECT_STREQ(none.Reason(0), "file(s) not in client view");

  // The other direction checks the right side.
  auto rmap = Map({"//x/... //a/m/..."});
  none.SetMap(rmap.get());
  EXPECT_EQ(Drain(&none, "HAcfile", &e), Rows{"//a/m/f"});
}

TEST_F(PipeRoot, MapJoinKeepsPatternsThatMeetTheTable) {
  auto map = Map({"//a/x/... //c/..."});
  DbTable *t = Have({"//a/...", "//a/x/f", "//a/y/*", "//b/..."});
  DbPipeMapJoin mj(new DbPipeDb(t), "HAcfile", map.get(), 0, "r");
  Error e;
  EXPECT_EQ(Drain(&mj, "HAcfile", &e), (Rows{"//a/...", "//a/x/f"}));
  DbPipeMapJoin none(new DbPipeDb(t), "HAcfile", nullptr, 0, "r");
  EXPECT_EQ(Drain(&none, "HAcfile", &e), Rows{});
}

TEST_F(PipeRoot, MapTransAddsTheTranslation) {
  auto map = Map({"//depot/... //c/..."});
  DbTable *t = Table(DBT_HAVE);
  for (const char *d : {"//depot/a/f", "//other/g"}) {
    DmrHave h;
    h.HAcfile.Set(d);  // keyed by HAcfile: the path to translate
    h.HAdfile.Set(d);
    Put(t, &h);
  }
  DbPipeMapTrans mt(new DbPipeDb(t), "HAdfile", map.get(), 0, "r", "DIdir");
  const DbRecord *s = mt.Schema();
  ASSERT_EQ(s->Count(), dbTables()[DBT_HAVE].Current()->Count() + 1);
  EXPECT_EQ(s->FindField("DIdir")->type, DBT_KEY);
  Error e;
  EXPECT_EQ(Drain(&mt, "HAdfile,DIdir", &e), Rows{"//depot/a/f#//c/a/f"});
  EXPECT_EQ(mt.Count(), 1);
  // Positioning goes to the input.
  void *key = s->NewRecord();
  s->FindField("HAcfile")->SetData(key, "//depot/b");
  mt.Position(key);
  EXPECT_EQ(Drain(&mt, "DIdir", &e), Rows{});
  s->FreeRecord(key);
}

// Three lines, counted from the one tried first (written last): line 2 is
// //x/..., and selects input 2.
TEST_F(PipeRoot, SwitchReadsFromTheInputOfTheDecidingLine) {
  auto map = Map({"//x/... //t0/x/...", "//y/... //t1/y/...", "//z/... //t2/z/..."});
  DbPipe *shared = HaveArray({"//t2/z/a", "//t1/y/b"});
  DbPipe *in[3] = {shared, shared, HaveArray({"//t0/x/f", "//t0/x/g", "//t1/y/h"})};
  in[2]->SetReason("third");
  DbPipeSwitch sw(in, 3, "HAcfile", map.get(), "DIwhich");
  const DbRecord *s = sw.Schema();
  ASSERT_EQ(s->Count(), dbTables()[DBT_HAVE].Current()->Count() + 1);
  Error e;
  // Before any Position: input 0, whose first record does not translate
  // back through line 0.
  EXPECT_EQ(Drain(&sw, "HAcfile,DIwhich", &e), Rows{});

  void *key = s->NewRecord();
  s->FindField("HAcfile")->SetData(key, "//z/a");
  sw.Position(key);
  EXPECT_EQ(Drain(&sw, "HAcfile,DIwhich", &e), (Rows{"//z/a#0"}));

  s->FindField("HAcfile")->SetData(key, "//x/f");
  sw.Position(key);
  // A record outside the line's right side ends the run.
  EXPECT_EQ(Drain(&sw, "HAcfile,DIwhich", &e), (Rows{"//x/f#2", "//x/g#2"}));

  s->FindField("HAcfile")->SetData(key, "//y/b");
  sw.Position(key);
  EXPECT_EQ(Drain(&sw, "HAcfile,DIwhich", &e), (Rows{"//y/b#1"}));

  s->FindField("HAcfile")->SetData(key, "//w/nothing");
  sw.Position(key);
  EXPECT_EQ(Drain(&sw, "HAcfile", &e), Rows{});
  s->FreeRecord(key);
  EXPECT_STREQ(sw.Reason(0), "third");
  EXPECT_FALSE(e.Test()) << Msg(e);
}

// A directory listing's chain: the map scan positions the switch, which
// positions the input of each depot.
TEST_F(PipeRoot, MapScanOverSwitch) {
  auto depots = Map({"//depot/... //depot/...", "//spare/... //spare/..."});
  auto view = Map({"//depot/a/... //c/a/...", "//spare/... //c/s/..."});
  DbTable *t = Rev({"//depot/a/1#1", "//depot/b/2#1", "//spare/x#2", "//spare/y#1"});
  DbPipe *in[2] = {new DbPipeDb(t), nullptr};
  in[1] = in[0];
  DbPipeSwitch *sw = new DbPipeSwitch(in, 2, "REdfile", depots.get(), nullptr);
  DbPipeMapScan ms(sw, "REdfile", view.get(), 0, "no such file(s)");
  Error e;
  EXPECT_EQ(Drain(&ms, "REdfile,RErev", &e), (Rows{"//depot/a/1#1", "//spare/x#2", "//spare/y#1"}));
}

// For random tables of odd patterns, scanning only the mapped ranges and
// then checking gives exactly what checking every row gives, from the
// start and from any position.
TEST_F(PipeRoot, MapScanLosesNoMappedRow) {
  std::mt19937 rng(77);
  const char *atoms[] = {"a", "b", "/", "*", "...", "%1", "0", "-", ".", "\xff"};
  auto text = [&](int max, int first, int n) {
    std::string s = "//";
    for (int k = 1 + rng() % max; k > 0; k--) s += atoms[first + rng() % n];
    return s;
  };
  std::set<std::string> paths;
  while (paths.size() < 300)
    paths.insert(text(8, 0, 3) + (rng() % 4 ? "" : text(3, 6, 4).substr(2)));
  DbTable *t = Have(std::vector<std::string>(paths.begin(), paths.end()));

  for (int round = 0; round < 200; round++) {
    MapList map;
    for (int n = 1 + rng() % 4; n > 0; n--) {
      std::string p = text(6, 0, 10);
      map.Insert(StrRef(p.c_str()), StrRef(p.c_str()), (int)(rng() % 3));
    }
    DmrHave key;
    key.HAcfile.Set(rng() % 2 ? "" : text(6, 0, 3).c_str());
    for (int positioned = 0; positioned < 2; positioned++) {
      // Both chains scan the one table, whose cursor they share: read one
      // to its end before the other starts.
      Error e;
      DbPipeDb *all = new DbPipeDb(t);
      DbPipeMapCheck want(all, "HAcfile", &map, 0, "r");
      if (positioned) want.Position(&key);
      Rows w = Drain(&want, "HAcfile", &e);
      DbPipeDb *some = new DbPipeDb(t);
      DbPipeMapCheck got(new DbPipeMapScan(some, "HAcfile", &map, 0, "r"), "HAcfile", &map, 0, "r");
      if (positioned) got.Position(&key);
      Rows g = Drain(&got, "HAcfile", &e);
      ASSERT_EQ(g, w) << "round " << round << (positioned ? " from " : "") << key.HAcfile.Text();
      EXPECT_LE(some->Count(), all->Count());
      ASSERT_FALSE(e.Test()) << Msg(e);
    }
  }
}

// A map stage that passed nothing explains it with its table's reason when
// the table has one, else with the reason it was given; without a table,
// with the given one.
TEST_F(PipeRoot, MapStagesReason) {
  DbTable *t = Have({"//a/x", "//b/y"});
  auto own = Map({"//z/... //c/..."});
  own->SetReason("file(s) not in client view");
  auto plain = Map({"//z/... //c/..."});
  struct Case {
    const char *stage;
    std::function<DbPipe *(DbPipe *, const MapApi *)> build;
  } cases[] = {
      {"scan",
       [](DbPipe *in, const MapApi *m) { return new DbPipeMapScan(in, "HAcfile", m, 0, "given"); }},
      {"check", [](DbPipe *in,
                   const MapApi *m) { return new DbPipeMapCheck(in, "HAcfile", m, 0, "given"); }},
      {"join",
       [](DbPipe *in, const MapApi *m) { return new DbPipeMapJoin(in, "HAcfile", m, 0, "given"); }},
      {"trans",
       [](DbPipe *in, const MapApi *m) {
         return new DbPipeMapTrans(in, "HAcfile", m, 0, "given", "DIx");
       }},
  };
  for (const Case &c : cases) {
    const std::pair<const MapApi *, const char *> maps[] = {
        {own.get(), "file(s) not in client view"}, {plain.get(), "given"}, {nullptr, "given"}};
    for (const auto &m : maps) {
      DbPipeDb *scan = new DbPipeDb(t);
      std::unique_ptr<DbPipe> p(c.build(scan, m.first));
      Error e;
      EXPECT_EQ(Drain(p.get(), "HAcfile", &e), Rows{}) << c.stage;
      EXPECT_STREQ(p->Reason(0), m.second) << c.stage;
    }
  }
}

// Patterns are counted strings: one holding a NUL must not make the scan
// read past a shorter path that the NUL-cut prefix seems to start.
TEST_F(PipeRoot, MapScanPrefixWithANul) {
  DbTable *t = Have({"//a", "//a/x", "//ab"});
  const std::string pattern("//a\0bcdef*", 10);
  for (int flag = 0; flag < 2; flag++) {
    MapList map;
    std::string p = pattern + (flag ? "/..." : "");
    map.Insert(StrRef(p.data(), (int)p.size()), StrRef(p.data(), (int)p.size()));
    DbPipeMapScan ms(new DbPipeDb(t), "HAcfile", &map, 0, "r");
    Error e;
    EXPECT_EQ(Drain(&ms, "HAcfile", &e).size(), 0u);
    EXPECT_FALSE(e.Test());
  }
}
