// Query pipes: a query is a chain of stages, each pulling records from its input on demand.

#include "dbpipe.h"

#include <cstdio>

#include "dbtable.h"
#include "debug.h"

const ErrorId ErrDbPipe::NotPositionable = {ErrorOf(E_FATAL, 0, EV_FAULT, 2, 0),
                                            "Position against non-positionable pipe!"};

void DbPipeNotPositionable() {
  AssertError.Set(ErrDbPipe::NotPositionable);
  AssertError.Abort();
  exit(-1);
}

static const char *Show(const char *r) {
  return r ? r : "(no reason)";
}

// The record dumps write to standard output on their own; keep the order.
static void DumpRecord(const DbRecord *schema, const void *rec) {
  fflush(stdout);
  schema->Dump(rec);
}

// DbPipe

void DbPipe::Position(const void *) {
  DbPipeNotPositionable();
}

const char *DbPipe::Reason(int n) {
  return count <= n ? reason : nullptr;
}

DbRecordArray *DbPipe::FillLimit(DbRecordArray *a, int limit, Error *e) {
  for (int n = 0;; n++) {
    void *r = a->New(e);
    if (!r) break;
    if ((limit >= 0 && n >= limit) || !Get(r, e)) break;
  }
  // The last record is either the one Get left empty or the one past the
  // maximum; a refused New appended nothing, so the pop takes the latter.
  a->Pop();
  return a;
}

DbRecordArray *DbPipe::Fill(DbRecordArray *a, Error *e) {
  return FillLimit(a, -1, e);
}

DbRecordArray *DbPipe::Fill(int maximum, Error *e) {
  return FillLimit(new DbRecordArray(schema, maximum), -1, e);
}

DbRecordArray *DbPipe::Fill(int maximum, int limit, Error *e) {
  return FillLimit(new DbRecordArray(schema, maximum), limit, e);
}

// DbPipeThru

const char *DbPipeThru::Reason(int n) {
  int trace = zqdebug.GetLevel(DT_DB) > 1;
  if (trace) printf("DbPipeThru %d/%d: %s\n", count, n, Show(reason));
  const char *r = nullptr;
  if (count <= n) {
    r = input ? input->Reason(n) : nullptr;
    if (!r) r = reason;
  }
  if (trace) printf("DbPipeThru ret: %s\n", Show(r));
  return r;
}

// DbPipeDebug

DbPipeDebug::DbPipeDebug(DbPipe *in, const char *n) : DbPipeThru(in), name(n) {
  printf("new %s\n", name);
}

int DbPipeDebug::Get(void *rec, Error *e) {
  int r = DbPipeThru::Get(rec, e);
  if (r) {
    printf("get %s:\t", name);
    DumpRecord(schema, rec);
  } else {
    printf("get %s:\tend\n", name);
  }
  return r;
}

void DbPipeDebug::Position(const void *key) {
  printf("pos %s:\t", name);
  DumpRecord(schema, key);
  DbPipeThru::Position(key);
}

// DbPipeDb

DbPipeDb::DbPipeDb(DbTable *t) : DbPipe(t->Schema()), table(t), started(0) {}

int DbPipeDb::Get(void *rec, Error *e) {
  if (e->Test()) return 0;
  if (!started) {
    table->Position(nullptr);
    started = 1;
  }
  if (!table->Scan(rec, e)) return 0;
  count++;
  return 1;
}

void DbPipeDb::Position(const void *key) {
  table->Position(key);
  started = 1;
}

const char *DbPipeDb::Reason(int n) {
  if (zqdebug.GetLevel(DT_DB) > 1) printf("DbPipeDb %d/%d: %s\n", count, n, Show(reason));
  return DbPipe::Reason(n);
}

// DbPipeConvert

DbPipeConvert::DbPipeConvert(DbPipe *in, const DbRecord *target)
    : DbPipeThru(target, in), from(in->Schema()), work(in->Schema()->NewRecord()) {}

DbPipeConvert::~DbPipeConvert() {
  from->FreeRecord(work);
}

int DbPipeConvert::Get(void *rec, Error *e) {
  if (!input->Get(work, e)) return 0;
  schema->Convert(rec, *from, work);
  return 1;
}

void DbPipeConvert::Position(const void *key) {
  from->Convert(work, *schema, key);
  input->Position(work);
}

// DbPipeMaxResults

int DbPipeMaxResults::Get(void *rec, Error *e) {
  if (!input->Get(rec, e)) return 0;
  if (maximum && count >= maximum) {
    e->Set(ErrDbArray::TooLarge) << maximum;
    return 0;
  }
  count++;
  return 1;
}

// DbPipeRestrict

