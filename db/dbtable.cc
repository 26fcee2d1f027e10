// One open table of the catalogue: rows packed into a B-tree file, read back converting older
// schema versions, scanned in key order, and one journal record written for every change.

#include "dbtable.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "btpage.h"
#include "dbjournal.h"
#include "debug.h"

#define DB_ERR(argc) ErrorOf(E_FATAL, argc, EV_NONE, 2, 0)

const ErrorId ErrDb::OpenError = {DB_ERR(1), "Database open error on %1!"};
const ErrorId ErrDb::NoWriteLock = {DB_ERR(1), "dbput %1: no write lock!"};
const ErrorId ErrDb::NoReadLock = {DB_ERR(1), "dbget %1: no read lock!"};
const ErrorId ErrDb::NoDelLock = {DB_ERR(1), "dbdel %1: no write lock!"};
const ErrorId ErrDb::NoScanLock = {DB_ERR(1), "dbscan %1: no read lock!"};
const ErrorId ErrDb::WriteError = {DB_ERR(1), "Database write error on %1!"};
const ErrorId ErrDb::GetError = {DB_ERR(1), "Database get error on %1!"};
const ErrorId ErrDb::ScanError = {DB_ERR(1), "Database scan error on %1!"};
const ErrorId ErrDb::DeleteError = {DB_ERR(1), "Database delete error on %1!"};
const ErrorId ErrDb::OldFormat = {DB_ERR(0), "Database must be 98.1 through 2000.2 format."};
const ErrorId ErrDb::GetMismatch = {DB_ERR(1), "dbget: %s record format mismatch!"};
const ErrorId ErrDb::ScanMismatch = {DB_ERR(1), "dbscan: %s record format mismatch!"};
const ErrorId ErrDb::CorruptRow = {DB_ERR(1), "Row of %1 is cut short!"};
const ErrorId ErrDb::NotKnown = {DB_ERR(1), "Table %1 not known!"};
const ErrorId ErrDb::LockOrder = {DB_ERR(2), "Locking failure: %1 locked after %2!"};
const ErrorId ErrDb::NoUpgrade = {DB_ERR(1), "Locking failure: no upgrading %1's lock!"};
const ErrorId ErrDb::XactLocked = {DB_ERR(1), "End xact with %1 still locked!"};
const ErrorId ErrDb::MissingVersion = {DB_ERR(0), "Missing version number in journal record!"};
const ErrorId ErrDb::MissingTable = {DB_ERR(0), "Missing table name in journal record!"};
const ErrorId ErrDb::MissingTableVersion = {DB_ERR(0), "Missing table version in journal record!"};
const ErrorId ErrDb::UnknownVersion = {DB_ERR(0), "Record version not known in journal record!"};
const ErrorId ErrDb::ReplayRecord = {DB_ERR(0), "Journal record replay failed!"};
const ErrorId ErrDb::ReplayFailed = {DB_ERR(2), "Journal file '%1' replay failed at line %2!"};
const ErrorId ErrDb::Skipped = {ErrorOf(E_WARN, 1, EV_NONE, 2, 0),
                                "Journal file '%1' skipped (out of sequence)."};
const ErrorId ErrDb::TornRecord = {
    ErrorOf(E_WARN, 2, EV_NONE, 2, 0),
    "Journal file '%1' ends in a record cut short at line %2: the record is skipped."};
const ErrorId ErrDb::ShortRecord = {DB_ERR(0), "Journal record cut short!"};
const ErrorId ErrDb::Invalid = {DB_ERR(1), "Table %1 failed validation!"};
const ErrorId ErrDb::XactLogTable = {
    DB_ERR(2), "Transaction side file %1 names table %2, which this server does not have!"};
const ErrorId ErrDb::XactTooLarge = {
    DB_ERR(1), "Transaction too large for side file %1 (2 GB at most): nothing of it was written!"};
const ErrorId ErrDb::XactStale = {
    ErrorOf(E_WARN, 2, EV_NONE, 2, 0),
    "Transaction side file %1 dropped, not redone: journal '%2' is shorter than when the commit "
    "was written, so the root was used by a program that does not know the side file. Verify "
    "the tables (zqd -xv)."};
