// Revisions read in turn through one LbrSeries, against GNU co -p of each
// and against reading each revision on its own: texts, binary content,
// empty revisions, branches, a damaged delta and other storage types.
#include <cstring>
#include <random>
#include <vector>

#include "lbrkeyed.h"
#include "lbrtest.h"
#include "strdict.h"

namespace {

struct Got {
  std::string text;
  std::string err;
};

// Reads `rev` in reads of `chunk` bytes, at most `limit` bytes of it,
// through the series when one is given.
Got ReadRev(LbrSeries *series, int type, const std::string &file, const std::string &rev,
            int chunk = 4096, size_t limit = std::string::npos, int keyed = 0) {
  Got g;
  Error e;
  Lbr *l = Lbr::Create(type, StrRef(file.c_str()), StrRef(rev.c_str()), &e);
  if (!l) return {"", ErrText(e)};
  if (keyed) {
    StrBufDict *d = new StrBufDict;
    d->SetVar("Revision", rev.c_str());
    l = new LbrKeyed(l, d);
  }
  if (series) l->SetSeries(series);
  l->Open(0, &e);
  std::string buf((size_t)chunk, 0);
  int n;
  while (!e.Test() && g.text.size() < limit && (n = l->Read(&buf[0], chunk, &e)) > 0)
    g.text.append(buf.data(), (size_t)n);
  Error e2;
  l->Close(e.Test() ? &e2 : &e);
  delete l;
  g.err = ErrText(e);
  return g;
}

// One history: how its archive is made, the revisions read in turn.
struct History {
  const char *name;
  int type;
  std::vector<std::string> texts;  // checked in as 1.1, 1.2, ... by us
  const char *gnu;                 // or a shell script making f,v with GNU ci
  const char *damage;              // the revision whose delta is spoilt
  std::vector<std::vector<std::string>> orders;
};

std::string RandomText(std::mt19937 &rng, int lines) {
  static const char *const words[] = {"alpha", "@", "@@", "$Id$", "", "x\ty", "\xc3\xa9"};
  std::string s;
  for (int i = 0; i < lines; i++) {
    for (int j = (int)(rng() % 4); j > 0; j--) s += std::string(words[rng() % 7]) + " ";
    s += "\n";
  }
  return s;
}

// Texts with one to three lines changed, added or dropped each revision.
std::vector<std::string> Evolving(int revs, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> lines = testutil::Lines(RandomText(rng, 30)), out;
  for (int i = 0; i < revs; i++) {
    for (int k = 1 + (int)(rng() % 3); k > 0; k--) {
      size_t at = lines.empty() ? 0 : rng() % lines.size();
      int op = (int)(rng() % 3);
      if (op == 0 || lines.empty())
        lines.insert(lines.begin() + (long)at, "added " + std::to_string(i) + " @\n");
      else if (op == 1)
        lines.erase(lines.begin() + (long)at);
      else
        lines[at] = "rev " + std::to_string(i) + " $Revision$\n";
    }
    std::string t;
    for (auto &l : lines) t += l;
    out.push_back(t);
  }
  return out;
}

std::vector<std::string> Down(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i >= to; i--) v.push_back("1." + std::to_string(i));
  return v;
}

std::vector<History> Histories() {
  std::string nul("bin\0ary @\n\0\0\n@@", 15);
  return {
      {"trunk",
       LBR_RCS,
       Evolving(40, 7),
       nullptr,
       nullptr,
       {Down(40, 1), {"1.40", "1.39", "1.2", "1.30", "1.30", "1.1", "1.40", "1.10"}}},
      {"binary",
       LBR_RCS,
       {nul, nul + "more\n", std::string("\0", 1), nul + "more\n@\n", "last\0", nul},
       nullptr,
       nullptr,
       {Down(6, 1), {"1.3", "1.6", "1.4", "1.1"}}},
      {"empty",
       LBR_RCS,
       {"", "one\n", "", "", "two\nthree", "", "x"},
       nullptr,
       nullptr,
       {Down(7, 1), {"1.1", "1.7", "1.4", "1.3", "1.6"}}},
      {"branches",
       LBR_RCS,
       {},
       "set -e; export LOGNAME=tester USER=tester; printf 'a\\n@b\\nc\\n' > f;"
       "ci -q -i -t-d -m1 f; co -q -l f; printf 'a\\n@b\\nc\\nd\\n' > f; ci -q -m2 f;"
       "co -q -l f; printf 'a\\nc\\nd\\n@@\\nlast' > f; ci -q -m3 f;"
       "co -q -l f; printf 'top\\na\\nc\\nd\\n' > f; ci -q -m4 f;"
       "co -q -l1.2 f; printf 'branch @\\n' > f; ci -q -r1.2.1 -m5 f;"
       "co -q -l1.2.1.1 f; printf 'branch @\\nmore\\n' > f; ci -q -m6 f;"
       "co -q -l1.2.1.2 f; printf 'branch @\\nmore\\nagain\\n' > f; ci -q -m7 f;"
       "co -q -l1.3 f; printf 'other\\n' > f; ci -q -r1.3.1 -m8 f 2>&1",
       nullptr,
       {{"1.4", "1.3", "1.3.1.1", "1.2", "1.2.1.1", "1.2.1.2", "1.2.1.3", "1.1"},
        {"1.2.1.3", "1.2.1.1", "1.4", "1.2", "1.3.1.1", "1.1", "1.2.1.2"}}},
      {"damaged",
       LBR_RCS,
       Evolving(12, 11),
       nullptr,
       "1.6",
       {Down(12, 1), {"1.3", "1.12", "1.7", "1.5", "1.9", "1.1"}}},
      // Full copies a revision: the series leaves them as they are.
      {"full copies",
       LBR_BINARY,
       {nul, "two\n", ""},
       nullptr,
       nullptr,
       {{"1.3", "1.2", "1.1", "1.4"}}},
  };
}

