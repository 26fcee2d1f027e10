// The diff engine against GNU diff, the RCS form applied back to its input,
// and the forms and faults GNU diff cannot check.
#include "diff.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "diffanalyze.h"
#include "diffsequence.h"
#include "error.h"
#include "testutil.h"

namespace {

using testutil::Slurp;

using testutil::ErrText;

class DiffTest : public testutil::TempDirTest {
 protected:
  std::string Write(const std::string &name, const std::string &text) {
    std::string p = P(name);
    testutil::Spit(p, text);
    return p;
  }

  // Writes the text to the file `name` and enters that into s.
  void Enter(Sequence *s, const std::string &name, const std::string &text, Error *e) {
    s->EnterLines(Write(name, text).c_str(), e);
  }

  // Our diff of two texts in the form the flags select.
  std::string Ours(const std::string &a, const std::string &b, const char *flags) {
    std::string pa = Write("a", a), pb = Write("b", b), po = dir + "/out";
    Error e;
    Diff d;
    d.SetInput(pa.c_str(), pb.c_str(), flags, &e);
    d.SetOutput(po.c_str(), &e);
    d.DiffWithFlags(flags);
    d.CloseOutput(&e);
    EXPECT_FALSE(e.Test()) << ErrText(e);
    return Slurp(po);
  }

  // GNU diff's output for the same two texts.
  std::string Gnu(const std::string &a, const std::string &b, const std::string &opts) {
    std::string pa = Write("a", a), pb = Write("b", b), po = dir + "/gnu";
    std::string cmd = "diff " + opts + " '" + pa + "' '" + pb + "' > '" + po + "'";
    int rc = system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) < 2) << cmd;
    return Slurp(po);
  }
};

using testutil::Lines;

// Drops the two file-name lines that start GNU's context and unified forms.
std::string DropNames(const std::string &s) {
  size_t p = 0;
  for (int i = 0; i < 2 && p < s.size(); ++i) p = s.find('\n', p) + 1;
  return s.substr(p);
}

// GNU writes a one-line range as its line alone and an empty range as
// the line before it ("-0,0" for an empty file, "*** 0 ****"); our
// headers always give start and count (unified) or start and end
// (context), the start of an empty range being the line after it
// ("-1,0", "*** 1,0 ****"). This rewrites GNU's hunk headers into ours.
std::string UnifiedRange(const std::string &r) {
  int start = 0, count = 1;
  if (sscanf(r.c_str(), "%d,%d", &start, &count) < 1) return r;
  if (count == 0) ++start;
  return std::to_string(start) + "," + std::to_string(count);
}

std::string ContextRange(const std::string &r) {
  int first = 0, last = 0;
  int got = sscanf(r.c_str(), "%d,%d", &first, &last);
  if (got == 2) return r;
  // One number: a single line, or 0 for the empty range of an empty file.
  return first == 0 ? "1,0" : std::to_string(first) + "," + std::to_string(first);
}

std::string NormalizeGnu(const std::string &s) {
  std::string out;
  for (const std::string &l : Lines(s)) {
    char a[64], b[64];
    if (sscanf(l.c_str(), "@@ -%63s +%63s @@", a, b) == 2) {
      out += "@@ -" + UnifiedRange(a) + " +" + UnifiedRange(b) + " @@\n";
    } else if (l.compare(0, 4, "*** ") == 0 && sscanf(l.c_str(), "*** %63s ****", a) == 1 &&
               l.size() > 5 && l.compare(l.size() - 6, 6, " ****\n") == 0) {
      out += "*** " + ContextRange(a) + " ****\n";
    } else if (l.compare(0, 4, "--- ") == 0 && sscanf(l.c_str(), "--- %63s ----", a) == 1 &&
               l.size() > 5 && l.compare(l.size() - 6, 6, " ----\n") == 0) {
      out += "--- " + ContextRange(a) + " ----\n";
    } else {
      out += l;
    }
  }
  return out;
}

std::string Join(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &l : v) s += l;
  return s;
}

