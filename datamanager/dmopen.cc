// Opening files: the planning query behind add, edit and delete.

#include "dmopen.h"

#include <climits>
#include <cstdio>
#include <map>
#include <string>

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbtableset.h"
#include "debug.h"
#include "dmclient.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "dmpathmaps.h"
#include "dmpipe.h"
#include "dmquery.h"
#include "spec.h"

const ErrorId ErrDmOpen::NotInRev = {ErrorOf(E_FATAL, 1, EV_FAULT, 6, 0),
                                     "File %1 isn't in revisions table!"};
const ErrorId ErrDmOpen::Unhandled = {ErrorOf(E_FATAL, 0, EV_FAULT, 6, 0),
                                      "DmOpenData unhandled DBT_OPEN_FLAG!"};
const ErrorId ErrDmOpen::NameChanged = {ErrorOf(E_FATAL, 1, EV_FAULT, 6, 0),
                                        "File %1 changed it's name!"};
const ErrorId ErrDmOpen::Wildcards = {
    ErrorOf(E_FAILED, 0, EV_USAGE, 6, 0),
    "Can't add filenames with wildcards in them.\nList files separately on the command line or "
    "use the shell's * wildcard."};

// Rows: the action the file is already open for; columns: the requested
// action.
static const int kOpenedTable[6][6] = {
    {30, 0, 0, 0, 0, 0},  {0, 30, 0, 0, 30, 0}, {0, 0, 30, 0, 0, 0},
    {31, 31, 0, 0, 0, 0}, {0, 32, 0, 0, 30, 0}, {31, 31, 0, 0, 0, 0},
};
// Rows: head live, head deleted.
static const int kSyncedTable[2][6] = {
    {5, 22, 24, 8, 23, 9},
    {19, 22, 24, 8, 23, 9},
};
static const int kHeadStateTable[2][6] = {
    {5, 27, 29, 8, 28, 9},
    {19, 6, 7, 25, 10, 26},
};

static int Clamp(int v) {
  return v >= 0 && v < 6 ? v : 0;
}

// The head revision of a depot file: db.rev sorts revisions descending,
// so the first row at the file is its head.
static int HeadRev(DbTable *rev, const StrPtr &dfile, DmrRev *out, Error *e) {
  DmrRev key;
  key.REdfile.Set(dfile);
  key.RErev = INT32_MAX;
  rev->Position(&key);
  if (!rev->Scan(out, e)) return 0;
  return out->REdfile == dfile;
}

