// The B-tree: search, put, delete and the meta page, over the page cache.
//
// Invariants (checked by assert where cheap):
//  1. Page 0 is the meta page and page 1 the root, for the life of the
//     file; neither is ever freed, and a split of the root keeps it at 1.
//  2. Every page access happens between Lock and Unlock. Nothing read
//     under one lock is trusted under the next: the cache is emptied and
//     gen moves on at every lock, put and delete.
//  3. A page reaches the file only after the pages it depends on (the
//     cache's dependencies), and the tree asks for no cycle of them: the
//     new page of a split before the parent that refers to it, the parent
//     before the page that split in place; an overflow chain before its
//     leaf; a freed page before the meta page that lists it and after the
//     parent (and any page its entry was copied out of) that no longer
//     refers to it; a reused page only once the meta page that no longer
//     lists it is written.
//  4. A node is changed in place only once Writable has found its entries
//     apart (checked == 2); a page that failed its checks is never changed.
//  5. The held path (work while workHeld) is true of the tree: any change
//     of the tree's shape (a split, a freed node) drops it.
//  6. Keys ascend strictly within a leaf and from leaf to leaf; entry 0 of
//     an internal node covers every key below entry 1's.
//  7. Nothing is freed that is still referred to: an overflow chain is
//     checked whole before any page of it goes to the free list.
//  8. Only a missing or empty file (or the zero pages of a creation cut
//     short) is initialised; any other file without a meta page is left
//     as it is and refused.
#include "btree.h"

#include <fcntl.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "btpage.h"

using namespace BTPage;

#define BTERR(name, text) const ErrorId ErrBTree::name = {ErrorOf(E_FATAL, 0, EV_FAULT, 0, 0), text}
BTERR(RootCorrupt, "Root page in file is corrupt.");
BTERR(RootRead, "Unable to read root page from file");
const ErrorId ErrBTree::BadPage = {ErrorOf(E_FATAL, 3, EV_FAULT, 0, 0),
                                   "Page %1 of %2 is invalid: %3."};
BTERR(CorruptSearch, "Corrupt tree discovered during search");
BTERR(InvalidNode, "Invalid node in tree");
BTERR(ReadNode, "Unable to read node");
const ErrorId ErrBTree::FindFailed = {ErrorOf(E_FAILED, 0, EV_FAULT, 0, 0), "BTCursor::find"};
BTERR(OverflowWrite, "Unable to write overflow data to disk");
BTERR(AllocNode, "Error allocating new node");
BTERR(InsertNode, "Problem inserting entry into node");
BTERR(AddEntry, "Unable to add entry to tree");
BTERR(AllocSpace, "Unable to allocate space for tree");
BTERR(CantDelete, "Can't delete node");
BTERR(DeleteWrite, "Error writing pages to disk after removing entry");
BTERR(PastEnd, "Seeking past end of tree");
BTERR(ScanError, "Error scanning tree");
BTERR(CorruptTree, "Corrupt tree");
BTERR(NotPositioned, "Trying to retrieve data with a non-positioned cursor");
BTERR(Retrieve, "Unable to retrieve key and data");
BTERR(OutOfMemory, "Out of memory");
BTERR(BadCursor, "Freeing invalid cursor");
BTERR(NotLocked, "B-tree file is not locked");
BTERR(BadFreeList, "Free list of the file is corrupt");
BTERR(InsertLocation, "Inserting into unspecified location");
BTERR(RemoveReplace, "remove for replace failed");
BTERR(InsertTree, "Error inserting entry into tree");
BTERR(NoMemory, "Unable to allocate memory");
BTERR(DeleteUnpositioned, "Trying to delete element with a non-positioned cursor");
BTERR(NoEntry, "Trying to retrieve non-existent entry");
const ErrorId ErrBTree::BadIndex = {ErrorOf(E_FAILED, 0, EV_FAULT, 0, 0),
                                    "Bad index to BTInternalNode::retrieveEntry"};

namespace {

inline const char *EntryAt(const char *pg, int i) {
  return pg + Slot(pg, i);
}
inline int KeyLen(const char *pg, int i) {
  return (int)Get32(EntryAt(pg, i));
}
inline const char *KeyPtr(const char *pg, int i) {
  return EntryAt(pg, i) + kLeafHead;
}
inline uint32_t Child(const char *pg, int i) {
  return Get32(EntryAt(pg, i) + 4);
}
inline int DataLen(const char *pg, int i) {
  return (int)Get32(EntryAt(pg, i) + 4);
}
inline int EntryFlags(const char *pg, int i) {
  return (unsigned char)EntryAt(pg, i)[8];
}

int EntryLen(const char *pg, int i) {
  int n = kLeafHead + KeyLen(pg, i);
  if (Type(pg) == kLeaf) n += DataLen(pg, i);
  return n;
}

// Bytes an entry takes in its page, index slot included.
inline int Stored(int rawLen) {
  return Align4(rawLen) + 2;
}

// REQUIRES: the entry and its slot fit the free space.
void InsertRaw(char *pg, int i, const char *raw, int len) {
  int n = NumEntries(pg);
  assert(i >= 0 && i <= n && Upper(pg) - Align4(len) >= Lower(pg) + 2);
  int upper = Upper(pg) - Align4(len);
  memcpy(pg + upper, raw, (size_t)len);
  if (Align4(len) > len) memset(pg + upper + len, 0, (size_t)(Align4(len) - len));
  memmove(pg + kHeader + 2 * (i + 1), pg + kHeader + 2 * i, (size_t)(2 * (n - i)));
  SetSlot(pg, i, upper);
  SetUpper(pg, upper);
  SetLower(pg, Lower(pg) + 2);
}

void RemoveRaw(char *pg, int i) {
  int n = NumEntries(pg);
  assert(i >= 0 && i < n);
  int off = Slot(pg, i);
  int len = Align4(EntryLen(pg, i));
  int upper = Upper(pg);
  memmove(pg + upper + len, pg + upper, (size_t)(off - upper));
  for (int j = 0; j < n; j++) {
    int o = Slot(pg, j);
    if (o < off) SetSlot(pg, j, o + len);
  }
  memmove(pg + kHeader + 2 * i, pg + kHeader + 2 * (i + 1), (size_t)(2 * (n - i - 1)));
  SetUpper(pg, upper + len);
  SetLower(pg, Lower(pg) - 2);
}

std::string InternalEntry(const char *key, int k, uint32_t child) {
  std::string s((size_t)(kLeafHead + k), '\0');
  Put32(&s[0], (uint32_t)k);
  Put32(&s[4], child);
  if (k) memcpy(&s[kLeafHead], key, (size_t)k);
  return s;
}

// Where the entries of a full page and the new one divide: the index of
// the first entry of the right page. Spreads by the bytes in use, then
// moves the point only as far as needed for both halves to fit.
int SplitPoint(const std::vector<BTSpan> &items, int n, int T, int pageSize) {
  int total = (int)items.size();
  int twoFifths = 2 * T / 5;
  int L = kHeader;
  int s = total - 1;
  for (int i = 0; i < total; i++) {
    L += Stored(items[(size_t)i].len);
    int more = (i < (n + 1) / 2 || L <= twoFifths) && L <= T - twoFifths;
    if (!more) {
      s = i + 1;
      break;
    }
  }
  if (s < 1) s = 1;
  if (s > total - 1) s = total - 1;
  int cap = pageSize - kHeader;
  auto bytes = [&](int from, int to) {
    int b = 0;
    for (int j = from; j < to; j++) b += Stored(items[(size_t)j].len);
    return b;
  };
  while (s > 1 && bytes(0, s) > cap) s--;
  while (s < total - 1 && bytes(s, total) > cap) s++;
  return s;
}

// How much of r, the first key of a new right page, its parent needs to
// keep: the shortest leading part that still sorts above l, the last key
// of the left page. A search only needs the separator to fall between the
// two, and a short one leaves room for more children in the parent. The
// cut is made where the bytes part and then checked with the tree's own
// order, which need not be bytewise; when it does not separate there, or
// the order is unknown, the whole key is kept.
int SeparatorLen(BTCompareFunc cmp, const char *l, int ln, const char *r, int rn) {
  if (!cmp) return rn;
  int n = ln < rn ? ln : rn, i = 0;
  while (i < n && l[i] == r[i]) i++;
  int m = i + 1;
  // A cut goes on to the end of a table's text column (its NUL) when
  // there is one: older versions read a text column cut short as no
  // column at all.
  const char *z = (const char *)memchr(r + i, 0, (size_t)(rn - i));
  if (z) m = (int)(z - r) + 1;
  if (m >= rn) return rn;
  if (cmp(r, m, l, ln) > 0 && cmp(r, m, r, rn) <= 0) return m;
  return rn;
}

void Fill(char *pg, const std::vector<BTSpan> &items, int from, int to) {
  for (int j = from; j < to; j++) InsertRaw(pg, j - from, items[(size_t)j].p, items[(size_t)j].len);
}

// The entries of a page in order, with one more at ins.
void Gather(const char *pg, int ins, const std::string &entry, std::vector<BTSpan> &items) {
  int n = NumEntries(pg);
  items.clear();
  items.reserve((size_t)n + 1);
  for (int i = 0; i < n; i++) {
    if (i == ins) items.push_back({entry.data(), (int)entry.size()});
    items.push_back({EntryAt(pg, i), EntryLen(pg, i)});
  }
  if (ins >= n) items.push_back({entry.data(), (int)entry.size()});
}

}  // namespace

