// Intersection of two patterns, and the joins, disambiguation and fixed
// prefixes built on it.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "debug.h"
#include "maplist.h"

namespace {

enum JoinAction { MATCH, LWILD, RWILD, LNEXT, RNEXT, BOTH, LSTAR, RSTAR, MISS, OK };

const char *const actionNames[] = {"MATCH",     "LHS-WILD", "RHS-WILD", "LHS-NEXT", "RHS-NEXT",
                                   "BOTH-STAR", "LHS-STAR", "RHS-STAR", "MISS",     "OK"};

// Rows: this half's class (end, char, slash, any wildcard); columns: the
// other's class.
const unsigned char mode0[4][6] = {
    {OK, MISS, MISS, RWILD, RWILD, RWILD},
    {MISS, MATCH, MISS, RWILD, RWILD, RWILD},
    {MISS, MISS, MATCH, RWILD, RWILD, RWILD},
    {LWILD, LWILD, LWILD, BOTH, BOTH, BOTH},
};

// A wildcard is open on one side. Rows: end, char, slash, "%n" or "*",
// "...". Mode 2 reads LSTAR as RSTAR.
const unsigned char mode1[5][6] = {
    {OK, MISS, MISS, MISS, MISS, MISS},        {MISS, MATCH, MISS, RNEXT, RNEXT, RNEXT},
    {MISS, MISS, MATCH, MISS, MISS, RNEXT},    {MISS, LNEXT, MISS, LSTAR, LSTAR, LSTAR},
    {MISS, LNEXT, LNEXT, LSTAR, LSTAR, LSTAR},
};

// A way of meeting not yet tried: the two positions and the mode to resume
// in, the output length and positional count then, and how many slot writes
// had been made, so that the writes of an abandoned way can be undone.
struct Alt {
  int i, j, mode, cursor, counter;
  size_t writes;
};

// One slot start or end as it was before a write.
struct SlotWrite {
  int *at;
  int was;
};

}  // namespace

struct JoinWalk {
  std::vector<Alt> stack;
  std::vector<SlotWrite> writes;
};

Joiner::Joiner() {}

Joiner::~Joiner() {
  delete walk;
}

JoinWalk &Joiner::Walk() {
  if (!walk) walk = new JoinWalk;
  return *walk;
}

namespace {

// Where a walk stands: i in this half (a), j in the other (b), and which
// wildcard is open (0 none, 1 this half's, 2 the other's).
struct Pos {
  int i, j, mode;
};

// One walk of two halves from where their fixed prefixes part. Every step
// shares the stack of ways still to try, the slot log and the output; read
// the steps against the action tables above. The position stays a local of
// Run, passed to the steps, so that it lives in registers.
class JoinWalker {
 public:
  JoinWalker(const MapHalf &l, const MapHalf &r, Joiner *joiner)
      : left(l),
        right(r),
        a(l.Chars()),
        b(r.Chars()),
        jn(joiner),
        out(joiner->data),
        kinds(joiner->kinds),
        p1(joiner->params1),
        p2(joiner->params2),
        stack(joiner->Walk().stack),
        writes(joiner->Walk().writes) {
    out.Clear();
    kinds.clear();
    p1.Clear();
    p2.Clear();
    stack.clear();
    writes.clear();
  }

  void Run(int from) {
    Pos at{from, from, 0};
    for (int steps = 0;; steps++) {
      if (steps >= MapHalf::kJoinSteps || --jn->budget < 0) {
        jn->Abandon();
        return;
      }
      int act = Action(at);
      int nextMode = 0;
      switch (act) {
        case MATCH:
          at.i++;
          at.j++;
          break;
        case LWILD:
          Open(p1, a[at.i].slot, at, 1);
          at.i++;
          break;
        case RWILD:
          Open(p2, b[at.j].slot, at, 2);
          at.j++;
          break;
        case LNEXT:
          nextMode = Take(a, at.i, b, at.j, p1, at, 1);
          break;
        case RNEXT:
          nextMode = Take(b, at.j, a, at.i, p2, at, 2);
          break;
        case BOTH:
        case LSTAR:
        case RSTAR:
          if (!Meet(act, at)) act = MISS;
          break;
        case OK:
          Emit();
          break;
        default:
          break;
      }
      if (act == MISS || act == OK)
        if (!Resume(&at, &nextMode)) return;
      at.mode = nextMode;
    }
  }

