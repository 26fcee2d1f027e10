// The bytes of a B-tree page: header, index, leaf and internal entries, overflow and free pages,
// the meta page, and the byte-order conversion of pages written on a machine of the other order.

#include "btpage.h"

namespace BTPage {

void Init(char *pg, int pageSize, uint32_t pgno, uint32_t type) {
  memset(pg, 0, (size_t)pageSize);
  SetPgno(pg, pgno);
  SetLower(pg, kHeader);
  SetUpper(pg, pageSize);
  SetFlags(pg, type);
}

void InitMeta(char *pg, int pageSize) {
  memset(pg, 0, (size_t)pageSize);
  Put32(pg, kMagic);
  Put32(pg + 4, kVersion);
  Put32(pg + 8, (uint32_t)pageSize);
}

const char *Check(const char *pg, int p) {
  int lower = Lower(pg), upper = Upper(pg);
  if (lower < kHeader || (lower - kHeader) % 2 || lower > upper || upper > p) return "bad bounds";
  int type = Type(pg);
  int n = NumEntries(pg);
  for (int i = 0; i < n; i++) {
    int off = Slot(pg, i);
    // Entries start on 4-byte boundaries; moving an entry moves its
    // padding too, which must stay inside the page.
    if (off < upper || off > p - kLeafHead || (off & 3)) return "bad index";
    uint64_t k = Get32(pg + off);
    uint64_t len = kLeafHead + k;
    unsigned char f = (unsigned char)pg[off + 8];
    if (type == kLeaf) {
      uint64_t d = Get32(pg + off + 4);
      len += d;
      if (f != kInPlace && f != kBigData) return "bad flags";
      if (f == kBigData && d != kTagSize) return "bad overflow tag";
    } else if (f != 0) {
      return "bad flags";
    }
    if (len > (uint64_t)(p - off)) return "entry past end of page";
  }
  return 0;
}

int Overlap(const char *pg, int p) {
  // One bit per 4-byte unit of the page: entries start on a unit and their
  // stored lengths are whole units.
  uint64_t used[kMaxPageSize / 4 / 64] = {};
  int n = NumEntries(pg);
  int type = Type(pg);
  for (int i = 0; i < n; i++) {
    int off = Slot(pg, i);
    int len = kLeafHead + (int)Get32(pg + off) + (type == kLeaf ? (int)Get32(pg + off + 4) : 0);
    int from = off / 4, to = (off + Align4(len)) / 4;
    if (to > p / 4) to = p / 4;
    while (from < to) {
      int w = from / 64, b = from % 64;
      int bits = to - from < 64 - b ? to - from : 64 - b;
      uint64_t mask = (bits == 64 ? ~0ull : ((1ull << bits) - 1)) << b;
      if (used[w] & mask) return 1;
      used[w] |= mask;
      from += bits;
    }
  }
  return 0;
}

// Swaps the counted fields of a node page. With in set the page arrives in
// the other order, so each count is read after its swap; otherwise before.
static void SwapNode(char *pg, int p, int in, int db1) {
  uint32_t flags = Flags(pg);
  int lower = Lower(pg);
  if (in) {
    flags = Swap32(flags);
    uint16_t l = (uint16_t)(((lower & 0xff) << 8) | ((lower >> 8) & 0xff));
    lower = l;
  }
  int type = (int)(flags & kTypeMask);
  for (int at = 0; at < 12; at += 4) Swap32At(pg + at);
  Swap32At(pg + 12);
  Swap16At(pg + 16);
  Swap16At(pg + 18);
  if (type != kLeaf && type != kInternal) return;
  if (lower < kHeader) return;
  int n = (lower - kHeader) / 2;
  if (kHeader + 2 * n > p) n = (p - kHeader) / 2;
  for (int i = 0; i < n; i++) {
    char *s = pg + kHeader + 2 * i;
    if (in) Swap16At(s);
    int off = Get16(s);
    if (!in) Swap16At(s);
    if (off < kHeader + 2 * n || off > p - 8) continue;
    char *e = pg + off;
    if (in) Swap32At(e);
    uint64_t k = Get32(e);
    if (!in) Swap32At(e);
    Swap32At(e + 4);
    if (type != kLeaf || off > p - kLeafHead || e[8] != kBigData) continue;
    // The 1.85 library swaps the two words after the flag byte and
    // leaves the tag in the writer's order; files it wrote do the same.
    uint64_t tag = db1 ? (uint64_t)off + kLeafHead + 4 : (uint64_t)off + kLeafHead + k;
    if (tag + kTagSize > (uint64_t)p) continue;
    Swap32At(pg + tag);
    Swap32At(pg + tag + 4);
  }
}

static void SwapPage(char *pg, uint32_t pgno, int p, int in, int db1) {
  if (pgno == 0) {
    for (int at = 0; at < 24; at += 4) Swap32At(pg + at);
    return;
  }
  SwapNode(pg, p, in, db1);
}

void SwapIn(char *pg, uint32_t pgno, int pageSize) {
  SwapPage(pg, pgno, pageSize, 1, 0);
}
void SwapOut(char *pg, uint32_t pgno, int pageSize) {
  SwapPage(pg, pgno, pageSize, 0, 0);
}
void SwapIn185(char *pg, uint32_t pgno, int pageSize) {
  SwapPage(pg, pgno, pageSize, 1, 1);
}
void SwapOut185(char *pg, uint32_t pgno, int pageSize) {
  SwapPage(pg, pgno, pageSize, 0, 1);
}

}  // namespace BTPage
