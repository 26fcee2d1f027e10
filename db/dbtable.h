// One open table of the catalogue: rows packed into a B-tree file, read
// back converting older schema versions, scanned in key order, and one
// journal record written for every change.
#pragma once

#include <cstdio>
#include <vector>

#include "btree.h"
#include "dbrecord.h"
#include "dbtables.h"
#include "error.h"

class DbJournal;

// Lock modes of a table (and of DbLockHolder::GetDb): none, a shared lock
// for reading, an exclusive one for writing.
enum DbLockMode { DBL_NONE = 0, DBL_READ = 1, DBL_WRITE = 2 };

// Every table file: 4096-byte pages, a cache of 100 of them.
static const int kDbTablePageSize = 4096;
static const int kDbTableCacheBytes = 100 * kDbTablePageSize;

class DbTable {
 public:
  // Opens (creating if missing) the table's file relative to the current
  // directory. On failure e says why and the table has no B-tree. A table
  // with the no-file flag opens nothing.
  DbTable(DbTableDesc *desc, DbJournal *journal, Error *e);
  ~DbTable();
  DbTable(const DbTable &) = delete;
  DbTable &operator=(const DbTable &) = delete;

  // DBL_READ shared, DBL_WRITE exclusive (the table must be unlocked:
  // locking twice ends the process); DBL_NONE frees the scan and unlocks,
  // writing changed pages.
  void Lock(int mode, Error *e);
  int LockMode() const { return lockMode; }
  // Writes the changed pages and syncs the file; needs a lock. Under a
  // hold the pages wait for the commit, which writes and syncs them.
  void Sync(Error *e);

  // Under a write lock: keeps every changed page in memory until WriteBack
  // or Discard (a transaction's pages, which reach the file only once its
  // side file holds them all).
  void Hold(int on);
  // The changed pages, none pinned (see PageCache::DirtyPages).
  void DirtyPages(std::vector<Page *> *out) const;
  PageCache *Cache() const;
  // Ends the hold and writes the changed pages (syncing them when Sync
  // asked for it); Discard ends it forgetting them.
  void WriteBack(Error *e);
  void Discard();

  // Records are row structures of the current schema (or records made by
  // its NewRecord).
  void Put(void *rec, Error *e);
  // 1 found (the record filled), 0 absent or failed.
  int Get(void *rec, Error *e);
  // 1 deleted, 0 absent or failed.
  int Delete(void *rec, Error *e);
  // The next Scan starts at the first row not below rec's key, or at the
  // first row when rec is null.
  void Position(const void *rec);
  // 1 delivered, 0 at the end or failed.
  int Scan(void *rec, Error *e);
  // Journals rec as a "vv" record; touches nothing else.
  void Verify(const void *rec, Error *e);
  // Runs the B-tree verifier and, when the tree is sound, reads every row
  // through the schema as a scan does, printing the first row that cannot
  // be read ("bad row N of <table>:" and why) on out; 1 when it found
  // problems. A clean result means every row can be checkpointed.
  int Validate(Error *e, FILE *out = stdout);

  const char *Name() const { return desc->name; }
  DbTableDesc *Desc() const { return desc; }
  const DbRecord *Schema() const { return schema; }
  int HasFile() const { return tree != nullptr; }
  // Puts and deletes made while a scan was open.
  int ScanChanges() const { return scanChanges; }

 private:
  void PackKey(const void *rec);
  // Journals op (DBJ_PUT, made DBJ_REPLACE for a row that is there, or
  // DBJ_DEL) for the packed key before the tree changes: 1 journaled, 0
  // nothing to delete, -1 failed (e set).
  int JournalFirst(int op, void *rec, Error *e);
  int UnpackData(void *rec, const char *p, int len, const char *op, Error *e);
  int ValidateRows(Error *e, FILE *out);

  DbTableDesc *desc;
  const DbRecord *schema;
  int nkeys;
  int ncols;
  BTree *tree;
  BTDBT key;
  BTDBT value;
  StrBuf kbuf;
  StrBuf dbuf;
  int lockMode;
  DbJournal *journal;
  BTreeScan *scan;
  int scanState;  // 0 from the first row, 1 scanning, 2 from posKey
  StrBuf posKey;
  int scanOpenChanged;
  int scanChanges;
  int syncWanted;  // Sync was asked for under the hold
};

// Sorts record pointers in place under one order.
void DbSortRecords(void **recs, int n, const DbRecord &order);

struct ErrDb {
  static const ErrorId OpenError;
  static const ErrorId NoWriteLock;
  static const ErrorId NoReadLock;
  static const ErrorId NoDelLock;
  static const ErrorId NoScanLock;
  static const ErrorId WriteError;
  static const ErrorId GetError;
  static const ErrorId ScanError;
  static const ErrorId DeleteError;
  static const ErrorId OldFormat;
  static const ErrorId GetMismatch;
  static const ErrorId ScanMismatch;
  static const ErrorId CorruptRow;

  static const ErrorId NotKnown;
  static const ErrorId LockOrder;
  static const ErrorId NoUpgrade;
  static const ErrorId XactLocked;

  static const ErrorId MissingVersion;
  static const ErrorId MissingTable;
  static const ErrorId MissingTableVersion;
  static const ErrorId UnknownVersion;
  static const ErrorId ReplayRecord;
  static const ErrorId ReplayFailed;
  static const ErrorId Skipped;
  static const ErrorId TornRecord;
  static const ErrorId ShortRecord;
  static const ErrorId Invalid;
  static const ErrorId Rebuild;
  static const ErrorId XactLogTable;
  static const ErrorId XactTooLarge;
  static const ErrorId XactStale;
  static const ErrorId XactKept;
};
