// The page cache of one B-tree file: a bounded set of page buffers found
// by page number, written back in dependency order, and emptied whenever
// the file lock is taken, since other processes change the file between
// locks.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "error.h"
#include "pagefile.h"

class Page;

// A set of pages without duplicates; removal moves the last member into
// the hole.
class PagePSet {
 public:
  void Add(Page *p);
  void Remove(Page *p);
  int Contains(Page *p) const;
  int Count() const { return (int)pages.size(); }
  Page *Get(int i) const { return pages[(size_t)i]; }
  void Clear() { pages.clear(); }
  // Writes every member, most recently added first; 0 or 1.
  int dowrites(class PageCache *c, Error *e);

 private:
  friend class PageCache;
  std::vector<Page *> pages;
};

class Page {
 public:
  char *Data() { return data; }
  uint32_t Number() const { return pgno; }
  void SetDirty() { dirty = 1; }
  int IsDirty() const { return dirty; }

  // Page checks made by the tree, kept while the page stays cached:
  // 0 not yet checked, 1 sound to read, 2 also sound to change in place,
  // -1 invalid.
  int checked;

 private:
  friend class PageCache;
  friend class PagePSet;
  char *data;
  uint32_t pgno;  // 0xFFFFFFFF = none
  int pins;
  int dirty;
  int writing;
  int list;         // the LRU list holding the page (kCold, kHot), or -1
  PagePSet before;  // pages to write before this one
  PagePSet after;   // pages waiting for this one
  Page *lruPrev, *lruNext;
  Page *hPrev, *hNext;
};

// The open file, its page size and lock state, and the byte-order routines
// applied after each read and before each write.
struct BTFile {
  typedef void (*Convert)(char *page, uint32_t pgno, int pageSize);
  PageFile *file;
  int pageSize;
  int locked;
  int exclusive;
  Convert pageIn;  // null: the file is in our own order
  Convert pageOut;
};

class PageCache {
 public:
  enum { kFound = 0, kFailed = 1, kBeyondEnd = 2, kNoBuffer = 4 };
  static const uint32_t kNoPage = 0xFFFFFFFF;

  // REQUIRES: the file is a regular file (else the process ends).
  PageCache(BTFile *f, int maxBuffers);
  // Frees every buffer without writing: the owner flushes first.
  ~PageCache();

  // Pins and returns page n; status gets kFound, kBeyondEnd (no read is
  // made), kNoBuffer, or kFailed with e set.
  Page *GetPage(uint32_t n, int *status, Error *e);
  void Release(Page *p);
  // Appends a zeroed page to the file and returns it pinned; 0 with e set.
  Page *GetNewPage(Error *e);

  // What WritePage and Flush answer beside 0 and 1 (a failed write or
  // sync): nothing was written, for want of an exclusive lock.
  static const int kNotExclusive = 8;

  // 0, kNotExclusive, or 1 on a failed write or sync.
  int WritePage(Page *p, int sync, Error *e);
  int Flush(int sync, Error *e);

  // Blocking shared or exclusive lock; on success the cache is emptied.
  int Lock(int exclusive, Error *e);
  // Writes the dirty pages (ending the hold) and unlocks.
  int Unlock(Error *e);

  // Under an exclusive lock, holds every changed page in memory until the
  // hold ends: dirty pages are not evicted (the cache grows instead),
  // WritePage, WriteDependencies and Flush write nothing, and no write
  // order is kept, since the held pages reach the file together through
  // the transaction's side file (dbxactlog.h).
  void SetHold(int on);
  int Held() const { return hold; }
  // The dirty pages, in no order.
  void DirtyPages(std::vector<Page *> *out) const;
  // Copies page p as the file stores it (in the file's byte order).
  void FileImage(Page *p, char *out) const;
  // Forgets every dirty page (none pinned): the file keeps what it had.
  void Discard();
  int IsLocked() const { return bt->locked; }
  int IsExclusive() const { return bt->locked && bt->exclusive; }

