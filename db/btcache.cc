#include "btcache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
      lruHead(0),
      lruTail(0),
      gets(0),
      reads(0),
      lockNo(1) {
  if (!bt->file->IsRegular()) {
    fprintf(stderr, "PageCache: not a regular file\n");
    exit(-1);
  }
  memset(buckets, 0, sizeof buckets);
  outBuf = new char[(size_t)pageSize];
  Error e;
  RefreshCount(&e, 1);
}

PageCache::~PageCache() {
  for (Page *p : all) {
    delete[] p->data;
    delete p;
  }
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
  Page *p = new Page;
  p->data = new char[(size_t)pageSize];
  memset(p->data, 0, (size_t)pageSize);
  p->pgno = kNoPage;
  p->pins = p->dirty = p->writing = p->checked = 0;
  p->lruPrev = p->lruNext = p->hPrev = p->hNext = 0;
  all.push_back(p);
  nbuffers++;
  return p;
}

void PageCache::Hash(Page *p) {
  Page **b = &buckets[p->pgno % kBuckets];
  p->hPrev = 0;
  p->hNext = *b;
  if (*b) (*b)->hPrev = p;
  *b = p;
}

void PageCache::Unhash(Page *p) {
  if (p->pgno == kNoPage) return;
  Page **b = &buckets[p->pgno % kBuckets];
  if (p->hPrev)
    p->hPrev->hNext = p->hNext;
  else if (*b == p)
    *b = p->hNext;
  if (p->hNext) p->hNext->hPrev = p->hPrev;
  p->hPrev = p->hNext = 0;
}

void PageCache::LruRemove(Page *p) {
  if (p->lruPrev)
    p->lruPrev->lruNext = p->lruNext;
  else if (lruHead == p)
    lruHead = p->lruNext;
  if (p->lruNext)
    p->lruNext->lruPrev = p->lruPrev;
  else if (lruTail == p)
    lruTail = p->lruPrev;
  p->lruPrev = p->lruNext = 0;
}

void PageCache::LruAppend(Page *p) {
  p->lruPrev = lruTail;
  p->lruNext = 0;
  if (lruTail)
    lruTail->lruNext = p;
  else
    lruHead = p;
  lruTail = p;
}

void PageCache::ClearPage(Page *p) {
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

// A page may be evicted when nothing pins it. The pages it must follow are
// written first; one that is pinned is written as it stands and stays
// dirty, so its later changes still reach the disk.
int PageCache::Usable(Page *p, int) {
  return p->pins == 0;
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

Page *PageCache::TakeBuffer(Error *e) {
  if (!unused.empty()) {
    Page *p = unused.back();
    unused.pop_back();
    return p;
  }
  if (nbuffers < maxBuffers) return NewBuffer();
  for (Page *p = lruHead; p; p = p->lruNext) {
    if (!Usable(p, 0)) continue;
    if (p->dirty && Write(p, e)) return 0;
    Remember(p);
    LruRemove(p);
    for (Page *q : p->after.pages) q->before.Remove(p);
    p->after.Clear();
    ClearPage(p);
    return p;
  }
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
  Page *p = buckets[n % kBuckets];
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
  if (p && p->pins > 0) p->pins--;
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
  if (p->writing) return 0;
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
  for (Page *q : p->after.pages) q->before.Remove(p);
  p->after.Clear();
  return 0;
}

int PageCache::WritePage(Page *p, int sync, Error *e) {
  if (!IsExclusive()) return 8;
  if (!p->dirty) return 0;
  if (Write(p, e)) return 1;
  if (sync && bt->file->Sync(e)) return 1;
  return 0;
}

int PageCache::Flush(int sync, Error *e) {
  int r = 0;
  for (Page *p = lruHead; p; p = p->lruNext) {
    if (!p->dirty) continue;
    if (!IsExclusive()) return 8;
    if (Write(p, e)) r = 1;
  }
  if (r) return 1;
  if (sync && bt->file->Sync(e)) return 1;
  return 0;
}

void PageCache::AddDependency(Page *a, Page *b) {
  if (a == b || !b->dirty) return;
  a->before.Add(b);
  b->after.Add(a);
}

int PageCache::Lock(int exclusive, Error *e) {
  if (bt->file->Lock(exclusive ? 2 : 1, e)) return 1;
  if (++lockNo >= (1u << 30)) {
    memo.assign(memo.size(), 0);
    lockNo = 1;
  }
  bt->locked = 1;
  bt->exclusive = exclusive ? 1 : 0;
  for (Page *p = lruHead; p;) {
    Page *next = p->lruNext;
    if (p->pins || p->dirty) {
      fprintf(stderr, "PageCache::Lock: page %u still %s\n", p->pgno, p->pins ? "pinned" : "dirty");
      exit(-1);
    }
    p->lruPrev = p->lruNext = 0;
    ClearPage(p);
    unused.push_back(p);
    p = next;
  }
  lruHead = lruTail = 0;
  memset(buckets, 0, sizeof buckets);
  if (RefreshCount(e, 1)) return 1;
  return 0;
}

int PageCache::Unlock(Error *e) {
  int r = Flush(0, e);
  if (r) {
    // Pages that could not be written are dropped with the lock: once it
    // is gone they cannot be written safely, and the caller has the error.
    for (Page *p = lruHead; p; p = p->lruNext)
      if (p->dirty) {
        p->dirty = 0;
        for (Page *q : p->before.pages) q->after.Remove(p);
        for (Page *q : p->after.pages) q->before.Remove(p);
        p->before.Clear();
        p->after.Clear();
      }
  }
  if (bt->file->Lock(0, e)) r = 1;
  bt->locked = bt->exclusive = 0;
  return r ? 1 : 0;
}
