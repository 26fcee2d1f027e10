// The page cache of one B-tree file.
//
// Invariants (asserted where the check is cheap):
//  1. A pinned page is never evicted, cleared or given to another page
//     number; a buffer is taken only from pages with no pins.
//  2. A page reaches the file only after every page it waits for (its
//     before set) has: Write writes the before set first, and a page whose
//     write fails is not written after it. The waits form no cycle: the
//     tree never asks for one (AddDependency checks), so a page is never
//     met again while its own dependencies are being written.
//  3. Waits are kept on both ends: q is in p's before set exactly when p
//     is in q's after set, and a page leaves both sets of every other page
//     when it is written, cleared or dropped with a failed unlock.
//  4. Every cached page is in one hash chain and in one of the two LRU
//     lists (the one its list field names), but for parked ones (10); a
//     buffer that holds no page is in neither and sits on the unused list.
//  5. Pages change only under an exclusive lock, so only then is a page
//     dirty; Lock empties the cache, and finds no page pinned or dirty.
//  6. The count of pages never drops below the pages made under the
//     exclusive lock held, whose first write is still to come.
//  7. A page read back under the lock that evicted it keeps the checks the
//     tree made (nobody else wrote the file meanwhile); under a new lock
//     every page is checked again.
//  8. Hot pages (internal nodes and the meta page, which every search
//     passes through) are evicted only while they hold more than
//     three quarters of the buffers, or when no cold page can go. A random
//     search then finds the upper levels of the tree cached rather than
//     the leaves of earlier searches, which are seldom met again.
//  9. Every pair in held names a dirty page that entries were copied out
//     of: the pair goes when that page is written, and all go with the
//     lock. A freed page waits for the pages its pairs lead to, so that
//     no copy in the file still refers to it when its freeing arrives.
// 10. Under a hold (a transaction's), no page is written and no wait is
//     kept: the pages reach the file together at the commit, through the
//     side file, so their order does not matter. Dirty pages met by
//     eviction leave the LRU lists (parked) until used again or the hold
//     ends; buffers added past the bound go once the pages are written.
#include "btcache.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "btpage.h"

void PagePSet::Add(Page *p) {
  if (!Contains(p)) pages.push_back(p);
}

void PagePSet::Remove(Page *p) {
  for (size_t i = 0; i < pages.size(); i++)
    if (pages[i] == p) {
      pages[i] = pages.back();
      pages.pop_back();
      return;
    }
}

int PagePSet::Contains(Page *p) const {
  for (Page *q : pages)
    if (q == p) return 1;
  return 0;
}

int PagePSet::dowrites(PageCache *c, Error *e) {
  std::vector<Page *> saved = pages;
  for (size_t i = pages.size(); i-- > 0;) {
    Page *p = pages[i];
    if (i >= pages.size()) continue;  // the set shrank under us
    if (p->dirty && c->Write(p, e)) {
      fprintf(stderr, "PagePSet::dowrites failed write!\n");
      pages = saved;
      return 1;
    }
  }
  pages.clear();
  return 0;
}

PageCache::PageCache(BTFile *f, int maxb)
    : bt(f),
      pageSize(f->pageSize),
      maxBuffers(maxb > 0 ? maxb : 1),
      nbuffers(0),
      npages(0),
      gets(0),
      reads(0),
      lockNo(1),
      hold(0) {
  if (!bt->file->IsRegular()) {
    fprintf(stderr, "PageCache: not a regular file\n");
    exit(-1);
  }
  maxHot = maxBuffers - maxBuffers / 4;
  lruHead[0] = lruHead[1] = lruTail[0] = lruTail[1] = 0;
  lruCount[0] = lruCount[1] = 0;
  // Twice as many chains as buffers keeps them about one page long.
  uint32_t nb = 64;
  while (nb < 2u * (uint32_t)maxBuffers && nb < (1u << 20)) nb *= 2;
  buckets.assign(nb, nullptr);
  bucketMask = nb - 1;
  outBuf = new char[(size_t)pageSize];
  Error e;
  RefreshCount(&e, 1);
}

PageCache::~PageCache() {
  for (Page &p : all) delete[] p.data;
  delete[] outBuf;
}

