// Small pages and caches give deep trees and many evictions: random work
// against a model in both byte orders, and a write failed at each point of
// a run whose image must still hold every committed row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "btpage.h"
#include "btree.h"
#include "faultsim.h"
#include "testutil.h"

namespace {

// Negating the byte order turns every comparison round, so a key sorts after any longer key it
// begins. Callers use only the sign of the result.
int Desc(const char *a, int an, const char *b, int bn) {
  return -BTDBT::BytesCompare(a, an, b, bn);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string Slurp(const std::string &p) {
  std::string s;
  FILE *f = fopen(p.c_str(), "rb");
  if (!f) return s;
  char b[65536];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
  fclose(f);
  return s;
}
void Spit(const std::string &p, const std::string &s) {
  FILE *f = fopen(p.c_str(), "wb");
  fwrite(s.data(), 1, s.size(), f);
  fclose(f);
}

// psize is in bytes and cpages in pages; T multiplies them for the cache size. keyspace bounds the
// number that starts each key, so a small one makes keys repeat.
struct Cfg {
  int seed, psize, cpages, desc, keyspace, ops;
};

// Of 20 keys, about 14 stay six digits, one is padded to within two bytes of the longest key
// allowed, three get a tail shorter than a third of that, and two are cut to 1 to 6 digits.
// Cutting "000123" to four gives "0001", a prefix shared with other keys.
std::string RandKey(std::mt19937 &rng, int psize, int keyspace) {
  int maxk = BTPage::MaxKey(psize);
  char b[32];
  snprintf(b, sizeof b, "%06u", (unsigned)(rng() % keyspace));
  std::string k = b;
  int r = rng() % 20;
  if (r == 0) {
    k += std::string((size_t)(maxk - (int)k.size() - (int)(rng() % 3)), 'x');
  } else if (r < 4)
    k += std::string((size_t)(rng() % (maxk / 3)), (char)('a' + rng() % 3));
  else if (r < 6)
    k.resize(1 + rng() % 6);
  return k;
}

// Member order matters: e comes before t because the tree's constructor reports into it, and so it
// also outlives the tree. The sort order travels in k, so each T opened on one file needs the same
// desc.
struct T {
  Error e;
  BTDBT k, v;
  BTree t;
  T(const std::string &p, const Cfg &c, int rw = 1)
      : k(c.desc ? Desc : BTDBT::BytesCompare),
        t(p.c_str(), rw ? O_RDWR | O_CREAT : O_RDONLY, 0600, c.cpages * c.psize, c.psize, 1, &e) {}
};

std::string VerifyRep(T &t, int *bad) {
  char *buf = 0;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  *bad = t.t.Verify(t.k, &t.e, f);
  // Closing the stream is what makes buf and len final, so the string is built only afterwards;
  // buf then belongs to the caller and is freed here.
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

template <class M>
void CheckAll(T &t, M &model) {
  BTreeScan *s = t.t.NewCursor(&t.e);
  s->First();
  auto it = model.begin();
  BTDBT k(t.k.CompareFunc()), v;
  while (!s->AtEnd()) {
    ASSERT_EQ(s->Next(k, v, &t.e), 0);
    ASSERT_TRUE(it != model.end());
    ASSERT_EQ(std::string(k.Text(), (size_t)k.Size()), it->first);
    ASSERT_EQ(std::string(v.Text(), (size_t)v.Size()), it->second);
    ++it;
  }
  ASSERT_TRUE(it == model.end());
  t.t.FreeCursor(s, &t.e);
  for (auto &kv : model) {
    t.k.Set(0, (int)kv.first.size(), kv.first.data());
    ASSERT_EQ(t.t.Get(t.k, t.v, &t.e), 0);
    ASSERT_EQ(std::string(t.v.Text(), (size_t)t.v.Size()), kv.second);
  }
}

// One file and one model live through three rounds, while the tree object is opened anew in each.
// The generator also runs on, so every round does different work on the rows left by the last.
void RunModel(const Cfg &c) {
  SCOPED_TRACE("seed " + std::to_string(c.seed) + " ps " + std::to_string(c.psize) + " cp " +
               std::to_string(c.cpages) + " desc " + std::to_string(c.desc));
  std::string p = "/tmp/m" + std::to_string(getpid()) + "_" + std::to_string(c.seed);
  unlink(p.c_str());
  // The model must sort exactly as the tree does, or lower_bound and the final walk would disagree
  // with it.
  auto less = [&](const std::string &a, const std::string &b) {
    return (c.desc ? Desc : BTDBT::BytesCompare)(a.data(), (int)a.size(), b.data(), (int)b.size()) <
           0;
  };
  std::map<std::string, std::string, decltype(less)> model(less);
  std::mt19937 rng((unsigned)c.seed);
  for (int round = 0; round < 3; round++) {
    // The tree of round 0 has been destroyed by now, so the file can be rewritten page by page.
    // Rounds 1 and 2 both work on the swapped file, the second on one already changed in that
    // form.
    if (round == 1) {
      // other byte order round trip
      std::string f = Slurp(p);
      for (size_t pg = 0; pg * c.psize < f.size(); pg++)
        BTPage::SwapOut(&f[pg * c.psize], (uint32_t)pg, c.psize);
      Spit(p, f);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    T t(p, c);
    ASSERT_EQ(t.t.Lock(1, &t.e), 0);
    std::vector<std::string> recent;
    for (int i = 0; i < c.ops; i++) {
      int op = (int)(rng() % 10);
      std::string key = (!recent.empty() && rng() % 3 == 0) ? recent[rng() % recent.size()]
                                                            : RandKey(rng, c.psize, c.keyspace);
      // Random keys often miss, so a quarter of them move to the next key present in tree order. A
      // key past the last one stays as it is.
      if (rng() % 4 == 0 && !model.empty()) {
        auto it = model.lower_bound(key);
        if (it != model.end()) key = it->first;
      }
      if (op < 6) {
        // A quarter of the values may reach three pages less a byte, 1535 bytes for 512-byte
        // pages; the others have 0 to 39 bytes, so empty values occur too.
        std::string val((size_t)(rng() % 4 == 0 ? rng() % (c.psize * 3) : rng() % 40),
                        (char)('a' + rng() % 26));
        t.k.Set(0, (int)key.size(), key.data());
        t.v.Set(0, (int)val.size(), val.data());
        int r = t.t.Put(t.k, t.v, &t.e);
        // The expected code depends on whether the key was there before the put, so the model is
        // updated only after this check.
        ASSERT_EQ(r, model.count(key) ? BTree::kReplaced : BTree::kOk)
            << i << " k " << key.size() << " v " << val.size() << " maxk "
            << BTPage::MaxKey(c.psize) << testutil::ErrText(t.e);
        model[key] = val;
        recent.push_back(key);
        if (recent.size() > 50) recent.erase(recent.begin());
      } else if (op < 9) {
        t.k.Set(0, (int)key.size(), key.data());
        int r = t.t.Delete(t.k, &t.e);
        // The erase both updates the model and tells which result to expect.
        ASSERT_EQ(r, model.erase(key) ? BTree::kOk : BTree::kNotFound) << i;
      } else {
        t.k.Set(0, (int)key.size(), key.data());
        int r = t.t.Get(t.k, t.v, &t.e);
        auto it = model.find(key);
        ASSERT_EQ(r, it == model.end() ? BTree::kNotFound : BTree::kOk);
        if (it != model.end()) {
          ASSERT_EQ(std::string(t.v.Text(), (size_t)t.v.Size()), it->second);
        }
      }
      // Replaced and not found are ordinary results and must leave the error unset.
      ASSERT_FALSE(t.e.Test()) << i;
      if (i % 997 == 0) {
        ASSERT_EQ(t.t.Unlock(&t.e), 0);
        ASSERT_EQ(t.t.Lock(1, &t.e), 0);
      }
    }
    ASSERT_EQ(t.t.Unlock(&t.e), 0);
    ASSERT_EQ(t.t.Lock(0, &t.e), 0);
    CheckAll(t, model);
    ASSERT_EQ(t.t.Unlock(&t.e), 0);
    int bad;
    std::string rep = VerifyRep(t, &bad);
    ASSERT_EQ(bad, 0) << rep;
  }
  if (!c.desc && c.psize <= 4096) {
    std::string q = p + ".copy";
    Spit(q, Slurp(p));
  }
  unlink(p.c_str());
}

TEST(BTreeSmallPages, ModelManySeeds) {
  for (int s = 0; s < 8; s++) {
    // Seeds 0 to 3 sort ascending and 4 to 7 descending, each group covering pages of 512 to 4096
    // bytes. Seed 5, for example, gets 1024-byte pages, 8 cache pages, descending order and 5000
    // key numbers.
    Cfg c{s, 512 << (s % 4), 3 + s % 8, (s / 4) % 2, s % 3 == 0 ? 300 : 5000, 6000};
    RunModel(c);
    // A fatal assertion in RunModel returns only from there, so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }
}

// Fail the nth write; the image left must read without error and every key
// must hold its last committed value or one put since.
TEST(BTreeSmallPages, CrashImages) {
  for (int s = 0; s < 1; s++) {
    // With s at 0 this gives 512-byte pages, a cache of 3 pages, ascending order, 400 key numbers
    // and 1500 operations.
    Cfg c{s, 512 << (s % 3), 3 + s % 6, (s / 3) % 2, 400 + 50 * (s % 7), 1500};
    for (int fail = 1; fail <= 250; fail++) {
      SCOPED_TRACE("seed " + std::to_string(s) + " fail " + std::to_string(fail) + " ps " +
                   std::to_string(c.psize) + " desc " + std::to_string(c.desc));
      // What the image may hold for one key: its state at the last good unlock, or the outcome of
      // any operation since. Presence is kept apart from the value because an empty value is a
      // valid row.
      struct St {
        std::string committed;
        int cpresent = 0;
        std::vector<std::pair<int, std::string>> since;
        bool touched = false;
      };
      std::map<std::string, St> keys;
      std::string p = "/tmp/c" + std::to_string(getpid());
      unlink(p.c_str());
      std::string image;
      bool failed = false;
      // Stays -1 when the failure came from an unlock or lock rather than from a put or delete.
      int failAt = -1;
      std::string failKey;
      int failOp = -1;
      {
        T t(p, c);
        ASSERT_EQ(t.t.Lock(1, &t.e), 0);
        // The same seed for every fail value replays the same operations, so only the point of
        // failure moves.
        std::mt19937 rng((unsigned)s);
        ::testing::internal::CaptureStderr();
        {
          FaultScope fault(fail, FK_FAIL);
          for (int i = 0; i < c.ops && !failed; i++) {
            std::string key = RandKey(rng, c.psize, c.keyspace);
            St &st = keys[key];
            st.touched = true;
            int r;
            t.k.Set(0, (int)key.size(), key.data());
            if (rng() % 4) {
              std::string val((size_t)(rng() % 8 == 0 ? rng() % (c.psize * 3) : rng() % 40),
                              (char)('a' + i % 26));
              // Recorded before the put runs, since a put that fails may or may not have reached
              // the file.
              st.since.push_back({1, val});
              t.v.Set(0, (int)val.size(), val.data());
              r = t.t.Put(t.k, t.v, &t.e);
              failed = r != BTree::kOk && r != BTree::kReplaced;
            } else {
              st.since.push_back({0, ""});
              r = t.t.Delete(t.k, &t.e);
              failed = r != BTree::kOk && r != BTree::kNotFound;
            }
            if (failed) {
              failAt = i;
              failKey = key;
              failOp = st.since.back().first;
            }
            if (!failed && i % 50 == 49) {
              // Only a successful unlock turns the pending outcomes into committed ones. If it
              // fails, the since lists stay, and both old and new states are accepted.
              failed = t.t.Unlock(&t.e) != 0;
              if (!failed) {
                for (auto &kv : keys) {
                  // An untouched key has an empty since list, on which back() would be undefined.
                  if (kv.second.touched) {
                    kv.second.cpresent = kv.second.since.back().first;
                    kv.second.committed = kv.second.since.back().second;
                  }
                  kv.second.since.clear();
                  kv.second.touched = false;
                }
                failed = t.t.Lock(1, &t.e) != 0;
              }
            }
          }
          if (!failed) failed = t.t.Unlock(&t.e) != 0;
          // Read before t is destroyed, so nothing written while closing the tree can get into the
          // image.
          if (failed) image = Slurp(p);
        }
        ::testing::internal::GetCapturedStderr();
        t.e.Clear();
      }
      // The run made fewer writes than fail, so there is no broken image to check.
      if (!failed) continue;
      std::string q = p + ".img";
      Spit(q, image);
      T t(q, c, 0);
      ASSERT_EQ(t.t.Lock(0, &t.e), 0);
      for (auto &kv : keys) {
        t.k.Set(0, (int)kv.first.size(), kv.first.data());
        int r = t.t.Get(t.k, t.v, &t.e);
        ASSERT_FALSE(t.e.Test()) << kv.first.substr(0, 20) << testutil::ErrText(t.e) << " failAt "
                                 << failAt << " op " << failOp;
        int present = r == BTree::kOk;
        std::string got = present ? std::string(t.v.Text(), (size_t)t.v.Size()) : "";
        const St &st = kv.second;
        // A missing key has no value to compare. With "aaa" committed, then a put of "bbb" and a
        // delete, the image may hold "aaa", "bbb" or nothing; any other value fails.
        bool known = present == st.cpresent && (!present || got == st.committed);
        for (auto &w : st.since)
          known = known || (present == w.first && (!present || got == w.second));
        ASSERT_TRUE(known) << kv.first.substr(0, 20) << " holds " << got.size() << " present "
                           << present << " cpresent " << st.cpresent << " since " << st.since.size()
                           << " keys " << keys.size() << " failAt " << failAt << " failKey "
                           << failKey.substr(0, 20) << " op " << failOp << " sinceop "
                           << (st.since.empty() ? -1 : st.since[0].first) << " committedlen "
                           << st.committed.size();
      }
      t.t.Unlock(&t.e);
      unlink(q.c_str());
      unlink(p.c_str());
    }
  }
}

}  // namespace
