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

// With -v a new target is recorded without copying it to the client: the
// head-state row of a deleted (or absent) target branches and imports
// virtually. The row of a live head is the one of opening files.
static const int kVirtualHeadDeleted[6] = {
    DOR_ADD,           DOR_EDIT_DELETED,  DOR_DELETE_DELETED, DOR_BRANCH_VIRTUAL,
    DOR_INTEG_DELETED, DOR_IMPORT_VIRTUAL};

// Codes 3, 4, 19, 22, 27, 31 and 32 are not integrate's: they keep the
// line that says so. What the client is asked to do is the integrate
// command's.
static const char *const kFrom = "%f%r - %a from %s%R";
static const char *const kNeedD = "%f - can't %a from %s%R without -d flag";
static const char *const kSyncFrom = "%f%r - sync/%a from %s%R";
static const char *const kFromSync = "%f%r - %a/sync from %s%R";
static const char *const kMustSync = "%t - must sync before integrating.";
static const char *const kNotHandled = "%f%r - flag %n not handled!";
static const DmOpenCodeRow kIntegRows[kDmOpenCodes] = {
    {DOR_OPENED_OTHER, kDmLineOpenedOther, nullptr, DOS_SAY, DOF_NONE},
    {DOR_OTHER_CLIENT, kDmLineOtherClient, nullptr, DOS_SAY, DOF_NONE},
    {DOR_OTHER_USER, kDmLineOtherUser, nullptr, DOS_SAY, DOF_NONE},
    {DOR_OTHER_CHANGE, kNotHandled, nullptr, DOS_SAY, DOF_NONE},
    {DOR_OTHER_TYPE, kNotHandled, nullptr, DOS_SAY, DOF_NONE},
    {DOR_ADD_EXISTING, kDmLineExisting, nullptr, DOS_SAY, DOF_NONE},
    {DOR_EDIT_DELETED, kDmLineDeleted, nullptr, DOS_SAY, DOF_NONE},
    {DOR_DELETE_DELETED, kDmLineDeleted, nullptr, DOS_SAY, DOF_NONE},
    {DOR_BRANCH_EXISTING, kDmLineExisting, nullptr, DOS_SAY, DOF_NONE},
    {DOR_IMPORT_EXISTING, kDmLineExisting, nullptr, DOS_SAY, DOF_NONE},
    {DOR_INTEG_DELETED, kDmLineDeleted, nullptr, DOS_SAY, DOF_NONE},
    {DOR_LOCKED_HERE, kDmLineLockedHere, nullptr, DOS_SAY, DOF_NONE},
    {DOR_REMOTE, "%f - can't %a into file in remote depot", nullptr, DOS_SAY, DOF_NONE},
    {DOR_EXCLUSIVE, kDmLineExclusive, nullptr, DOS_SAY, DOF_NONE},
    {DOR_SYNC_HAVE, kMustSync, nullptr, DOS_SAY, DOF_NONE},
    {DOR_SYNC_WORKING, kMustSync, nullptr, DOS_SAY, DOF_NONE},
    {DOR_NEED_D_BRANCH, kNeedD, nullptr, DOS_SAY, DOF_NONE},
    {DOR_NEED_I, "%f - can't %a from %s%R without -i flag", nullptr, DOS_SAY, DOF_NONE},
    {DOR_NEED_D_DELETE, kNeedD, nullptr, DOS_SAY, DOF_NONE},
    {DOR_ADD, kNotHandled, nullptr, DOS_SAY, DOF_NONE},
    {DOR_BRANCH_VIRTUAL, kFrom, nullptr, DOS_WRITE, DOF_NONE},
    {DOR_IMPORT_VIRTUAL, kFrom, nullptr, DOS_WRITE, DOF_NONE},
    {DOR_EDIT, kNotHandled, nullptr, DOS_WRITE, DOF_CHMOD},
    {DOR_INTEGRATE, kFrom, nullptr, DOS_WRITE, DOF_NONE},
    {DOR_DELETE, kFrom, nullptr, DOS_CONFIRM, DOF_DELETE},
    {DOR_BRANCH_SYNC, kFromSync, nullptr, DOS_CONFIRM, DOF_SEND},
    {DOR_IMPORT_SYNC, kFromSync, nullptr, DOS_CONFIRM, DOF_SEND},
    {DOR_SYNC_EDIT, kNotHandled, nullptr, DOS_CONFIRM, DOF_SEND_WRITABLE},
    {DOR_SYNC_INTEGRATE, kSyncFrom, nullptr, DOS_CONFIRM, DOF_SEND},
    {DOR_SYNC_DELETE, kSyncFrom, nullptr, DOS_CONFIRM, DOF_NONE},
    {DOR_CURRENT, kFrom, nullptr, DOS_RESOLVE, DOF_NONE},
    {DOR_REOPEN_ADD, kNotHandled, nullptr, DOS_SAY, DOF_NONE},
    {DOR_REOPEN_EDIT, kNotHandled, nullptr, DOS_SAY, DOF_NONE},
};