const ErrorId ErrDb::XactKept = {
    ErrorOf(E_WARN, 1, EV_NONE, 2, 0),
    "Transaction side file %1 kept: the commit stands, and is finished when a table is next "
    "locked."};
const ErrorId ErrDb::Rebuild = {
    DB_ERR(0),
    "Rebuild the tables from the last checkpoint and the journal into a new, empty root "
    "(zqd -r NEWROOT -jr CHECKPOINT JOURNAL), check it with zqd -r NEWROOT -xv, and use it "
    "in place of this one."};

DbTable::DbTable(DbTableDesc *d, DbJournal *j, Error *e)
    : desc(d),
      schema(d->Current()),
      nkeys(d->KeyCount()),
      ncols(d->Current()->Count()),
      tree(nullptr),
      key(d->compare),
      value(nullptr),
      lockMode(DBL_NONE),
      journal(j),
      scan(nullptr),
      scanState(0),
      scanOpenChanged(0),
      scanChanges(0),
      syncWanted(0) {
  if (zqdebug.GetLevel(DT_DB) > 2) printf("Table %s datasize %d.\n", d->name, schema->RecordSize());
  if (d->noFile) return;
  // Table files hold password digests: BTree creates them mode 0600.
  BTree *t = new BTree(d->name, O_RDWR | O_CREAT, 0600, kDbTableCacheBytes, kDbTablePageSize, 1, e);
  if (e->Test() || !t->IsOpen()) {
    delete t;
    e->Set(ErrDb::OpenError) << d->name;
    return;
  }
  tree = t;
}

DbTable::~DbTable() {
  Error e;
  if (scan && tree) tree->FreeCursor(scan, &e);
  if (lockMode && tree) tree->Unlock(&e);
  delete tree;
}

void DbTable::Lock(int mode, Error *e) {
  if (mode != DBL_NONE && lockMode != DBL_NONE) {
    fprintf(stderr, "DbTable::Lock %s: already locked!\n", desc->name);
    exit(-1);
  }
  if (mode == DBL_NONE) {
    if (scan && tree) tree->FreeCursor(scan, e);
    scan = nullptr;
    scanState = 0;
    int was = lockMode;
    lockMode = DBL_NONE;
    syncWanted = 0;
    if (was && tree) tree->Unlock(e);
    return;
  }
  if (tree && tree->Lock(mode == DBL_WRITE, e)) {
    if (!e->Test()) e->Sys("lock", desc->name);
    return;
  }
  lockMode = mode;
}

void DbTable::Sync(Error *e) {
  if (e->Test() || !tree) return;
  if (lockMode == DBL_NONE) {
    e->Set(ErrDb::NoWriteLock) << desc->name;
    return;
  }
  if (tree->Cache()->Held()) {
    syncWanted = 1;
    return;
  }
  if (tree->Sync(e)) e->Set(ErrDb::WriteError) << desc->name;
}

void DbTable::Hold(int on) {
  if (tree && lockMode == DBL_WRITE) tree->Cache()->SetHold(on);
}

void DbTable::DirtyPages(std::vector<Page *> *out) const {
  if (tree && lockMode == DBL_WRITE) tree->Cache()->DirtyPages(out);
}

PageCache *DbTable::Cache() const {
  return tree ? tree->Cache() : nullptr;
}

void DbTable::WriteBack(Error *e) {
  if (!tree) return;
  tree->Cache()->SetHold(0);
  int sync = syncWanted;
  syncWanted = 0;
  if (lockMode == DBL_WRITE && tree->Cache()->Flush(sync, e))
    e->Set(ErrDb::WriteError) << desc->name;
}

void DbTable::Discard() {
  if (!tree) return;
  syncWanted = 0;
  tree->Discard();
  tree->Cache()->SetHold(0);
}

void DbTable::PackKey(const void *rec) {
  kbuf.Clear();
  schema->Pack(kbuf, rec, 0, nkeys);
  key.Set(0, kbuf.Length(), kbuf.Text());
}

