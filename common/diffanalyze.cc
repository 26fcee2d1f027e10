// An edit script between two sequences: the linear-space O(ND) search for a middle snake.

#include "diffanalyze.h"

#include <cstdlib>

int DiffAnalyze::SearchLimit(int n, int m) {
  int h = (int)(((int64_t)n + m) / 2);
  // Large inputs search less before falling back to the midpoint.
  if (h > 10000) {
    h = 10000 - (h - 10000) / 10;
    if (h < 42) h = 42;
  }
  return h;
}

static void *Allocate(size_t n) {
  void *p = malloc(n ? n : 1);
  if (!p) {
    fputs("out of memory!\n", stderr);
    abort();
  }
  return p;
}

static uint64_t Key(const Sequence *s, int i) {
  return ((uint64_t)s->Hash(i) << 32) | (uint32_t)s->Length(i);
}

DiffAnalyze::DiffAnalyze(Sequence *fromFile, Sequence *toFile)
    : A(fromFile), B(toFile), head(nullptr), tail(nullptr), ia(nullptr), ib(nullptr) {
  int n = A->Lines(), m = B->Lines();
  limit = SearchLimit(n, m);
  size_t vlen = (size_t)(2 * limit + 3);
  fwd = (int *)Allocate(vlen * sizeof(int));
  rev = (int *)Allocate(vlen * sizeof(int));

  na = n;
  nb = m;
  ka = (uint64_t *)Allocate((size_t)n * sizeof(uint64_t));
  kb = (uint64_t *)Allocate((size_t)m * sizeof(uint64_t));
  for (int i = 0; i < n; ++i) ka[i] = Key(A, i);
  for (int j = 0; j < m; ++j) kb[j] = Key(B, j);
  if (n > 0 && m > 0 && (int64_t)n + m > kSetAsideLines) SetAside();

  if (na > 0 && nb > 0) Compare(0, 0, na, nb);
  BracketSnakes();
  ApplyForwardBias();
}

// A set of line keys, open addressing; slots hold a key's index + 1.
class KeySet {
 public:
  KeySet(const uint64_t *keys, int n) : keys(keys) {
    size = 16;
    shift = 60;
    while (size < (size_t)n * 2) size <<= 1, --shift;
    slots = (int *)Allocate(size * sizeof(int));
    for (size_t i = 0; i < size; ++i) slots[i] = 0;
    for (int i = 0; i < n; ++i) {
      size_t h = Slot(keys[i]);
      while (slots[h] && keys[slots[h] - 1] != keys[i]) h = (h + 1) & (size - 1);
      if (!slots[h]) slots[h] = i + 1;
    }
  }
  ~KeySet() { free(slots); }
  bool Has(uint64_t k) const {
    for (size_t h = Slot(k); slots[h]; h = (h + 1) & (size - 1))
      if (keys[slots[h] - 1] == k) return true;
    return false;
  }

 private:
  // The top bits of the product mix every bit of the key.
  size_t Slot(uint64_t k) const { return (size_t)((k * 0x9E3779B97F4A7C15ull) >> shift); }
  const uint64_t *keys;
  int *slots;
  size_t size;
  int shift;
};

// A line whose hash and length occur nowhere in the other file can be in
// no snake. Without such lines the search of a file that is largely
// rewritten stays within the limit instead of falling back again and
// again; the limit still bounds what remains.
void DiffAnalyze::SetAside() {
  int n = na, m = nb;
  bool *keepA = (bool *)Allocate((size_t)n);
  bool *keepB = (bool *)Allocate((size_t)m);
  int keptA = 0, keptB = 0;
  {
    KeySet inB(kb, m);
    for (int i = 0; i < n; ++i) keptA += keepA[i] = inB.Has(ka[i]);
  }
  {
    KeySet inA(ka, n);
    for (int j = 0; j < m; ++j) keptB += keepB[j] = inA.Has(kb[j]);
  }
  if (keptA < n || keptB < m) {
    ia = (int *)Allocate((size_t)keptA * sizeof(int));
    ib = (int *)Allocate((size_t)keptB * sizeof(int));
    na = nb = 0;
    for (int i = 0; i < n; ++i)
      if (keepA[i]) ia[na] = i, ka[na++] = ka[i];
    for (int j = 0; j < m; ++j)
      if (keepB[j]) ib[nb] = j, kb[nb++] = kb[j];
  }
  free(keepA);
  free(keepB);
}

DiffAnalyze::~DiffAnalyze() {
  while (head) {
    Snake *s = head;
    head = s->next;
    delete s;
  }
  free(fwd);
  free(rev);
  free(ka);
  free(kb);
  free(ia);
  free(ib);
}

// Splits the box at its middle snake: the part before is searched
// recursively, the part after by the loop, so the stack stays shallow.
void DiffAnalyze::Compare(int x1, int y1, int x2, int y2) {
  while (x1 < x2 && y1 < y2) {
    Snake s;
    FindSnake(s, x1, y1, x2, y2);
    // An empty snake at a corner would leave the box as it was: the box is
    // then one change.
    if (s.u == s.x && ((s.x == x1 && s.y == y1) || (s.x == x2 && s.y == y2))) return;
    if (s.x > x1 && s.y > y1) Compare(x1, y1, s.x, s.y);
    AddSnake(s.x, s.y, s.u - s.x);
    x1 = s.u;
    y1 = s.v;
  }
}

