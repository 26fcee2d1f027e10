// Sync: the planning query behind sync, get, flush and refresh.

#include "dmsync.h"

#include <cstdio>
#include <map>
#include <string>

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbtableset.h"
#include "debug.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "dmopen.h"
#include "dmpathmaps.h"
#include "dmpipe.h"
#include "dmquery.h"

static const char *const kReasonUpToDate = "file(s) up-to-date";

namespace {

struct Joined {
  const DmrRev *rev = nullptr;
  const DmrHave *have = nullptr;
  const DmrWorking *work = nullptr;
};

}  // namespace

DmSync::DmSync(DmPathMaps *m, int r, Error *e) : maps(m), refresh(r) {
  if (e->Test()) return;
  DmRemoteReadAhead ahead(maps->Depots(), DmRevisionScanMap(maps, 1));
  DmLocks locks(maps->Handle());
  static const int kTables[] = {DBT_HAVE, DBT_LABEL, DBT_RESOLVE, DBT_REV, DBT_WORKING};
  DbTable *tb[5];
  Error le;
  for (int i = 0; i < 5; i++) tb[i] = locks.GetDb(kTables[i], 1, &le);
  if (le.Test()) {
    *e = le;
    return;
  }
  DbTable *have = tb[0], *label = tb[1], *resolve = tb[2], *rev = tb[3], *working = tb[4];
  MapList *limit = maps->LimitMap();
  MapList *list = maps->ListMap();

  DbRecordArray *revs = nullptr, *haves = nullptr, *works = nullptr;
  {
    DbPipe *scan = DmRevisionScan(maps, have, label, rev, 1);
    revs = scan->Fill(maps->MaxResults(), e);
    if (!revs->Count()) emptyReason = scan->Reason(0);
    delete scan;
  }
  if (!e->Test()) {
    DmPipeHave hp(have, maps);
    haves = hp.Fill(e);
  }
  if (!e->Test()) {
    DmPipeWorking wp(working, maps);
    works = wp.Fill(e);
  }

  std::map<std::string, Joined> joined;
  std::vector<StrBuf> names;
  if (!e->Test()) {
    StrBuf cfile;
    for (int i = 0; i < revs->Count(); i++) {
      const DmrRev *rv = (const DmrRev *)revs->Get(i);
      if (limit->Translate(0, rv->REdfile, &cfile) < 0) continue;
      joined[cfile.Text()].rev = rv;
    }
    for (int i = 0; i < haves->Count(); i++) {
      const DmrHave *h = (const DmrHave *)haves->Get(i);
      if (list->Check(0, h->HAdfile) >= 0) joined[h->HAcfile.Text()].have = h;
    }
    for (int i = 0; i < works->Count(); i++) {
      const DmrWorking *w = (const DmrWorking *)works->Get(i);
      if (list->Check(0, w->WOdfile) >= 0) joined[w->WOcfile.Text()].work = w;
    }
  }

  int range = maps->IsRange();
  for (auto &j : joined) {
    if (e->Test()) break;
    const DmrRev *rv = j.second.rev;
    const DmrHave *h = j.second.have;
    const DmrWorking *w = j.second.work;
    int mask = (rv ? 1 : 0) | (h ? 2 : 0) | (w ? 4 : 0);
    if (zqdebug.GetLevel(DT_DM) > 3) printf("sync %d: %s\n", mask, j.first.c_str());
    int del = rv && rv->REaction == DMA_DELETE;
    int code = DMS_CURRENT, target = 0;
    switch (mask) {
      case 1:
        if (del) continue;
        code = DMS_ADD;
        break;
      case 2:
        if (range) continue;
        code = DMS_DELETE;
        break;
      case 3:
        if (del)
          code = DMS_DELETE;
        else if (!(h->HAdfile == rv->REdfile))
          code = DMS_REPLACE;
        else if (h->HArev == rv->RErev)
          code = refresh ? DMS_REFRESH : DMS_CURRENT;
        else
          code = DMS_UPDATE;
        break;
      case 4:
        continue;
      case 5:
        if (del) continue;
        code = DMS_OPEN_RESOLVE;
        target = rv->RErev;
        break;
      case 6:
        if (range) continue;
        code = DMS_OPEN_NODELETE;
        break;
      case 7:
        code = !(h->HAdfile == rv->REdfile) ? DMS_OPEN_NOREPLACE : DMS_OPEN_RESOLVE;
        target = del ? 0 : rv->RErev;
        break;
    }
    if (code == DMS_OPEN_RESOLVE) {
      int a = w->WOaction;
      if (w->WOhrev == target)
        code = DMS_CURRENT;
      else if (a == DMA_ADD || a == DMA_BRANCH || a == DMA_IMPORT)
        code = DMS_OPEN_NOREPLACE;
      else if (a == DMA_DELETE || target == 0)
        code = DMS_OPEN_HAVE;
      else if (w->WOwrev > target)
        code = DMS_OPEN_LATER;
    }
    if (code == DMS_CURRENT) continue;

    DmpSyncResult res;
    if (rv) res.rev = *rv;
    res.firstResolve = (int)resolves.size();
    StrRef cfile(j.first.c_str());
    switch (code) {
      case DMS_ADD:
      case DMS_REPLACE:
      case DMS_UPDATE:
        res.have.HAcfile.Set(cfile);
        res.have.HAdfile.Set(rv->REdfile);
        res.have.HArev = rv->RErev;
        res.have.HAtype = rv->REtype;
        break;
      case DMS_DELETE:
        res.have = *h;
        break;
      case DMS_OPEN_NODELETE:
      case DMS_OPEN_NOREPLACE:
        res.work = *w;
        res.have.HAcfile.Set(cfile);
        break;
      case DMS_REFRESH:
        res.have.HAcfile.Set(cfile);
        res.have.HAdfile.Set(h->HAdfile);
        res.have.HArev = h->HArev;
        res.have.HAtype = h->HAtype;
        break;
      default: {
        res.work = *w;
        res.have.HAcfile.Set(w->WOcfile);
        res.have.HAdfile.Set(w->WOdfile);
        res.have.HArev = w->WOhrev;
        res.have.HAtype = w->WOtype;
        if (code == DMS_OPEN_RESOLVE) {
          // Only the revisions no pending resolve of the file covers yet.
          int from = w->WOwrev;
          DmrResolve key;
          key.RStfile.Set(w->WOcfile);
          key.RSffile.Set(w->WOdfile);
          resolve->Position(&key);
          DmrResolve rs;
          while (resolve->Scan(&rs, e) && rs.RStfile == key.RStfile && rs.RSffile == key.RSffile)
            if (rs.RSefrev > from) from = rs.RSefrev;
          if (from < target) {
            DmrResolve n;
            n.RStfile.Set(w->WOcfile);
            n.RSffile.Set(w->WOdfile);
            n.RSsfrev = from;
            n.RSefrev = target;
            n.RShow = 6;
            n.RSbfile.Set(w->WOdfile);
            n.RSbrev = from;
            resolves.push_back(n);
          }
          res.work.WOwrev = target;
        }
        res.work.WOhrev = target;
        res.have.HArev = target;
        break;
      }
    }
    res.code = code;
    res.endResolve = (int)resolves.size();
    results.push_back(res);
  }

  delete revs;
  delete haves;
  delete works;
  Error re;
  locks.Release(&re);
  if (re.Test() && !e->Test()) *e = re;
}