namespace {

// Takes a value without keeping it: enough to learn whether a row is there.
class Probe : public BTData {
 public:
  int Size() const override { return size; }
  int SetSize(int n) override {
    size = n;
    return 0;
  }
  int WriteAt(int, int, const char *) override { return 0; }
  void Set(int, int len, const char *) override { size = len; }
  int ReadAt(int, int, char *) const override { return 1; }

 private:
  int size = 0;
};

}  // namespace

// A change reaches the journal before any page of it can reach the table
// file: a put or delete may write pages out while it makes room in the
// cache, and after a crash the journal must hold whatever the file does.
// So the record goes first, "rv" when the row is there already, and only
// for a change the tree can take (a key or value too large is refused
// before). If the tree then fails, the journal holds a change the caller
// was told failed: a rebuild may have it, and never misses one reported
// done.
int DbTable::JournalFirst(int op, void *rec, Error *e) {
  Probe probe;
  int r = tree->Get(key, probe, e);
  if (r == BTree::kFail || e->Test()) return -1;
  int had = r == BTree::kOk;
  if (op == DBJ_DEL && !had) return 0;
  if (op == DBJ_PUT && had) op = DBJ_REPLACE;
  journal->PutRecord(desc->name, *schema, (DbJournalOp)op, rec, e);
  return e->Test() ? -1 : 1;
}

void DbTable::Put(void *rec, Error *e) {
  if (e->Test() || !tree) return;
  if (lockMode != DBL_WRITE) {
    e->Set(ErrDb::NoWriteLock) << desc->name;
    return;
  }
  PackKey(rec);
  dbuf.Clear();
  dbuf.Alloc(1)[0] = (char)schema->Version();
  schema->Pack(dbuf, rec, nkeys, ncols);
  value.Set(0, dbuf.Length(), dbuf.Text());
  if (zqdebug.GetLevel(DT_DB) > 2) {
    printf("dbput %s: ", desc->name);
    fflush(stdout);
    schema->Dump(rec);
  }
  if (journal) {
    if (kbuf.Length() > BTPage::MaxKey(tree->PageSize()) || dbuf.Length() > BTree::kMaxData) {
      e->Set(ErrDb::WriteError) << desc->name;
      return;
    }
    if (JournalFirst(DBJ_PUT, rec, e) < 0) {
      if (!e->IsError()) e->Set(ErrDb::WriteError) << desc->name;
      return;
    }
  }
  int r = tree->Put(key, value, e);
  if (scan) scanOpenChanged = 1;
  if (r == BTree::kOk || r == BTree::kReplaced) return;
  // No system-error line here: errno may be left over from any earlier
  // call. A failed read or write of the file has added its own.
  e->Set(ErrDb::WriteError) << desc->name;
}

int DbTable::UnpackData(void *rec, const char *p, int len, const char *op, Error *e) {
  if (len < 1) {
    e->Set(ErrDb::CorruptRow) << desc->name;
    return 0;
  }
  int v = (unsigned char)p[0];
  int used;
  if (v == schema->Version()) {
    used = schema->Unpack(rec, p + 1, len - 1, nkeys, ncols);
  } else {
    const DbRecord *old = desc->FindVersion(v);
    if (!old) {
      e->Set(ErrDb::OldFormat);
      e->Set(*op == 'g' ? ErrDb::GetMismatch : ErrDb::ScanMismatch) << desc->name;
      return 0;
    }
    // Columns the old version lacks start out empty.
    for (int i = nkeys; i < ncols; i++) {
      const DbField &f = schema->Field(i);
      if (f.IsString())
        f.GetStrBuf(rec)->Clear();
      else if (f.type == DBT_OCTETS)
        memset((char *)rec + f.position, 0, f.size);
      else
        f.SetInt(rec, 0);
    }
    used = old->UnpackConvert(*schema, rec, p + 1, len - 1, nkeys);
  }
  if (used < 0) {
    e->Set(ErrDb::CorruptRow) << desc->name;
    return 0;
  }
  return 1;
}

