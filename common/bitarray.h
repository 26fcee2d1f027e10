// A plain set of bits, all clear at first.
#pragma once

#include <cstdint>

class BitArray {
 public:
  // Room for n bits (n >= 0), plus one spare word.
  explicit BitArray(int n);
  ~BitArray();
  BitArray(const BitArray &) = delete;
  BitArray &operator=(const BitArray &) = delete;

  // REQUIRES: 0 <= i < n.
  int Test(int i) const { return (bits[i >> 5] >> (i & 31)) & 1; }
  // Sets bit i and answers its previous value.
  int tas(int i) {
    uint32_t m = 1u << (i & 31);
    int was = (bits[i >> 5] & m) != 0;
    bits[i >> 5] |= m;
    return was;
  }

 private:
  uint32_t *bits;
};
