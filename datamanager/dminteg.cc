// Integration planning: for every source and target pair, the source revisions not yet integrated,
// how the target is opened, and a result code.

#include "dminteg.h"

#include <climits>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbpipemap.h"
#include "dbrecordarray.h"
#include "dbtableset.h"
#include "debug.h"
#include "dmclient.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "dmopen.h"
#include "dmpathmaps.h"
#include "dmpipe.h"
#include "dmquery.h"
#include "maplist.h"
#include "spec.h"

const ErrorId ErrDmInteg::IllegalName = {ErrorOf(E_FAILED, 0, EV_USAGE, 6, 0x40),
                                         "Branch mapping produced illegal filename."};
const ErrorId ErrDmInteg::Unknown = {ErrorOf(E_FATAL, 0, EV_FAULT, 6, 0x41),
                                     "DmtIntegData unknown DBT_OPEN_FLAG!"};

static const char *const kNotInBoth = "no target file(s) in both client and branch view";
static const char *const kIntegrated = "all revision(s) already integrated";
static const char *const kPending = "all revision(s) already integrated in pending changelist";
static const char *const kNothing = "no file(s) to integrate";

// The decision tables of opening files, with integrate's own head-state
// table for -v (a new target recorded without copying it to the client).
static const int kOpenedTable[6][6] = {
    {30, 0, 0, 0, 0, 0},  {0, 30, 0, 0, 30, 0}, {0, 0, 30, 0, 0, 0},
    {31, 31, 0, 0, 0, 0}, {0, 32, 0, 0, 30, 0}, {31, 31, 0, 0, 0, 0},
};
static const int kSyncedTable[2][6] = {
    {5, 22, 24, 8, 23, 9},
    {19, 22, 24, 8, 23, 9},
};
static const int kHeadStateTable[2][2][6] = {
    {{5, 27, 29, 8, 28, 9}, {19, 6, 7, 25, 10, 26}},
    {{5, 27, 29, 8, 28, 9}, {19, 6, 7, 20, 10, 21}},
};

namespace {

// What goes with a candidate beside its resolve row.
struct Side {
  DmrRev top;      // the source revision at the top of the range
  int lowest = 0;  // the action of the range's lowest revision
  int base = 0;    // the revision below the range as first planned
  StrBuf target;   // the target depot file
  StrBuf cfile;    // the target's client file
};

int Clamp(int v) {
  return v >= 0 && v < 6 ? v : 0;
}

int StartsFile(int action) {
  return action == DMA_ADD || action == DMA_BRANCH || action == DMA_IMPORT;
}

int HeadRev(DbTable *rev, const StrPtr &dfile, DmrRev *out, Error *e) {
  DmrRev key;
  key.REdfile.Set(dfile);
  key.RErev = INT32_MAX;
  rev->Position(&key);
  if (!rev->Scan(out, e)) return 0;
  return out->REdfile == dfile;
}

int GetRev(DbTable *rev, const StrPtr &dfile, int n, DmrRev *out, Error *e) {
  out->REdfile.Set(dfile);
  out->RErev = n;
  return rev->Get(out, e);
}

std::string PairKey(const StrPtr &a, const StrPtr &b) {
  std::string k(a.Text(), a.Length());
  k += '\0';
  k.append(b.Text(), b.Length());
  return k;
}

// The integration map of a branch view: its lines as the switches say,
// limited on the source side by the source argument and on the target
// side by the target's client view.
MapList *BranchMap(DmPathMaps *source, DmPathMaps *target, const StrPtr &branch, int forward,
                   int reverse, Error *e) {
  DmHandle *h = source->Handle();
  DmrDomain row;
  h->GetDomain(DMD_BRANCH, branch, &row, DMX_CREATE_HINT, e);
  if (e->Test()) return nullptr;
  MapList *view = h->GetView(branch, e);
  if (e->Test()) {
    delete view;
    return nullptr;
  }
  view->Disambiguate();
  MapList *lines = view;
  if (reverse) {
    lines = new MapList;
    lines->InsertMap(*view, forward, reverse);
    delete view;
  }
  MapList *srcLimit = source->ArgIsClient() ? source->LimitMap() : source->LimitLHS();
  MapList *dml1 = MapList::Join(lines, 1, target->LimitMap(), 0);
  MapList *dml2 = MapList::Join(dml1, 0, srcLimit, 0);
  if (zqdebug.GetLevel(DT_DM) > 1) {
    dml1->Dump("integ limited dml1");
    dml2->Dump("integ limited dml2");
    lines->Dump("integ branch");
  }
  delete lines;
  delete dml1;
  return dml2;
}

// The candidates (an array it takes over) sorted by target, source and
// range, less the ranges the recorded table (null: none) already covers
// for the same pair.
DbRecordArray *SortAndFilter(DbRecordArray *cands, DbTable *recorded, const char *probe, Error *e) {
  DbPipe *in = new DbPipeSort(new DbPipeArray(cands), "RStfile,RSffile,RSsfrev");
  if (!recorded) {
    DbRecordArray *out = in->Fill(e);
    delete in;
    return out;
  }
  DmIntegFilter f(in, new DbPipeDb(recorded), probe);
  return f.Fill(e);
}

}  // namespace

