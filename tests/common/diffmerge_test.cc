// Three-way merge: chunk kinds against GNU diff3's block kinds, the
// conflict-free result against diff3 -m, and the reading protocol.
#include "diffmerge.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bitarray.h"
#include "diff.h"
#include "error.h"
#include "testutil.h"

namespace {

using testutil::Slurp;

struct Chunk {
  int bits;
  std::string text;
  bool operator==(const Chunk &o) const { return bits == o.bits && text == o.text; }
};

std::ostream &operator<<(std::ostream &os, const Chunk &c) {
  return os << DiffMerge::BitNames(c.bits) << " \"" << c.text << "\"";
}

std::string Numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

// The text with line n (from 1) replaced; an empty replacement deletes it.
std::string Replace(const std::string &text, int n, const std::string &with) {
  size_t p = 0;
  for (int i = 1; i < n; ++i) p = text.find('\n', p) + 1;
  size_t q = text.find('\n', p) + 1;
  return text.substr(0, p) + with + text.substr(q);
}

class DiffMergeTest : public testutil::TempDirTest {
 protected:
  std::string Write(const std::string &name, const std::string &text) {
    std::string p = P(name);
    testutil::Spit(p, text);
    return p;
  }

  // Every chunk of the merge, empty ones included, read in pieces of
  // at most size bytes.
  std::vector<Chunk> Merge(const std::string &base, const std::string &leg1,
                           const std::string &leg2, int size = 4096, int lineType = 0) {
    std::string pb = Write("base", base), p1 = Write("leg1", leg1), p2 = Write("leg2", leg2);
    Error e;
    DiffMerge m(pb.c_str(), p1.c_str(), p2.c_str(), lineType, &e);
    EXPECT_FALSE(e.Test());
    std::vector<Chunk> chunks;
    std::vector<char> buf(size);
    Chunk cur{0, ""};
    bool open = false;
    for (int guard = 0; guard < 1000000; ++guard) {
      int len = -1;
      int bits = m.Read(buf.data(), size, &len);
      EXPECT_GE(len, 0);
      EXPECT_LE(len, size);
      if (!bits) {
        EXPECT_EQ(len, 0);
        EXPECT_FALSE(open) << "a chunk did not end with an empty piece";
        break;
      }
      if (!open) cur = Chunk{bits, ""};
      EXPECT_EQ(bits, cur.bits);
      if (len > 0) {
        cur.text.append(buf.data(), len);
        open = true;
      } else {
        chunks.push_back(cur);
        open = false;
      }
    }
    return chunks;
  }

  // diff3's block kinds with the files in its order: yours (leg 2), base,
  // theirs (leg 1). "" is a conflict, "1" only yours changed, "3" only
  // theirs, "2" both the same way.
  std::vector<std::string> Diff3Kinds(const std::string &base, const std::string &leg1,
                                      const std::string &leg2) {
    return Diff3Kinds(leg2, base, leg1, "");
  }

  // Block kinds of "diff3 first second third".
  std::vector<std::string> Diff3Kinds(const std::string &first, const std::string &second,
                                      const std::string &third, const char *) {
    std::string out = Run3("", first, second, third);
    std::vector<std::string> kinds;
    size_t p = 0;
    while (p < out.size()) {
      size_t q = out.find('\n', p);
      if (q == std::string::npos) q = out.size();
      std::string l = out.substr(p, q - p);
      if (l.compare(0, 4, "====") == 0) kinds.push_back(l.substr(4));
      p = q + 1;
    }
    return kinds;
  }

  std::string Diff3(const std::string &opts, const std::string &base, const std::string &leg1,
                    const std::string &leg2) {
    return Run3(opts, leg2, base, leg1);
  }

  std::string Run3(const std::string &opts, const std::string &first, const std::string &second,
                   const std::string &third) {
    std::string p1 = Write("d3first", first), p2 = Write("d3second", second);
    std::string p3 = Write("d3third", third), po = dir + "/diff3";
    std::string cmd = "diff3 " + opts + " '" + p1 + "' '" + p2 + "' '" + p3 + "' > '" + po + "'";
    int rc = system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) < 2) << cmd;
    return Slurp(po);
  }

  std::string TwoWay(const std::string &a, const std::string &b) {
    std::string pa = Write("twa", a), pb = Write("twb", b), po = dir + "/tw";
    Error e;
    Diff d;
    d.SetInput(pa.c_str(), pb.c_str(), "", &e);
    d.SetOutput(po.c_str(), &e);
    d.DiffWithFlags("");
    d.CloseOutput(&e);
    return Slurp(po);
  }

  std::string GnuTwoWay(const std::string &a, const std::string &b) {
    std::string pa = Write("twa", a), pb = Write("twb", b), po = dir + "/gtw";
    std::string cmd = "diff '" + pa + "' '" + pb + "' > '" + po + "'";
    int rc = system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) < 2);
    return Slurp(po);
  }
};

