// One side of a mapping line: a parsed pattern that matches paths, expands wildcard values and
// intersects with other patterns.

#include "maphalf.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "debug.h"

// Data manager messages: subsystem 6.
const ErrorId ErrMap::TooManyStars = {ErrorOf(E_FAILED, 1, EV_USAGE, 6, 1),
                                      "Too many *'s in '%1'."};
const ErrorId ErrMap::Duplicate = {ErrorOf(E_FAILED, 1, EV_USAGE, 6, 2),
                                   "Duplicate wildcards in '%1'."};
const ErrorId ErrMap::TooManyDots = {ErrorOf(E_FAILED, 1, EV_USAGE, 6, 3),
                                     "Only one ... permitted in '%1'."};
const ErrorId ErrMap::Incompatible = {ErrorOf(E_FAILED, 2, EV_USAGE, 6, 4),
                                      "Incompatible wildcards '%1' <-> '%2'."};

void MapHalf::Set(const StrPtr &pattern) {
  text.Set(pattern);
  mc.resize((size_t)pattern.Length() + 1);
  int n = MapChar::Set(pattern.Text(), pattern.End(), mc.data());
  mc.resize((size_t)n + 1);
  ord.assign((size_t)n + 1, -1);
  nwild = 0;
  bad = 0;
  fixedLen = n;
  for (int i = 0; i < n; i++) {
    if (!mc[i].IsWild()) continue;
    if (fixedLen == n) fixedLen = i;
    if (!mc[i].SlotOk()) bad = 1;
    ord[i] = nwild++;
  }
  // Distinct slots allow no more wildcards than there are slots; only a
  // repeated positional gets past that, and bounds the match's work.
  if (nwild > kMapSlots) bad = 1;
  isWild = fixedLen < n;
}

namespace {

// States (wildcard ordinal, path position) from which the rest of the
// pattern is known not to match. Without it, backtracking over several
// wildcards takes exponential time.
class FailMemo {
 public:
  FailMemo(int wilds, int positions) : w(wilds), n(positions) {}
  ~FailMemo() { delete[] heap; }
  FailMemo(const FailMemo &) = delete;
  FailMemo &operator=(const FailMemo &) = delete;

  int Failed(int k, int j) const {
    if (!bits) return 0;
    size_t b = (size_t)k * (size_t)n + (size_t)j;
    return (int)((bits[b >> 6] >> (b & 63)) & 1);
  }
  void Mark(int k, int j) {
    if (!bits) Alloc();
    size_t b = (size_t)k * (size_t)n + (size_t)j;
    bits[b >> 6] |= (uint64_t)1 << (b & 63);
  }

 private:
  // Allocated on the first failure: most matches never backtrack.
  void Alloc() {
    size_t words = ((size_t)w * (size_t)n + 63) / 64;
    bits = words <= kInline ? inl : (heap = new uint64_t[words]);
    memset(bits, 0, words * sizeof(uint64_t));
  }

  enum { kInline = 32 };
  uint64_t inl[kInline];
  uint64_t *bits = nullptr;
  uint64_t *heap = nullptr;
  int w, n;
};

struct Frame {
  int i;      // position of the wildcard in the pattern
  int start;  // where its value starts in the path
  int len;    // its current length
  int lim;    // where its longest value would end
};

// A wildcard's values from a start all end by the same limit (the next
// slash for "*" and "%n", the path's end for "..."), so once the rest of
// the pattern failed after every end from a start on, a later start
// before the same limit fails too, and an earlier one need only try the
// ends below that start. Together with the memo this keeps a match to
// about one pass over the path per wildcard.
struct Frontier {
  int from = -1;   // earliest start known to fail; -1 when none
  int lim = -1;    // the limit of its values
  int start = -1;  // a start whose limit was looked up, and that limit:
  int seen = -1;   // starts between the two share it

  // Where the values of a "*" or "%n" starting at j in s[0..n) must end:
  // the next slash or the end.
  int Limit(const char *s, int j, int n) {
    if (start >= 0 && start <= j && j <= seen) return seen;  // no slash between the starts
    // Starts mostly come in falling order: scan only up to the last one
    // looked up.
    int stop = start > j ? start : n;
    int end = j;
    while (end < stop && s[end] != '/') end++;
    if (end == stop && stop < n) end = seen;
    start = j;
    seen = end;
    return end;
  }
};

}  // namespace

