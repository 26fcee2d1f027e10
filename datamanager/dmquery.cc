// Query objects: the one pattern by which every report and planning step reads the tables.

#include "dmquery.h"

#include "dbpipemap.h"
#include "dbtableset.h"
#include "dmdepotmap.h"
#include "dmpathmaps.h"
#include "dmpipe.h"

DmQuery::~DmQuery() {
  delete results;
  delete top;
}

void *DmQuery::Next() {
  if (!results || next >= results->Count()) return nullptr;
  return results->Get(next++);
}

void DmQuery::CheckEmpty(const StrPtr *arg, Error *e) {
  if (Count() || !defaultReason) return;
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
  delete top;
  delete results;
  top = pipe;
  results = new DbRecordArray(pipe->Schema(), maximum);
  next = 0;
  pipe->Fill(results, e);
}

const MapApi *DmRevisionScanMap(DmPathMaps *maps, int useView) {
  return useView || maps->ArgIsClient() ? maps->LimitMap() : maps->LimitLHS();
}

DbPipe *DmRevisionScan(DmPathMaps *maps, DbTable *have, DbTable *label, DbTable *rev, int useView) {
  const MapApi *limit = DmRevisionScanMap(maps, useView);
  DbPipe *p = maps->Depots()->TablePipe("REdfile", rev, nullptr);
  p = new DbPipeMapScan(p, "REdfile", limit, 0, kDmReasonNoSuchFiles);
  p = new DmPipeRev(p, have, label, maps);
  p = new DbPipeMapCheck(p, "REdfile", limit, 0, kDmReasonNoSuchFiles);
  return new DbPipeMapCheck(p, "REdfile", maps->AccessMap(), 0, kDmReasonNoSuchFiles);
}