int DbTable::Get(void *rec, Error *e) {
  if (e->Test() || !tree) return 0;
  if (lockMode == DBL_NONE) {
    e->Set(ErrDb::NoReadLock) << desc->name;
    return 0;
  }
  PackKey(rec);
  int r = tree->Get(key, value, e);
  if (r == BTree::kNotFound) return 0;
  if (r != BTree::kOk) {
    e->Set(ErrDb::GetError) << desc->name;
    return 0;
  }
  return UnpackData(rec, value.Text(), value.Size(), "get", e);
}

int DbTable::Delete(void *rec, Error *e) {
  if (e->Test() || !tree) return 0;
  if (lockMode != DBL_WRITE) {
    e->Set(ErrDb::NoDelLock) << desc->name;
    return 0;
  }
  PackKey(rec);
  if (journal) {
    int j = JournalFirst(DBJ_DEL, rec, e);
    if (j < 0 && !e->IsError()) e->Set(ErrDb::DeleteError) << desc->name;
    if (j <= 0) return 0;
  }
  int r = tree->Delete(key, e);
  if (scan) scanOpenChanged = 1;
  if (r == BTree::kNotFound) return 0;
  if (r != BTree::kOk) {
    e->Set(ErrDb::DeleteError) << desc->name;
    return 0;
  }
  return !e->Test();
}

void DbTable::Position(const void *rec) {
  if (!rec) {
    scanState = 0;
    return;
  }
  posKey.Clear();
  schema->Pack(posKey, rec, 0, nkeys);
  scanState = 2;
}

int DbTable::Scan(void *rec, Error *e) {
  if (e->Test() || !tree) return 0;
  if (lockMode == DBL_NONE) {
    e->Set(ErrDb::NoScanLock) << desc->name;
    return 0;
  }
  if (!scan) {
    scan = tree->NewCursor(e);
    if (!scan) return 0;
    scanOpenChanged = 0;
  }
  if (scanOpenChanged) {
    scanChanges++;
    scanOpenChanged = 0;
  }
  if (scanState == 0) {
    scan->First();
  } else if (scanState == 2) {
    BTDBT seek(desc->compare);
    seek.Set(0, posKey.Length(), posKey.Text());
    scan->Seek(seek);
  }
  scanState = 1;
  if (scan->AtEnd()) return 0;
  BTDBT k(desc->compare);
  if (scan->Next(k, value, e)) {
    e->Set(ErrDb::ScanError) << desc->name;
    return 0;
  }
  if (schema->Unpack(rec, k.Text(), k.Size(), 0, nkeys) < 0) {
    e->Set(ErrDb::CorruptRow) << desc->name;
    return 0;
  }
  return UnpackData(rec, value.Text(), value.Size(), "scan", e);
}

void DbTable::Verify(const void *rec, Error *e) {
  if (!e->Test() && journal && tree) journal->PutRecord(desc->name, *schema, DBJ_VERIFY, rec, e);
}

int DbTable::Validate(Error *e, FILE *out) {
  if (e->Test() || !tree) return 0;
  if (lockMode == DBL_NONE) {
    e->Set(ErrDb::NoScanLock) << desc->name;
    return 0;
  }
  BTDBT k(desc->compare);
  if (tree->Verify(k, e, out)) return 1;
  // A tree that failed its checks is not walked again: its scan could
  // loop or stop anywhere.
  return ValidateRows(e, out);
}

int DbTable::ValidateRows(Error *e, FILE *out) {
  BTreeScan *s = tree->NewCursor(e);
  if (!s) return 1;
  s->First();
  void *rec = schema->NewRecord();
  BTDBT k(desc->compare);
  BTDBT v;
  int row = 0, bad = 0;
  while (!bad && !s->AtEnd()) {
    row++;
    Error re;
    if (s->Next(k, v, &re)) {
      re.Set(ErrDb::ScanError) << desc->name;
    } else if (schema->Unpack(rec, k.Text(), k.Size(), 0, nkeys) < 0) {
      re.Set(ErrDb::CorruptRow) << desc->name;
    } else {
      UnpackData(rec, v.Text(), v.Size(), "scan", &re);
    }
    if (!re.Test()) continue;
    bad = 1;
    StrBuf why;
    re.FmtIndented(&why);
    fprintf(out, "bad row %d of %s:\n%s", row, desc->name, why.Text());
  }
  schema->FreeRecord(rec);
  tree->FreeCursor(s, e);
  fflush(out);
  return bad;
}

