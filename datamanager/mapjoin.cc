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

// One backtracking walk of the two halves: every step shares the stack of
// ways still to try, the slot log and the output, so it stays in one
// piece, read against the action tables above.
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

  StrBuf &out = jn->data;
  std::string &kinds = jn->kinds;
  out.Clear();
  kinds.clear();
  MapParams &p1 = jn->params1, &p2 = jn->params2;
  p1.Clear();
  p2.Clear();
  int i = f, j = f, mode = 0, counter = 0, abandoned = 0;
  std::vector<Alt> &stack = jn->Walk().stack;
  std::vector<SlotWrite> &writes = jn->Walk().writes;
  stack.clear();
  writes.clear();

  auto push = [&](int ai, int aj, int amode) {
    stack.push_back(Alt{ai, aj, amode, out.Length(), counter, writes.size()});
  };
  // Every slot write is logged: a way resumed from the stack must see the
  // slots as they were when it was pushed, not with ends from a way tried
  // after it.
  auto set = [&](int &at, int v) {
    writes.push_back(SlotWrite{&at, at});
    at = v;
  };
  // The wildcard that stands where two wildcards met; 0 when the new
  // positionals have run out.
  auto joined = [&](const MapChar &x, const MapChar &y) {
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
  };

  for (int steps = 0;; steps++) {
    if (steps >= kJoinSteps || --jn->budget < 0) {
      jn->Abandon();
      return;
    }
    int act;
    if (mode == 0) {
      act = mode0[a[i].IsWild() ? 3 : a[i].cc][b[j].cc];
    } else {
      act = mode1[a[i].cc == cDOTS ? 4 : a[i].IsWild() ? 3 : a[i].cc][b[j].cc];
      if (act == LSTAR && mode == 2) act = RSTAR;
    }
    if (act == MATCH && a[i].c != b[j].c) act = MISS;
    if (zqdebug.GetLevel(DT_MAP) > 3)
      printf("  %d %s '%s' '%s' '%.*s'\n", mode, actionNames[act], text.Text() + 0,
             other.text.Text() + 0, out.Length(), out.Text());

    int nextMode = 0;
    switch (act) {
      case MATCH:
        i++;
        j++;
        break;
      case LWILD:
        set(p1.start[a[i].slot], out.Length());
        set(p1.end[a[i].slot], out.Length());
        push(i, j, 1);
        i++;
        break;
      case RWILD:
        set(p2.start[b[j].slot], out.Length());
        set(p2.end[b[j].slot], out.Length());
        push(i, j, 2);
        j++;
        break;
      case LNEXT:
        out.Append(&b[j].c, 1);
        kinds.push_back(0);
        set(p1.end[a[i].slot], out.Length());
        j++;
        if (b[j].IsWild()) {
          nextMode = 1;
        } else {
          push(i, j, 1);
          i++;
        }
        break;
      case RNEXT:
        out.Append(&a[i].c, 1);
        kinds.push_back(0);
        set(p2.end[b[j].slot], out.Length());
        i++;
        if (a[i].IsWild()) {
          nextMode = 2;
        } else {
          push(i, j, 2);
          j++;
        }
        break;
      case BOTH:
      case LSTAR:
      case RSTAR:
        if (act != LSTAR) set(p1.start[a[i].slot], out.Length());
        if (act != RSTAR) set(p2.start[b[j].slot], out.Length());
        if (!joined(a[i], b[j])) {
          act = MISS;
          break;
        }
        set(p1.end[a[i].slot], out.Length());
        set(p2.end[b[j].slot], out.Length());
        if (act == RSTAR) {
          push(i + 1, j, 2);
          push(i, j + 1, 1);
        } else {
          push(i, j + 1, 1);
          push(i + 1, j, 2);
        }
        i++;
        j++;
        break;
      case OK:
        jn->budget -= kJoinLineCost;
        out.Terminate();
        p1.base = p2.base = out.Text();
        jn->Insert();
        break;
      default:
        break;
    }
    if (act == MISS || act == OK) {
      if (stack.empty()) return;
      Alt t = stack.back();
      stack.pop_back();
      i = t.i;
      j = t.j;
      nextMode = t.mode;
      out.SetLength(t.cursor);
      kinds.resize((size_t)t.cursor);
      counter = t.counter;
      for (; writes.size() > t.writes; writes.pop_back()) *writes.back().at = writes.back().was;
    }
    mode = nextMode;
  }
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
