// Times our B-tree against Berkeley DB 1.85 and 5.3 on the same keys, with
// the same 409,600-byte cache (100 pages of 4096 bytes) and no syncs:
// random insert, a point lookup of every key in random order, and a full
// ordered scan, for random and for sequential keys. What a user notices:
// how fast tables fill and answer.
//
// The engines run in turn, round after round (ours, 1.85, 5.3, then the
// other way round), so each ratio pairs two runs made next to each other;
// the figures printed are medians over the rounds. Every value looked up
// is compared with what was put, byte for byte; each scan's pairs, in
// their order, are hashed and the hash compared with that of the pairs
// put, sorted.
//
// What each figure includes:
// - ours: taking and dropping the file lock, as the tables do; the insert
//   figure also writes the dirty pages left at the end (the flush at
//   unlock, without a sync), and every page read is checked once.
// - 1.85: its own page pool; it locks nothing and checks nothing; dirty
//   pages left at the end of the insert are written by its close, which is
//   not timed.
// - 5.3: a private environment in the process with the same cache size
//   (its buffer headers come out of it, so it holds fewer pages); no
//   locking or logging; its close is not timed either.
// Reads and writes are the process's read and write calls during the
// figure (the kernel's count), for all three engines alike.
//
//   bench_btree [COUNT [DIR [ROUNDS [ENGINES]]]]
//
// ENGINES is a comma list of ours, 1.85 and 5.3 (default all three).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The kernel's counts of read and write calls made by this process.
struct Io {
  double reads = 0, writes = 0;
};

Io ReadIo() {
  Io io;
  FILE *f = fopen("/proc/self/io", "r");
  if (!f) return io;
  char line[128];
  unsigned long long v;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "syscr: %llu", &v) == 1) io.reads = (double)v;
    if (sscanf(line, "syscw: %llu", &v) == 1) io.writes = (double)v;
  }
  fclose(f);
  return io;
}

// Calls that reading the counts itself costs, taken off every delta.
Io ioCost;

enum { kInsert, kLookup, kScan, kPhases };
const char *kPhaseName[kPhases] = {"insert", "lookup", "scan"};

struct Phase {
  double secs = 0, reads = 0, writes = 0;
};

struct Meter {
  double t0;
  Io io0;
  void Start() {
    io0 = ReadIo();
    t0 = Now();
  }
  Phase Stop() {
    Phase p;
    p.secs = Now() - t0;
    Io io = ReadIo();
    p.reads = io.reads - io0.reads - ioCost.reads;
    p.writes = io.writes - io0.writes - ioCost.writes;
    return p;
  }
};

struct Ours : Peer {
  BTree *t = nullptr;
  Error e;
  BTDBT key{BTDBT::BytesCompare}, val;
  const char *Name() const override { return "ours"; }
  bool Open(const char *path, int cacheBytes) override {
    unlink(path);
    t = new BTree(path, O_RDWR | O_CREAT, 0600, cacheBytes, 4096, 1, &e);
    return t->IsOpen() && !e.Test();
  }
  bool Put(const std::string &k, const std::string &v) override {
    key.Set(0, (int)k.size(), k.data());
    val.Set(0, (int)v.size(), v.data());
    int r = t->Put(key, val, &e);
    return r == BTree::kOk || r == BTree::kReplaced;
  }
  bool Get(const std::string &k, const char **v, size_t *vn) override {
    key.Set(0, (int)k.size(), k.data());
    if (t->Get(key, val, &e)) return false;
    *v = val.Text();
    *vn = (size_t)val.Size();
    return true;
  }
  long Scan(PairSink *sink) override {
    BTreeScan *s = t->NewCursor(&e);
    long n = 0;
    s->First();
    while (!s->AtEnd() && !s->Next(key, val, &e)) {
      n++;
      if (!sink->Pair(key.Text(), (size_t)key.Size(), val.Text(), (size_t)val.Size())) break;
    }
    t->FreeCursor(s, &e);
    return n;
  }
  void Close() override {
    delete t;
    t = nullptr;
  }
};

struct Data {
  std::vector<std::string> keys, vals;
  std::vector<int> order;   // the lookup order
  std::vector<int> sorted;  // indexes in key order, what a scan must give
  uint64_t scanHash = 0;    // of the pairs in that order
};