DmIntegData::DmIntegData(DmPathMaps *source, DmPathMaps *target, DmPathMaps *range,
                         const StrPtr *branch, int forward, int reverse, int force, int isVirtual,
                         int deletesOk, int baselessOk, int sourceType, int change, Error *e) {
  if (e->Test()) return;
  MapList *integ = branch ? BranchMap(source, target, *branch, forward, reverse, e)
                          : RelateMap(source, target, 0, 0, e);
  if (e->Test()) {
    delete integ;
    return;
  }
  if (integ->IsEmpty()) {
    emptyReason = kNotInBoth;
    delete integ;
    return;
  }

  DmLocks locks(source->Handle());
  static const int kTables[] = {DBT_HAVE,  DBT_LABEL, DBT_INTEGED, DBT_RESOLVE,
                                DBT_LOCKS, DBT_REV,   DBT_WORKING};
  DbTable *tb[7];
  Error le;
  for (int i = 0; i < 7; i++) tb[i] = locks.GetDb(kTables[i], 1, &le);
  if (le.Test()) {
    *e = le;
    delete integ;
    return;
  }
  DbTable *have = tb[0], *label = tb[1], *integed = tb[2], *resolve = tb[3], *lockTable = tb[4],
          *rev = tb[5], *working = tb[6];
  int trace = zqdebug.GetLevel(DT_DM) > 3;

  // The source revisions the range selects, per file from the highest
  // down.
  DbRecordArray *revs = nullptr;
  {
    DbPipe *p = source->Depots()->TablePipe("REdfile", rev, nullptr);
    p = new DbPipeMapScan(p, "REdfile", integ, 0, kDmReasonNoSuchFiles);
    p = new DmPipeRev(p, have, label, range);
    revs = p->Fill(e);
    if (!e->Test() && !revs->Count()) emptyReason = p->Reason(0);
    if (!emptyReason) emptyReason = kDmReasonNoSuchFiles;
    delete p;
  }

  // One candidate per source/target pair: the highest selected revision
  // and those below it back to the file's creation.
  std::map<std::string, Side> sides;
  DbRecordArray *cands = new DbRecordArray(DmSchema(DBT_RESOLVE));
  StrBuf tfile;
  for (int i = 0; !e->Test() && i < revs->Count(); i++) {
    const DmrRev *rv = (const DmrRev *)revs->Get(i);
    if (integ->Translate(0, rv->REdfile, &tfile) < 0 || tfile == rv->REdfile) continue;
    if (source->AccessMap()->Check(0, rv->REdfile) < 0) continue;
    DmrResolve *c = cands->Count() ? (DmrResolve *)cands->Get(cands->Count() - 1) : nullptr;
    Side *s = c ? &sides[PairKey(c->RStfile, c->RSffile)] : nullptr;
    if (c && c->RStfile == tfile && c->RSffile == rv->REdfile) {
      if (StartsFile(s->lowest)) continue;
      c->RSsfrev = c->RSbrev = s->base = rv->RErev - 1;
      s->lowest = rv->REaction;
      continue;
    }
    c = (DmrResolve *)cands->New();
    c->RStfile.Set(tfile);
    c->RSffile.Set(rv->REdfile);
    c->RSsfrev = c->RSbrev = rv->RErev - 1;
    c->RSefrev = rv->RErev;
    c->RShow = INH_IGNORED;
    c->RSbfile.Set(rv->REdfile);
    Side &ns = sides[PairKey(tfile, rv->REdfile)];
    ns.top = *rv;
    ns.lowest = rv->REaction;
    ns.base = rv->RErev - 1;
    ns.target.Set(tfile);
  }
  delete revs;
  delete integ;
  if (!e->Test() && trace)
    for (int i = 0; i < cands->Count(); i++) {
      const DmrResolve *c = (const DmrResolve *)cands->Get(i);
      printf("DmIntegBranch: %s %s %d %d\n", c->RStfile.Text(), c->RSffile.Text(), c->RSsfrev,
             c->RSefrev);
    }

  // Less what db.integed already records.
  DbRecordArray *left = cands;
  if (!e->Test() && left->Count()) {
    left = SortAndFilter(left, force ? nullptr : integed, "RStfile/INtfile,RSffile/INffile", e);
    if (!e->Test() && !left->Count()) emptyReason = kIntegrated;
  }

  // Into the target's client syntax, within the target's view and right,
  // less what pending resolves already cover.
  if (!e->Test() && left->Count()) {
    DbRecordArray *mapped = new DbRecordArray(DmSchema(DBT_RESOLVE));
    MapList *limit = target->LimitMap();
    StrBuf cfile;
    const char *why = nullptr;
    for (int i = 0; i < left->Count(); i++) {
      const DmrResolve *c = (const DmrResolve *)left->Get(i);
      if (limit->Translate(0, c->RStfile, &cfile) < 0) {
        why = limit->Reason() ? limit->Reason() : kNotInBoth;
        continue;
      }
      if (target->AccessMap()->Check(0, c->RStfile) < 0) {
        why = kDmReasonNoPermission;
        continue;
      }
      sides[PairKey(c->RStfile, c->RSffile)].cfile.Set(cfile);
      DmrResolve *n = (DmrResolve *)mapped->New();
      *n = *c;
      n->RStfile.Set(cfile);
      sides[PairKey(cfile, c->RSffile)] = sides[PairKey(c->RStfile, c->RSffile)];
    }
    delete left;
    left = mapped;
    if (!left->Count()) emptyReason = why ? why : kNotInBoth;
  }
  if (!e->Test() && left->Count()) {
    left = SortAndFilter(left, force ? nullptr : resolve, "RStfile,RSffile", e);
    if (!e->Test() && !left->Count()) emptyReason = kPending;
  }

  // Candidates are left: a plan that still comes out empty has nothing to
  // do for files that exist.
  if (!e->Test() && left->Count()) emptyReason = nullptr;

  const StrPtr &client = source->Client()->ClientName();
  const StrPtr &user = source->Client()->UserName();
  int maximum = target->MaxResults();
  for (int i = 0; !e->Test() && i < left->Count(); i++) {
    const DmrResolve *c = (const DmrResolve *)left->Get(i);
    Side &s = sides[PairKey(c->RStfile, c->RSffile)];
    DmpIntegResult r;
    r.resolve = *c;
    StrBuf dfile(s.target);

    DmrHave hv;
    hv.HAcfile.Set(c->RStfile);
    int hasHave = have->Get(&hv, e);
    DmrWorking wo;
    wo.WOcfile.Set(c->RStfile);
    int hasWork = working->Get(&wo, e);
    if (e->Test()) break;

    DmrRev head;
    int deleted = 1, headRev = 1;
    if (HeadRev(rev, dfile, &head, e)) {
      headRev = head.RErev;
      deleted = head.REaction == DMA_DELETE;
      if (!deleted) dfile.Set(head.REdfile);
      r.rev = head;
    }
    if (e->Test()) break;
    if (trace) printf("DmIntegData: %s %s %d\n", c->RStfile.Text(), dfile.Text(), headRev);

    // The source revision at the top of the range.
    DmrRev top = s.top;
    if (top.RErev != c->RSefrev && !GetRev(rev, c->RSffile, c->RSefrev, &top, e)) {
      if (e->Test()) break;
      continue;
    }

    int action;
    if (top.REaction == DMA_DELETE) {
      if (deleted) continue;
      action = DMA_DELETE;
    } else if (deleted) {
      action = source->Depots()->IsRemote(c->RSffile) ? DMA_IMPORT : DMA_BRANCH;
    } else {
      action = DMA_INTEGRATE;
    }
    if (action != DMA_INTEGRATE) {
      StrBuf check(dfile);
      Error ie;
      CheckIdentifier(check, IDF_PATH, &ie);
      if (ie.Test()) {
        e->Set(ErrDmInteg::IllegalName);
        break;
      }
      // The new file must come back from the change form at submit.
      Spec::CheckFormValue(dfile, e);
      if (e->Test()) break;
    }

    int code;
    if (!hasWork && !hasHave)
      code = kHeadStateTable[isVirtual ? 1 : 0][deleted][action];
    else if (!hasWork)
      code = !(hv.HAdfile == dfile) ? 14 : kSyncedTable[deleted][action];
    else if (!(wo.WOdfile == dfile))
      code = 15;
    else if (!(wo.WOclient == client))
      code = 1;
    else if (!(wo.WOuser == user))
      code = 2;
    else
      code = kOpenedTable[Clamp(wo.WOaction)][action];

    int atCreation = StartsFile(s.lowest) && s.base == c->RSsfrev;
    if (!deletesOk && action == DMA_DELETE && headRev != c->RSetrev)
      code = 18;
    else if (!deletesOk && (action == DMA_BRANCH || action == DMA_IMPORT) && !atCreation)
      code = 16;
    else if (!baselessOk && (action == DMA_EDIT || action == DMA_INTEGRATE) && atCreation)
      code = 17;
    else if (source->Depots()->IsRemote(dfile))
      code = 12;

    r.work.WOcfile.Set(c->RStfile);
    r.work.WOdfile.Set(dfile);
    r.work.WOaction = (unsigned char)action;
    r.work.WOchange = change;
    r.work.WOclient.Set(client);
    r.work.WOuser.Set(user);
    if (hasHave) r.deleteType = hv.HAtype;
    int targetType = sourceType ? top.REtype : hasHave ? hv.HAtype : head.REtype;

    switch (code) {
      case 0:
        r.prevAction = wo.WOaction;
        break;
      case 1:
        r.otherClient.Set(wo.WOclient);
        break;
      case 2:
        r.otherUser.Set(wo.WOuser);
        break;
      case 20:
      case 21:
      case 25:
      case 26:
        r.resolve.RSres = 2;
        r.resolve.RShow = INH_BRANCH_FROM;
        r.work.WOhrev = code >= 25 ? 0 : headRev;
        r.work.WOwrev = headRev;
        r.work.WOtype = top.REtype;
        if (code >= 25) r.rev = top;
        break;
      case 23:
        r.work.WOhrev = r.work.WOwrev = hv.HArev;
        r.work.WOtype = targetType;
        break;
      case 24:
      case 29:
        r.resolve.RSres = 3;
        r.resolve.RShow = INH_DELETE_FROM;
        r.work.WOhrev = code == 29 ? 0 : hv.HArev;
        r.work.WOwrev = code == 29 ? headRev : hv.HArev;
        r.work.WOtype = code == 29 ? head.REtype : hv.HAtype;
        break;
      case 28:
        r.work.WOhrev = 0;
        r.work.WOwrev = headRev;
        r.work.WOtype = targetType;
        break;
      case 30:
        r.work.WOhrev = wo.WOhrev;
        r.work.WOwrev = wo.WOwrev;
        if (wo.WOchange) r.work.WOchange = wo.WOchange;
        // A delete into a file already open for delete leaves nothing to
        // merge: settled as a delete, as if just opened, else the pending
        // row could never be resolved and would stop the submit.
        if (action == DMA_DELETE) {
          r.resolve.RSres = 3;
          r.resolve.RShow = INH_DELETE_FROM;
        }
        break;
      case 5:
      case 6:
      case 7:
      case 8:
      case 9:
      case 10:
      case 12:
      case 14:
      case 15:
      case 16:
      case 17:
      case 18:
        break;
      default:
        e->Set(ErrDmInteg::Unknown);
        break;
    }
    if (e->Test()) break;

    // Another open's lock.
    if (code >= 20 && code <= 29) {
      DmrLocks key;
      key.LOdfile.Set(r.work.WOdfile);
      lockTable->Position(&key);
      DmrLocks l;
      if (lockTable->Scan(&l, e) && l.LOdfile == key.LOdfile) {
        if (l.LOclient == client)
          code = 11;
        else if (r.work.WOtype & kDmTypeExclusive)
          code = 13;
      }
    }
    r.code = code;
    if (maximum && (int)results.size() >= maximum) {
      e->Set(ErrDbArray::TooLarge) << maximum;
      break;
    }
    results.push_back(r);
  }
  delete left;

  Error re;
  locks.Release(&re);
  if (re.Test() && !e->Test()) *e = re;
}

