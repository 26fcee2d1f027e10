// The sort behind the reports' sort stages: rows already in order, in
// reverse, with repeats and shuffled, at sizes where the sort's shortcut
// for ordered ranges once cycled without end (a sorted run of 50000 file
// names, as fstat of a large client sorts them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dbpipe.h"
#include "dbrecordarray.h"
#include "dmrows.h"

namespace {

std::vector<std::string> SortedBy(const std::vector<std::string> &names) {
  DbRecordArray *a = new DbRecordArray(DmSchema(DBT_HAVE), 0);
  for (const std::string &n : names) {
    DmrHave h;
    h.HAdfile.Set(n.c_str());
    a->Append(&h);
  }
  DbPipeSort sort(new DbPipeArray(a), "HAdfile");
  std::vector<std::string> out;
  DmrHave h;
  Error e;
  while (sort.Get(&h, &e)) out.push_back(h.HAdfile.Text());
  EXPECT_FALSE(e.Test());
  return out;
}

std::string Name(int i) {
  char b[64];
  snprintf(b, sizeof b, "//depot/tree/d%03d/f%06d.txt", i / 100, i);
  return b;
}

TEST(ZqrepSort, EveryShapeAndSizeComesOutInOrder) {
  std::mt19937 rng(7);
  for (int n : {0, 1, 7, 41, 1025, 2049, 16000, 49999, 50000, 50001, 65536}) {
    std::vector<std::string> in;
    for (int i = 0; i < n; i++) in.push_back(Name(i));
    std::vector<std::string> want = in;
    EXPECT_EQ(SortedBy(in), want) << "sorted " << n;
    std::reverse(in.begin(), in.end());
    EXPECT_EQ(SortedBy(in), want) << "reversed " << n;
    std::shuffle(in.begin(), in.end(), rng);
    EXPECT_EQ(SortedBy(in), want) << "shuffled " << n;
    // Nearly in order: every 500th pair swapped.
    in = want;
    for (int i = 0; i + 1 < n; i += 500) std::swap(in[i], in[i + 1]);
    EXPECT_EQ(SortedBy(in), want) << "nearly " << n;
    // Repeats.
    in.clear();
    for (int i = 0; i < n; i++) in.push_back(Name(i % 37));
    want = in;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(SortedBy(in), want) << "repeats " << n;
  }
}

}  // namespace
