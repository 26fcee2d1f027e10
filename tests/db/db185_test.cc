// Files written by the Berkeley DB 1.85 library (tests/tools/db185gen),
// in both byte orders, read and then updated by our engine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "btree.h"
#include "dbjournal.h"
#include "dbtables.h"
#include "dbtableset.h"
#include "testutil.h"

namespace {

const int kCount = 20000;

std::string Value(int i) {
  size_t n = i % 97 == 0 ? 2100 + (size_t)(i * 37) % 9000 : 10 + (size_t)i % 180;
  return std::string(n, (char)('a' + i % 26));
}

std::string Key(int i) {
  char b[32];
  snprintf(b, sizeof b, "key%08d", i);
  return b;
}

int Deleted(int i, int count) {
  return (i < count / 2 && i % 7 == 3) || (i >= count / 2 && i < count / 2 + count / 10);
}

std::string ReadAll(const std::string &p) {
  std::string s;
  FILE *f = fopen(p.c_str(), "rb");
  if (!f) return s;
  char b[65536];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
  fclose(f);
  return s;
}

std::string Tool(const char *name) {
  return std::string(ZQ_BINARY_DIR) + "/tests/tools/" + name;
}

// A copy of a file our engine wrote, with the 1.85 library's magic and
// version put back into its meta page in the file's own byte order, so
// that the library opens it.
std::string As185(const std::string &path, int bigEndian) {
  std::string s = ReadAll(path), copy = path + ".185";
  const unsigned char le[] = {0x62, 0x31, 0x05, 0, 3, 0, 0, 0};
  const unsigned char be[] = {0, 0x05, 0x31, 0x62, 0, 0, 0, 3};
  if (s.size() >= 8) s.replace(0, 8, (const char *)(bigEndian ? be : le), 8);
  testutil::Spit(copy, s);
  return copy;
}

// What the 1.85 library finds for each key, as db185read prints it.
std::string LookUp185(const std::string &file, const std::vector<std::string> &keys) {
  std::string in;
  for (auto &k : keys) in += k + "\n";
  testutil::Spit(file + ".keys", in);
  return testutil::Shell(Tool("db185read") + " " + file + " < " + file + ".keys");
}

// The same as db185read would print it for the model.
std::string Expected(const std::map<std::string, std::string> &model,
                     const std::vector<std::string> &keys) {
  std::string out;
  for (auto &k : keys) {
    auto it = model.find(k);
    out += it == model.end() ? "-\n" : std::to_string(it->second.size()) + " " + it->second + "\n";
  }
  return out;
}

class Db185 : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::string gen = Tool("db185gen");
    if (access(gen.c_str(), X_OK)) GTEST_SKIP() << "no db185gen";
    char tmpl[] = "/tmp/db185XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    path = dir + "/db.test";
    std::string cmd =
        gen + " " + path + " " + std::to_string(GetParam()) + " " + std::to_string(kCount);
    ASSERT_EQ(system(cmd.c_str()), 0);
    for (int i = 0; i < kCount; i++)
      if (!Deleted(i, kCount)) model[Key(i)] = Value(i);
  }

  void TearDown() override {
    if (!dir.empty()) testutil::RemoveTree(dir);
  }

  // Every key found, the scan in order in both directions, the verifier
  // content.
  void CheckContents(BTree &t) {
    Error e;
    BTDBT key(BTDBT::BytesCompare), val;
    ASSERT_EQ(t.Lock(0, &e), 0);
    for (auto &kv : model) {
      key.Set(0, (int)kv.first.size(), kv.first.data());
      ASSERT_EQ(t.Get(key, val, &e), BTree::kOk) << kv.first;
      ASSERT_EQ(std::string(val.Text(), (size_t)val.Size()), kv.second);
    }
    for (int i = 0; i < kCount; i += 7) {
      std::string k = Key(i);
      if (model.count(k)) continue;
      key.Set(0, (int)k.size(), k.data());
      ASSERT_EQ(t.Get(key, val, &e), BTree::kNotFound) << k;
    }
    BTreeScan *s = t.NewCursor(&e);
    s->First();
    auto it = model.begin();
    while (!s->AtEnd()) {
      ASSERT_EQ(s->Next(key, val, &e), 0) << e.GetErrorCount();
      ASSERT_TRUE(it != model.end());
      ASSERT_EQ(std::string(key.Text(), (size_t)key.Size()), it->first);
      ASSERT_EQ(std::string(val.Text(), (size_t)val.Size()), it->second);
      ++it;
    }
    EXPECT_TRUE(it == model.end());
    s->Last();
    auto rit = model.rbegin();
    while (!s->AtStart()) {
      ASSERT_EQ(s->Prev(key, val, &e), 0);
      ASSERT_EQ(std::string(key.Text(), (size_t)key.Size()), rit->first);
      ++rit;
    }
    EXPECT_TRUE(rit == model.rend());
    t.FreeCursor(s, &e);
    ASSERT_EQ(t.Unlock(&e), 0);
    EXPECT_FALSE(e.Test());
  }

  int Verify(BTree &t, std::string *rep) {
    Error e;
    BTDBT key(BTDBT::BytesCompare);
    char *buf = 0;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    int r = t.Verify(key, &e, f);
    fclose(f);
    rep->assign(buf, len);
    free(buf);
    return r;
  }

  std::string dir, path;
  std::map<std::string, std::string> model;
};