const DmpIntegResult *DmIntegData::Next() {
  if (next >= (int)results.size()) return nullptr;
  return &results[next++];
}

void DmIntegData::Format(const DmpIntegResult &r, StrBuf *out) {
  out->Clear();
  const StrPtr &f = r.work.WOdfile;
  const char *a = FmtAction(r.work.WOaction);
  if (!a) a = "";
  const char *range = FmtRevRange(r.resolve.RSsfrev, r.resolve.RSefrev);
  const char *rv = FmtRev(r.work.WOwrev);
  switch (r.code) {
    case 0:
      *out << f << " - can't " << a << " (already opened for " << FmtAction(r.prevAction) << ")";
      break;
    case 1:
      *out << f << " - is already opened by client " << r.otherClient;
      break;
    case 2:
      *out << f << " - is already opened by user " << r.otherUser;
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
      *out << f << " - can't " << a << " into file in remote depot";
      break;
    case 13:
      *out << f << " - can't " << a << " exclusive file already opened";
      break;
    case 14:
    case 15:
      *out << r.resolve.RStfile << " - must sync before integrating.";
      break;
    case 16:
    case 18:
      *out << f << " - can't " << a << " from " << r.resolve.RSffile << range << " without -d flag";
      break;
    case 17:
      *out << f << " - can't " << a << " from " << r.resolve.RSffile << range << " without -i flag";
      break;
    case 20:
    case 21:
    case 23:
    case 24:
    case 30:
      *out << f << rv << " - " << a << " from " << r.resolve.RSffile << range;
      break;
    case 25:
    case 26:
      *out << f << rv << " - " << a << "/sync from " << r.resolve.RSffile << range;
      break;
    case 28:
    case 29:
      *out << f << rv << " - sync/" << a << " from " << r.resolve.RSffile << range;
      break;
    default:
      *out << f << rv << " - flag " << r.code << " not handled!";
      break;
  }
}

void DmIntegData::CheckEmpty(const StrPtr *arg, Error *e) {
  if (!results.empty()) return;
  DmReportEmpty(e, nullptr, 0, emptyReason ? emptyReason : kNothing, arg, nullptr);
}