BTree::BTree(const char *p, int oflags, int, int cbytes, int psize, int, Error *e)
    : cache(0),
      path(p),
      pageSize(4096),
      cacheBytes(cbytes),
      readOnly(0),
      swapped(0),
      metaOk(0),
      damage(nullptr),
      gen(1),
      lastLeaf(0),
      lastGen(0),
      workHeld(0),
      heldHelped(0),
      heldMisses(0),
      heldRetry(0) {
  btfile.file = &file;
  btfile.locked = btfile.exclusive = 0;
  btfile.pageIn = btfile.pageOut = 0;
  if (e->Test()) return;
  int acc = oflags & O_ACCMODE;
  if (acc == O_WRONLY) {
    errno = EINVAL;
    e->Sys("dbopen", p);
    return;
  }
  readOnly = acc == O_RDONLY;
  if (file.Open(p, !readOnly, (oflags & O_CREAT) != 0, "dbopen", e)) return;
  if (psize >= kMinPageSize && psize <= kMaxPageSize && !(psize & (psize - 1))) pageSize = psize;
  MakeCache(pageSize);
  Error e2;
  OpenMeta(pageSize, !readOnly, &e2);
}

BTree::~BTree() {
  for (BTreeScan *s : scans) {
    s->DropHeld();
    delete s;
  }
  scans.clear();
  if (cache && cache->IsLocked()) {
    Error e;
    cache->Flush(1, &e);
    cache->Unlock(&e);
  }
  delete cache;
}

void BTree::MakeCache(int ps) {
  delete cache;
  pageSize = ps;
  btfile.pageSize = ps;
  int maxb = cacheBytes / ps;
  cache = new PageCache(&btfile, maxb > 8 ? maxb : 8);
}

static int ReadMetaWords(PageFile &f, uint32_t w[6], Error *e) {
  char b[24];
  int got = f.ReadAt(0, b, 24, e);
  if (got < 0) return -1;
  if (got < 24) return 0;
  for (int i = 0; i < 6; i++) w[i] = Get32(b + 4 * i);
  return 1;
}

// Only a missing or empty file is new, and the whole zero pages that a
// creation cut short leaves behind (page 0 not yet written, page 1 zero or
// an empty leaf). Anything else that is not a meta page is damage, never written
// over: a torn or cut file still holds what the verifier must report.
int BTree::MetaState(int ps, uint32_t w[6], Error *e) {
  int64_t size = file.Size(e);
  if (size < 0) return kMetaFailed;
  if (size == 0) return kMetaNew;
  int r = ReadMetaWords(file, w, e);
  if (r < 0) return kMetaFailed;
  if (r == 0) {
    damage = "shorter than one page";
    return kMetaDamaged;
  }
  if (w[0] || w[1]) return kMetaRead;
  damage = size < ps ? "shorter than one page" : "meta page is zero";
  if (size < ps || size > 2 * (int64_t)ps) return kMetaDamaged;
  std::string got((size_t)size, '\0');
  if (file.ReadAt(0, &got[0], (int)size, e) != (int)size)
    return e->Test() ? kMetaFailed : kMetaDamaged;
  for (int i = 0; i < ps; i++)
    if (got[(size_t)i]) return kMetaDamaged;
  if (size > ps && got.find_first_not_of('\0', (size_t)ps) != std::string::npos) {
    // Only an empty leaf may stand at page 1: whole, or cut short by a
    // crash in its write (the creation writes it before the meta page).
    std::string leaf((size_t)ps, '\0');
    Init(&leaf[0], ps, 1, kLeaf);
    size_t n = (size_t)(size - ps);
    if (got.compare((size_t)ps, n, leaf, 0, n) != 0) return kMetaDamaged;
  }
  damage = nullptr;
  return kMetaNew;
}

