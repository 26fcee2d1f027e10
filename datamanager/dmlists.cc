// Listings of things other than file revisions: directories, clients, labels and branches, depots,
// counters and a range of the event log.

#include "dmlists.h"

#include <vector>

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbpipejoin.h"
#include "dbpipemap.h"
#include "dbtableset.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "dmpathmaps.h"
#include "dmpipe.h"

// Answers listing queries whose constructors do all the reading, leaving Format to turn one record
// into a line. Each constructor returns at once on an earlier error, locks its tables, runs pipes
// over them and keeps the rows as results. Plain listings go through Drain, while depots, the log
// and domains filtered by files fill the result array themselves. Each constructor that completes
// checks the record size against the struct to which Format casts the raw record.
const ErrorId ErrDmLists::DepotsOutOfSync = {ErrorOf(E_FATAL, 0, 0, 6, 0),
                                             "Depot and domains table out of sync!"};

// DmDirs

DmDirs::DmDirs(DmPathMaps *args, DmPathMaps *argd, const DmDirsOptions &o, Error *e)
    : DmQuery(kDmReasonNoSuchFiles) {
  if (e->Test()) return;
  const int mappedOnly = o.mappedOnly, includeDeleted = o.includeDeleted, onClient = o.onClient;
  static const int kTables[] = {DBT_HAVE, DBT_LABEL, DBT_REV};
  DbTable *t[3];
  const MapApi *ahead = nullptr;
  // Stays null for a have listing, which reads no depot revisions.
  if (!onClient) ahead = mappedOnly || args->ArgIsClient() ? args->LimitMap() : args->LimitLHS();
  DmRemoteReadAhead readAhead(args->Depots(), ahead);
  DmLocks locks(args->Handle());
  ReadLock(&locks, kTables, 3, t, e);
  if (e->Test()) return;
  // Kept as a member because the directory pipe goes on referring to it after the constructor
  // returns.
  relate = RelateMap(args, argd, 0, onClient, e);
  if (e->Test()) return;
  DbPipe *p;
  if (!onClient) {
    const MapApi *scan = mappedOnly || args->ArgIsClient() ? args->LimitMap() : args->LimitLHS();
    p = args->Depots()->TablePipe("REdfile", t[2], nullptr);
    p = new DbPipeMapScan(p, "REdfile", scan, 0, kDmReasonNoSuchFiles);
    p = new DmPipeRev(p, t[0], t[1], args);
    // Placed after the revision selection, so it tests the revision that was selected. Dropping
    // deletes earlier could let an older revision stand in for a deleted file.
    if (!includeDeleted) p = new DmPipeRevNodelete(p);
    p = new DbPipeMapCheck(p, "REdfile", scan, 0, kDmReasonNoSuchFiles);
    // Access is tested while the record still has its file path. A directory is therefore listed
    // only if at least one file passing this check leads to it.
    p = new DbPipeMapCheck(p, "REdfile", args->AccessMap(), 0, kDmReasonNoSuchFiles);
    p = new DmPipeDirs(p, relate, "REdfile", "DIdir");
  } else {
    p = new DmPipeDirs(new DmPipeHave(t[0], args), relate, "HAcfile", "DIdir");
  }
  p = new DbPipeProject(p, "DIdir");
  // The first pass removes neighbouring repeats so that the sort has less to hold; the second
  // removes those the sort brings together. Directories a, a, b, a become a, b, a, then a, a, b,
  // and finally a, b.
  p = new DbPipeUniq(p, "DIdir");
  p = new DbPipeSort(p, "DIdir");
  p = new DbPipeUniq(p, "DIdir");
  Drain(p, 0, e);
  CheckRecordSize(sizeof(DmpDirs), "DmpDirs");
}

DmDirs::~DmDirs() {
  // The pipes refer to the map.
  delete top;
  // The base class still has its own destructor to run, and null keeps it from touching the freed
  // pipe.
  top = nullptr;
  delete relate;
}

void DmDirs::Format(const void *rec, StrBuf *out) const {
  out->Set(((const DmpDirs *)rec)->DIdir);
}

// DmDomains

namespace {

void OneLine(StrBuf *out, const StrPtr &desc) {
  out->Append("'");
  out->Append(FmtOneLine(desc, 128));
  out->Append("'");
}

}  // namespace