std::string Numbered(int from, int to, const char *tag = "line") {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::string(tag) + " " + std::to_string(i) + "\n";
  return s;
}

// Applies an RCS-form edit script to a text; false when the script is
// malformed or its line numbers do not fit the text.
bool ApplyRcs(const std::string &text, const std::string &script, std::string *result) {
  std::vector<std::string> a = Lines(text), s = Lines(script), b;
  size_t at = 0;  // lines of a copied or deleted so far
  for (size_t i = 0; i < s.size();) {
    char op;
    long line, count;
    if (sscanf(s[i].c_str(), "%c%ld %ld", &op, &line, &count) != 3 || count < 0) return false;
    ++i;
    if (op == 'd') {
      if (line < 1 || (size_t)line - 1 < at || (size_t)(line - 1 + count) > a.size()) return false;
      while (at < (size_t)line - 1) b.push_back(a[at++]);
      at += count;
    } else if (op == 'a') {
      if (line < 0 || (size_t)line < at || (size_t)line > a.size()) return false;
      while (at < (size_t)line) b.push_back(a[at++]);
      for (long k = 0; k < count; ++k, ++i) {
        if (i >= s.size()) return false;
        b.push_back(s[i]);
      }
    } else {
      return false;
    }
  }
  while (at < a.size()) b.push_back(a[at++]);
  *result = Join(b);
  return true;
}

struct Pair {
  const char *name;
  std::string a, b;
};

// Pairs whose shortest script GNU diff places where our forward bias
// does. (Among several shortest scripts GNU may place a block of repeated
// lines earlier when another change is near; such pairs are left out.)
std::vector<Pair> GnuPairs() {
  std::string base = Numbered(1, 30);
  std::vector<std::string> l = Lines(base);
  auto edit = [&](std::vector<std::pair<int, std::string>> repl, std::vector<int> del,
                  std::vector<std::pair<int, std::string>> ins) {
    std::vector<std::string> v = l;
    for (auto &r : repl) v[r.first] = r.second;
    std::vector<std::string> w;
    for (int i = 0; i < (int)v.size(); ++i) {
      for (auto &n : ins)
        if (n.first == i) w.push_back(n.second);
      bool gone = false;
      for (int d : del) gone |= d == i;
      if (!gone) w.push_back(v[i]);
    }
    for (auto &n : ins)
      if (n.first == (int)v.size()) w.push_back(n.second);
    return Join(w);
  };
  return {
      {"identical", base, base},
      {"both empty", "", ""},
      {"a empty", "", "x\ny\nz\n"},
      {"b empty", "x\ny\nz\n", ""},
      {"one line changed", "a\n", "b\n"},
      {"change in middle", base, edit({{14, "changed\n"}}, {}, {})},
      {"change first", base, edit({{0, "changed\n"}}, {}, {})},
      {"change last", base, edit({{29, "changed\n"}}, {}, {})},
      {"insert at start", base, edit({}, {}, {{0, "new\n"}})},
      {"insert at end", base, edit({}, {}, {{30, "new 1\n"}, {30, "new 2\n"}})},
      {"delete at start", base, edit({}, {0, 1}, {})},
      {"delete at end", base, edit({}, {27, 28, 29}, {})},
      {"three lines to one", base, edit({{10, "one\n"}}, {11, 12}, {})},
      {"one line to three", base, edit({{10, "one\n"}}, {}, {{11, "two\n"}, {11, "three\n"}})},
      {"changes 6 apart", base, edit({{5, "x\n"}, {12, "y\n"}}, {}, {})},
      {"changes 7 apart", base, edit({{5, "x\n"}, {13, "y\n"}}, {}, {})},
      {"changes far apart", base, edit({{2, "x\n"}, {25, "y\n"}}, {20}, {{10, "z\n"}})},
      {"mixed edits", base,
       edit({{3, "p\n"}, {4, "q\n"}, {17, "r\n"}}, {8, 9, 22}, {{12, "s\n"}, {28, "t\n"}})},
      {"insert repeated line", "x\na\ny\n", "x\na\na\ny\n"},
      {"delete repeated line", "x\na\na\na\ny\n", "x\na\na\ny\n"},
      {"insert repeated pair", "a\nx\nb\n", "a\nx\nb\nx\nb\n"},
      {"blank lines", "a\n\n\nb\n", "a\n\nb\n\n"},
      {"all different", Numbered(1, 5, "old"), Numbered(1, 7, "new")},
      {"swap halves", Numbered(1, 10), Numbered(6, 10) + Numbered(1, 5)},
      {"crlf lines", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n"},
  };
}

TEST_F(DiffTest, FormsMatchGnuDiff) {
  for (const Pair &p : GnuPairs()) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(Ours(p.a, p.b, ""), Gnu(p.a, p.b, ""));
    EXPECT_EQ(Ours(p.a, p.b, "n"), Gnu(p.a, p.b, "-n"));
    EXPECT_EQ(Ours(p.a, p.b, "c"), NormalizeGnu(DropNames(Gnu(p.a, p.b, "-c"))));
    EXPECT_EQ(Ours(p.a, p.b, "C2"), NormalizeGnu(DropNames(Gnu(p.a, p.b, "-C2"))));
    EXPECT_EQ(Ours(p.a, p.b, "u"), NormalizeGnu(DropNames(Gnu(p.a, p.b, "-u"))));
    EXPECT_EQ(Ours(p.a, p.b, "U1"), NormalizeGnu(DropNames(Gnu(p.a, p.b, "-U1"))));
  }
}