 private:
  // What the two positions call for in the current mode.
  int Action(const Pos &at) const {
    const MapChar &x = a[at.i], &y = b[at.j];
    int act;
    if (at.mode == 0) {
      act = mode0[x.IsWild() ? 3 : x.cc][y.cc];
    } else {
      act = mode1[x.cc == cDOTS ? 4 : x.IsWild() ? 3 : x.cc][y.cc];
      if (act == LSTAR && at.mode == 2) act = RSTAR;
    }
    if (act == MATCH && x.c != y.c) act = MISS;
    if (zqdebug.GetLevel(DT_MAP) > 3)
      printf("  %d %s '%s' '%s' '%.*s'\n", at.mode, actionNames[act], left.Text().Text() + 0,
             right.Text().Text() + 0, out.Length(), out.Text());
    return act;
  }

  void Push(int i, int j, int mode) {
    stack.push_back(Alt{i, j, mode, out.Length(), counter, writes.size()});
  }

  // Every slot write is logged: a way resumed from the stack must see the
  // slots as they were when it was pushed, not with ends from a way tried
  // after it.
  void Set(int &slot, int v) {
    writes.push_back(SlotWrite{&slot, slot});
    slot = v;
  }

  // A wildcard opens empty; the way where it takes more is kept.
  void Open(MapParams &p, int slot, const Pos &at, int open) {
    Set(p.start[slot], out.Length());
    Set(p.end[slot], out.Length());
    Push(at.i, at.j, open);
  }

  // The open wildcard (w at wi) takes the next character of the other side
  // (c at ci); wi and ci are at's own positions. Answers the next mode: it
  // stays open when a wildcard comes next on the other side; otherwise it
  // closes and the way where it takes more is kept.
  int Take(const MapChar *w, int &wi, const MapChar *c, int &ci, MapParams &p, const Pos &at,
           int open) {
    out.Append(&c[ci].c, 1);
    kinds.push_back(0);
    Set(p.end[w[wi].slot], out.Length());
    ci++;
    if (c[ci].IsWild()) return open;
    Push(at.i, at.j, open);
    wi++;
    return 0;
  }

  // Two wildcards meet (BOTH) or the open one meets another (LSTAR, RSTAR):
  // the joined wildcard is written and the ways where either side's goes
  // on are kept. 0 when the positionals have run out.
  int Meet(int act, Pos &at) {
    const MapChar &x = a[at.i], &y = b[at.j];
    if (act != LSTAR) Set(p1.start[x.slot], out.Length());
    if (act != RSTAR) Set(p2.start[y.slot], out.Length());
    if (!Joined(x, y)) return 0;
    Set(p1.end[x.slot], out.Length());
    Set(p2.end[y.slot], out.Length());
    if (act == RSTAR) {
      Push(at.i + 1, at.j, 2);
      Push(at.i, at.j + 1, 1);
    } else {
      Push(at.i, at.j + 1, 1);
      Push(at.i + 1, at.j, 2);
    }
    at.i++;
    at.j++;
    return 1;
  }

  // The wildcard that stands where two wildcards met; 0 when the new
  // positionals have run out.
  int Joined(const MapChar &x, const MapChar &y) {
    if (x.cc == cDOTS && y.cc == cDOTS) {
      out.Append("...", 3);
      kinds.append(1, (char)cDOTS).append(2, 0);
      return 1;
    }
    // New positionals run %1 to %9 and then %0: a line of ten stars still
    // joins with "...". An intersection that needs more cannot be written;
    // dropping it silently would lose an unmap and widen access, so the
    // joiner is told once and covers the pair its own way.
    if (counter >= 10) {
      if (!abandoned) jn->Abandon();
      abandoned = 1;
      return 0;
    }
    char pos[2] = {'%', (char)('0' + (counter + 1) % 10)};
    counter++;
    out.Append(pos, 2);
    kinds.append(1, (char)cPERC).append(1, 0);
    return 1;
  }

  // Both halves ended together: one intersection.
  void Emit() {
    jn->budget -= MapHalf::kJoinLineCost;
    out.Terminate();
    p1.base = p2.base = out.Text();
    jn->Insert();
  }

  // Takes up the way pushed last, undoing what was written since; 0 when
  // none is left.
  int Resume(Pos *at, int *nextMode) {
    if (stack.empty()) return 0;
    Alt t = stack.back();
    stack.pop_back();
    at->i = t.i;
    at->j = t.j;
    *nextMode = t.mode;
    out.SetLength(t.cursor);
    kinds.resize((size_t)t.cursor);
    counter = t.counter;
    for (; writes.size() > t.writes; writes.pop_back()) *writes.back().at = writes.back().was;
    return 1;
  }