void BTree::OpenMeta(int ps, int writable, Error *e) {
  if (cache->Lock(0, e)) return;
  uint32_t w[6] = {0, 0, 0, 0, 0, 0};
  int state = MetaState(ps, w, e);
  if (state == kMetaFailed || state == kMetaDamaged || (state == kMetaNew && !writable)) {
    cache->Unlock(e);
    return;
  }
  if (state == kMetaNew) {
    cache->Unlock(e);
    if (cache->Lock(1, e)) return;
    // Another process may have made the file meanwhile.
    state = MetaState(ps, w, e);
    if (state == kMetaFailed || state == kMetaDamaged) {
      cache->Unlock(e);
      return;
    }
    if (state == kMetaNew) {
      if (file.Size(e) > 0) file.Truncate(0, e);
      cache->RefreshCount(e, 1);
      Page *m = cache->GetNewPage(e);
      Page *root = m ? cache->GetNewPage(e) : 0;
      if (m && root && m->Number() == 0 && root->Number() == 1) {
        InitMeta(m->Data(), ps);
        Init(root->Data(), ps, 1, kLeaf);
        m->SetDirty();
        root->SetDirty();
      } else if (!e->Test()) {
        e->Set(ErrBTree::RootRead);
      }
      if (m) cache->Release(m);
      if (root) cache->Release(root);
      if (!e->Test()) cache->Flush(1, e);
      cache->Unlock(e);
      if (!e->Test()) metaOk = 1;
      return;
    }
    cache->Unlock(e);
    if (e->Test()) return;
    if (cache->Lock(0, e)) return;
  }
  int db1 = 0;
  if (w[0] == kMagic && w[1] == kVersion) {
  } else if (w[0] == kDb1Magic && w[1] == kDb1Version) {
    db1 = 1;
  } else if (w[0] == Swap32(kMagic) && w[1] == Swap32(kVersion)) {
    swapped = 1;
  } else if (w[0] == Swap32(kDb1Magic) && w[1] == Swap32(kDb1Version)) {
    swapped = db1 = 1;
  } else {
    damage = "not a table file";
    cache->Unlock(e);
    return;
  }
  uint32_t stored = swapped ? Swap32(w[2]) : w[2];
  int64_t size = file.Size(e);
  cache->Unlock(e);
  if (stored < kMinPageSize || stored > kMaxPageSize || (stored & (stored - 1))) {
    damage = "bad page size";
    return;
  }
  if (size < (int64_t)stored) {
    damage = "shorter than one page";
    return;
  }
  if (swapped) {
    // A 1.85 file keeps its library's flags in the last meta word after
    // conversion; our own files leave it 0.
    int db1tags = db1 || w[5] != 0;
    btfile.pageIn = db1tags ? SwapIn185 : SwapIn;
    btfile.pageOut = db1tags ? SwapOut185 : SwapOut;
  }
  if ((int)stored != pageSize) MakeCache((int)stored);
  if (db1 && writable) {
    if (cache->Lock(1, e)) return;
    int st;
    Page *m = cache->GetPage(0, &st, e);
    if (m) {
      char *pg = m->Data();
      if (Get32(pg) == kDb1Magic && Get32(pg + 4) == kDb1Version) {
        Put32(pg, kMagic);
        Put32(pg + 4, kVersion);
        m->SetDirty();
        cache->WritePage(m, 1, e);
      }
      cache->Release(m);
    }
    cache->Unlock(e);
    if (e->Test()) return;
  }
  metaOk = 1;
}

int BTree::Lock(int exclusive, Error *e) {
  if (e->Test()) return 1;
  if (!IsOpen()) {
    e->Set(ErrBTree::RootRead);
    return 1;
  }
  gen++;
  workHeld = 0;
  ordered.clear();
  for (BTreeScan *s : scans) s->DropHeld();
  return cache->Lock(exclusive && !readOnly, e);
}

int BTree::Unlock(Error *e) {
  if (!IsOpen()) return 1;
  gen++;
  workHeld = 0;
  ordered.clear();
  for (BTreeScan *s : scans) s->DropHeld();
  return cache->Unlock(e);
}

void BTree::Discard() {
  if (!IsOpen()) return;
  gen++;
  workHeld = 0;
  lastLeaf = 0;
  ordered.clear();
  for (BTreeScan *s : scans) s->DropHeld();
  cache->Discard();
}

int BTree::Sync(Error *e) {
  if (e->Test()) return 1;
  if (!IsOpen() || !cache->IsLocked()) return kNotLocked;
  return cache->Flush(1, e) ? 1 : 0;
}

// Pins page pgno and makes sure it is what it claims to be.
Page *BTree::Fetch(uint32_t pgno, int want, Error *e) {
  if (e->Test()) return 0;
  int st;
  Page *p = cache->GetPage(pgno, &st, e);
  if (!p) {
    if (!e->Test()) {
      StrNum n((int)pgno);
      e->Set(ErrBTree::BadPage) << n << path.c_str()
                                << (st == PageCache::kBeyondEnd ? "beyond the end of the file"
                                                                : "no buffer");
    }
    if (pgno == 1) e->Set(ErrBTree::RootRead);
    return 0;
  }
  const char *why = 0;
  char *pg = p->Data();
  if (Pgno(pg) != pgno) {
    why = "wrong page number";
  } else if (p->checked == 0 && pgno != 0) {
    int t = Type(pg);
    if ((t == kLeaf || t == kInternal) && !(Flags(pg) & kFree)) why = Check(pg, pageSize);
    p->checked = why ? -1 : 1;
  } else if (p->checked < 0) {
    why = "bad entries";
  }
  if (!why && want) {
    uint32_t f = Flags(pg);
    if ((f & kFree) || (int)(f & kTypeMask) != want) why = "wrong page type";
  }
  if (why) {
    StrNum n((int)pgno);
    e->Set(ErrBTree::BadPage) << n << path.c_str() << why;
    if (pgno == 1) e->Set(ErrBTree::RootCorrupt);
    cache->Release(p);
    return 0;
  }
  return p;
}

// Makes sure a node can be changed in place; 1 with e set when not.
int BTree::Writable(Page *p, Error *e) {
  if (p->checked == 2) return 0;
  if (Overlap(p->Data(), pageSize)) {
    p->checked = -1;
    StrNum n((int)p->Number());
    e->Set(ErrBTree::BadPage) << n << path.c_str() << "entries overlap";
    return 1;
  }
  p->checked = 2;
  return 0;
}

Page *BTree::Meta(Error *e) {
  int st;
  Page *m = cache->GetPage(0, &st, e);
  if (!m && !e->Test()) e->Set(ErrBTree::RootRead);
  return m;
}

// Pins the meta page for a change of the pinned leaf and makes the leaf
// writable; on failure releases both and returns null.
Page *BTree::MetaForChange(Page *leaf, Error *e) {
  Page *meta = Meta(e);
  if (!meta) {
    cache->Release(leaf);
    return nullptr;
  }
  if (Writable(leaf, e)) {
    cache->Release(leaf);
    cache->Release(meta);
    return nullptr;
  }
  return meta;
}

int BTree::CheckUse(Error *e) {
  if (e->Test()) return 1;
  if (!metaOk) {
    if (damage) e->Set(ErrBTree::BadPage) << "0" << path.c_str() << damage;
    e->Set(ErrBTree::RootRead);
    return 1;
  }
  return 0;
}

namespace {

// Binary search of a leaf of n entries: the position, and in *state
// whether the key is on (0), below (1) or above (2) the entry there.
int LeafPos(BTKey &key, const char *pg, int n, int *state) {
  int lo = 0, hi = n;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int c = key.Compare(KeyPtr(pg, mid), KeyLen(pg, mid));
    if (c == 0) {
      *state = 0;
      return mid;
    }
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < n) {
    *state = 1;
    return lo;
  }
  *state = n ? 2 : 1;
  return n ? n - 1 : 0;
}

// The entry of an internal node of n > 0 entries whose subtree holds key.
// Entry 0's key is never looked at.
int ChildPos(BTKey &key, const char *pg, int n) {
  int lo = 1, hi = n;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (key.Compare(KeyPtr(pg, mid), KeyLen(pg, mid)) >= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo - 1;
}

}  // namespace