int PageCache::RefreshCount(Error *e, int exact) {
  int64_t size = bt->file->Size(e);
  if (size < 0) return 1;
  int64_t n = size / pageSize;
  uint32_t count = n > 0xFFFFFFFFLL ? 0xFFFFFFFFu : (uint32_t)n;
  // New pages of our own exclusive lock may not have reached the file yet.
  if (exact || !IsExclusive() || count > npages) npages = count;
  return 0;
}

Page *PageCache::NewBuffer() {
  Page *p;
  if (!spare.empty()) {
    p = spare.back();
    spare.pop_back();
  } else {
    all.emplace_back();
    p = &all.back();
  }
  p->data = new char[(size_t)pageSize];
  memset(p->data, 0, (size_t)pageSize);
  p->pgno = kNoPage;
  p->pins = p->dirty = p->writing = p->checked = 0;
  p->list = -1;
  p->lruPrev = p->lruNext = p->hPrev = p->hNext = 0;
  nbuffers++;
  // A hold grows the cache past its bound: the chains grow with it.
  if (2u * (uint32_t)nbuffers > buckets.size() && buckets.size() < (1u << 20)) {
    std::vector<Page *> hashed;
    for (Page *b : buckets)
      for (; b; b = b->hNext) hashed.push_back(b);
    buckets.assign(buckets.size() * 2, nullptr);
    bucketMask = (uint32_t)buckets.size() - 1;
    for (Page *h : hashed) Hash(h);
  }
  return p;
}

void PageCache::Hash(Page *p) {
  Page **b = &buckets[p->pgno & bucketMask];
  p->hPrev = 0;
  p->hNext = *b;
  if (*b) (*b)->hPrev = p;
  *b = p;
}

void PageCache::Unhash(Page *p) {
  if (p->pgno == kNoPage) return;
  Page **b = &buckets[p->pgno & bucketMask];
  if (p->hPrev)
    p->hPrev->hNext = p->hNext;
  else if (*b == p)
    *b = p->hNext;
  if (p->hNext) p->hNext->hPrev = p->hPrev;
  p->hPrev = p->hNext = 0;
}

int PageCache::HotPage(const Page *p) {
  if (p->pgno == 0) return 1;
  uint32_t f = BTPage::Flags(p->data);
  return (f & BTPage::kTypeMask) == BTPage::kInternal && !(f & BTPage::kFree);
}

void PageCache::LruRemove(Page *p) {
  int l = p->list;
  if (l < 0) return;
  if (p->lruPrev)
    p->lruPrev->lruNext = p->lruNext;
  else
    lruHead[l] = p->lruNext;
  if (p->lruNext)
    p->lruNext->lruPrev = p->lruPrev;
  else
    lruTail[l] = p->lruPrev;
  p->lruPrev = p->lruNext = 0;
  p->list = -1;
  lruCount[l]--;
}

// Appends p as the most recently used page of the list its content says.
void PageCache::LruAppend(Page *p) {
  assert(p->list < 0);
  int l = HotPage(p) ? kHot : kCold;
  p->list = l;
  p->lruPrev = lruTail[l];
  p->lruNext = 0;
  if (lruTail[l])
    lruTail[l]->lruNext = p;
  else
    lruHead[l] = p;
  lruTail[l] = p;
  lruCount[l]++;
}

void PageCache::ClearPage(Page *p) {
  assert(p->pins == 0);
  if (p->before.Count() || p->after.Count()) {
    fprintf(stderr, "page clear dep problem\n");
    for (Page *q : p->before.pages) q->after.Remove(p);
    for (Page *q : p->after.pages) q->before.Remove(p);
    p->before.Clear();
    p->after.Clear();
  }
  Unhash(p);
  p->pgno = kNoPage;
  p->pins = p->dirty = p->writing = p->checked = 0;
}

void PageCache::Remember(const Page *p) {
  if (p->checked <= 0 || p->pgno >= (1u << 24)) return;
  if (p->pgno >= memo.size()) memo.resize((size_t)p->pgno + 1 + memo.size() / 2, 0);
  memo[p->pgno] = (lockNo << 2) | (uint32_t)p->checked;
}

int PageCache::Recall(uint32_t n) const {
  if (n >= memo.size() || (memo[n] >> 2) != lockNo) return 0;
  return (int)(memo[n] & 3);
}