// diff3's merged file. Plain -m (which implies -A) brackets a change both
// legs made alike as if it conflicted; -E merges it once, as we do.
const char *const kMerged = "-m -E";

std::vector<int> Kinds(const std::vector<Chunk> &chunks) {
  std::vector<int> v;
  for (const Chunk &c : chunks) v.push_back(c.bits);
  return v;
}

// Our groups in diff3's terms, read off the base chunk of each group.
std::vector<std::string> GroupKinds(const std::vector<Chunk> &chunks) {
  std::vector<std::string> v;
  for (const Chunk &c : chunks) {
    if (c.bits == 5) v.push_back("3");
    if (c.bits == 3) v.push_back("1");
    if (c.bits == 1) v.push_back("2");
    if (c.bits == 17) v.push_back("");
  }
  return v;
}

std::string Result(const std::vector<Chunk> &chunks) {
  std::string s;
  for (const Chunk &c : chunks)
    if (c.bits & SEL_RSLT) s += c.text;
  return s;
}

bool HasConflict(const std::vector<Chunk> &chunks) {
  for (const Chunk &c : chunks)
    if (c.bits & SEL_CONF) return true;
  return false;
}

TEST_F(DiffMergeTest, EqualFiles) {
  std::string t = Numbered(1, 5);
  EXPECT_EQ(Merge(t, t, t), (std::vector<Chunk>{{15, t}}));
  EXPECT_EQ(Merge("", "", ""), (std::vector<Chunk>{{15, ""}}));
}

TEST_F(DiffMergeTest, ChunkKinds) {
  std::string base = Numbered(1, 10);
  std::string l2 = Replace(base, 2, "two\n"), l8 = Replace(base, 8, "eight\n");

  auto m = Merge(base, l2, l8);
  EXPECT_EQ(Kinds(m), (std::vector<int>{15, 5, 10, 15, 3, 12, 15}));
  EXPECT_EQ(m[1].text, "line 2\n");
  EXPECT_EQ(m[2].text, "two\n");
  EXPECT_EQ(m[5].text, "eight\n");
  EXPECT_EQ(Result(m), Replace(l2, 8, "eight\n"));

  // The same change in both legs.
  m = Merge(base, l2, l2);
  EXPECT_EQ(Kinds(m), (std::vector<int>{15, 1, 14, 15}));
  EXPECT_EQ(Result(m), l2);

  // Changes of adjacent lines are one conflicting group.
  m = Merge(base, Replace(base, 5, "five\n"), Replace(base, 6, "six\n"));
  EXPECT_EQ(Kinds(m), (std::vector<int>{15, 17, 26, 28, 15}));
  EXPECT_EQ(m[1].text, "line 5\nline 6\n");
  EXPECT_EQ(m[2].text, "five\nline 6\n");
  EXPECT_EQ(m[3].text, "line 5\nsix\n");

  // Leg 2 deletes the line leg 1 changed: the ranges differ in length.
  m = Merge(base, Replace(base, 4, "four\n"), Replace(base, 4, ""));
  EXPECT_EQ(Kinds(m), (std::vector<int>{15, 17, 26, 28, 15}));
  EXPECT_EQ(m[3].text, "");

  // Changes at both ends; the chunks around them are empty.
  m = Merge(base, Replace(base, 1, "one\n"), Replace(base, 10, "ten\n"));
  EXPECT_EQ(Kinds(m), (std::vector<int>{15, 5, 10, 15, 3, 12, 15}));
  EXPECT_EQ(m[0].text, "");
  EXPECT_EQ(m.back().text, "");
}

struct MergeCase {
  const char *name;
  std::string base, leg1, leg2;
};

std::vector<MergeCase> MergeCases() {
  std::string b = Numbered(1, 20);
  return {
      {"leg 1 only", b, Replace(b, 7, "seven\n"), b},
      {"leg 2 only", b, b, Replace(b, 7, "seven\n")},
      {"apart", b, Replace(b, 2, "two\n"), Replace(b, 15, "fifteen\n")},
      {"same change", b, Replace(b, 9, "nine\n"), Replace(b, 9, "nine\n")},
      {"same delete", b, Replace(b, 9, ""), Replace(b, 9, "")},
      {"overlap", b, Replace(b, 9, "nine\n"), Replace(b, 9, "IX\n")},
      {"adjacent", b, Replace(b, 5, "five\n"), Replace(b, 6, "six\n")},
      {"delete against change", b, Replace(b, 4, "four\n"), Replace(b, 4, "")},
      {"insert at start and end", b, "first\n" + b, b + "last\n"},
      {"insert both apart", b, Replace(b, 3, "line 3\nnew a\n"),
       Replace(b, 17, "line 17\nnew b\n")},
      {"same insert", b, Replace(b, 3, "line 3\nnew\n"), Replace(b, 3, "line 3\nnew\n")},
      {"different inserts", b, Replace(b, 3, "line 3\nnew a\n"), Replace(b, 3, "line 3\nnew b\n")},
      {"many", b, Replace(Replace(Replace(b, 2, "a\n"), 8, ""), 18, "c\n"),
       Replace(Replace(b, 5, "x\ny\n"), 12, "z\n")},
      {"overlap spans two", b, Replace(Replace(b, 4, "p\n"), 8, "q\n"),
       Replace(b, 6, "line 3\nline 4\nline 5\nr\nline 7\nline 8\nline 9\n")},
      {"empty base", "", "a\n", "a\n"},
      {"leg emptied", b, "", b},
  };
}

