// Whole-database operations of a table set: replay, checkpoint, copying
// the table files and verifying them.

#include <cstdio>
#include <cstring>

#include "btpage.h"
#include "dbjournal.h"
#include "dbtableset.h"
#include "filesys.h"

// Reads one record's columns under the stored version's schema into a
// current-version record. 1 read, 0 failed (e set).
static int ReadColumns(DbJournal *j, const DbTableDesc &d, int version, void *rec, Error *e) {
  const DbRecord *cur = d.Current();
  const DbRecord *schema = d.FindVersion(version);
  if (!schema) {
    e->Set(ErrDb::UnknownVersion);
    return 0;
  }
  // A key column's word, with its NUL, fits a key.
  int keys = d.KeyCount(), keyMax = BTPage::MaxKey(kDbTablePageSize) - 1;
  int ok;
  if (schema == cur) {
    ok = schema->GetJournal(j, rec, keys, keyMax, e);
  } else {
    void *old = schema->NewRecord();
    ok = schema->GetJournal(j, old, keys, keyMax, e);
    if (ok) cur->Convert(rec, *schema, old);
    schema->FreeRecord(old);
  }
  if (!ok && !e->Test()) e->Set(ErrDb::ShortRecord);
  return ok && !e->Test();
}

int dbReplayBatchPages = 4096;

// Ends a batch of a replay: commits every held page through the side
// file and holds again. 1 with e set when the batch could not be
// committed (its changes are forgotten).
int DbTableSet::ReplayBatch(int last, Error *e) {
  Error ce;
  CommitXact(&ce);
  if (!last)
    for (int i = 0; i < count; i++) {
      DbTable *t = entries[i].table;
      if (entries[i].mode != DBL_WRITE || !t) continue;
      if (t->Cache()) t->Cache()->Shrink();
      t->Hold(1);
    }
  if (ce.Test() && !e->Test()) *e = ce;
  return ce.Test();
}

void DbTableSet::Replay(DbJournal *j, int force, Error *e) {
  if (e->Test()) return;
  DbLockHolder all(this);
  all.LockAll(DBL_WRITE, e);
  // The changes are made in memory and reach the tables a batch at a time
  // through the side file, as a transaction's do: a process killed in the
  // middle leaves every table as it was after some whole batch, in key
  // order, and a replay of the same files again ends where this one would
  // have.
  int batching = !e->Test();
  if (batching) {
    for (int i = 0; i < count; i++)
      if (entries[i].table) entries[i].table->Hold(1);
    xactRecords.Clear();
    if (journal) journal->Hold(&xactRecords);
  }
  int sinceCount = 0;

  // One record per table, reused from record to record.
  void **recs = new void *[count]();
  int skipping = 0;
  // The last record, cut short by the end of the input: what a crash in
  // the middle of its write leaves. It is skipped with a warning; a bad
  // record anywhere else, or one whose bytes are wrong, stays an error.
  int torn = 0, tornLine = 0, applyLine = 0;
  StrBuf name, word;
  while (!e->Test()) {
    int op;
    // Until a record is read whole, a failure is named by the current line.
    applyLine = 0;
    int got = j->GetOpcode(&op, e);
    // The opcode's own line, after any blank lines before it.
    tornLine = j->Line();
    if (!got) {
      torn = e->Test();
      break;
    }
    torn = 1;  // until the record is read whole

    int version = 0;
    if (op == DBJ_PUT || op == DBJ_DEL || op == DBJ_VERIFY) {
      if (!j->GetNumber(&version, e)) {
        e->Set(ErrDb::MissingVersion);
        break;
      }
    }
    // No table's name or version is longer than a key.
    int wordMax = BTPage::MaxKey(kDbTablePageSize) - 1;
    if (!j->GetWord(&name, wordMax, e)) {
      e->Set(ErrDb::MissingTable);
      break;
    }
    DbLockHolder one(this);
    DbTable *t = one.GetDb(name, DBL_WRITE, e);
    if (!t) break;

    if (op == DBJ_OVER) {
      if (!j->GetWord(&word, wordMax, e)) e->Set(ErrDb::MissingTableVersion);
      if (e->Test() || !j->EndOfRecord(e)) break;
      torn = 0;
      continue;
    }

    const DbRecord *cur = t->Schema();
    int n = (int)(t->Desc() - tables);
    if (!recs[n]) recs[n] = cur->NewRecord();
    void *rec = recs[n];
    cur->ClearRecord(rec);
    if (!ReadColumns(j, *t->Desc(), version, rec, e)) break;
    // A record that fails to apply is named by the line it ends on.
    applyLine = j->Line();
    if (!j->EndOfRecord(e)) break;
    torn = 0;
    switch (op) {
      case DBJ_VERIFY: {
        void *have = cur->NewRecord();
        cur->CopyRecord(have, rec);
        int found = t->Get(have, e);
        skipping = !found || DbRecord::Compare(*cur, rec, have, *cur, nullptr) != 0;
        cur->FreeRecord(have);
        break;
      }
      case DBJ_PUT:
      case DBJ_OPUT:
        if (!skipping) t->Put(rec, e);
        break;
      case DBJ_DEL:
      case DBJ_ODEL:
        if (!skipping && !t->Delete(rec, e) && !e->Test() && !force) e->Set(ErrDb::ReplayRecord);
        break;
    }
    // A batch ends once the pages held (the caches grown past their
    // bound) pass the batch's bound.
    if (!e->Test() && batching && ++sinceCount >= 16) {
      sinceCount = 0;
      int held = 0;
      for (int i = 0; i < count; i++)
        if (recs[i] && entries[i].table && entries[i].table->Cache())
          held += entries[i].table->Cache()->Grown();
      if (held >= dbReplayBatchPages && ReplayBatch(0, e)) break;
    }
  }
  // Torn only when the input ran out under the reader, not when what it
  // read was wrong.
  if (torn && e->Test()) torn = j->AtEnd() && j->CutByEnd();
  if (torn) e->Clear();
  // The tables changed are the replay's result: on the disk before it is
  // done, also when it stopped (every record before the failure stays
  // applied). A table a record named has its record made.
  Error se;
  for (int i = 0; i < count && !se.Test(); i++) {
    if (!recs[i]) continue;
    DbTable *t = all.GetDb(i, DBL_WRITE, &se);
    if (t) t->Sync(&se);
  }
  // The last batch, synced as the tables asked.
  if (batching) {
    ReplayBatch(1, &se);
    if (journal) journal->Hold(nullptr);
  }
  if (se.Test() && !e->Test()) *e = se;
  for (int i = 0; i < count; i++)
    if (recs[i]) tables[i].Current()->FreeRecord(recs[i]);
  delete[] recs;

  if (e->Test()) {
    e->Set(ErrDb::ReplayFailed) << j->Name() << (applyLine ? applyLine : j->Line());
    return;
  }
  if (skipping) e->Set(ErrDb::Skipped) << j->Name();
  if (torn) e->Set(ErrDb::TornRecord) << j->Name() << tornLine;
}