// Tries the held path from the leaf upward. 1 when the held leaf answers
// (the leaf's entry of pth and *state are set); 0 when a descent is still
// needed, from page *from, with pth cut to the levels above it; -1 on error.
//
// A node can only answer for keys inside the range its parent gave it,
// which a search cannot see from the node alone: a key that lands on the
// first or last entry may belong to a neighbour. So the leaf answers only
// for keys above its first and below its last, an internal node only from
// an entry strictly between its second and its last, and otherwise the
// node above decides. The root's range is everything, so its answer
// always stands (the same as a descent from the root, without searching
// the root twice). A parent that answers with the held leaf confirms the
// leaf's answer; a higher node that answers with the child held before
// sends the search down that child again.
int BTree::HeldSearch(BTKey &key, std::vector<BTPathEntry> &pth, int *state, uint32_t *from,
                      Page **leaf, Error *e) {
  *from = 1;
  size_t depth = pth.size();
  BTPathEntry &lf = pth.back();
  Page *p = Fetch(lf.pgno, kLeaf, e);
  if (!p) return -1;
  const char *pg = p->Data();
  int n = NumEntries(pg);
  if (!n || depth == 1) {
    cache->Release(p);
    pth.clear();
    return 0;
  }
  // The first and last keys tell whether the leaf can answer, and where
  // the key lies in it when it cannot.
  int pos = 0, st = 1;
  int c = key.Compare(KeyPtr(pg, 0), KeyLen(pg, 0));
  if (c <= 0) {
    st = c ? 1 : 0;
  } else if (n == 1) {
    st = 2;
  } else if ((c = key.Compare(KeyPtr(pg, n - 1), KeyLen(pg, n - 1))) >= 0) {
    pos = n - 1;
    st = c ? 2 : 0;
  } else {
    lf.pos = LeafPos(key, pg, n, state);
    lf.n = n;
    if (leaf)
      *leaf = p;
    else
      cache->Release(p);
    return 1;
  }
  cache->Release(p);
  for (int j = (int)depth - 2; j >= 0; j--) {
    BTPathEntry &pe = pth[(size_t)j];
    Page *q = Fetch(pe.pgno, kInternal, e);
    if (!q) return -1;
    const char *qg = q->Data();
    int m = NumEntries(qg);
    if (!m) {
      cache->Release(q);
      pth.clear();
      return 0;
    }
    // The entry found is strictly between the second and the last when
    // the key is not below entry 2's key and is below entry m - 1's.
    if (j > 0 && !(m > 3 && key.Compare(KeyPtr(qg, 2), KeyLen(qg, 2)) >= 0 &&
                   key.Compare(KeyPtr(qg, m - 1), KeyLen(qg, m - 1)) < 0)) {
      cache->Release(q);
      continue;
    }
    int at = ChildPos(key, qg, m);
    uint32_t child = Child(qg, at);
    cache->Release(q);
    if (at == pe.pos && j + 2 == (int)depth) {
      // The held leaf again: its answer stands.
      lf.pos = pos;
      lf.n = n;
      *state = st;
      if (leaf && !(*leaf = Fetch(lf.pgno, kLeaf, e))) return -1;
      return 1;
    }
    pe.pos = at;
    pe.n = m;
    *from = child;
    pth.resize((size_t)j + 1);
    return 0;
  }
  pth.clear();
  return 0;
}

int BTree::Search(BTKey &key, std::vector<BTPathEntry> &pth, int *state, int held, Page **leaf,
                  Error *e) {
  if (e->Test()) {
    e->Set(ErrBTree::FindFailed);
    return 1;
  }
  uint32_t pgno = 1;
  heldHelped = 0;
  if (held && !pth.empty()) {
    int r = HeldSearch(key, pth, state, &pgno, leaf, e);
    if (r < 0) {
      pth.clear();
      return 1;
    }
    // It helped when it answered, or sent the search below the root.
    heldHelped = r > 0 || pth.size() > 1;
    if (r > 0) return 0;
    if (pgno < 2 && !pth.empty()) {
      e->Set(ErrBTree::CorruptSearch);
      return 1;
    }
  } else {
    pth.clear();
  }
  for (;;) {
    if (pth.size() > 40) {
      e->Set(ErrBTree::CorruptSearch);
      return 1;
    }
    Page *p = Fetch(pgno, 0, e);
    if (!p) {
      if (pgno != 1) e->Set(ErrBTree::ReadNode);
      return 1;
    }
    const char *pg = p->Data();
    int type = Type(pg), n = NumEntries(pg);
    if (Flags(pg) & kFree) type = 0;
    if (type == kLeaf) {
      int pos = LeafPos(key, pg, n, state);
      pth.push_back({pgno, pos, n});
      if (leaf)
        *leaf = p;
      else
        cache->Release(p);
      return 0;
    }
    if (type != kInternal || n == 0) {
      cache->Release(p);
      e->Set(ErrBTree::InvalidNode);
      return 1;
    }
    int pos = ChildPos(key, pg, n);
    pth.push_back({pgno, pos, n});
    uint32_t child = Child(pg, pos);
    cache->Release(p);
    if (child < 2) {
      e->Set(ErrBTree::CorruptSearch);
      return 1;
    }
    pgno = child;
  }
}

// The internal search cursor: the held path is used while it is true.
// When it has not helped the last few searches (keys far apart), it is
// tried only now and then: each try looks at pages that a descent from
// the root does without, so keys that come in no order pay for it.
int BTree::SearchWork(BTKey &key, int *state, Page **leaf, Error *e) {
  int held = workHeld && (heldMisses < 4 || ++heldRetry % 16 == 0);
  int r = Search(key, work, state, held, leaf, e);
  if (held && !r) heldMisses = heldHelped ? 0 : heldMisses + 1;
  workHeld = !r;
  return r;
}

// Extends pth from node pgno down its leftmost (or rightmost) edge.
int BTree::Descend(uint32_t pgno, int rightmost, std::vector<BTPathEntry> &pth, Error *e) {
  for (;;) {
    if (pth.size() > 40) {
      e->Set(ErrBTree::CorruptTree);
      return 1;
    }
    Page *p = Fetch(pgno, 0, e);
    if (!p) {
      e->Set(ErrBTree::ScanError);
      return 1;
    }
    const char *pg = p->Data();
    int type = Type(pg), n = NumEntries(pg);
    if (Flags(pg) & kFree) type = 0;
    int pos = rightmost && n ? n - 1 : 0;
    pth.push_back({pgno, pos, n});
    if (type == kLeaf) {
      cache->Release(p);
      return 0;
    }
    if (type != kInternal || n == 0) {
      cache->Release(p);
      e->Set(ErrBTree::CorruptTree);
      return 1;
    }
    pgno = Child(pg, pos);
    cache->Release(p);
    if (pgno < 2) {
      e->Set(ErrBTree::CorruptTree);
      return 1;
    }
  }
}

void BTree::SetOrderKnown(uint32_t pgno) {
  if (pgno >= ordered.size()) ordered.resize((size_t)pgno + 1 + pgno / 2);
  ordered[pgno] = 1;
}