TEST_F(DiffMergeTest, MatchesDiff3) {
  for (const MergeCase &c : MergeCases()) {
    SCOPED_TRACE(c.name);
    auto m = Merge(c.base, c.leg1, c.leg2);
    EXPECT_EQ(GroupKinds(m), Diff3Kinds(c.base, c.leg1, c.leg2));
    if (!HasConflict(m)) {
      EXPECT_EQ(Result(m), Diff3(kMerged, c.base, c.leg1, c.leg2));
    }
  }
}

// Changes placed apart from each other never conflict, and the merge of
// them is diff3's.
TEST_F(DiffMergeTest, RandomSeparateChangesMatchDiff3) {
  std::mt19937 rng(1221);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int n = 20 + (int)(rng() % 40);
    std::string base = Numbered(1, n), l1 = base, l2 = base;
    // Leg 1 edits odd blocks of five lines, leg 2 even ones, keeping one
    // untouched line between blocks.
    for (int blk = (int)((n - 1) / 5) - 1; blk >= 0; --blk) {
      if (rng() % 3 == 0) continue;
      int line = blk * 5 + 2 + (int)(rng() % 3);
      std::string with;
      switch (rng() % 3) {
        case 0:
          with = "";
          break;
        case 1:
          with = "new " + std::to_string(rng() % 1000) + "\n";
          break;
        default:
          with = "line " + std::to_string(line) + "\nadded\n";
          break;
      }
      std::string &leg = blk % 2 ? l1 : l2;
      leg = Replace(leg, line, with);
    }
    auto m = Merge(base, l1, l2);
    EXPECT_FALSE(HasConflict(m));
    EXPECT_EQ(GroupKinds(m), Diff3Kinds(base, l1, l2));
    EXPECT_EQ(Result(m), Diff3(kMerged, base, l1, l2));
  }
}

std::string Edit(std::mt19937 &rng, const std::string &base) {
  std::string out;
  for (const std::string &line : testutil::Lines(base)) {
    unsigned r = rng() % 100;
    if (r < 8) out += "x" + std::to_string(rng() % 4) + "\n";
    if (r < 4 || r >= 12) out += line;
  }
  return out;
}

// The differences of a normal-form diff as half-open ranges
// {a1, a2, b1, b2}, from 0.
std::vector<std::vector<int>> Ranges(const std::string &normal) {
  std::vector<std::vector<int>> v;
  size_t p = 0;
  while (p < normal.size()) {
    size_t q = normal.find('\n', p);
    if (q == std::string::npos) q = normal.size();
    std::string l = normal.substr(p, q - p);
    p = q + 1;
    if (l.empty() || l[0] < '0' || l[0] > '9') continue;
    int x = 0, y = -1, z = 0, w = -1;
    char op = 0;
    const char *c = l.c_str();
    x = (int)strtol(c, (char **)&c, 10);
    if (*c == ',') y = (int)strtol(c + 1, (char **)&c, 10);
    op = *c++;
    z = (int)strtol(c, (char **)&c, 10);
    if (*c == ',') w = (int)strtol(c + 1, (char **)&c, 10);
    if (y < 0) y = x;
    if (w < 0) w = z;
    if (op == 'a') v.push_back({x, x, z - 1, w});
    if (op == 'd') v.push_back({x - 1, y, z, z});
    if (op == 'c') v.push_back({x - 1, y, z - 1, w});
  }
  return v;
}

std::vector<std::vector<int>> Mirror(std::vector<std::vector<int>> v) {
  for (auto &r : v) r = {r[2], r[3], r[0], r[1]};
  return v;
}

