// A plain set of bits, all clear at first.

#include "bitarray.h"

BitArray::BitArray(int n) {
  if (n < 0) n = 0;
  int words = n / 32 + 1;
  bits = new uint32_t[words]();
}

BitArray::~BitArray() {
  delete[] bits;
}