int BTree::CheckOrder(BTCompareFunc cmp, const std::vector<BTPathEntry> &pth, Error *e) {
  if (!cmp || e->Test()) return 0;
  size_t j = 0;
  while (j < pth.size() && OrderKnown(pth[j].pgno)) j++;
  if (j == pth.size()) return 0;
  // The range each page must keep to comes from the pages above it.
  std::string lo, hi;
  int hasLo = 0, hasHi = 0;
  for (j = 0; j < pth.size(); j++) {
    const BTPathEntry &pe = pth[j];
    Page *p = Fetch(pe.pgno, 0, e);
    if (!p) return 1;
    const char *pg = p->Data();
    int n = NumEntries(pg), from = Type(pg) == kLeaf ? 0 : 1;
    if (!OrderKnown(pe.pgno)) {
      const char *why = 0;
      for (int i = from + 1; i < n && !why; i++)
        if (cmp(KeyPtr(pg, i - 1), KeyLen(pg, i - 1), KeyPtr(pg, i), KeyLen(pg, i)) >= 0)
          why = "keys out of order";
      if (!why && n > from && hasLo &&
          cmp(KeyPtr(pg, from), KeyLen(pg, from), lo.data(), (int)lo.size()) < 0)
        why = "keys below the range of its parent";
      if (!why && n > from && hasHi &&
          cmp(KeyPtr(pg, n - 1), KeyLen(pg, n - 1), hi.data(), (int)hi.size()) >= 0)
        why = "keys above the range of its parent";
      if (why) {
        StrNum num((int)pe.pgno);
        e->Set(ErrBTree::BadPage) << num << path.c_str() << why;
        cache->Release(p);
        return 1;
      }
      SetOrderKnown(pe.pgno);
    }
    if (!from && j + 1 < pth.size()) {
      // A leaf above the bottom of the path: the path is not the tree's.
      cache->Release(p);
      e->Set(ErrBTree::CorruptSearch);
      return 1;
    }
    if (from && pe.pos >= 0 && pe.pos < n) {
      if (pe.pos > 0) {
        lo.assign(KeyPtr(pg, pe.pos), (size_t)KeyLen(pg, pe.pos));
        hasLo = 1;
      }
      if (pe.pos + 1 < n) {
        hi.assign(KeyPtr(pg, pe.pos + 1), (size_t)KeyLen(pg, pe.pos + 1));
        hasHi = 1;
      }
    }
    cache->Release(p);
  }
  return 0;
}

Page *BTree::Alloc(uint32_t type, Page *meta, Error *e) {
  if (e->Test()) return 0;
  assert(meta->Number() == 0 && cache->IsExclusive());
  char *mp = meta->Data();
  uint32_t head = MetaFreeHead(mp);
  Page *p = 0;
  if (head) {
    if (head < 2 || head >= cache->PageCount()) cache->RefreshCount(e);
    if (head < 2 || head >= cache->PageCount()) {
      e->Set(ErrBTree::BadFreeList);
      return 0;
    }
    // Whatever its flags say, a page on the free list is free.
    int st;
    p = cache->GetPage(head, &st, e);
    if (!p) {
      e->Set(ErrBTree::BadFreeList);
      return 0;
    }
    uint32_t next = Next(p->Data());
    if (Pgno(p->Data()) != head || next == head ||
        (next && (next < 2 || next >= cache->PageCount()))) {
      cache->Release(p);
      e->Set(ErrBTree::BadFreeList);
      return 0;
    }
    SetMetaFreeHead(mp, next);
    meta->SetDirty();
    // The page's new content must reach the file after the meta page that
    // no longer lists it, and after what its freeing waited for (the
    // parent that dropped it). Both are written now, while nothing waits
    // for the page yet: a wait kept instead could later close a cycle,
    // when the page's next parent or the meta page comes to wait for it.
    cache->DropDependency(meta, p);
    if (cache->WriteDependencies(p, e) || cache->WritePage(meta, 0, e)) {
      cache->Release(p);
      return 0;
    }
    Init(p->Data(), pageSize, head, type);
    p->SetDirty();
  } else {
    p = cache->GetNewPage(e);
    if (!p) return 0;
    // The cache hands out new pages zeroed: only the header is needed.
    char *pg = p->Data();
    SetPgno(pg, p->Number());
    SetLower(pg, kHeader);
    SetUpper(pg, pageSize);
    SetFlags(pg, type);
    p->SetDirty();
  }
  p->checked = 2;
  SetOrderKnown(p->Number());
  return p;
}

void BTree::Free(Page *p, Page *meta, Page *parent) {
  assert(p->Number() > 1 && meta->Number() == 0);
  char *mp = meta->Data();
  char *pg = p->Data();
  SetNext(pg, MetaFreeHead(mp));
  SetFlags(pg, Flags(pg) | kFree);
  SetMetaFreeHead(mp, p->Number());
  p->SetDirty();
  meta->SetDirty();
  // The page is marked free in the file only once the parent that drops
  // it no longer refers to it there; a parent still waiting for the page
  // never referred to it in the file.
  if (parent) {
    parent->SetDirty();
    if (!cache->Waits(parent, p)) cache->AddDependency(p, parent);
    cache->WaitForHolders(p, parent);
  }
  cache->AddDependency(meta, p);
}

int BTree::WriteChain(BTData &val, Page *meta, Page *, uint32_t *first, Error *e) {
  int d = val.Size();
  int per = pageSize - kHeader;
  Page *prev = 0;
  *first = 0;
  for (int off = 0; off < d; off += per) {
    Page *p = Alloc(kOverflow, meta, e);
    if (!p) {
      e->Set(ErrBTree::AllocSpace);
      break;
    }
    int n = d - off < per ? d - off : per;
    if (val.ReadAt(off, n, p->Data() + kHeader)) {
      cache->Release(p);
      e->Set(ErrBTree::NoMemory);
      break;
    }
    if (prev) {
      SetNext(prev->Data(), p->Number());
      cache->AddDependency(prev, p);
      cache->Release(prev);
    } else {
      *first = p->Number();
    }
    prev = p;
  }
  if (prev) cache->Release(prev);
  if (e->Test()) {
    e->Set(ErrBTree::OverflowWrite);
    return 1;
  }
  return 0;
}

int BTree::FreeChain(const char *tag, Page *meta, Page *leaf, Error *e, int checkOnly) {
  uint32_t first = Get32(tag);
  uint64_t total = Get32(tag + 4);
  int per = pageSize - kHeader;
  uint64_t count = (total + per - 1) / per;
  if (count > cache->PageCount()) cache->RefreshCount(e);
  if (count > cache->PageCount()) {
    StrNum n((int)first);
    e->Set(ErrBTree::BadPage) << n << path.c_str() << "overflow chain longer than the file";
    return 1;
  }
  // The whole chain is checked before a page of it is freed: a chain
  // freed in part would leave the entry pointing into the free list.
  uint32_t pgno = first;
  for (uint64_t i = 0; i < count; i++) {
    Page *p = Fetch(pgno, kOverflow, e);
    if (!p) return 1;
    pgno = Next(p->Data());
    cache->Release(p);
  }
  if (checkOnly) return 0;
  pgno = first;
  // A chain the leaf still waits for is not yet in the file, nor referred
  // to there; any other is freed in the file only after the leaf, and
  // after the pages the entry was copied from.
  int fresh = 0;
  for (uint64_t i = 0; i < count && !e->Test(); i++) {
    Page *p = Fetch(pgno, kOverflow, e);
    if (!p) break;
    if (i == 0) fresh = cache->Waits(leaf, p);
    uint32_t next = Next(p->Data());
    Free(p, meta, fresh ? 0 : leaf);
    cache->Release(p);
    pgno = next;
  }
  return e->Test() ? 1 : 0;
}

