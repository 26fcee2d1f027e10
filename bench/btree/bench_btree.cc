// Times our B-tree against Berkeley DB 5.3 and 1.85 on the same keys, with
// the same 409,600-byte cache and no syncs: random insert, a point lookup
// of every key, and a full ordered scan, for random and for sequential
// keys. What a user notices: how fast tables fill and answer.
//
//   bench_btree [COUNT] [DIR]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "btree.h"
#include "peer.h"

namespace {

const int kCache = 409600;

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Times {
  double insert = 0, lookup = 0, scan = 0;
};

struct Ours : Peer {
  BTree *t = nullptr;
  Error e;
  BTDBT key{BTDBT::BytesCompare}, val;
  bool Open(const char *path, int cacheBytes) override {
    unlink(path);
    t = new BTree(path, O_RDWR | O_CREAT, 0600, cacheBytes, 4096, 1, &e);
    return t->IsOpen() && !e.Test();
  }
  bool Put(const std::string &k, const std::string &v) override {
    key.Set(0, (int)k.size(), k.data());
    val.Set(0, (int)v.size(), v.data());
    int r = t->Put(key, val, &e);
    return r == 0 || r == 11;
  }
  bool Get(const std::string &k, std::string *v) override {
    key.Set(0, (int)k.size(), k.data());
    if (t->Get(key, val, &e)) return false;
    v->assign(val.Text(), (size_t)val.Size());
    return true;
  }
  long Scan(long *bytes) override {
    BTreeScan *s = t->NewCursor(&e);
    long n = 0;
    s->First();
    while (!s->AtEnd() && !s->Next(key, val, &e)) {
      n++;
      *bytes += key.Size() + val.Size();
    }
    t->FreeCursor(s, &e);
    return n;
  }
  void Close() override {
    delete t;
    t = nullptr;
  }
};

// Our engine runs under its file lock, as the tables do; taking and
// dropping it are part of the timed work.
Times Run(Peer *p, bool ours, const std::string &path, const std::vector<std::string> &keys,
          const std::vector<std::string> &vals, const std::vector<int> &order) {
  Times t;
  Ours *o = ours ? (Ours *)p : nullptr;
  unlink(path.c_str());
  if (!p->Open(path.c_str(), kCache)) {
    fprintf(stderr, "open %s failed\n", path.c_str());
    exit(1);
  }
  double t0 = Now();
  if (o) o->t->Lock(1, &o->e);
  for (size_t i = 0; i < keys.size(); i++)
    if (!p->Put(keys[i], vals[i])) {
      fprintf(stderr, "put failed\n");
      exit(1);
    }
  if (o) o->t->Unlock(&o->e);
  t.insert = Now() - t0;

  std::string v;
  t0 = Now();
  if (o) o->t->Lock(0, &o->e);
  for (int i : order)
    if (!p->Get(keys[(size_t)i], &v) || v.size() != vals[(size_t)i].size()) {
      fprintf(stderr, "get failed\n");
      exit(1);
    }
  t.lookup = Now() - t0;

  long bytes = 0;
  t0 = Now();
  long n = p->Scan(&bytes);
  t.scan = Now() - t0;
  if (o) o->t->Unlock(&o->e);
  if (n != (long)keys.size()) {
    fprintf(stderr, "scan found %ld of %zu\n", n, keys.size());
    exit(1);
  }
  p->Close();
  unlink(path.c_str());
  return t;
}

void Report(const char *name, const Times &ours, const Times &db53, const Times &db185) {
  printf("%s\n", name);
  printf("  %-8s %10s %10s %10s %12s %12s\n", "", "ours s", "5.3 s", "1.85 s", "ours/5.3",
         "ours/1.85");
  const char *what[] = {"insert", "lookup", "scan"};
  double a[] = {ours.insert, ours.lookup, ours.scan};
  double b[] = {db53.insert, db53.lookup, db53.scan};
  double c[] = {db185.insert, db185.lookup, db185.scan};
  for (int i = 0; i < 3; i++)
    printf("  %-8s %10.3f %10.3f %10.3f %12.2f %12.2f\n", what[i], a[i], b[i], c[i], a[i] / b[i],
           a[i] / c[i]);
}

}  // namespace

int main(int argc, char **argv) {
  size_t n = argc > 1 ? (size_t)atol(argv[1]) : 1000000;
  std::string dir = argc > 2 ? argv[2] : "/tmp";
  std::mt19937_64 rng(20261221);
  std::vector<std::string> keys, vals;
  keys.reserve(n);
  vals.reserve(n);
  std::vector<std::string> seen;
  while (keys.size() < n) {
    size_t want = n - keys.size();
    for (size_t i = 0; i < want; i++) {
      std::string k((size_t)(20 + rng() % 41), ' ');
      for (char &c : k) c = (char)('!' + rng() % 94);
      keys.push_back(k);
    }
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.size() == keys.size()) break;
    std::shuffle(sorted.begin(), sorted.end(), rng);
    keys = sorted;
  }
  for (size_t i = 0; i < n; i++) {
    std::string v((size_t)(40 + rng() % 161), ' ');
    for (char &c : v) c = (char)('a' + rng() % 26);
    vals.push_back(v);
  }
  std::vector<int> order(n);
  for (size_t i = 0; i < n; i++) order[i] = (int)i;
  std::shuffle(order.begin(), order.end(), rng);

  printf("B-tree benchmark: %zu keys, cache %d bytes, 4096-byte pages, no syncs\n", n, kCache);
  Ours ours;
  Peer *db53 = NewDb53(), *db185 = NewDb185();
  Times o = Run(&ours, true, dir + "/bench.ours", keys, vals, order);
  Times a = Run(db53, false, dir + "/bench.db53", keys, vals, order);
  Times b = Run(db185, false, dir + "/bench.db185", keys, vals, order);
  Report("random keys (20-60 bytes, values 40-200)", o, a, b);

  std::vector<std::string> seq(n);
  for (size_t i = 0; i < n; i++) {
    char buf[32];
    snprintf(buf, sizeof buf, "seq%020zu", i);
    seq[i] = buf;
  }
  o = Run(&ours, true, dir + "/bench.ours", seq, vals, order);
  a = Run(db53, false, dir + "/bench.db53", seq, vals, order);
  b = Run(db185, false, dir + "/bench.db185", seq, vals, order);
  Report("sequential keys", o, a, b);
  delete db53;
  delete db185;
  return 0;
}