// Headers where we write what GNU does not, stated literally.
TEST_F(DiffTest, HeadersThatDifferFromGnu) {
  // GNU: "@@ -0,0 +1,3 @@".
  EXPECT_EQ(Ours("", "x\ny\nz\n", "u"), "@@ -1,0 +1,3 @@\n+x\n+y\n+z\n");
  // GNU: "*** 0 ****" and "--- 1 ----".
  EXPECT_EQ(Ours("", "x\n", "c"), "***************\n*** 1,0 ****\n--- 1,1 ----\n+ x\n");
  // GNU: "@@ -1 +1 @@".
  EXPECT_EQ(Ours("a\n", "b\n", "u"), "@@ -1,1 +1,1 @@\n-a\n+b\n");
}

// The last line without a newline is written as it is; GNU adds
// "\ No newline at end of file" after it instead.
TEST_F(DiffTest, LastLineWithoutNewline) {
  EXPECT_EQ(Ours("a\nb", "a\nc", ""), "2c2\n< b---\n> c");
  EXPECT_EQ(Ours("a\nb", "a\nb\n", ""), "2c2\n< b---\n> b\n");
  EXPECT_EQ(Ours("a\n", "a\nb", "n"), "a1 1\nb");
}

TEST_F(DiffTest, EdgeCases) {
  std::string base = Numbered(1, 20);
  EXPECT_EQ(Ours(base, base, ""), "");
  EXPECT_EQ(Ours(base, base, "c"), "");
  EXPECT_EQ(Ours(base, base, "u"), "");
  EXPECT_EQ(Ours(base, base, "n"), "");
  EXPECT_EQ(Ours(base, base, "s"),
            "add 0 chunks 0 lines\ndeleted 0 chunks 0 lines\n"
            "changed 0 chunks 0 / 0 lines\n");
  EXPECT_EQ(Ours("", "x\ny\nz\n", ""), "0a1,3\n> x\n> y\n> z\n");
  EXPECT_EQ(Ours("", "x\ny\nz\n", "n"), "a0 3\nx\ny\nz\n");
  // Forward bias: the inserted "a" is reported after the equal line.
  EXPECT_EQ(Ours("x\na\ny\n", "x\na\na\ny\n", ""), "2a3\n> a\n");

  // u0 means the default of 3 lines; u1 one line.
  std::vector<std::string> l = Lines(base);
  l[9] = "ten\n";
  std::string b = Join(l);
  EXPECT_EQ(Ours(base, b, "u0"), Ours(base, b, "u"));
  EXPECT_EQ(Ours(base, b, "u1"), "@@ -9,3 +9,3 @@\n line 9\n-line 10\n+ten\n line 11\n");

  // Two changes 6 lines apart: one hunk with context 3, two with 2.
  l[16] = "seventeen\n";
  b = Join(l);
  auto hunks = [](const std::string &s) {
    int n = 0;
    for (const std::string &x : Lines(s)) n += x.compare(0, 2, "@@") == 0;
    return n;
  };
  EXPECT_EQ(hunks(Ours(base, b, "u")), 1);
  EXPECT_EQ(hunks(Ours(base, b, "u2")), 2);
  EXPECT_EQ(hunks(Ours(base, b, "U3")), 1);
}

