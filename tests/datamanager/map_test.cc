// Mapping tables: pattern checks, matching, translation both ways, joins,
// disambiguation and fixed prefixes.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "debug.h"
#include "maplist.h"
#include "naivematch.h"

namespace {

// A table written as view lines, first line first; a leading "-" or "+"
// gives the type. The right side may be omitted.
void Build(MapList &m, const std::vector<std::string> &lines) {
  for (const std::string &l : lines) {
    std::string s = l;
    int type = MapInclude;
    if (!s.empty() && s[0] == '-')
      type = MapExclude, s.erase(0, 1);
    else if (!s.empty() && s[0] == '+')
      type = MapOverlay, s.erase(0, 1);
    size_t sp = s.find(' ');
    std::string left = s.substr(0, sp), right = sp == std::string::npos ? "" : s.substr(sp + 1);
    m.Insert(StrRef(left.c_str()), StrRef(right.c_str()), type);
  }
}

// Every line from the head as "T left right".
std::vector<std::string> Lines(const MapList &m) {
  std::vector<std::string> out;
  for (int i = 0; i < m.Count(); i++) {
    std::string t = m.GetType(i) == MapExclude ? "-" : m.GetType(i) == MapOverlay ? "+" : "";
    out.push_back(t + m.GetHalf(i, 0)->Text().Text() + " " + m.GetHalf(i, 1)->Text().Text());
  }
  return out;
}

std::string Trans(const MapList &m, int dir, const char *path, int *index = nullptr) {
  StrBuf out;
  int i = m.Translate(dir, StrRef(path), &out);
  if (index) *index = i;
  return i < 0 ? "-" : out.Text();
}

std::string Wild(int n, const char *w) {
  std::string s = "//d/";
  for (int i = 0; i < n; i++) s += std::string(w) + "x";
  return s;
}

TEST(MapChar, ClassifiesPatterns) {
  struct Case {
    const char *pattern;
    const char *classes;     // one digit per position
    std::vector<int> slots;  // slots of the wildcards in order
  } cases[] = {
      {"a/b", "121", {}},     {"...%1*", "534", {20, 1, 10}},
      {"....", "51", {20}},  // dots first, then a plain dot
      {"%%1", "13", {1}},    // a lone % is a character
      {"%x..", "1111", {}},   {"**...*", "4454", {10, 11, 20, 12}},
      {"%9%0", "33", {9, 0}},
  };
  for (const Case &c : cases) {
    MapHalf h{StrRef(c.pattern)};
    std::string classes;
    std::vector<int> slots;
    for (const MapChar *m = h.Chars(); m->cc != cEND; m++) {
      classes += (char)('0' + m->cc);
      if (m->IsWild()) slots.push_back(m->slot);
    }
    EXPECT_EQ(classes, c.classes) << c.pattern;
    EXPECT_EQ(slots, c.slots) << c.pattern;
  }
  MapHalf h{StrRef("//depot/ab*c")};
  EXPECT_EQ(h.FixedLen(), 10);
  EXPECT_TRUE(h.IsWild());
  MapHalf f{StrRef("//depot/abc")};
  EXPECT_EQ(f.FixedLen(), 11);
  EXPECT_FALSE(f.IsWild());
}

TEST(MapValidate, LineChecks) {
  const std::string stars60 = Wild(60, "*"), dots40 = Wild(40, "...");
  struct Case {
    const char *left, *right, *message;  // message empty when valid
  } cases[] = {
      {"//depot/.../a/...", "//c/.../a/...", ""},
      {"//d/.../.../...", "//c/.../.../...", ""},  // three pass
      {"//d/.../.../.../...", "//c/...", "Only one ... permitted in '//d/.../.../.../...'."},
      {"//d/*/*/*/*/*/*/*/*/*/*", "//c/*/*/*/*/*/*/*/*/*/*", ""},
      {"//d/*/*/*/*/*/*/*/*/*/*/*", "//c/...", "Too many *'s in '//d/*/*/*/*/*/*/*/*/*/*/*'."},
      {"%1/%1", "%1", "Duplicate wildcards in '%1/%1'."},
      {"//d/a", "//c/%2/%2", "Duplicate wildcards in '//c/%2/%2'."},
      {"//depot/%1/x/*", "//c/%1/*", ""},
      {"//depot/%1/%2", "//c/%2/%1", ""},
      {"//depot/*", "//c/...", "Incompatible wildcards '//depot/*' <-> '//c/...'."},
      {"//depot/%1", "//c/%2", "Incompatible wildcards '//depot/%1' <-> '//c/%2'."},
      {"//depot/*/*", "//c/*", "Incompatible wildcards '//depot/*/*' <-> '//c/*'."},
      {"//depot/...", "", ""},  // one-sided
      // Sixty stars or forty dots are refused, not written past the slots.
      {stars60.c_str(), "//c/...", nullptr},
      {dots40.c_str(), "//c/...", nullptr},
  };
  for (const Case &c : cases) {
    Error e;
    MapList::ValidateLine(StrRef(c.left), StrRef(c.right), &e);
    if (!c.message) {
      EXPECT_TRUE(e.IsError()) << c.left;
      continue;
    }
    StrBuf msg;
    e.Fmt(&msg);
    EXPECT_EQ(std::string(msg.Text()), *c.message ? std::string(c.message) + "\n" : "") << c.left;
  }
}

TEST(MapValidate, TableSide) {
  MapList m;
  Build(m, {"//d/... //c/...", "//d/%1%1 //c/x"});
  Error e;
  m.Validate(1, &e);
  EXPECT_FALSE(e.Test());
  m.Validate(0, &e);
  EXPECT_TRUE(e.CheckId(ErrMap::Duplicate));
}

TEST(MapMatch, Patterns) {
  struct Case {
    const char *pattern, *path;
    int match;
  } cases[] = {
      {"//depot/*", "//depot/a", 1},
      {"//depot/*", "//depot/a/b", 0},
      {"//depot/*", "//depot/", 1},
      {"//depot/...", "//depot/", 1},
      {"//depot/...", "//depot/a/b", 1},
      {"//depot/...", "//depot", 0},
      {"//Depot/...", "//depot/a", 0},
      {"//depot/*/x.c", "//depot/a/x.c", 1},
      {"//depot/...x.c", "//depot/a/x.c/x.c", 1},
      {"//depot/%1.c", "//depot/a.c", 1},
      {"//depot/%1.c", "//depot/a/b.c", 0},
      {"//depot/a", "//depot/a", 1},
      {"//depot/a", "//depot/ab", 0},
      {"//depot/ab", "//depot/a", 0},
      {"//depot/a...", "//depot/a", 1},
      {"//*/*", "//d/x", 1},
      {"", "", 1},
      {"", "x", 0},
      {"*", "", 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(MapList::Match(StrRef(c.pattern), StrRef(c.path)), c.match)
        << c.pattern << " " << c.path;
}

TEST(MapMatch, BacktrackedValues) {
  MapList m;
  Build(m, {"//depot/...x.c //c/[...]"});
  EXPECT_EQ(Trans(m, 0, "//depot/a/x.c/x.c"), "//c/[a/x.c/]");
  MapList n;
  Build(n, {"//d/*-*-* //c/1=*,2=*,3=*"});
  // Earlier wildcards take as much as they can.
  EXPECT_EQ(Trans(n, 0, "//d/a-b-c-d-e"), "//c/1=a-b-c,2=d,3=e");
}

// Without checks, a repeated positional lets the later value win.
TEST(MapMatch, RepeatedPositional) {
  MapList m;
  Build(m, {"//d/%1/%1 //c/%1"});
  EXPECT_EQ(Trans(m, 0, "//d/a/b"), "//c/b");
}

// Patterns with more wildcards than slots match nothing and never write past
// the slots, whichever side the surplus is on.
TEST(MapMatch, TooManyWildcards) {
  MapList m;
  std::string stars = Wild(25, "*"), dots = Wild(40, "..."), pos;
  for (int i = 0; i < 40; i++) pos += "%1";
  Build(m, {"//d/... //c/...", stars + " //c/" + stars.substr(4),
            "//d/y" + dots.substr(4) + " //c/...", "//e/... " + dots, "//f/" + pos + " //c/%1"});
  std::string path = "//d/";
  for (int i = 0; i < 25; i++) path += "ax";
  EXPECT_EQ(Trans(m, 0, path.c_str()), "//c/" + path.substr(4));
  EXPECT_EQ(Trans(m, 0, "//d/yxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"),
            "//c/yxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  EXPECT_EQ(Trans(m, 0, "//e/a"), "-");
  EXPECT_EQ(Trans(m, 0, "//f/aaaa"), "-");
  EXPECT_EQ(m.Check(1, StrRef(dots.c_str())), -1);
  EXPECT_EQ(MapList::Match(StrRef(stars.c_str()), StrRef(path.c_str())), 0);
  // Nor do they meet anything.
  MapList one;
  Build(one, {"//... //..."});
  std::unique_ptr<MapList> j(MapList::Join(&m, 0, &one, 0));
  EXPECT_EQ(j->Count(), 1);
}

TEST(MapMatch, SameValuesAsPlainBacktracking) {
  std::mt19937 rng(1234);
  const char *atoms[] = {"a", "b", "/", "*", "...", "%1", "%2", "%1"};
  const char *letters = "ab/";
  for (int round = 0; round < 20000; round++) {
    std::string pat, path;
    int n = 1 + rng() % 7;
    for (int i = 0; i < n; i++) pat += atoms[rng() % 8];
    n = rng() % 9;
    for (int i = 0; i < n; i++) path += letters[rng() % 3];
    MapHalf h{StrRef(pat.c_str())};
    MapParams got, want;
    if (h.IsBad()) {
      ASSERT_EQ(h.Match(StrRef(path.c_str()), got), 0) << pat;
      continue;
    }
    int g = h.Match(StrRef(path.c_str()), got);
    int w = NaiveMatch(h.Chars(), path, 0, want);
    ASSERT_EQ(g, w) << pat << " " << path;
    if (!g) continue;
    for (int s = 0; s < kMapSlots; s++) {
      ASSERT_EQ(got.start[s], want.start[s]) << pat << " " << path << " slot " << s;
      ASSERT_EQ(got.end[s], want.end[s]) << pat << " " << path << " slot " << s;
    }
  }
}

// Ten stars against one long component: the failing states are remembered
// and each wildcard passes over the path about once, so this finishes at
// once (plain backtracking would take aeons, remembering failures alone
// still seconds).
TEST(MapMatch, TenStarsLongComponent) {
  std::string pat = "//d/*a*a*a*a*a*a*a*a*a*b";
  std::string path = "//d/" + std::string(20000, 'a');
  EXPECT_EQ(MapList::Match(StrRef(pat.c_str()), StrRef(path.c_str())), 0);
  path += "b";
  EXPECT_EQ(MapList::Match(StrRef(pat.c_str()), StrRef(path.c_str())), 1);
  std::string dots = "//d/...a...a...b";
  std::string deep = "//d/";
  for (int i = 0; i < 500; i++) deep += "a/";
  EXPECT_EQ(MapList::Match(StrRef(dots.c_str()), StrRef(deep.c_str())), 0);
}

// A view and paths translated both ways; "-" for no translation.
struct TransCase {
  int dir;
  const char *path, *result;
  int index;
};

void CheckTable(const std::vector<std::string> &view, const std::vector<TransCase> &cases) {
  MapList m;
  Build(m, view);
  for (const TransCase &c : cases) {
    int index;
    EXPECT_EQ(Trans(m, c.dir, c.path, &index), c.result) << c.dir << " " << c.path;
    EXPECT_EQ(index, c.index) << c.dir << " " << c.path;
    EXPECT_EQ(m.Check(c.dir, StrRef(c.path)), c.index) << c.dir << " " << c.path;
  }
}

TEST(MapTranslate, UnmapWrittenLast) {
  CheckTable({"//depot/... //c/...", "-//depot/secret/... //c/secret/..."},
             {{0, "//depot/secret/f", "-", -1},
              {0, "//depot/pub/f", "//c/pub/f", 1},
              {1, "//c/secret/f", "-", -1},
              {1, "//c/pub/f", "//depot/pub/f", 1},
              {0, "//other/f", "-", -1}});
}

TEST(MapTranslate, LaterLinesWin) {
  CheckTable({"//depot/... //c/...", "//depot/a/... //c/x/...", "+//depot/b/... //c/y/...",
              "-//depot/a/old/... //c/x/old/...", "//depot/a/old/keep //c/kept"},
             {{0, "//depot/a/f", "//c/x/f", 3},
              {0, "//depot/b/f", "//c/y/f", 2},
              {0, "//depot/z/f", "//c/z/f", 4},
              {0, "//depot/a/old/f", "-", -1},
              {0, "//depot/a/old/keep", "//c/kept", 0},
              {1, "//c/kept", "//depot/a/old/keep", 0},
              {1, "//c/x/f", "//depot/a/f", 3},
              {1, "//c/y/f", "//depot/b/f", 2},
              {1, "//c/x/old/f", "-", -1},
              {1, "//c/a/f", "//depot/a/f", 4}});
}

TEST(MapTranslate, WildcardKinds) {
  CheckTable({"//d/*.c //c/src/*.c", "//d/%1/%2/... //c/%2/%1/...", "//d/top/* //c/flat/*",
              "//d/x/*/*.h //c/inc/*-*.h"},
             {{0, "//d/a.c", "//c/src/a.c", 3},
              {0, "//d/a/b.c", "-", -1},  // no line takes the slash
              {0, "//d/p/q/r/s", "//c/q/p/r/s", 2},
              {0, "//d/p/q/", "//c/q/p/", 2},
              {1, "//c/q/p/r/s", "//d/p/q/r/s", 2},
              {0, "//d/top/f", "//c/flat/f", 1},
              {0, "//d/top/f/g", "//c/f/top/g", 2},
              {0, "//d/top/f/", "//c/f/top/", 2},  // "..." takes an empty value
              {0, "//d/x/a/b.h", "//c/inc/a-b.h", 0},
              {1, "//c/inc/a-b.h", "//d/x/a/b.h", 0},
              {1, "//c/src/a.c", "//d/a.c", 3}});
}

TEST(MapTranslate, OneLineOnly) {
  MapList m;
  Build(m, {"//d/... //c/...", "//d/a/... //x/..."});
  StrBuf out;
  EXPECT_EQ(m.Translate(0, StrRef("//d/a/f"), &out, 1), 1);
  EXPECT_STREQ(out.Text(), "//c/a/f");
  out.Set("unset");
  EXPECT_EQ(m.Translate(0, StrRef("//d/b/f"), &out, 0), -1);
  EXPECT_STREQ(out.Text(), "unset");
}

TEST(MapList, Queries) {
  MapList m;
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_FALSE(m.IsSingle());
  Build(m, {"-//d/x //c/x"});
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_TRUE(m.IsSingle());
  Build(m, {"+//d/... //c/..."});
  EXPECT_FALSE(m.IsEmpty());
  EXPECT_FALSE(m.IsSingle());
  EXPECT_EQ(m.GetType(0), MapOverlay);
  EXPECT_EQ(m.GetType(1), MapExclude);
  EXPECT_EQ(m.GetType(2), MapInclude);
  EXPECT_EQ(m.GetHalf(2, 0), nullptr);
  EXPECT_EQ(m.GetHalf(-1, 0), nullptr);
  EXPECT_STREQ(m.GetHalf(1, 1)->Text().Text(), "//c/x");

  MapList both;
  both.InsertMap(m, 1, 1);
  EXPECT_EQ(Lines(both), (std::vector<std::string>{"+//d/... //c/...", "+//c/... //d/...",
                                                   "-//d/x //c/x", "-//c/x //d/x"}));
  m.Reverse();
  EXPECT_EQ(Lines(m), (std::vector<std::string>{"-//d/x //c/x", "+//d/... //c/..."}));
  m.Clear();
  EXPECT_EQ(m.Count(), 0);
  EXPECT_EQ(m.Reason(), nullptr);
}

TEST(MapList, Dump) {
  MapList m;
  Build(m, {"//d/... //c/...", "-//d/x/... //c/x/...", "+//d/y //c/y"});
  testing::internal::CaptureStdout();
  m.Dump("test");
  std::unique_ptr<MapStrings> s(m.Strings(0));
  s->Dump();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "map test:\n\t+ //d/y -> //c/y\n\t- //d/x/... -> //c/x/...\n\t  //d/... -> //c/...\n"
            "strings for map:\n\t-> 0: //d/ (1)\n");
}

TEST(MapList, TranslationTrace) {
  MapList m;
  Build(m, {"//d/... //c/..."});
  zqdebug.SetLevel(DT_MAP, 5);
  testing::internal::CaptureStdout();
  Trans(m, 0, "//d/a");
  std::string out = testing::internal::GetCapturedStdout();
  zqdebug.SetLevel(DT_MAP, 0);
  EXPECT_EQ(out, "MapTrans: //d/a (0) -> //c/a\n");
}

TEST(MapJoin, Examples) {
  struct Case {
    std::vector<std::string> first, second;
    std::vector<std::string> joined;  // from the head
  } cases[] = {
      {{"//depot/... //c/..."}, {"//depot/pub/..."}, {"//depot/pub/... //c/pub/..."}},
      {{"//depot/*.c //c/*.c"}, {"//depot/a*"}, {"//depot/a%1.c //c/a%1.c"}},
      {{"//d/... //c/..."}, {"//d/..."}, {"//d/... //c/..."}},
      {{"//d/* //c/*"}, {"//d/a/b"}, {}},
      {{"//d/... //c/..."}, {"//d/*"}, {"//d/%1 //c/%1"}},
      {{"//d/... //c/...", "-//d/s/... //c/s/..."},
       {"//d/...", "-//d/p/..."},
       {"-//d/s/... //c/s/...", "-//d/p/... //c/p/...", "//d/... //c/..."}},
  };
  for (const Case &c : cases) {
    MapList a, b;
    Build(a, c.first);
    Build(b, c.second);
    std::unique_ptr<MapList> j(MapList::Join(&a, 0, &b, 0));
    EXPECT_EQ(Lines(*j), c.joined) << c.first[0] << " " << c.second[0];
  }
}

// Ten stars need ten new positionals: %1 to %9, then %0.
TEST(MapJoin, TenStars) {
  MapList view, prot;
  std::string ten = "//d/*a*a*a*a*a*a*a*a*a*";
  Build(view, {ten + " " + ten});
  Build(prot, {"//..."});
  std::unique_ptr<MapList> j(MapList::Join(&view, 0, &prot, 0));
  std::string pos = "//d/%1a%2a%3a%4a%5a%6a%7a%8a%9a%0";
  EXPECT_EQ(Lines(*j), (std::vector<std::string>{pos + " " + pos}));
  EXPECT_EQ(Trans(*j, 0, "//d/1a2a3a4a5a6a7a8a9a10"), "//d/1a2a3a4a5a6a7a8a9a10");
}

// A pair whose ways of meeting explode: the walk gives up, and where the
// pair would cut access the whole line is cut instead.
TEST(MapJoin, ExplodingPairIsCutWhole) {
  std::string ten = "//d/*a*a*a*a*a*a*a*a*a*", longA = "//d/" + std::string(62, 'a');
  MapList view, prot;
  Build(view, {ten + " //c/*a*a*a*a*a*a*a*a*a*"});
  Build(prot, {"//d/...", "-" + longA});
  std::unique_ptr<MapList> j(MapList::Join(&view, 0, &prot, 0));
  EXPECT_EQ(Trans(*j, 0, longA.c_str()), "-");
  EXPECT_EQ(j->GetType(0), MapExclude);

  MapList d;
  Build(d, {ten + " //c/*a*a*a*a*a*a*a*a*a*", longA + " //c/x"});
  d.Disambiguate();
  EXPECT_EQ(Trans(d, 1, "//c/x"), longA);
  EXPECT_EQ(Trans(d, 0, "//d/aaaaaaaaaa"), "-");
}

// Eleven wildcards meeting a "..." need eleven new positionals, one more
// than exist. Such an intersection cannot be written; where it would have
// cut access, the whole pair is cut instead of the unmap being lost.
TEST(MapJoin, TooManyNewPositionalsNeverWidenAccess) {
  const std::string eleven = "//d/x/*/%1/%2/%3/%4/%5/%6/%7/%8/%9/%0";
  const std::string deep = "//d/x/a/b/c/d/e/f/g/h/i/j/k";
  struct Case {
    const char *what;
    std::vector<std::string> first, second;
    int side1, compose;
    std::vector<std::pair<std::string, std::string>> paths;  // path, result
  } cases[] = {
      // An argument against protections that grant //d/x/a/b/... and then
      // take all of //d/x/ away.
      {"restrict by a later unmap",
       {eleven + " " + eleven},
       {"//d/x/a/b/...", "-//d/x/..."},
       0,
       0,
       {{deep, "-"}, {"//d/x/a/b/c/d/e/f/g/h/i/j", "-"}}},
      // The same pair the other way round: the granting line is newer.
      {"restrict by an earlier unmap",
       {eleven + " " + eleven},
       {"-//d/x/...", "//d/x/a/b/..."},
       0,
       0,
       {{deep, deep}}},
      // A branch view composed with a client view that unmaps the target.
      {"compose through an unmap",
       {eleven + " //e/x/*/%1/%2/%3/%4/%5/%6/%7/%8/%9/%0"},
       {"//e/x/a/b/... //c/...", "-//e/x/... //c/x/..."},
       1,
       1,
       {{deep, "-"}}},
  };
  for (const Case &c : cases) {
    MapList a, b;
    Build(a, c.first);
    Build(b, c.second);
    std::unique_ptr<MapList> j(c.compose ? MapList::Join2(&a, c.side1, &b, 0)
                                         : MapList::Join(&a, c.side1, &b, 0));
    for (const auto &p : c.paths) EXPECT_EQ(Trans(*j, 0, p.first.c_str()), p.second) << c.what;
  }

  // Disambiguation: the newer unmap hides the whole of the older line.
  MapList v;
  Build(v, {eleven + " //c/*/%1/%2/%3/%4/%5/%6/%7/%8/%9/%0", "-//d/x/... //c/..."});
  ASSERT_EQ(Trans(v, 0, deep.c_str()), "-");
  v.Disambiguate();
  EXPECT_EQ(Trans(v, 0, deep.c_str()), "-");
  EXPECT_EQ(Trans(v, 1, "//c/a/b/c/d/e/f/g/h/i/j/k"), "-");
}

// When the walk backs up, the values of every wildcard set after the way
// it resumes was pushed are undone: a "*" that met an open "..." followed
// by text keeps no character of a way that failed.
TEST(MapJoin, AbandonedWaysLeaveNoValues) {
  MapList view, prot;
  Build(view, {"//d/*/*.c //c/*/*.c"});
  Build(prot, {"//d/...c"});
  std::unique_ptr<MapList> j(MapList::Join(&view, 0, &prot, 0));
  EXPECT_EQ(Lines(*j), (std::vector<std::string>{"//d/%1/%2.c //c/%1/%2.c"}));
  EXPECT_EQ(Trans(*j, 0, "//d/x/b.c"), "//c/x/b.c");

  MapList first, second;
  Build(first, {"//x/*/* //m/*/*"});
  Build(second, {"//m/...b //e/...b"});
  std::unique_ptr<MapList> c(MapList::Join2(&first, 1, &second, 0));
  EXPECT_EQ(Trans(*c, 0, "//x/ax/b"), "//e/ax/b");
  EXPECT_EQ(Trans(*c, 1, "//e/ax/b"), "//x/ax/b");

  // The newer line hides the older one where their client sides meet.
  MapList ws;
  Build(ws, {"//depot/proj/*/*.c //ws/*/*.c", "//depot/gen/...c //ws/...c"});
  ws.Disambiguate();
  EXPECT_EQ(Trans(ws, 1, "//ws/a/b.c"), "//depot/gen/a/b.c");
  EXPECT_EQ(Trans(ws, 0, "//depot/gen/a/b.c"), "//ws/a/b.c");
  EXPECT_EQ(Trans(ws, 0, "//depot/proj/a/b.c"), "-");
  EXPECT_EQ(Trans(ws, 0, "//depot/proj/a/b.h"), "-");
}

// Meetings of "..." with "..." give joined lines more "..." than a user
// may write. They match like any other line, so the unmaps they carry
// still cut.
TEST(MapJoin, JoinedLinesWithManyDotsMatch) {
  MapList view;
  Build(view, {"//d/p/.../a/... //c/.../a/...", "//d/q/.../b/.../c/... //c/.../b/.../c/..."});
  view.Disambiguate();
  EXPECT_EQ(Trans(view, 1, "//c/x/a/y/b/z/c/w"), "//d/q/x/a/y/b/z/c/w");
  EXPECT_EQ(Trans(view, 0, "//d/q/x/a/y/b/z/c/w"), "//c/x/a/y/b/z/c/w");
  EXPECT_EQ(Trans(view, 0, "//d/p/x/a/y/b/z/c/w"), "-");
  EXPECT_EQ(Trans(view, 0, "//d/p/x/a/y"), "//c/x/a/y");

  MapList client, prot;
  Build(client, {"//d/.../a/... //c/.../a/..."});
  Build(prot, {"//d/.../b/.../c/..."});
  std::unique_ptr<MapList> j(MapList::Join(&client, 0, &prot, 0));
  EXPECT_EQ(Trans(*j, 0, "//d/x/a/y/b/z/c/w"), "//c/x/a/y/b/z/c/w");
  EXPECT_EQ(Trans(*j, 0, "//d/x/b/y/a/z/c/w"), "//c/x/b/y/a/z/c/w");
  EXPECT_EQ(Trans(*j, 0, "//d/x/a/y/c/z/b/w"), "-");
}

// A joined line that the slots cannot hold (twelve "...") or whose text
// would read back as other wildcards cannot be stored: a restriction
// then cuts the whole line where the pair would cut, and never maps a
// path to a wrong place.
TEST(MapJoin, LinesThatCannotBeWrittenAreGivenUp) {
  std::string ten = "...", deep = "//d/";
  for (int i = 0; i < 9; i++) ten = ".../a/" + ten, deep += "x/a/";
  MapList view, prot;
  Build(view, {"//d/" + ten + " //c/" + ten});
  Build(prot, {"//d/...", "-//d/.../b/.../b/..."});
  std::unique_ptr<MapList> j(MapList::Join(&view, 0, &prot, 0));
  EXPECT_EQ(Trans(*j, 0, (deep + "x/b/x/b/x").c_str()), "-");

  // With an empty value the literal "%" and "1" of //c/%*1 would meet and
  // read as a positional.
  MapList odd, fixed;
  Build(odd, {"//d/a* //c/%*1"});
  Build(fixed, {"//d/a"});
  std::unique_ptr<MapList> k(MapList::Join(&odd, 0, &fixed, 0));
  EXPECT_EQ(Trans(*k, 0, "//d/a"), "-");
  EXPECT_EQ(Trans(odd, 0, "//d/a"), "//c/%1");
}

TEST(MapJoin, Compose) {
  MapList branch, client;
  Build(branch, {"//d/main/... //d/rel/..."});
  Build(client, {"//d/... //ws/...", "-//d/rel/doc/... //ws/rel/doc/..."});
  std::unique_ptr<MapList> j(MapList::Join2(&branch, 1, &client, 0));
  EXPECT_EQ(Lines(*j), (std::vector<std::string>{"-//d/main/doc/... //ws/rel/doc/...",
                                                 "//d/main/... //ws/rel/..."}));
  EXPECT_EQ(Trans(*j, 0, "//d/main/a/b"), "//ws/rel/a/b");
  EXPECT_EQ(Trans(*j, 0, "//d/main/doc/x"), "-");
  EXPECT_EQ(Trans(*j, 1, "//ws/rel/a/b"), "//d/main/a/b");
}

TEST(MapJoin, CountForPatterns) {
  MapList view;
  Build(view, {"//d/a/... //c/a/...", "//d/b/*.c //c/b/*.c"});
  EXPECT_EQ(view.JoinCount(0, StrRef("//d/a/x")), 1);
  EXPECT_EQ(view.JoinCount(0, StrRef("//d/b/x/...")), 0);
  EXPECT_EQ(view.JoinCount(0, StrRef("//d/...")), 2);
  EXPECT_EQ(view.JoinCount(1, StrRef("//c/b/*")), 1);
}

TEST(MapDisambiguate, Examples) {
  MapList m;
  Build(m, {"//d/... //c/...", "//d/x/... //c/y/..."});
  m.Disambiguate();
  EXPECT_EQ(Lines(m), (std::vector<std::string>{"//d/x/... //c/y/...", "-//d/x/... //c/x/...",
                                                "-//d/y/... //c/y/...", "//d/... //c/..."}));
  EXPECT_EQ(Trans(m, 1, "//c/x/f"), "-");
  EXPECT_EQ(Trans(m, 1, "//c/y/f"), "//d/x/f");

  MapList o;
  Build(o, {"//d/... //c/...", "+//d/x/... //c/y/..."});
  o.Disambiguate();
  EXPECT_EQ(Lines(o), (std::vector<std::string>{"//d/x/... //c/y/...", "//d/... //c/..."}));

  // Unmaps are carried by what they cut out of older lines.
  MapList u;
  Build(u, {"//d/... //c/...", "-//d/s/... //c/s/..."});
  u.Disambiguate();
  // The left and right meetings give the same unmap; it is kept once.
  EXPECT_EQ(Lines(u), (std::vector<std::string>{"-//d/s/... //c/s/...", "//d/... //c/..."}));
}

TEST(MapStrings, Prefixes) {
  struct Case {
    std::vector<std::string> view;
    std::vector<std::string> prefixes;  // "prefix flag"
  } cases[] = {
      {{"//depot/a/...", "//depot/a/b/*"}, {"//depot/a/ 1"}},
      {{"//depot/a/b/*", "//depot/a/..."}, {"//depot/a/ 1"}},
      {{"//a/...", "//b/*", "//c/x"}, {"//a/ 1", "//b/ 0", "//c/x 0"}},
      {{"//b/*", "-//a/...", "//b/x/*"}, {"//b/ 1"}},
      {{"//d/x*", "//d/y"}, {"//d/x 0", "//d/y 0"}},
      {{"//d/x/*", "//d/*"}, {"//d/ 1"}},
      {{"//d/*/x"}, {"//d/ 1"}},
  };
  for (const Case &c : cases) {
    MapList m;
    Build(m, c.view);
    std::unique_ptr<MapPrefixes> s(m.Prefixes(0));
    std::vector<std::string> got;
    for (int i = 0; i < s->Count(); i++) {
      StrRef p;
      int flag;
      s->Get(i, &p, &flag);
      got.push_back(std::string(p.Text(), (size_t)p.Length()) + " " + std::to_string(flag));
    }
    EXPECT_EQ(got, c.prefixes) << c.view[0];
  }
}

TEST(MapHalf, Order) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"//d/a", "//d/b", -1},    {"//d/...", "//d/a", -1}, {"//d/", "//d/a", -1},
      {"//d/*", "//d/...", 0},   {"//d/a/", "//d/a/", 0},  {"//d/ab", "//d/a*", 1},
      {"//d/a/x", "//d/a-x", 1},
  };
  for (const Case &c : cases) {
    MapHalf a{StrRef(c.a)}, b{StrRef(c.b)};
    int r = a.Compare(b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
  }
}

// Random views of unambiguous lines: each component holds at most one
// wildcard and "..." only ends a pattern, so a path matches a line in one
// way only.
class RandomViews {
 public:
  explicit RandomViews(unsigned seed) : rng(seed) {}