int BTree::ReadValue(const char *pg, int pos, BTData &val, Error *e) {
  const char *ent = EntryAt(pg, pos);
  int k = KeyLen(pg, pos), d = DataLen(pg, pos);
  if (EntryFlags(pg, pos) == kInPlace) {
    val.Set(0, d, ent + kLeafHead + k);
    return 0;
  }
  const char *tag = ent + kLeafHead + k;
  uint32_t pgno = Get32(tag);
  uint64_t total = Get32(tag + 4);
  int per = pageSize - kHeader;
  uint64_t count = (total + per - 1) / per;
  if (count > cache->PageCount()) cache->RefreshCount(e);
  if (count > cache->PageCount() || total > 0x7fffffffu) {
    StrNum n((int)pgno);
    e->Set(ErrBTree::BadPage) << n << path.c_str() << "overflow chain longer than the file";
    e->Set(ErrBTree::Retrieve);
    return 1;
  }
  if (val.SetSize((int)total)) {
    e->Set(ErrBTree::OutOfMemory);
    return 1;
  }
  uint64_t off = 0;
  while (off < total) {
    Page *p = Fetch(pgno, kOverflow, e);
    if (!p) {
      e->Set(ErrBTree::Retrieve);
      return 1;
    }
    int n = total - off < (uint64_t)per ? (int)(total - off) : per;
    val.WriteAt((int)off, n, p->Data() + kHeader);
    pgno = Next(p->Data());
    cache->Release(p);
    off += (uint64_t)n;
  }
  return 0;
}

int BTree::Get(BTKey &key, BTData &val, Error *e) {
  if (e->Test()) return kFail;
  if (!IsOpen() || !cache->IsLocked()) return kNotLocked;
  if (CheckUse(e)) return kFail;
  std::vector<BTPathEntry> &pth = work;
  int state;
  Page *leaf = 0;
  if (SearchWork(key, &state, &leaf, e)) return kFail;
  if (state != 0) {
    cache->Release(leaf);
    return kNotFound;
  }
  int r = ReadValue(leaf->Data(), pth.back().pos, val, e);
  cache->Release(leaf);
  if (r) workHeld = 0;
  return r ? kFail : kOk;
}

int BTree::Put(BTKey &key, BTData &val, Error *e) {
  if (e->Test()) return kFail;
  if (readOnly) return kReadOnly;
  if (!IsOpen() || !cache->IsExclusive()) return kNotLocked;
  int k = key.Size(), d = val.Size();
  if (k > MaxKey(pageSize) || d > kMaxData) return kTooBig;
  if (CheckUse(e)) return kFail;
  for (BTreeScan *s : scans) s->SaveKey();
  if (lastLeaf && lastGen == gen) {
    int r = AppendFast(key, val, e);
    if (r >= 0) return r;
  }
  gen++;
  lastLeaf = 0;
  std::vector<BTPathEntry> &pth = work;
  int state;
  Page *leaf = 0;
  if (SearchWork(key, &state, &leaf, e)) return kFail;
  Page *meta = MetaForChange(leaf, e);
  if (!meta) return kFail;
  if (CheckOrder(key.CompareFunc(), pth, e)) {
    cache->Release(leaf);
    cache->Release(meta);
    workHeld = 0;
    e->Set(ErrBTree::AddEntry);
    return kFail;
  }
  char *pg = leaf->Data();
  int pos = pth.back().pos;
  int result = kOk, ins;
  int rightmost = 1;
  for (size_t j = 0; j + 1 < pth.size(); j++)
    if (pth[j].pos != pth[j].n - 1) rightmost = 0;
  // A replaced entry stays in the leaf until every page this put needs is
  // taken: taking one from the free list may write the leaf, which must
  // then still hold the old row. Its overflow chain is freed only once the
  // new entry is in, so that the new chain never reuses the old one's pages
  // while the leaf in the file still refers to them.
  std::string oldEntry, oldTag;
  int drop = -1;
  if (state == 0) {
    const char *ent = pg + Slot(pg, pos);
    oldEntry.assign(ent, (size_t)EntryLen(pg, pos));
    if (EntryFlags(pg, pos) == kBigData) {
      oldTag.assign(KeyPtr(pg, pos) + KeyLen(pg, pos), 8);
      // A damaged chain fails the put before anything changes.
      if (FreeChain(oldTag.data(), meta, leaf, e, 1)) e->Set(ErrBTree::RemoveReplace);
    }
    drop = pos;
    ins = pos;
    result = kReplaced;
  } else {
    ins = pos + (state == 2);
  }
  if (!e->Test() && (ins < 0 || ins > NumEntries(pg))) e->Set(ErrBTree::InsertLocation);
  int M = MaxInPage(pageSize);
  int kd = k + d, ovf, split;
  // Room is judged as if the replaced entry were gone.
  if (drop >= 0) RemoveRaw(pg, drop);
  int fits = Fits(pg, kd), fitsTag = Fits(pg, k + kTagSize);
  if (drop >= 0) InsertRaw(pg, drop, oldEntry.data(), (int)oldEntry.size());
  if (fits) {
    ovf = kd > M;
    split = 0;
  } else if (kd > M || d >= M / 4) {
    ovf = 1;
    split = !fitsTag;
  } else {
    ovf = 0;
    split = 1;
  }
  std::string &entry = entryBuf;
  uint32_t first = 0;
  if (!e->Test()) {
    entry.resize((size_t)(kLeafHead + k + (ovf ? kTagSize : d)));
    Put32(&entry[0], (uint32_t)k);
    Put32(&entry[4], (uint32_t)(ovf ? kTagSize : d));
    entry[8] = (char)(ovf ? kBigData : kInPlace);
    // The key and value are copied into the entry made for them.
    if (key.ReadAt(0, k, &entry[kLeafHead])) e->Set(ErrBTree::NoMemory);
    if (e->Test()) {
    } else if (ovf) {
      if (!WriteChain(val, meta, leaf, &first, e)) {
        Put32(&entry[(size_t)(kLeafHead + k)], first);
        Put32(&entry[(size_t)(kLeafHead + k + 4)], (uint32_t)d);
      }
    } else if (val.ReadAt(0, d, &entry[(size_t)(kLeafHead + k)])) {
      e->Set(ErrBTree::NoMemory);
    }
  }
  Page *chain = 0;
  if (first && !e->Test()) {
    int st;
    chain = cache->GetPage(first, &st, e);
  }
  if (!e->Test()) {
    if (!split) {
      if (drop >= 0) RemoveRaw(pg, drop);
      InsertRaw(pg, ins, entry.data(), (int)entry.size());
      leaf->SetDirty();
      if (chain) cache->AddDependency(leaf, chain);
      if (rightmost && ins == NumEntries(pg) - 1 && !chain) {
        lastLeaf = leaf->Number();
        lastGen = gen;
      }
    } else {
      int append = state == 2 && ins == NumEntries(pg);
      for (auto &pe : pth)
        if (pe.pos != pe.n - 1) append = 0;
      workHeld = 0;
      Split s = {leaf, 1, (int)pth.size() - 1, ins, drop, &entry, append, chain,
                 0,    0, key.CompareFunc()};
      if (SplitNode(pth, s, meta, e)) e->Set(ErrBTree::InsertTree);
    }
  }
  if (!e->Test() && !oldTag.empty() && FreeChain(oldTag.data(), meta, leaf, e))
    e->Set(ErrBTree::RemoveReplace);
  if (chain) cache->Release(chain);
  cache->Release(leaf);
  cache->Release(meta);
  if (e->Test()) {
    lastLeaf = 0;
    workHeld = 0;
    e->Set(ErrBTree::AddEntry);
    return kFail;
  }
  return result;
}

