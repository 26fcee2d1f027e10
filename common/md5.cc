// MD5 message digests (RFC 1321): file digests and the password challenge.

#include "md5.h"

#include <cstring>

namespace {

// Computes MD5 digests of data that arrives in pieces of any size. Update collects bytes into
// 64-byte blocks, keeping an incomplete one in buf, and Block mixes each full block into the four
// words of state. The bit count serves both as the message length and as the fill level of buf.
// Final pads through Update itself and then writes out the state, which leaves the object used up.
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts, four per round.
const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie between 1 and 31, because shifting a 32-bit value by 32 is undefined; the amounts in
// kShift run from 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// Assembled byte by byte, so the result does not depend on the machine's byte order or on p being
// aligned.
inline uint32_t Load32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline void Store32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

}  // namespace

MD5::MD5() : bits(0) {
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
  memset(buf, 0, sizeof buf);
}

// One step of a round: a = b + ((a + F(b, c, d) + x + t) <<< s).
#define MD5_STEP(F, a, b, c, d, x, t, s) \
  a += F(b, c, d) + (x) + (t);           \
  a = Rotl(a, s) + b

// Picks the bits of c where b is 1 and those of d where b is 0, with one operation fewer than the
// and/or form. MD5_G does the same with d choosing between b and c.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define MD5_G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

// The 64 steps written out: verify and submit digest every byte they
// read, and a loop with a switch per step runs at half this speed.
void MD5::Block(const unsigned char *p) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++) x[i] = Load32(p + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  const uint32_t *t = kSine;
  // The variables change roles from step to step instead of being moved, and after four steps they
  // are back in place, hence the stride of 4.
  for (int i = 0; i < 16; i += 4) {
    MD5_STEP(MD5_F, a, b, c, d, x[i], t[i], kShift[0][0]);
    MD5_STEP(MD5_F, d, a, b, c, x[i + 1], t[i + 1], kShift[0][1]);
    MD5_STEP(MD5_F, c, d, a, b, x[i + 2], t[i + 2], kShift[0][2]);
    MD5_STEP(MD5_F, b, c, d, a, x[i + 3], t[i + 3], kShift[0][3]);
  }
  for (int i = 16; i < 32; i += 4) {
    // From here on the words are taken in a different order each round: i = 16 uses words 1, 6, 11
    // and 0, and i = 20 uses 5, 10, 15 and 4.
    MD5_STEP(MD5_G, a, b, c, d, x[(5 * i + 1) % 16], t[i], kShift[1][0]);
    MD5_STEP(MD5_G, d, a, b, c, x[(5 * i + 6) % 16], t[i + 1], kShift[1][1]);
    MD5_STEP(MD5_G, c, d, a, b, x[(5 * i + 11) % 16], t[i + 2], kShift[1][2]);
    MD5_STEP(MD5_G, b, c, d, a, x[(5 * i + 16) % 16], t[i + 3], kShift[1][3]);
  }
  for (int i = 32; i < 48; i += 4) {
    MD5_STEP(MD5_H, a, b, c, d, x[(3 * i + 5) % 16], t[i], kShift[2][0]);
    MD5_STEP(MD5_H, d, a, b, c, x[(3 * i + 8) % 16], t[i + 1], kShift[2][1]);
    MD5_STEP(MD5_H, c, d, a, b, x[(3 * i + 11) % 16], t[i + 2], kShift[2][2]);
    MD5_STEP(MD5_H, b, c, d, a, x[(3 * i + 14) % 16], t[i + 3], kShift[2][3]);
  }
  for (int i = 48; i < 64; i += 4) {
    MD5_STEP(MD5_I, a, b, c, d, x[(7 * i) % 16], t[i], kShift[3][0]);
    MD5_STEP(MD5_I, d, a, b, c, x[(7 * i + 7) % 16], t[i + 1], kShift[3][1]);
    MD5_STEP(MD5_I, c, d, a, b, x[(7 * i + 14) % 16], t[i + 2], kShift[3][2]);
    MD5_STEP(MD5_I, b, c, d, a, x[(7 * i + 21) % 16], t[i + 3], kShift[3][3]);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

void MD5::Update(const StrPtr &text) {
  const unsigned char *p = (const unsigned char *)text.Text();
  size_t n = text.Length() > 0 ? (size_t)text.Length() : 0;
  // The fill level must be taken before bits grows: 800 bits are 100 bytes, so 36 are waiting in
  // buf.
  size_t have = (size_t)((bits >> 3) & 63);
  bits += (uint64_t)n << 3;
  if (have) {
    size_t take = 64 - have < n ? 64 - have : n;
    memcpy(buf + have, p, take);
    p += take;
    n -= take;
    if (have + take < 64) return;
    Block(buf);
  }
  for (; n >= 64; p += 64, n -= 64) Block(p);
  if (n) memcpy(buf, p, n);
}

void MD5::Final(unsigned char digest[16]) {
  unsigned char tail[72];
  // Saved first, because the padding goes through Update and would be counted in the length.
  uint64_t len = bits;
  size_t have = (size_t)((len >> 3) & 63);
  // 0x80, zeros up to 56 mod 64, then the bit length little-endian.
  size_t pad = have < 56 ? 56 - have : 120 - have;
  // With 10 bytes waiting pad is 46; with 60 it is also 60, filling that block and 56 bytes of the
  // next. pad is thus 1 to 64 and fits in tail.
  memset(tail, 0, sizeof tail);
  tail[0] = 0x80;
  Update(StrRef((const char *)tail, (int)pad));
  for (int i = 0; i < 8; i++) tail[i] = (unsigned char)(len >> (8 * i));
  // These 8 bytes complete the block, so Update runs Block and nothing stays behind in buf.
  Update(StrRef((const char *)tail, 8));
  for (int i = 0; i < 4; i++) Store32(digest + 4 * i, state[i]);
}

void MD5::Final(StrBuf &out) {
  unsigned char d[16];
  Final(d);
  out.Clear();
  StrOps::XfromO(out, d, 16);
}