// Frees the least recently used page of the list that nothing pins,
// writing it first when dirty (the pages it waits for go before it); 0
// when the list has none, or with e set when a write failed.
Page *PageCache::Evict(int l, Error *e) {
  for (Page *p = lruHead[l]; p;) {
    Page *next = p->lruNext;
    if (hold && p->dirty && !p->pins) {
      LruRemove(p);
      parked.push_back(p);
    }
    if (p->pins || p->list < 0) {
      p = next;
      continue;
    }
    if (p->dirty && Write(p, e)) return 0;
    assert(p->pins == 0 && !p->dirty);
    // A clean page waits for nothing: its content is the file's.
    for (Page *q : p->before.pages) q->after.Remove(p);
    p->before.Clear();
    Remember(p);
    LruRemove(p);
    for (Page *q : p->after.pages) q->before.Remove(p);
    p->after.Clear();
    ClearPage(p);
    return p;
  }
  return 0;
}

Page *PageCache::TakeBuffer(Error *e) {
  if (!unused.empty()) {
    Page *p = unused.back();
    unused.pop_back();
    return p;
  }
  if (nbuffers < maxBuffers) return NewBuffer();
  int first = lruCount[kHot] > maxHot ? kHot : kCold;
  Page *p = Evict(first, e);
  if (!p && !e->Test()) p = Evict(1 - first, e);
  if (p || e->Test()) return p;
  if (hold) return NewBuffer();
  fprintf(stderr, "cache is full (%d cur size) and no pages are usable!\n", nbuffers);
  return NewBuffer();
}

Page *PageCache::GetPage(uint32_t n, int *status, Error *e) {
  *status = kFailed;
  if (e->Test()) return 0;
  gets++;
  if (n >= npages) {
    if (RefreshCount(e)) return 0;
    if (n >= npages) {
      *status = kBeyondEnd;
      return 0;
    }
  }
  Page *p = buckets[n & bucketMask];
  while (p && p->pgno != n) p = p->hNext;
  if (p) {
    LruRemove(p);
  } else {
    p = TakeBuffer(e);
    if (!p) {
      *status = e->Test() ? kFailed : kNoBuffer;
      return 0;
    }
    reads++;
    // What the checks memo holds for the page is wanted once it is read;
    // fetch it meanwhile.
    if (n < memo.size()) __builtin_prefetch(&memo[n]);
    int got = bt->file->ReadAt((int64_t)n * pageSize, p->data, pageSize, e);
    if (got != pageSize) {
      if (got >= 0) {
        e->Set(E_FATAL, "short read of page %1 from the file") << (int)n;
      }
      unused.push_back(p);
      return 0;
    }
    if (bt->pageIn) bt->pageIn(p->data, n, pageSize);
    p->pgno = n;
    p->checked = Recall(n);
    Hash(p);
  }
  LruAppend(p);
  p->pins++;
  *status = kFound;
  return p;
}

void PageCache::Release(Page *p) {
  if (!p) return;
  assert(p->pins > 0);
  if (p->pins > 0) p->pins--;
  // A page the tree turned into an internal node (a root that split), or
  // back (a freed node), moves to the list it now belongs to.
  if (!p->pins && p->list >= 0 && p->list != (HotPage(p) ? kHot : kCold)) {
    LruRemove(p);
    LruAppend(p);
  }
}

Page *PageCache::GetNewPage(Error *e) {
  if (e->Test()) return 0;
  if (npages == 0xFFFFFFFFu) {
    fprintf(stderr, "getNewPage: page allocation overflow.\n");
    exit(-1);
  }
  Page *p = TakeBuffer(e);
  if (!p) return 0;
  // Under an exclusive lock nobody else grows the file, so our count is
  // the file's. The new page is dirty from the start: its write (before
  // any page that refers to it, by the write order) is what grows the
  // file, and the flush at unlock makes the file whole.
  if (!IsExclusive() && RefreshCount(e)) {
    unused.push_back(p);
    return 0;
  }
  uint32_t n = npages;
  memset(p->data, 0, (size_t)pageSize);
  p->pgno = n;
  npages = n + 1;
  p->pins = 1;
  p->checked = 2;
  p->dirty = 1;
  Hash(p);
  LruAppend(p);
  return p;
}