TEST_F(DiffTest, FlagLetters) {
  std::string a = "a\nb\nc\n", b = "a\nB\nc\n";
  EXPECT_EQ(Ours(a, b, nullptr), "2c2\n< b\n---\n> B\n");
  EXPECT_EQ(Ours(a, b, "x"), Ours(a, b, ""));
  EXPECT_EQ(Ours(a, b, "C"), Ours(a, b, "c"));
  EXPECT_EQ(Ours(a, b, "U"), Ours(a, b, "u"));
  EXPECT_EQ(Ours(a, b, "s"),
            "add 0 chunks 0 lines\ndeleted 0 chunks 0 lines\n"
            "changed 1 chunks 1 / 1 lines\n");
}

TEST_F(DiffTest, Summary) {
  std::vector<std::string> l = Lines(Numbered(1, 30));
  std::string a = Join(l);
  l[2] = "x\n";                                        // change 1 / 1
  l.erase(l.begin() + 10, l.begin() + 12);             // delete 2
  l.insert(l.begin() + 20, {"n1\n", "n2\n", "n3\n"});  // add 3
  l[25] = "y\n";
  l.insert(l.begin() + 26, "z\n");  // change 1 / 2
  EXPECT_EQ(Ours(a, Join(l), "s"),
            "add 1 chunks 3 lines\ndeleted 1 chunks 2 lines\n"
            "changed 2 chunks 2 / 3 lines\n");
}

TEST_F(DiffTest, Html) {
  // Line units with H; the common run after the last change is written.
  EXPECT_EQ(Ours("a\nb\nc\nd\n", "a\nB\nc\nd\n", "H"),
            "a\n<font color=red>b\n</font><font color=blue>B\n</font>c\nd\n");
  // Markers for every difference even when one side is empty.
  EXPECT_EQ(Ours("a\nc\n", "a\nb\nc\n", "H"),
            "a\n<font color=red></font><font color=blue>b\n</font>c\n");
  // Word units with h: the change is marked within the line.
  EXPECT_EQ(Ours("one two three\n", "one 2 three\n", "h"),
            "one <font color=red>two </font><font color=blue>2 </font>three\n");
  // The text is escaped; the markers are not.
  EXPECT_EQ(Ours("<a&b>\nx<y\n", "<a&c>\nx<y\n", "H"),
            "<font color=red>&lt;a&amp;b&gt;\n</font><font color=blue>&lt;a&amp;c&gt;\n"
            "</font>x&lt;y\n");
  EXPECT_EQ(Ours("same\n", "same\n", "H"), "same\n");
}

// A word whose hash is 0 at the end of the file still counts.
TEST_F(DiffTest, FinalWordWithZeroHash) {
  // 0xfd is -3 as a signed byte: hash = -3 + 3 * 1 = 0.
  std::string zero = std::string("\x01\xfd", 2);
  EXPECT_EQ(Ours("x y", "x " + zero, "h"),
            "x <font color=red>y</font><font color=blue>" + zero + "</font>");
  WordSequence w;
  Error e;
  Enter(&w, "w", "x " + zero, &e);
  ASSERT_FALSE(e.Test());
  ASSERT_EQ(w.Lines(), 2);
  EXPECT_EQ(w.Hash(1), 0u);
}