// One backtracking loop over the pattern: its frames, frontiers and memo
// are shared by every step, so the loop stays in one piece.
int MapHalf::Match(const StrPtr &path, MapParams &params) const {
  if (bad) return 0;
  const char *s = path.Text();
  int n = path.Length();
  if (n < fixedLen) return 0;
  for (int k = fixedLen; k-- > 0;)
    if (mc[k].c != s[k]) return 0;

  params.Clear();
  params.base = s;
  if (!isWild) return n == fixedLen;

  Frame stack[kMapSlots];
  Frontier front[kMapSlots];
  int depth = 0;
  FailMemo memo(nwild, n + 1);
  int i = fixedLen, j = fixedLen;

  for (;;) {
    int failed = 0;
    while (mc[i].cc == cCHAR || mc[i].cc == cSLASH) {
      if (zqdebug.GetLevel(DT_MAP) > 5) printf("matching %c vs %s\n", mc[i].c, s + j);
      if (j >= n || s[j] != mc[i].c) {
        failed = 1;
        break;
      }
      i++;
      j++;
    }
    if (!failed) {
      if (mc[i].cc == cEND) {
        if (j == n) return 1;
        failed = 1;
      } else if (memo.Failed(ord[i], j)) {
        failed = 1;
      } else {
        if (zqdebug.GetLevel(DT_MAP) > 5) printf("matching %c vs %s\n", mc[i].c, s + j);
        Frontier &fr = front[ord[i]];
        // Every value of a "..." may run to the end of the path.
        int lim = mc[i].cc == cDOTS ? n : fr.Limit(s, j, n);
        int top = fr.lim == lim && fr.from >= 0 ? fr.from - 1 : lim;
        if (top >= j) {
          stack[depth++] = Frame{i, j, top - j, lim};
          params.start[mc[i].slot] = j;
          params.end[mc[i].slot] = top;
          i++;
          j = top;
          continue;
        }
        failed = 1;
      }
    }

    // Shorten the most recent wildcard that still can be.
    for (;;) {
      if (!depth) return 0;
      Frame &f = stack[depth - 1];
      if (!f.len) {
        memo.Mark(ord[f.i], f.start);
        front[ord[f.i]].from = f.start;
        front[ord[f.i]].lim = f.lim;
        depth--;
        continue;
      }
      f.len--;
      // A repeated positional may have overwritten the slot meanwhile.
      params.start[mc[f.i].slot] = f.start;
      params.end[mc[f.i].slot] = f.start + f.len;
      i = f.i + 1;
      j = f.start + f.len;
      break;
    }
  }
}

void MapHalf::Expand(StrBuf *out, const MapParams &params) const {
  out->Clear();
  if (zqdebug.GetLevel(DT_MAP) > 5) printf("Expand %s\n", text.Text());
  for (const MapChar *m = mc.data(); m->cc != cEND; m++) {
    if (!m->IsWild()) {
      out->Append(&m->c, 1);
      continue;
    }
    if (!m->SlotOk()) continue;
    int a = params.start[m->slot], b = params.end[m->slot];
    if (zqdebug.GetLevel(DT_MAP) > 5) printf("  %d: %.*s\n", m->slot, b - a, params.base + a);
    out->Append(params.base + a, b - a);
  }
  out->Terminate();
  if (zqdebug.GetLevel(DT_MAP) > 5) printf("Expanded to %s\n", out->Text());
}

void MapHalf::Validate(char *marks, Error *e) const {
  if (e->Test()) return;
  for (const MapChar *m = mc.data(); m->cc != cEND; m++) {
    if (!m->IsWild()) continue;
    if (m->cc == cSTAR && m->slot >= kMapDotsBase) {
      e->Set(ErrMap::TooManyStars) << text;
      return;
    }
    if ((m->cc == cPERC || m->cc == cSTAR) && marks[m->slot]) {
      e->Set(ErrMap::Duplicate) << text;
      return;
    }
    if (m->cc == cDOTS && m->slot > kMapDotsLast) {
      e->Set(ErrMap::TooManyDots) << text;
      return;
    }
    marks[m->slot] = 1;
  }
}

void MapHalf::ValidatePair(const MapHalf &left, const MapHalf *right, Error *e) {
  if (e->Test()) return;
  char m1[kMapSlots] = {0}, m2[kMapSlots] = {0};
  left.Validate(m1, e);
  if (e->Test() || !right || right->Text().IsEmpty()) return;
  right->Validate(m2, e);
  if (e->Test()) return;
  if (memcmp(m1, m2, sizeof m1)) e->Set(ErrMap::Incompatible) << left.text << right->text;
}

namespace {
enum { kOrdEnd, kOrdChar, kOrdSlash, kOrdWild };
int OrderClass(const MapChar &m) {
  return m.IsWild() ? kOrdWild : m.cc;
}
}  // namespace

int MapHalf::Compare(const MapHalf &o) const {
  // What each pair of classes decides; 2 compares the characters, 3 goes on.
  static const signed char order[4][4] = {
      {0, -1, -1, 0},
      {1, 2, 2, 1},
      {1, 2, 3, 1},
      {0, -1, -1, 0},
  };
  for (int k = 0;; k++) {
    const MapChar &a = mc[k], &b = o.mc[k];
    int r = order[OrderClass(a)][OrderClass(b)];
    if (r == 2) {
      int d = (unsigned char)a.c - (unsigned char)b.c;
      if (d) return d;
    } else if (r != 3) {
      return r;
    }
  }
}

int MapHalf::HasSubdirs(int from) const {
  for (size_t k = (size_t)from; k < mc.size() && mc[k].cc != cEND; k++)
    if (mc[k].cc == cSLASH || mc[k].cc == cDOTS) return 1;
  return 0;
}
