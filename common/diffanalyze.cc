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

DiffAnalyze::DiffAnalyze(Sequence *fromFile, Sequence *toFile)
    : A(fromFile), B(toFile), head(nullptr), tail(nullptr) {
  int n = A->Lines(), m = B->Lines();
  limit = SearchLimit(n, m);
  size_t vlen = (size_t)(2 * limit + 3);
  fwd = (int *)malloc(vlen * sizeof(int));
  rev = (int *)malloc(vlen * sizeof(int));
  if (!fwd || !rev) {
    fputs("out of memory!\n", stderr);
    abort();
  }

  if (n > 0 && m > 0) Compare(0, 0, n, m);
  BracketSnakes();
  ApplyForwardBias();
}

DiffAnalyze::~DiffAnalyze() {
  while (head) {
    Snake *s = head;
    head = s->next;
    delete s;
  }
  free(fwd);
  free(rev);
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

  if (A->ProbablyEqual(x1, B, y1)) {
    for (x = x1, y = y1; x < x2 && y < y2 && A->ProbablyEqual(x, B, y); ++x, ++y) {
    }
    s.x = x1, s.u = x, s.y = y1, s.v = y;
    return;
  }
  if (A->ProbablyEqual(x2 - 1, B, y2 - 1)) {
    for (x = x2, y = y2; x > x1 && y > y1 && A->ProbablyEqual(x - 1, B, y - 1); --x, --y) {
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
      while (x < N && y < M && A->ProbablyEqual(x1 + x, B, y1 + y)) ++x, ++y;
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
      while (u < N && v < M && A->ProbablyEqual(x2 - 1 - u, B, y2 - 1 - v)) ++u, ++v;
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
  while (bx > x1 && by > y1 && A->ProbablyEqual(bx - 1, B, by - 1)) --bx, --by;
  while (ex < x2 && ey < y2 && A->ProbablyEqual(ex, B, ey)) ++ex, ++ey;
  s.x = bx, s.u = ex, s.y = by, s.v = ey;
}

// Lines that only agree in hash and length are left out as changes.
void DiffAnalyze::AddSnake(int x, int y, int len) {
  int i = 0;
  while (i < len) {
    while (i < len && !A->Equal(x + i, B, y + i)) ++i;
    int j = i;
    while (j < len && A->Equal(x + j, B, y + j)) ++j;
    if (j > i) Append(x + i, x + j, y + i, y + j);
    i = j;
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