// "ad" and "ba" have the same hash and length.
TEST_F(DiffTest, EqualHashDifferentBytes) {
  LineSequence a, b;
  Error e;
  Enter(&a, "a", "ad\n", &e);
  Enter(&b, "b", "ba\n", &e);
  ASSERT_FALSE(e.Test());
  ASSERT_EQ(a.Hash(0), b.Hash(0));
  EXPECT_TRUE(a.ProbablyEqual(0, &b, 0));
  EXPECT_FALSE(a.Equal(0, &b, 0));

  // Found by prefix, the pair is left out as a one-line change.
  EXPECT_EQ(Ours("x\nad\ny\n", "x\nba\ny\n", ""), "2c2\n< ad\n---\n> ba\n");
  // The forward bias must not slide the insertion of "ba" past "ad", which
  // only agrees in hash: the script would then not give B.
  std::string a2 = "p\nx\nad\n", b2 = "x\nba\nad\n", r;
  EXPECT_EQ(Ours(a2, b2, ""), "1d0\n< p\n2a2\n> ba\n");
  ASSERT_TRUE(ApplyRcs(a2, Ours(a2, b2, "n"), &r));
  EXPECT_EQ(r, b2);
  ASSERT_TRUE(ApplyRcs(b2, Ours(b2, a2, "n"), &r));
  EXPECT_EQ(r, a2);
}

std::string RandomText(std::mt19937 &rng, int maxLines, int alphabet) {
  std::string s;
  int n = (int)(rng() % (maxLines + 1));
  for (int i = 0; i < n; ++i) s += "l" + std::to_string(rng() % alphabet) + "\n";
  if (!s.empty() && rng() % 8 == 0) s.pop_back();  // last line without newline
  return s;
}

std::string Mutate(std::mt19937 &rng, const std::string &a, int alphabet) {
  std::string b;
  for (const std::string &l : Lines(a)) {
    unsigned r = rng() % 100;
    if (r < 10) continue;
    if (r < 20) b += "mm" + std::to_string(rng() % alphabet) + "\n";
    b += l;
    if (r >= 90) b += "l" + std::to_string(rng() % alphabet) + "\n";
  }
  return b;
}

int ChangedLines(const std::string &normal) {
  int n = 0;
  for (const std::string &l : Lines(normal)) n += l[0] == '<' || l[0] == '>';
  return n;
}

// The RCS form applied to A gives B, and the script is never longer than
// GNU's (both are shortest for inputs of this size; the lines are chosen
// so that no two of the same length share a hash, which would make ours
// longer by design).
TEST_F(DiffTest, RcsScriptTurnsAIntoB) {
  std::mt19937 rng(20261221);
  int same = 0;
  for (int round = 0; round < 150; ++round) {
    int alphabet = 2 + (int)(rng() % 12);
    std::string a = RandomText(rng, 60, alphabet);
    std::string b = rng() % 4 == 0 ? RandomText(rng, 60, alphabet) : Mutate(rng, a, alphabet);
    SCOPED_TRACE("round " + std::to_string(round));
    std::string r;
    ASSERT_TRUE(ApplyRcs(a, Ours(a, b, "n"), &r));
    ASSERT_EQ(r, b);
    if (a.empty() || a.back() != '\n' || b.empty() || b.back() != '\n') continue;
    std::string ours = Ours(a, b, ""), gnu = Gnu(a, b, "");
    EXPECT_LE(ChangedLines(ours), ChangedLines(gnu));
    // Where both chose the same script, the hunks must agree too.
    if (ours != gnu) continue;
    ++same;
    EXPECT_EQ(Ours(a, b, "c"), NormalizeGnu(DropNames(Gnu(a, b, "-c"))));
    EXPECT_EQ(Ours(a, b, "u1"), NormalizeGnu(DropNames(Gnu(a, b, "-U1"))));
    EXPECT_EQ(Ours(a, b, "u"), NormalizeGnu(DropNames(Gnu(a, b, "-u"))));
  }
  EXPECT_GT(same, 50);  // the hunk comparison above must have had cases
}