void DiffAnalyze::FindSnake(Snake &s, int x1, int y1, int x2, int y2) {
  int x, y;

  if (Same(x1, y1)) {
    for (x = x1, y = y1; x < x2 && y < y2 && Same(x, y); ++x, ++y) {
    }
    s.x = x1, s.u = x, s.y = y1, s.v = y;
    return;
  }
  if (Same(x2 - 1, y2 - 1)) {
    for (x = x2, y = y2; x > x1 && y > y1 && Same(x - 1, y - 1); --x, --y) {
    }
    s.x = x, s.u = x2, s.y = y, s.v = y2;
    return;
  }

  const int N = x2 - x1, M = y2 - y1;
  const int delta = N - M;
  const bool odd = (delta & 1) != 0;
  int maxD = (int)(((int64_t)N + M + 1) / 2);
  if (maxD > limit) maxD = limit;

  // Diagonal k is x - y within the box; the reverse search runs the same
  // way over both files read backward from the box's end.
  int *vf = fwd + limit + 1;
  int *vr = rev + limit + 1;
  for (int k = -maxD - 1; k <= maxD + 1; ++k) vf[k] = vr[k] = -1;
  vf[1] = 0;
  vr[1] = 0;
  int fLow = 0, fHigh = 0, rLow = 0, rHigh = 0;

  for (int D = 0; D <= maxD; ++D) {
    for (int k = -D + fLow; k <= D - fHigh; k += 2) {
      if (k == -D || (k != D && vf[k - 1] < vf[k + 1]))
        x = vf[k + 1];
      else
        x = vf[k - 1] + 1;
      y = x - k;
      int sx = x, sy = y;
      while (x < N && y < M && Same(x1 + x, y1 + y)) ++x, ++y;
      vf[k] = x;
      if (x > N) {
        fHigh += 2;
      } else if (y > M) {
        fLow += 2;
      } else if (odd) {
        int k2 = delta - k;
        if (k2 >= -(D - 1) && k2 <= D - 1 && vr[k2] >= 0) {
          int u = vr[k2], v = u - k2;
          if (u <= N && v <= M && x >= N - u) {
            s.x = x1 + sx, s.u = x1 + x, s.y = y1 + sy, s.v = y1 + y;
            return;
          }
        }
      }
    }

    for (int k = -D + rLow; k <= D - rHigh; k += 2) {
      int u, v;
      if (k == -D || (k != D && vr[k - 1] < vr[k + 1]))
        u = vr[k + 1];
      else
        u = vr[k - 1] + 1;
      v = u - k;
      int su = u, sv = v;
      while (u < N && v < M && Same(x2 - 1 - u, y2 - 1 - v)) ++u, ++v;
      vr[k] = u;
      if (u > N) {
        rHigh += 2;
      } else if (v > M) {
        rLow += 2;
      } else if (!odd) {
        int k1 = delta - k;
        if (k1 >= -D && k1 <= D && vf[k1] >= 0) {
          int fx = vf[k1], fy = fx - k1;
          if (fx <= N && fy <= M && fx >= N - u) {
            s.x = x2 - u, s.u = x2 - su, s.y = y2 - v, s.v = y2 - sv;
            return;
          }
        }
      }
    }
  }

  // Too expensive: split at the midpoint, taking the equal lines around it.
  int mx = x1 + N / 2, my = y1 + M / 2;
  int bx = mx, by = my, ex = mx, ey = my;
  while (bx > x1 && by > y1 && Same(bx - 1, by - 1)) --bx, --by;
  while (ex < x2 && ey < y2 && Same(ex, ey)) ++ex, ++ey;
  s.x = bx, s.u = ex, s.y = by, s.v = ey;
}

// Lines that only agree in hash and length are left out as changes. With
// lines set aside, consecutive searched lines need not be consecutive in
// the files; Append joins the pairs that are.
void DiffAnalyze::AddSnake(int x, int y, int len) {
  for (int k = 0; k < len; ++k) {
    int i = ia ? ia[x + k] : x + k;
    int j = ib ? ib[y + k] : y + k;
    if (A->Equal(i, B, j)) Append(i, i + 1, j, j + 1);
  }
}

void DiffAnalyze::Append(int x, int u, int y, int v) {
  if (tail && tail->u == x && tail->v == y) {
    tail->u = u;
    tail->v = v;
    return;
  }
  Snake *s = new Snake{nullptr, x, u, y, v};
  if (tail)
    tail->next = s;
  else
    head = s;
  tail = s;
}

void DiffAnalyze::BracketSnakes() {
  int n = A->Lines(), m = B->Lines();
  if (!head || head->x != 0 || head->y != 0) {
    Snake *s = new Snake{head, 0, 0, 0, 0};
    head = s;
    if (!tail) tail = s;
  }
  if (tail->u != n || tail->v != m) {
    Snake *s = new Snake{nullptr, n, n, m, m};
    tail->next = s;
    tail = s;
  }
}

// An inserted or deleted block among repeated lines moves as late as it
// can. Lines are compared byte for byte: a shift past a line that only
// agrees in hash would make the script wrong.
void DiffAnalyze::ApplyForwardBias() {
  int n = A->Lines(), m = B->Lines();
  for (Snake *s = head; s && s->next; s = s->next) {
    for (;;) {
      Snake *t = s->next;
      bool del = s->v == t->y && s->u < t->x;
      bool ins = s->u == t->x && s->v < t->y;
      if (!del && !ins) break;
      if (s->u >= n || s->v >= m) break;
      if (!A->Equal(s->u, B, s->v)) break;
      ++s->u, ++s->v;
      ++t->x, ++t->y;
      if (t->x == t->u && t->next) {
        s->next = t->next;
        delete t;
      }
    }
  }
}
