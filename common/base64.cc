// Base64 decoding and encoding.
#include "base64.h"

#include "charclass.h"

// Packs 6-bit values into bytes and back, four characters to three bytes. Decoding gathers values
// in an accumulator up to the padding or the end, then checks the padding and unpacks what is
// left; encoding is one pass in steps of three bytes.
static int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int Base64Decode(const char *src, unsigned char *target, int size) {
  unsigned acc = 0;
  int sextets = 0;
  int out = 0;
  const char *p = src;
  for (; *p && *p != '='; p++) {
    if (IsWordSpace(*p)) continue;
    int v = Sextet(*p);
    if (v < 0) return -1;
    acc = (acc << 6) | (unsigned)v;
    if (++sextets % 4 == 0) {
      if (out + 3 > size) return -1;
      target[out++] = (unsigned char)(acc >> 16);
      target[out++] = (unsigned char)(acc >> 8);
      target[out++] = (unsigned char)acc;
      acc = 0;
    }
  }
  int rest = sextets % 4;
  int pads = 0;
  for (; *p; p++) {
    if (*p == '=')
      pads++;
    else if (!IsWordSpace(*p))
      return -1;
  }
  // One left-over character holds 6 bits, too few for a byte. Two need "==" and three need "=", so
  // an unpadded "TQ" is refused.
  if (rest == 1 || (rest == 0 && pads) || (rest && pads != 4 - rest)) return -1;
  if (rest == 2) {
    if (out + 1 > size) return -1;
    // Two characters hold 12 bits, of which the low 4 are dropped: "TQ==" gives 19 * 64 + 16 =
    // 1232, and 1232 >> 4 is 77, "M".
    target[out++] = (unsigned char)(acc >> 4);
  } else if (rest == 3) {
    if (out + 2 > size) return -1;
    target[out++] = (unsigned char)(acc >> 10);
    target[out++] = (unsigned char)(acc >> 2);
  }
  return out;
}

int Base64Encode(const unsigned char *src, int length, char *target, int size) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  int need = (length + 2) / 3 * 4;
  // Four bytes need 8 characters and a NUL, so size must be at least 9.
  if (need + 1 > size) return -1;
  int o = 0;
  for (int i = 0; i < length; i += 3) {
    unsigned v = (unsigned)src[i] << 16;
    if (i + 1 < length) v |= (unsigned)src[i + 1] << 8;
    if (i + 2 < length) v |= src[i + 2];
    target[o++] = kAlphabet[v >> 18 & 63];
    target[o++] = kAlphabet[v >> 12 & 63];
    target[o++] = i + 1 < length ? kAlphabet[v >> 6 & 63] : '=';
    target[o++] = i + 2 < length ? kAlphabet[v & 63] : '=';
  }
  target[o] = 0;
  return o + 1;
}
