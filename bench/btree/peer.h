// The peers of the B-tree benchmark behind one small interface, so that
// the two libraries' headers and types never meet.
#pragma once

#include <string>

struct Peer {
  virtual ~Peer() {}
  virtual bool Open(const char *path, int cacheBytes) = 0;
  virtual bool Put(const std::string &k, const std::string &v) = 0;
  virtual bool Get(const std::string &k, std::string *v) = 0;
  // Walks every pair in order; returns the count and sums the bytes.
  virtual long Scan(long *bytes) = 0;
  virtual void Close() = 0;
};

Peer *NewDb53();
Peer *NewDb185();