TEST_P(Db185, ReadOnlyOpenReadsEverythingAndChangesNothing) {
  std::string before = ReadAll(path);
  {
    Error e;
    BTree t(path.c_str(), O_RDONLY, 0666, 409600, 4096, 1, &e);
    ASSERT_TRUE(t.IsOpen());
    EXPECT_EQ(t.IsSwapped(), GetParam() == 4321);
    CheckContents(t);
    std::string rep;
    EXPECT_EQ(Verify(t, &rep), 0) << rep;
  }
  EXPECT_TRUE(ReadAll(path) == before);
}

TEST_P(Db185, WritableOpenConvertsMetaThenUpdates) {
  std::string before = ReadAll(path);
  {
    Error e;
    BTree t(path.c_str(), O_RDWR | O_CREAT, 0666, 409600, 4096, 1, &e);
    ASSERT_TRUE(t.IsOpen());
    std::string after = ReadAll(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after.substr(0, 8), before.substr(0, 8));
    EXPECT_TRUE(after.substr(8) == before.substr(8));
    const unsigned char own[] = {0xB6, 0xED, 0, 0, 1, 0, 0, 0};
    std::string want((const char *)own, 8);
    if (GetParam() == 4321) want = std::string("\0\0\xED\xB6\0\0\0\x01", 8);
    EXPECT_TRUE(after.substr(0, 8) == want);
    CheckContents(t);

    // Updates take pages from the 1.85 free list, split and overflow.
    BTDBT key(BTDBT::BytesCompare), val;
    ASSERT_EQ(t.Lock(1, &e), 0);
    for (int i = kCount; i < kCount + 6000; i++) {
      std::string k = Key(i * 3 % (kCount + 6000)), v = Value(i);
      key.Set(0, (int)k.size(), k.data());
      val.Set(0, (int)v.size(), v.data());
      int r = t.Put(key, val, &e);
      ASSERT_TRUE(r == BTree::kOk || r == BTree::kReplaced) << r;
      model[k] = v;
    }
    for (int i = 0; i < kCount; i += 5) {
      std::string k = Key(i);
      key.Set(0, (int)k.size(), k.data());
      int r = t.Delete(key, &e);
      ASSERT_EQ(r, model.erase(k) ? BTree::kOk : BTree::kNotFound);
    }
    ASSERT_EQ(t.Unlock(&e), 0);
    ASSERT_FALSE(e.Test());
  }
  Error e;
  BTree t(path.c_str(), O_RDWR, 0666, 409600, 4096, 1, &e);
  EXPECT_EQ(t.IsSwapped(), GetParam() == 4321);
  CheckContents(t);
  std::string rep;
  EXPECT_EQ(Verify(t, &rep), 0) << rep;

  // Our splits, separators and overflow chains in the library's file stay
  // readable by the library itself.
  std::vector<std::string> keys;
  for (int i = 0; i < kCount + 6000; i++) keys.push_back(Key(i));
  std::string copy = As185(path, GetParam() == 4321);
  EXPECT_TRUE(LookUp185(copy, keys) == Expected(model, keys));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Db185, ::testing::Values(1234, 4321));