const DmOpenCodeRow &DmIntegData::Row(int code) {
  static const DmOpenCodeRow kNone = {-1, kNotHandled, nullptr, DOS_SAY, DOF_NONE};
  return code >= 0 && code < kDmOpenCodes ? kIntegRows[code] : kNone;
}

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
  MapList *view = source->Handle()->GetBranchView(branch, DMX_CREATE_HINT, e);
  if (!view) return nullptr;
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

namespace {

// What the target side of a pair holds: the client's have and working
// rows of the target file and the target's head.
struct TargetState {
  DmrHave hv;
  int hasHave = 0;
  DmrWorking wo;
  int hasWork = 0;
  DmrRev head;
  int deleted = 1;
  int headRev = 1;
  StrBuf dfile;  // the target depot file; a live head's own name
};

// Plans one integration in steps: the integration map, the source
// revisions it selects, one candidate per pair, less what is recorded,
// into the client's syntax, less what is pending, then the action and
// result code of each pair.
class IntegPlanner {
 public:
  IntegPlanner(DmPathMaps *source, DmPathMaps *target, DmPathMaps *range, const DmIntegOptions &o,
               std::vector<DmpIntegResult> *results, const char **emptyReason)
      : source(source),
        target(target),
        range(range),
        o(o),
        results(results),
        emptyReason(emptyReason) {}

  void Run(Error *e);

 private:
  MapList *IntegMap(Error *e);
  DbRecordArray *SelectRevisions(MapList *integ, Error *e);
  DbRecordArray *PlanPairs(DbRecordArray *revs, MapList *integ, Error *e);
  DbRecordArray *DropRecorded(DbRecordArray *left, Error *e);
  DbRecordArray *MapToClient(DbRecordArray *left);
  DbRecordArray *DropPending(DbRecordArray *left, Error *e);
  void DecidePair(const DmrResolve *c, Error *e);
  int ReadTarget(const DmrResolve *c, const Side &s, TargetState *t, DmpIntegResult *r, Error *e);
  int ChooseAction(const DmrRev &top, const DmrResolve *c, const TargetState &t, Error *e);
  int ChooseCode(const DmrResolve *c, const Side &s, const TargetState &t, int action);
  void FillResult(int code, int action, const DmrRev &top, const TargetState &t, DmpIntegResult *r,
                  Error *e);
  int CheckLocks(int code, const DmpIntegResult &r, Error *e);

