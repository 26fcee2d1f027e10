// Times our B-tree against Berkeley DB 1.85 and 5.3 on the same keys, with
// the same 409,600-byte cache (100 pages of 4096 bytes) and no syncs:
// random insert, a point lookup of every key in random order, and a full
// ordered scan, for random and for sequential keys. What a user notices:
// how fast tables fill and answer.
//
// The engines are interleaved: each phase runs in slices of CHUNK
// operations, one slice of each engine in turn (A B A B ..., the order
// turned round every slice), so that a machine busy with other work slows
// all of them alike. Each slice is timed; a ratio is printed as the median
// of the ratios of paired slices, beside the ratio of the totals. Every
// value looked up is compared with what was put, byte for byte; each
// scan's pairs, in their order, are hashed (see PairHash) and the hash
// compared with that of the pairs put, sorted.
//
// What each figure includes:
// - ours: taking and dropping the file lock, as the tables do (in the first
//   and last slices); the insert figure also writes the dirty pages left
//   at the end (the flush at unlock, without a sync); every page read is
//   checked once.
// - 1.85: its own page pool; it locks nothing and checks nothing; dirty
//   pages left at the end of the insert are written by its close, which is
//   not timed.
// - 5.3: a private environment in the process with the same cache size
//   (its buffer headers come out of it, so it holds fewer pages); no
//   locking or logging; its close is not timed either.
// Reads and writes are the process's read and write calls during each
// engine's slices (the kernel's count), for all engines alike.
//
//   bench_btree [COUNT [DIR [ENGINES [CHUNK]]]]
//
// ENGINES is a comma list of ours, 1.85 and 5.3 (default all three); the
// first named is the one the ratios are of.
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
// A scan is short: it is made this many times, and its figures are those
// of one.
const int kScans = 5;
const char *kPhaseName[kPhases] = {"insert", "lookup", "scan"};

// One engine's figures for one phase.
struct Phase {
  double secs = 0, reads = 0, writes = 0;
  std::vector<double> slices;  // seconds of each slice
};

