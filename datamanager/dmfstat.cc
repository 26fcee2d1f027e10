// File status reports: fstat, files and print, have, where and opened.

#include "dmfstat.h"

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbpipejoin.h"
#include "dbpipemap.h"
#include "dbtables.h"
#include "dbtableset.h"
#include "debug.h"
#include "dmclient.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "dmpathmaps.h"
#include "dmpipe.h"
#include "maplist.h"

namespace {

const char *const kNotInView = "file(s) not in client view";
const char *const kNotOpenedAnywhere = "file(s) not opened anywhere";

// The revisions whose (file, revision) pair is in the set. Counts.
class RevInSet : public DbPipeThru {
 public:
  RevInSet(DbPipe *in, std::set<std::pair<std::string, int>> *s) : DbPipeThru(in), set(s) {}
  int Get(void *rec, Error *e) override {
    while (input->Get(rec, e)) {
      const DmrRev *r = (const DmrRev *)rec;
      if (set->count({std::string(r->REdfile.Text(), r->REdfile.Length()), r->RErev})) {
        count++;
        return 1;
      }
    }
    return 0;
  }

 private:
  std::set<std::pair<std::string, int>> *set;
};

// The revision, its action and change, and its type: "#REV - ACTION
// change N (TYPE)".
void RevisionTail(int rev, int action, int change, int type, StrBuf *out) {
  out->Append(FmtRev(rev));
  out->Append(" - ");
  out->Append(FmtAction(action));
  out->Append(" ");
  out->Append(FmtChangeLc(change));
  out->Append(" (");
  out->Append(FmtFileType(type));
  out->Append(")");
}

}  // namespace

// DmFstat

