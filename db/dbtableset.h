// The open tables of one process, the holders that lock them in catalogue
// order for one operation, and transactions that keep every lock (as a
// write lock) to their end.
//
// Tables are always locked in catalogue order and a lock is never
// upgraded, so processes cannot deadlock on tables.
#pragma once

#include "dbtable.h"
#include "dbtables.h"
#include "error.h"

class DbJournal;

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
  // (a failed "vv") is skipped with a warning.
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

 private:
  friend class DbLockHolder;
  friend class DbXact;

  struct Entry {
    DbTable *table;
    int mode;
    int holds;
  };

  DbTableDesc *tables;
  int count;
  Entry *entries;
  int inXact;
  DbJournal *journal;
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

class DbXact {
 public:
  explicit DbXact(DbTableSet *set);
  // Unlocks every table; a table still held by a holder ends the process.
  ~DbXact();
  DbXact(const DbXact &) = delete;
  DbXact &operator=(const DbXact &) = delete;

 private:
  DbTableSet *set;
};
