// Fixed-seed property tests of joins and disambiguation over random small
// views whose "..." and "*" are followed by text. Every path up to a few
// characters is tried, and a plainly written matcher is the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "maplist.h"
#include "naivematch.h"

namespace {

std::string RefExpand(const MapHalf &h, const std::string &s, const MapParams &p) {
  std::string out;
  for (const MapChar *m = h.Chars(); m->cc != cEND; m++)
    out += m->IsWild()
               ? s.substr((size_t)p.start[m->slot], (size_t)(p.end[m->slot] - p.start[m->slot]))
               : std::string(1, m->c);
  return out;
}

// A table read through the oracle: the line written last is tried first,
// an unmap that matches maps nothing.
class RefTable {
 public:
  explicit RefTable(const MapList &m) {
    for (int i = 0; i < m.Count(); i++) {
      lines.emplace_back();
      Line &l = lines.back();
      l.half[0] = std::make_unique<MapHalf>(m.GetHalf(i, 0)->Text());
      l.half[1] = std::make_unique<MapHalf>(m.GetHalf(i, 1)->Text());
      l.type = m.GetType(i);
    }
  }

  // 1 with the translation in out, or 0.
  int Translate(int dir, const std::string &path, std::string *out) const {
    for (const Line &l : lines) {
      MapParams p;
      if (!NaiveMatch(l.half[dir]->Chars(), path, 0, p)) continue;
      if (l.type == MapExclude) return 0;
      *out = RefExpand(*l.half[!dir], path, p);
      return 1;
    }
    return 0;
  }
  int Allows(int dir, const std::string &path) const {
    std::string out;
    return Translate(dir, path, &out);
  }

 private:
  struct Line {
    std::unique_ptr<MapHalf> half[2];
    int type;
  };
  std::vector<Line> lines;  // from the head
};

std::string Show(const MapList &m) {
  std::string s;
  for (int i = m.Count(); i-- > 0;)
    s += std::string(m.GetType(i) == MapExclude   ? "-"
                     : m.GetType(i) == MapOverlay ? "+"
                                                  : "") +
         m.GetHalf(i, 0)->Text().Text() + " " + m.GetHalf(i, 1)->Text().Text() + "\n";
  return s;
}

int Allows(const MapList &m, int dir, const std::string &path) {
  return m.Check(dir, StrRef(path.c_str())) >= 0;
}

// 1 with the translation in out, or 0.
int Translate(const MapList &m, int dir, const std::string &path, std::string *out) {
  StrBuf b;
  if (m.Translate(dir, StrRef(path.c_str()), &b) < 0) return 0;
  *out = b.Text();
  return 1;
}

// Random valid lines of two shapes. Reshaping lines give each side its own
// fixed text around the same wildcards, at most one "..." a side and no
// two wildcards in one component, so a path matches a side in one way
// only. Same-shaped lines put one pattern under both roots, with runs of
// wildcards and up to three "..."; their wildcard values are ambiguous,
// but a path still comes back as it went. Text follows a wildcard most of
// the time: that is where the ways of meeting branch.
class Gen {
 public:
  explicit Gen(unsigned seed) : rng(seed) {}

  int Pick(int n) { return (int)(rng() % (unsigned)n); }

  std::string Text(int most) {
    static const char *atoms[] = {"a", "b", "c", "ab", "ca"};
    std::string s;
    for (int n = Pick(most + 1); n > 0; n--) s += atoms[Pick(5)];
    return s;
  }

  // One side of a reshaping line: each wildcard in a component of its own
  // between fixed text, fixed components here and there.
  std::string Reshaped(const std::string &root, std::vector<std::string> wilds) {
    std::shuffle(wilds.begin(), wilds.end(), rng);
    std::vector<std::string> comps;
    for (const std::string &w : wilds) comps.push_back(Text(1) + w + (Pick(4) ? Text(2) : ""));
    for (int n = Pick(3); n > 0; n--)
      comps.insert(comps.begin() + Pick((int)comps.size() + 1), Text(2));
    std::string s = root;
    for (size_t k = 0; k < comps.size(); k++) s += (k ? "/" : "") + comps[k];
    return s;
  }

  std::string Shape() {
    static const char *atoms[] = {"a", "b", "c", "/", "*", "...", "...", "%1", "%2"};
    std::string s;
    int stars = 0, dots = 0, p1 = 0, p2 = 0;
    for (int n = 1 + Pick(7); n > 0; n--) {
      std::string a = atoms[Pick(9)];
      if (a == "*" && ++stars > 3) continue;
      if (a == "..." && ++dots > 3) continue;
      if (a == "%1" && p1++) continue;
      if (a == "%2" && p2++) continue;
      s += a;
    }
    return s;
  }

  void Line(const std::string &from, const std::string &to, std::string *l, std::string *r) {
    if (Pick(3) == 0) {
      std::string t = Shape();
      *l = from + t;
      *r = to + t;
      return;
    }
    static const char *kinds[] = {"*", "*", "%1", "%2", "..."};
    std::vector<std::string> wilds;
    for (int n = Pick(4); n > 0; n--) {
      std::string w = kinds[Pick(5)];
      if (std::find(wilds.begin(), wilds.end(), w) != wilds.end() && w != "*") continue;
      wilds.push_back(w);
    }
    *l = Reshaped(from, wilds);
    *r = Reshaped(to, wilds);
  }

