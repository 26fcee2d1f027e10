// The B-tree's scan cursors: positions held as keys, and stepping through the leaves in either
// direction.

#include "btpage.h"
#include "btree.h"

using namespace BTPage;

// The position's key may exist only inside the pinned page, so it has to be copied out before that
// page is released or rewritten. With keyHeld clear, the copy in key is already the right one.
void BTreeScan::SaveKey() {
  if (keyHeld && held) {
    const char *pg = held->Data();
    const char *ent = pg + Slot(pg, keyPos);
    key.assign(ent + kLeafHead, (size_t)Get32(ent));
  }
  keyHeld = 0;
}

void BTreeScan::DropHeld() {
  SaveKey();
  if (held) tree->cache->Release(held);
  held = 0;
}

// Only records where to start; the descent waits for the first step or end test. Clearing keyHeld
// drops the old position uncopied, while the pinned leaf may stay for reuse.
void BTreeScan::First() {
  keyHeld = 0;
  mode = kFirst;
  state = 1;
  valid = 0;
}

void BTreeScan::Last() {
  keyHeld = 0;
  mode = kLast;
  state = 2;
  valid = 0;
}

// State 1 puts the cursor just before the key, so Next delivers an exact match and Prev the entry
// below it.
void BTreeScan::Seek(BTKey &k) {
  keyHeld = 0;
  mode = kKey;
  state = 1;
  key.resize((size_t)k.Size());
  if (!key.empty()) k.ReadAt(0, k.Size(), &key[0]);
  if (k.CompareFunc()) cmp = k.CompareFunc();
  valid = 0;
}

// Rebuilds the path from the root for the position held as a key.
int BTreeScan::Reposition(Error *e) {
  SaveKey();
  path.clear();
  valid = 0;
  if (!tree->IsOpen() || !tree->cache->IsLocked()) {
    e->Set(ErrBTree::NotLocked);
    return 1;
  }
  if (tree->CheckUse(e)) return 1;
  if (mode == kFirst || mode == kLast) {
    if (tree->Descend(1, mode == kLast, path, e)) return 1;
    state = mode == kFirst ? 1 : 2;
  } else {
    BTDBT k(cmp ? cmp : BTDBT::BytesCompare);
    k.Set(0, (int)key.size(), key.data());
    int found;
    if (tree->Search(k, path, &found, 0, 0, e)) return 1;
    // On an exact match the old state stands: after Next delivered b, state 2 makes the next step
    // move past b. If b has been deleted, the state describes the neighbour the search landed on:
    // before c delivers c, after a advances first.
    if (found != 0) state = found;
  }
  gen = tree->gen;
  valid = 1;
  return 0;
}

// Moves the leaf position one entry on; 1 at the end of the tree.
int BTreeScan::Advance(int forward, Error *e) {
  BTPathEntry &leaf = path.back();
  if (forward ? leaf.pos + 1 < leaf.n : leaf.pos > 0) {
    leaf.pos += forward ? 1 : -1;
    return 0;
  }
  // Climbs to the lowest node with a sibling entry in this direction, then descends its near edge.
  // Going forward with positions 1 of 3, 4 of 5 and leaf 9 of 10, the path is cut to the root,
  // which moves to 2. An empty leaf sends the loop round again.
  for (;;) {
    int j = (int)path.size() - 2;
    while (j >= 0 &&
           (forward ? path[(size_t)j].pos + 1 >= path[(size_t)j].n : path[(size_t)j].pos <= 0))
      j--;
    if (j < 0) return 1;
    path.resize((size_t)j + 1);
    BTPathEntry &pe = path[(size_t)j];
    pe.pos += forward ? 1 : -1;
    Page *p = tree->Fetch(pe.pgno, kInternal, e);
    if (!p) {
      e->Set(ErrBTree::ScanError);
      return -1;
    }
    if (pe.pos < 0 || pe.pos >= NumEntries(p->Data())) {
      // The path says the node has an entry it does not have.
      tree->cache->Release(p);
      e->Set(ErrBTree::NoEntry);
      e->Set(ErrBTree::BadIndex);
      return -1;
    }
    uint32_t child = Get32(p->Data() + Slot(p->Data(), pe.pos) + 4);
    tree->cache->Release(p);
    if (tree->Descend(child, !forward, path, e)) return -1;
    if (path.back().n > 0) return 0;
  }
}

int BTreeScan::Step(int forward, BTKey &k, BTData &val, Error *e) {
  if (e->Test()) return 1;
  if (BTCompareFunc f = k.CompareFunc()) cmp = f;
  if ((!valid || gen != tree->gen) && Reposition(e)) return 1;
  BTPathEntry &leaf = path.back();
  int r = 0;
  if (leaf.n == 0) {
    r = 1;
  } else if (forward) {
    // State 1 means the entry here is still to be delivered, so there is no move. Reversing
    // therefore repeats an entry: Prev right after Next returns the same one.
    if (state == 2) r = Advance(1, e);
  } else {
    if (state == 1) r = Advance(0, e);
  }
  if (r) {
    if (r > 0) e->Set(ErrBTree::PastEnd);
    // The last key and state are kept, so a later Next searches again and can find entries added
    // beyond it.
    SaveKey();
    valid = 0;
    return 1;
  }
  BTPathEntry &at = path.back();
  // The leaf stays pinned from step to step while nothing changes.
  Page *p = held && heldGen == tree->gen && held->Number() == at.pgno ? held : 0;
  if (!p) {
    DropHeld();
    p = tree->Fetch(at.pgno, kLeaf, e);
    if (!p) {
      e->Set(ErrBTree::Retrieve);
      valid = 0;
      return 1;
    }
    held = p;
    heldGen = tree->gen;
  }
  const char *pg = p->Data();
  if (at.pos >= NumEntries(pg)) {
    DropHeld();
    e->Set(ErrBTree::NotPositioned);
    valid = 0;
    return 1;
  }
  const char *ent = pg + Slot(pg, at.pos);
  int klen = (int)Get32(ent);
  keyHeld = 1;
  keyPos = at.pos;
  k.Set(0, klen, ent + kLeafHead);
  // A value held in the page is referred to where it is.
  int rv = 0;
  if ((unsigned char)ent[8] == kInPlace)
    val.Set(0, (int)Get32(ent + 4), ent + kLeafHead + klen);
  else
    rv = tree->ReadValue(pg, at.pos, val, e);
  mode = kKey;
  state = forward ? 2 : 1;
  if (rv) {
    // The state has already moved past this entry, so a later step with a cleared e goes on to its
    // neighbour.
    valid = 0;
    return 1;
  }
  return 0;
}

int BTreeScan::Next(BTKey &k, BTData &val, Error *e) {
  return Step(1, k, val, e);
}
int BTreeScan::Prev(BTKey &k, BTData &val, Error *e) {
  return Step(0, k, val, e);
}

int BTreeScan::AtStart() {
  if (!valid || gen != tree->gen) {
    Error e;
    if (Reposition(&e)) return 0;
  }
  if (path.back().n == 0) return 1;
  for (auto &pe : path)
    if (pe.pos != 0) return 0;
  return state == 1;
}

int BTreeScan::AtEnd() {
  if (!valid || gen != tree->gen) {
    Error e;
    if (Reposition(&e)) return 0;
  }
  if (path.back().n == 0) return 1;
  if (state != 2) return 0;
  for (auto &pe : path)
    if (pe.pos != pe.n - 1) return 0;
  return 1;
}
