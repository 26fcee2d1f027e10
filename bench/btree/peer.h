// The peers of the B-tree benchmark behind one small interface, so that
// the two libraries' headers and types never meet.
#pragma once

#include <cstddef>
#include <string>

// Receives the pairs of a scan in order; false stops the scan.
struct PairSink {
  virtual ~PairSink() {}
  virtual bool Pair(const char *k, size_t kn, const char *v, size_t vn) = 0;
};

struct Peer {
  virtual ~Peer() {}
  virtual const char *Name() const = 0;
  virtual bool Open(const char *path, int cacheBytes) = 0;
  virtual bool Put(const std::string &k, const std::string &v) = 0;
  // Points *v at the value (valid until the next call); false when absent.
  virtual bool Get(const std::string &k, const char **v, size_t *vn) = 0;
  // Hands every pair to sink in key order; returns the count.
  virtual long Scan(PairSink *sink) = 0;
  virtual void Close() = 0;
};

Peer *NewDb53();
Peer *NewDb185();