class Series : public LbrRoot {};

TEST_F(Series, EachRevisionAsGnuAndAsReadAlone) {
  for (const History &h : Histories()) {
    SCOPED_TRACE(h.name);
    std::string file = std::string("depot/") + h.name;
    for (char &c : file)
      if (c == ' ') c = '_';
    if (h.gnu) {
      int st;
      std::string out = Shell("mkdir -p depot && cd depot && sh -c " + Quote(h.gnu) +
                                  " && mv f,v " + Quote(file.substr(6) + ",v"),
                              &st);
      ASSERT_EQ(0, st) << out;
    }
    for (size_t i = 0; i < h.texts.size(); i++)
      ASSERT_EQ("", Put(h.type, file, "1." + std::to_string(i + 1), h.texts[i]));
    if (h.damage) {
      // The first edit command of the delta turned into one GNU refuses.
      std::string a = Slurp(file + ",v");
      size_t at = a.find(std::string("\n") + h.damage + "\nlog\n");
      ASSERT_NE(at, std::string::npos);
      at = a.find("\ntext\n@", at);
      ASSERT_NE(at, std::string::npos);
      a[at + 7] = 'x';
      chmod((file + ",v").c_str(), 0600);
      Spit(file + ",v", a);
    }
    for (size_t o = 0; o < h.orders.size(); o++) {
      for (int keyed = 0; keyed < 2; keyed++) {
        SCOPED_TRACE("order " + std::to_string(o) + (keyed ? " keyed" : ""));
        LbrSeries series;
        int k = 0;
        for (const std::string &r : h.orders[o]) {
          k++;
          // Some revisions are left part-read before the next.
          if (k % 3 == 0) ReadRev(&series, h.type, file, r, 3, 4, keyed);
          Got alone = ReadRev(nullptr, h.type, file, r, 4096, std::string::npos, keyed);
          Got got = ReadRev(&series, h.type, file, r, k % 2 ? 4096 : 5, std::string::npos, keyed);
          EXPECT_EQ(alone.text, got.text) << r;
          EXPECT_EQ(alone.err, got.err) << r;
          if (h.type != LBR_RCS || keyed) continue;
          int st;
          std::string gnu =
              Shell("co -q -ko -p -r" + r + " " + Quote(file + ",v") + " 2>/dev/null", &st);
          EXPECT_EQ(st == 0, got.err.empty()) << r << ": " << got.err;
          if (st == 0) {
            EXPECT_EQ(gnu, got.text) << r;
          }
        }
      }
    }
  }
}

// A damaged delta fails its revision and those past it, and nothing else;
// an archive that is not there fails each revision asked for.
TEST_F(Series, FaultsAreEachRevisionsOwn) {
  std::vector<std::string> texts = Evolving(8, 3);
  for (size_t i = 0; i < texts.size(); i++)
    ASSERT_EQ("", Put(0, "depot/f", "1." + std::to_string(i + 1), texts[i]));
  std::string a = Slurp("depot/f,v");
  size_t at = a.find("\ntext\n@", a.find("\n1.5\nlog\n"));
  ASSERT_NE(at, std::string::npos);
  a[at + 7] = 'x';
  chmod("depot/f,v", 0600);
  Spit("depot/f,v", a);
  LbrSeries series;
  for (int i = 8; i >= 1; i--) {
    std::string r = "1." + std::to_string(i);
    Got g = ReadRev(&series, 0, "depot/f", r);
    if (i > 5) {
      EXPECT_EQ(texts[(size_t)i - 1], g.text) << r;
      EXPECT_EQ("", g.err) << r;
    } else {
      EXPECT_NE(std::string::npos, g.err.find("checkout " + r + " failed")) << r << g.err;
    }
  }
  for (const char *r : {"1.2", "1.1"}) {
    Got g = ReadRev(&series, 0, "depot/gone", r);
    EXPECT_EQ("", g.text);
    EXPECT_EQ(ReadRev(nullptr, 0, "depot/gone", r).err, g.err) << r;
    EXPECT_NE("", g.err);
  }
  // Back to the first archive: read afresh.
  EXPECT_EQ(texts[7], ReadRev(&series, 0, "depot/f", "1.8").text);

  // Revisions that are not there, in the middle (GNU ci skipped them)
  // and past the head, fail alone; the walk goes on past them.
  int st;
  std::string out = Shell(
      "set -e; cd depot; export LOGNAME=tester USER=tester; echo one > h;"
      "ci -q -i -t-d -m1 -r1.1 h; co -q -l h; echo three >> h; ci -q -m3 -r1.3 h;"
      "co -q -l h; echo five >> h; ci -q -m5 -r1.5 h; co -q -l h; echo six >> h; ci -q -m6 h 2>&1",
      &st);
  ASSERT_EQ(0, st) << out;
  for (const char *r : {"1.6", "1.5", "1.4", "1.3", "1.9", "1.2", "1.4", "1.1"}) {
    Got g = ReadRev(&series, 0, "depot/h", r), alone = ReadRev(nullptr, 0, "depot/h", r);
    EXPECT_EQ(alone.text, g.text) << r;
    EXPECT_EQ(alone.err, g.err) << r;
    EXPECT_EQ(strcmp(r, "1.4") && strcmp(r, "1.9") && strcmp(r, "1.2"), g.err.empty())
        << r << g.err;
    if (g.err.empty()) {
      EXPECT_EQ(Shell(std::string("co -q -ko -p -r") + r + " depot/h,v"), g.text) << r;
    }
  }
}

}  // namespace