// DbSortRecords: quicksort with a median-of-three (of three, above 40)
// pivot and three-way partition; a range the partition found in order is
// finished by an insertion sort that gives up after 1024 moves, after which
// the range (now with fewer inversions) is partitioned afresh.

namespace {

struct Sorter {
  const DbRecord &order;
  int Cmp(void *a, void *b) const { return DbRecord::Compare(order, a, b, order, nullptr); }
  void **Med3(void **a, void **b, void **c) const {
    return Cmp(*a, *b) < 0 ? (Cmp(*b, *c) < 0 ? b : (Cmp(*a, *c) < 0 ? c : a))
                           : (Cmp(*b, *c) > 0 ? b : (Cmp(*a, *c) < 0 ? a : c));
  }
};

inline void Swap(void **a, void **b) {
  void *t = *a;
  *a = *b;
  *b = t;
}

inline void VecSwap(void **a, void **b, long n) {
  for (long i = 0; i < n; i++) Swap(a + i, b + i);
}

void Sort(void **a, long n, const Sorter &s) {
  // After an insertion sort gave up, the range is partitioned and split
  // even when the partition moves nothing: taking that for "in order"
  // again can cycle through the same moves without end.
  int gaveUp = 0;
  for (;;) {
    if (n < 7) {
      for (void **pm = a + 1; pm < a + n; pm++)
        for (void **pl = pm; pl > a && s.Cmp(pl[-1], *pl) > 0; pl--) Swap(pl, pl - 1);
      return;
    }
    void **pm = a + n / 2;
    if (n > 7) {
      void **pl = a, **pn = a + n - 1;
      if (n > 40) {
        long d = n / 8;
        pl = s.Med3(pl, pl + d, pl + 2 * d);
        pm = s.Med3(pm - d, pm, pm + d);
        pn = s.Med3(pn - 2 * d, pn - d, pn);
      }
      pm = s.Med3(pl, pm, pn);
    }
    Swap(a, pm);
    void **pa = a + 1, **pb = a + 1;
    void **pc = a + n - 1, **pd = a + n - 1;
    int swapped = 0;
    for (;;) {
      int r;
      while (pb <= pc && (r = s.Cmp(*pb, *a)) <= 0) {
        if (r == 0) {
          swapped = 1;
          Swap(pa++, pb);
        }
        pb++;
      }
      while (pb <= pc && (r = s.Cmp(*pc, *a)) >= 0) {
        if (r == 0) {
          swapped = 1;
          Swap(pc, pd--);
        }
        pc--;
      }
      if (pb > pc) break;
      Swap(pb++, pc--);
      swapped = 1;
    }
    if (!swapped && !gaveUp) {
      long moved = 0;
      int done = 1;
      for (void **p = a + 1; done && p < a + n; p++)
        for (void **q = p; q > a && s.Cmp(q[-1], *q) > 0; q--) {
          Swap(q, q - 1);
          if (++moved > 1024) {
            done = 0;
            break;
          }
        }
      if (done) return;
      // The moves broke the partition: partition the range again.
      gaveUp = 1;
      continue;
    }
    void **pn = a + n;
    long r = pa - a < pb - pa ? pa - a : pb - pa;
    VecSwap(a, pb - r, r);
    r = pd - pc < pn - pd - 1 ? pd - pc : pn - pd - 1;
    VecSwap(pb, pn - r, r);
    if ((r = pb - pa) > 1) Sort(a, r, s);
    if ((r = pd - pc) > 1) {
      a = pn - r;
      n = r;
      gaveUp = 0;
      continue;
    }
    return;
  }
}

}  // namespace

void DbSortRecords(void **recs, int n, const DbRecord &order) {
  Sorter s{order};
  if (n > 1) Sort(recs, n, s);
}