// Internal keys of a file: the keys of every internal entry but the first
// of its page, read straight from the pages.
std::vector<std::string> Separators(const std::string &file) {
  std::string s = ReadAll(file);
  std::vector<std::string> seps;
  auto u16 = [&](size_t at) {
    return (size_t)(unsigned char)s[at] | (size_t)(unsigned char)s[at + 1] << 8;
  };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  for (size_t pg = 4096; pg + 4096 <= s.size(); pg += 4096) {
    if ((u32(pg + 12) & 0x5f) != 1) continue;
    size_t n = (u16(pg + 16) - 20) / 2;
    for (size_t i = 1; i < n; i++) {
      size_t off = pg + u16(pg + 20 + 2 * i);
      seps.push_back(s.substr(off + 9, u32(off)));
    }
  }
  return seps;
}

TEST(Db185Reads, FileWrittenHereIsReadInFullByTheLibrary) {
  if (access(Tool("db185read").c_str(), X_OK)) GTEST_SKIP() << "no db185read";
  char tmpl[] = "/tmp/db185XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string dir = tmpl, path = dir + "/db.ours";
  std::map<std::string, std::string> model;
  {
    Error e;
    BTree t(path.c_str(), O_RDWR | O_CREAT, 0600, 409600, 4096, 1, &e);
    ASSERT_TRUE(t.IsOpen());
    BTDBT key(BTDBT::BytesCompare), val;
    ASSERT_EQ(t.Lock(1, &e), 0);
    for (int j = 0; j < kCount; j++) {
      int i = (int)(((long long)j * 7919) % kCount);
      std::string k = Key(i), v = Value(i);
      key.Set(0, (int)k.size(), k.data());
      val.Set(0, (int)v.size(), v.data());
      ASSERT_EQ(t.Put(key, val, &e), BTree::kOk);
      model[k] = v;
    }
    for (int i = 0; i < kCount; i++) {
      if (!Deleted(i, kCount)) continue;
      std::string k = Key(i);
      key.Set(0, (int)k.size(), k.data());
      ASSERT_EQ(t.Delete(key, &e), BTree::kOk);
      model.erase(k);
    }
    ASSERT_EQ(t.Unlock(&e), 0);
    ASSERT_FALSE(e.Test());
  }
  // The parents hold separators shorter than the keys: "key0001234" and
  // "key0001240" are told apart by "key00012", and only that is kept.
  size_t shorter = 0;
  for (const std::string &sep : Separators(path)) shorter += sep.size() < Key(0).size();
  EXPECT_GT(shorter, 0u);

  std::vector<std::string> keys;
  for (int i = 0; i < kCount + 10; i++) keys.push_back(Key(i));
  keys.push_back("key");
  keys.push_back("key0001");
  EXPECT_TRUE(LookUp185(As185(path, 0), keys) == Expected(model, keys));
  testutil::RemoveTree(dir);
}

// A table of ours written by the library with its default order (bytes,
// shorter first) and its own prefix function: its internal pages hold
// separators cut in the middle of a column ("key00000203" without the
// column's NUL). The table reads in order, verifies clean, takes deletes
// of its rows and puts of new keys, and stays in order.
class Db185Table : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (access(Tool("db185gen").c_str(), X_OK)) GTEST_SKIP() << "no db185gen";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    home = cwd;
    char tmpl[] = "/tmp/db185tXXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override {
    if (dir.empty()) return;
    ASSERT_EQ(chdir(home.c_str()), 0);
    testutil::RemoveTree(dir);
  }

  static std::string Name(int i) {
    char b[32];
    snprintf(b, sizeof b, "key%08d", i);
    return b;
  }

  static void Replay(DbTableSet &set, const std::string &text, Error *e) {
    testutil::Spit("jnl", text);
    DbJournalFile j(FST_TEXT);
    j.SetName("jnl");
    j.Open(FOM_READ, e);
    set.Replay(&j, 0, e);
    Error ce;
    j.Close(&ce);
  }

  // The verifier's report of db.counters; 1 when it found problems.
  static int Validate(DbTableSet &set, std::string *rep) {
    Error e;
    DbLockHolder h(&set);
    DbTable *t = h.GetDb(DBT_COUNTERS, DBL_READ, &e);
    EXPECT_TRUE(t) << testutil::ErrText(e);
    if (!t) return 1;
    char *buf = 0;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    int r = t->Validate(&e, f);
    fclose(f);
    rep->assign(buf, len);
    free(buf);
    return r || e.Test();
  }

  std::string home, dir;
};