DmDomains::DmDomains(DmPathMaps *maps, int filesGiven, char kind, Error *e) : DmQuery(nullptr) {
  if (e->Test()) return;
  static const int kTables[] = {DBT_DOMAIN, DBT_HAVE, DBT_LABEL, DBT_REV};
  DbTable *t[4];
  DmRemoteReadAhead ahead(maps->Depots(), filesGiven ? DmRevisionScanMap(maps) : nullptr);
  DmLocks locks(maps->Handle());
  ReadLock(&locks, kTables, 4, t, e);
  if (e->Test()) return;
  DmrDomain key;
  key.DOtype = (unsigned char)kind;
  // Only DOtype is compared, so the empty remaining columns of the key don't matter.
  DbPipe *scan = new DbPipeRestrict(new DbPipeDb(t[0]), &key, "DOtype");
  if (!filesGiven) {
    Drain(scan, 0, e);
    CheckRecordSize(sizeof(DmrDomain), "DmrDomain");
    return;
  }
  // The domains, read once; the selected revisions a window of files at
  // a time (each window under locks of its own), each domain not yet
  // matched looked up in db.label by its name for each of them.
  DbRecordArray *all = scan->Fill(e);
  delete scan;
  // One flag for each domain, at the same index as in all. Flags outlive a window, so a domain
  // matched once is not probed again.
  std::vector<char> holds((size_t)all->Count(), 0);
  DmWindow window;
  if (DmSortsPerScan(maps)) window.files = kDmOneWindow;
  // The first flag makes the body run at least once; afterwards window.more decides whether
  // another window follows.
  for (int first = 1; !e->Test() && (first || window.more); first = 0) {
    if (!first) {
      // Other work can get in between windows, so label and revision rows may change from one to
      // the next, while the domain list stays as first read. The table pointers are fetched
      // afresh, and the pipes are rebuilt on them.
      locks.Release(e);
      ReadLock(&locks, kTables, 4, t, e);
      if (e->Test()) break;
    }
    DbPipe *revs = new DmPipeWindow(DmRevisionScan(maps, t[1], t[2], t[3]), "REdfile", &window);
    DbRecordArray *selected = revs->Fill(e);
    delete revs;
    DbPipeProbe label(DmSchema(DBT_LABEL), new DbPipeDb(t[2]), "LAname,LAfile,LArev");
    DmrLabel probe, row;
    for (int i = 0; !e->Test() && i < all->Count(); i++) {
      if (holds[(size_t)i]) continue;
      const DmrDomain *d = (const DmrDomain *)all->Get(i);
      for (int j = 0; j < selected->Count(); j++) {
        const DmrRev *r = (const DmrRev *)selected->Get(j);
        probe.LAname.Set(d->DOname);
        probe.LAfile.Set(r->REdfile);
        probe.LArev = r->RErev;
        label.Position(&probe);
        // Name, file and revision must all agree: a label holding revision 3 of a file is not
        // matched by a selection that has only revision 4.
        if (label.Get(&row, e)) {
          holds[(size_t)i] = 1;
          break;
        }
        if (e->Test()) break;
      }
    }
    delete selected;
  }
  // Picked from the full list by index, so the results keep its order whichever window matched
  // each domain.
  results = new DbRecordArray(DmSchema(DBT_DOMAIN), 0);
  for (int i = 0; i < all->Count(); i++)
    if (holds[(size_t)i]) results->Append(all->Get(i));
  delete all;
  CheckRecordSize(sizeof(DmrDomain), "DmrDomain");
}

void DmDomains::Format(const void *rec, StrBuf *out) const {
  const DmrDomain *d = (const DmrDomain *)rec;
  out->Set(FmtDomainType(d->DOtype));
  out->Append(" ");
  out->Append(d->DOname);
  out->Append(" ");
  out->Append(FmtDay(d->DOupdate));
  out->Append(" ");
  if (d->DOtype == DMD_CLIENT) {
    out->Append("root ");
    out->Append(d->DOmount);
    out->Append(" ");
  }
  OneLine(out, d->DOdesc);
}

// DmDepots