  std::string Component(std::vector<std::string> &wilds) {
    static const char *fixed[] = {"a", "b", "x"};
    switch (rng() % 6) {
      case 0:
        wilds.push_back("*");
        return "*";
      case 1:
        wilds.push_back("*");
        return "x*";
      case 2:
        wilds.push_back("*");
        return "*.c";
      default:
        return fixed[rng() % 3];
    }
  }

  // Left pattern under from, right under to, with the same wildcards;
  // positionals may swap places between the sides.
  void Line(const std::string &from, const std::string &to, std::string *l, std::string *r) {
    std::vector<std::string> wl, wr;
    int n = rng() % 3;
    std::vector<std::string> lc, rc;
    for (int i = 0; i < n; i++) lc.push_back(Component(wl));
    for (size_t i = 0; i < wl.size(); i++) {
      static const char *fixed[] = {"a", "b", "q"};
      rc.push_back(rng() % 2 ? std::string(fixed[rng() % 3]) + "*" : "*");
    }
    for (int i = rng() % 2; i > 0; i--) rc.push_back(rng() % 2 ? "a" : "q");
    std::shuffle(rc.begin(), rc.end(), rng);
    int swap = wl.size() == 2 && rng() % 2;
    int k = 0;
    *l = from;
    for (std::string c : lc) {
      if (swap && c.find('*') != std::string::npos) c.replace(c.find('*'), 1, k++ ? "%2" : "%1");
      *l += c + "/";
    }
    int kk = 0;
    *r = to;
    for (std::string c : rc) {
      if (swap && c.find('*') != std::string::npos) c.replace(c.find('*'), 1, kk++ ? "%1" : "%2");
      *r += c + "/";
    }
    // Right sides may have fewer fixed components; keep the wildcard counts.
    if (rng() % 3) {
      *l += "...";
      *r += "...";
    } else {
      l->pop_back();
      r->pop_back();
      if (lc.empty()) *l += "/x", *r += "/x";
      if (rc.empty() && !lc.empty()) *r += "/f";
    }
  }

