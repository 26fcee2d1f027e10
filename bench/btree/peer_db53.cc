// The Berkeley DB 5.3 peer of the B-tree benchmark.

#include <db.h>

#include <cstring>

#include "peer.h"

namespace {

// Runs the workload on one DB handle, with a separate cursor keeping the scan's place between
// steps. Open comes before the rest, and ScanStart before the first ScanStep, which without a
// cursor hands over nothing.
struct Db53 : Peer {
  DB *db = nullptr;
  const char *Name() const override { return "5.3"; }
  bool Open(const char *path, int cacheBytes) override {
    if (db_create(&db, nullptr, 0)) return false;
    // Both sizes must be set before open; the cache is 0 gigabytes plus cacheBytes, in one region.
    db->set_cachesize(db, 0, (u_int32_t)cacheBytes, 1);
    db->set_pagesize(db, 4096);
    return db->open(db, nullptr, path, nullptr, DB_BTREE, DB_CREATE, 0600) == 0;
  }
  bool Put(const std::string &k, const std::string &v) override {
    DBT kd, vd;
    memset(&kd, 0, sizeof kd);
    memset(&vd, 0, sizeof vd);
    kd.data = (void *)k.data();
    kd.size = (u_int32_t)k.size();
    vd.data = (void *)v.data();
    vd.size = (u_int32_t)v.size();
    return db->put(db, nullptr, &kd, &vd, 0) == 0;
  }
  bool Get(const std::string &k, const char **v, size_t *vn) override {
    DBT kd, vd;
    // The library reads a DBT's flags, so stack garbage there would change the call; with zero,
    // get points vd at the library's own memory.
    memset(&kd, 0, sizeof kd);
    memset(&vd, 0, sizeof vd);
    kd.data = (void *)k.data();
    kd.size = (u_int32_t)k.size();
    if (db->get(db, nullptr, &kd, &vd, 0)) return false;
    *v = (const char *)vd.data;
    *vn = vd.size;
    return true;
  }
  DBC *cur = nullptr;
  void ScanStart() override {
    if (cur) cur->close(cur);
    cur = nullptr;
    db->cursor(db, nullptr, &cur, 0);
  }
  long ScanStep(PairSink *sink, long want) override {
    DBT kd, vd;
    memset(&kd, 0, sizeof kd);
    memset(&vd, 0, sizeof vd);
    long n = 0;
    // DB_NEXT on a fresh cursor gives the first pair, so no first-step flag is needed.
    while (cur && n < want && cur->get(cur, &kd, &vd, DB_NEXT) == 0) {
      n++;
      sink->Pair((const char *)kd.data, kd.size, (const char *)vd.data, vd.size);
    }
    return n;
  }
  void Close() override {
    // A cursor must be closed before its handle.
    if (cur) cur->close(cur);
    cur = nullptr;
    if (db) db->close(db, DB_NOSYNC);
    db = nullptr;
  }
};

}  // namespace

Peer *NewDb53() {
  return new Db53;
}