void DbTableSet::Checkpoint(DbJournal *j, Error *e) {
  if (e->Test()) return;
  DbLockHolder all(this);
  all.LockAll(DBL_READ, e);
  for (int i = 0; i < count && !e->Test(); i++) {
    if (tables[i].noFile) continue;
    DbTable *t = all.GetDb(i, DBL_READ, e);
    if (!t) break;
    const DbRecord *cur = t->Schema();
    void *rec = cur->NewRecord();
    t->Position(nullptr);
    while (t->Scan(rec, e) && !e->Test()) j->PutRecord(t->Name(), *cur, DBJ_PUT, rec, e);
    cur->FreeRecord(rec);
  }
  Error re;
  all.Release(&re);
  if (re.Test() && !e->Test()) *e = re;
}

void DbTableSet::CopyFiles(const char *from, const char *to, Error *e) {
  if (e->Test()) return;
  // A file copied onto itself would be truncated first.
  if (!strcmp(from ? from : "", to ? to : "")) return;
  int intoTables = !to || !*to;
  // Copying into the tables rewrites them: no one else may read or write
  // them meanwhile. Copying out needs them steady.
  DbLockHolder all(this);
  all.LockAll(intoTables ? DBL_WRITE : DBL_READ, e);
  for (int i = 0; i < count && !e->Test(); i++) {
    if (tables[i].noFile) continue;
    StrBuf src, dst;
    src << (from ? from : "") << tables[i].name;
    dst << (to ? to : "") << tables[i].name;
    FileSys *s = FileSys::Create(FST_BINARY);
    FileSys *d = FileSys::Create(FST_BINARY);
    s->Set(src);
    d->Set(dst);
    d->SetPrivate();
    if (s->Stat() & FSF_EXISTS) {
      // A copy out never writes through a link; a FIFO or device takes
      // the bytes as it is.
      DbOutputKind kind = intoTables ? DBO_REPLACE : DbOutputOf(d);
      if (kind == DBO_LINK) e->Set(ErrDbOutput::NamedLink) << dst;
      if (kind == DBO_STREAM) d->SetStream();
      if (!e->Test()) FileSys::MkDir(dst, e, 0700);
      // The target is truncated and rewritten in place, so that processes
      // holding it open keep the same file.
      if (!e->Test()) s->Copy(d, FPM_RW, e);
    }
    delete s;
    delete d;
  }
  Error re;
  all.Release(&re);
  if (re.Test() && !e->Test()) *e = re;
  // Nothing read before the copy may be trusted after it.
  if (intoTables) CloseUnlocked();
}

void DbTableSet::Validate(Error *e) {
  if (e->Test()) return;
  // Tables are locked in catalogue order and held to the end, as LockAll
  // would; a table with no file is not opened, which would make it.
  DbLockHolder all(this);
  StrBuf bad;
  for (int i = 0; i < count && !e->Test(); i++) {
    if (tables[i].noFile) continue;
    fprintf(stderr, "Validating %s\n", tables[i].name);
    fflush(stderr);
    FileSys *f = FileSys::Create(FST_BINARY);
    f->Set(StrRef(tables[i].name));
    int exists = f->Stat() & FSF_EXISTS;
    delete f;
    if (!exists) continue;
    DbTable *t = all.GetDb(i, DBL_READ, e);
    if (!t) break;
    if (t->Validate(e) && !bad.Length()) bad.Set(t->Name());
  }
  fflush(stdout);
  if (!e->Test() && bad.Length()) {
    // Damaged tables are rebuilt, not repaired: say how.
    e->Set(ErrDb::Rebuild);
    e->Set(ErrDb::Invalid) << bad;
  }
}
