// Three-way merge: the changes of two legs from a common base, handed out as chunks labelled with
// selector bits.

#include "diffmerge.h"

#include <cstdio>

#include "debug.h"
#include "diffanalyze.h"
#include "diffsequence.h"
#include "error.h"

// Merges two edited copies of a base by walking both lists of differences in step and handing out
// text in labelled pieces. Read copies from the active chunk; when there is none, NextChunk sets
// one up, going through common text, base text, leg 1 and leg 2 for each group of changes that
// Classify finds. The cursors hold the current difference of each leg, and the base file's read
// position marks where the next common text begins.
static int DiffLevel() {
  return zqdebug.GetLevel(DT_DIFF);
}

const char *DiffMerge::BitNames(int bits) {
  // Bits 1, 2 and 4 stand for the base, leg 1 and leg 2, and 16 marks a conflict: 17 = 16 + 1 is
  // base text in a conflict.
  switch (bits) {
    case 15:
      return "ALL";
    case 5:
      return "BASE L2";
    case 3:
      return "BASE L1";
    case 10:
      return "L1";
    case 12:
      return "L2";
    case 1:
      return "BASE";
    case 14:
      return "L1 L2";
    case 17:
      return "BASE CONFLICT";
    case 26:
      return "L1 CONFLICT";
    case 28:
      return "L2 CONFLICT";
    default:
      return "?";
  }
}

// after is the snake that follows the current difference; the head precedes the first one, so
// Next() loads it.
void DiffMerge::Cursor::Start(Snake *head) {
  after = head;
  Next();
}

// Moves to the difference after the current one; every difference of the
// analysis has at least one line.
void DiffMerge::Cursor::Next() {
  while (after && after->next) {
    Snake *t = after->next;
    b0 = after->u;
    b1 = t->x;
    l0 = after->v;
    l1 = t->y;
    after = t;
    if (b0 != b1 || l0 != l1) {
      end = false;
      return;
    }
  }
  end = true;
  b0 = b1 = l0 = l1 = 0;
}

// Joins the following differences that the base range reaches or touches.
// Past the end of a joined difference the lines are common, so the leg
// range follows the base range one for one.
void DiffMerge::Cursor::Absorb() {
  while (after->next && b1 >= after->u) {
    Snake *t = after->next;
    // With b1 = 20 and the joined difference ending at t->x = 15, the leg range ends at t->y + 5.
    // If b1 falls short of t->x, the range grows to the end of that difference.
    if (b1 >= t->x) {
      l1 = t->y + (b1 - t->x);
    } else {
      b1 = t->x;
      l1 = t->y;
    }
    after = t;
  }
}

DiffMerge::DiffMerge(const char *base, const char *leg1, const char *leg2, int lineType, Error *e)
    : bf(new DiffFfile(lineType)),
      lf1(new DiffFfile(lineType)),
      lf2(new DiffFfile(lineType)),
      d1(nullptr),
      d2(nullptr),
      state(6),
      group(0),
      conflict(false),
      active(false),
      bits(0),
      from(nullptr),
      endLine(0) {
  c1.after = c2.after = nullptr;
  c1.end = c2.end = true;
  c1.b0 = c1.b1 = c1.l0 = c1.l1 = c2.b0 = c2.b1 = c2.l0 = c2.l1 = 0;
  if (e->Test()) return;
  if (DiffLevel() > 2) printf("merging %s x %s x %s\n", base, leg1, leg2);

  bf->EnterLines(base, e);
  if (!e->Test()) lf1->EnterLines(leg1, e);
  if (!e->Test()) lf2->EnterLines(leg2, e);
  // state is still 6, so after a failed read Read returns 0 at once.
  if (e->Test()) return;

  d1 = new DiffAnalyze(bf, lf1);
  d2 = new DiffAnalyze(bf, lf2);
  c1.Start(d1->GetSnake());
  c2.Start(d2->GetSnake());
  bf->SetCurrent(0);
  lf1->SetCurrent(0);
  lf2->SetCurrent(0);
  state = 0;
}

DiffMerge::~DiffMerge() {
  delete d1;
  delete d2;
  delete bf;
  delete lf1;
  delete lf2;
}

