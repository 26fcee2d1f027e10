// One B-tree file of variable-length keys and values, with its page cache
// and the scan cursors over it. Keys are ordered by the caller's compare
// function. Every page access happens between Lock and Unlock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "btcache.h"
#include "error.h"
#include "pagefile.h"

// The holder of a key or a value passed to and from the tree.
class BTData {
 public:
  virtual ~BTData() {}
  virtual int Size() const = 0;
  // Makes room for n owned bytes (NUL-terminated); 0 or 1.
  virtual int SetSize(int n) = 0;
  // Copies into the held bytes; 1 past the end.
  virtual int WriteAt(int off, int len, const char *src) = 0;
  // copy 0 refers to the caller's bytes; otherwise they are copied.
  virtual void Set(int copy, int len, const char *p) = 0;
  // Copies out; 1 past the end; nothing to do when empty.
  virtual int ReadAt(int off, int len, char *dst) const = 0;
};

typedef int (*BTCompareFunc)(const char *a, int alen, const char *b, int blen);

class BTKey : public BTData {
 public:
  // Negative, 0 or positive: the held key against the given bytes.
  virtual int Compare(const char *p, int len) const = 0;
  // The function behind Compare, when there is one; scans keep it to find
  // their place again after the tree changed.
  virtual BTCompareFunc CompareFunc() const { return 0; }
};

// A pointer and a length, with owned storage when copied, and the
// caller's compare function.
class BTDBT : public BTKey {
 public:
  explicit BTDBT(BTCompareFunc f = 0) : ptr(empty), len(0), buf(0), cap(0), cmp(f) {}
  ~BTDBT() override { delete[] buf; }
  BTDBT(const BTDBT &) = delete;
  BTDBT &operator=(const BTDBT &) = delete;

  int Size() const override { return len; }
  int SetSize(int n) override;
  int WriteAt(int off, int n, const char *src) override;
  void Set(int copy, int n, const char *p) override;
  int ReadAt(int off, int n, char *dst) const override;
  // Ends the process without a compare function.
  int Compare(const char *p, int n) const override;

  const char *Text() const { return ptr; }
  void SetCompare(BTCompareFunc f) { cmp = f; }
  BTCompareFunc CompareFunc() const override { return cmp; }

  // Bytewise order, shorter first on a common prefix.
  static int BytesCompare(const char *a, int alen, const char *b, int blen);

 private:
  const char *ptr;
  int len;
  char *buf;
  int cap;
  BTCompareFunc cmp;
  static char empty[1];
};

// An owned copy of a key taken from a page; not for comparing.
class BTKeyHolder : public BTKey {
 public:
  int Size() const override { return (int)bytes.size(); }
  int SetSize(int n) override;
  int WriteAt(int off, int n, const char *src) override;
  void Set(int copy, int n, const char *p) override;
  int ReadAt(int off, int n, char *dst) const override;
  int Compare(const char *p, int n) const override;  // ends the process
  const char *Text() const { return bytes.data(); }

 private:
  std::string bytes;
};

class BTree;

// The bytes of one entry of a page.
struct BTSpan {
  const char *p;
  int len;
};

// One level of a path from the root to a leaf.
struct BTPathEntry {
  uint32_t pgno;
  int pos;
  int n;  // entries of the node when the path was made
};

// A caller's scan cursor. Its position is a key and a state relative to it
// (0 on, 1 before, 2 after), so it survives changes to the tree and new
// locks; the path it keeps is only a shortcut while nothing changed.
class BTreeScan {
 public:
  void First();
  void Last();
  void Seek(BTKey &key);
  int AtStart();
  int AtEnd();
  // Deliver the next (previous) key and value; 0, or 1 with e set.
  // The key's compare function is kept for finding the place again. Key
  // and value refer into the page as Get does.
  int Next(BTKey &key, BTData &val, Error *e);
  int Prev(BTKey &key, BTData &val, Error *e);

 private:
  friend class BTree;
  explicit BTreeScan(BTree *t)
      : tree(t),
        mode(kFirst),
        state(1),
        gen(0),
        valid(0),
        cmp(0),
        held(0),
        heldGen(0),
        keyHeld(0),
        keyPos(0) {}
  void DropHeld();
  // Copies the key of the position out of the held leaf; the tree calls
  // it before it changes any page.
  void SaveKey();
  int Reposition(Error *e);
  int Step(int forward, BTKey &key, BTData &val, Error *e);
  int Advance(int forward, Error *e);