  void View(MapList &m, const std::string &from, const std::string &to, int lines,
            int overlays = 1) {
    for (int i = 0; i < lines; i++) {
      std::string l, r;
      Line(from, to, &l, &r);
      int t = rng() % 5;
      int type = t == 0 ? MapExclude : t == 1 && overlays ? MapOverlay : MapInclude;
      Error e;
      MapList::ValidateLine(StrRef(l.c_str()), StrRef(r.c_str()), &e);
      EXPECT_FALSE(e.Test()) << l << " " << r;
      m.Insert(StrRef(l.c_str()), StrRef(r.c_str()), type);
    }
  }

  std::string Path(const std::string &root) {
    static const char *comps[] = {"a", "b", "x", "xa", "a.c", "x.c", "q", "qa", "f"};
    std::string p = root;
    int n = 1 + rng() % 4;
    for (int i = 0; i < n; i++) p += std::string(i ? "/" : "") + comps[rng() % 9];
    return p;
  }

  std::mt19937 rng;
};

TEST(MapJoin, RestrictionMatchesBruteForce) {
  RandomViews g(42);
  for (int round = 0; round < 150; round++) {
    MapList view, prot;
    g.View(view, "//d/", "//c/", 1 + g.rng() % 4);
    g.View(prot, "//d/", "//p/", 1 + g.rng() % 3);
    std::unique_ptr<MapList> j(MapList::Join(&view, 0, &prot, 0));
    for (int k = 0; k < 60; k++) {
      std::string x = g.Path("//d/");
      StrBuf want, got;
      int w =
          view.Translate(0, StrRef(x.c_str()), &want) >= 0 && prot.Check(0, StrRef(x.c_str())) >= 0;
      int r = j->Translate(0, StrRef(x.c_str()), &got) >= 0;
      ASSERT_EQ(r, w) << x;
      if (r) {
        ASSERT_STREQ(got.Text(), want.Text()) << x;
      }
    }
  }
}

TEST(MapJoin, CompositionMatchesBruteForce) {
  RandomViews g(7);
  for (int round = 0; round < 150; round++) {
    MapList first, second;
    g.View(first, "//d/", "//e/", 1 + g.rng() % 4, 0);
    g.View(second, "//e/", "//c/", 1 + g.rng() % 4);
    // Composition runs over disambiguated views, whose unmaps stand
    // beside the lines they cut. It is exact from the first table's other
    // side; backwards the first table's order decides first. An overlay in
    // the first table maps a path to several places, and the join keeps
    // them all, so the first table has none here.
    first.Disambiguate();
    second.Disambiguate();
    std::unique_ptr<MapList> j(MapList::Join2(&first, 1, &second, 0));
    for (int k = 0; k < 60; k++) {
      std::string x = g.Path("//d/");
      StrBuf y, want, got;
      int w = first.Translate(0, StrRef(x.c_str()), &y) >= 0 && second.Translate(0, y, &want) >= 0;
      int r = j->Translate(0, StrRef(x.c_str()), &got) >= 0;
      ASSERT_EQ(r, w) << x;
      if (r) {
        ASSERT_STREQ(got.Text(), want.Text()) << x;
      }
    }
  }
}

// A disambiguated view maps a subset of the original and is one-to-one.
TEST(MapDisambiguate, OneToOneSubset) {
  RandomViews g(99);
  for (int round = 0; round < 150; round++) {
    MapList view, dis;
    g.View(view, "//d/", "//c/", 1 + g.rng() % 5);
    dis.InsertMap(view, 1, 0);
    dis.Disambiguate();
    int overlays = 0;
    for (int i = 0; i < view.Count(); i++) overlays |= view.GetType(i) == MapOverlay;
    for (int k = 0; k < 60; k++) {
      std::string x = g.Path("//d/");
      StrBuf y, orig, back;
      if (dis.Translate(0, StrRef(x.c_str()), &y) < 0) continue;
      ASSERT_GE(view.Translate(0, StrRef(x.c_str()), &orig), 0) << x;
      ASSERT_STREQ(y.Text(), orig.Text()) << x;
      if (overlays) continue;
      ASSERT_GE(dis.Translate(1, y, &back), 0) << y.Text();
      ASSERT_STREQ(back.Text(), x.c_str());
    }
  }
}

}  // namespace

