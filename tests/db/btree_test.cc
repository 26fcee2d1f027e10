#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "btpage.h"
#include "btree.h"
#include "pagefile.h"

namespace {

std::string TempPath(const char *name) {
  char tmpl[] = "/tmp/btreeXXXXXX";
  char *d = mkdtemp(tmpl);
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
      : key(BTDBT::BytesCompare), t(p.c_str(), rw ? O_RDWR | O_CREAT : O_RDONLY, 0666, cache, 4096,
                                      1, &e) {}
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
      all.emplace_back(std::string(k.Text(), (size_t)k.Size()), std::string(v.Text(), (size_t)v.Size()));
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

}  // namespace