DmOpenData::DmOpenData(DmPathMaps *m, int cg, int a, int c, int t, Error *e)
    : maps(m), changeGiven(cg), action(a), change(c), type(t), emptyReason(nullptr) {
  if (e->Test()) return;
  DmLocks locks(maps->Handle());
  static const int kTables[] = {DBT_HAVE, DBT_LOCKS, DBT_REV, DBT_WORKING};
  DbTable *tb[4];
  Error le;
  for (int i = 0; i < 4; i++) tb[i] = locks.GetDb(kTables[i], 1, &le);
  if (le.Test()) {
    *e = le;
    return;
  }
  DbTable *have = tb[0], *lockTable = tb[1], *rev = tb[2], *working = tb[3];
  MapList *access = maps->AccessMap();

  // Have and working sides, inside the protections, joined on the depot
  // file.
  struct Side {
    const DmrHave *have = nullptr;
    const DmrWorking *work = nullptr;
  };
  std::map<std::string, Side> joined;
  DbRecordArray *haves = nullptr, *works = nullptr;
  {
    DmPipeHave hp(have, maps);
    haves = hp.Fill(e);
    if (hp.Count() == 0 && !emptyReason) emptyReason = hp.Reason(0);
  }
  {
    DmPipeWorking wp(working, maps);
    works = wp.Fill(e);
  }
  if (!e->Test()) {
    for (int i = 0; i < haves->Count(); i++) {
      const DmrHave *h = (const DmrHave *)haves->Get(i);
      if (access->Check(0, h->HAdfile) >= 0) joined[h->HAdfile.Text()].have = h;
    }
    for (int i = 0; i < works->Count(); i++) {
      const DmrWorking *w = (const DmrWorking *)works->Get(i);
      if (access->Check(0, w->WOdfile) >= 0) joined[w->WOdfile.Text()].work = w;
    }
  }

  // Every open of the joined files, for the other-opens probe.
  for (auto &j : joined) {
    if (e->Test()) break;
    DmrLocks key;
    key.LOdfile.Set(j.first.c_str());
    lockTable->Position(&key);
    DmrLocks l;
    while (lockTable->Scan(&l, e) && l.LOdfile == key.LOdfile) allLocks.push_back(l);
  }

  for (auto &j : joined) {
    if (e->Test()) break;
    DmrRev head;
    int hasHead = HeadRev(rev, StrRef(j.first.c_str()), &head, e);
    Decide(j.second.have, j.second.work, hasHead ? &head : nullptr, e);
  }

  if (!e->Test() && results.empty() && action == DMA_ADD) {
    MapList *limit = maps->LimitMap();
    if (limit && limit->Count() && limit->Head() &&
        (limit->Head()->left.IsWild() || limit->Head()->right.IsWild())) {
      e->Set(ErrDmOpen::Wildcards);
    } else if (limit) {
      // The add's own probe of the locks and the revisions.
      if (limit->Count() && limit->Head()) {
        DmrLocks key;
        key.LOdfile.Set(limit->Head()->left.Text());
        lockTable->Position(&key);
        DmrLocks l;
        while (lockTable->Scan(&l, e) && l.LOdfile == key.LOdfile) allLocks.push_back(l);
      }
      DecideAdd(e);
      if (!e->Test() && !results.empty()) {
        DmpOpenResult &r = results.back();
        DmrRev head;
        if (HeadRev(rev, r.work.WOdfile, &head, e)) {
          r.work.WOhrev = r.work.WOwrev = head.RErev;
          r.code = kHeadStateTable[0][0];
          if (head.REaction == DMA_DELETE) r.code = kHeadStateTable[1][0];
          r.headRev = head.RErev;
          if (r.code != 19) r.firstOther = r.endOther = (int)others.size();
        }
      }
    }
  }

  delete haves;
  delete works;
  Error re;
  locks.Release(&re);
  if (re.Test() && !e->Test()) *e = re;
}

