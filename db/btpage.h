// The bytes of a B-tree page: header, index, leaf and internal entries,
// overflow and free pages, the meta page, and the byte-order conversion of
// pages written on a machine of the other order. Cached pages are kept in
// little-endian order; see FORMAT.md.
#pragma once

#include <cstdint>
#include <cstring>

namespace BTPage {

enum {
  kHeader = 20,   // page header bytes
  kLeafHead = 9,  // key size, data size, flags
  kTagSize = 8,   // overflow tag: first page, total size
  kMinPageSize = 512,
  kMaxPageSize = 32768,  // upper is 16 bits
};

// Page type bits (low five bits of the flags) and the free flag.
enum {
  kInternal = 0x01,
  kLeaf = 0x02,
  kOverflow = 0x04,
  kTypeMask = 0x1f,
  kFree = 0x40,
};

// Leaf entry flags.
enum { kInPlace = 0, kBigData = 1 };

// Meta page words.
const uint32_t kMagic = 0xEDB6;
const uint32_t kVersion = 1;
const uint32_t kDb1Magic = 0x053162;
const uint32_t kDb1Version = 3;

inline uint16_t Get16(const char *p) {
  const unsigned char *u = (const unsigned char *)p;
  return (uint16_t)(u[0] | (u[1] << 8));
}
inline uint32_t Get32(const char *p) {
  const unsigned char *u = (const unsigned char *)p;
  return (uint32_t)u[0] | ((uint32_t)u[1] << 8) | ((uint32_t)u[2] << 16) | ((uint32_t)u[3] << 24);
}
inline void Put16(char *p, uint32_t v) {
  p[0] = (char)(v & 0xff);
  p[1] = (char)((v >> 8) & 0xff);
}
inline void Put32(char *p, uint32_t v) {
  p[0] = (char)(v & 0xff);
  p[1] = (char)((v >> 8) & 0xff);
  p[2] = (char)((v >> 16) & 0xff);
  p[3] = (char)((v >> 24) & 0xff);
}
inline uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}
inline void Swap16At(char *p) {
  char t = p[0];
  p[0] = p[1];
  p[1] = t;
}
inline void Swap32At(char *p) {
  char t = p[0];
  p[0] = p[3];
  p[3] = t;
  t = p[1];
  p[1] = p[2];
  p[2] = t;
}

// Meta page fields beyond magic and version.
inline uint32_t MetaPageSize(const char *mp) {
  return Get32(mp + 8);
}
inline uint32_t MetaFreeHead(const char *mp) {
  return Get32(mp + 12);
}
inline void SetMetaFreeHead(char *mp, uint32_t v) {
  Put32(mp + 12, v);
}

// Header fields.
inline uint32_t Pgno(const char *pg) {
  return Get32(pg);
}
inline uint32_t Prev(const char *pg) {
  return Get32(pg + 4);
}
inline uint32_t Next(const char *pg) {
  return Get32(pg + 8);
}
inline uint32_t Flags(const char *pg) {
  return Get32(pg + 12);
}
inline int Lower(const char *pg) {
  return Get16(pg + 16);
}
inline int Upper(const char *pg) {
  return Get16(pg + 18);
}
inline void SetPgno(char *pg, uint32_t v) {
  Put32(pg, v);
}
inline void SetPrev(char *pg, uint32_t v) {
  Put32(pg + 4, v);
}
inline void SetNext(char *pg, uint32_t v) {
  Put32(pg + 8, v);
}
inline void SetFlags(char *pg, uint32_t v) {
  Put32(pg + 12, v);
}
inline void SetLower(char *pg, int v) {
  Put16(pg + 16, (uint32_t)v);
}
inline void SetUpper(char *pg, int v) {
  Put16(pg + 18, (uint32_t)v);
}

inline int NumEntries(const char *pg) {
  return (Lower(pg) - kHeader) / 2;
}
inline int FreeSpace(const char *pg) {
  return Upper(pg) - Lower(pg);
}
inline int Slot(const char *pg, int i) {
  return Get16(pg + kHeader + 2 * i);
}
inline void SetSlot(char *pg, int i, int off) {
  Put16(pg + kHeader + 2 * i, (uint32_t)off);
}
inline int Type(const char *pg) {
  return (int)(Flags(pg) & kTypeMask);
}

inline int Align4(int n) {
  return (n + 3) & ~3;
}

// Size limits for page size p.
inline int MaxInPage(int p) {
  return (p - kHeader) / 2 - 11;
}
inline int MaxKey(int p) {
  return MaxInPage(p) - kTagSize;
}
// Whether an entry of this many key plus data bytes (key alone for an
// internal entry) and its index slot fit the free space.
inline int Fits(const char *pg, int kd) {
  return ((kd + 12) & ~3) + 2 <= FreeSpace(pg);
}

// Clears a page and makes it an empty node of the given type.
void Init(char *pg, int pageSize, uint32_t pgno, uint32_t type);
// Makes the first bytes of an own-format meta page.
void InitMeta(char *pg, int pageSize);

// Checks a leaf or internal page: header counts, every index slot and
// every entry lie within the page, entry flags are legal. Returns 0 when
// sound, else a short reason.
const char *Check(const char *pg, int pageSize);

// REQUIRES: Check passed. Whether two entries share bytes: such a page
// reads safely but would be torn by moving one of its entries.
int Overlap(const char *pg, int pageSize);

// Converts a page between the other byte order and ours, in place. Every
// count used to find the next field is taken in our order and bounded by
// the page, so a damaged page is never read past its end.
void SwapIn(char *pg, uint32_t pgno, int pageSize);
void SwapOut(char *pg, uint32_t pgno, int pageSize);
// The same for files from the 1.85 library, whose overflow tags stay in
// the order of the machine that wrote them.
void SwapIn185(char *pg, uint32_t pgno, int pageSize);
void SwapOut185(char *pg, uint32_t pgno, int pageSize);

}  // namespace BTPage