// A hash of a sequence of pairs that depends on their order, cheap enough
// that checking a scan costs little beside the scan: 8 bytes a step.
struct PairHash {
  uint64_t h = 1469598103934665603ull;
  void Add(const char *p, size_t n) {
    uint64_t w;
    h = (h ^ n) * 0x100000001b3ull;
    for (; n >= 8; p += 8, n -= 8) {
      memcpy(&w, p, 8);
      h = (h ^ w) * 0x9e3779b97f4a7c15ull;
      h ^= h >> 29;
    }
    w = 0;
    memcpy(&w, p, n);
    h = (h ^ w) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
  }
  void Pair(const char *k, size_t kn, const char *v, size_t vn) {
    Add(k, kn);
    Add(v, vn);
  }
};

// Hashes the scanned pairs, to be checked against the pairs put, in key
// order, after the timed scan.
struct ScanCheck : PairSink {
  PairHash hash;
  bool Pair(const char *k, size_t kn, const char *v, size_t vn) override {
    hash.Pair(k, kn, v, vn);
    return true;
  }
};

[[noreturn]] void Die(const Peer *p, const char *what) {
  fprintf(stderr, "%s: %s\n", p->Name(), what);
  exit(1);
}

struct Result {
  Phase ph[kPhases];
};

// Our engine runs under its file lock, as the tables do; taking and
// dropping it are part of the timed work.
Result Run(Peer *p, const std::string &path, const Data &d) {
  Result res;
  Ours *o = strcmp(p->Name(), "ours") ? nullptr : (Ours *)p;
  unlink(path.c_str());
  if (!p->Open(path.c_str(), kCache)) Die(p, "open failed");
  Meter m;
  m.Start();
  if (o && o->t->Lock(1, &o->e)) Die(p, "lock failed");
  for (size_t i = 0; i < d.keys.size(); i++)
    if (!p->Put(d.keys[i], d.vals[i])) Die(p, "put failed");
  if (o && o->t->Unlock(&o->e)) Die(p, "unlock failed");
  res.ph[kInsert] = m.Stop();

  m.Start();
  if (o && o->t->Lock(0, &o->e)) Die(p, "lock failed");
  for (int i : d.order) {
    const char *v;
    size_t vn;
    const std::string &want = d.vals[(size_t)i];
    if (!p->Get(d.keys[(size_t)i], &v, &vn)) Die(p, "get failed");
    if (vn != want.size() || memcmp(v, want.data(), vn)) Die(p, "get gave a wrong value");
  }
  res.ph[kLookup] = m.Stop();

  ScanCheck check;
  m.Start();
  long n = p->Scan(&check);
  if (o && o->t->Unlock(&o->e)) Die(p, "unlock failed");
  res.ph[kScan] = m.Stop();
  if (n != (long)d.keys.size() || check.hash.h != d.scanHash) Die(p, "scan gave wrong pairs");
  p->Close();
  unlink(path.c_str());
  return res;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Workload(const char *name, Data &d, const std::vector<Peer *> &peers, const std::string &dir,
              int rounds) {
  size_t np = peers.size();
  PairHash want;
  for (int i : d.sorted)
    want.Pair(d.keys[(size_t)i].data(), d.keys[(size_t)i].size(), d.vals[(size_t)i].data(),
              d.vals[(size_t)i].size());
  d.scanHash = want.h;
  // runs[engine][round]
  std::vector<std::vector<Result>> runs(np, std::vector<Result>((size_t)rounds));
  for (int r = 0; r < rounds; r++)
    for (size_t j = 0; j < np; j++) {
      size_t i = r % 2 ? np - 1 - j : j;
      runs[i][(size_t)r] = Run(peers[i], dir + "/bench." + peers[i]->Name(), d);
    }

  printf("%s: %zu keys, %d rounds, medians\n", name, d.keys.size(), rounds);
  printf("  %-7s", "");
  for (Peer *p : peers) printf(" %8s s", p->Name());
  for (size_t i = 1; i < np; i++) printf("  %s/%-4s (min-max)", peers[0]->Name(), peers[i]->Name());
  printf("\n");
  for (int ph = 0; ph < kPhases; ph++) {
    printf("  %-7s", kPhaseName[ph]);
    for (size_t i = 0; i < np; i++) {
      std::vector<double> t;
      for (const Result &x : runs[i]) t.push_back(x.ph[ph].secs);
      printf(" %10.3f", Median(t));
    }
    for (size_t i = 1; i < np; i++) {
      std::vector<double> q;
      for (int r = 0; r < rounds; r++)
        q.push_back(runs[0][(size_t)r].ph[ph].secs / runs[i][(size_t)r].ph[ph].secs);
      printf("  %9.2f (%.2f-%.2f)", Median(q), *std::min_element(q.begin(), q.end()),
             *std::max_element(q.begin(), q.end()));
    }
    printf("\n");
  }
  printf("  %-7s", "calls");
  for (Peer *p : peers) printf(" %17s", (std::string(p->Name()) + " read/write").c_str());
  printf("\n");
  for (int ph = 0; ph < kPhases; ph++) {
    printf("  %-7s", kPhaseName[ph]);
    for (size_t i = 0; i < np; i++) {
      std::vector<double> rd, wr;
      for (const Result &x : runs[i]) {
        rd.push_back(x.ph[ph].reads);
        wr.push_back(x.ph[ph].writes);
      }
      printf(" %9.0f/%-7.0f", Median(rd), Median(wr));
    }
    printf("\n");
  }
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  size_t n = argc > 1 ? (size_t)atol(argv[1]) : 1000000;
  std::string dir = argc > 2 ? argv[2] : "/tmp";
  int rounds = argc > 3 ? atoi(argv[3]) : 3;
  std::string want = argc > 4 ? argv[4] : "ours,1.85,5.3";
  if (n < 1 || rounds < 1) {
    fprintf(stderr, "usage: bench_btree [COUNT [DIR [ROUNDS [ENGINES]]]]\n");
    return 2;
  }
  std::vector<Peer *> peers = {new Ours};
  if (want.find("1.85") != std::string::npos) peers.push_back(NewDb185());
  if (want.find("5.3") != std::string::npos) peers.push_back(NewDb53());

  Io a = ReadIo(), b = ReadIo();
  ioCost.reads = b.reads - a.reads;
  ioCost.writes = b.writes - a.writes;

  std::mt19937_64 rng(20261221);
  Data d;
  d.keys.reserve(n);
  while (d.keys.size() < n) {
    size_t more = n - d.keys.size();
    for (size_t i = 0; i < more; i++) {
      std::string k((size_t)(20 + rng() % 41), ' ');
      for (char &c : k) c = (char)('!' + rng() % 94);
      d.keys.push_back(k);
    }
    std::vector<std::string> uniq = d.keys;
    std::sort(uniq.begin(), uniq.end());
    uniq.erase(std::unique(uniq.begin(), uniq.end()), uniq.end());
    if (uniq.size() == d.keys.size()) break;
    std::shuffle(uniq.begin(), uniq.end(), rng);
    d.keys = uniq;
  }
  for (size_t i = 0; i < n; i++) {
    std::string v((size_t)(40 + rng() % 161), ' ');
    for (char &c : v) c = (char)('a' + rng() % 26);
    d.vals.push_back(v);
  }
  d.order.resize(n);
  for (size_t i = 0; i < n; i++) d.order[i] = (int)i;
  std::shuffle(d.order.begin(), d.order.end(), rng);
  d.sorted = d.order;
  std::sort(d.sorted.begin(), d.sorted.end(),
            [&](int x, int y) { return d.keys[(size_t)x] < d.keys[(size_t)y]; });

  printf("B-tree benchmark: cache %d bytes, 4096-byte pages, no syncs\n", kCache);
  Workload("random keys (20-60 bytes, values 40-200)", d, peers, dir, rounds);

  for (size_t i = 0; i < n; i++) {
    char buf[32];
    snprintf(buf, sizeof buf, "seq%020zu", i);
    d.keys[i] = buf;
  }
  for (size_t i = 0; i < n; i++) d.sorted[i] = (int)i;
  Workload("sequential keys", d, peers, dir, rounds);
  for (Peer *p : peers) delete p;
  return 0;
}
