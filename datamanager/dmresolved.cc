// The resolve records of opened files that are no longer pending: resolved by a resolve command or
// settled by integrate.

#include "dmresolved.h"

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbpipemap.h"
#include "dmhandle.h"
#include "dmpathmaps.h"

DmResolved::DmResolved(DmPathMaps *maps, Error *e) : DmQuery("no file(s) resolved") {
  if (e->Test()) return;
  static const int kTables[] = {DBT_RESOLVE};
  DbTable *t[1];
  DmLocks locks(maps->Handle());
  ReadLock(&locks, kTables, 1, t, e);
  if (e->Test()) return;
  // Targets are client files: a depot argument reaches them through the
  // client's view.
  int depotArg = maps->Argument().Length() && !maps->ArgIsClient();
  MapList *m = depotArg ? maps->LimitMap() : maps->PathRHS();
  DbPipe *p = new DbPipeMapScan(new DbPipeDb(t[0]), "RStfile", m, 1, defaultReason);
  p = new DbPipeMapCheck(p, "RStfile", m, 1, defaultReason);
  // The source lies anywhere the protections let the user list, not only
  // under the argument.
  p = new DbPipeMapCheck(p, "RSffile", maps->ListMap(), 0, defaultReason);
  // Pending rows (RSres 0) are the resolve command's, not this report's.
  static const DmrResolve kPending;
  p = new DbPipeRestrict(p, &kPending, "RSres=!");
  Drain(p, maps->MaxResults(), e);
  CheckRecordSize(sizeof(DmrResolve), "DmrResolve");
}

void DmResolved::Format(const void *rec, StrBuf *out) const {
  const DmrResolve *r = (const DmrResolve *)rec;
  Format(r, r->RStfile, out);
}

void DmResolved::Format(const DmrResolve *r, const StrPtr &local, StrBuf *out) const {
  out->Set(local);
  out->Append(" - ");
  out->Append(FmtIntegHow(r->RShow));
  out->Append(" ");
  out->Append(r->RSffile);
  out->Append(FmtRevRange(r->RSsfrev, r->RSefrev));
}