void DmOpenData::Decide(const DmrHave *h, const DmrWorking *w, const DmrRev *head, Error *e) {
  if (e->Test()) return;
  int mask = (h ? 1 : 0) | (w ? 2 : 0) | (head ? 4 : 0);
  if (zqdebug.GetLevel(DT_DM) > 3)
    printf("open %s %s %s %d\n", h ? h->HAdfile.Text() : "", head ? head->REdfile.Text() : "",
           w ? w->WOdfile.Text() : "", mask);

  DmpOpenResult r;
  int act = Clamp(action);
  int deleted = head && head->REaction == DMA_DELETE;
  const StrPtr &dfile = h ? h->HAdfile : w->WOdfile;

  if (!head && h) {
    if (maps->Depots()->IsRemote(dfile)) {
      r.code = r.warning = 12;
    } else {
      e->Set(ErrDmOpen::NotInRev) << dfile;
      return;
    }
  } else if (!head) {
    r.code = r.warning = kOpenedTable[Clamp(w->WOaction)][act];
  } else if (!w) {
    r.code = kSyncedTable[deleted][act];
    r.warning = kHeadStateTable[deleted][act];
  } else {
    r.code = kOpenedTable[Clamp(w->WOaction)][act];
    r.warning = kHeadStateTable[deleted][act];
  }
  if (r.warning == r.code) r.warning = 30;

  const StrPtr &client = maps->Client()->ClientName();
  const StrPtr &user = maps->Client()->UserName();
  switch (r.code) {
    case 0:
      r.work = *w;
      r.prevAction = w->WOaction;
      r.work.WOaction = (unsigned char)action;
      break;
    case 30:
    case 31:
    case 32:
      r.work = *w;
      r.prevAction = w->WOaction;
      if (r.code == 31) r.work.WOaction = DMA_ADD;
      if (r.code == 32) r.work.WOaction = DMA_EDIT;
      if (!(w->WOclient == client))
        r.code = 1;
      else if (!(w->WOuser == user))
        r.code = 2;
      else if (changeGiven && w->WOchange != change)
        r.code = 3;
      else if (type != kDmTypeUnknown && w->WOtype != type)
        r.code = 4;
      break;
    case 5:
    case 11:
    case 12:
    case 13:
    case 19:
    case 22:
    case 23:
    case 24:
      if (!h) {
        // A working row without a have row is decided above; an add of a
        // file with only a head is the add path's.
        r.work.WOdfile.Set(dfile);
      } else {
        r.work.WOcfile.Set(h->HAcfile);
        r.work.WOdfile.Set(h->HAdfile);
        r.work.WOhrev = h->HArev;
        r.work.WOwrev = r.code == 19 && head ? head->RErev : h->HArev;
      }
      r.work.WOtype = type != kDmTypeUnknown ? type : head ? head->REtype : kDmTypeUnknown;
      r.work.WOaction = (unsigned char)action;
      r.work.WOchange = change;
      r.work.WOmodtime = 0;
      r.work.WOclient.Set(client);
      r.work.WOuser.Set(user);
      r.work.WOislocked = 0;
      if (head) {
        r.mustResolve = !deleted && h && h->HArev != head->RErev;
        r.headRev = head->RErev;
      }
      break;
    default:
      e->Set(ErrDmOpen::Unhandled);
      return;
  }
  ProbeOthers(r, dfile);
  results.push_back(r);
}

void DmOpenData::ProbeOthers(DmpOpenResult &r, const StrPtr &dfile) {
  r.firstOther = (int)others.size();
  if (r.code == 19 || r.code == 22 || r.code == 23 || r.code == 24) {
    const StrPtr &client = maps->Client()->ClientName();
    for (const DmrLocks &l : allLocks) {
      if (!(l.LOdfile == dfile)) continue;
      if (l.LOclient == client)
        r.code = 11;
      else if (r.work.WOtype != kDmTypeUnknown && (r.work.WOtype & kDmTypeExclusive))
        // An add without -t has no type yet: only a real type is exclusive.
        r.code = 13;
      others.push_back(l);
    }
  }
  r.endOther = (int)others.size();
}

void DmOpenData::DecideAdd(Error *e) {
  MapList *limit = maps->LimitMap();
  if (!limit->Count() || !limit->Head() || limit->Head()->type == MapExclude) {
    emptyReason = limit->Reason() ? limit->Reason() : kDmReasonNotInView;
    return;
  }
  const MapItem *line = limit->Head();
  if (maps->AccessMap()->Check(0, line->left.Text()) < 0) {
    emptyReason = kDmReasonNoPermission;
    return;
  }
  DmpOpenResult r;
  r.work.WOcfile.Set(line->right.Text());
  r.work.WOdfile.Set(line->left.Text());
  CheckIdentifier(r.work.WOcfile, IDF_PATH, e);
  CheckIdentifier(r.work.WOdfile, IDF_PATH, e);
  // The file must come back from the change form at submit.
  Spec::CheckFormValue(r.work.WOdfile, e);
  if (e->Test()) return;
  r.work.WOclient.Set(maps->Client()->ClientName());
  r.work.WOuser.Set(maps->Client()->UserName());
  r.work.WOhrev = r.work.WOwrev = 1;
  r.work.WOtype = type;
  r.work.WOaction = DMA_ADD;
  r.work.WOchange = change;
  r.code = r.warning = 19;
  if (maps->Depots()->IsRemote(r.work.WOdfile)) r.code = 12;
  ProbeOthers(r, r.work.WOdfile);
  r.warning = 30;
  results.push_back(r);
}

