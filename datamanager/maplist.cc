// Mapping tables: ordered lines pairing a left pattern with a right pattern, the line written last
// tried first.

#include "maplist.h"

#include <cstdio>

#include "debug.h"

void MapList::Clear() {
  while (head) {
    MapItem *n = head->next;
    delete head;
    head = n;
  }
  count = 0;
}

void MapList::Insert(const StrPtr &left, const StrPtr &right, int type) {
  MapItem *m = new MapItem;
  m->left.Set(left);
  m->right.Set(right);
  m->type = type;
  m->next = head;
  head = m;
  count++;
}

// Relinks the nodes in place, so pointers to items stay good. Code that inserts lines in order
// calls this last, because each Insert pushes on the head and leaves them backwards.
void MapList::Reverse() {
  MapItem *r = nullptr;
  while (head) {
    MapItem *n = head->next;
    head->next = r;
    r = head;
    head = n;
  }
  head = r;
}

// Lines already here are turned round too and end up ahead of the copies: x, y here and A, B in
// the other table give y, x, A, B. With both flags set, each line's forward copy comes just before
// its swapped one.
void MapList::InsertMap(const MapList &other, int forward, int reverse) {
  for (const MapItem *m = other.head; m; m = m->next) {
    if (forward) Insert(m->left.Text(), m->right.Text(), m->type);
    if (reverse) Insert(m->right.Text(), m->left.Text(), m->type);
  }
  Reverse();
}

// The other table must let go of its items, or its destructor would delete lines this table now
// owns.
void MapList::Take(MapList *other) {
  Clear();
  head = other->head;
  count = other->count;
  other->head = nullptr;
  other->count = 0;
}

int MapList::Translate(int dir, const StrPtr &path, StrBuf *out, int line) const {
  MapParams params;
  int index = 0;
  for (const MapItem *m = head; m; m = m->next, index++) {
    // With a line given, no other line is tried, so an unmap nearer the head does not hide the
    // path from it.
    if (line >= 0 && index != line) continue;
    if (m->IsBad() || !m->Half(dir).Match(path, params)) continue;
    // The first match decides: an unmap ends the search even if an older line would map the path,
    // and out is left untouched.
    if (m->type == MapExclude) return -1;
    m->Half(!dir).Expand(out, params);
    if (zqdebug.GetLevel(DT_MAP) >= 5)
      printf("MapTrans: %s (%d) -> %s\n", path.Text(), index, out->Text());
    return index;
  }
  return -1;
}

int MapList::Check(int dir, const StrPtr &path) const {
  MapParams params;
  int index = 0;
  for (const MapItem *m = head; m; m = m->next, index++) {
    if (m->IsBad() || !m->Half(dir).Match(path, params)) continue;
    return m->type == MapExclude ? -1 : index;
  }
  return -1;
}

int MapList::Match(const StrPtr &pattern, const StrPtr &path) {
  MapHalf h(pattern);
  MapParams params;
  return h.Match(path, params);
}

void MapList::ValidateLine(const StrPtr &left, const StrPtr &right, Error *e) {
  if (e->Test()) return;
  MapHalf l(left), r(right);
  MapHalf::ValidatePair(l, &r, e);
}

void MapList::Validate(int side, Error *e) const {
  for (const MapItem *m = head; m && !e->Test(); m = m->next) {
    // Fresh for each line, so slots marked by one line do not carry over to the next.
    char marks[kMapSlots] = {0};
    m->Half(side).Validate(marks, e);
  }
}

int MapList::IsEmpty() const {
  for (const MapItem *m = head; m; m = m->next)
    if (m->type != MapExclude) return 0;
  return 1;
}

int MapList::IsSingle() const {
  return head && !head->left.IsWild() && !head->right.IsWild();
}

const MapHalf *MapList::GetHalf(int index, int side) const {
  const MapItem *m = head;
  for (; m && index > 0; index--) m = m->next;
  // A negative index skips the loop and fails this test, so it gives null too.
  return m && index == 0 ? &m->Half(side) : nullptr;
}

int MapList::GetType(int index) const {
  const MapItem *m = head;
  for (; m && index > 0; index--) m = m->next;
  // Past the end the answer is MapInclude, the same as for a real map line.
  return m && index == 0 ? m->type : MapInclude;
}

void MapList::Dump(const char *title) const {
  // Indexed by MapType: 1, an unmap, prints '-'.
  static const char flags[] = " -+";
  printf("map %s:\n", title);
  for (const MapItem *m = head; m; m = m->next)
    printf("\t%c %s -> %s\n", m->type >= 0 && m->type <= 2 ? flags[m->type] : '?',
           m->left.Text().Text(), m->right.Text().Text());
}

// The pattern's line is a MapInclude, so each joined line takes the type of this table's line;
// unmaps that meet the pattern are therefore counted as well.
int MapList::JoinCount(int dir, const StrPtr &pattern) const {
  MapList one;
  one.Insert(pattern, StrRef(), MapInclude);
  MapList *j = Join(&one, 0, this, dir);
  int n = j->Count();
  delete j;
  return n;
}

MapPrefixes *MapList::Prefixes(int dir) const {
  return Strings(dir);
}
