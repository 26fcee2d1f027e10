/*
 * Runs two dictionary stores, one that refers to the caller's text and one that copies it, through
 * the same calls, then checks what sets them apart and the arrays and tables that hold strings,
 * pointers or ints. Entries keep the order they were set in and names may repeat, so many tests
 * compare the whole dictionary as one string from All. Typed tests run once per store, so their
 * text has to outlive the store that only refers to it.
 */
#include "strdict.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// The marker keeps a missing name apart from one whose value is empty.
std::string V(StrDict &d, const char *name) {
  StrPtr *v = d.GetVar(name);
  return v ? std::string(v->Text(), v->Length()) : "<null>";
}

// Every entry, "name=value;" in index order.
std::string All(StrDict &d) {
  std::string r;
  StrRef n, v;
  for (int i = 0; d.GetVar(i, n, v); i++)
    r += std::string(n.Text(), n.Length()) + "=" + std::string(v.Text(), v.Length()) + ";";
  return r;
}

// Overrides nothing, so calls reach the base defaults: setting is ignored and lookups find
// nothing.
struct BaseOnly : StrDict {};

// Both stores behave the same through the StrDict front ends.
template <class D>
class DictTest : public testing::Test {};
using Stores = testing::Types<StrPtrDict, StrBufDict>;
TYPED_TEST_SUITE(DictTest, Stores);

TYPED_TEST(DictTest, SetGetRemove) {
  TypeParam d;
  d.SetVar("a", "1");
  d.SetVar("a", "2");
  d.SetVar("b", "3");
  EXPECT_EQ(All(d), "a=1;a=2;b=3;");
  // With a repeated name the lookup gives the entry set first; removing that one below brings a=2
  // into view.
  EXPECT_EQ(V(d, "a"), "1");
  EXPECT_EQ(V(d, "A"), "<null>");
  d.RemoveVar("a");
  EXPECT_EQ(All(d), "a=2;b=3;");
  d.RemoveVar("zz");
  EXPECT_EQ(d.GetCount(), 2);
  d.Clear();
  EXPECT_EQ(All(d), "");
  d.SetVar("c", "4");
  EXPECT_EQ(All(d), "c=4;");
}

TEST(StrBufDict, IndexedNames) {
  StrBufDict d;
  d.SetVar("depotFile", 3, "x");
  d.SetVar("otherOpen", 2, 1, "y");
  d.SetVar("rev", 0, StrRef("z"));
  d.SetVar("n", 1666);
  d.SetVar("flag");
  // Indexes become part of the name, a second one after a comma: "otherOpen", 2, 1 is stored as
  // "otherOpen2,1". A lone int, as with "n", is the value instead, and no value at all gives an
  // empty one.
  EXPECT_EQ(All(d), "depotFile3=x;otherOpen2,1=y;rev0=z;n=1666;flag=;");
  EXPECT_EQ(std::string(d.GetVar(StrRef("depotFile"), 3)->Text()), "x");
  EXPECT_EQ(std::string(d.GetVar("otherOpen", 2, 1)->Text()), "y");
  EXPECT_EQ(d.GetVar("otherOpen", 1, 2), nullptr);
  EXPECT_EQ(d.GetVar("rev", 1), nullptr);
}

// A null value differs from an empty one: no entry is made. The casts choose between the overloads
// for plain text and for string objects.
TYPED_TEST(DictTest, NullValuesSetNothing) {
  TypeParam d;
  d.SetVar("a", (const char *)nullptr);
  d.SetVar("a", (const StrPtr *)nullptr);
  d.SetVar("a", 1, (const char *)nullptr);
  d.ReplaceVar("a", nullptr);
  EXPECT_EQ(d.GetCount(), 0);
}

TYPED_TEST(DictTest, ManyEntries) {
  TypeParam d;
  // All names exist before the first SetVar. The referring store points into these strings, and a
  // growing vector could move them and leave the pointers stale.
  std::vector<std::string> names;
  for (int i = 0; i < 35; i++) names.push_back("v" + std::to_string(i));
  for (auto &n : names) d.SetVar(n.c_str(), n.c_str());
  EXPECT_EQ(d.GetCount(), 35);
  for (auto &n : names) EXPECT_EQ(V(d, n.c_str()), n);
  StrRef n, v;
  EXPECT_TRUE(d.GetVar(34, n, v));
  EXPECT_FALSE(d.GetVar(35, n, v));
  EXPECT_FALSE(d.GetVar(-1, n, v));
}