  const MapHalf &left, &right;
  const MapChar *a, *b;
  Joiner *jn;
  StrBuf &out;
  std::string &kinds;
  MapParams &p1, &p2;
  std::vector<Alt> &stack;
  std::vector<SlotWrite> &writes;
  int counter = 0, abandoned = 0;
};

}  // namespace

void MapHalf::Join(const MapHalf &other, Joiner *jn) const {
  if (bad || other.bad) return;
  const MapChar *a = mc.data(), *b = other.mc.data();
  int f = std::min(fixedLen, other.fixedLen);
  for (int k = f; k-- > 0;)
    if (a[k].c != b[k].c) return;
  if (jn->budget <= 0) {
    jn->Abandon();
    return;
  }

  if (zqdebug.GetLevel(DT_MAP) > 3) printf("--- '%s','%s' ----\n", text.Text(), other.text.Text());
  JoinWalker(*this, other, jn).Run(f);
}

int Joiner::ExpandPair(const MapHalf &hl, const MapParams &pl, const MapHalf &hr,
                       const MapParams &pr) {
  hl.Expand(&left, pl);
  hr.Expand(&right, pr);
  return ReadsBack(hl, pl, left) && ReadsBack(hr, pr, right);
}

int Joiner::ReadsBack(const MapHalf &h, const MapParams &p, const StrPtr &text) {
  parsed.resize((size_t)text.Length() + 1);
  MapChar::Set(text.Text(), text.End(), parsed.data());
  // Every slot inside the array, and each wildcard in a slot of its own: a
  // value written twice (a repeated positional of an unchecked line) would
  // tie two wildcards together.
  char used[kMapSlots] = {0};
  for (const MapChar *m = parsed.data(); m->cc != cEND; m++)
    if (m->IsWild() && (!m->SlotOk() || used[m->slot]++)) return 0;
  const MapChar *got = parsed.data();
  for (const MapChar *m = h.Chars(); m->cc != cEND; m++) {
    if (!m->IsWild()) {
      if ((got++)->cc != m->cc) return 0;
      continue;
    }
    if (!m->SlotOk()) continue;
    for (int k = p.start[m->slot]; k < p.end[m->slot];) {
      int kind = kinds[(size_t)k];
      int want = kind ? kind : data.Text()[k] == '/' ? cSLASH : cCHAR;
      // A shorter parse stops at its end, which no wanted class equals.
      if ((got++)->cc != want) return 0;
      k += kind == cDOTS ? 3 : kind == cPERC ? 2 : 1;
    }
  }
  return got->cc == cEND;
}

namespace {

// Type of a joined line by the types of the two lines it came from.
const int joinType[3][3] = {
    {MapInclude, MapExclude, MapOverlay},
    {MapExclude, MapExclude, MapExclude},
    {MapOverlay, MapExclude, MapOverlay},
};

int JoinType(int t1, int t2) {
  if (t1 < 0 || t1 > 2 || t2 < 0 || t2 > 2) return MapExclude;
  return joinType[t1][t2];
}

}  // namespace

// Restriction: the first line's own patterns, narrowed to the meeting.
class MapJoiner : public Joiner {
 public:
  MapJoiner(MapList *r) : result(r) {}
  void Insert() override {
    if (!ExpandPair(line1->left, params1, line1->right, params1)) return Abandon();
    Add(result, JoinType(line1->type, line2->type));
  }
  void Abandon() override {
    if (JoinType(line1->type, line2->type) != MapExclude) return;
    left = line1->left.Text();
    right = line1->right.Text();
    Add(result, MapExclude);
  }

  // Inserts left -> right unless one of the last few lines says the same.
  void Add(MapList *r, int type) {
    int n = 0;
    for (const MapItem *m = r->head; m && n < 8; m = m->next, n++)
      if (m->left.Text() == left && m->right.Text() == right) return;
    r->Insert(left, right, type);
  }

  MapList *result;
  const MapItem *line1 = nullptr;
  const MapItem *line2 = nullptr;
};

// Composition: the first line's other side to the second line's other side.
class MapJoiner2 : public MapJoiner {
 public:
  MapJoiner2(MapList *r, int s1, int s2) : MapJoiner(r), side1(s1), side2(s2) {}
  void Insert() override {
    if (!ExpandPair(line1->Half(!side1), params1, line2->Half(!side2), params2)) return Abandon();
    Add(result, JoinType(line1->type, line2->type));
  }
  void Abandon() override {
    if (JoinType(line1->type, line2->type) != MapExclude) return;
    left = line1->Half(!side1).Text();
    right = line2->Half(!side2).Text();
    Add(result, MapExclude);
  }

