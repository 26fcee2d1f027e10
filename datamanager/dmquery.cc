// Query objects: the one pattern by which every report and planning step reads the tables.

#include "dmquery.h"

#include <cstring>

#include "dbpipemap.h"
#include "dbtableset.h"
#include "dmdepotmap.h"
#include "dmpathmaps.h"
#include "dmpipe.h"

// Runs a chain of pipes into an array of results and hands the records out, all at once or window
// by window. Drain fills the array and Next walks it; the Next that takes an Error calls
// ReadWindow when the array is used up and the window has more. DmPipeWindow ends a window after a
// set number of distinct field values and notes the last in the shared DmWindow, where the next
// stage built on it resumes.
DmQuery::~DmQuery() {
  delete results;
  delete top;
}

void *DmQuery::Next() {
  if (!results || next >= results->Count()) return nullptr;
  handed++;
  return results->Get(next++);
}

void *DmQuery::Next(Error *e) {
  while ((!results || next >= results->Count()) && window.more && !e->Test()) ReadWindow(e);
  if (e->Test()) return nullptr;
  return Next();
}

void DmQuery::CheckEmpty(const StrPtr *arg, Error *e) {
  // An empty last window is no empty result, so records handed out earlier count too.
  if (handed || Count() || !defaultReason) return;
  DmReportEmpty(e, top, 0, defaultReason, arg, nullptr);
}

void DmQuery::ReadLock(DbLockHolder *locks, const int *tables, int n, DbTable **out, Error *e) {
  Error first;
  for (int i = 0; i < n; i++) {
    out[i] = locks->GetDb(tables[i], 1, &first);
  }
  if (first.Test()) *e = first;
}

void DmQuery::Drain(DbPipe *pipe, int maximum, Error *e) {
  // Records that Next returned from the previous array are gone after this.
  delete top;
  delete results;
  top = pipe;
  results = new DbRecordArray(pipe->Schema(), maximum);
  next = 0;
  pipe->Fill(results, e);
}

// DmPipeWindow

DmPipeWindow::DmPipeWindow(DbPipe *in, const char *name, DmWindow *w)
    : DbPipeThru(in), field(in->Schema()->FindField(name)), window(w) {
  window->more = 0;
  if (!window->started) return;
  // The other fields are set low so that the scan starts no later than the last value's first
  // record; Get then skips up to the end of that value.
  void *key = schema->NewRecord();
  schema->SetLow(key);
  if (field->IsInt())
    field->SetInt(key, window->lastInt);
  else
    field->SetData(key, window->last.Text());
  input->Position(key);
  schema->FreeRecord(key);
  skipping = 1;
}

int DmPipeWindow::Compare(const void *rec) const {
  if (!window->started) return 1;
  if (!field->IsInt()) return strcmp(field->GetData(rec), window->last.Text());
  int v = field->GetInt(rec);
  // The direction makes a positive result mean "later in the scan". With a last value of 500 in a
  // descending field, 400 gives -1 * -1 = 1.
  return (v < window->lastInt ? -1 : v > window->lastInt) * field->direction;
}

void DmPipeWindow::Keep(const void *rec) {
  window->started = 1;
  if (field->IsInt())
    window->lastInt = field->GetInt(rec);
  else
    window->last.Set(field->GetData(rec));
}

int DmPipeWindow::Get(void *rec, Error *e) {
  if (ended) return 0;
  while (input->Get(rec, e)) {
    int c = Compare(rec);
    if (skipping) {
      if (c <= 0) continue;
      skipping = 0;
    }
    if (c || !passed) {
      // With files at 2 and values a, a, b, c, both a records and b pass, and c sets more. That c
      // is dropped here and read again by the next window, which starts after b.
      if (passed >= window->files) {
        window->more = 1;
        ended = 1;
        return 0;
      }
      passed++;
      Keep(rec);
    }
    return 1;
  }
  ended = 1;
  return 0;
}

int DmSortsPerScan(DmPathMaps *maps) {
  for (int i = 0; i < maps->RevCount(); i++) {
    int k = maps->Rev(i)->kind;
    if (k == DRK_CLIENT || k == DRK_HAVE) return 1;
  }
  return 0;
}

const MapApi *DmRevisionScanMap(DmPathMaps *maps, int useView) {
  return useView || maps->ArgIsClient() ? maps->LimitMap() : maps->LimitLHS();
}

DbPipe *DmRevisionScan(DmPathMaps *maps, DbTable *have, DbTable *label, DbTable *rev, int useView,
                       DmWindow *window) {
  const MapApi *limit = DmRevisionScanMap(maps, useView);
  DbPipe *p = maps->Depots()->TablePipe("REdfile", rev, nullptr);
  p = new DbPipeMapScan(p, "REdfile", limit, 0, kDmReasonNoSuchFiles);
  p = new DmPipeRev(p, have, label, maps, window);
  p = new DbPipeMapCheck(p, "REdfile", limit, 0, kDmReasonNoSuchFiles);
  // The protections check is the outermost stage, so no revision outside the access map leaves the
  // chain.
  return new DbPipeMapCheck(p, "REdfile", maps->AccessMap(), 0, kDmReasonNoSuchFiles);
}