// Adds a key above every key of the tree to the rightmost leaf that the
// last put left behind, without a search. -1 when the normal path must
// be taken.
int BTree::AppendFast(BTKey &key, BTData &val, Error *e) {
  int k = key.Size(), d = val.Size();
  if (k + d > MaxInPage(pageSize)) return -1;
  int st;
  Page *leaf = cache->GetPage(lastLeaf, &st, e);
  if (!leaf) {
    e->Clear();
    return -1;
  }
  char *pg = leaf->Data();
  int n = NumEntries(pg);
  if (leaf->checked != 2 || Type(pg) != kLeaf || n == 0 || !Fits(pg, k + d) ||
      key.Compare(KeyPtr(pg, n - 1), KeyLen(pg, n - 1)) <= 0) {
    cache->Release(leaf);
    return -1;
  }
  // The entry is made in place, in the free space below the lowest one;
  // it becomes part of the page only with its slot.
  int len = kLeafHead + k + d, upper = Upper(pg) - Align4(len);
  char *ent = pg + upper;
  if (key.ReadAt(0, k, ent + kLeafHead) || val.ReadAt(0, d, ent + kLeafHead + k)) {
    cache->Release(leaf);
    return -1;
  }
  Put32(ent, (uint32_t)k);
  Put32(ent + 4, (uint32_t)d);
  ent[8] = (char)kInPlace;
  if (Align4(len) > len) memset(ent + len, 0, (size_t)(Align4(len) - len));
  SetSlot(pg, n, upper);
  SetUpper(pg, upper);
  SetLower(pg, Lower(pg) + 2);
  leaf->SetDirty();
  cache->Release(leaf);
  gen++;
  lastGen = gen;
  for (BTreeScan *s : scans) s->valid = 0;
  return kOk;
}

// Page to holds entries copied from page from. It waits for what from
// waited for on their behalf: the children or overflow chains they refer
// to that are not yet in the file. What else from waits for (its parent,
// when it was rewritten in place) is from's own.
void BTree::CopyWaits(Page *to, Page *from) {
  const char *pg = to->Data();
  int n = NumEntries(pg), leaf = Type(pg) == kLeaf;
  for (int i = 0; i < n; i++) {
    if (leaf && EntryFlags(pg, i) != kBigData) continue;
    uint32_t ref = leaf ? Get32(KeyPtr(pg, i) + KeyLen(pg, i)) : Child(pg, i);
    cache->CopyDependency(to, from, ref);
  }
}

// Splits a full leaf or node with the new entry: the left part stays in
// the page (for the root, it moves to a new page, as does the right
// part), the right part goes to one new page, and the parent gets an
// entry for it. Pages are taken before anything changes, since taking one
// from the free list may write pages.
int BTree::SplitNode(std::vector<BTPathEntry> &pth, const Split &s, Page *meta, Error *e) {
  Page *node = s.node;
  char *pg = node->Data();
  uint32_t type = s.leaf ? kLeaf : kInternal;
  const std::string &entry = *s.entry;
  int isRoot = node->Number() == 1;
  Page *right = Alloc(type, meta, e);
  Page *left = right && isRoot ? Alloc(type, meta, e) : node;
  if (!right || !left || e->Test()) {
    if (right) cache->Release(right);
    e->Set(ErrBTree::AllocNode);
    return 1;
  }
  // The entry replaced goes only now that the pages are taken.
  if (s.drop >= 0) RemoveRaw(pg, s.drop);
  int n = NumEntries(pg);
  if (s.append) {
    // Ascending keys: the page keeps its entries and the new one starts
    // the next page, so that such pages end full.
    InsertRaw(right->Data(), 0, entry.data(), (int)entry.size());
    if (isRoot) {
      memcpy(left->Data(), pg, (size_t)pageSize);
      SetPgno(left->Data(), left->Number());
      CopyWaits(left, node);
      if (!s.leaf) node->SetDirty();
      cache->AddHolder(left, node);
    }
    if (s.leaf && !s.ref) {
      lastLeaf = right->Number();
      lastGen = gen;
    }
  } else {
    // The entries are read from a copy while the page is rewritten.
    pageCopy.assign(pg, (size_t)pageSize);
    std::vector<BTSpan> &items = splitItems;
    Gather(pageCopy.data(), s.ins, entry, items);
    int T = (int)entry.size() + 2 + (pageSize - kHeader - FreeSpace(pg));
    int sp = SplitPoint(items, n, T, pageSize);
    Init(left->Data(), pageSize, left->Number(), type);
    Fill(left->Data(), items, 0, sp);
    Fill(right->Data(), items, sp, (int)items.size());
    CopyWaits(right, node);
    if (left != node) CopyWaits(left, node);
    node->SetDirty();
    cache->AddHolder(right, node);
    if (left != node) cache->AddHolder(left, node);
  }
  // A node that kept its entries is left as it is; a leaf's left part
  // always counts as changed and waits for the new entry's chain.
  int leftChanged = s.leaf || !s.append;
  if (leftChanged) left->SetDirty();
  right->SetDirty();
  if (s.ref) {
    if (leftChanged) cache->AddDependency(left, s.ref);
    cache->AddDependency(right, s.ref);
  }
  const char *lp = left->Data(), *rp = right->Data();
  int ln = NumEntries(lp) - 1;
  int sl = KeyLen(rp, 0);
  if (ln >= 0) sl = SeparatorLen(s.cmp, KeyPtr(lp, ln), KeyLen(lp, ln), KeyPtr(rp, 0), sl);
  std::string sep(KeyPtr(rp, 0), (size_t)sl);
  // A child rewritten in place must reach the file after this node.
  int childWaits = s.child && s.rewritten && !cache->Waits(node, s.child);
  int r = 0;
  if (isRoot) {
    Init(pg, pageSize, 1, kInternal);
    std::string e0 = InternalEntry("", 0, left->Number());
    std::string e1 = InternalEntry(sep.data(), (int)sep.size(), right->Number());
    InsertRaw(pg, 0, e0.data(), (int)e0.size());
    InsertRaw(pg, 1, e1.data(), (int)e1.size());
    node->SetDirty();
    cache->AddDependency(node, left);
    cache->AddDependency(node, right);
    if (childWaits) cache->AddDependency(s.child, node);
    cache->Release(left);
  } else {
    if (childWaits) cache->AddDependency(s.child, node);
    r = InsertParent(pth, s.level - 1, node, right, sep, meta, !s.append, e);
  }
  if (r && !s.leaf) e->Set(ErrBTree::InsertNode);
  cache->Release(right);
  return r;
}

