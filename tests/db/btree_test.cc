#include "btree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "btpage.h"
#include "faultsim.h"
#include "pagefile.h"
#include "testutil.h"

namespace {

// Scratch directories, removed when the test program ends.
struct Scratch {
  std::vector<std::string> dirs;
  pid_t owner = getpid();
  ~Scratch() {
    if (getpid() == owner)
      for (auto &d : dirs) testutil::RemoveTree(d);
  }
} scratch;

std::string TempPath(const char *name) {
  char tmpl[] = "/tmp/btreeXXXXXX";
  char *d = mkdtemp(tmpl);
  if (d) scratch.dirs.push_back(d);
  return std::string(d ? d : "/tmp") + "/" + name;
}

std::string ReadFile(const std::string &p) {
  std::string s;
  FILE *f = fopen(p.c_str(), "rb");
  if (!f) return s;
  char b[65536];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
  fclose(f);
  return s;
}

void WriteFile(const std::string &p, const std::string &s) {
  FILE *f = fopen(p.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(s.data(), 1, s.size(), f);
  fclose(f);
}

struct Tree {
  explicit Tree(const std::string &p, int rw = 1, int cache = 409600)
      : key(BTDBT::BytesCompare),
        t(p.c_str(), rw ? O_RDWR | O_CREAT : O_RDONLY, 0666, cache, 4096, 1, &e) {}
  int Put(const std::string &k, const std::string &v) {
    key.Set(0, (int)k.size(), k.data());
    val.Set(0, (int)v.size(), v.data());
    return t.Put(key, val, &e);
  }
  int Get(const std::string &k, std::string *v) {
    key.Set(0, (int)k.size(), k.data());
    int r = t.Get(key, val, &e);
    if (r == 0) v->assign(val.Text(), (size_t)val.Size());
    return r;
  }
  int Del(const std::string &k) {
    key.Set(0, (int)k.size(), k.data());
    return t.Delete(key, &e);
  }
  // Verifies into a string; returns the verifier's result.
  int Verify(std::string *report = 0) {
    char *buf = 0;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    int r = t.Verify(key, &e, f);
    fclose(f);
    if (report) report->assign(buf, len);
    free(buf);
    return r;
  }
  std::vector<std::pair<std::string, std::string>> Scan() {
    std::vector<std::pair<std::string, std::string>> all;
    BTreeScan *s = t.NewCursor(&e);
    s->First();
    BTDBT k(BTDBT::BytesCompare), v;
    while (!s->AtEnd() && !e.Test()) {
      if (s->Next(k, v, &e)) break;
      all.emplace_back(std::string(k.Text(), (size_t)k.Size()),
                       std::string(v.Text(), (size_t)v.Size()));
    }
    t.FreeCursor(s, &e);
    return all;
  }
  Error e;
  BTDBT key, val;
  BTree t;
};

std::string Key(int i) {
  char b[32];
  snprintf(b, sizeof b, "key%08d", i);
  return b;
}

TEST(BTree, NewFileIsMetaAndEmptyLeaf) {
  std::string p = TempPath("db.new");
  {
    Tree t(p);
    ASSERT_FALSE(t.e.Test());
    ASSERT_TRUE(t.t.IsOpen());
  }
  std::string s = ReadFile(p);
  ASSERT_EQ(s.size(), 8192u);
  std::string want(8192, '\0');
  const unsigned char meta[] = {0xB6, 0xED, 0, 0, 1, 0, 0, 0, 0, 0x10, 0, 0};
  memcpy(&want[0], meta, sizeof meta);
  const unsigned char leaf[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 20, 0, 0, 0x10};
  memcpy(&want[4096], leaf, sizeof leaf);
  EXPECT_TRUE(s == want);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(BTree, ResultCodes) {
  std::string p = TempPath("db.codes");
  Tree t(p);
  std::string v;
  EXPECT_EQ(t.Put("a", "1"), BTree::kNotLocked);
  EXPECT_EQ(t.Get("a", &v), BTree::kNotLocked);
  ASSERT_EQ(t.t.Lock(0, &t.e), 0);
  EXPECT_EQ(t.Put("a", "1"), BTree::kNotLocked);
  EXPECT_EQ(t.Del("a"), BTree::kNotLocked);
  ASSERT_EQ(t.t.Unlock(&t.e), 0);
  ASSERT_EQ(t.t.Lock(1, &t.e), 0);
  EXPECT_EQ(t.Put("a", "1"), BTree::kOk);
  EXPECT_EQ(t.Put("a", "2"), BTree::kReplaced);
  EXPECT_EQ(t.Get("a", &v), BTree::kOk);
  EXPECT_EQ(v, "2");
  EXPECT_EQ(t.Get("b", &v), BTree::kNotFound);
  EXPECT_EQ(t.Del("b"), BTree::kNotFound);
  EXPECT_EQ(t.Put(std::string(2020, 'k'), "x"), BTree::kTooBig);
  EXPECT_EQ(t.Put(std::string(2019, 'k'), "x"), BTree::kOk);
  EXPECT_EQ(t.Get(std::string(2019, 'k'), &v), BTree::kOk);
  EXPECT_EQ(t.Del("a"), BTree::kOk);
  EXPECT_EQ(t.Get("a", &v), BTree::kNotFound);
  ASSERT_EQ(t.t.Unlock(&t.e), 0);
  EXPECT_FALSE(t.e.Test());
  EXPECT_EQ(t.Verify(), 0);

  Tree ro(p, 0);
  ASSERT_EQ(ro.t.Lock(0, &ro.e), 0);
  EXPECT_EQ(ro.Put("z", "1"), BTree::kReadOnly);
  EXPECT_EQ(ro.Get(std::string(2019, 'k'), &v), BTree::kOk);
  ro.t.Unlock(&ro.e);
}

TEST(BTree, RandomOperationsMatchModel) {
  std::string p = TempPath("db.random");
  Tree t(p);
  std::map<std::string, std::string> model;
  std::mt19937 rng(12345);
  ASSERT_EQ(t.t.Lock(1, &t.e), 0);
  const int kOps = 300000;
  for (int i = 0; i < kOps; i++) {
    int op = (int)(rng() % 10);
    std::string k = Key((int)(rng() % 60000));
    if (op < 6) {
      std::string v((size_t)(rng() % 120), (char)('a' + rng() % 26));
      if (rng() % 500 == 0) v.assign(3000 + rng() % 9000, 'o');
      int r = t.Put(k, v);
      ASSERT_EQ(r, model.count(k) ? BTree::kReplaced : BTree::kOk) << k;
      model[k] = v;
    } else if (op < 9) {
      int r = t.Del(k);
      ASSERT_EQ(r, model.erase(k) ? BTree::kOk : BTree::kNotFound) << k;
    } else {
      std::string v;
      int r = t.Get(k, &v);
      auto it = model.find(k);
      ASSERT_EQ(r, it == model.end() ? BTree::kNotFound : BTree::kOk);
      if (it != model.end()) {
        ASSERT_EQ(v, it->second);
      }
    }
    ASSERT_FALSE(t.e.Test()) << i;
    if (i % 20000 == 0) {
      // A scan from a random key, with changes made between its steps.
      BTreeScan *s = t.t.NewCursor(&t.e);
      BTDBT sk(BTDBT::BytesCompare), sv;
      std::string from = Key((int)(rng() % 60000));
      sk.Set(0, (int)from.size(), from.data());
      s->Seek(sk);
      auto it = model.lower_bound(from);
      for (int step = 0; step < 200 && it != model.end(); step++) {
        ASSERT_FALSE(s->AtEnd());
        ASSERT_EQ(s->Next(sk, sv, &t.e), 0);
        std::string got(sk.Text(), (size_t)sk.Size());
        ASSERT_EQ(got, it->first);
        ASSERT_EQ(std::string(sv.Text(), (size_t)sv.Size()), it->second);
        ++it;
        if (step % 3 == 0 && it != model.end()) {
          // Delete the next one, or put a key just behind the current one.
          if (step % 2) {
            ASSERT_EQ(t.Del(it->first), 0);
            it = model.erase(it);
          } else {
            std::string k2 = got + "+";
            int r = t.Put(k2, "between");
            ASSERT_EQ(r, model.count(k2) ? 11 : 0);
            model[k2] = "between";
            it = model.upper_bound(got);
          }
        }
      }
      t.t.FreeCursor(s, &t.e);
    }
    if (i % 50000 == 0) {
      t.t.Unlock(&t.e);
      t.t.Lock(1, &t.e);
    }
  }
  ASSERT_EQ(t.t.Unlock(&t.e), 0);
  ASSERT_EQ(t.t.Lock(0, &t.e), 0);
  auto all = t.Scan();
  ASSERT_FALSE(t.e.Test());
  ASSERT_EQ(all.size(), model.size());
  auto it = model.begin();
  for (auto &kv : all) {
    ASSERT_EQ(kv.first, it->first);
    ASSERT_EQ(kv.second, it->second);
    ++it;
  }
  t.t.Unlock(&t.e);
  std::string rep;
  EXPECT_EQ(t.Verify(&rep), 0) << rep;
}

// Lookups, puts and deletes that wander through the keys, mostly a few
// keys at a time with now and then a jump, so that searches start from the
// path of the one before and also have to leave it. Small pages give deep
// trees, where the path is left at every level.
TEST(BTree, NearbyOperationsMatchModel) {
  for (int ps : {512, 4096}) {
    std::string p = TempPath("db.nearby");
    Error e;
    BTree t(p.c_str(), O_RDWR | O_CREAT, 0600, 409600, ps, 1, &e);
    ASSERT_EQ(t.PageSize(), ps);
    BTDBT k(BTDBT::BytesCompare), v;
    std::map<std::string, std::string> model;
    std::mt19937 rng(4242);
    const int kKeys = 40000;
    int at = 0;
    ASSERT_EQ(t.Lock(1, &e), 0);
    for (int i = 0; i < 200000; i++) {
      if (rng() % 10 == 0)
        at = (int)(rng() % kKeys);
      else
        at = (at + kKeys + (int)(rng() % 9) - 4) % kKeys;
      std::string key = Key(at);
      k.Set(0, (int)key.size(), key.data());
      int op = (int)(rng() % 10);
      if (op < 5) {
        std::string val((size_t)(rng() % (ps / 8)), (char)('a' + rng() % 26));
        v.Set(0, (int)val.size(), val.data());
        ASSERT_EQ(t.Put(k, v, &e), model.count(key) ? BTree::kReplaced : BTree::kOk) << i;
        model[key] = val;
      } else if (op < 8) {
        ASSERT_EQ(t.Delete(k, &e), model.erase(key) ? BTree::kOk : BTree::kNotFound) << i;
      } else {
        auto it = model.find(key);
        int r = t.Get(k, v, &e);
        ASSERT_EQ(r, it == model.end() ? BTree::kNotFound : BTree::kOk) << i;
        if (!r) {
          ASSERT_EQ(std::string(v.Text(), (size_t)v.Size()), it->second);
        }
      }
      ASSERT_FALSE(e.Test()) << i;
    }
    ASSERT_EQ(t.Unlock(&e), 0);
    ASSERT_EQ(t.Lock(0, &e), 0);
    BTreeScan *s = t.NewCursor(&e);
    s->First();
    auto it = model.begin();
    while (!s->AtEnd()) {
      ASSERT_EQ(s->Next(k, v, &e), 0);
      ASSERT_TRUE(it != model.end());
      ASSERT_EQ(std::string(k.Text(), (size_t)k.Size()), it->first);
      ASSERT_EQ(std::string(v.Text(), (size_t)v.Size()), it->second);
      ++it;
    }
    EXPECT_TRUE(it == model.end());
    t.FreeCursor(s, &e);
    ASSERT_EQ(t.Unlock(&e), 0);
    char *buf = 0;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    EXPECT_EQ(t.Verify(k, &e, f), 0);
    fclose(f);
    EXPECT_EQ(len, 0u) << buf;
    free(buf);
  }
}

// A search starts from the path of the one before: lookups of keys next to
// each other cost about one page each, however deep the tree.
TEST(BTree, NearbyLookupsStayOnTheHeldPath) {
  std::string p = TempPath("db.held");
  Error e;
  BTree t(p.c_str(), O_RDWR | O_CREAT, 0600, 409600, 512, 1, &e);
  BTDBT k(BTDBT::BytesCompare), v;
  const int n = 20000;
  ASSERT_EQ(t.Lock(1, &e), 0);
  for (int i = 0; i < n; i++) {
    std::string key = Key(i * 7919 % n), val(40, 'v');
    k.Set(0, (int)key.size(), key.data());
    v.Set(0, (int)val.size(), val.data());
    ASSERT_EQ(t.Put(k, v, &e), 0);
  }
  ASSERT_EQ(t.Unlock(&e), 0);
  ASSERT_EQ(t.Lock(0, &e), 0);
  auto lookups = [&](int step) {
    uint64_t before = t.Cache()->Gets();
    for (int i = 0; i < n; i++) {
      std::string key = Key((int)((int64_t)i * step % n));
      k.Set(0, (int)key.size(), key.data());
      EXPECT_EQ(t.Get(k, v, &e), 0);
    }
    return (double)(t.Cache()->Gets() - before) / n;
  };
  // The first search under a lock has no held path: it reads every level.
  uint64_t before = t.Cache()->Gets();
  std::string first = Key(0);
  k.Set(0, (int)first.size(), first.data());
  EXPECT_EQ(t.Get(k, v, &e), 0);
  double depth = (double)(t.Cache()->Gets() - before);
  ASSERT_GE(depth, 4.0);
  double scattered = lookups(7919), nearby = lookups(1);
  // Scattered searches soon stop trying the held path, which does not
  // help them, and read every level once (with a try now and then).
  // Nearby ones mostly stop at the held leaf; those at its ends ask its
  // parent, and some go on to the next leaf.
  EXPECT_LT(scattered, depth + 0.5) << nearby;
  EXPECT_LT(nearby, 2.5) << scattered;
  t.Unlock(&e);
}

uint32_t Word(const std::string &file, size_t at) {
  return BTPage::Get32(file.data() + at);
}

// Flags byte of entry i of page pg in the file image.
int EntryFlag(const std::string &file, int pg, int i) {
  const char *p = file.data() + 4096 * pg;
  return p[BTPage::Slot(p, i) + 8];
}

TEST(BTree, SizeLimitsAtTheirEdges) {
  struct Case {
    int key, data;
    int flag;      // entry flag in the leaf
    size_t pages;  // file pages afterwards
  } cases[] = {
      {10, 2017, 0, 2},  // 2027 bytes stay in the page
      {10, 2018, 1, 3},  // 2028 go to one overflow page
      {10, 4076, 1, 3},  // fills exactly one overflow page
      {10, 4077, 1, 4},  // needs two
      {2019, 0, 0, 2},   // the longest key
  };
  for (auto &c : cases) {
    std::string p = TempPath("db.limits");
    Tree t(p);
    ASSERT_EQ(t.t.Lock(1, &t.e), 0);
    std::string k(c.key, 'k'), v(c.data, 'v');
    ASSERT_EQ(t.Put(k, v), BTree::kOk);
    ASSERT_EQ(t.t.Unlock(&t.e), 0);
    std::string f = ReadFile(p);
    EXPECT_EQ(f.size(), c.pages * 4096) << c.key << "+" << c.data;
    EXPECT_EQ(EntryFlag(f, 1, 0), c.flag) << c.key << "+" << c.data;
    std::string got;
    t.t.Lock(0, &t.e);
    ASSERT_EQ(t.Get(k, &got), BTree::kOk);
    EXPECT_TRUE(got == v);
    t.t.Unlock(&t.e);
    EXPECT_EQ(t.Verify(), 0);
  }
}

// The flag of the leaf entry holding key, found anywhere in the image;
// -1 when no leaf holds it.
int FlagOfKey(const std::string &f, const std::string &key) {
  for (size_t pg = 1; pg * 4096 < f.size(); pg++) {
    const char *p = f.data() + pg * 4096;
    if (BTPage::Type(p) != BTPage::kLeaf || (BTPage::Flags(p) & BTPage::kFree)) continue;
    for (int i = 0; i < BTPage::NumEntries(p); i++) {
      const char *ent = p + BTPage::Slot(p, i);
      if (std::string(ent + BTPage::kLeafHead, BTPage::Get32(ent)) == key) return ent[8];
    }
  }
  return -1;
}

// Fills the root leaf with keys 0, 2, 4, ... of the given value sizes.
void FillRoot(Tree &t, const std::vector<int> &sizes) {
  for (size_t i = 0; i < sizes.size(); i++)
    ASSERT_EQ(t.Put(Key(2 * (int)i), std::string((size_t)sizes[i], 'f')), 0);
}

TEST(BTree, SplitRuleDividesByCountAndBytes) {
  struct Case {
    int big, small, bigSize;  // root entries: big ones first, then small
    int left, right;          // entries of the two new leaves
  } cases[] = {
      // 35 entries of 114 bytes, 86 free: half and half, the new one left.
      {0, 35, 0, 19, 17},
      // Five of 414 bytes, then 17 of 114 (68 free): the left page stops
      // at three fifths of the bytes, before half the entries.
      {5, 17, 389, 9, 14},
  };
  for (auto &c : cases) {
    std::string p = TempPath("db.split");
    Tree t(p);
    ASSERT_EQ(t.t.Lock(1, &t.e), 0);
    std::vector<int> sizes((size_t)c.big, c.bigSize);
    sizes.resize((size_t)(c.big + c.small), 89);
    FillRoot(t, sizes);
    ASSERT_EQ(t.t.Unlock(&t.e), 0);
    std::string f = ReadFile(p);
    ASSERT_EQ(BTPage::Type(f.data() + 4096), BTPage::kLeaf);
    ASSERT_LT(BTPage::FreeSpace(f.data() + 4096), 114);
    ASSERT_EQ(t.t.Lock(1, &t.e), 0);
    ASSERT_EQ(t.Put(Key(21), std::string(89, 'n')), 0);
    ASSERT_EQ(t.t.Unlock(&t.e), 0);
    f = ReadFile(p);
    const char *root = f.data() + 4096;
    ASSERT_EQ(BTPage::Type(root), BTPage::kInternal);
    ASSERT_EQ(BTPage::NumEntries(root), 2);
    const char *e0 = root + BTPage::Slot(root, 0), *e1 = root + BTPage::Slot(root, 1);
    EXPECT_EQ(BTPage::Get32(e0), 0u);  // the new root's entry 0 has an empty key
    const char *l = f.data() + 4096 * BTPage::Get32(e0 + 4);
    const char *r = f.data() + 4096 * BTPage::Get32(e1 + 4);
    EXPECT_EQ(BTPage::NumEntries(l), c.left);
    EXPECT_EQ(BTPage::NumEntries(r), c.right);
    // The two keys next to the split part only in their last byte, so the
    // separator is the whole of the right page's first key.
    const char *r0 = r + BTPage::Slot(r, 0);
    EXPECT_EQ(std::string(e1 + 9, BTPage::Get32(e1)), std::string(r0 + 9, BTPage::Get32(r0)));
    EXPECT_EQ(t.Verify(), 0);
  }
}

int CaseFold(const char *a, int alen, const char *b, int blen) {
  int n = alen < blen ? alen : blen;
  for (int i = 0; i < n; i++) {
    int x = tolower((unsigned char)a[i]), y = tolower((unsigned char)b[i]);
    if (x != y) return x - y;
  }
  if (alen != blen) return alen - blen;
  return BTDBT::BytesCompare(a, alen, b, blen);
}

int Backwards(const char *a, int alen, const char *b, int blen) {
  return BTDBT::BytesCompare(b, blen, a, alen);
}

// The key of every internal entry but the first of its page.
std::vector<std::string> Separators(const std::string &f) {
  std::vector<std::string> seps;
  for (size_t pg = 1; (pg + 1) * 4096 <= f.size(); pg++) {
    const char *p = f.data() + pg * 4096;
    if (BTPage::Type(p) != BTPage::kInternal || (BTPage::Flags(p) & BTPage::kFree)) continue;
    for (int i = 1; i < BTPage::NumEntries(p); i++) {
      const char *ent = p + BTPage::Slot(p, i);
      seps.emplace_back(ent + BTPage::kLeafHead, BTPage::Get32(ent));
    }
  }
  return seps;
}

// Parents keep only as much of a key as tells their children apart, as
// long as the tree's own order agrees; under an order where a cut key
// would not fall between the two pages, the whole key is kept.
TEST(BTree, SeparatorsAreCutOnlyWhereTheOrderAllows) {
  struct Case {
    const char *name;
    BTCompareFunc cmp;
    double cutShare;  // at least this share of separators shorter than any key
    int whole;        // every separator is a whole key put
  } cases[] = {
      {"bytes", BTDBT::BytesCompare, 0.9, 0},
      // Cuts that differ from the neighbour only in case do not separate.
      {"case folded", CaseFold, 0.3, 0},
      // A cut key sorts after the key it was cut from.
      {"backwards", Backwards, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = TempPath("db.sep");
    auto less = [&](const std::string &a, const std::string &b) {
      return c.cmp(a.data(), (int)a.size(), b.data(), (int)b.size()) < 0;
    };
    std::map<std::string, std::string, decltype(less)> model(less);
    std::vector<std::string> all;
    std::mt19937 rng(777);
    Error e;
    BTree t(p.c_str(), O_RDWR | O_CREAT, 0600, 409600, 4096, 1, &e);
    BTDBT k(c.cmp), v;
    ASSERT_EQ(t.Lock(1, &e), 0);
    for (int i = 0; i < 20000; i++) {
      std::string key((size_t)(10 + rng() % 11), ' ');
      for (char &ch : key) ch = "aAbBcCdD0123456789"[rng() % 18];
      std::string val((size_t)(20 + rng() % 100), (char)('a' + i % 26));
      k.Set(0, (int)key.size(), key.data());
      v.Set(0, (int)val.size(), val.data());
      int r = t.Put(k, v, &e);
      ASSERT_EQ(r, model.count(key) ? BTree::kReplaced : BTree::kOk);
      model[key] = val;
      all.push_back(key);
      if (i % 4 == 3) {
        const std::string &gone = all[rng() % all.size()];
        k.Set(0, (int)gone.size(), gone.data());
        ASSERT_EQ(t.Delete(k, &e), model.erase(gone) ? BTree::kOk : BTree::kNotFound);
      }
    }
    ASSERT_EQ(t.Unlock(&e), 0);

    std::vector<std::string> seps = Separators(ReadFile(p));
    ASSERT_GT(seps.size(), 50u);
    size_t cut = 0, whole = 0;
    std::set<std::string> put(all.begin(), all.end());
    for (const std::string &s : seps) {
      cut += s.size() < 10;
      whole += put.count(s);
    }
    EXPECT_GE((double)cut, c.cutShare * (double)seps.size()) << cut << " of " << seps.size();
    if (c.whole) {
      EXPECT_EQ(whole, seps.size());
    }

    // Every key is found where the order puts it, and nothing else.
    ASSERT_EQ(t.Lock(0, &e), 0);
    for (const std::string &key : all) {
      k.Set(0, (int)key.size(), key.data());
      auto it = model.find(key);
      ASSERT_EQ(t.Get(k, v, &e), it == model.end() ? BTree::kNotFound : BTree::kOk) << key;
      if (it != model.end()) {
        ASSERT_EQ(std::string(v.Text(), (size_t)v.Size()), it->second);
      }
    }
    BTreeScan *s = t.NewCursor(&e);
    s->First();
    auto it = model.begin();
    while (!s->AtEnd()) {
      ASSERT_EQ(s->Next(k, v, &e), 0);
      ASSERT_TRUE(it != model.end());
      ASSERT_EQ(std::string(k.Text(), (size_t)k.Size()), it->first);
      ++it;
    }
    EXPECT_TRUE(it == model.end());
    t.FreeCursor(s, &e);
    ASSERT_EQ(t.Unlock(&e), 0);
    char *buf = 0;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    int bad = t.Verify(k, &e, f);
    fclose(f);
    EXPECT_EQ(bad, 0) << buf;
    free(buf);
    EXPECT_FALSE(e.Test());
  }
}

TEST(BTree, OverflowPlacement) {
  struct Case {
    int last;      // value size of the last of 35 entries (89: 86 bytes free)
    int data;      // value put under a new key in the middle
    int rootType;  // afterwards
    int flag;      // of the new entry
    size_t pages;  // in the file
  } cases[] = {
      {89, 505, BTPage::kInternal, 0, 4},   // split, stays in place
      {89, 506, BTPage::kLeaf, 1, 3},       // to a chain, the tag fits
      {165, 506, BTPage::kInternal, 1, 5},  // 10 bytes free: chain and split
      {89, 40, BTPage::kLeaf, 0, 2},        // fits: no chain however big the page
  };
  for (auto &c : cases) {
    std::string p = TempPath("db.place");
    Tree t(p);
    ASSERT_EQ(t.t.Lock(1, &t.e), 0);
    std::vector<int> sizes(35, 89);
    sizes.back() = c.last;
    FillRoot(t, sizes);
    std::string v(c.data, 'd');
    ASSERT_EQ(t.Put(Key(21), v), 0);
    ASSERT_EQ(t.t.Unlock(&t.e), 0);
    std::string f = ReadFile(p);
    EXPECT_EQ(BTPage::Type(f.data() + 4096), c.rootType) << c.data;
    EXPECT_EQ(FlagOfKey(f, Key(21)), c.flag) << c.data;
    EXPECT_EQ(f.size(), c.pages * 4096) << c.data;
    ASSERT_EQ(t.t.Lock(0, &t.e), 0);
    std::string got;
    ASSERT_EQ(t.Get(Key(21), &got), 0);
    EXPECT_TRUE(got == v);
    t.t.Unlock(&t.e);
    EXPECT_EQ(t.Verify(), 0);
  }
}

TEST(BTree, LargeValueGoesToOverflowRatherThanSplit) {
  std::string p = TempPath("db.506");
  Tree t(p);
  ASSERT_EQ(t.t.Lock(1, &t.e), 0);
  // Fill the root leaf until a 506-byte value no longer fits.
  int i = 0;
  for (;; i++) {
    std::string f = std::string(100, 'a');
    ASSERT_EQ(t.Put(Key(i), f), BTree::kOk);
    t.t.Unlock(&t.e);
    std::string img = ReadFile(p);
    t.t.Lock(1, &t.e);
    const char *root = img.data() + 4096;
    if (BTPage::FreeSpace(root) < 520) break;
  }
  ASSERT_EQ(t.Put("key", std::string(506, 'x')), BTree::kOk);
  ASSERT_EQ(t.t.Unlock(&t.e), 0);
  std::string img = ReadFile(p);
  EXPECT_EQ(BTPage::Type(img.data() + 4096), BTPage::kLeaf);  // no split
  EXPECT_EQ(img.size(), 3u * 4096);
  EXPECT_EQ(t.Verify(), 0);
}

TEST(BTree, FreeListIsLastInFirstOut) {
  std::string p = TempPath("db.free");
  Tree t(p);
  std::string big(3000, 'b');
  ASSERT_EQ(t.t.Lock(1, &t.e), 0);
  ASSERT_EQ(t.Put("a", big), BTree::kOk);  // overflow page 2
  ASSERT_EQ(t.Put("b", big), BTree::kOk);  // overflow page 3
  ASSERT_EQ(t.Del("a"), BTree::kOk);
  ASSERT_EQ(t.Del("b"), BTree::kOk);
  ASSERT_EQ(t.t.Unlock(&t.e), 0);
  std::string f = ReadFile(p);
  EXPECT_EQ(Word(f, 12), 3u);
  EXPECT_EQ(Word(f, 3 * 4096 + 8), 2u);
  EXPECT_TRUE(Word(f, 3 * 4096 + 12) & BTPage::kFree);
  EXPECT_EQ(t.Verify(), 0);
  ASSERT_EQ(t.t.Lock(1, &t.e), 0);
  ASSERT_EQ(t.Put("c", big), BTree::kOk);
  ASSERT_EQ(t.t.Unlock(&t.e), 0);
  f = ReadFile(p);
  EXPECT_EQ(Word(f, 12), 2u);
  EXPECT_EQ(Word(f, 4096 + BTPage::Slot(f.data() + 4096, 0) + 10), 3u);
}

TEST(BTree, DeletingEverythingLeavesEmptyRootAndFreePages) {
  std::string p = TempPath("db.all");
  Tree t(p);
  ASSERT_EQ(t.t.Lock(1, &t.e), 0);
  for (int i = 0; i < 20000; i++)
    ASSERT_EQ(t.Put(Key(i * 7 % 20000), std::string(i % 300, 'v')), 0);
  for (int i = 0; i < 20000; i++) ASSERT_EQ(t.Del(Key(i)), 0) << i;
  ASSERT_EQ(t.t.Unlock(&t.e), 0);
  std::string f = ReadFile(p);
  const char *root = f.data() + 4096;
  EXPECT_EQ(BTPage::Type(root), BTPage::kLeaf);
  EXPECT_EQ(BTPage::NumEntries(root), 0);
  std::string rep;
  EXPECT_EQ(t.Verify(&rep), 0) << rep;  // every other page is on the free list
}

TEST(BTree, AscendingKeysFillLeaves) {
  std::string p = TempPath("db.seq");
  Tree t(p);
  const int n = 20000;
  ASSERT_EQ(t.t.Lock(1, &t.e), 0);
  for (int i = 0; i < n; i++) ASSERT_EQ(t.Put(Key(i), std::string(89, 'v')), 0);
  ASSERT_EQ(t.t.Unlock(&t.e), 0);
  // 9 + 11 + 89 = 109, stored in 112 bytes and a slot: 35 per leaf.
  size_t leaves = (n + 34) / 35;
  std::string f = ReadFile(p);
  size_t pages = f.size() / 4096;
  EXPECT_LE(pages, leaves + leaves / 20 + 3);
  // Internal nodes fill the same way: 9 + 11 bytes, 22 with the slot, 184
  // to a node, so 572 leaves need 4 nodes under the root.
  size_t internal = 0;
  for (size_t pg = 1; pg < pages; pg++)
    internal += BTPage::Type(f.data() + pg * 4096) == BTPage::kInternal;
  EXPECT_EQ(internal, 1u + (leaves + 183) / 184);
  EXPECT_EQ(t.Verify(), 0);
  ASSERT_EQ(t.t.Lock(0, &t.e), 0);
  auto all = t.Scan();
  ASSERT_EQ(all.size(), (size_t)n);
  for (int i = 0; i < n; i += 97) {
    std::string v;
    ASSERT_EQ(t.Get(Key(i), &v), 0);
    EXPECT_EQ(all[(size_t)i].first, Key(i));
  }
  t.t.Unlock(&t.e);
}

TEST(BTree, ScanSurvivesDeleteOfCurrentRecordAndNewLocks) {
  std::string p = TempPath("db.scan");
  Tree t(p);
  ASSERT_EQ(t.t.Lock(1, &t.e), 0);
  for (int i = 0; i < 3000; i++) ASSERT_EQ(t.Put(Key(i), "v"), 0);
  BTreeScan *s = t.t.NewCursor(&t.e);
  BTDBT k(BTDBT::BytesCompare), v;
  std::string from = Key(1500);
  k.Set(0, (int)from.size(), from.data());
  s->Seek(k);
  ASSERT_FALSE(s->AtStart());
  ASSERT_EQ(s->Next(k, v, &t.e), 0);
  EXPECT_EQ(std::string(k.Text(), (size_t)k.Size()), Key(1500));
  ASSERT_EQ(t.Del(Key(1500)), 0);
  ASSERT_EQ(t.Del(Key(1501)), 0);
  ASSERT_EQ(s->Next(k, v, &t.e), 0);
  EXPECT_EQ(std::string(k.Text(), (size_t)k.Size()), Key(1502));
  ASSERT_EQ(t.t.Unlock(&t.e), 0);
  ASSERT_EQ(t.t.Lock(0, &t.e), 0);
  ASSERT_EQ(s->Prev(k, v, &t.e), 0);
  EXPECT_EQ(std::string(k.Text(), (size_t)k.Size()), Key(1502));
  ASSERT_EQ(s->Prev(k, v, &t.e), 0);
  EXPECT_EQ(std::string(k.Text(), (size_t)k.Size()), Key(1499));
  s->Last();
  EXPECT_TRUE(s->AtEnd());
  ASSERT_EQ(s->Prev(k, v, &t.e), 0);
  EXPECT_EQ(std::string(k.Text(), (size_t)k.Size()), Key(2999));
  EXPECT_TRUE(s->AtEnd() == 0);
  ASSERT_EQ(s->Next(k, v, &t.e), 0);
  EXPECT_TRUE(s->AtEnd());
  EXPECT_EQ(s->Next(k, v, &t.e), 1);
  EXPECT_TRUE(t.e.CheckId(ErrBTree::PastEnd));
  t.e.Clear();
  t.t.FreeCursor(s, &t.e);
  t.t.FreeCursor(s, &t.e);
  EXPECT_TRUE(t.e.CheckId(ErrBTree::BadCursor));
  t.e.Clear();
  t.t.Unlock(&t.e);
}

// Rewrites an own-format file as a machine of the other byte order would.
void SwapFile(const std::string &p) {
  std::string f = ReadFile(p);
  for (size_t pg = 0; pg * 4096 < f.size(); pg++)
    BTPage::SwapOut(&f[pg * 4096], (uint32_t)pg, 4096);
  WriteFile(p, f);
}

TEST(BTree, OtherByteOrderReadsAndStaysSwapped) {
  std::string p = TempPath("db.swapped");
  std::map<std::string, std::string> model;
  {
    Tree t(p);
    ASSERT_EQ(t.t.Lock(1, &t.e), 0);
    for (int i = 0; i < 5000; i++) {
      std::string v(i % 50 == 0 ? 5000 : i % 200, 'a' + i % 26);
      ASSERT_EQ(t.Put(Key(i), v), 0);
      model[Key(i)] = v;
    }
    for (int i = 0; i < 5000; i += 3) {
      ASSERT_EQ(t.Del(Key(i)), 0);
      model.erase(Key(i));
    }
    ASSERT_EQ(t.t.Unlock(&t.e), 0);
  }
  SwapFile(p);
  for (int round = 0; round < 2; round++) {
    Tree t(p);
    EXPECT_TRUE(t.t.IsSwapped());
    ASSERT_EQ(t.t.Lock(1, &t.e), 0);
    for (int i = round; i < 5000; i += 3) {
      std::string v(i % 40 == 0 ? 4500 : i % 150, 'A' + i % 26);
      ASSERT_EQ(t.Put(Key(i), v), model.count(Key(i)) ? 11 : 0);
      model[Key(i)] = v;
    }
    for (auto &kv : model) {
      std::string v;
      ASSERT_EQ(t.Get(kv.first, &v), 0);
      ASSERT_TRUE(v == kv.second);
    }
    EXPECT_EQ(t.Scan().size(), model.size());
    ASSERT_EQ(t.t.Unlock(&t.e), 0);
    std::string rep;
    EXPECT_EQ(t.Verify(&rep), 0) << rep;
  }
  std::string f = ReadFile(p);
  EXPECT_EQ(Word(f, 0), BTPage::Swap32(BTPage::kMagic));
}

TEST(BTree, ProcessesShareTheFileUnderLocks) {
  std::string p = TempPath("db.shared");
  { Tree t(p); }
  const int kProcs = 4, kEach = 3000;
  std::vector<pid_t> kids;
  for (int c = 0; c < kProcs; c++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Tree t(p);
      int bad = 0;
      for (int b = 0; b < kEach; b += 100) {
        if (t.t.Lock(1, &t.e)) _exit(2);
        for (int i = b; i < b + 100; i++)
          if (t.Put(Key(i * kProcs + c), std::string(i % 300, 'a' + c)) != 0) bad = 1;
        if (t.t.Unlock(&t.e)) _exit(3);
        if (t.t.Lock(0, &t.e)) _exit(4);
        std::string v;
        for (int i = 0; i < b + 100; i += 7)
          if (t.Get(Key(i * kProcs + c), &v) != 0 || v.size() != (size_t)(i % 300)) bad = 1;
        t.t.Unlock(&t.e);
      }
      _exit(bad || t.e.Test() ? 1 : 0);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(k, &st, 0), k);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  Tree t(p);
  ASSERT_EQ(t.t.Lock(0, &t.e), 0);
  for (int i = 0; i < kEach * kProcs; i++) {
    std::string v;
    ASSERT_EQ(t.Get(Key(i), &v), 0) << i;
    ASSERT_EQ(v, std::string((i / kProcs) % 300, 'a' + i % kProcs));
  }
  t.t.Unlock(&t.e);
  std::string rep;
  EXPECT_EQ(t.Verify(&rep), 0) << rep;
}

// A small tree of three levels to damage.
std::string MakeTree(const char *name) {
  std::string p = TempPath(name);
  Tree t(p);
  t.t.Lock(1, &t.e);
  for (int i = 0; i < 4000; i++) t.Put(Key(i), std::string(i % 97 == 0 ? 5000 : 60, 'v'));
  t.t.Unlock(&t.e);
  return p;
}

// Offset of the nth page of the given type in the image.
size_t FindPage(const std::string &f, int type, int nth) {
  for (size_t pg = 2; pg * 4096 < f.size(); pg++)
    if (BTPage::Type(f.data() + pg * 4096) == type && nth-- == 0) return pg * 4096;
  return 0;
}

// Gets every key; returns how many failed with an error. Never crashes.
int GetAll(Tree &t) {
  int failed = 0;
  if (t.t.Lock(0, &t.e)) return -1;
  for (int i = 0; i < 4000; i++) {
    std::string v;
    int r = t.Get(Key(i), &v);
    if (r == BTree::kFail) failed++;
    t.e.Clear();
  }
  t.e.Clear();
  auto all = t.Scan();
  t.e.Clear();
  t.t.Unlock(&t.e);
  t.e.Clear();
  return failed;
}

std::string Verify(Tree &t) {
  std::string rep;
  t.Verify(&rep);
  return rep;
}

TEST(BTree, DamagedFilesGiveErrorsNotCrashes) {
  struct Case {
    const char *name;
    void (*damage)(std::string &f);
    const char *report;  // expected in the verifier's report
  } cases[] = {
      {"truncated", [](std::string &f) { f.resize(f.size() / 2 + 1000); }, "problem on node"},
      {"wrong page number",
       [](std::string &f) { BTPage::Put32(&f[FindPage(f, BTPage::kLeaf, 2)], 77); },
       "problem on node"},
      {"garbage index",
       [](std::string &f) {
         for (int i = 0; i < 20; i++)
           BTPage::Put16(&f[FindPage(f, BTPage::kLeaf, 3) + 20 + 2 * i], 4095 - i);
       },
       "node does not validate!"},
      {"huge key size",
       [](std::string &f) {
         char *pg = &f[FindPage(f, BTPage::kLeaf, 5)];
         BTPage::Put32(pg + BTPage::Slot(pg, 0), 0x7ffffff0);
       },
       "node does not validate!"},
      {"bad lower", [](std::string &f) { BTPage::Put16(&f[4096 + 16], 9000); },
       "problem on ROOT node!"},
      {"entry flags",
       [](std::string &f) {
         char *pg = &f[FindPage(f, BTPage::kLeaf, 7)];
         pg[BTPage::Slot(pg, 1) + 8] = 7;
       },
       "bad flags 7"},
      {"free list loop",
       [](std::string &f) {
         BTPage::Put32(&f[12], 2);
         BTPage::Put32(&f[2 * 4096 + 8], 2);
       },
       "circular loop in free list at page number 2!"},
      {"orphan page",
       [](std::string &f) {
         std::string pg(4096, '\0');
         BTPage::Init(&pg[0], 4096, (uint32_t)(f.size() / 4096), BTPage::kLeaf);
         f += pg;
       },
       " Node Page"},
  };
  for (auto &c : cases) {
    std::string p = MakeTree("db.damaged");
    std::string f = ReadFile(p);
    c.damage(f);
    WriteFile(p, f);
    Tree t(p);
    int failed = GetAll(t);
    if (strcmp(c.name, "orphan page") == 0) {
      EXPECT_EQ(failed, 0);
      EXPECT_NE(Verify(t).find("not visited page"), std::string::npos);
    } else if (strcmp(c.name, "free list loop") != 0) {
      EXPECT_GT(failed, 0) << c.name;
    } else {
      // Taking a page from a broken free list fails instead of reusing it.
      t.t.Lock(1, &t.e);
      int r = 0;
      for (int i = 0; i < 100 && !r; i++) r = t.Put(Key(100000 + i), std::string(3000, 'x'));
      EXPECT_EQ(r, BTree::kFail);
      EXPECT_TRUE(t.e.CheckId(ErrBTree::BadFreeList));
      t.e.Clear();
      t.t.Unlock(&t.e);
    }
    std::string rep;
    EXPECT_EQ(t.Verify(&rep), 1) << c.name;
    EXPECT_NE(rep.find(c.report), std::string::npos) << c.name << "\n" << rep.substr(0, 2000);
  }
}

// A root over three leaves (pages 2, 3 and 4, keys 0-34, 35-69, 70-99).
std::string SmallTree(int keys = 100) {
  std::string p = TempPath("db.small");
  Tree t(p);
  t.t.Lock(1, &t.e);
  for (int i = 0; i < keys; i++) t.Put(Key(i), std::string(89, 'v'));
  t.t.Unlock(&t.e);
  return p;
}

char *Entry(std::string &f, int pg, int i) {
  char *p = &f[(size_t)pg * 4096];
  return p + BTPage::Slot(p, i);
}

TEST(BTree, VerifierReports) {
  struct Case {
    const char *name;
    void (*damage)(std::string &f);
    const char *report;  // how the report starts
  } cases[] = {
      {"sound", [](std::string &) {}, ""},
      {"descending key", [](std::string &f) { Entry(f, 2, 5)[9] = 1; },
       "decending key on leaf @ pg 2 pos 5\nproblem on node 2\nproblem on ROOT node!\n"},
      {"key below its separator", [](std::string &f) { Entry(f, 1, 1)[9 + 10] = '6'; },
       "decending key on leaf @ pg 2 pos 0\nproblem on node 2\nproblem on ROOT node!\n"},
      {"bad leaf flags", [](std::string &f) { Entry(f, 3, 2)[8] = 5; },
       "bad flags 5 pg 3 item 2\nnode does not validate!\nproblem on node 3\n"
       "problem on ROOT node!\n"},
      {"bad internal flags", [](std::string &f) { Entry(f, 1, 1)[8] = 3; },
       "internal bad flags 3 pg 1 item 1\nnode does not validate!\nproblem on ROOT node!\n"
       "not visited page 2 flags 0x2 num on page 2\nLeaf Node Page 2 with 35 entries (86 bytes "
       "free):\n 0: index 3984 flags 0 key size 11 data size 89\n 1: index 3872 flags 0 key size "
       "11 data size 89\n"},
      {"child visited twice", [](std::string &f) { BTPage::Put32(Entry(f, 1, 2) + 4, 3); },
       "page 3 visited twice in tree\nproblem on ROOT node!\n"
       "not visited page 4 flags 0x2 num on page 4\nLeaf Node Page 4 with 30 entries"},
      {"child out of range", [](std::string &f) { BTPage::Put32(Entry(f, 1, 2) + 4, 99); },
       "page 99 out of range\nproblem on ROOT node!\nnot visited page 4 flags 0x2 num on page 4\n"},
      {"wrong number on child", [](std::string &f) { BTPage::Put32(&f[3 * 4096], 7); },
       "problem on node 3\nproblem on ROOT node!\n"},
      {"free list out of range", [](std::string &f) { BTPage::Put32(&f[12], 50); },
       "page number 50 out of range\n"},
      {"free list on a leaf", [](std::string &f) { BTPage::Put32(&f[12], 4); },
       "freelist page 4 not typed as free!\npage 4 visited twice in tree\nproblem on ROOT node!\n"},
      {"unknown node type", [](std::string &f) { BTPage::SetFlags(&f[4 * 4096], 8); },
       "unknown node type!\nproblem on node 4\nproblem on ROOT node!\n"},
      {"page nothing refers to",
       [](std::string &f) {
         std::string pg(4096, '\0');
         BTPage::Init(&pg[0], 4096, 5, BTPage::kInternal);
         BTPage::SetFlags(&pg[0], BTPage::kInternal | BTPage::kFree);
         f += pg;
         f += std::string(4096, '\0');
       },
       "not visited page 5 flags 0x41 num on page 5\nFree Internal Node Page 5 with 0 entries "
       "(4076 bytes free):\nnot visited page 6 flags 0x0 num on page 0\n"},
  };
  for (auto &c : cases) {
    std::string p = SmallTree();
    std::string f = ReadFile(p);
    c.damage(f);
    WriteFile(p, f);
    Tree t(p, 0);
    std::string rep;
    EXPECT_EQ(t.Verify(&rep), c.report[0] ? 1 : 0) << c.name;
    EXPECT_EQ(rep.substr(0, strlen(c.report)), c.report) << c.name << "\n" << rep.substr(0, 3000);
    EXPECT_TRUE(ReadFile(p) == f) << c.name;  // the verifier never writes
  }
}

TEST(BTree, VerifierFindsLeavesAtTwoDepths) {
  std::string p = SmallTree(8000);
  std::string f = ReadFile(p);
  const char *root = f.data() + 4096;
  ASSERT_EQ(BTPage::Type(root), BTPage::kInternal);
  // Root entry 1 now skips its internal page and points at that page's
  // first leaf.
  uint32_t inner = BTPage::Get32(Entry(f, 1, 1) + 4);
  ASSERT_EQ(BTPage::Type(f.data() + 4096 * inner), BTPage::kInternal);
  BTPage::Put32(Entry(f, 1, 1) + 4, BTPage::Get32(Entry(f, (int)inner, 0) + 4));
  WriteFile(p, f);
  Tree t(p, 0);
  std::string rep;
  EXPECT_EQ(t.Verify(&rep), 1);
  EXPECT_NE(rep.find("leafs at inconsistant levels! was 2 now 1\n"), std::string::npos)
      << rep.substr(0, 2000);
  EXPECT_NE(rep.find("problem on ROOT node!\n"), std::string::npos);
  char line[64];
  snprintf(line, sizeof line, "not visited page %u flags 0x1 num on page %u\n", inner, inner);
  EXPECT_NE(rep.find(line), std::string::npos);
}

// Checks made under one lock are not trusted under the next: another
// process may have changed the page in between.
TEST(BTree, DamageBetweenLocksIsSeen) {
  std::string p = MakeTree("db.between");
  Tree t(p, 1, 8 * 4096);  // small cache: pages leave and come back
  EXPECT_EQ(GetAll(t), 0);
  EXPECT_EQ(GetAll(t), 0);
  std::string f = ReadFile(p);
  for (int i = 0; i < 20; i++)
    BTPage::Put16(&f[FindPage(f, BTPage::kLeaf, 3) + 20 + 2 * i], 4095 - i);
  WriteFile(p, f);
  EXPECT_GT(GetAll(t), 0);
}

// A key held twice is damage the verifier names: in one leaf (a key equal
// to the one before), or across two leaves (a split cut short).
TEST(BTree, VerifierReportsAKeyHeldTwice) {
  for (int across : {0, 1}) {
    std::string p = MakeTree(across ? "db.twice2" : "db.twice1");
    std::string f = ReadFile(p);
    size_t at = FindPage(f, BTPage::kLeaf, 3);
    const char *pg = f.data() + at;
    auto keyOf = [&](int i) {
      const char *ent = pg + BTPage::Slot(pg, i);
      return std::string(ent + BTPage::kLeafHead, BTPage::Get32(ent));
    };
    std::string first = keyOf(0), twice = first;
    int slot = 1;
    if (across) {
      // The leaf's first key becomes the last key of the leaf before it.
      Tree t(p, 0);
      ASSERT_EQ(t.t.Lock(0, &t.e), 0);
      BTreeScan *s = t.t.NewCursor(&t.e);
      s->First();
      std::string here;
      while (!s->AtEnd() && !s->Next(t.key, t.val, &t.e)) {
        here.assign(t.key.Text(), (size_t)t.key.Size());
        if (here == first) break;
        twice = here;
      }
      t.t.FreeCursor(s, &t.e);
      t.t.Unlock(&t.e);
      slot = 0;
    }
    ASSERT_EQ(twice.size(), keyOf(slot).size());
    memcpy(&f[at + BTPage::Slot(pg, slot) + BTPage::kLeafHead], twice.data(), twice.size());
    WriteFile(p, f);
    Tree t(p, 0);
    std::string rep;
    EXPECT_EQ(t.Verify(&rep), 1) << across;
    EXPECT_NE(rep.find("duplicate key on leaf @ pg "), std::string::npos) << across << rep;
  }
}

TEST(BTree, OverlappingEntriesAreReadButNotChanged) {
  std::string p = MakeTree("db.overlap");
  std::string f = ReadFile(p);
  size_t at = FindPage(f, BTPage::kLeaf, 4);
  char *pg = &f[at];
  const char *e0 = pg + BTPage::Slot(pg, 0);
  std::string first(e0 + BTPage::kLeafHead, BTPage::Get32(e0));
  BTPage::SetSlot(pg, 1, BTPage::Slot(pg, 0));  // two slots, one entry
  WriteFile(p, f);
  Tree t(p);
  ASSERT_EQ(t.t.Lock(1, &t.e), 0);
  std::string v;
  EXPECT_EQ(t.Get(first, &v), BTree::kOk);
  EXPECT_EQ(t.Del(first), BTree::kFail);
  StrBuf msg;
  t.e.Fmt(&msg);
  EXPECT_NE(std::string(msg.Text()).find("entries overlap"), std::string::npos) << msg.Text();
  t.e.Clear();
  t.t.Unlock(&t.e);
}

TEST(BTree, RandomDamageNeverCrashes) {
  std::string base = MakeTree("db.fuzzbase");
  std::string image = ReadFile(base);
  std::mt19937 rng(777);
  for (int round = 0; round < 40; round++) {
    std::string f = image;
    int hits = 1 + (int)(rng() % 40);
    for (int i = 0; i < hits; i++) {
      size_t pg = rng() % (f.size() / 4096);
      size_t at = pg * 4096 + (rng() % 3 ? rng() % 64 : rng() % 4096);
      f[at] = (char)rng();
    }
    std::string p = TempPath("db.fuzz");
    WriteFile(p, f);
    Tree t(p);
    // The verifier reports the damage, or every read succeeds.
    auto checkReads = [&](const char *when) {
      std::string rep;
      int damaged = t.Verify(&rep);
      t.e.Clear();
      int failed = GetAll(t);
      if (!damaged) {
        EXPECT_EQ(failed, 0) << "round " << round << " " << when;
      }
      return damaged;
    };
    checkReads("as damaged");
    t.t.Lock(1, &t.e);
    for (int i = 0; i < 300; i++) {
      if (i % 2)
        t.Put(Key((int)(rng() % 5000)), std::string(rng() % 3000, 'f'));
      else
        t.Del(Key((int)(rng() % 5000)));
      t.e.Clear();
    }
    t.t.Unlock(&t.e);
    t.e.Clear();
    checkReads("after changes");
  }
}

TEST(BTree, UnknownMetaIsNeitherInitialisedNorConverted) {
  std::string p = TempPath("db.unknown");
  std::string junk(8192, 'j');
  WriteFile(p, junk);
  Tree t(p);
  EXPECT_EQ(t.t.Lock(1, &t.e), 0);
  EXPECT_EQ(t.Put("a", "b"), BTree::kFail);
  EXPECT_TRUE(t.e.CheckId(ErrBTree::RootRead));
  t.e.Clear();
  t.t.Unlock(&t.e);
  std::string rep;
  EXPECT_EQ(t.Verify(&rep), 1);
  EXPECT_EQ(rep, "bad meta page!\n");
  EXPECT_TRUE(ReadFile(p) == junk);

  std::string q = TempPath("db.absent");
  Tree ro(q, 0);
  EXPECT_FALSE(ro.t.IsOpen());
  EXPECT_TRUE(ro.e.Test());
}

TEST(BTree, StoredPageSizeWins) {
  for (int ps : {512, 8192, 32768}) {
    std::string p = TempPath("db.psize");
    {
      Error e;
      BTree t(p.c_str(), O_RDWR | O_CREAT, 0600, 409600, ps, 1, &e);
      ASSERT_EQ(t.PageSize(), ps);
      BTDBT k(BTDBT::BytesCompare), v;
      ASSERT_EQ(t.Lock(1, &e), 0);
      for (int i = 0; i < 3000; i++) {
        std::string key = Key(i), val(i % 700, 'p');
        k.Set(0, (int)key.size(), key.data());
        v.Set(0, (int)val.size(), val.data());
        ASSERT_EQ(t.Put(k, v, &e), 0) << ps << " " << i;
      }
      ASSERT_EQ(t.Unlock(&e), 0);
      EXPECT_EQ(ReadFile(p).size() % (size_t)ps, 0u);
    }
    Tree t(p);  // asks for 4096
    EXPECT_EQ(t.t.PageSize(), ps);
    ASSERT_EQ(t.t.Lock(0, &t.e), 0);
    std::string v;
    ASSERT_EQ(t.Get(Key(2999), &v), 0);
    EXPECT_EQ(v.size(), 2999u % 700);
    EXPECT_EQ(t.Scan().size(), 3000u);
    t.t.Unlock(&t.e);
    EXPECT_EQ(t.Verify(), 0);
  }
  // A page of 65536 bytes cannot be described by a 16-bit upper bound.
  std::string p = TempPath("db.64k");
  Error e;
  BTree t(p.c_str(), O_RDWR | O_CREAT, 0600, 409600, 65536, 1, &e);
  EXPECT_EQ(t.PageSize(), 4096);
}

TEST(BTree, FailedWriteIsReported) {
  std::string p = TempPath("db.fail");
  Tree t(p);
  ASSERT_EQ(t.t.Lock(1, &t.e), 0);
  for (int i = 0; i < 100; i++) t.Put(Key(i), "v");
  {
    FaultScope f(1, FK_FULL);  // the flush at unlock finds the disk full
    EXPECT_EQ(t.t.Unlock(&t.e), 1);
    EXPECT_TRUE(t.e.Test());
  }
  t.e.Clear();
  ASSERT_EQ(t.t.Lock(1, &t.e), 0);
  {
    FaultScope f(1, FK_FAIL);
    int r = BTree::kOk;
    for (int i = 0; i < 20000 && r != BTree::kFail; i++)
      r = t.Put(Key(1000 + i), std::string(100, 'x'));
    EXPECT_EQ(r, BTree::kFail);
  }
  t.e.Clear();
  t.t.Unlock(&t.e);
}

}  // namespace

// The pages a lock changes reach the file in an order that keeps its tree
// whole: whichever write fails first (so that the pages after it never
// arrive, as when the process dies there), the file holds a tree that
// reads without an error, with every change flushed at an earlier unlock.
// A small cache writes pages all along, in the middle of splits, merges
// and overflow chains.
TEST(BTree, AFailedWriteAnywhereLeavesAReadableTree) {
  struct State {
    std::string committed;  // "" absent
    std::vector<std::string> since;
    bool touched = false;
  };
  bool completed = false;
  for (int n = 1; !completed; n++) {
    SCOPED_TRACE("failing write " + std::to_string(n));
    std::string p = TempPath("db.crash");
    std::map<std::string, State> keys;
    std::string image;
    {
      Tree t(p, 1, 8 * 4096);
      ASSERT_EQ(t.t.Lock(1, &t.e), 0);
      std::mt19937 rng(4242);
      ::testing::internal::CaptureStderr();  // the cache's report of the failed write
      FaultScope fault(n, FK_FAIL);
      bool failed = false;
      for (int i = 0; i < 700 && !failed; i++) {
        std::string k = Key((int)(rng() % 500));
        State &s = keys[k];
        s.touched = true;
        int r;
        if (rng() % 4) {
          std::string v((size_t)(rng() % 30 ? 20 + rng() % 300 : 5000 + rng() % 5000),
                        (char)('a' + i % 26));
          s.since.push_back(v);
          r = t.Put(k, v);
          failed = r != BTree::kOk && r != BTree::kReplaced;
        } else {
          s.since.push_back("");
          r = t.Del(k);
          failed = r != BTree::kOk && r != BTree::kNotFound;
        }
        if (!failed && i % 40 == 39) {
          failed = t.t.Unlock(&t.e) != 0;
          if (!failed) {
            for (auto &kv : keys) {
              if (kv.second.touched) kv.second.committed = kv.second.since.back();
              kv.second.since.clear();
              kv.second.touched = false;
            }
            failed = t.t.Lock(1, &t.e) != 0;
          }
        }
      }
      if (!failed) failed = t.t.Unlock(&t.e) != 0;
      if (failed)
        image = ReadFile(p);
      else
        completed = true;
      ::testing::internal::GetCapturedStderr();
      t.e.Clear();
    }
    if (completed) break;
    std::string q = TempPath("db.image");
    WriteFile(q, image);
    Tree t(q, 0);
    ASSERT_EQ(t.t.Lock(0, &t.e), 0);
    t.Scan();
    ASSERT_FALSE(t.e.Test()) << testutil::ErrText(t.e);
    for (auto &kv : keys) {
      std::string v;
      int r = t.Get(kv.first, &v);
      ASSERT_FALSE(t.e.Test()) << kv.first << ": " << testutil::ErrText(t.e);
      std::string got = r == BTree::kOk ? v : "";
      const State &s = kv.second;
      bool known = got == s.committed;
      for (const std::string &w : s.since) known = known || got == w;
      ASSERT_TRUE(known) << kv.first << " holds " << got.size() << " bytes";
    }
    t.t.Unlock(&t.e);
  }
}

// Only a missing or empty file is new, and the whole zero pages that an
// interrupted creation leaves. Any other file that has no meta page is
// damage: reported, and never written over.
TEST(BTree, ShortOrZeroedFilesAreDamageNotNew) {
  std::string good;
  {
    std::string p = TempPath("db.good");
    Tree t(p);
    t.t.Lock(1, &t.e);
    for (int i = 0; i < 40; i++) t.Put(Key(i), "v");
    t.t.Unlock(&t.e);
    ASSERT_FALSE(t.e.Test());
    good = ReadFile(p);
    ASSERT_EQ(good.size(), 8192u);
  }
  std::string emptyLeaf(4096, '\0');
  BTPage::Init(&emptyLeaf[0], 4096, 1, BTPage::kLeaf);
  struct {
    const char *what;
    std::string content;
    const char *damage;  // null: taken for new
  } cases[] = {
      {"empty", "", nullptr},
      {"one zero page", std::string(4096, '\0'), nullptr},
      {"two zero pages", std::string(8192, '\0'), nullptr},
      {"zero page and an empty leaf", std::string(4096, '\0') + emptyLeaf, nullptr},
      {"zero page and an empty leaf cut short", std::string(4096, '\0') + emptyLeaf.substr(0, 2048),
       nullptr},
      {"zero page and a page 1 that is no empty leaf",
       std::string(4096, '\0') + good.substr(4096, 2048), "meta page is zero"},
      {"a few bytes", "abc", "shorter than one page"},
      {"a few zero bytes", std::string(100, '\0'), "shorter than one page"},
      {"meta page cut short", good.substr(0, 4095), "shorter than one page"},
      {"meta page alone, cut", good.substr(0, 2000), "shorter than one page"},
      {"zero meta page before rows", std::string(4096, '\0') + good.substr(4096),
       "meta page is zero"},
      {"three zero pages", std::string(12288, '\0'), "meta page is zero"},
      {"a zero page and a bit", std::string(4096, '\0') + "x", "meta page is zero"},
  };
  for (auto &c : cases) {
    std::string p = TempPath("db.case");
    WriteFile(p, c.content);
    {
      Tree t(p);
      EXPECT_EQ(t.t.Lock(1, &t.e), 0) << c.what;
      int r = t.Put("a", "b");
      t.t.Unlock(&t.e);
      if (!c.damage) {
        EXPECT_EQ(r, BTree::kOk) << c.what;
        EXPECT_FALSE(t.e.Test()) << c.what << "\n" << testutil::ErrText(t.e);
        EXPECT_EQ(t.Verify(), 0) << c.what;
        continue;
      }
      EXPECT_EQ(r, BTree::kFail) << c.what;
      EXPECT_NE(testutil::ErrText(t.e).find("Page 0 of " + p + " is invalid: " + c.damage),
                std::string::npos)
          << c.what << "\n"
          << testutil::ErrText(t.e);
      t.e.Clear();
      std::string rep;
      EXPECT_EQ(t.Verify(&rep), 1) << c.what;
      EXPECT_EQ(rep, "bad meta page!\n") << c.what;
    }
    EXPECT_TRUE(ReadFile(p) == c.content) << c.what;
  }
}

namespace {

// A key whose bytes cannot be had.
class UnreadableKey : public BTKey {
 public:
  int Size() const override { return 3; }
  int SetSize(int) override { return 1; }
  int WriteAt(int, int, const char *) override { return 1; }
  void Set(int, int, const char *) override {}
  int ReadAt(int, int, char *) const override { return 1; }
  int Compare(const char *p, int n) const override { return BTDBT::BytesCompare("abc", 3, p, n); }
};

}  // namespace

// Each failure of a put, a delete and a scan says what went wrong in the
// tree's own words, and what failed is left as it was.
TEST(BTree, FailureTextsNameTheirCause) {
  // Replacing or deleting a value whose overflow chain is damaged: the
  // chain is checked whole, so none of it is freed.
  {
    std::string p = TempPath("db.chain");
    {
      Tree t(p);
      t.t.Lock(1, &t.e);
      t.Put("big", std::string(6000, 'b'));
      t.t.Unlock(&t.e);
      ASSERT_FALSE(t.e.Test());
    }
    std::string f = ReadFile(p);
    ASSERT_EQ(f.size(), 4u * 4096);  // meta, root and a chain of two
    BTPage::SetFlags(&f[3 * 4096], BTPage::kLeaf);
    WriteFile(p, f);
    Tree t(p);
    t.t.Lock(1, &t.e);
    EXPECT_EQ(t.Put("big", "small"), BTree::kFail);
    std::string msg = testutil::ErrText(t.e);
    EXPECT_NE(msg.find("remove for replace failed"), std::string::npos) << msg;
    EXPECT_NE(msg.find("Unable to add entry to tree"), std::string::npos) << msg;
    t.e.Clear();
    EXPECT_EQ(t.Del("big"), BTree::kFail);
    EXPECT_NE(testutil::ErrText(t.e).find("Can't delete node"), std::string::npos);
    t.e.Clear();
    t.t.Unlock(&t.e);
    EXPECT_TRUE(ReadFile(p) == f);
  }
  // A key whose bytes cannot be copied into its entry.
  {
    Tree t(TempPath("db.key"));
    t.t.Lock(1, &t.e);
    UnreadableKey k;
    BTDBT v;
    v.Set(0, 1, "v");
    EXPECT_EQ(t.t.Put(k, v, &t.e), BTree::kFail);
    std::string msg = testutil::ErrText(t.e);
    EXPECT_EQ(msg, "Unable to add entry to tree\nUnable to allocate memory\n");
    t.e.Clear();
    t.t.Unlock(&t.e);
  }
  // A split that cannot have its pages (the free list points outside the
  // file).
  {
    std::string p = TempPath("db.split");
    { Tree t(p); }
    std::string f = ReadFile(p);
    BTPage::Put32(&f[12], 999);
    WriteFile(p, f);
    Tree t(p);
    t.t.Lock(1, &t.e);
    int r = 0;
    for (int i = 0; i < 200 && !r; i++) r = t.Put(Key(i), std::string(100, 'v'));
    EXPECT_EQ(r, BTree::kFail);
    std::string msg = testutil::ErrText(t.e);
    EXPECT_NE(msg.find("Error allocating new node"), std::string::npos) << msg;
    EXPECT_NE(msg.find("Error inserting entry into tree"), std::string::npos) << msg;
    t.e.Clear();
    t.t.Unlock(&t.e);
  }
  // A scan whose path names an entry its node no longer has.
  {
    Tree t(SmallTree());
    t.t.Lock(0, &t.e);
    BTreeScan *s = t.t.NewCursor(&t.e);
    s->First();
    BTDBT k(BTDBT::BytesCompare), v;
    for (int i = 0; i < 35; i++) ASSERT_EQ(s->Next(k, v, &t.e), 0) << i;
    int st;
    Page *root = t.t.Cache()->GetPage(1, &st, &t.e);
    ASSERT_NE(root, nullptr);
    BTPage::SetLower(root->Data(), BTPage::kHeader + 2);  // entry 0 alone
    t.t.Cache()->Release(root);
    EXPECT_EQ(s->Next(k, v, &t.e), 1);
    EXPECT_EQ(testutil::ErrText(t.e),
              "Bad index to BTInternalNode::retrieveEntry\nTrying to retrieve non-existent "
              "entry\n");
    t.e.Clear();
    t.t.FreeCursor(s, &t.e);
    t.t.Unlock(&t.e);
  }
}