DmFstat::DmFstat(DmPathMaps *maps, int changeGiven, int change, int mappedOnly, int onClientOnly,
                 int openedOnly, Error *e)
    : DmQuery(kDmReasonNoSuchFiles) {
  if (e->Test()) return;
  const StrPtr &clientName = maps->Client()->ClientName();
  MapList *view = maps->LimitMap();
  static const int kTables[] = {DBT_HAVE, DBT_LABEL, DBT_RESOLVE, DBT_LOCKS,
                                DBT_REV,  DBT_REVCX, DBT_WORKING};
  enum { kHave, kLabel, kResolve, kLocks, kRev, kRevcx, kWorking };
  DbTable *t[7];
  const MapApi *scan = mappedOnly || maps->ArgIsClient() ? maps->LimitMap() : maps->LimitLHS();
  DmRemoteReadAhead ahead(maps->Depots(), scan);
  DmLocks locks(maps->Handle());
  ReadLock(&locks, kTables, 7, t, e);
  if (e->Test()) return;

  DbPipe *have = new DmPipeHave(t[kHave], maps);
  have = new DbPipeMapCheck(have, "HAdfile", maps->AccessMap(), 0, kDmReasonNotOnClient);
  have = new DbPipeSort(have, "HAdfile");
  DbPipe *opened = new DmPipeWorking(t[kWorking], maps);
  opened = new DbPipeMapCheck(opened, "WOdfile", maps->AccessMap(), 0, nullptr);
  opened = new DbPipeSort(opened, "WOdfile");

  DbPipe *revs = maps->Depots()->TablePipe("REdfile", t[kRev], nullptr);
  revs = new DbPipeMapScan(revs, "REdfile", scan, 0, kDmReasonNoSuchFiles);
  revs = new DmPipeRev(revs, t[kHave], t[kLabel], maps);
  revs = new DbPipeMapCheck(revs, "REdfile", scan, 0, kDmReasonNoSuchFiles);
  revs = new DbPipeMapCheck(revs, "REdfile", maps->AccessMap(), 0, kDmReasonNoSuchFiles);

  std::set<std::pair<std::string, int>> submitted;
  if (changeGiven) {
    // db.revcx runs newest change first: its scan ends at the first
    // change older than the one asked for.
    DmrRevcx xkey;
    xkey.RXchange = change;
    DbPipeRestrict1 cx(new DbPipeDb(t[kRevcx]), &xkey, "RXchange=g");
    DmrRevcx row;
    while (cx.Get(&row, e))
      submitted.insert({std::string(row.RXdfile.Text(), row.RXdfile.Length()), row.RXrev});
    if (e->Test()) {
      delete have;
      delete opened;
      delete revs;
      return;
    }
    revs = new RevInSet(revs, &submitted);
  }

  int probe = changeGiven || maps->RevCount();
  DbPipeJoin *inner, *outer;
  if (probe) {
    inner = new DbPipeProbeJoin(revs, have, "REdfile/HAdfile");
    outer = new DbPipeProbeJoin(inner, opened, "REdfile/WOdfile");
  } else {
    inner = new DbPipeFullJoin(revs, have, revs, "REdfile/HAdfile");
    outer = new DbPipeFullJoin(inner, opened, revs, "REdfile/WOdfile");
  }
  top = outer;
  int haveOffset = inner->RightOffset(), workingOffset = outer->RightOffset();

  others = new DbRecordArray(DmSchema(DBT_LOCKS), 0);
  // Every open under the scan, read in one pass and looked up per file:
  // the files come by the thousand, the opens seldom.
  DbRecord lockOrder;
  lockOrder.SetOrder(DmSchema(DBT_LOCKS), dbTables()[DBT_LOCKS].keyOrderText);
  std::unique_ptr<DbRecordArray> opens;
  {
    DbPipeMapScan lockScan(new DbPipeDb(t[kLocks]), "LOdfile", scan, 0, nullptr);
    opens.reset(lockScan.Fill(e));
  }
  if (e->Test()) return;
  opens->Sort(lockOrder);
  opens->Uniq(lockOrder);
  DbPipeDb resolveScan(t[kResolve]);
  void *rec = outer->Schema()->NewRecord();
  int maximum = maps->MaxResults();
  while (outer->Get(rec, e)) {
    int sides;
    if (probe) {
      if (outer->State() == 2 || inner->State() == 2) continue;
      sides = 1 | (inner->State() == 3 ? 2 : 0) | (outer->State() == 3 ? 4 : 0);
    } else {
      sides = ((DbPipeFullJoin *)outer)->Sides();
    }
    if (zqdebug.GetLevel(DT_DM) > 3) {
      printf("fstat %d: ", sides);
      outer->Schema()->Dump(rec);
    }
    if (onClientOnly && !(sides & 2)) continue;
    if (openedOnly && !(sides & 4)) continue;
    if (maximum && (int)files.size() >= maximum) {
      e->Set(ErrDbArray::TooLarge) << maximum;
      break;
    }
    files.emplace_back();
    DmpFstat &f = files.back();
    if (sides & 1) {
      f.headPresent = 1;
      f.rev = *(const DmrRev *)rec;
      // The have or working row names the client file when there is one.
      if (!(sides & 6)) f.clientKnown = view->Translate(0, f.rev.REdfile, &f.clientFile) >= 0;
    }
    if (sides & 2) {
      f.havePresent = 1;
      f.have = *(const DmrHave *)((const char *)rec + haveOffset);
    }
    if (sides & 4) {
      f.openedPresent = 1;
      f.working = *(const DmrWorking *)((const char *)rec + workingOffset);
    }
    f.firstOther = others->Count();
    if (f.headPresent) {
      DmrLocks lkey;
      lkey.LOdfile.Set(f.rev.REdfile);
      for (int i = opens->Find(&lkey, lockOrder); i < opens->Count(); i++) {
        const DmrLocks *l = (const DmrLocks *)opens->Get(i);
        if (!(l->LOdfile == f.rev.REdfile)) break;
        if (l->LOclient == clientName) {
          if (l->LOislocked) f.lockState = 1;
        } else {
          if (l->LOislocked) f.lockState = 2;
          others->Append(l);
        }
      }
    }
    f.endOthers = others->Count();
    if (f.openedPresent) {
      DmrResolve rkey, r;
      rkey.RStfile.Set(f.working.WOcfile);
      resolveScan.Position(&rkey);
      while (resolveScan.Get(&r, e) && r.RStfile == f.working.WOcfile)
        if (!r.RSres) f.unresolved++;
    }
    if (e->Test()) {
      files.pop_back();
      break;
    }
  }
  outer->Schema()->FreeRecord(rec);
}

DmFstat::~DmFstat() {
  delete others;
}

const DmpFstat *DmFstat::NextFile() {
  calls++;
  if (next >= (int)files.size()) return nullptr;
  const DmpFstat *f = &files[next++];
  nextOther = f->firstOther;
  endOther = f->endOthers;
  return f;
}

const DmrLocks *DmFstat::NextLock() {
  if (nextOther >= endOther) return nullptr;
  return (const DmrLocks *)others->Get(nextOther++);
}

void DmFstat::CheckEmpty(const StrPtr *arg, Error *e) {
  if (!files.empty()) return;
  DmReportEmpty(e, top, 0, defaultReason, arg, nullptr);
}

// DmFiles

DmFiles::DmFiles(DmPathMaps *maps, Error *e) : DmQuery(kDmReasonNoSuchFiles) {
  if (e->Test()) return;
  static const int kTables[] = {DBT_HAVE, DBT_LABEL, DBT_REV};
  DbTable *t[3];
  DmRemoteReadAhead ahead(maps->Depots(), DmRevisionScanMap(maps));
  DmLocks locks(maps->Handle());
  ReadLock(&locks, kTables, 3, t, e);
  if (e->Test()) return;
  Drain(DmRevisionScan(maps, t[0], t[1], t[2]), maps->MaxResults(), e);
  CheckRecordSize(sizeof(DmrRev), "DmrRev");
}