namespace {

// Whatever users write, every operation stays inside its buffers and ends.
TEST(MapList, ArbitraryPatternsAreSafe) {
  std::mt19937 rng(2024);
  const char alphabet[] = "*.%/a19";
  auto text = [&](int max) {
    std::string s;
    for (int n = rng() % max; n > 0; n--) s += alphabet[rng() % 7];
    return s;
  };
  for (int round = 0; round < 300; round++) {
    MapList a, b;
    for (int i = 0; i < 3; i++) {
      a.Insert(StrRef(text(40).c_str()), StrRef(text(40).c_str()), (int)(rng() % 3));
      b.Insert(StrRef(text(40).c_str()), StrRef(text(40).c_str()), (int)(rng() % 3));
    }
    StrBuf out;
    for (int k = 0; k < 10; k++) {
      std::string p = text(60);
      a.Translate(k & 1, StrRef(p.c_str()), &out);
      a.Check(k & 1, StrRef(p.c_str()));
    }
    std::unique_ptr<MapList> j(MapList::Join(&a, 0, &b, 1));
    std::unique_ptr<MapList> j2(MapList::Join2(&a, 1, &b, 0));
    std::unique_ptr<MapStrings> s(a.Strings(1));
    a.Disambiguate();
    Error e;
    b.Validate(0, &e);
  }
}

}  // namespace