int PageCache::Write(Page *p, Error *e) {
  // Met again while its own dependencies are written: a cycle of waits,
  // which no order of writes can honour.
  assert(!p->writing);
  if (p->writing) return 0;
  assert(IsExclusive());
  p->writing = 1;
  if (p->before.Count()) {
    // The members leave our set as they are written; work on a copy.
    PagePSet deps = p->before;
    if (deps.dowrites(this, e)) {
      p->writing = 0;
      return 1;
    }
    for (Page *q : deps.pages) q->after.Remove(p);
    p->before.Clear();
  }
  const char *out = p->data;
  if (bt->pageOut) {
    memcpy(outBuf, p->data, (size_t)pageSize);
    bt->pageOut(outBuf, p->pgno, pageSize);
    out = outBuf;
  }
  int r = bt->file->WriteAt((int64_t)p->pgno * pageSize, out, pageSize, e);
  p->writing = 0;
  if (r) return 1;
  p->dirty = p->pins > 0;
  for (size_t i = held.size(); i-- > 0;)
    if (held[i].second == p) {
      held[i] = held.back();
      held.pop_back();
    }
  for (Page *q : p->after.pages) q->before.Remove(p);
  p->after.Clear();
  return 0;
}

int PageCache::WritePage(Page *p, int sync, Error *e) {
  if (!IsExclusive()) return kNotExclusive;
  if (!p->dirty || hold) return 0;
  if (Write(p, e)) return 1;
  if (sync && bt->file->Sync(e)) return 1;
  return 0;
}

int PageCache::WriteDependencies(Page *p, Error *e) {
  if (!p->before.Count() || hold) return 0;
  PagePSet deps = p->before;
  if (deps.dowrites(this, e)) return 1;
  for (Page *q : deps.pages) q->after.Remove(p);
  p->before.Clear();
  return 0;
}

int PageCache::Flush(int sync, Error *e) {
  if (hold) return 0;
  int r = 0;
  for (int l : {kCold, kHot})
    for (Page *p = lruHead[l]; p; p = p->lruNext) {
      if (!p->dirty) continue;
      if (!IsExclusive()) return kNotExclusive;
      if (Write(p, e)) r = 1;
    }
  if (r) return 1;
  if (sync && bt->file->Sync(e)) return 1;
  return 0;
}

// Whether from waits for to, directly or through other pages. The waits
// are few and short-lived (they end when pages are written), so the walk,
// which meets each page once, is short.
int PageCache::Reaches(Page *from, Page *to) const {
  std::vector<Page *> todo = {from}, seen = {from};
  while (!todo.empty()) {
    Page *p = todo.back();
    todo.pop_back();
    for (Page *q : p->before.pages) {
      if (q == to) return 1;
      if (std::find(seen.begin(), seen.end(), q) != seen.end()) continue;
      seen.push_back(q);
      todo.push_back(q);
    }
  }
  return 0;
}

void PageCache::AddDependency(Page *a, Page *b) {
  if (a == b || !b->dirty || hold) return;
  assert(!Reaches(b, a));
  a->before.Add(b);
  b->after.Add(a);
}

void PageCache::CopyDependency(Page *to, Page *from, uint32_t pgno) {
  for (Page *q : from->before.pages)
    if (q->pgno == pgno) AddDependency(to, q);
}

void PageCache::AddHolder(Page *b, Page *a) {
  if (a == b || !a->dirty || hold) return;
  for (auto &h : held)
    if (h.first == b->pgno && h.second == a) return;
  held.emplace_back(b->pgno, a);
}

void PageCache::WaitForHolders(Page *q, Page *h) {
  if (hold) return;
  // Pages copied from, found level by level; the list is short, as pairs
  // go when their page is written.
  std::vector<Page *> todo = {h}, seen;
  while (!todo.empty()) {
    Page *b = todo.back();
    todo.pop_back();
    for (auto &x : held) {
      Page *a = x.second;
      if (x.first != b->pgno || a == q) continue;
      int known = 0;
      for (Page *s : seen) known |= s == a;
      if (known) continue;
      seen.push_back(a);
      todo.push_back(a);
      // A page that waits for q holds q's new content, never its old.
      if (!Waits(a, q) && !Reaches(a, q)) AddDependency(q, a);
    }
  }
}

void PageCache::DropDependency(Page *a, Page *b) {
  a->before.Remove(b);
  b->after.Remove(a);
}

