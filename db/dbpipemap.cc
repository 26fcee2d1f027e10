// Map stages: put a mapping table into a pipe chain.

#include "dbpipemap.h"

#include <cstdio>
#include <cstring>

#include "debug.h"

// DbPipeMap

DbPipeMap::DbPipeMap(DbPipe *in, const char *pathField, const MapApi *m, int d, const char *r)
    : DbPipeThru(in), map(nullptr), dir(d), givenReason(r), path(schema->FindField(pathField)) {
  if (!path->IsString()) DbSchemaFatal("Map path %s is not a string!", pathField);
  Replace(m);
}

void DbPipeMap::Replace(const MapApi *m) {
  map = m;
  reason = m && m->Reason() ? m->Reason() : givenReason;
}

// DbPipeMapScan

namespace {

enum ScanAction { FILL, POSITION, FETCH, COMPARE, WHICH, EMPTY };

const char *const actionNames[] = {"FILL", "POSITION", "FETCH", "COMPARE", "WHICH", "EMPTY"};

// Each state runs an action and moves to `next`, or to `alt` when the
// action says so; the state becomes `next` before the action runs.
struct ScanStep {
  ScanAction action;
  int next;
  int alt;
};

const ScanStep scanSteps[] = {
    {FILL, 1, 8},      // 0: first prefix
    {POSITION, 2, 2},  // 1: position at the prefix
    {FETCH, 3, 0},     // 2: input's end: next prefix
    {COMPARE, 4, 2},   // 3: under the prefix: pass it, fetch next
    {WHICH, 5, 2},     // 4: before the prefix: fetch; past it: next prefix
    {FILL, 6, 8},      // 5: next prefix, without positioning yet
    {COMPARE, 7, 2},   // 6: the record already read under the new prefix?
    {WHICH, 5, 1},     // 7: before it: position there; past it: next prefix
    {EMPTY, 8, 8},     // 8: done
};

}  // namespace

DbPipeMapScan::DbPipeMapScan(DbPipe *in, const char *pathField, const MapApi *m, int d,
                             const char *r)
    : DbPipeMap(in, pathField, m, d, r),
      prefixes(nullptr),
      index(-1),
      flag(0),
      state(8),
      lastCompare(0),
      work(schema->NewRecord()),
      skip(schema->NewRecord()) {
  schema->SetLow(work);
  schema->SetLow(skip);
  order.SetOrder(schema, pathField);
  Restart();
}

DbPipeMapScan::~DbPipeMapScan() {
  delete prefixes;
  schema->FreeRecord(work);
  schema->FreeRecord(skip);
}

void DbPipeMapScan::SetMap(const MapApi *m) {
  Replace(m);
  Restart();
}

void DbPipeMapScan::Restart() {
  delete prefixes;
  prefixes = map ? map->Prefixes(dir) : nullptr;
  index = -1;
  state = prefixes ? 0 : 8;
  if (prefixes && zqdebug.GetLevel(DT_DBMAP) > 1) {
    map->Dump("DbPipeMapScan");
    prefixes->Dump();
  }
}

int DbPipeMapScan::Get(void *rec, Error *e) {
  int trace = zqdebug.GetLevel(DT_DBMAP) > 3;
  StrRef prefix;
  for (;;) {
    if (e->Test()) return 0;
    int at = state;
    const ScanStep &step = scanSteps[at];
    state = step.next;
    if (trace) printf("DbPipeMapScan: %d %s\n", at, actionNames[step.action]);

    switch (step.action) {
      case FILL:
        if (++index >= prefixes->Count()) {
          state = step.alt;
          return 0;
        }
        prefixes->Get(index, &prefix, &flag);
        path->GetStrBuf(work)->Set(prefix);
        break;

      case POSITION:
        input->Position(work);
        break;

      case FETCH:
        if (!input->Get(rec, e)) {
          if (e->Test()) return 0;
          state = step.alt;
        }
        break;

      case COMPARE: {
        lastCompare = DbRecord::LeftCompare(order, work, rec);
        const StrBuf *p = path->GetStrBuf(rec);
        int plen = path->GetLength(work);
        // A prefix holding a NUL compares only up to it; a path shorter
        // than the prefix is not under it but sorts with it, before it.
        if (!lastCompare && p->Length() < plen) lastCompare = 1;
        if (lastCompare) break;
        state = step.alt;
        const char *slash =
            flag ? nullptr : (const char *)memchr(p->Text() + plen, '/', p->Length() - plen);
        if (!slash) {
          count++;
          return 1;
        }
        // A directory-only prefix: skip the subdirectory by positioning
        // just past it ('0' follows '/'). The other key columns take their
        // lowest values, so that rows of a file named like the cut path
        // (every revision of "dir0") are not skipped with it.
        StrBuf *s = path->GetStrBuf(skip);
        s->Set(p->Text(), (int)(slash - p->Text()));
        s->Append("0", 1);
        input->Position(skip);
        break;
      }

      case WHICH:
        if (lastCompare > 0) state = step.alt;
        break;

      case EMPTY:
        return 0;
    }
  }
}