namespace {

// Inputs at the edges: empty, very long, more wildcards than slots, bytes
// above 127, a NUL, lone "%" and runs of dots. Each gives the plain result
// and goes through every operation without harm.
TEST(MapList, EdgeInputs) {
  const std::string longPath = "//d/" + std::string(50000, 'x') + "/" + std::string(50000, 'y');
  std::string deep = "//d/";
  for (int i = 0; i < 5000; i++) deep += "a/";
  deep += "b";
  std::string thirty, thirtyOne;
  for (int i = 0; i < 30; i++) thirty += "%1";
  thirtyOne = thirty + "%1";
  const std::string nul("//d/a\0b", 7);
  struct Case {
    std::string pattern, path;
    int match;
    const char *check;  // message id of the wildcard check, or null when valid
  } cases[] = {
      {"", "", 1, nullptr},
      {"", longPath, 0, nullptr},
      {"//d/...", longPath, 1, nullptr},
      {"//d/*/*", longPath, 1, nullptr},
      {"//d/*", longPath, 0, nullptr},
      {"//d/*...*...*...", deep, 1, nullptr},
      {"//d/*/*/*/*/*/*/*/*/*/*b", deep, 0, nullptr},
      {"//d/...a...a...c", deep, 0, nullptr},
      {std::string(5000, '*'), "//d/a", 0, "Too many"},
      {"//d/" + std::string(3000, '.'), "//d/a", 0, "Only one"},
      {thirty, "abc", 1, "Duplicate"},
      {thirtyOne, "abc", 0, "Duplicate"},
      {"//d/\xff\x80*", "//d/\xff\x80z", 1, nullptr},
      {"//d/\xff*", "//d/\x7f", 0, nullptr},
      {"//d/%", "//d/%", 1, nullptr},
      {"//d/%%*", "//d/%%x", 1, nullptr},
      {"//d/..", "//d/..", 1, nullptr},
      {"//d/....", "//d/x.", 1, nullptr},
      {"//d/.....", "//d/ab..", 1, nullptr},
      {"//d/a*b", nul, 1, nullptr},
      {"//d/...", "//d/...", 1, nullptr},
  };
  MapList any;
  any.Insert(StrRef("//..."), StrRef("//c/..."));
  for (const Case &c : cases) {
    StrRef pat(c.pattern.data(), (int)c.pattern.size()), path(c.path.data(), (int)c.path.size());
    std::string what = c.pattern.substr(0, 40) + " / " + c.path.substr(0, 40);
    EXPECT_EQ(MapList::Match(pat, path), c.match) << what;

    Error e;
    MapList::ValidateLine(pat, pat, &e);
    if (c.check) {
      StrBuf msg;
      e.Fmt(&msg);
      EXPECT_NE(std::string(msg.Text()).find(c.check), std::string::npos) << what;
    } else {
      EXPECT_FALSE(e.Test()) << what;
    }

    // The same valid pattern on both sides translates a matching path to
    // itself (a repeated positional keeps only its last value).
    MapList m;
    m.Insert(StrRef("//z/..."), StrRef("//z/..."));
    m.Insert(pat, pat, MapInclude);
    m.Insert(pat, StrRef(""), MapOverlay);
    for (int dir = 0; dir < 2; dir++) {
      StrBuf out;
      int index = m.Translate(dir, path, &out, 1);
      EXPECT_EQ(index >= 0, c.match == 1) << what;
      if (index >= 0 && !c.check) {
        EXPECT_EQ(std::string(out.Text(), out.Length()), c.path) << what;
      }
      EXPECT_EQ(m.Check(dir, path) >= 0, c.match == 1) << what;
    }
    std::unique_ptr<MapList> j(MapList::Join(&m, 0, &any, 0));
    std::unique_ptr<MapList> j2(MapList::Join2(&any, 1, &m, 1));
    std::unique_ptr<MapStrings> s(m.Strings(0));
    EXPECT_GE(s->Count(), 1) << what;
    m.JoinCount(1, path);
    m.Disambiguate();
    EXPECT_GE(m.Count(), 1) << what;
  }
}

}  // namespace