DbPipeRestrict::DbPipeRestrict(DbPipe *in, const void *k, const char *spec)
    : DbPipeThru(in), keyRec(k) {
  key.SetOrder(schema, schema, spec);
}

int DbPipeRestrict::Get(void *rec, Error *e) {
  while (input->Get(rec, e))
    if (!key.Compare(rec, keyRec)) {
      count++;
      return 1;
    }
  return 0;
}

int DbPipeRestrict1::Get(void *rec, Error *e) {
  if (!input->Get(rec, e) || key.Compare(rec, keyRec)) return 0;
  count++;
  return 1;
}

// DbPipeProject

DbPipeProject::DbPipeProject(DbPipe *in, const char *fields) : DbPipeThru(in) {
  Build(fields, nullptr, nullptr);
}

DbPipeProject::DbPipeProject(DbPipe *in, const char *fields, const DbRecord *target,
                             const char *targetFields)
    : DbPipeThru(in) {
  Build(fields, target, targetFields);
}

void DbPipeProject::Build(const char *fields, const DbRecord *target, const char *targetFields) {
  from = input->Schema();
  work = from->NewRecord();
  src.SetOrder(from, fields);
  if (target) {
    dst.SetOrder(target, targetFields);
    schema = target;
  } else {
    own.Project(*from, fields);
    dst.SetOrder(&own, fields);
    schema = &own;
  }
}

DbPipeProject::~DbPipeProject() {
  from->FreeRecord(work);
}

int DbPipeProject::Get(void *rec, Error *e) {
  if (!input->Get(work, e)) return 0;
  int n = src.Count() < dst.Count() ? src.Count() : dst.Count();
  for (int i = 0; i < n; i++) dst.Field(i).CopyField(rec, src.Field(i), work);
  return 1;
}

void DbPipeProject::Position(const void *) {
  DbPipeNotPositionable();
}

// DbPipeArray

int DbPipeArray::Get(void *rec, Error *e) {
  if (e->Test() || !array->Get(rec, count)) return 0;
  count++;
  return 1;
}

// DbPipeSort

DbPipeSort::DbPipeSort(DbPipe *in, const char *spec, int maximum)
    : DbPipeThru(in), buffer(new DbRecordArray(in->Schema(), maximum)), index(-1) {
  order.SetOrder(schema, spec);
  sorted = order.Count() > 0;
}

DbPipeSort::~DbPipeSort() {
  delete buffer;
}

void DbPipeSort::Read(Error *e) {
  index = 0;
  input->Fill(buffer, e);
  if (e->Test()) {
    buffer->Clear();
    index = -1;
    return;
  }
  if (zqdebug.GetLevel(DT_DB) > 1) printf("sorted %d items\n", buffer->Count());
  if (sorted) buffer->Sort(order);
}

int DbPipeSort::Get(void *rec, Error *e) {
  if (index < 0) Read(e);
  if (e->Test()) return 0;
  if (!buffer->Get(rec, index)) return 0;
  index++;
  return 1;
}

void DbPipeSort::Position(const void *key) {
  if (index < 0) {
    // A failed read leaves the stage empty; the error has no caller here.
    Error e;
    Read(&e);
  }
  if (zqdebug.GetLevel(DT_DB) > 4) {
    printf("dbpos sort: ");
    DumpRecord(schema, key);
  }
  index = buffer->Find(key, order);
}

int DbPipeSubSort::Get(void *rec, Error *e) {
  if (DbPipeSort::Get(rec, e)) return 1;
  buffer->Clear();
  index = -1;
  return 0;
}

// DbPipeUniq

DbPipeUniq::DbPipeUniq(DbPipe *in, const char *spec)
    : DbPipeThru(in), last(in->Schema()->NewRecord()), havePrevious(0) {
  order.SetOrder(schema, spec);
}

DbPipeUniq::~DbPipeUniq() {
  schema->FreeRecord(last);
}

// The remembered record starts as "none" rather than as the lowest record
// under the order: a first record whose order columns hold the lowest
// values (an empty name, a zero) is a real row and must pass. For the rows
// the data manager deduplicates (file and directory names, never empty)
// this gives the same results as starting from the lowest record.
int DbPipeUniq::Get(void *rec, Error *e) {
  while (input->Get(rec, e)) {
    if (havePrevious && !DbRecord::Compare(order, rec, last, order, nullptr)) continue;
    for (int i = 0; i < order.Count(); i++) order.Field(i).CopyField(last, order.Field(i), rec);
    havePrevious = 1;
    return 1;
  }
  return 0;
}

void DbPipeUniq::Position(const void *key) {
  havePrevious = 0;
  input->Position(key);
}