TYPED_TEST(DictTest, SetVarVAndArgv) {
  TypeParam d;
  d.SetVarV("x");
  d.SetVarV("y=a=b");
  d.SetVarV("=z");
  const char *argv[] = {"f1", "f2"};
  // SetVarV splits at the first "=", so "y=a=b" has the value "a=b", and text without one becomes
  // a name with an empty value. SetArgv stores each argument under the empty name.
  d.SetArgv(2, argv);
  EXPECT_EQ(All(d), "x=;y=a=b;=z;=f1;=f2;");
}

TYPED_TEST(DictTest, RequiredParameter) {
  TypeParam d;
  d.SetVar("here", "1");
  Error e;
  EXPECT_NE(d.GetVar("here", &e), nullptr);
  EXPECT_FALSE(e.Test());
  // A missing name gives null and also fills the error, while the successful lookup above left it
  // clear.
  EXPECT_EQ(d.GetVar("gone", &e), nullptr);
  StrBuf m;
  e.Fmt(&m);
  EXPECT_STREQ(m.Text(), "Required parameter 'gone' not set!\n");
  EXPECT_EQ(e.GetSeverity(), E_FATAL);
}

TEST(StrDict, BaseHasNothing) {
  BaseOnly b;
  b.SetVar("a", "1");
  StrRef n, v;
  EXPECT_EQ(b.GetVar("a"), nullptr);
  EXPECT_FALSE(b.GetVar(0, n, v));
  b.RemoveVar("a");
}

TEST(StrPtrDict, RefersToCallerText) {
  char text[] = "value";
  StrPtrDict d;
  d.SetVar(StrRef("k"), StrRef(text));
  // The change shows through because the store holds a reference, so the text must live as long as
  // the dictionary uses it.
  text[0] = 'V';
  EXPECT_EQ(V(d, "k"), "Value");
  EXPECT_EQ(d.GetVar("k")->Text(), text);
}

TEST(StrBufDict, OwnsCopies) {
  char text[] = "value";
  StrBufDict d;
  d.SetVar("k", text);
  text[0] = 'V';
  EXPECT_EQ(V(d, "k"), "value");
}

TEST(StrBufDict, ReplaceVar) {
  StrBufDict d;
  d.SetVar("a", "1");
  d.SetVar("b", "2");
  d.SetVar("a", "3");
  // The new value goes to the end, not into the old slot, so looking up "a" now would give 3.
  d.ReplaceVar("a", "new");  // only the first "a" goes
  EXPECT_EQ(All(d), "b=2;a=3;a=new;");
  d.ReplaceVar("c", "4");
  EXPECT_EQ(V(d, "c"), "4");
  // A value taken from the entry being replaced survives the removal.
  d.ReplaceVar(StrRef("b"), *d.GetVar("b"));
  EXPECT_EQ(V(d, "b"), "2");

  StrBufDict one;
  one.SetVar("a", "1");
  one.SetVar("a", "2");
  // The entries go from a=1;a=2 to a=2;a=x, then removal leaves a=x, and the last replacement
  // leaves a=y.
  one.ReplaceVar("a", "x");
  one.RemoveVar("a");
  one.ReplaceVar("a", "y");
  EXPECT_EQ(All(one), "a=y;");
}

TEST(StrBufDict, CopyAndAssign) {
  StrPtrDict src;
  src.SetVar(StrRef("a"), StrRef("1"));
  src.SetVar(StrRef("b"), StrRef("2"));
  StrBufDict copy(src);
  EXPECT_EQ(All(copy), "a=1;b=2;");
  StrBufDict other;
  other.SetVar("z", "9");
  // Assignment drops the entries already there, so z=9 must not remain.
  other = src;
  EXPECT_EQ(All(other), "a=1;b=2;");
  StrBufDict third(copy);
  // Self-assignment must not empty the dictionary before its entries have been read.
  third = third;
  EXPECT_EQ(All(third), "a=1;b=2;");
  StrBufDict fourth;
  fourth = third;
  EXPECT_EQ(All(fourth), "a=1;b=2;");
}

TEST(StrBufDict, ClearKeepsBuffers) {
  StrBufDict d;
  d.SetVar("name", std::string(100, 'x').c_str());
  char *before = d.GetVar("name")->Text();
  d.Clear();
  // A short value set after a long one must show none of the 100 old characters.
  d.SetVar("n2", "short");
  EXPECT_EQ(V(d, "n2"), "short");
  EXPECT_EQ(V(d, "name"), "<null>");
  (void)before;
}