TEST_P(Db185Table, CutSeparatorsReadAndUpdateInOrder) {
  const int n = 8000;
  std::map<std::string, int> model;
  std::string load;
  for (int i = 0; i < n; i++) {
    model[Name(i)] = i;
    load += "pv 0 @db.counters@ @" + Name(i) + "@ " + std::to_string(i) + " \n";
  }
  // Our packed rows, put by the library in a scattered order.
  ASSERT_EQ(mkdir((dir + "/ours").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/lib").c_str(), 0700), 0);
  ASSERT_EQ(chdir((dir + "/ours").c_str()), 0);
  {
    DbTableSet set(dbTables(), DBT_NTABLES);
    Error e;
    Replay(set, load, &e);
    ASSERT_FALSE(e.Test()) << testutil::ErrText(e);
  }
  // Our own splits cut a separator only where a column ends, as older
  // versions did, so that they read what we write.
  std::vector<std::string> ours = Separators("db.counters");
  ASSERT_GT(ours.size(), 0u);
  size_t inside = 0;
  for (const std::string &sep : ours) inside += sep.empty() || sep.back() != '\0';
  EXPECT_EQ(inside, 0u);
  std::vector<std::string> pairs;
  {
    Error e;
    BTree t("db.counters", O_RDONLY, 0, 409600, 4096, 1, &e);
    BTDBT k(BTDBT::BytesCompare), v;
    ASSERT_EQ(t.Lock(0, &e), 0);
    BTreeScan *s = t.NewCursor(&e);
    s->First();
    auto hex = [](const BTDBT &d) {
      std::string h;
      char b[3];
      for (int i = 0; i < d.Size(); i++) {
        snprintf(b, sizeof b, "%02x", (unsigned char)d.Text()[i]);
        h += b;
      }
      return h;
    };
    while (!s->AtEnd() && !s->Next(k, v, &e)) pairs.push_back(hex(k) + " " + hex(v) + "\n");
    t.FreeCursor(s, &e);
    t.Unlock(&e);
    ASSERT_FALSE(e.Test()) << testutil::ErrText(e);
  }
  ASSERT_EQ(pairs.size(), (size_t)n);
  std::string lines;
  for (int j = 0; j < n; j++) lines += pairs[(size_t)(((long long)j * 7919) % n)];
  testutil::Spit(dir + "/pairs", lines);
  ASSERT_EQ(chdir((dir + "/lib").c_str()), 0);
  std::string cmd =
      Tool("db185gen") + " db.counters " + std::to_string(GetParam()) + " - < ../pairs";
  ASSERT_EQ(system(cmd.c_str()), 0);
  // The library cut its separators.
  if (GetParam() == 1234) {
    size_t cut = 0;
    for (const std::string &sep : Separators("db.counters"))
      cut += !sep.empty() && sep.find('\0') == std::string::npos;
    ASSERT_GT(cut, 0u);
  }

  DbTableSet set(dbTables(), DBT_NTABLES);
  std::string rep;
  EXPECT_EQ(Validate(set, &rep), 0) << rep;
  // Deletes of rows that are there, and new keys between and after them.
  std::string change;
  for (int i = 0; i < n; i += 5) {
    change += "dv 0 @db.counters@ @" + Name(i) + "@ " + std::to_string(i) + " \n";
    model.erase(Name(i));
  }
  for (int i = 0; i < 3000; i++) {
    std::string k = Name((i * 7) % n) + "x" + std::to_string(i);
    change += "pv 0 @db.counters@ @" + k + "@ " + std::to_string(i) + " \n";
    model[k] = i;
  }
  Error e;
  Replay(set, change, &e);
  EXPECT_FALSE(e.Test()) << testutil::ErrText(e);
  EXPECT_EQ(Validate(set, &rep), 0) << rep;

  std::string want;
  for (auto &kv : model)
    want += "pv 0 @db.counters@ @" + kv.first + "@ " + std::to_string(kv.second) + " \n";
  struct Mem : DbJournalFile {
    std::string out;
    int Fill(char *, int, Error *) override { return 0; }
    void Flush(const char *b, int len, Error *) override { out.append(b, (size_t)len); }
  } mem;
  set.Checkpoint(&mem, &e);
  EXPECT_FALSE(e.Test()) << testutil::ErrText(e);
  EXPECT_TRUE(mem.out == want);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Db185Table, ::testing::Values(1234, 4321));

}  // namespace