  int side1, side2;
};

// An unmap of the line being disambiguated, narrowed to its overlap.
class MapDisambiguate : public Joiner {
 public:
  void Insert() override {
    if (!ExpandPair(line->left, params1, line->right, params1)) return Abandon();
    Add();
  }
  void Abandon() override {
    left = line->left.Text();
    right = line->right.Text();
    Add();
  }

  MapList result;
  const MapItem *line = nullptr;

 private:
  // Many ways of meeting can give the same text; keep one.
  void Add() {
    int n = 0;
    for (const MapItem *m = result.head; m && n < 8; m = m->next, n++)
      if (m->type == MapExclude && m->left.Text() == left && m->right.Text() == right) return;
    result.Insert(left, right, MapExclude);
  }
};

static MapList *JoinWith(MapJoiner &j, const MapList *m1, int side1, const MapList *m2, int side2) {
  if (zqdebug.GetLevel(DT_MAP) > 2) {
    printf("map join\n");
    m1->Dump(side1 ? "rhs" : "lhs");
    m2->Dump(side2 ? "rhs" : "lhs");
  }
  for (const MapItem *a = m1->Head(); a; a = a->next) {
    for (const MapItem *b = m2->Head(); b; b = b->next) {
      if (a->IsBad() || b->IsBad()) continue;
      j.line1 = a;
      j.line2 = b;
      a->Half(side1).Join(b->Half(side2), &j);
    }
  }
  j.result->Reverse();
  if (zqdebug.GetLevel(DT_MAP) > 2) j.result->Dump("joined");
  return j.result;
}

MapList *MapList::Join(const MapList *m1, int side1, const MapList *m2, int side2) {
  MapJoiner j(new MapList);
  return JoinWith(j, m1, side1, m2, side2);
}

MapList *MapList::Join2(const MapList *m1, int side1, const MapList *m2, int side2) {
  MapJoiner2 j(new MapList, side1, side2);
  return JoinWith(j, m1, side1, m2, side2);
}

void MapList::Disambiguate() {
  MapDisambiguate d;
  for (const MapItem *l = head; l; l = l->next) {
    if (l->type == MapExclude) continue;
    d.line = l;
    for (const MapItem *m = head; m != l; m = m->next) {
      if (m->type == MapOverlay) continue;
      l->left.Join(m->left, &d);
      l->right.Join(m->right, &d);
    }
    d.result.Insert(l->left.Text(), l->right.Text(), MapInclude);
  }
  d.result.Reverse();
  Take(&d.result);
}

void MapStrings::Add(const MapHalf &h, int flag) {
  entries.push_back(Entry{StrBuf(StrRef(h.Text().Text(), h.FixedLen())), flag});
}

void MapStrings::Dump() const {
  printf("strings for map:\n");
  for (size_t i = 0; i < entries.size(); i++)
    printf("\t-> %d: %.*s (%d)\n", (int)i, entries[i].prefix.Length(), entries[i].prefix.Text(),
           entries[i].flag);
}

MapStrings *MapList::Strings(int side) const {
  std::vector<const MapHalf *> halves;
  for (const MapItem *m = head; m; m = m->next)
    if (m->type != MapExclude && !m->IsBad()) halves.push_back(&m->Half(side));
  std::stable_sort(halves.begin(), halves.end(),
                   [](const MapHalf *a, const MapHalf *b) { return a->Compare(*b) < 0; });

  MapStrings *s = new MapStrings;
  const MapHalf *cur = nullptr;
  int curFlag = 0;
  for (const MapHalf *h : halves) {
    if (!cur) {
      cur = h;
      curFlag = h->HasSubdirs(h->FixedLen());
      continue;
    }
    int fixed = cur->FixedLen(), shared = 0;
    const MapChar *a = cur->Chars(), *b = h->Chars();
    while (shared < fixed && b[shared].cc == a[shared].cc && b[shared].c == a[shared].c) shared++;
    if (zqdebug.GetLevel(DT_MAP) > 2)
      printf("MapStrings: %s match %d fixed %d\n", h->Text().Text(), shared, fixed);
    if (shared == fixed) {
      curFlag |= h->HasSubdirs(shared);
      continue;
    }
    if (h->FixedLen() > shared) s->Add(*cur, curFlag);
    cur = h;
    curFlag = h->HasSubdirs(h->FixedLen());
  }
  if (cur) s->Add(*cur, curFlag);
  if (zqdebug.GetLevel(DT_MAP) > 2) s->Dump();
  return s;
}
