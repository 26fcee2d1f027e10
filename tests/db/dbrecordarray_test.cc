/*
 * Exercises record arrays: filling them from a pipe, appending under a maximum, access by index,
 * sorting, searching and combining two arrays. Make builds the arrays from names and Names reads
 * the names back for comparison. Fill and Append must stop at the same record for the same
 * maximum. Uniq, Find and the two-array operations are given arrays already sorted in the order
 * passed to them.
 */
#include "dbrecordarray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/dbpipe_fixture.h"
#include "dbpipe.h"

namespace {

const DbRecord *HaveSchema() {
  return dbTables()[DBT_HAVE].Current();
}

// An array of have rows named by HAcfile; a trailing ":n" sets HArev.
DbRecordArray *Make(const std::vector<std::string> &names, int max = 0) {
  DbRecordArray *a = new DbRecordArray(HaveSchema(), max);
  for (const std::string &n : names) {
    // New does not check the maximum, so Make can fill an array past it, as the call with two
    // names and a maximum of 1 does below.
    DmrHave *h = (DmrHave *)a->New();
    size_t colon = n.find(':');
    h->HAcfile.Set(n.substr(0, colon).c_str());
    if (colon != std::string::npos) h->HArev = atoi(n.c_str() + colon + 1);
  }
  return a;
}

std::vector<std::string> Names(const DbRecordArray *a) {
  std::vector<std::string> out;
  for (int i = 0; i < a->Count(); i++) out.push_back(((DmrHave *)a->Get(i))->HAcfile.Text());
  return out;
}

struct ArrayOps : ::testing::Test {
  // The order holds HAcfile alone, so rows that differ only in HArev count as equal; the merge
  // test depends on it.
  ArrayOps() { order.SetOrder(HaveSchema(), "HAcfile"); }
  DbRecord order;
};

}  // namespace

// The drain appends before each read, so the refusal comes exactly when
// the pipe has one record more than the maximum.
TEST(RecordArray, FillStopsAtTheMaximum) {
  struct Case {
    // A max of 0 means no maximum, so five records pass. With 4 over 3, the first three are kept
    // and the fourth raises the error.
    int records, max, kept;
    bool refused;
  } cases[] = {
      {3, 3, 3, false}, {4, 3, 3, true}, {0, 3, 0, false}, {5, 0, 5, false},
      {1, 1, 1, false}, {2, 1, 1, true}, {10, 4, 4, true},
  };
  for (const Case &c : cases) {
    std::vector<std::string> names;
    for (int i = 0; i < c.records; i++) names.push_back("//c/f" + std::to_string(i));
    DbPipeArray source(Make(names));
    Error e;
    // Fill returns an array even when it refuses, and the caller deletes it in both cases.
    DbRecordArray *a = source.Fill(c.max, &e);
    EXPECT_EQ(a->Count(), c.kept) << c.records << " over " << c.max;
    EXPECT_EQ(e.Test() != 0, c.refused) << c.records << " over " << c.max;
    if (c.refused) {
      EXPECT_EQ(Msg(e), "Request too large (over " + std::to_string(c.max) +
                            "); see 'zq help maxresults'.\n");
    }
    for (int i = 0; i < a->Count(); i++)
      EXPECT_EQ(((DmrHave *)a->Get(i))->HAcfile, names[i].c_str());
    delete a;
  }
}

