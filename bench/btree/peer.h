// The peers of the B-tree benchmark behind one small interface, so that
// the two libraries' headers and types never meet.
#pragma once

#include <cstddef>
#include <string>

// Receives the pairs of a scan in order.
struct PairSink {
  virtual ~PairSink() {}
  virtual void Pair(const char *k, size_t kn, const char *v, size_t vn) = 0;
};

struct Peer {
  virtual ~Peer() {}
  virtual const char *Name() const = 0;
  virtual bool Open(const char *path, int cacheBytes) = 0;
  virtual bool Put(const std::string &k, const std::string &v) = 0;
  // Points *v at the value (valid until the next call); false when absent.
  virtual bool Get(const std::string &k, const char **v, size_t *vn) = 0;
  // A scan in key order: ScanStart, then ScanStep hands the next n pairs
  // (fewer at the end) to sink and returns how many it handed.
  virtual void ScanStart() = 0;
  virtual long ScanStep(PairSink *sink, long n) = 0;
  virtual void Close() = 0;
};

Peer *NewDb53();
Peer *NewDb185();