void DbPipeMapScan::Position(const void *key) {
  if (!prefixes) {
    state = 8;
    return;
  }
  StrRef kpath = Path(key);
  StrRef prefix;
  int c = 1;
  for (index = 0; index < prefixes->Count(); index++) {
    prefixes->Get(index, &prefix, &flag);
    path->GetStrBuf(work)->Set(prefix);
    if (prefix.Length() < kpath.Length())
      c = -DbRecord::LeftCompare(order, work, key);
    else
      c = DbRecord::LeftCompare(order, key, work);
    if (zqdebug.GetLevel(DT_DBMAP) > 2)
      printf("DbPipeMapScan: pos %s vs %s = %d\n", prefix.Text(), kpath.Text(), c);
    if (c <= 0) break;
  }
  if (index >= prefixes->Count()) {
    state = 8;
    return;
  }
  state = 2;
  if (!c && prefix.Length() < kpath.Length())
    input->Position(key);
  else
    input->Position(work);
}

// DbPipeMapCheck, DbPipeMapJoin

int DbPipeMapCheck::Get(void *rec, Error *e) {
  if (!map) return 0;
  while (input->Get(rec, e))
    if (map->Check(dir, Path(rec)) >= 0) {
      count++;
      return 1;
    }
  return 0;
}

int DbPipeMapJoin::Get(void *rec, Error *e) {
  if (!map) return 0;
  while (input->Get(rec, e))
    if (map->JoinCount(dir, Path(rec)) > 0) {
      count++;
      return 1;
    }
  return 0;
}

// DbPipeMapTrans

DbPipeMapTrans::DbPipeMapTrans(DbPipe *in, const char *pathField, const MapApi *m, int d,
                               const char *r, const char *newField)
    : DbPipeMap(in, pathField, m, d, r) {
  own.CopyOf(*schema);
  own.Append(*path, newField);
  target = &own.Field(own.Count() - 1);
  schema = &own;
}

int DbPipeMapTrans::Get(void *rec, Error *e) {
  if (!map) return 0;
  while (input->Get(rec, e)) {
    out.Clear();
    if (map->Translate(dir, Path(rec), &out) != -1) {
      target->GetStrBuf(rec)->Set(out);
      count++;
      return 1;
    }
  }
  return 0;
}

// DbPipeSwitch

DbPipeSwitch::DbPipeSwitch(DbPipe **in, int n, const char *pathField, const MapApi *m,
                           const char *whichField)
    : DbPipe(),
      inputs(new DbPipe *[n > 0 ? n : 1]),
      ninputs(n),
      map(m),
      which(nullptr),
      inSchema(in[0]->Schema()),
      index(0) {
  for (int i = 0; i < n; i++) inputs[i] = in[i];
  path = inSchema->FindField(pathField);
  if (!path->IsString()) DbSchemaFatal("Map path %s is not a string!", pathField);
  own.CopyOf(*inSchema);
  if (whichField) {
    DbField f = {whichField, DBT_INT, 1, 0, 0};
    own.Append(f, whichField);
    which = &own.Field(own.Count() - 1);
  }
  schema = &own;
  work = inSchema->NewRecord();
}

DbPipeSwitch::~DbPipeSwitch() {
  inSchema->FreeRecord(work);  // the schema belongs to the first input
  for (int i = 0; i < ninputs; i++) {
    int seen = 0;
    for (int j = 0; j < i && !seen; j++) seen = inputs[j] == inputs[i];
    if (!seen) delete inputs[i];
  }
  delete[] inputs;
}

void DbPipeSwitch::Position(const void *key) {
  inSchema->CopyRecord(work, key);
  StrBuf *p = path->GetStrBuf(work);
  StrBuf to;
  index = map ? map->Translate(0, StrRef(*p), &to, -1) : -1;
  if (index >= ninputs) index = -1;
  if (index < 0) return;
  p->Set(to);
  inputs[index]->Position(work);
}

int DbPipeSwitch::Get(void *rec, Error *e) {
  if (!map || index < 0 || index >= ninputs || e->Test()) return 0;
  if (!inputs[index]->Get(rec, e)) return 0;
  StrBuf *p = path->GetStrBuf(rec);
  back.Set(*p);
  StrBuf to;
  if (map->Translate(1, StrRef(back), &to, index) == -1) return 0;
  p->Set(to);
  if (which) which->SetInt(rec, index);
  return 1;
}

const char *DbPipeSwitch::Reason(int n) {
  for (int i = 0; i < ninputs; i++)
    if (const char *r = inputs[i]->Reason(n)) return r;
  return nullptr;
}