  void View(MapList &m, const std::string &from, const std::string &to, int lines, int overlays) {
    for (int i = 0; i < lines; i++) {
      std::string l, r;
      Line(from, to, &l, &r);
      int t = Pick(4);
      int type = t == 0 ? MapExclude : t == 1 && overlays ? MapOverlay : MapInclude;
      Error e;
      MapList::ValidateLine(StrRef(l.c_str()), StrRef(r.c_str()), &e);
      EXPECT_FALSE(e.Test()) << l << " " << r;
      m.Insert(StrRef(l.c_str()), StrRef(r.c_str()), type);
    }
  }

  std::mt19937 rng;
};

// Every path under root of up to max letters a, b, c and "/".
std::vector<std::string> Paths(const std::string &root, int max) {
  std::vector<std::string> all{root};
  for (size_t k = 0; k < all.size(); k++) {
    if ((int)(all[k].size() - root.size()) == max) continue;
    for (char c : std::string("abc/")) all.push_back(all[k] + c);
  }
  return all;
}

TEST(MapJoinProperty, RestrictionAllowsWhatBothTablesAllow) {
  Gen g(4121);
  const std::vector<std::string> paths = Paths("//d/", 5);
  for (int round = 0; round < 400; round++) {
    MapList view, prot;
    g.View(view, "//d/", "//c/", 1 + (int)(g.rng() % 3), 1);
    g.View(prot, "//d/", "//p/", 1 + (int)(g.rng() % 3), 1);
    RefTable rv(view), rp(prot);
    std::unique_ptr<MapList> j(MapList::Join(&view, 0, &prot, 0));
    for (const std::string &x : paths) {
      int want = rv.Allows(0, x) && rp.Allows(0, x);
      ASSERT_EQ(Allows(*j, 0, x), want) << x << "\nview:\n"
                                        << Show(view) << "prot:\n"
                                        << Show(prot) << "joined:\n"
                                        << Show(*j);
    }
  }
}

TEST(MapJoinProperty, CompositionTranslatesAsBothInTurn) {
  Gen g(4122);
  const std::vector<std::string> paths = Paths("//d/", 5);
  for (int round = 0; round < 400; round++) {
    MapList first, second;
    g.View(first, "//d/", "//e/", 1 + (int)(g.rng() % 3), 0);
    g.View(second, "//e/", "//c/", 1 + (int)(g.rng() % 3), 1);
    // Composition runs over disambiguated views, whose unmaps stand beside
    // the lines they cut; an overlay in the first table would map a path
    // to several places at once.
    first.Disambiguate();
    second.Disambiguate();
    RefTable r1(first), r2(second);
    std::unique_ptr<MapList> j(MapList::Join2(&first, 1, &second, 0));
    for (const std::string &x : paths) {
      std::string y, want, got;
      int w = r1.Translate(0, x, &y) && r2.Translate(0, y, &want);
      int r = Translate(*j, 0, x, &got);
      ASSERT_EQ(r, w) << x << "\nfirst:\n"
                      << Show(first) << "second:\n"
                      << Show(second) << "joined:\n"
                      << Show(*j);
      if (r) {
        ASSERT_EQ(got, want) << x << "\nfirst:\n"
                             << Show(first) << "second:\n"
                             << Show(second) << "joined:\n"
                             << Show(*j);
      }
    }
  }
}

TEST(MapDisambiguateProperty, OneToOneAndBack) {
  Gen g(4123);
  const std::vector<std::string> left = Paths("//d/", 5), right = Paths("//c/", 5);
  for (int round = 0; round < 400; round++) {
    MapList view, dis;
    g.View(view, "//d/", "//c/", 1 + (int)(g.rng() % 4), 0);
    dis.InsertMap(view, 1, 0);
    dis.Disambiguate();
    RefTable rv(view);
    std::map<std::string, std::string> from;  // right path -> left path
    for (const std::string &x : left) {
      std::string y, orig, back;
      if (!Translate(dis, 0, x, &y)) continue;
      const std::string what = x + " -> " + y + "\nview:\n" + Show(view) + "dis:\n" + Show(dis);
      ASSERT_TRUE(rv.Translate(0, x, &orig)) << what;
      ASSERT_EQ(y, orig) << what;
      auto seen = from.emplace(y, x);
      ASSERT_TRUE(seen.second) << "also " << seen.first->second << ": " << what;
      ASSERT_TRUE(Translate(dis, 1, y, &back)) << what;
      ASSERT_EQ(back, x) << what;
    }
    for (const std::string &y : right) {
      std::string x, there;
      if (!Translate(dis, 1, y, &x)) continue;
      const std::string what = y + " <- " + x + "\nview:\n" + Show(view) + "dis:\n" + Show(dis);
      ASSERT_TRUE(Translate(dis, 0, x, &there)) << what;
      ASSERT_EQ(there, y) << what;
    }
  }
}

}  // namespace