int PageCache::Lock(int exclusive, Error *e) {
  if (bt->file->Lock(exclusive ? 2 : 1, e)) return 1;
  if (++lockNo >= (1u << 30)) {
    memo.assign(memo.size(), 0);
    lockNo = 1;
  }
  bt->locked = 1;
  bt->exclusive = exclusive ? 1 : 0;
  hold = 0;
  for (int l : {kCold, kHot}) {
    for (Page *p = lruHead[l]; p;) {
      Page *next = p->lruNext;
      if (p->pins || p->dirty) {
        fprintf(stderr, "PageCache::Lock: page %u still %s\n", p->pgno,
                p->pins ? "pinned" : "dirty");
        exit(-1);
      }
      p->lruPrev = p->lruNext = 0;
      p->list = -1;
      ClearPage(p);
      unused.push_back(p);
      p = next;
    }
    lruHead[l] = lruTail[l] = 0;
    lruCount[l] = 0;
  }
  buckets.assign(buckets.size(), nullptr);
  held.clear();
  // The buffers a transaction's hold added beyond the bound go.
  while (nbuffers > maxBuffers && !unused.empty()) {
    Page *p = unused.back();
    unused.pop_back();
    delete[] p->data;
    p->data = nullptr;
    spare.push_back(p);
    nbuffers--;
  }
  if (RefreshCount(e, 1)) return 1;
  return 0;
}

int PageCache::Unlock(Error *e) {
  SetHold(0);
  int r = Flush(0, e);
  if (r) {
    // Pages that could not be written are dropped with the lock: once it
    // is gone they cannot be written safely, and the caller has the error.
    for (int l : {kCold, kHot})
      for (Page *p = lruHead[l]; p; p = p->lruNext)
        if (p->dirty) {
          p->dirty = 0;
          for (Page *q : p->before.pages) q->after.Remove(p);
          for (Page *q : p->after.pages) q->before.Remove(p);
          p->before.Clear();
          p->after.Clear();
        }
  }
  held.clear();
  // The buffers a transaction's hold added beyond the bound go, now that
  // every page is written.
  if (!r) Shrink();
  if (bt->file->Lock(0, e)) r = 1;
  bt->locked = bt->exclusive = 0;
  return r ? 1 : 0;
}

void PageCache::Shrink() {
  while (!hold && nbuffers > maxBuffers) {
    Error ee;
    Page *p = Evict(kCold, &ee);
    if (!p && !ee.Test()) p = Evict(kHot, &ee);
    if (!p) break;
    delete[] p->data;
    p->data = nullptr;
    spare.push_back(p);
    nbuffers--;
  }
}

void PageCache::SetHold(int on) {
  hold = on;
  if (on) return;
  // Parked pages go back to their lists (a page used again since is there
  // already; one parked twice is met twice).
  for (Page *p : parked)
    if (p->list < 0 && p->pgno != kNoPage) LruAppend(p);
  parked.clear();
}

void PageCache::DirtyPages(std::vector<Page *> *out) const {
  for (int l : {kCold, kHot})
    for (Page *p = lruHead[l]; p; p = p->lruNext)
      if (p->dirty) out->push_back(p);
  size_t listed = out->size();
  for (Page *p : parked)
    if (p->list < 0 && p->dirty) out->push_back(p);
  std::sort(out->begin() + (long)listed, out->end());
  out->erase(std::unique(out->begin() + (long)listed, out->end()), out->end());
}

void PageCache::FileImage(Page *p, char *out) const {
  memcpy(out, p->data, (size_t)pageSize);
  if (bt->pageOut) bt->pageOut(out, p->pgno, pageSize);
}

void PageCache::Discard() {
  int was = hold;
  SetHold(0);
  hold = was;
  for (int l : {kCold, kHot})
    for (Page *p = lruHead[l]; p;) {
      Page *next = p->lruNext;
      if (p->dirty && !p->pins) {
        for (Page *q : p->before.pages) q->after.Remove(p);
        for (Page *q : p->after.pages) q->before.Remove(p);
        p->before.Clear();
        p->after.Clear();
        LruRemove(p);
        ClearPage(p);
        unused.push_back(p);
      }
      p = next;
    }
  held.clear();
  // Pages made under the lock and never written are not in the file.
  Error e;
  RefreshCount(&e, 1);
}