  DmPathMaps *source, *target, *range;
  const DmIntegOptions &o;
  std::vector<DmpIntegResult> *results;
  const char **emptyReason;
  DbTable *have = nullptr, *label = nullptr, *integed = nullptr, *resolve = nullptr,
          *lockTable = nullptr, *rev = nullptr, *working = nullptr;
  std::map<std::string, Side> sides;
  int trace = 0;
};

void IntegPlanner::Run(Error *e) {
  MapList *integ = IntegMap(e);
  if (e->Test()) {
    delete integ;
    return;
  }
  if (integ->IsEmpty()) {
    *emptyReason = kNotInBoth;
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
  have = tb[0], label = tb[1], integed = tb[2], resolve = tb[3], lockTable = tb[4], rev = tb[5],
  working = tb[6];
  trace = zqdebug.GetLevel(DT_DM) > 3;

  DbRecordArray *revs = SelectRevisions(integ, e);
  DbRecordArray *left = PlanPairs(revs, integ, e);
  delete revs;
  delete integ;
  left = DropRecorded(left, e);
  if (!e->Test() && left->Count()) left = MapToClient(left);
  left = DropPending(left, e);
  // Candidates are left: a plan that still comes out empty has nothing to
  // do for files that exist.
  if (!e->Test() && left->Count()) *emptyReason = nullptr;
  for (int i = 0; !e->Test() && i < left->Count(); i++)
    DecidePair((const DmrResolve *)left->Get(i), e);
  delete left;

  Error re;
  locks.Release(&re);
  if (re.Test() && !e->Test()) *e = re;
}

MapList *IntegPlanner::IntegMap(Error *e) {
  if (o.branch) return BranchMap(source, target, *o.branch, o.forward, o.reverse, e);
  return RelateMap(source, target, 0, 0, e);
}

// The source revisions the range selects, per file from the highest down.
DbRecordArray *IntegPlanner::SelectRevisions(MapList *integ, Error *e) {
  DbPipe *p = source->Depots()->TablePipe("REdfile", rev, nullptr);
  p = new DbPipeMapScan(p, "REdfile", integ, 0, kDmReasonNoSuchFiles);
  p = new DmPipeRev(p, have, label, range);
  DbRecordArray *revs = p->Fill(e);
  if (!e->Test() && !revs->Count()) *emptyReason = p->Reason(0);
  if (!*emptyReason) *emptyReason = kDmReasonNoSuchFiles;
  delete p;
  return revs;
}

// One candidate per source/target pair: the highest selected revision and
// those below it back to the file's creation.
DbRecordArray *IntegPlanner::PlanPairs(DbRecordArray *revs, MapList *integ, Error *e) {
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
  if (!e->Test() && trace)
    for (int i = 0; i < cands->Count(); i++) {
      const DmrResolve *c = (const DmrResolve *)cands->Get(i);
      printf("DmIntegBranch: %s %s %d %d\n", c->RStfile.Text(), c->RSffile.Text(), c->RSsfrev,
             c->RSefrev);
    }
  return cands;
}

// Less what db.integed already records.
DbRecordArray *IntegPlanner::DropRecorded(DbRecordArray *left, Error *e) {
  if (e->Test() || !left->Count()) return left;
  left = SortAndFilter(left, o.force ? nullptr : integed, "RStfile/INtfile,RSffile/INffile", e);
  if (!e->Test() && !left->Count()) *emptyReason = kIntegrated;
  return left;
}

// Into the target's client syntax, within the target's view and right.
DbRecordArray *IntegPlanner::MapToClient(DbRecordArray *left) {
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
  if (!mapped->Count()) *emptyReason = why ? why : kNotInBoth;
  return mapped;
}

// Less what pending resolves already cover.
DbRecordArray *IntegPlanner::DropPending(DbRecordArray *left, Error *e) {
  if (e->Test() || !left->Count()) return left;
  left = SortAndFilter(left, o.force ? nullptr : resolve, "RStfile,RSffile", e);
  if (!e->Test() && !left->Count()) *emptyReason = kPending;
  return left;
}

// The action and code of one pair, as a result (or none: a pair with
// nothing to do, or e set).
void IntegPlanner::DecidePair(const DmrResolve *c, Error *e) {
  Side &s = sides[PairKey(c->RStfile, c->RSffile)];
  DmpIntegResult r;
  r.resolve = *c;
  TargetState t;
  if (!ReadTarget(c, s, &t, &r, e)) return;

  // The source revision at the top of the range.
  DmrRev top = s.top;
  if (top.RErev != c->RSefrev && !GetRev(rev, c->RSffile, c->RSefrev, &top, e)) return;
  int action = ChooseAction(top, c, t, e);
  if (action < 0) return;
  int code = ChooseCode(c, s, t, action);

  const StrPtr &client = source->Client()->ClientName();
  r.work.WOcfile.Set(c->RStfile);
  r.work.WOdfile.Set(t.dfile);
  r.work.WOaction = (unsigned char)action;
  r.work.WOchange = o.change;
  r.work.WOclient.Set(client);
  r.work.WOuser.Set(source->Client()->UserName());
  if (t.hasHave) r.deleteType = t.hv.HAtype;
  FillResult(code, action, top, t, &r, e);
  if (e->Test()) return;
  r.code = CheckLocks(code, r, e);
  int maximum = target->MaxResults();
  if (maximum && (int)results->size() >= maximum) {
    e->Set(ErrDbArray::TooLarge) << maximum;
    return;
  }
  results->push_back(r);
}

// 0 when the pair is to be passed over or e is set.
int IntegPlanner::ReadTarget(const DmrResolve *c, const Side &s, TargetState *t, DmpIntegResult *r,
                             Error *e) {
  t->dfile.Set(s.target);
  t->hv.HAcfile.Set(c->RStfile);
  t->hasHave = have->Get(&t->hv, e);
  t->wo.WOcfile.Set(c->RStfile);
  t->hasWork = working->Get(&t->wo, e);
  if (e->Test()) return 0;
  if (HeadRev(rev, t->dfile, &t->head, e)) {
    t->headRev = t->head.RErev;
    t->deleted = t->head.REaction == DMA_DELETE;
    if (!t->deleted) t->dfile.Set(t->head.REdfile);
    r->rev = t->head;
  }
  if (e->Test()) return 0;
  if (trace) printf("DmIntegData: %s %s %d\n", c->RStfile.Text(), t->dfile.Text(), t->headRev);
  return 1;
}

// The target's action, or -1 (a delete into a deleted target, or e set).
int IntegPlanner::ChooseAction(const DmrRev &top, const DmrResolve *c, const TargetState &t,
                               Error *e) {
  int action;
  if (top.REaction == DMA_DELETE) {
    if (t.deleted) return -1;
    action = DMA_DELETE;
  } else if (t.deleted) {
    action = source->Depots()->IsRemote(c->RSffile) ? DMA_IMPORT : DMA_BRANCH;
  } else {
    action = DMA_INTEGRATE;
  }
  if (action != DMA_INTEGRATE) {
    StrBuf check(t.dfile);
    Error ie;
    CheckIdentifier(check, IDF_PATH, &ie);
    if (ie.Test()) {
      e->Set(ErrDmInteg::IllegalName);
      return -1;
    }
    // The new file must come back from the change form at submit.
    Spec::CheckFormValue(t.dfile, e);
    if (e->Test()) return -1;
  }
  return action;
}

int IntegPlanner::ChooseCode(const DmrResolve *c, const Side &s, const TargetState &t, int action) {
  int code;
  if (!t.hasWork && !t.hasHave)
    code = o.isVirtual && t.deleted ? kVirtualHeadDeleted[action]
                                    : kDmHeadStateTable[t.deleted][action];
  else if (!t.hasWork)
    code = !(t.hv.HAdfile == t.dfile) ? DOR_SYNC_HAVE : kDmSyncedTable[t.deleted][action];
  else if (!(t.wo.WOdfile == t.dfile))
    code = DOR_SYNC_WORKING;
  else if (!(t.wo.WOclient == source->Client()->ClientName()))
    code = DOR_OTHER_CLIENT;
  else if (!(t.wo.WOuser == source->Client()->UserName()))
    code = DOR_OTHER_USER;
  else
    code = kDmOpenedTable[Clamp(t.wo.WOaction)][action];

  int atCreation = StartsFile(s.lowest) && s.base == c->RSsfrev;
  if (!o.deletesOk && action == DMA_DELETE && t.headRev != c->RSetrev)
    code = DOR_NEED_D_DELETE;
  else if (!o.deletesOk && (action == DMA_BRANCH || action == DMA_IMPORT) && !atCreation)
    code = DOR_NEED_D_BRANCH;
  else if (!o.baselessOk && (action == DMA_EDIT || action == DMA_INTEGRATE) && atCreation)
    code = DOR_NEED_I;
  else if (source->Depots()->IsRemote(t.dfile))
    code = DOR_REMOTE;
  return code;
}

// The rows each code writes, beside the ones every result has.
void IntegPlanner::FillResult(int code, int action, const DmrRev &top, const TargetState &t,
                              DmpIntegResult *r, Error *e) {
  const DmrHave &hv = t.hv;
  const DmrWorking &wo = t.wo;
  int targetType = o.sourceType ? top.REtype : t.hasHave ? hv.HAtype : t.head.REtype;
  int sync = code == DOR_BRANCH_SYNC || code == DOR_IMPORT_SYNC;
  switch (code) {
    case DOR_OPENED_OTHER:
      r->prevAction = wo.WOaction;
      break;
    case DOR_OTHER_CLIENT:
      r->otherClient.Set(wo.WOclient);
      break;
    case DOR_OTHER_USER:
      r->otherUser.Set(wo.WOuser);
      break;
    case DOR_BRANCH_VIRTUAL:
    case DOR_IMPORT_VIRTUAL:
    case DOR_BRANCH_SYNC:
    case DOR_IMPORT_SYNC:
      r->resolve.RSres = 2;
      r->resolve.RShow = INH_BRANCH_FROM;
      r->work.WOhrev = sync ? 0 : t.headRev;
      r->work.WOwrev = t.headRev;
      r->work.WOtype = top.REtype;
      if (sync) r->rev = top;
      break;
    case DOR_INTEGRATE:
      r->work.WOhrev = r->work.WOwrev = hv.HArev;
      r->work.WOtype = targetType;
      break;
    case DOR_DELETE:
      r->resolve.RSres = 3;
      r->resolve.RShow = INH_DELETE_FROM;
      r->work.WOhrev = r->work.WOwrev = hv.HArev;
      r->work.WOtype = hv.HAtype;
      break;
    case DOR_SYNC_DELETE:
      r->resolve.RSres = 3;
      r->resolve.RShow = INH_DELETE_FROM;
      r->work.WOhrev = 0;
      r->work.WOwrev = t.headRev;
      r->work.WOtype = t.head.REtype;
      break;
    case DOR_SYNC_INTEGRATE:
      r->work.WOhrev = 0;
      r->work.WOwrev = t.headRev;
      r->work.WOtype = targetType;
      break;
    case DOR_CURRENT:
      r->work.WOhrev = wo.WOhrev;
      r->work.WOwrev = wo.WOwrev;
      if (wo.WOchange) r->work.WOchange = wo.WOchange;
      // A delete into a file already open for delete leaves nothing to
      // merge: settled as a delete, as if just opened, else the pending
      // row could never be resolved and would stop the submit.
      if (action == DMA_DELETE) {
        r->resolve.RSres = 3;
        r->resolve.RShow = INH_DELETE_FROM;
      }
      break;
    case DOR_ADD_EXISTING:
    case DOR_EDIT_DELETED:
    case DOR_DELETE_DELETED:
    case DOR_BRANCH_EXISTING:
    case DOR_IMPORT_EXISTING:
    case DOR_INTEG_DELETED:
    case DOR_REMOTE:
    case DOR_SYNC_HAVE:
    case DOR_SYNC_WORKING:
    case DOR_NEED_D_BRANCH:
    case DOR_NEED_I:
    case DOR_NEED_D_DELETE:
      break;
    default:
      e->Set(ErrDmInteg::Unknown);
      break;
  }
}

// Another open's lock turns a result that opens the target into a refusal.
int IntegPlanner::CheckLocks(int code, const DmpIntegResult &r, Error *e) {
  if (code < DOR_BRANCH_VIRTUAL || code > DOR_SYNC_DELETE) return code;
  DmrLocks key;
  key.LOdfile.Set(r.work.WOdfile);
  lockTable->Position(&key);
  DmrLocks l;
  if (lockTable->Scan(&l, e) && l.LOdfile == key.LOdfile) {
    if (l.LOclient == source->Client()->ClientName()) return DOR_LOCKED_HERE;
    if (r.work.WOtype & kDmTypeExclusive) return DOR_EXCLUSIVE;
  }
  return code;
}

}  // namespace

DmIntegData::DmIntegData(DmPathMaps *source, DmPathMaps *target, DmPathMaps *range,
                         const DmIntegOptions &o, Error *e) {
  if (e->Test()) return;
  IntegPlanner(source, target, range, o, &results, &emptyReason).Run(e);
}

const DmpIntegResult *DmIntegData::Next() {
  if (next >= (int)results.size()) return nullptr;
  return &results[next++];
}

void DmIntegData::Format(const DmpIntegResult &r, StrBuf *out) {
  out->Clear();
  DmOpenLineFields f;
  f.file = &r.work.WOdfile;
  f.rev = FmtRev(r.work.WOwrev);
  f.action = FmtAction(r.work.WOaction);
  f.prevAction = FmtAction(r.prevAction);
  f.client = &r.otherClient;
  f.user = &r.otherUser;
  f.cfile = &r.resolve.RStfile;
  f.source = &r.resolve.RSffile;
  f.range = FmtRevRange(r.resolve.RSsfrev, r.resolve.RSefrev);
  f.code = r.code;
  DmFormatOpenLine(Row(r.code).line, f, out);
}

void DmIntegData::CheckEmpty(const StrPtr *arg, Error *e) {
  if (!results.empty()) return;
  DmReportEmpty(e, nullptr, 0, emptyReason ? emptyReason : kNothing, arg, nullptr);
}