// Any bytes at all: NULs, lone CRs, no newline for long stretches.
TEST_F(DiffTest, ArbitraryBytes) {
  std::mt19937 rng(5);
  const char alphabet[] = {'\0', '\r', '\n', '\n', 'a', 'b', '\xff', ' '};
  for (int round = 0; round < 40; ++round) {
    std::string a, b;
    for (int i = (int)(rng() % 300); i > 0; --i) a += alphabet[rng() % sizeof alphabet];
    for (char c : a) {
      if (rng() % 10 == 0) b += alphabet[rng() % sizeof alphabet];
      if (rng() % 10) b += c;
    }
    std::string r;
    ASSERT_TRUE(ApplyRcs(a, Ours(a, b, "n"), &r)) << round;
    EXPECT_TRUE(r == b) << round;
    Ours(a, b, "h");  // word units: must not fail
  }
}

TEST(DiffAnalyzeTest, SearchLimit) {
  EXPECT_EQ(DiffAnalyze::SearchLimit(10, 20), 15);
  EXPECT_EQ(DiffAnalyze::SearchLimit(10000, 10000), 10000);
  EXPECT_EQ(DiffAnalyze::SearchLimit(10010, 10010), 9999);
  EXPECT_EQ(DiffAnalyze::SearchLimit(100000, 100000), 1000);
  EXPECT_EQ(DiffAnalyze::SearchLimit(1000000, 1000000), 42);
}

// Past the search limit the script is no longer shortest but still right.
TEST_F(DiffTest, MidpointFallbackStillCorrect) {
  // 220000 lines in all bring the limit down to 42; the middle region
  // needs far more than 42 edits.
  std::string common(2 * 110000, 0);
  for (size_t i = 0; i < common.size(); i += 2) common[i] = 'c', common[i + 1] = '\n';
  std::mt19937 rng(7);
  std::string ma, mb;
  for (int i = 0; i < 400; ++i) {
    ma += "a" + std::to_string(rng() % 50) + "\n";
    mb += "a" + std::to_string(rng() % 50) + "\n";
  }
  std::string a = common + ma + common, b = common + mb + common;
  LineSequence sa, sb;
  Error e;
  Enter(&sa, "a", a, &e);
  Enter(&sb, "b", b, &e);
  ASSERT_FALSE(e.Test());
  DiffAnalyze d(&sa, &sb);
  EXPECT_EQ(d.Limit(), 42);
  std::string r;
  ASSERT_TRUE(ApplyRcs(a, Ours(a, b, "n"), &r));
  EXPECT_TRUE(r == b);
}

// Large files, most of whose changed lines occur nowhere in the other
// file: those lines are set aside before the search.
TEST_F(DiffTest, LargeRewrittenFiles) {
  std::mt19937 rng(99);
  std::string a, b;
  for (int i = 0; i < 15000; ++i) {
    std::string l = "line " + std::to_string(rng()) + "\n";
    a += l;
    unsigned r = rng() % 100;
    if (r < 30) b += "new " + std::to_string(rng()) + "\n";
    if (r < 20 || r >= 30) b += r < 25 ? "line " + std::to_string(i % 50) + "\n" : l;
  }
  std::string r;
  ASSERT_TRUE(ApplyRcs(a, Ours(a, b, "n"), &r));
  EXPECT_TRUE(r == b);
  EXPECT_LE(ChangedLines(Ours(a, b, "")), ChangedLines(Gnu(a, b, "")));
}

TEST_F(DiffTest, SnakeListIsBracketed) {
  LineSequence a, b;
  Error e;
  Enter(&a, "a", "x\ny\n", &e);
  Enter(&b, "b", "p\nx\ny\nq\n", &e);
  DiffAnalyze d(&a, &b);
  std::vector<std::vector<int>> got;
  for (Snake *s = d.GetSnake(); s; s = s->next) got.push_back({s->x, s->u, s->y, s->v});
  std::vector<std::vector<int>> want = {{0, 0, 0, 0}, {0, 2, 1, 3}, {2, 2, 4, 4}};
  EXPECT_EQ(got, want);
}