// Gives the node at level an entry for right, split off its child, which
// keeps its page. A child rewritten in place (it lost the keys that right
// now holds) must reach the file after the node that sends those keys to
// right, unless the node's copy in the file never referred to the child.
// A full node splits the same way, its left part staying in place.
int BTree::InsertParent(std::vector<BTPathEntry> &pth, int level, Page *child, Page *right,
                        const std::string &sep, Page *meta, int rewritten, Error *e) {
  if (level < 0) {
    e->Set(ErrBTree::CorruptTree);
    return 1;
  }
  Page *par = Fetch(pth[(size_t)level].pgno, kInternal, e);
  if (par && Writable(par, e)) {
    cache->Release(par);
    par = 0;
  }
  if (!par) {
    e->Set(ErrBTree::AllocNode);
    return 1;
  }
  char *pp = par->Data();
  int pos = pth[(size_t)level].pos, n = NumEntries(pp);
  if (pos >= n || Child(pp, pos) != child->Number()) {
    cache->Release(par);
    e->Set(ErrorOf(E_FATAL, 0, EV_FAULT, 0, 0), "Trying to replace non-existent entry");
    e->Set(ErrorOf(E_FAILED, 0, EV_FAULT, 0, 0), "BTInternalNode::replaceRef");
    return 1;
  }
  std::string ent = InternalEntry(sep.data(), (int)sep.size(), right->Number());
  int k = (int)sep.size();
  if (Fits(pp, k)) {
    InsertRaw(pp, pos + 1, ent.data(), (int)ent.size());
    par->SetDirty();
    cache->AddDependency(par, right);
    if (rewritten && !cache->Waits(par, child)) cache->AddDependency(child, par);
    cache->Release(par);
    return 0;
  }
  // Ascending keys: a node on the right edge of the tree that overflows
  // with an entry after all of its own, for a child that kept its
  // entries, stays as it is, and the entry starts a new node to its right.
  int append = !rewritten && pos == n - 1;
  for (int j = 0; append && j < level; j++)
    if (pth[(size_t)j].pos != pth[(size_t)j].n - 1) append = 0;
  Split s = {par, 0, level, pos + 1, -1, &ent, append, right, child, rewritten, nullptr};
  int r = SplitNode(pth, s, meta, e);
  cache->Release(par);
  return r;
}

int BTree::Delete(BTKey &key, Error *e) {
  if (e->Test()) return kFail;
  if (readOnly) return kReadOnly;
  if (!IsOpen() || !cache->IsExclusive()) return kNotLocked;
  if (CheckUse(e)) return kFail;
  for (BTreeScan *s : scans) s->SaveKey();
  gen++;
  lastLeaf = 0;
  std::vector<BTPathEntry> &pth = work;
  int state;
  Page *leaf = 0;
  if (SearchWork(key, &state, &leaf, e)) return kFail;
  Page *meta = state == 0 ? MetaForChange(leaf, e) : nullptr;
  if (state == 0 && !meta) return kFail;
  // A key not found in a tree out of order may well be there.
  if (CheckOrder(key.CompareFunc(), pth, e)) {
    cache->Release(leaf);
    if (meta) cache->Release(meta);
    workHeld = 0;
    e->Set(ErrBTree::CantDelete);
    return kFail;
  }
  if (state != 0) {
    cache->Release(leaf);
    return kNotFound;
  }
  char *pg = leaf->Data();
  int pos = pth.back().pos;
  if (pos < 0 || pos >= NumEntries(pg)) {
    e->Set(ErrBTree::DeleteUnpositioned);
  } else if (EntryFlags(pg, pos) == kBigData) {
    FreeChain(KeyPtr(pg, pos) + KeyLen(pg, pos), meta, leaf, e);
  }
  if (!e->Test()) {
    RemoveRaw(pg, pos);
    leaf->SetDirty();
    if (NumEntries(pg) == 0 && leaf->Number() != 1) {
      workHeld = 0;
      RemoveParent(pth, (int)pth.size() - 2, meta, leaf, e);
    }
  }
  cache->Release(leaf);
  cache->Release(meta);
  if (e->Test()) {
    workHeld = 0;
    e->Set(ErrBTree::CantDelete);
    return kFail;
  }
  return kOk;
}

// Removes the reference to child (freeing it) from the node at level.
int BTree::RemoveParent(std::vector<BTPathEntry> &pth, int level, Page *meta, Page *child,
                        Error *e) {
  if (level < 0) {
    e->Set(ErrBTree::CorruptTree);
    return 1;
  }
  Page *par = Fetch(pth[(size_t)level].pgno, kInternal, e);
  if (par && Writable(par, e)) {
    cache->Release(par);
    par = 0;
  }
  if (!par) return 1;
  char *pp = par->Data();
  int pos = pth[(size_t)level].pos, n = NumEntries(pp);
  if (pos >= n || Child(pp, pos) != child->Number()) {
    cache->Release(par);
    e->Set(ErrorOf(E_FATAL, 0, EV_FAULT, 0, 0), "Trying to remove non-existent entry");
    return 1;
  }
  Free(child, meta, par);
  par->SetDirty();
  int r = 0;
  if (n == 1) {
    if (par->Number() == 1)
      Init(pp, pageSize, 1, kLeaf);
    else
      r = RemoveParent(pth, level - 1, meta, par, e);
    cache->Release(par);
    return r;
  }
  if (pos == 0) {
    int leftmost = 1;
    for (int j = 0; j < level; j++)
      if (pth[(size_t)j].pos != 0) leftmost = 0;
    if (leftmost) {
      Put32((char *)EntryAt(pp, 0) + 4, Child(pp, 1));
      RemoveRaw(pp, 1);
    } else {
      RemoveRaw(pp, 0);
    }
  } else {
    RemoveRaw(pp, pos);
  }
  if (par->Number() == 1 && NumEntries(pp) == 1) {
    Page *c = Fetch(Child(pp, 0), 0, e);
    int t = c ? Type(c->Data()) : 0;
    if (c && ((Flags(c->Data()) & kFree) || (t != kLeaf && t != kInternal))) {
      cache->Release(c);
      c = 0;
      e->Set(ErrBTree::InvalidNode);
    }
    if (c) {
      memcpy(pp, c->Data(), (size_t)pageSize);
      SetPgno(pp, 1);
      par->checked = c->checked;
      CopyWaits(par, c);
      Free(c, meta, par);
      cache->AddHolder(par, c);
      cache->Release(c);
    }
  }
  cache->Release(par);
  return e->Test() ? 1 : 0;
}

BTreeScan *BTree::NewCursor(Error *e) {
  if (e->Test()) return 0;
  BTreeScan *s = new BTreeScan(this);
  scans.push_back(s);
  return s;
}

void BTree::FreeCursor(BTreeScan *s, Error *e) {
  for (size_t i = 0; i < scans.size(); i++)
    if (scans[i] == s) {
      s->DropHeld();
      delete s;
      scans.erase(scans.begin() + (long)i);
      return;
    }
  e->Set(ErrBTree::BadCursor);
}