DmDepots::DmDepots(DmHandle *h, Error *e) : DmQuery(nullptr) {
  if (e->Test()) return;
  static const int kTables[] = {DBT_DEPOT, DBT_DOMAIN};
  DbTable *t[2];
  DmLocks locks(h);
  ReadLock(&locks, kTables, 2, t, e);
  if (e->Test()) return;
  DbPipeProbeJoin *join =
      new DbPipeProbeJoin(new DbPipeDb(t[0]), new DbPipeDb(t[1]), "DPname/DOname");
  top = join;
  results = new DbRecordArray(join->Schema(), 0);
  for (;;) {
    // The slot is added first and the record read straight into it, so the paths that fail or end
    // the loop must pop it again.
    void *rec = results->New(e);
    if (e->Test() || !join->Get(rec, e)) {
      results->Pop();
      break;
    }
    // Any other state means the depot and domain rows did not pair up. The incomplete record is
    // dropped and the query fails, with the rows before it left in results.
    if (join->State() != 3) {
      results->Pop();
      e->Set(ErrDmLists::DepotsOutOfSync);
      break;
    }
  }
  CheckRecordSize(sizeof(DmpDepots), "DmpDepots");
}

void DmDepots::Format(const void *rec, StrBuf *out) const {
  const DmpDepots *d = (const DmpDepots *)rec;
  out->Set(FmtDomainType(d->domain.DOtype));
  out->Append(" ");
  out->Append(d->domain.DOname);
  out->Append(" ");
  out->Append(FmtDay(d->domain.DOupdate));
  out->Append(" ");
  out->Append(FmtDepotType(d->depot.DPtype));
  out->Append(" ");
  // The address is optional, and its trailing space is added only with it, so no double space
  // appears.
  if (d->depot.DPaddr.Length()) {
    out->Append(d->depot.DPaddr);
    out->Append(" ");
  }
  out->Append(d->depot.DPmap);
  out->Append(" ");
  OneLine(out, d->domain.DOdesc);
}

// DmCounters

DmCounters::DmCounters(DmHandle *h, Error *e) : DmQuery(nullptr) {
  if (e->Test()) return;
  static const int kTables[] = {DBT_COUNTERS};
  DbTable *t[1];
  DmLocks locks(h);
  ReadLock(&locks, kTables, 1, t, e);
  if (e->Test()) return;
  Drain(new DbPipeDb(t[0]), 0, e);
  CheckRecordSize(sizeof(DmrCounters), "DmrCounters");
}

void DmCounters::Format(const void *rec, StrBuf *out) const {
  const DmrCounters *c = (const DmrCounters *)rec;
  out->Set(c->COname);
  out->Append(" = ");
  out->Append(FmtInt(c->COvalue));
}

// DmLogger

DmLogger::DmLogger(DmHandle *h, int first, int last, Error *e) : DmQuery(nullptr) {
  if (e->Test()) return;
  static const int kTables[] = {DBT_LOGGER};
  DbTable *t[1];
  DmLocks locks(h);
  ReadLock(&locks, kTables, 1, t, e);
  if (e->Test()) return;
  // The log is in sequence order: one positioned scan covers the range,
  // however far apart its ends are.
  DbPipeDb *scan = new DbPipeDb(t[0]);
  DmrLogger key;
  key.LGseq = first;
  scan->Position(&key);
  top = scan;
  results = new DbRecordArray(scan->Schema(), 0);
  for (;;) {
    DmrLogger *rec = (DmrLogger *)results->New(e);
    // The row past the range has already been read into the array, so it is popped like the empty
    // slot at the end of the table. For 10 to 12 over rows 10, 12, 15, the row 15 is read, popped
    // and ends the scan.
    if (e->Test() || !scan->Get(rec, e) || rec->LGseq > last) {
      results->Pop();
      break;
    }
    // A row below the range is dropped without ending the scan. If first is greater than last, no
    // row can pass both tests and the listing is empty.
    if (rec->LGseq < first) results->Pop();
  }
  CheckRecordSize(sizeof(DmrLogger), "DmrLogger");
}

void DmLogger::Format(const void *rec, StrBuf *out) const {
  const DmrLogger *l = (const DmrLogger *)rec;
  out->Set(FmtInt(l->LGseq));
  out->Append(" ");
  out->Append(l->LGkey);
  out->Append(" ");
  out->Append(l->LGattr);
}