// Returns 0 at the end, 2 or 4 when only leg 1 or leg 2 changes next, 6 when both do. The
// comparisons are strict, so changes that merely touch are grouped: base ranges ending at 5 and
// starting at 5 give 6.
int DiffMerge::Classify() {
  int g;
  if (c1.end && c2.end)
    g = 0;
  else if (c2.end || (!c1.end && c1.b1 < c2.b0))
    g = 2;
  else if (c1.end || c2.b1 < c1.b0)
    g = 4;
  else {
    g = 6;
    // Widens both cursors to the union of their base ranges. Base [2,4) with leg [2,5) and base
    // [3,6) with leg [3,4) become base [2,6) with legs [2,7) and [2,4). Absorb may lengthen one
    // range again, so this repeats until they agree.
    do {
      int nb0 = c1.b0 < c2.b0 ? c1.b0 : c2.b0;
      int nb1 = c1.b1 > c2.b1 ? c1.b1 : c2.b1;
      Cursor *both[2] = {&c1, &c2};
      for (Cursor *c : both) {
        c->l0 -= c->b0 - nb0;
        c->l1 += nb1 - c->b1;
        c->b0 = nb0;
        c->b1 = nb1;
        c->Absorb();
      }
    } while (c1.b0 != c2.b0 || c1.b1 != c2.b1);
  }

  if (DiffLevel() > 2)
    printf("at %s%d,%d->%d,%d; %s%d,%d->%d,%d\n", c1.end ? "EOF " : "", c1.b0 + 1, c1.b1, c1.l0 + 1,
           c1.l1, c2.end ? "EOF " : "", c2.b0 + 1, c2.b1, c2.l0 + 1, c2.l1);
  return g;
}

bool DiffMerge::IsConflict() const {
  // Identical changes in both legs are no conflict and go out once, labelled 14.
  if (c1.l1 - c1.l0 != c2.l1 - c2.l0) return true;
  for (int i = c1.l0, j = c2.l0; i < c1.l1; ++i, ++j)
    if (!lf1->Equal(i, lf2, j)) return true;
  return false;
}

void DiffMerge::SetChunk(DiffFfile *f, int fromLine, int to, int b) {
  from = f;
  f->SetCurrent(fromLine);
  endLine = to;
  bits = b;
  active = true;
}

// Sets up the next chunk of the current group, classifying the next group
// when one is done; false when everything has been handed out.
bool DiffMerge::NextChunk() {
  for (;;) {
    switch (state) {
      case 0:
        group = Classify();
        if (group == 0) {
          SetChunk(bf, bf->Current(), bf->Lines(), 15);
          state = 5;
          return true;
        }
        conflict = group == 6 && IsConflict();
        SetChunk(bf, bf->Current(), group == 4 ? c2.b0 : c1.b0, 15);
        state = 1;
        return true;
      case 1: {
        const Cursor &c = group == 4 ? c2 : c1;
        // Base text that one leg replaced is still present in the other: a change in leg 1 alone
        // gives 5, BASE L2.
        int b = group == 2 ? 5 : group == 4 ? 3 : conflict ? 17 : 1;
        SetChunk(bf, c.b0, c.b1, b);
        state = 2;
        return true;
      }
      case 2:
        // Advanced before the test, so that a leg without a chunk just takes another turn of the
        // loop.
        state = 3;
        if (group & 2) {
          SetChunk(lf1, c1.l0, c1.l1, group == 2 ? 10 : conflict ? 26 : 14);
          return true;
        }
        break;
      case 3:
        state = 4;
        if (group == 4 || conflict) {
          SetChunk(lf2, c2.l0, c2.l1, group == 4 ? 12 : 28);
          return true;
        }
        break;
      case 4:
        // Must come before Next(), which overwrites b1. In a group of 6 both cursors have the same
        // b1.
        bf->SetCurrent(group == 4 ? c2.b1 : c1.b1);
        if (group & 2) c1.Next();
        if (group & 4) c2.Next();
        state = 0;
        break;
      default:
        state = 6;
        return false;
    }
  }
}

int DiffMerge::Read(char *buf, int size, int *len) {
  *len = 0;
  if (!active && !NextChunk()) return 0;
  if (size <= 0) return bits;
  int n = from->Copy(endLine, buf, size);
  if (n > 0) {
    *len = n;
    return bits;
  }
  // Each chunk ends with a read of length 0 that still returns its bits, and an empty chunk gives
  // just that; only a return of 0 means the end.
  active = false;
  return bits;
}