  enum { kFirst, kLast, kKey };
  BTree *tree;
  int mode;
  int state;  // at the leaf: 0 on, 1 before, 2 after the entry
  std::string key;
  uint64_t gen;
  int valid;
  BTCompareFunc cmp;
  std::vector<BTPathEntry> path;
  Page *held;  // the pinned leaf of the last step, valid at heldGen
  uint64_t heldGen;
  // The key of the position is still only entry keyPos of held: copied
  // into key when needed, or before the tree changes.
  int keyHeld;
  int keyPos;
};

class BTree {
 public:
  enum {
    kOk = 0,
    kFail = 1,
    kBeyond = 2,
    kNoBuf = 4,
    kNotFound = 5,
    kTooBig = 6,
    kReadOnly = 7,
    kNotLocked = 8,
    kInvalid = 10,
    kReplaced = 11
  };
  // The largest value Put takes (key and value sizes add up in an int);
  // a larger one is kTooBig.
  static const int kMaxData = 0x7fffffff - 4096;

  // Opens or creates path (oflags as for open(2): O_RDONLY or O_RDWR, with
  // O_CREAT to create). New files get mode 0600 whatever mode asks. On
  // failure e gets a system-error message for "dbopen" and the path, and
  // IsOpen() is 0. The meta page is recognised, initialised or converted.
  BTree(const char *path, int oflags, int mode, int cacheBytes, int pageSize, int flags, Error *e);
  // Frees cursors, writes dirty pages (with a sync), closes the file.
  ~BTree();
  BTree(const BTree &) = delete;
  BTree &operator=(const BTree &) = delete;

  int IsOpen() const { return file.IsOpen() && cache; }
  int PageSize() const { return pageSize; }
  int IsReadOnly() const { return readOnly; }
  // Whether the file is in the other byte order.
  int IsSwapped() const { return swapped; }

  // Shared (0) or exclusive (1) flock, blocking; empties the cache, so
  // nothing read under an earlier lock is trusted. REQUIRES: not locked.
  // A read-only tree takes a shared lock. 0, or 1 with e set.
  int Lock(int exclusive, Error *e);
  // Writes dirty pages (no sync) and unlocks. 0 or 1.
  int Unlock(Error *e);
  // Writes dirty pages and syncs the file, keeping the lock: what a whole
  // operation (a replay) does before it reports success. 0, 1 with e set,
  // or kNotLocked.
  int Sync(Error *e);

  // Result codes as in the enum above.
  int Put(BTKey &key, BTData &val, Error *e);
  // A value held in its page is referred to, not copied: it stays valid
  // until the next call on the tree. Overflow values are copied into val.
  int Get(BTKey &key, BTData &val, Error *e);
  int Delete(BTKey &key, Error *e);

  BTreeScan *NewCursor(Error *e);
  void FreeCursor(BTreeScan *s, Error *e);

  // Checks the whole file under a shared lock (or under the lock the
  // caller already holds), printing what it finds on
  // out (standard output by default); key orders the keys. 1 when any
  // problem was found, else 0. Never changes the file.
  int Verify(BTKey &key, Error *e, FILE *out = stdout);

  PageCache *Cache() { return cache; }
  // Forgets every change not yet written (see PageCache::Discard); the
  // lock stays.
  void Discard();

 private:
  friend class BTreeScan;
  friend class BTVerifier;

  enum { kMetaNew, kMetaRead, kMetaDamaged, kMetaFailed };
  int MetaState(int pageSizeAsked, uint32_t w[6], Error *e);
  void OpenMeta(int pageSizeAsked, int writable, Error *e);
  void MakeCache(int ps);
  Page *Fetch(uint32_t pgno, int want, Error *e);
  Page *Meta(Error *e);
  Page *MetaForChange(Page *leaf, Error *e);
  int Writable(Page *p, Error *e);
  int CheckUse(Error *e);
  // Finds where key goes: path from the root to a leaf, and the state at
  // the leaf. With held set, path is the path of the last search, still
  // true of the tree, and is tried before a descent from the root.
  // With leaf set, the leaf found is handed back pinned (on success only).
  int Search(BTKey &key, std::vector<BTPathEntry> &path, int *state, int held, Page **leaf,
             Error *e);
  int HeldSearch(BTKey &key, std::vector<BTPathEntry> &path, int *state, uint32_t *from,
                 Page **leaf, Error *e);
  int SearchWork(BTKey &key, int *state, Page **leaf, Error *e);
  int Descend(uint32_t pgno, int rightmost, std::vector<BTPathEntry> &path, Error *e);
  // Whether the pages of a search path are in cmp's order: each page's
  // keys ascending and inside the range its parent gives it. A page is
  // checked once a lock (pages made under it are known to be), so that a
  // change to a damaged tree fails, naming the file, before it adds to
  // the damage. 1 with e set when not.
  int CheckOrder(BTCompareFunc cmp, const std::vector<BTPathEntry> &path, Error *e);
  int OrderKnown(uint32_t pgno) const { return pgno < ordered.size() && ordered[pgno]; }
  void SetOrderKnown(uint32_t pgno);