TEST(RecordArray, FillWithALimitReadsNoFurther) {
  DbPipeArray source(Make({"a", "b", "c", "d"}));
  Error e;
  // The limit of 2 ends the fill without an error, unlike the maximum, which is off here at 0.
  DbRecordArray *a = source.Fill(0, 2, &e);
  EXPECT_EQ(Names(a), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(e.Test());
  delete a;
  // The maximum is checked before the limit.
  DbPipeArray more(Make({"a", "b", "c", "d"}));
  a = more.Fill(2, 3, &e);
  EXPECT_EQ(a->Count(), 2);
  EXPECT_TRUE(e.Test());
  delete a;
}

// A query that computes its own records appends each finished one and
// stops at the first refusal. That must end where a drain ends: a result
// of exactly the maximum succeeds, one record more is refused.
TEST(RecordArray, AppendLoopStopsWhereTheDrainStops) {
  struct Case {
    int records, max;
  } cases[] = {{3, 3}, {4, 3}, {0, 3}, {5, 0}, {1, 1}, {2, 1}, {10, 4}};
  for (const Case &c : cases) {
    std::vector<std::string> names;
    for (int i = 0; i < c.records; i++) names.push_back("//c/f" + std::to_string(i));
    DbRecordArray *source = Make(names);
    DbRecordArray *appended = Make({}, c.max);
    Error ea;
    for (int i = 0; i < source->Count(); i++) {
      int before = appended->Count();
      // For 4 records and a maximum of 3, three appends succeed and the fourth returns null with
      // the error set.
      if (!appended->Append(source->Get(i), &ea)) {
        EXPECT_EQ(appended->Count(), before) << "a refusal leaves the array unchanged";
        break;
      }
    }
    DbPipeArray pipe(source);
    Error ed;
    DbRecordArray *drained = pipe.Fill(c.max, &ed);
    EXPECT_EQ(Names(appended), Names(drained)) << c.records << " over " << c.max;
    EXPECT_LE(appended->Count(), c.max ? c.max : c.records);
    EXPECT_EQ(Msg(ea), Msg(ed)) << c.records << " over " << c.max;
    EXPECT_EQ(ea.Test() != 0, c.max && c.records > c.max) << c.records << " over " << c.max;
    delete appended;
    delete drained;
  }
  // Without an error there is no check.
  DbRecordArray *a = Make({"a", "b"}, 1);
  DmrHave h;
  EXPECT_NE(a->Append(&h), nullptr);
  EXPECT_EQ(a->Count(), 3);
  delete a;
}

TEST(RecordArray, GetPopAndClear) {
  DbRecordArray *a = Make({"a", "b"});
  DmrHave h;
  EXPECT_EQ(a->Get(-1), nullptr);
  EXPECT_EQ(a->Get(2), nullptr);
  EXPECT_EQ(a->Get(&h, 2), 0);
  EXPECT_EQ(a->Get(&h, 1), 1);
  EXPECT_EQ(h.HAcfile, "b");
  // The copy is the caller's own.
  h.HAcfile.Set("z");
  EXPECT_EQ(((DmrHave *)a->Get(1))->HAcfile, "b");
  a->Pop();
  EXPECT_EQ(Names(a), (std::vector<std::string>{"a"}));
  a->Clear();
  EXPECT_EQ(a->Count(), 0);
  // Popping an empty array does nothing; the count must not go to -1.
  a->Pop();
  EXPECT_EQ(a->Count(), 0);
  // The array is a schema of its own, equal to the one it was made for.
  EXPECT_EQ(static_cast<const DbRecord *>(a)->Count(), HaveSchema()->Count());
  EXPECT_EQ(a->RecordSize(), HaveSchema()->RecordSize());
  delete a;
}

TEST_F(ArrayOps, SortAndUniq) {
  DbRecordArray *a = Make({"c", "a", "b", "b", "c", "a", "b"});
  a->Sort(order);
  EXPECT_EQ(Names(a), (std::vector<std::string>{"a", "a", "b", "b", "b", "c", "c"}));
  a->Uniq(order);
  EXPECT_EQ(Names(a), (std::vector<std::string>{"a", "b", "c"}));
  delete a;

  DbRecord desc;
  desc.SetOrder(HaveSchema(), "HAcfile=d");
  a = Make({"a", "c", "b"});
  a->Sort(desc);
  EXPECT_EQ(Names(a), (std::vector<std::string>{"c", "b", "a"}));
  delete a;

  a = Make({"only"});
  a->Uniq(order);
  EXPECT_EQ(a->Count(), 1);
  delete a;
}

TEST_F(ArrayOps, FindGivesTheFirstRecordNotBelowTheKey) {
  DmrHave key;
  struct Case {
    std::vector<std::string> array;
    const char *key;
    int index;
  } cases[] = {
      {{}, "a", 0},
      {{"a", "b"}, "c", 2},
      {{"a", "b", "b", "b", "c"}, "b", 1},
      {{"a", "a", "a", "b"}, "b", 3},
      {{"b", "d"}, "c", 1},
      {{"b", "d"}, "a", 0},
      {{"a"}, "a", 0},
  };
  for (const Case &c : cases) {
    DbRecordArray *a = Make(c.array);
    key.HAcfile.Set(c.key);
    // The result runs from 0 to Count(): c lies above both a and b and gives 2, one past the end,
    // so a caller must check it before use. Among equal records the first is found, index 1 in a,
    // b, b, b, c.
    EXPECT_EQ(a->Find(&key, order), c.index) << c.key;
    delete a;
  }
}

TEST_F(ArrayOps, MergeWalks) {
  DbRecordArray *a = Make({"a", "b", "b"}), *b = Make({"b", "c"});
  // Equal records cancel one for one: the single b on the right removes only one of the two on the
  // left.
  a->RemoveCommon(b, order);
  EXPECT_EQ(Names(a), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Names(b), (std::vector<std::string>{"c"}));
  delete a;
  delete b;

  a = Make({"a", "b", "c"});
  b = Make({"b", "d"});
  // The left array keeps only the shared records, and the right one loses them.
  a->Intersect(b, order);
  EXPECT_EQ(Names(a), (std::vector<std::string>{"b"}));
  EXPECT_EQ(Names(b), (std::vector<std::string>{"d"}));
  delete a;
  delete b;

  a = Make({"a", "c:1"});
  b = Make({"b", "c:2", "d"});
  void *ownC = a->Get(1);
  const void *otherB = b->Get(0);
  // Both sides hold c. The left record stays, at the same address and with HArev 1, but moves to
  // index 2 because b goes in before it. The right array is left whole.
  a->Merge(b, order);
  EXPECT_EQ(Names(a), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(a->Get(2), ownC);
  EXPECT_EQ(((DmrHave *)a->Get(2))->HArev, 1);
  EXPECT_NE(a->Get(1), otherB);  // a copy
  EXPECT_EQ(Names(b), (std::vector<std::string>{"b", "c", "d"}));
  delete a;
  delete b;

  // Empty sides.
  a = Make({});
  b = Make({"x"});
  a->Merge(b, order);
  EXPECT_EQ(Names(a), (std::vector<std::string>{"x"}));
  // Merge copied x and left it in the right array, so both sides share it now.
  a->Intersect(b, order);
  EXPECT_EQ(Names(a), (std::vector<std::string>{"x"}));
  EXPECT_EQ(b->Count(), 0);
  delete a;
  delete b;
}