TEST_F(DiffTest, Sequences) {
  LineSequence s;
  Error e;
  Enter(&s, "s", "one\ntwo\n\nlast", &e);
  ASSERT_FALSE(e.Test());
  ASSERT_EQ(s.Lines(), 4);
  EXPECT_EQ(s.Offset(0), 0);
  EXPECT_EQ(s.Length(1), 4);
  EXPECT_EQ(s.Length(2), 1);
  EXPECT_EQ(s.Length(3), 4);
  EXPECT_EQ(s.Length(1, 3), 5);
  EXPECT_EQ(s.LengthLeft(2), 5);
  // h = c + 3h from 0.
  EXPECT_EQ(s.Hash(2), (uint32_t)'\n');
  EXPECT_EQ(s.Hash(3), (uint32_t)(((('l' * 3 + 'a') * 3 + 's') * 3) + 't'));

  WordSequence w;
  Enter(&w, "w", "a  b\tc\n", &e);
  ASSERT_EQ(w.Lines(), 4);  // "a ", " ", "b\t", "c\n"
  EXPECT_EQ(w.Length(1), 1);

  LineSequence empty;
  Enter(&empty, "e", "", &e);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(empty.Lines(), 0);
}

// A table sized from the file, then from the lines seen, then doubling.
TEST_F(DiffTest, LineTableGrowth) {
  LineSequence s;
  Error e;
  Enter(&s, "g", std::string(100000, '\n'), &e);
  ASSERT_EQ(s.Lines(), 100000);
  EXPECT_EQ(s.Grown(), 2);  // 100000/32+200, then 100000/10*13/1
  EXPECT_EQ(s.Offset(99999), 99999);
}

TEST_F(DiffTest, CopyLinesInPieces) {
  std::string text = "short\n" + std::string(3000, 'x') + "\nend\r\nlast\r\n";
  LineSequence s;
  Error e;
  Enter(&s, "c", text, &e);
  ASSERT_EQ(s.Lines(), 4);
  for (int size : {1, 2, 7, 100, 1024, 5000}) {
    std::string got;
    std::vector<char> buf(size);
    int line = 0;
    s.SeekLine(0);
    int n;
    while ((n = s.CopyLines(line, 4, buf.data(), size, 0)) > 0) got.append(buf.data(), n);
    EXPECT_EQ(got, text) << size;
    EXPECT_EQ(line, 4);
  }
  // Line type 2 turns CR LF into LF, even when pieces are small.
  for (int size : {1, 2, 3, 1024}) {
    std::string got;
    std::vector<char> buf(size);
    int line = 2;
    s.SeekLine(2);
    int n;
    while ((n = s.CopyLines(line, 4, buf.data(), size, 2)) > 0) got.append(buf.data(), n);
    EXPECT_EQ(got, "end\nlast\n") << size;
  }
}

TEST_F(DiffTest, Errors) {
  Error e;
  Diff d;
  std::string missing = dir + "/missing";
  std::string pa = Write("a", "x\n");
  d.SetInput(pa.c_str(), missing.c_str(), "", &e);
  ASSERT_TRUE(e.Test());
  EXPECT_NE(ErrText(e).find("open for read"), std::string::npos) << ErrText(e);
  EXPECT_NE(ErrText(e).find(missing), std::string::npos);
  // No analysis: nothing is written.
  e.Clear();
  std::string po = dir + "/out";
  d.SetOutput(po.c_str(), &e);
  d.DiffWithFlags("");
  d.CloseOutput(&e);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(Slurp(po), "");

  Diff d2;
  std::string bad = dir + "/no/such/dir/out";
  d2.SetOutput(bad.c_str(), &e);
  ASSERT_TRUE(e.Test());
  EXPECT_NE(ErrText(e).find("write"), std::string::npos);

  // A write that fails shows at CloseOutput.
  if (access("/dev/full", W_OK) == 0) {
    Error e3;
    Diff d3;
    std::string pb = Write("b", Numbered(1, 5000));
    d3.SetInput(pa.c_str(), pb.c_str(), "", &e3);
    d3.SetOutput("/dev/full", &e3);
    ASSERT_FALSE(e3.Test());
    d3.DiffWithFlags("");
    d3.CloseOutput(&e3);
    EXPECT_TRUE(e3.Test());
    EXPECT_NE(ErrText(e3).find("diff"), std::string::npos) << ErrText(e3);
  }
}