  // a must reach the disk after b. REQUIRES: b does not wait for a,
  // directly or through other pages.
  void AddDependency(Page *a, Page *b);
  // Whether a waits for b directly.
  int Waits(Page *a, Page *b) const { return a->before.Contains(b); }
  // When from waits for page pgno, to waits for it too: to holds an entry
  // copied from from that refers to that page.
  void CopyDependency(Page *to, Page *from, uint32_t pgno);
  // a no longer waits for b.
  void DropDependency(Page *a, Page *b);
  // b holds entries copied from a, whose copy in the file still refers to
  // what they refer to until a is next written.
  void AddHolder(Page *b, Page *a);
  // q, about to be freed, waits for the pages whose copy in the file may
  // still refer to it through entries h now holds: the pages h's entries
  // were copied from (and theirs) that are not yet written.
  void WaitForHolders(Page *q, Page *h);
  // Writes now the pages p waits for; 0, or 1 with e set. REQUIRES: an
  // exclusive lock.
  int WriteDependencies(Page *p, Error *e);

  uint32_t PageCount() const { return npages; }
  // Re-reads the file size; 0 or 1. Under an exclusive lock the count
  // never shrinks below the pages made since the lock, unless exact.
  int RefreshCount(Error *e, int exact = 0);
  int PageSize() const { return pageSize; }
  int Buffers() const { return nbuffers; }
  // Buffers past the bound: under a hold, about the pages held past it.
  int Grown() const { return nbuffers > maxBuffers ? nbuffers - maxBuffers : 0; }
  // Out of a hold, frees the buffers past the bound (their pages clean),
  // so that Grown counts the next hold's pages.
  void Shrink();
  // Pages asked for (GetPage), and of those read from the file.
  uint64_t Gets() const { return gets; }
  uint64_t Reads() const { return reads; }

 private:
  friend class PagePSet;
  Page *NewBuffer();
  Page *TakeBuffer(Error *e);
  Page *Evict(int list, Error *e);
  int Write(Page *p, Error *e);
  void ClearPage(Page *p);
  void Unhash(Page *p);
  void Hash(Page *p);
  static int HotPage(const Page *p);
  void LruRemove(Page *p);
  void LruAppend(Page *p);
  int Reaches(Page *from, Page *to) const;

  // Internal nodes and the meta page (hot), which every search passes
  // through, and the rest (cold: leaves, overflow and free pages).
  enum { kCold = 0, kHot = 1 };

  BTFile *bt;
  int pageSize;
  int maxBuffers;
  int maxHot;  // hot pages kept before they are evicted like any other
  int nbuffers;
  uint32_t npages;
  Page *lruHead[2], *lruTail[2];  // head = least recently used
  int lruCount[2];
  std::vector<Page *> unused;
  std::deque<Page> all;         // every buffer; they never move
  std::vector<Page *> buckets;  // hash chains by page number
  uint32_t bucketMask;
  char *outBuf;
  uint64_t gets, reads;
  // What the tree's page checks found for pages evicted under the current
  // lock, by page number: (lock number << 2) | checked. While the lock is
  // held nobody else writes the file, so a page read back is the page that
  // left and need not be checked again.
  std::vector<uint32_t> memo;
  // Entries copied out of a page whose copy in the file is still the old
  // one: (page number now holding them, page copied from). A pair goes
  // when the page copied from is written.
  std::vector<std::pair<uint32_t, Page *>> held;
  uint32_t lockNo;
  int hold;
  // Dirty pages met by eviction under the hold, out of the LRU lists
  // until used again or the hold ends (so that eviction does not walk
  // them again and again).
  std::vector<Page *> parked;
  // Buffers freed once a hold is over, their pages kept for reuse.
  std::vector<Page *> spare;
  void Remember(const Page *p);
  int Recall(uint32_t n) const;
};