namespace {

// Eleven wildcards meeting one "..." need eleven new positionals; there are
// ten. The line is not written with a positional twice: a restriction
// drops it, and no path translates to a place its own line would not
// give.
TEST(MapJoin, ElevenNewPositionalsAreNeverWrittenTwice) {
  const std::string eleven = "//d/x/*/%1/%2/%3/%4/%5/%6/%7/%8/%9/%0";
  const std::string deep = "//d/x/a/b/c/d/e/f/g/h/i/j/k";
  MapList view;
  Build(view, {eleven + " //c/*/%1/%2/%3/%4/%5/%6/%7/%8/%9/%0"});
  ASSERT_EQ(Trans(view, 0, deep.c_str()), "//c/a/b/c/d/e/f/g/h/i/j/k");
  // With a fixed last component only ten wildcards meet the "...".
  const struct {
    const char *prot, *deep;
  } cases[] = {{"//d/x/...", "-"}, {"//...", "-"}, {"//d/x/.../k", "//c/a/b/c/d/e/f/g/h/i/j/k"}};
  for (const auto &c : cases) {
    const char *prot = c.prot;
    MapList p;
    Build(p, {prot});
    std::unique_ptr<MapList> j(MapList::Join(&view, 0, &p, 0));
    for (int i = 0; i < j->Count(); i++) {
      Error e;
      MapList::ValidateLine(j->GetHalf(i, 0)->Text(), j->GetHalf(i, 1)->Text(), &e);
      EXPECT_FALSE(e.Test()) << prot << ": " << j->GetHalf(i, 0)->Text().Text();
    }
    EXPECT_EQ(Trans(*j, 0, deep.c_str()), c.deep) << prot;
  }
}

// The type of a joined line by the types of the two lines it came from.
TEST(MapJoin, TypeOfJoinedLines) {
  const char *sign[] = {"", "-", "+"};
  const int want[3][3] = {
      {MapInclude, MapExclude, MapOverlay},
      {MapExclude, MapExclude, MapExclude},
      {MapOverlay, MapExclude, MapOverlay},
  };
  for (int t1 = 0; t1 < 3; t1++) {
    for (int t2 = 0; t2 < 3; t2++) {
      MapList a, b;
      Build(a, {std::string(sign[t1]) + "//d/... //c/..."});
      Build(b, {std::string(sign[t2]) + "//d/a/... //e/a/..."});
      std::unique_ptr<MapList> j(MapList::Join(&a, 0, &b, 0));
      ASSERT_EQ(j->Count(), 1) << t1 << " " << t2;
      EXPECT_EQ(j->GetType(0), want[t1][t2]) << t1 << " " << t2;
      std::unique_ptr<MapList> c(MapList::Join2(&a, 0, &b, 0));
      ASSERT_EQ(c->Count(), 1) << t1 << " " << t2;
      EXPECT_EQ(c->GetType(0), want[t1][t2]) << t1 << " " << t2;
      EXPECT_EQ(Lines(*c)[0], std::string(sign[want[t1][t2]]) + "//c/a/... //e/a/...");
    }
  }
}

}  // namespace