const DmpSyncResult *DmSync::Next() {
  if (next >= (int)results.size()) return nullptr;
  const DmpSyncResult &r = results[next++];
  nextResolve = r.firstResolve;
  endResolve = r.endResolve;
  return &r;
}

const DmrResolve *DmSync::NextResolve() {
  if (nextResolve >= endResolve) return nullptr;
  return &resolves[nextResolve++];
}

void DmSync::Format(const DmpSyncResult &r, const StrPtr &local, StrBuf *out) {
  out->Clear();
  const char *a = FmtAction(r.work.WOaction);
  if (!a) a = "";
  switch (r.code) {
    case DMS_ADD:
      *out << r.rev.REdfile << FmtRev(r.rev.RErev) << " - added as " << local;
      break;
    case DMS_DELETE:
      *out << r.have.HAdfile << FmtRev(r.have.HArev) << " - deleted as " << local;
      break;
    case DMS_REPLACE:
      *out << r.rev.REdfile << FmtRev(r.rev.RErev) << " - replacing " << local;
      break;
    case DMS_OPEN_NODELETE:
      *out << r.work.WOdfile << FmtRev(r.work.WOwrev) << " - is opened for " << a
           << " and can't be deleted";
      break;
    case DMS_OPEN_NOREPLACE:
      *out << r.work.WOdfile << FmtRev(r.work.WOwrev) << " - is opened for " << a
           << " and can't be replaced";
      break;
    case DMS_UPDATE:
      *out << r.rev.REdfile << FmtRev(r.rev.RErev) << " - updating " << local;
      break;
    case DMS_REFRESH:
      *out << r.rev.REdfile << FmtRev(r.rev.RErev) << " - refreshing " << local;
      break;
    case DMS_OPEN_RESOLVE:
      *out << r.work.WOdfile << FmtRev(r.work.WOwrev) << " - is opened and not being changed";
      break;
    case DMS_OPEN_HAVE:
      *out << r.work.WOdfile << FmtRev(r.work.WOwrev) << " - is opened for " << a
           << " - not changed";
      break;
    case DMS_OPEN_LATER:
      *out << r.work.WOdfile << FmtRev(r.work.WOwrev)
           << " - is opened at a later revision - not changed";
      break;
  }
}

void DmSync::FormatMustResolve(const DmrResolve &r, StrBuf *out) {
  out->Clear();
  *out << r.RSffile << " - must resolve ";
  if (r.RSefrev == r.RSsfrev + 1)
    *out << "#" << r.RSefrev;
  else
    *out << "#" << (r.RSsfrev + 1) << ",#" << r.RSefrev;
  *out << " before submitting";
}

void DmSync::CheckEmpty(const StrPtr *arg, Error *e) {
  if (!results.empty()) return;
  DmReportEmpty(e, nullptr, 0, emptyReason ? emptyReason : kReasonUpToDate, arg, nullptr);
}