void DmFiles::Format(const void *rec, StrBuf *out) const {
  const DmrRev *r = (const DmrRev *)rec;
  out->Set(r->REdfile);
  RevisionTail(r->RErev, r->REaction, r->REchange, r->REtype, out);
}

// DmHave

DmHave::DmHave(DmPathMaps *maps, Error *e) : DmQuery(kDmReasonNotOnClient) {
  if (e->Test()) return;
  static const int kTables[] = {DBT_HAVE};
  DbTable *t[1];
  DmLocks locks(maps->Handle());
  ReadLock(&locks, kTables, 1, t, e);
  if (e->Test()) return;
  Drain(new DmPipeHave(t[0], maps), 0, e);
  CheckRecordSize(sizeof(DmrHave), "DmrHave");
}

void DmHave::Format(const void *rec, StrBuf *out) const {
  Format(rec, StrRef(), out);
}

void DmHave::Format(const void *rec, const StrPtr &local, StrBuf *out) const {
  const DmrHave *h = (const DmrHave *)rec;
  out->Set(h->HAdfile);
  out->Append(FmtRev(h->HArev));
  out->Append(" - ");
  out->Append(local);
}

// DmWhere

DmWhere::DmWhere(DmPathMaps *maps) : map(maps->LimitMap()), next(0) {}

int DmWhere::Next(DmpWhere *w, Error *e) {
  // The newest line is at the head: the first one added is the last.
  int index = map->Count() - 1 - next;
  if (index < 0) return 0;
  next++;
  w->type = map->GetType(index);
  w->depotPath.Set(map->GetHalf(index, 0)->Text());
  w->clientPath.Set(map->GetHalf(index, 1)->Text());
  StrBuf check(w->clientPath);
  CheckIdentifier(check, IDF_PATH | IDF_WILDS_OK, e);
  check.Set(w->depotPath);
  CheckIdentifier(check, IDF_PATH | IDF_WILDS_OK, e);
  return 1;
}

void DmWhere::Format(const DmpWhere &w, const StrPtr &local, StrBuf *out) const {
  out->Set(w.type == 1 ? "-" : w.type == 2 ? "+" : "");
  out->Append(w.depotPath);
  out->Append(" ");
  out->Append(w.clientPath);
  out->Append(" ");
  out->Append(local);
}

void DmWhere::CheckEmpty(const StrPtr *arg, Error *e) const {
  if (map->Count()) return;
  DmReportEmpty(e, nullptr, 0, kNotInView, arg, nullptr);
}

// DmOpened

DmOpened::DmOpened(DmPathMaps *maps, int allClients, int changeGiven, int change, Error *e)
    : DmQuery(kDmReasonNotOpened), all(allClients) {
  if (e->Test()) return;
  if (!all) {
    client.Set(maps->Client()->ClientName());
    user.Set(maps->Client()->UserName());
  }
  static const int kTables[] = {DBT_LOCKS, DBT_WORKING};
  DbTable *t[2];
  DmLocks locks(maps->Handle());
  ReadLock(&locks, kTables, 2, t, e);
  if (e->Test()) return;
  DbPipe *p;
  if (!all) {
    p = new DmPipeWorking(t[1], maps);
  } else {
    const MapApi *limit = maps->ArgIsClient() ? maps->LimitMap() : maps->LimitLHS();
    p = new DbPipeMapCheck(new DbPipeDb(t[1]), "WOdfile", limit, 0, kNotOpenedAnywhere);
    defaultReason = kNotOpenedAnywhere;
  }
  if (changeGiven) {
    key.WOchange = change;
    p = new DbPipeRestrict(p, &key, "WOchange");
  }
  p = new DbPipeSort(p, "WOdfile,WOclient");
  p = new DbPipeProbeJoin(p, new DbPipeDb(t[0]), "WOdfile/LOdfile,WOclient/LOclient");
  Drain(p, 0, e);
  CheckRecordSize(sizeof(DmpOpened), "DmpOpened");
}

void DmOpened::Format(const void *rec, StrBuf *out) const {
  const DmpOpened *o = (const DmpOpened *)rec;
  const DmrWorking &w = o->working;
  out->Set(w.WOdfile);
  RevisionTail(w.WOwrev, w.WOaction, w.WOchange, w.WOtype, out);
  if (all || w.WOuser != user || w.WOclient != client) {
    out->Append(" by ");
    out->Append(w.WOuser);
    out->Append("@");
    out->Append(w.WOclient);
  }
  if (o->locks.LOislocked) out->Append(" *locked*");
}
