// The Berkeley DB 1.85 peer of the B-tree benchmark.

#include <fcntl.h>
#include <sys/types.h>

#include <cstring>

#include "db185.h"
#include "peer.h"

namespace {

// Runs puts, gets and ordered scans through the function pointers of one DB handle. The scan
// position lives in that handle, so the peer itself keeps just a flag telling whether the next
// step begins a scan or continues it.
const unsigned kFirst = 3, kNext = 7;  // R_FIRST, R_NEXT

struct Db185 : Peer {
  DB *db = nullptr;
  const char *Name() const override { return "1.85"; }
  bool Open(const char *path, int cacheBytes) override {
    BTREEINFO info;
    // Fields left zero pick the library's defaults, among them byte-by-byte key order.
    memset(&info, 0, sizeof info);
    info.cachesize = (unsigned)cacheBytes;
    info.psize = 4096;
    db = dbopen(path, O_RDWR | O_CREAT | O_TRUNC, 0600, DB_BTREE, &info);
    return db != nullptr;
  }
  bool Put(const std::string &k, const std::string &v) override {
    DBT kd = {(void *)k.data(), k.size()}, vd = {(void *)v.data(), v.size()};
    return db->put(db, &kd, &vd, 0) == 0;
  }
  bool Get(const std::string &k, const char **v, size_t *vn) override {
    DBT kd = {(void *)k.data(), k.size()}, vd = {nullptr, 0};
    // Non-zero covers both an absent key (1) and an error (-1).
    if (db->get(db, &kd, &vd, 0)) return false;
    *v = (const char *)vd.data;
    *vn = vd.size;
    return true;
  }
  bool started = false;
  void ScanStart() override { started = false; }
  long ScanStep(PairSink *sink, long want) override {
    DBT kd, vd;
    long n = 0;
    // The count is tested first: one more seq after a full slice would step past a pair that sink
    // never got.
    while (n < want && db->seq(db, &kd, &vd, started ? kNext : kFirst) == 0) {
      started = true;
      n++;
      sink->Pair((const char *)kd.data, kd.size, (const char *)vd.data, vd.size);
    }
    return n;
  }
  void Close() override {
    if (db) db->close(db);
    db = nullptr;
  }
};

}  // namespace

Peer *NewDb185() {
  return new Db185;
}