  Page *Alloc(uint32_t type, Page *meta, Error *e);
  void Free(Page *p, Page *meta, Page *parent);
  int WriteChain(BTData &val, Page *meta, Page *leaf, uint32_t *first, Error *e);
  int FreeChain(const char *tag, Page *meta, Page *leaf, Error *e, int checkOnly = 0);
  int ReadValue(const char *pg, int pos, BTData &val, Error *e);

  // A full page to split with one more entry: a leaf or an internal node.
  struct Split {
    Page *node;                // the page; page 1 is the root
    int leaf;                  // whether it is a leaf
    int level;                 // its place in the path
    int ins;                   // where the entry goes among its entries
    int drop;                  // a leaf's entry that the new one replaces, or -1
    const std::string *entry;  // the new entry
    int append;                // ascending keys: the entry starts the right page
    Page *ref;                 // what the entry refers to (a chain or a child), or null
    Page *child;               // a node's child that split, and whether it was
    int rewritten;             // rewritten in place
    BTCompareFunc cmp;         // a leaf's order, for a short separator; or null
  };
  int SplitNode(std::vector<BTPathEntry> &path, const Split &s, Page *meta, Error *e);
  int InsertParent(std::vector<BTPathEntry> &path, int level, Page *child, Page *right,
                   const std::string &sep, Page *meta, int rewritten, Error *e);
  void CopyWaits(Page *to, Page *from);
  int RemoveParent(std::vector<BTPathEntry> &path, int level, Page *meta, Page *child, Error *e);

  PageFile file;
  BTFile btfile;
  PageCache *cache;
  std::string path;
  int pageSize;
  int cacheBytes;
  int readOnly;
  int swapped;
  int metaOk;
  const char *damage;  // why page 0 was refused, when it is damaged
  int AppendFast(BTKey &key, BTData &val, Error *e);

  uint64_t gen;  // changes with every lock, put and delete
  // The rightmost leaf, while the last put left the tree at gen lastGen.
  uint32_t lastLeaf;
  uint64_t lastGen;
  // The path of the last Get, Put or Delete, while workHeld says it still
  // describes the tree: dropped with the lock and by any change to the
  // shape of the tree (splits, freed nodes).
  std::vector<BTPathEntry> work;
  int workHeld;
  int heldHelped;  // whether the last search's held path saved it work
  int heldMisses;  // searches in a row the held path did not help
  unsigned heldRetry;
  std::string entryBuf;
  std::vector<BTSpan> splitItems;
  std::string pageCopy;  // a page being split, read while it is rewritten
  std::vector<BTreeScan *> scans;
  // Pages known to be in order under the current lock (see CheckOrder).
  std::vector<unsigned char> ordered;
};

struct ErrBTree {
  static const ErrorId RootCorrupt;
  static const ErrorId RootRead;
  static const ErrorId BadPage;
  static const ErrorId CorruptSearch;
  static const ErrorId InvalidNode;
  static const ErrorId ReadNode;
  static const ErrorId FindFailed;
  static const ErrorId OverflowWrite;
  static const ErrorId AllocNode;
  static const ErrorId InsertNode;
  static const ErrorId AddEntry;
  static const ErrorId AllocSpace;
  static const ErrorId CantDelete;
  static const ErrorId DeleteWrite;
  static const ErrorId PastEnd;
  static const ErrorId ScanError;
  static const ErrorId CorruptTree;
  static const ErrorId NotPositioned;
  static const ErrorId Retrieve;
  static const ErrorId OutOfMemory;
  static const ErrorId BadCursor;
  static const ErrorId NotLocked;
  static const ErrorId BadFreeList;
  static const ErrorId InsertLocation;
  static const ErrorId RemoveReplace;
  static const ErrorId InsertTree;
  static const ErrorId NoMemory;
  static const ErrorId DeleteUnpositioned;
  static const ErrorId NoEntry;
  static const ErrorId BadIndex;
};