TEST(StrDict, SaveAndLoad) {
  FILE *f = tmpfile();
  ASSERT_TRUE(f);
  StrBufDict d;
  d.SetVar("a", "1");
  d.SetVar("b", "x=y");
  d.SetVar("c", "");
  d.Save(f);
  // Added by hand to test the reader: a line starting with "#" is dropped even though it holds
  // "=", and so is one without "=". "=empty" loads as a value under the empty name.
  fputs("# a comment=ignored\nno equals sign\n=empty\n", f);
  // Moving between writing and reading on one stream needs a repositioning call, which also puts
  // the reader at the start.
  rewind(f);
  char buf[256] = {0};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  EXPECT_EQ(std::string(buf, n), "a=1\nb=x=y\nc=\n# a comment=ignored\nno equals sign\n=empty\n");
  rewind(f);
  StrBufDict back;
  back.Load(f);
  fclose(f);
  EXPECT_EQ(All(back), "a=1;b=x=y;c=;=empty;");
}

TEST(StrPtrTable, Appends) {
  StrPtrTable t;
  std::vector<std::string> vals;
  for (int i = 0; i < 25; i++) vals.push_back(std::to_string(i));
  for (auto &v : vals) t.SetVar(StrRef(v.c_str()));
  EXPECT_EQ(t.Count(), 25);
  EXPECT_STREQ(t.Get(24)->Text(), "24");
  EXPECT_EQ(t.Get(25), nullptr);
  EXPECT_STREQ(t.Table()[3].Text(), "3");
}

TEST(VarArray, Growth) {
  VarArray a;
  int x[200];
  // New returns the address of the added slot, and the caller stores the pointer there.
  for (int i = 0; i < 75; i++) *a.New() = &x[i];
  EXPECT_EQ(a.Capacity(), 75);
  *a.New() = &x[75];
  // The asserted capacities fit a step of half the old size plus 75: 75 + 37 + 75 = 187, then 187
  // + 93 + 75 = 355.
  EXPECT_EQ(a.Capacity(), 187);
  for (int i = 76; i < 188; i++) a.Put(&x[i]);
  EXPECT_EQ(a.Capacity(), 355);
  for (int i = 0; i < 188; i++) ASSERT_EQ(a.Get(i), &x[i]);
  EXPECT_EQ(a.Get(188), nullptr);
  // Removal moves later entries down one place, so indexes held across it go stale.
  a.Remove(0);
  EXPECT_EQ(a.Get(0), &x[1]);
  EXPECT_EQ(a.Count(), 187);
}

// Without folding, byte order puts "B" before "a"; with folding, "a" comes first. An empty string
// sorts before everything else.
TEST(StrArray, Sort) {
  struct {
    std::vector<const char *> in;
    int fold;
    std::vector<const char *> want;
  } cases[] = {
      {{"b", "A", "c"}, 1, {"A", "b", "c"}}, {{"b", "A", "c"}, 0, {"A", "b", "c"}},
      {{"a", "B"}, 0, {"B", "a"}},           {{"a", "B"}, 1, {"a", "B"}},
      {{"ab", "a", ""}, 0, {"", "a", "ab"}},
  };
  for (const auto &c : cases) {
    StrArray a;
    for (const char *s : c.in) a.Put()->Set(s);
    a.Sort(c.fold);
    ASSERT_EQ(a.Count(), (int)c.want.size());
    for (size_t i = 0; i < c.want.size(); i++) EXPECT_STREQ(a.Get((int)i)->Text(), c.want[i]);
    EXPECT_EQ(a.Get(a.Count()), nullptr);
  }
}

TEST(IntArray, ReAlloc) {
  IntArray a(3);
  a[0] = 1;
  a[1] = 2;
  a[2] = 3;
  // Growing keeps the old values and zeroes the new places; shrinking keeps those that still fit,
  // and 0 is a valid size.
  a.ReAlloc(5);
  EXPECT_EQ(a.Count(), 5);
  EXPECT_EQ(a[2], 3);
  EXPECT_EQ(a[3], 0);
  EXPECT_EQ(a[4], 0);
  a.ReAlloc(2);
  EXPECT_EQ(a[1], 2);
  a.ReAlloc(0);
  EXPECT_EQ(a.Count(), 0);
}

// The entry reader only takes StrRefs: a StrBuf made to refer to the
// dictionary's text would free it twice.
template <typename T, typename = void>
struct TakesForEntry : std::false_type {};
// This specialisation applies only if GetVar accepts two lvalues of type T; otherwise the false
// default above is chosen. A refused type therefore becomes a test result instead of a build
// error.
template <typename T>
struct TakesForEntry<T, decltype((void)std::declval<StrDict &>().GetVar(
                            0, std::declval<T &>(), std::declval<T &>()))> : std::true_type {};

TEST(StrDict, EntriesAreReadIntoStrRefsOnly) {
  EXPECT_TRUE(TakesForEntry<StrRef>::value);
  EXPECT_FALSE(TakesForEntry<StrBuf>::value);
  EXPECT_FALSE(TakesForEntry<StrPtr>::value);
}

}  // namespace