namespace {

// A view of many lines with three "..." each meets itself in thousands of
// ways per pair. One table operation keeps a bounded number of lines
// whatever the view; what it gives up costs access, never grants it.
TEST(MapJoin, HostileViewsStayBounded) {
  const int kMostLines = MapHalf::kJoinBudget / MapHalf::kJoinLineCost;
  MapList view;
  std::vector<std::string> paths;
  for (int i = 0; i < 40; i++) {
    std::string mid = std::string((size_t)(i % 5), 'a');
    std::string l = "//d/...a" + mid + "...b...";
    std::string r = "//c/...a" + mid + "...b...";
    view.Insert(StrRef(l.c_str()), StrRef(r.c_str()), i % 3 == 0 ? MapExclude : MapInclude);
    paths.push_back("//d/x" + mid + "ab/aab/b" + mid + "a");
    paths.push_back("//d/aaaaaaaaaab" + mid);
    paths.push_back("//d/" + mid + "aa" + mid + "a/ab/aaab/b");
  }
  MapList dis;
  dis.InsertMap(view, 1, 0);
  dis.Disambiguate();
  EXPECT_LE(dis.Count(), kMostLines + 2 * view.Count());
  MapList prot;
  Build(prot, {"//d/...a...a...a //p/...a...a...a", "-//d/...b...b...b //p/x"});
  std::unique_ptr<MapList> j(MapList::Join(&dis, 0, &prot, 0));
  EXPECT_LE(j->Count(), kMostLines + dis.Count());
  for (const std::string &x : paths) {
    std::string y = Trans(dis, 0, x.c_str());
    if (y != "-") {
      EXPECT_EQ(y, Trans(view, 0, x.c_str())) << x;
      EXPECT_EQ(Trans(dis, 1, y.c_str()), x) << x;
    }
    if (Trans(*j, 0, x.c_str()) != "-") {
      EXPECT_NE(y, "-") << x;
      EXPECT_NE(Trans(prot, 0, x.c_str()), "-") << x;
    }
  }
}

}  // namespace