TEST_F(DiffTest, WritesToCallersStream) {
  std::string pa = Write("a", "a\n"), pb = Write("b", "b\n"), po = dir + "/stream";
  FILE *f = fopen(po.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  Error e;
  {
    Diff d;
    d.SetInput(pa.c_str(), pb.c_str(), "", &e);
    d.SetOutput(f);
    d.DiffWithFlags("n");
    d.CloseOutput(&e);
  }
  fputs("after\n", f);  // still open: the caller owns it
  fclose(f);
  EXPECT_EQ(Slurp(po), "d1 1\na1 1\nb\nafter\n");
}

}  // namespace

namespace {

// The output file is private whatever the umask, and a link planted at its
// name is not followed.
TEST_F(DiffTest, OutputIsPrivateAndNotThroughALink) {
  std::string pa = Write("a", "x\n"), pb = Write("b", "y\n");
  mode_t old = umask(0);
  Error e;
  Diff d;
  d.SetInput(pa.c_str(), pb.c_str(), "", &e);
  d.SetOutput(P("out").c_str(), &e);
  d.DiffWithFlags("");
  d.CloseOutput(&e);
  umask(old);
  EXPECT_FALSE(e.Test()) << ErrText(e);
  struct stat st;
  ASSERT_EQ(stat(P("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string victim = Write("victim", "keep\n");
  ASSERT_EQ(symlink(victim.c_str(), P("link").c_str()), 0);
  Error le;
  Diff d2;
  d2.SetOutput(P("link").c_str(), &le);
  EXPECT_TRUE(le.Test());
  EXPECT_EQ(Slurp(victim), "keep\n");
}

}  // namespace

namespace {

// The last hunk inserts or deletes at the very end of a file, with the
// end falling at every distance inside the context; every form against
// GNU diff, and the RCS form applied back.
TEST_F(DiffTest, LastHunkAtTheEndOfTheFile) {
  for (int n : {1, 2, 4, 7}) {
    std::string base = Numbered(1, n);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int k = 1; k <= 3; k++) {
      pairs.push_back({base, base + Numbered(1, k, "new")});  // insert at the end
      if (k <= n) {
        std::vector<std::string> l = Lines(base);
        l.resize(l.size() - (size_t)k);
        pairs.push_back({base, Join(l)});  // delete the last k lines
        pairs.push_back({Join(l), base});  // and the other way
        // A change a few lines before the end, then an insert at it.
        std::vector<std::string> m = Lines(base);
        m[(size_t)(n - k)] = "changed\n";
        pairs.push_back({base, Join(m) + "tail\n"});
      }
    }
    for (const auto &p : pairs) {
      SCOPED_TRACE("n " + std::to_string(n) + ": " + p.second);
      EXPECT_EQ(Ours(p.first, p.second, ""), Gnu(p.first, p.second, ""));
      for (int ctx : {1, 3}) {
        std::string c = std::to_string(ctx);
        EXPECT_EQ(Ours(p.first, p.second, ("C" + c).c_str()),
                  NormalizeGnu(DropNames(Gnu(p.first, p.second, "-C" + c))));
        EXPECT_EQ(Ours(p.first, p.second, ("U" + c).c_str()),
                  NormalizeGnu(DropNames(Gnu(p.first, p.second, "-U" + c))));
      }
      std::string r;
      ASSERT_TRUE(ApplyRcs(p.first, Ours(p.first, p.second, "n"), &r));
      EXPECT_EQ(r, p.second);
    }
  }
}

}  // namespace
