// The open tables of one process, the holders that lock them in catalogue order for one operation,
// and transactions that keep every lock (as a write lock) to their end.

#include "dbtableset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbjournal.h"
#include "debug.h"
#include "pagefile.h"

void (*dbRelockHook)() = nullptr;

DbTableSet::DbTableSet(DbTableDesc *t, int n)
    : tables(t), count(n), entries(new Entry[n]), inXact(0), journal(nullptr), probe(nullptr) {
  for (int i = 0; i < n; i++) entries[i] = {nullptr, 0, 0};
}

DbTableSet::~DbTableSet() {
  for (int i = 0; i < count; i++) delete entries[i].table;
  delete[] entries;
  delete probe;
}

void DbTableSet::CloseUnlocked() {
  for (int i = 0; i < count; i++)
    if (entries[i].table && !entries[i].mode) {
      delete entries[i].table;
      entries[i].table = nullptr;
    }
}

// DbLockHolder

DbLockHolder::DbLockHolder(DbTableSet *s)
    : set(s), held(s->count <= (int)sizeof inlineHeld ? inlineHeld : new unsigned char[s->count]) {
  memset(held, 0, s->count);
}

DbLockHolder::~DbLockHolder() {
  Error e;
  Release(&e);
  if (e.Test()) e.Report();
  if (held != inlineHeld) delete[] held;
}

DbTable *DbLockHolder::GetDb(int n, int mode, Error *e) {
  if (e->Test() || n < 0 || n >= set->count) return nullptr;
  DbTableSet::Entry &t = set->entries[n];
  const char *name = set->tables[n].name;
  if (zqdebug.GetLevel(DT_DM) > 0) printf("GetDb %s mode %d\n", name, mode);

  if (!t.table) {
    // A table is opened only once a commit that died has been finished.
    set->CheckXactLog(e);
    if (e->Test()) return nullptr;
    t.table = new DbTable(&set->tables[n], set->journal, e);
    if (e->Test()) {
      delete t.table;
      t.table = nullptr;
      return nullptr;
    }
  }
  if (set->inXact) mode = DBL_WRITE;

  if (!t.mode) {
    for (int i = n + 1; i < set->count; i++)
      if (set->entries[i].mode) {
        e->Set(ErrDb::LockOrder) << name << set->tables[i].name;
        return nullptr;
      }
    t.table->Lock(mode, e);
    if (e->Test()) return nullptr;
    // Nothing is read under the lock before a commit that died is
    // finished. A redo may have changed the file since the lock emptied
    // the cache, so the lock is taken again; in that gap another process
    // may have locked the table, committed and died, so the side file is
    // looked at again, until it is found clean with the table locked.
    while (!e->Test() && set->CheckXactLog(e)) {
      Error ue;
      t.table->Lock(DBL_NONE, &ue);
      if (dbRelockHook) dbRelockHook();
      if (!e->Test()) t.table->Lock(mode, e);
    }
    if (e->Test()) {
      Error ue;
      t.table->Lock(DBL_NONE, &ue);
      return nullptr;
    }
    t.mode = mode;
    if (set->inXact) t.table->Hold(1);
  } else if (t.mode < mode) {
    e->Set(ErrDb::NoUpgrade) << name;
    return nullptr;
  }
  if (!held[n]) {
    held[n] = 1;
    t.holds++;
  }
  return t.table;
}

DbTable *DbLockHolder::GetDb(const StrPtr &name, int mode, Error *e) {
  if (e->Test()) return nullptr;
  for (int i = 0; i < set->count; i++)
    if (name == set->tables[i].name) return GetDb(i, mode, e);
  e->Set(ErrDb::NotKnown) << name;
  return nullptr;
}

void DbLockHolder::LockAll(int mode, Error *e) {
  for (int i = 0; i < set->count && !e->Test(); i++) GetDb(i, mode, e);
}

void DbLockHolder::Release(Error *e) {
  for (int i = 0; i < set->count; i++) {
    if (!held[i]) continue;
    DbTableSet::Entry &t = set->entries[i];
    held[i] = 0;
    if (--t.holds > 0 || set->inXact) continue;
    if (zqdebug.GetLevel(DT_DM) > 0) printf("Unlocking %s.\n", set->tables[i].name);
    t.mode = DBL_NONE;
    // Each table is written back whatever happened to the one before.
    Error ue;
    if (t.table) t.table->Lock(DBL_NONE, &ue);
    if (ue.Test() && !e->Test()) *e = ue;
  }
}

// DbXact

DbXact::DbXact(DbTableSet *s) : set(s) {
  if (zqdebug.GetLevel(DT_DM) > 0) printf("Begin xact.\n");
  set->inXact = 1;
  set->xactRecords.Clear();
  if (set->journal) set->journal->Hold(&set->xactRecords);
}

void DbXact::Commit(Error *e) {
  // An error the caller already has must not undo the commit.
  Error ce;
  set->CommitXact(&ce);
  if (ce.Test() && !e->Test()) *e = ce;
  for (int i = 0; i < set->count; i++)
    if (set->entries[i].mode && set->entries[i].table) set->entries[i].table->Hold(1);
}

DbXact::~DbXact() {
  Error e;
  for (int i = 0; i < set->count; i++)
    if (set->entries[i].holds) {
      Error f;
      f.Set(ErrDb::XactLocked) << set->tables[i].name;
      f.Abort();
      exit(-1);
    }
  set->CommitXact(&e);
  if (set->journal) set->journal->Hold(nullptr);
  for (int i = 0; i < set->count; i++) {
    DbTableSet::Entry &t = set->entries[i];
    if (t.holds) {
      Error f;
      f.Set(ErrDb::XactLocked) << set->tables[i].name;
      f.Abort();
      exit(-1);
    }
    if (!t.mode) continue;
    if (zqdebug.GetLevel(DT_DM) > 0) printf("End xact %s.\n", set->tables[i].name);
    t.mode = DBL_NONE;
    Error ue;
    if (t.table) t.table->Lock(DBL_NONE, &ue);
    if (ue.Test() && !e.Test()) e = ue;
  }
  set->inXact = 0;
  if (e.Test()) e.Report();
}