// GNU diff3 diffs each file against its third argument and groups the
// changes in that file's lines. Run as "leg 2, leg 1, base" it groups by
// the base, as we do; its blocks are then "1" (only leg 2 differs), "2"
// (only leg 1), "3" (the legs alike, the base differs) or a conflict.
// Wherever GNU's two-way diffs, both ways, are ours, the groups must be
// diff3's; conflicts included.
TEST_F(DiffMergeTest, RandomMergesMatchDiff3) {
  std::mt19937 rng(77);
  int checked = 0;
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string base;
    int n = 5 + (int)(rng() % 30);
    for (int i = 0; i < n; ++i) base += "b" + std::to_string(rng() % 8) + "\n";
    std::string l1 = Edit(rng, base), l2 = Edit(rng, base);
    bool same = true;
    for (const std::string *leg : {&l1, &l2}) {
      std::string ours = TwoWay(base, *leg);
      same = same && ours == GnuTwoWay(base, *leg) &&
             Mirror(Ranges(ours)) == Ranges(GnuTwoWay(*leg, base));
    }
    if (!same) continue;
    ++checked;
    auto m = Merge(base, l1, l2);
    std::vector<std::string> want;
    for (const std::string &k : Diff3Kinds(l2, l1, base, "")) {
      want.push_back(k == "1" ? "1" : k == "2" ? "3" : k == "3" ? "2" : k);
    }
    EXPECT_EQ(GroupKinds(m), want);
    if (!HasConflict(m)) {
      EXPECT_EQ(Result(m), Diff3(kMerged, base, l1, l2));
    }
  }
  EXPECT_GT(checked, 20);
}

std::string Side(const std::vector<Chunk> &chunks, int bit) {
  std::string s;
  for (const Chunk &c : chunks)
    if (c.bits & bit) s += c.text;
  return s;
}

// Whatever the inputs (lines that only agree in hash, CRs, NULs, a last
// line without newline), the chunks of each file put together are that
// file.
TEST_F(DiffMergeTest, ChunksRebuildEachFile) {
  std::mt19937 rng(31);
  const char *pieces[] = {"a\n", "b\n", "ad\n", "ba\n", "\r\n", "\n", "x", "\0\n"};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string f[3];
    for (std::string &t : f) {
      for (int i = (int)(rng() % 40); i > 0; --i) {
        const char *p = pieces[rng() % 8];
        t += p[0] == 0 ? std::string(p, 2) : std::string(p);
      }
    }
    if (round % 2) f[1] = Edit(rng, f[0]), f[2] = Edit(rng, f[0]);
    auto m = Merge(f[0], f[1], f[2], 1 + (int)(rng() % 8));
    EXPECT_EQ(Side(m, SEL_BASE), f[0]);
    EXPECT_EQ(Side(m, SEL_LEG1), f[1]);
    EXPECT_EQ(Side(m, SEL_LEG2), f[2]);
  }
}

TEST_F(DiffMergeTest, SmallBuffersGiveTheSameChunks) {
  std::string base = Numbered(1, 12) + std::string(300, 'x') + "\n";
  std::string l1 = Replace(base, 3, "three\n"),
              l2 = Replace(base, 13, std::string(200, 'y') + "\n");
  auto whole = Merge(base, l1, l2);
  for (int size : {1, 2, 5, 64}) EXPECT_EQ(Merge(base, l1, l2, size), whole) << size;
}

TEST_F(DiffMergeTest, LineEndTranslation) {
  std::string base = "a\r\nb\r\nc\r\n";
  auto m = Merge(base, "a\r\nB\r\nc\r\n", base, 1, 2);
  EXPECT_EQ(m, (std::vector<Chunk>{{15, "a\n"}, {5, "b\n"}, {10, "B\n"}, {15, "c\n"}}));
}

TEST_F(DiffMergeTest, MissingFile) {
  std::string p = Write("base", "x\n"), missing = dir + "/missing";
  Error e;
  DiffMerge m(p.c_str(), missing.c_str(), p.c_str(), 0, &e);
  ASSERT_TRUE(e.Test());
  StrBuf msg;
  e.Fmt(&msg);
  EXPECT_NE(std::string(msg.Text()).find(missing), std::string::npos);
  char buf[16];
  int len = -1;
  EXPECT_EQ(m.Read(buf, sizeof buf, &len), 0);
  EXPECT_EQ(len, 0);
}

TEST(DiffMergeNames, BitNames) {
  EXPECT_STREQ(DiffMerge::BitNames(15), "ALL");
  EXPECT_STREQ(DiffMerge::BitNames(5), "BASE L2");
  EXPECT_STREQ(DiffMerge::BitNames(28), "L2 CONFLICT");
  EXPECT_STREQ(DiffMerge::BitNames(7), "?");
}

TEST(BitArrayTest, TestAndSet) {
  BitArray b(100);
  EXPECT_EQ(b.Test(37), 0);
  EXPECT_EQ(b.tas(37), 0);
  EXPECT_EQ(b.Test(37), 1);
  EXPECT_EQ(b.tas(37), 1);
  EXPECT_EQ(b.Test(36), 0);
  EXPECT_EQ(b.tas(100), 0);  // the spare word
  EXPECT_EQ(b.Test(0), 0);
}

}  // namespace
