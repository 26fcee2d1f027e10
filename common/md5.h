// MD5 message digests (RFC 1321): file digests and the password challenge.
#pragma once

#include <cstdint>

#include "strbuf.h"

class MD5 {
 public:
  MD5();

  // Adds text to the digest; any number of calls.
  void Update(const StrPtr &text);

  // Ends the digest. After Final the object must not be updated again.
  void Final(unsigned char digest[16]);
  // Sets out to the 32 upper-case hexadecimal digits of the digest.
  void Final(StrBuf &out);

 private:
  void Block(const unsigned char *p);

  uint32_t state[4];
  uint64_t bits;  // message length so far, in bits
  unsigned char buf[64];
};
