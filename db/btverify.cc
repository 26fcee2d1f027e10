// The B-tree verifier: walks the free list and the tree, checks every node
// and reports pages that nothing refers to. It reads through the cache
// and never writes.
#include <string>
#include <vector>

#include "btpage.h"
#include "btree.h"

using namespace BTPage;

// Checks a B-tree in three passes that share one mark per page: the free list, then the tree from
// page 1 down, then a sweep for pages left unmarked. Run drives them and sets the page count and
// size that the others rely on. Node recurses; it has Validate check a node's layout, which
// follows big values through Chain, and then compares keys through Descending. The previous key,
// pending separator and first leaf's depth carry over between nodes, so children must be visited
// in slot order.
class BTVerifier {
 public:
  BTVerifier(BTree *t, BTKey &k, FILE *o)
      : tree(t), key(k), out(o), haveLast(0), haveSep(0), leafDepth(-1) {}
  int Run(Error *e);

 private:
  Page *Read(uint32_t pgno, int *status, Error *e);
  int Node(uint32_t pgno, const char *pg, int depth, Error *e);
  int Validate(uint32_t pgno, const char *pg, Error *e);
  int Chain(const char *tag, Error *e);
  int Descending(const char *k, int len);
  void Dump(uint32_t pgno, const char *pg);

  BTree *tree;
  // Descending loads the earlier key into this before it compares, so whatever the caller's key
  // held is lost.
  BTKey &key;
  FILE *out;
  // One mark per page, set by the free list walk, Node and Chain; Run's last pass reports pages
  // without one.
  std::vector<char> seen;
  // The latest leaf key in walk order. It is carried from leaf to leaf, so order is checked across
  // their borders too.
  std::string last;
  int haveLast;
  // The separator over the keys next in the walk: none may sort below it.
  std::string sep;
  int haveSep;
  // -1 until the first leaf is reached; the root counts as depth 0.
  int leafDepth;
  uint32_t npages;
  int psize;
};

// The cache's error stays in a local, so an unreadable page leaves the caller's Error alone; the
// null page and the status tell of it.
Page *BTVerifier::Read(uint32_t pgno, int *status, Error *e) {
  Error e2;
  Page *p = tree->cache->GetPage(pgno, status, &e2);
  (void)e;
  return p;
}

// Returns 1 when k sorts below the previous key or the separator, 2 when it equals the previous
// key, else 0. A leaf key replaces the previous one even when misplaced: for 5, 9, 3, 4 only the 3
// is reported.
int BTVerifier::Descending(const char *k, int len) {
  int bad = 0;
  if (haveLast) {
    key.Set(0, (int)last.size(), last.data());
    int c = key.Compare(k, len);
    bad = c > 0 ? 1 : c == 0 ? 2 : 0;
  }
  if (!bad && haveSep) {
    key.Set(0, (int)sep.size(), sep.data());
    // Equality passes here, since a separator may be the same as the first key below it.
    bad = key.Compare(k, len) > 0;
  }
  haveSep = 0;
  last.assign(k, (size_t)len);
  haveLast = 1;
  return bad;
}

int BTVerifier::Chain(const char *tag, Error *e) {
  uint32_t pgno = Get32(tag);
  uint64_t total = Get32(tag + 4);
  int per = psize - kHeader;
  // Rounds up: with 1000 usable bytes a page, a total of 2500 gives (2500 + 999) / 1000 = 3 pages,
  // and 0 gives none. This count ends the loop, not the link in the last page.
  uint64_t count = (total + per - 1) / per;
  for (uint64_t i = 0; i < count; i++) {
    if (pgno < 2 || pgno >= npages || seen[pgno]) return 1;
    int st;
    Page *p = Read(pgno, &st, e);
    if (!p) return 1;
    const char *pg = p->Data();
    int ok = Pgno(pg) == pgno && (Flags(pg) & (kTypeMask | kFree)) == kOverflow;
    uint32_t next = Next(pg);
    tree->cache->Release(p);
    if (!ok) return 1;
    // Marked after the checks, so a refused page can still turn up in Run's final sweep.
    seen[pgno] = 1;
    pgno = next;
  }
  return 0;
}

