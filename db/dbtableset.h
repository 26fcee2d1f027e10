// The open tables of one process, the holders that lock them in catalogue
// order for one operation, and transactions that keep every lock (as a
// write lock) to their end.
//
// Tables are always locked in catalogue order and a lock is never
// upgraded, so processes cannot deadlock on tables.
#pragma once

#include <cstdint>

#include "dbtable.h"
#include "dbtables.h"
#include "error.h"

class DbJournal;
class PageFile;

// The side file of a committing transaction, in the root (see FORMAT.md).
extern const char kDbXactLogName[];

// Tests only: run by GetDb between the unlock and the new lock that follow
// a finished commit (null: nothing).
extern void (*dbRelockHook)();
// The largest side file (record and trailer) a commit writes: 2 GB less a
// byte; tests lower it. A larger transaction is refused.
extern int64_t dbXactMaxBytes;
// The changed pages a replay holds before it commits them as one batch
// (4096: 16 MB of table pages); tests lower it.
extern int dbReplayBatchPages;

class DbTableSet {
 public:
  DbTableSet(DbTableDesc *tables, int count);
  ~DbTableSet();
  DbTableSet(const DbTableSet &) = delete;
  DbTableSet &operator=(const DbTableSet &) = delete;

  // The journal given to every table opened afterwards (not owned).
  void SetJournal(DbJournal *j) { journal = j; }
  DbJournal *GetJournal() const { return journal; }
  int Count() const { return count; }
  DbTableDesc *Desc(int n) const { return &tables[n]; }
  int InXact() const { return inXact; }

  // Applies every record of a journal opened for reading; all tables are
  // write-locked throughout. A journal that stops matching the tables
  // (a failed "vv") is skipped with a warning. The changes reach the
  // tables in batches through the side file, each whole or not at all.
  void Replay(DbJournal *j, int force, Error *e);
  // Writes every row of every table as "pv" records; all read-locked.
  void Checkpoint(DbJournal *j, Error *e);
  // Copies every existing table file from prefix `from` to prefix `to`
  // (null or empty: the current directory). Every table is locked: for
  // reading when copying out, for writing when copying into the tables,
  // whose files are then rewritten in place.
  void CopyFiles(const char *from, const char *to, Error *e);
  // Verifies every table file, printing "Validating <file>" on standard
  // error for each; sets e when a table has problems.
  void Validate(Error *e);

  // Closes every unlocked table; they are opened again on the next use.
  void CloseUnlocked();

  // Finishes the commit of a transaction whose process died in it: a whole
  // side file is redone (its journal bytes made to stand once at the end
  // of the journal, its pages written), one cut short is dropped. Waits
  // while a live process commits. Done before any table is opened or read
  // under a new lock. 1 when it finished a commit or failed (a table may
  // have changed), else 0. One 8-byte read when there is nothing to do.
  int CheckXactLog(Error *e);

 private:
  friend class DbLockHolder;
  friend class DbXact;

  struct Entry {
    DbTable *table;
    int mode;
    int holds;
  };

  // Commits what the transaction did so far (see DbXact); the tables stay
  // locked and held.
  void CommitXact(Error *e);
  // Under the side file's lock: 1 when a record was redone (or failed).
  int RecoverXactLog(PageFile *side, Error *e);
  // Commits a replay's batch (see Replay); holds again unless last.
  int ReplayBatch(int last, Error *e);

  DbTableDesc *tables;
  int count;
  Entry *entries;
  int inXact;
  DbJournal *journal;
  StrBuf xactRecords;  // the journal records of the open transaction
  PageFile *probe;     // the side file, for its size
};

class DbLockHolder {
 public:
  explicit DbLockHolder(DbTableSet *set);
  // Releases what it holds; an error in writing a table back is reported
  // on the error log (use Release to see it instead).
  ~DbLockHolder();
  DbLockHolder(const DbLockHolder &) = delete;
  DbLockHolder &operator=(const DbLockHolder &) = delete;

  // The table opened and locked for DBL_READ or DBL_WRITE, or null.
  DbTable *GetDb(int n, int mode, Error *e);
  DbTable *GetDb(const StrPtr &name, int mode, Error *e);
  void LockAll(int mode, Error *e);
  // Releases every table this holder holds.
  void Release(Error *e);

 private:
  DbTableSet *set;
  unsigned char *held;
  unsigned char inlineHeld[32];
};

// A transaction: every table it locks is write-locked to its end, and its
// changes reach the journal and the table files together when it commits,
// or not at all when its process dies first. Until then its journal
// records and changed pages stay in memory; the commit writes them all to
// the side file, then appends the records to the journal and writes the
// pages in place. A process that finds a whole side file finishes that
// commit (DbTableSet::CheckXactLog).
class DbXact {
 public:
  explicit DbXact(DbTableSet *set);
  // Commits and unlocks every table; a table still held by a holder ends
  // the process. A failed commit is reported on the error log.
  ~DbXact();
  // Commits what was done so far, keeping the locks; e says why it
  // failed.
  void Commit(Error *e);
  DbXact(const DbXact &) = delete;
  DbXact &operator=(const DbXact &) = delete;

 private:
  DbTableSet *set;
};