struct Ours : Peer {
  BTree *t = nullptr;
  BTreeScan *scan = nullptr;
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
  void ScanStart() override {
    if (scan) t->FreeCursor(scan, &e);
    scan = t->NewCursor(&e);
    scan->First();
  }
  long ScanStep(PairSink *sink, long want) override {
    long n = 0;
    while (n < want && !scan->AtEnd() && !scan->Next(key, val, &e)) {
      n++;
      sink->Pair(key.Text(), (size_t)key.Size(), val.Text(), (size_t)val.Size());
    }
    return n;
  }
  void Close() override {
    if (scan) t->FreeCursor(scan, &e);
    scan = nullptr;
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

// A hash of a sequence of pairs that depends on their order. It takes each
// pair's two lengths, the last 8 bytes of its key and the first 8 of its
// value: cheap beside the scan it checks, so that the scan's figure stays
// the scan's, and enough to tell a pair missing, doubled, out of order or
// cut (the lookups compare every value whole).
struct PairHash {
  uint64_t h = 1469598103934665603ull;
  void Mix(uint64_t w) {
    h = (h ^ w) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
  }
  void Add(const char *k, size_t kn, const char *v, size_t vn) {
    uint64_t a = 0, b = 0;
    memcpy(&a, k + (kn > 8 ? kn - 8 : 0), kn < 8 ? kn : 8);
    memcpy(&b, v, vn < 8 ? vn : 8);
    Mix(kn << 32 | vn);
    Mix(a);
    Mix(b);
  }
};

// Hashes the scanned pairs, to be checked against the pairs put, in key
// order, after the timed scan.
struct ScanCheck : PairSink {
  PairHash hash;
  long pairs = 0;
  void Pair(const char *k, size_t kn, const char *v, size_t vn) override {
    hash.Add(k, kn, v, vn);
    pairs++;
  }
};

[[noreturn]] void Die(const Peer *p, const char *what) {
  fprintf(stderr, "%s: %s\n", p->Name(), what);
  exit(1);
}

// One engine through the workload, a slice at a time.
struct Runner {
  Peer *p;
  Ours *o;
  const Data *d;
  ScanCheck check;
  Phase ph[kPhases];

  // Runs slice [from, to) of phase ph; last says it is the last of the
  // phase (of its last round, for the scan).
  void Slice(int phase, size_t from, size_t to, bool last, bool lastRound) {
    Io io0 = ReadIo();
    double t0 = Now();
    if (phase == kInsert) {
      if (o && from == 0 && o->t->Lock(1, &o->e)) Die(p, "lock failed");
      for (size_t i = from; i < to; i++)
        if (!p->Put(d->keys[i], d->vals[i])) Die(p, "put failed");
      if (o && last && o->t->Unlock(&o->e)) Die(p, "unlock failed");
    } else if (phase == kLookup) {
      if (o && from == 0 && o->t->Lock(0, &o->e)) Die(p, "lock failed");
      for (size_t j = from; j < to; j++) {
        size_t i = (size_t)d->order[j];
        const char *v;
        size_t vn;
        if (!p->Get(d->keys[i], &v, &vn)) Die(p, "get failed");
        if (vn != d->vals[i].size() || memcmp(v, d->vals[i].data(), vn))
          Die(p, "get gave a wrong value");
      }
    } else {
      if (from == 0) {
        check = ScanCheck();
        p->ScanStart();
      }
      p->ScanStep(&check, (long)(to - from));
      if (last) {
        // The scan must end here: one more step finds nothing.
        p->ScanStep(&check, 1);
        if (check.pairs != (long)d->keys.size() || check.hash.h != d->scanHash)
          Die(p, "scan gave wrong pairs");
        if (o && lastRound && o->t->Unlock(&o->e)) Die(p, "unlock failed");
      }
    }
    double s = Now() - t0;
    Io io = ReadIo();
    Phase &x = ph[phase];
    x.secs += s;
    x.slices.push_back(s);
    x.reads += io.reads - io0.reads - ioCost.reads;
    x.writes += io.writes - io0.writes - ioCost.writes;
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Workload(const char *name, Data &d, const std::vector<Peer *> &peers, const std::string &dir,
              size_t chunk) {
  size_t np = peers.size(), n = d.keys.size();
  PairHash want;
  for (int i : d.sorted)
    want.Add(d.keys[(size_t)i].data(), d.keys[(size_t)i].size(), d.vals[(size_t)i].data(),
             d.vals[(size_t)i].size());
  d.scanHash = want.h;

  std::vector<Runner> run(np);
  for (size_t i = 0; i < np; i++) {
    Peer *p = peers[i];
    run[i].p = p;
    run[i].o = strcmp(p->Name(), "ours") ? nullptr : (Ours *)p;
    run[i].d = &d;
    std::string path = dir + "/bench." + p->Name();
    unlink(path.c_str());
    if (!p->Open(path.c_str(), kCache)) Die(p, "open failed");
  }
  size_t slice = 0;
  for (int ph = 0; ph < kPhases; ph++) {
    int rounds = ph == kScan ? kScans : 1;
    for (int r = 0; r < rounds; r++)
      for (size_t from = 0; from < n; from += chunk, slice++) {
        size_t to = std::min(n, from + chunk);
        for (size_t j = 0; j < np; j++) {
          size_t i = slice % 2 ? np - 1 - j : j;
          run[i].Slice(ph, from, to, to == n, r == rounds - 1);
        }
      }
  }
  for (size_t i = 0; i < np; i++) {
    // Figures of one scan.
    Phase &x = run[i].ph[kScan];
    x.secs /= kScans;
    x.reads /= kScans;
    x.writes /= kScans;
    peers[i]->Close();
    unlink((dir + "/bench." + peers[i]->Name()).c_str());
  }

  printf("%s: %zu keys, slices of %zu\n", name, n, chunk);
  printf("  %-7s", "");
  for (Peer *p : peers) printf(" %8s s", p->Name());
  for (size_t i = 1; i < np; i++)
    printf("  %4s/%-4s slices, min-max, total", peers[0]->Name(), peers[i]->Name());
  printf("\n");
  for (int ph = 0; ph < kPhases; ph++) {
    printf("  %-7s", kPhaseName[ph]);
    for (size_t i = 0; i < np; i++) printf(" %10.3f", run[i].ph[ph].secs);
    for (size_t i = 1; i < np; i++) {
      std::vector<double> q;
      const Phase &a = run[0].ph[ph], &b = run[i].ph[ph];
      for (size_t k = 0; k < a.slices.size(); k++) q.push_back(a.slices[k] / b.slices[k]);
      // The spread leaves out the tenth of slices at either end.
      std::vector<double> s = q;
      std::sort(s.begin(), s.end());
      size_t cut = s.size() / 10;
      printf("  %12.2f %5.2f-%-5.2f %5.2f", Median(q), s[cut], s[s.size() - 1 - cut],
             a.secs / b.secs);
    }
    printf("\n");
  }
  printf("  %-7s", "calls");
  for (Peer *p : peers) printf(" %17s", (std::string(p->Name()) + " read/write").c_str());
  printf("\n");
  for (int ph = 0; ph < kPhases; ph++) {
    printf("  %-7s", kPhaseName[ph]);
    for (size_t i = 0; i < np; i++)
      printf(" %9.0f/%-7.0f", run[i].ph[ph].reads, run[i].ph[ph].writes);
    printf("\n");
  }
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  size_t n = argc > 1 ? (size_t)atol(argv[1]) : 1000000;
  std::string dir = argc > 2 ? argv[2] : "/tmp";
  std::string want = argc > 3 ? argv[3] : "ours,1.85,5.3";
  size_t chunk = argc > 4 ? (size_t)atol(argv[4]) : 10000;
  if (n < 1 || chunk < 1) {
    fprintf(stderr, "usage: bench_btree [COUNT [DIR [ENGINES [CHUNK]]]]\n");
    return 2;
  }
  std::vector<Peer *> peers;
  for (size_t at = 0; at <= want.size();) {
    size_t end = want.find(',', at);
    if (end == std::string::npos) end = want.size();
    std::string name = want.substr(at, end - at);
    if (name == "ours")
      peers.push_back(new Ours);
    else if (name == "1.85")
      peers.push_back(NewDb185());
    else if (name == "5.3")
      peers.push_back(NewDb53());
    else {
      fprintf(stderr, "bench_btree: unknown engine %s\n", name.c_str());
      return 2;
    }
    at = end + 1;
  }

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
  Workload("random keys (20-60 bytes, values 40-200)", d, peers, dir, chunk);

  for (size_t i = 0; i < n; i++) {
    char buf[32];
    snprintf(buf, sizeof buf, "seq%020zu", i);
    d.keys[i] = buf;
  }
  for (size_t i = 0; i < n; i++) d.sorted[i] = (int)i;
  Workload("sequential keys", d, peers, dir, chunk);
  for (Peer *p : peers) delete p;
  return 0;
}