// The node's own checks; 0 when it validates.
int BTVerifier::Validate(uint32_t pgno, const char *pg, Error *e) {
  int type = Type(pg);
  int lower = Lower(pg), upper = Upper(pg);
  if (lower < kHeader || (lower - kHeader) % 2 || lower > upper || upper > psize) return 1;
  int n = NumEntries(pg);
  if (n == 0) {
    if (type == kLeaf && pgno != 1)
      fprintf(stderr, "leaf page %u in tree has zero entries!\n", pgno);
    if (type == kInternal) {
      fprintf(stderr, "internal page %u in tree has zero entries!\n", pgno);
      return 1;
    }
  }
  int bad = 0;
  for (int i = 0; i < n; i++) {
    int off = Slot(pg, i);
    if (off < upper || off > psize - kLeafHead) return 1;
    // Summed in 64 bits, so two large lengths cannot wrap to a small total that passes.
    uint64_t len = kLeafHead + (uint64_t)Get32(pg + off);
    unsigned f = (unsigned char)pg[off + 8];
    if (type == kLeaf) {
      len += Get32(pg + off + 4);
      if (len > (uint64_t)(psize - off)) return 1;
      if (f != kInPlace && f != kBigData) {
        fprintf(out, "bad flags %x pg %u item %d\n", f, pgno, i);
        bad = 1;
        continue;
      }
      if (f == kBigData) {
        // The tag follows the key as the entry's data. Its size is tested first because Chain
        // reads it without a check.
        if (Get32(pg + off + 4) != kTagSize || Chain(pg + off + kLeafHead + Get32(pg + off), e))
          bad = 1;
      }
    } else {
      if (len > (uint64_t)(psize - off)) return 1;
      if (f != 0) {
        fprintf(out, "internal bad flags %x pg %u item %d\n", f, pgno, i);
        bad = 1;
      }
    }
  }
  return bad;
}

int BTVerifier::Node(uint32_t pgno, const char *pg, int depth, Error *e) {
  int type = Type(pg);
  if (Flags(pg) & kFree) type = 0;
  if (type != kLeaf && type != kInternal) {
    fprintf(out, "unknown node type!\n");
    return 1;
  }
  // A refused node is not descended into, so pages below it may be reported later as not visited.
  if (Validate(pgno, pg, e)) {
    fprintf(out, "node does not validate!\n");
    return 1;
  }
  int n = NumEntries(pg);
  int problem = 0;
  if (type == kLeaf) {
    for (int i = 0; i < n; i++) {
      const char *ent = pg + Slot(pg, i);
      // A key equal to the one before is there twice.
      int d = Descending(ent + kLeafHead, (int)Get32(ent));
      if (d) {
        fprintf(out,
                d == 1 ? "decending key on leaf @ pg %u pos %d\n"
                       : "duplicate key on leaf @ pg %u pos %d\n",
                pgno, i);
        problem = 1;
      }
    }
    if (leafDepth < 0) {
      leafDepth = depth;
    } else if (leafDepth != depth) {
      fprintf(out, "leafs at inconsistant levels! was %d now %d\n", leafDepth, depth);
      problem = 1;
    }
    return problem;
  }
  if (depth > 64) return 1;
  for (int i = 0; i < n; i++) {
    const char *ent = pg + Slot(pg, i);
    if (i > 0) {
      // Separators are checked against the keys before them but do not
      // replace them: a separator may be shorter than the key it stands for.
      std::string keep = last;
      int had = haveLast;
      if (Descending(ent + kLeafHead, (int)Get32(ent)) == 1) {
        fprintf(out, "decending internal key @ pg %u pos %d\n", pgno, i);
        problem = 1;
      }
      last = keep;
      haveLast = had;
      sep.assign(ent + kLeafHead, (size_t)Get32(ent));
      haveSep = 1;
    }
    uint32_t child = Get32(ent + 4);
    if (child < 2 || child >= npages) {
      fprintf(out, "page %u out of range\n", child);
      problem = 1;
      continue;
    }
    if (seen[child]) {
      fprintf(out, "page %u visited twice in tree\n", child);
      problem = 1;
      continue;
    }
    // Marked before the descent, so a link from below back to this page is caught instead of
    // recursing again.
    seen[child] = 1;
    int st;
    Page *c = Read(child, &st, e);
    int bad = !c || Pgno(c->Data()) != child;
    if (!bad) bad = Node(child, c->Data(), depth + 1, e);
    // Released after the recursion, because Node reads the entries straight from the cached page.
    if (c) tree->cache->Release(c);
    if (bad) {
      fprintf(out, "problem on node %u\n", child);
      problem = 1;
    }
  }
  return problem;
}

