// The pending resolves of opened files: each db.resolve row's source and base revisions and how the
// row can be worked off.

#include "dmresolve.h"

#include <memory>

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbpipemap.h"
#include "dbrecordarray.h"
#include "dbtableset.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "dmopen.h"
#include "dmpathmaps.h"

// Works out which resolve rows of the client can still be worked off, and pairs each one with its
// source revision, a base revision and a merge kind. The constructor reads and decides everything
// under locks it takes itself; Next, Format and CheckEmpty then work from the gathered records
// alone. Next hands the records out once, in gathering order, with no way back. A fatal error
// stops the gathering midway, so the list is complete only when the error is clear.
const ErrorId ErrDmResolve::MissingRev = {ErrorOf(E_FATAL, 1, EV_FAULT, 6, 0x42),
                                          "%1 is missing from the rev table!"};
const ErrorId ErrDmResolve::MissingWorking = {ErrorOf(E_FATAL, 1, EV_FAULT, 6, 0x43),
                                              "%1 is missing from the working table!"};

static const char *const kNoResolve = "no file(s) to resolve";

// The revision through the depot map's switch: a remote depot's from its
// server.
static int GetRev(DbPipe *revs, const StrPtr &dfile, int n, DmrRev *out, Error *e) {
  // Get after Position may land on a neighbouring row, so file and number are compared again. A
  // miss and a read error both give 0; callers tell them apart by testing e.
  DmrRev key;
  key.REdfile.Set(dfile);
  key.RErev = n;
  revs->Position(&key);
  return revs->Get(out, e) && out->REdfile == dfile && out->RErev == n;
}

DmResolve::DmResolve(DmPathMaps *maps, const DmResolveOptions &o, Error *e) {
  if (e->Test()) return;
  DmLocks locks(maps->Handle());
  static const int kTables[] = {DBT_RESOLVE, DBT_REV, DBT_WORKING};
  DbTable *tb[3];
  Error le;
  for (int i = 0; i < 3; i++) tb[i] = locks.GetDb(kTables[i], 1, &le);
  if (le.Test()) {
    *e = le;
    return;
  }
  DbTable *resolve = tb[0], *rev = tb[1], *working = tb[2];

  // RStfile is a client path, so either map is matched on its side 1, while the source RSffile
  // below is checked on side 0.
  MapList *m = maps->ArgIsClient() ? maps->PathRHS() : maps->LimitMap();
  std::unique_ptr<DbPipe> revs(maps->Depots()->TablePipe("REdfile", rev, nullptr));
  DbPipe *p = new DbPipeMapScan(new DbPipeDb(resolve), "RStfile", m, 1, kNoResolve);
  p = new DbPipeMapCheck(p, "RStfile", m, 1, kNoResolve);
  p = new DbPipeMapCheck(p, "RSffile", maps->AccessMap(), 0, nullptr);
  DbRecordArray *rows = p->Fill(e);
  // Read before the pipe is deleted. It may be null, since the access stage is built without a
  // reason; CheckEmpty then falls back to kNoResolve.
  if (!e->Test() && !rows->Count()) emptyReason = p->Reason(0);
  delete p;

  for (int i = 0; !e->Test() && i < rows->Count(); i++) {
    const DmrResolve *rs = (const DmrResolve *)rows->Get(i);
    if (!(rs->RSres == 0 || (o.reresolve && rs->RSres == 1))) continue;
    DmpResolve r;
    r.resolve = *rs;
    if (!GetRev(revs.get(), rs->RSffile, rs->RSefrev, &r.theirs, e)) {
      if (!e->Test()) e->Set(ErrDmResolve::MissingRev) << rs->RSffile;
      break;
    }
    // A base that is a delete has no content: the next live revision
    // stands in for it.
    int b = rs->RSbrev ? rs->RSbrev : 1;
    int found;
    // With base 3 a delete and 4 live, base becomes 4 while resolve.RSbrev stays 3. Running past
    // the last revision ends the loop with found 0, which is reported as a missing revision.
    while ((found = GetRev(revs.get(), rs->RSbfile, b, &r.base, e)) &&
           r.base.REaction == DMA_DELETE)
      b++;
    if (!found) {
      if (!e->Test()) e->Set(ErrDmResolve::MissingRev) << rs->RSbfile;
      break;
    }
    // The order decides: a deleted source wins over an accept choice, and an accept choice over
    // the file types. One side with the low type bit set is enough to rule out the three-way
    // merge.
    if (r.theirs.REaction == DMA_DELETE)
      r.kind = DRS_DELETED;
    else if (o.accept == DRS_ACCEPT_YOURS)
      r.kind = DRS_YOURS;
    else if (o.accept == DRS_ACCEPT_THEIRS)
      r.kind = DRS_THEIRS;
    else if ((r.theirs.REtype & 1) || (r.base.REtype & 1))
      r.kind = o.asText ? DRS_ASTEXT : DRS_CHOOSE;
    else
      r.kind = DRS_MERGE3;
    DmrWorking w;
    w.WOcfile.Set(rs->RStfile);
    if (!working->Get(&w, e)) {
      if (!e->Test()) e->Set(ErrDmResolve::MissingWorking) << rs->RStfile;
      break;
    }
    r.writable = w.WOaction == DMA_ADD || w.WOaction == DMA_EDIT;
    records.push_back(r);
  }
  if (!e->Test() && rows->Count() && records.empty()) emptyReason = kNoResolve;
  delete rows;
  // Releasing can fail too, but its error is passed on only when no earlier one would be
  // overwritten.
  Error re;
  locks.Release(&re);
  if (re.Test() && !e->Test()) *e = re;
}

const DmpResolve *DmResolve::Next() {
  if (next >= (int)records.size()) return nullptr;
  return &records[next++];
}

void DmResolve::Format(const DmpResolve &r, const StrPtr &local, StrBuf *out) {
  out->Set(local);
  const char *range = FmtRevRange(r.resolve.RSsfrev, r.resolve.RSefrev);
  switch (r.kind) {
    case DRS_DELETED:
      *out << " - has been deleted - revert and sync.";
      break;
    case DRS_ASTEXT:
      *out << " - " << FmtFileType(r.base.REtype) << "/" << FmtFileType(r.theirs.REtype)
           << " merge " << r.resolve.RSffile << range;
      break;
    case DRS_MERGE3:
      *out << " - merging " << r.resolve.RSffile << range;
      break;
    default:
      *out << " - vs " << r.resolve.RSffile << range;
      break;
  }
}

void DmResolve::FormatShortName(const DmrRev &rev, StrBuf *out) {
  out->Set(PathTail(rev.REdfile.Text()));
  *out << "#" << rev.RErev;
}

void DmResolve::CheckEmpty(const StrPtr *arg, Error *e) {
  if (!records.empty()) return;
  DmReportEmpty(e, nullptr, 0, emptyReason ? emptyReason : kNoResolve, arg, nullptr);
}