const DmpOpenResult *DmOpenData::Next() {
  if (next >= (int)results.size()) return nullptr;
  const DmpOpenResult &r = results[next++];
  nextOther = r.firstOther;
  endOther = r.endOther;
  return &r;
}

const DmrLocks *DmOpenData::NextOtherOpen() {
  if (nextOther >= endOther) return nullptr;
  return &others[nextOther++];
}

static const char *ActionWord(int a) {
  const char *w = FmtAction(a);
  return w ? w : "";
}

void DmOpenData::FormatResult(const DmpOpenResult &r, StrBuf *out) {
  out->Clear();
  const StrPtr &f = r.work.WOdfile;
  const char *a = ActionWord(r.work.WOaction);
  switch (r.code) {
    case 0:
      *out << f << " - can't " << a << " (already opened for " << ActionWord(r.prevAction) << ")";
      break;
    case 1:
      *out << f << " - is already opened by client " << r.work.WOclient;
      break;
    case 2:
      *out << f << " - is already opened by user " << r.work.WOuser;
      break;
    case 3:
      *out << f << " - can't change from "
           << (r.work.WOchange ? FmtChangeLc(r.work.WOchange) : "default change")
           << " - use 'reopen'";
      break;
    case 4:
      *out << f << " - can't change from " << FmtFileType(r.work.WOtype) << " - use 'reopen'";
      break;
    case 5:
    case 8:
    case 9:
      *out << f << " - can't " << a << " existing file";
      break;
    case 6:
    case 7:
    case 10:
      *out << f << " - can't " << a << " deleted file";
      break;
    case 11:
      *out << f << " - can't " << a << " (already opened on this client)";
      break;
    case 12:
      *out << f << " - can't " << a << " file in remote depot";
      break;
    case 13:
      *out << f << " - can't " << a << " exclusive file already opened";
      break;
    case 19:
    case 22:
    case 23:
    case 24:
      *out << f << FmtRev(r.work.WOwrev) << " - opened for " << a;
      break;
    case 30:
      *out << f << FmtRev(r.work.WOwrev) << " - currently opened for " << a;
      break;
    case 31:
    case 32:
      *out << f << FmtRev(r.work.WOwrev) << " - reopened for " << a;
      break;
  }
}

int DmOpenData::FormatWarning(const DmpOpenResult &r, StrBuf *out) {
  out->Clear();
  const char *a = ActionWord(r.work.WOaction);
  switch (r.warning) {
    case 5:
    case 8:
    case 9:
      *out << r.work.WOdfile << " - warning: " << a << " of existing file";
      return 1;
    case 6:
    case 7:
    case 10:
      *out << r.work.WOdfile << " - warning: " << a << " of deleted file";
      return 1;
  }
  return 0;
}

int DmOpenData::FormatResolve(const DmpOpenResult &r, StrBuf *out) {
  out->Clear();
  if ((r.code != 22 && r.code != 23) || !r.mustResolve) return 0;
  *out << r.work.WOdfile << " - must sync/resolve ";
  if (r.headRev == r.work.WOwrev + 1)
    *out << "#" << r.headRev;
  else
    *out << "#" << (r.work.WOwrev + 1) << ",#" << r.headRev;
  *out << " before submitting";
  return 1;
}

void DmOpenData::FormatOtherOpen(const DmrLocks &l, StrBuf *out) {
  out->Clear();
  *out << l.LOdfile << (l.LOislocked ? " - locked by " : " - also opened by ") << l.LOuser << "@"
       << l.LOclient;
}

void DmOpenData::CheckEmpty(const StrPtr *arg, Error *e) {
  if (!results.empty()) return;
  const char *reason = emptyReason;
  if (!reason) reason = action == DMA_ADD ? kDmReasonNotInView : kDmReasonNoSuchFiles;
  DmReportEmpty(e, nullptr, 0, reason, arg, nullptr);
}