void BTVerifier::Dump(uint32_t pgno, const char *pg) {
  uint32_t f = Flags(pg);
  int type = (int)(f & kTypeMask);
  int n = NumEntries(pg);
  // Pages come here without Validate, so an impossible slot count is dropped and each offset is
  // tested before use.
  if (Lower(pg) < kHeader || Lower(pg) > psize) n = 0;
  std::string words = (f & kFree) ? "Free " : "";
  if (type == kLeaf) words += "Leaf";
  if (type == kInternal) words += "Internal";
  if (type == kOverflow) words += "Overflow";
  fprintf(out, "%s Node Page %u with %d entries (%d bytes free):\n", words.c_str(), pgno, n,
          FreeSpace(pg));
  if (type != kLeaf && type != kInternal) return;
  for (int i = 0; i < n; i++) {
    int off = Slot(pg, i);
    if (off < kHeader || off > psize - kLeafHead) continue;
    const char *ent = pg + off;
    unsigned fl = (unsigned char)ent[8];
    if (type == kLeaf)
      fprintf(out, "%2d: index %d flags %x key size %d data size %d\n", i, off, fl, (int)Get32(ent),
              (int)Get32(ent + 4));
    else
      fprintf(out, "%2d: index %d pgno %u flags %x key size %d\n", i, off, Get32(ent + 4), fl,
              (int)Get32(ent));
  }
}

int BTVerifier::Run(Error *e) {
  PageCache *cache = tree->cache;
  int problem = 0;
  Page *m = 0;
  int st = 0;
  if (tree->metaOk) m = Read(0, &st, e);
  if (!m) {
    fprintf(out, "bad meta page!\n");
    return 1;
  }
  uint32_t head = MetaFreeHead(m->Data());
  cache->Release(m);
  npages = cache->PageCount();
  psize = tree->pageSize;
  // At least two marks, so that setting 0 and 1 stays in bounds for a very small file.
  seen.assign(npages > 2 ? npages : 2, 0);
  seen[0] = seen[1] = 1;

  // Page 0 is the meta page, so 0 can end the list. The tree comes later, so Node reports a page
  // found in both as visited twice.
  for (uint32_t pg = head; pg;) {
    if (pg < 2 || pg >= npages) {
      fprintf(out, "page number %u out of range\n", pg);
      problem = 1;
      break;
    }
    if (seen[pg]) {
      fprintf(out, "circular loop in free list at page number %u!\n", pg);
      problem = 1;
      break;
    }
    Page *p = Read(pg, &st, e);
    if (!p) {
      fprintf(out, "could not read page %u\n", pg);
      problem = 1;
      break;
    }
    if (!(Flags(p->Data()) & kFree)) fprintf(out, "freelist page %u not typed as free!\n", pg);
    seen[pg] = 1;
    uint32_t next = Next(p->Data());
    cache->Release(p);
    pg = next;
  }

  Page *root = npages > 1 ? Read(1, &st, e) : 0;
  int bad = !root || Pgno(root->Data()) != 1;
  if (!bad) bad = Node(1, root->Data(), 0, e);
  if (root) cache->Release(root);
  if (bad) {
    fprintf(out, "problem on ROOT node!\n");
    problem = 1;
  }

  for (uint32_t pg = 2; pg < npages; pg++) {
    if (seen[pg]) continue;
    problem = 1;
    Page *p = Read(pg, &st, e);
    if (!p) {
      if (st == PageCache::kFailed)
        fprintf(out, "not visited page %u not readable\n", pg);
      else
        fprintf(out, "not visited error (%d) reading page %u\n", st, pg);
      continue;
    }
    const char *d = p->Data();
    fprintf(out, "not visited page %u flags 0x%x num on page %u\n", pg, Flags(d), Pgno(d));
    if (Pgno(d) == pg) Dump(pg, d);
    cache->Release(p);
  }
  return problem;
}

int BTree::Verify(BTKey &key, Error *e, FILE *out) {
  if (e->Test()) return 1;
  if (!IsOpen()) {
    fprintf(out, "bad meta page!\n");
    fflush(out);
    return 1;
  }
  // A table that already holds its lock verifies under it.
  int own = !cache->IsLocked();
  if (own && cache->Lock(0, e)) return 1;
  Error e2;
  // Run sizes its marks by the page count, so the count is refreshed first, under the lock.
  cache->RefreshCount(&e2);
  BTVerifier v(this, key, out);
  int r = v.Run(e);
  if (own) {
    gen++;
    workHeld = 0;
    cache->Unlock(e);
  }
  fflush(out);
  return r;
}
