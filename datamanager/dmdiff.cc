// Diff reports: the client files paired with the revisions to compare them with (diff), and the
// revisions of two arguments or of the sides of a branch view paired file by file (diff2).

#include "dmdiff.h"

#include <cstring>

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbpipejoin.h"
#include "dbpipemap.h"
#include "dbtableset.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "dmpathmaps.h"
#include "dmpipe.h"
#include "maplist.h"
#include "threading.h"

namespace {
const char *const kUpToDate = "file(s) up-to-date";
const char *const kNoDiff = "no file(s) to diff";
const char *const kNotInBoth = "no target file(s) in both client and branch view";
enum { kEdit = 1, kInteg = 4, kDelete = 2 };
}  // namespace

// DmDiff

namespace {
// The records after a client file (none skipped when it is empty), in
// the input's client file order.
class After : public DbPipeThru {
 public:
  After(DbPipe *in, const char *name, const StrPtr &from)
      : DbPipeThru(in), field(in->Schema()->FindField(name)), from(from) {}
  int Get(void *rec, Error *e) override {
    while (input->Get(rec, e))
      if (!from.Length() || strcmp(field->GetData(rec), from.Text()) > 0) return 1;
    return 0;
  }

 private:
  const DbField *field;
  StrBuf from;
};
}  // namespace

DmDiff::DmDiff(DmPathMaps *maps, int mode, Error *e) : DmQuery(kUpToDate), maps(maps), mode(mode) {
  if (e->Test()) return;
  // Small windows: the client starts comparing after the first. Opened
  // files alone, and revisions looked up in rows sorted for each scan,
  // are read in one window.
  window.files = 2000;
  if (!mode || DmSortsPerScan(maps)) window.files = kDmOneWindow;
  ReadWindow(e);
}

DbPipeJoin *DmDiff::Chain(DbTable **t, DbPipeJoin **first) {
  enum { kHave, kLabel, kRev, kWorking };
  int full = mode != 0;
  // A window is a run of had files; the opens among them and up to the
  // next window's first go with it.
  StrBuf from;
  if (window.started) from.Set(window.last);
  DbPipe *opened = new DmPipeWorkingEdit(t[kWorking], maps);
  opened = new DbPipeMapCheck(opened, "WOdfile", maps->AccessMap(), 0, kDmReasonNotOpenedEdit);
  if (from.Length()) opened = new After(opened, "WOcfile", from);
  DbPipe *have = new DmPipeHave(t[kHave], maps);
  have = new DbPipeMapCheck(have, "HAdfile", maps->AccessMap(), 0, kDmReasonNotOnClient);
  if (full) have = new DmPipeWindow(have, "HAcfile", &window);
  have = new DbPipeSort(have, "HAcfile");

  DbPipeJoin *second;
  if (!full) {
    *first = new DbPipeProbeJoin(opened, have, "WOcfile/HAcfile");
    second = new DbPipeProbeJoin(*first, new DbPipeDb(t[kRev]), "WOdfile/REdfile,WOwrev/RErev");
  } else {
    *first = new DbPipeFullJoin(opened, have, opened, "WOcfile/HAcfile");
    if (mode == 3) {
      DbPipe *revs = maps->Depots()->TablePipe("REdfile", t[kRev], nullptr);
      second = new DbPipeProbeJoin(*first, revs, "HAdfile/REdfile,HArev/RErev");
    } else {
      DbPipe *revs = maps->Depots()->TablePipe("REdfile", t[kRev], nullptr);
      revs = new DbPipeProbe(DmSchema(DBT_REV), revs, "REdfile");
      revs = new DmPipeRev(revs, t[kHave], t[kLabel], maps);
      second = new DbPipeProbeJoin(*first, revs, "HAdfile/REdfile");
    }
  }
  return second;
}

DmDiff::~DmDiff() {
  Quiesce();
}

void DmDiff::ReadAhead() {
  if (aheadPool || !window.more) return;
  aheadWork = [this](int) { ReadWindowInto(&spare, &aheadErr); };
  aheadPool.reset(new WorkPool(1));
  StartAhead();
}

void DmDiff::StartAhead() {
  for (std::unique_ptr<DmpDiff> &d : used) reuse.push_back(std::move(d));
  used.clear();
  aheadRunning = 1;
  aheadPool->Post(1, aheadWork);
}

void DmDiff::Quiesce() {
  if (!aheadRunning) return;
  aheadPool->Wait();
  aheadRunning = 0;
  aheadDone = 1;
}

void DmDiff::ReadWindow(Error *e) {
  for (std::unique_ptr<DmpDiff> &d : used) reuse.push_back(std::move(d));
  used.clear();
  ReadWindowInto(&diffs, e);
}

void DmDiff::ReadWindowInto(Rows *out, Error *e) {
  static const int kTables[] = {DBT_HAVE, DBT_LABEL, DBT_REV, DBT_WORKING};
  DbTable *t[4];
  delete top;
  top = nullptr;
  windows++;
  // Revisions are probed by the have rows, which lie inside the argument.
  DmRemoteReadAhead ahead(maps->Depots(), mode != 0 ? maps->LimitLHS() : nullptr);
  DmLocks locks(maps->Handle());
  ReadLock(&locks, kTables, 4, t, e);
  if (e->Test()) return;

  int full = mode != 0;
  DbPipeJoin *first;
  DbPipeJoin *second = Chain(t, &first);
  top = second;
  int haveOffset = first->RightOffset(), revOffset = second->RightOffset();
  void *rec = second->Schema()->NewRecord();
  while (second->Get(rec, e)) {
    int sides;
    if (!full) {
      if (second->State() != 3 || first->State() == 2) continue;
      sides = 1 | (first->State() == 3 ? 2 : 0) | 4;
    } else {
      int j = ((DbPipeFullJoin *)first)->Sides();
      // Opens past the window's last had file belong to the next (the
      // had side has ended when they come).
      if (window.more && j == 1 &&
          strcmp(((const DmrWorking *)rec)->WOcfile.Text(), window.last.Text()) > 0)
        break;
      if (second->State() == 2) continue;
      sides = j | (second->State() == 3 ? 4 : 0);
    }
    if (!(sides & 4)) continue;
    const DmrHave *have = (const DmrHave *)((const char *)rec + haveOffset);
    const DmrRev *rev = (const DmrRev *)((const char *)rec + revOffset);
    if (sides & 1) {
      if (mode == 3) continue;
    } else if (mode == 1 && rev->RErev == ((sides & 2) ? have->HArev : 0)) {
      continue;
    }
    compared++;
    if (rev->REaction == kDelete) continue;
    reported++;
    // Filled in place: only the rows reported are copied, once.
    if (reuse.empty()) {
      out->emplace_back(new DmpDiff);
    } else {
      out->push_back(std::move(reuse.back()));
      reuse.pop_back();
    }
    DmpDiff &d = *out->back();
    // A row filled again keeps its buffers.
    if (sides & 1)
      d.working = *(const DmrWorking *)rec;
    else
      d.working = DmrWorking();
    if (sides & 2)
      d.have = *have;
    else
      d.have = DmrHave();
    d.rev = *rev;
    if (sides & 1) {
      d.clientFile.Set(d.working.WOcfile);
      d.type = d.working.WOtype;
    } else {
      d.clientFile.Set(d.have.HAcfile);
      d.type = d.rev.REtype;
    }
  }
  second->Schema()->FreeRecord(rec);
}

const DmpDiff *DmDiff::NextDiff(Error *e) {
  while (next >= (int)diffs.size() && !e->Test()) {
    if (aheadRunning || aheadDone) {
      Quiesce();
      for (std::unique_ptr<DmpDiff> &d : spare) diffs.push_back(std::move(d));
      spare.clear();
      aheadDone = 0;
      if (aheadErr.Test()) {
        *e = aheadErr;
        aheadErr.Clear();
        break;
      }
      // The next window is read while this one's rows are used.
      if (window.more) StartAhead();
      continue;
    }
    if (!window.more) break;
    ReadWindow(e);
  }
  return next < (int)diffs.size() && !e->Test() ? diffs[next++].get() : nullptr;
}

void DmDiff::Done() {
  if (next <= 0) return;
  used.push_back(std::move(diffs.front()));
  diffs.pop_front();
  next--;
}

void DmDiff::Format(const DmpDiff *d, const StrPtr &local, StrBuf *out) const {
  out->Set("==== ");
  out->Append(d->rev.REdfile);
  out->Append(FmtRev(d->rev.RErev));
  out->Append(" - ");
  out->Append(local);
  out->Append(" ====");
  if (d->type & 1) {
    out->Append(" (");
    out->Append(FmtFileType(d->type));
    out->Append(")");
  }
}

void DmDiff::CheckEmpty(const StrPtr *arg, Error *e) {
  Quiesce();
  if (reported || e->Test()) return;
  if (!compared && windows > 1) {
    // The reason is that of the whole walk: read again in one window.
    window = DmWindow();
    window.files = kDmOneWindow;
    ReadWindow(e);
    if (e->Test()) return;
  }
  // Files compared but all deleted at the revision are up to date.
  DmReportEmpty(e, compared ? nullptr : top, compared, defaultReason, arg, nullptr);
}

// DmDiff2

// The relation of a branch view, limited on each side by its argument.
static MapList *BranchRelate(DmPathMaps *left, DmPathMaps *right, const StrPtr &branch, Error *e) {
  MapList *view = left->Handle()->GetBranchView(branch, DMX_MUST_EXIST, e);
  if (!view) return nullptr;
  MapList *l = left->ArgIsClient() ? left->LimitMap() : left->LimitLHS();
  MapList *r = right->ArgIsClient() ? right->LimitMap() : right->LimitLHS();
  MapList *j1 = MapList::Join(view, 0, l, 0);
  MapList *relate = MapList::Join(j1, 1, r, 0);
  delete j1;
  delete view;
  relate->SetReason(kNotInBoth);
  return relate;
}

// How the two sides of a joined pair differ (st: the sides present); 0
// for a pair deleted wherever it is.
static int PairState(int st, DmpDiff2 *p) {
  int ldel = p->left.REaction == kDelete, rdel = p->right.REaction == kDelete;
  if (st == 1) {
    if (ldel) return 0;
    p->state = DMD2_LEFT;
  } else if (st == 2) {
    if (rdel) return 0;
    p->state = DMD2_RIGHT;
  } else if (ldel && rdel) {
    return 0;
  } else if (ldel) {
    p->state = DMD2_RIGHT;
  } else if (rdel) {
    p->state = DMD2_LEFT;
  } else {
    if (p->left.REafile != p->right.REafile || p->left.REarev != p->right.REarev)
      p->state |= DMD2_CONTENT;
    if (p->left.REtype != p->right.REtype) p->state |= DMD2_TYPES;
  }
  return 1;
}

DmDiff2::DmDiff2(DmPathMaps *left, DmPathMaps *right, const StrPtr *branch, int quiet, Error *e)
    : DmQuery(kNoDiff) {
  if (e->Test()) return;
  DmHandle *h = left->Handle();
  relate = branch ? BranchRelate(left, right, *branch, e) : RelateMap(left, right, 1, 0, e);
  if (e->Test()) return;
  static const int kTables[] = {DBT_HAVE, DBT_LABEL, DBT_REV};
  DbTable *t[3];
  DmRemoteReadAhead aheadLeft(left->Depots(), relate, 0);
  DmRemoteReadAhead aheadRight(right->Depots(), relate, 1);
  DmLocks locks(h);
  ReadLock(&locks, kTables, 3, t, e);
  if (e->Test()) return;

  DbPipe *lp = left->Depots()->TablePipe("REdfile", t[2], nullptr);
  lp = new DbPipeMapScan(lp, "REdfile", relate, 0, kDmReasonNoSuchFiles);
  lp = new DmPipeRev(lp, t[0], t[1], left);
  lp = new DbPipeMapTrans(lp, "REdfile", relate, 0, kDmReasonNoSuchFiles, "D2file");
  lp = new DbPipeMapCheck(lp, "REdfile", left->AccessMap(), 0, kDmReasonNoSuchFiles);
  lp = new DbPipeSort(lp, "D2file");
  DbPipe *rp = right->Depots()->TablePipe("REdfile", t[2], nullptr);
  rp = new DbPipeMapScan(rp, "REdfile", relate, 1, kDmReasonNoSuchFiles);
  rp = new DmPipeRev(rp, t[0], t[1], right);
  rp = new DbPipeMapCheck(rp, "REdfile", relate, 1, kDmReasonNoSuchFiles);
  rp = new DbPipeMapCheck(rp, "REdfile", right->AccessMap(), 0, kDmReasonNoSuchFiles);
  DbPipeFullJoin *join = new DbPipeFullJoin(lp, rp, lp, "D2file/REdfile");
  top = join;
  const DbField *d2 = lp->Schema()->FindField("D2file");
  int rightOffset = join->RightOffset();
  int maximum = left->MaxResults();
  void *rec = join->Schema()->NewRecord();
  while (join->Get(rec, e)) {
    DmpDiff2 p;
    int st = join->State();
    if (st & 1) {
      p.left = *(const DmrRev *)rec;
      p.file.Set(d2->GetData(rec));
    }
    if (st & 2) p.right = *(const DmrRev *)((const char *)rec + rightOffset);
    if (!PairState(st, &p)) continue;
    if (quiet && !p.state) continue;
    if (maximum && (int)pairs.size() >= maximum) {
      e->Set(ErrDbArray::TooLarge) << maximum;
      break;
    }
    pairs.push_back(p);
  }
  join->Schema()->FreeRecord(rec);
}

DmDiff2::~DmDiff2() {
  delete top;
  top = nullptr;
  delete relate;
}

DmpDiff2 *DmDiff2::NextPair() {
  return next < (int)pairs.size() ? &pairs[next++] : nullptr;
}

void DmDiff2::FormatHeader(const DmpDiff2 *d, StrBuf *out) const {
  if (d->state == DMD2_LEFT) {
    out->Set("==== ");
    out->Append(d->left.REdfile);
    out->Append(FmtRev(d->left.RErev));
    out->Append(" - <none> ===");
    return;
  }
  if (d->state == DMD2_RIGHT) {
    out->Set("==== < none > - ");
    out->Append(d->right.REdfile);
    out->Append(FmtRev(d->right.RErev));
    out->Append(" ====");
    return;
  }
  out->Set("==== ");
  out->Append(d->left.REdfile);
  out->Append(FmtRev(d->left.RErev));
  out->Append(" (");
  out->Append(FmtFileType(d->left.REtype));
  out->Append(") - ");
  out->Append(d->right.REdfile);
  out->Append(FmtRev(d->right.RErev));
  out->Append(" (");
  out->Append(FmtFileType(d->right.REtype));
  out->Append(") ====");
  out->Append(d->state & DMD2_CONTENT ? " content"
              : d->state & DMD2_TYPES ? " types"
                                      : " identical");
}

void DmDiff2::FormatUnifiedHeader(const DmpDiff2 *d, StrBuf *out) const {
  out->Clear();
  if (d->state == DMD2_LEFT || d->state == DMD2_RIGHT) return;
  out->Append("--- ");
  out->Append(d->left.REdfile);
  out->Append("\t");
  out->Append(FmtDate(d->left.REdate));
  out->Append("\n+++ ");
  out->Append(d->right.REdfile);
  out->Append("\t");
  out->Append(FmtDate(d->right.REdate));
}

void DmDiff2::CheckEmpty(const StrPtr *first, const StrPtr *second, Error *e) {
  if (!pairs.empty()) return;
  StrBuf args;
  if (first) args.Set(*first);
  if (second) {
    if (args.Length()) args.Append(" - ");
    args.Append(*second);
  }
  DmReportEmpty(e, top, 0, defaultReason, args.Length() ? &args : nullptr, nullptr);
}

int DmReadRev(DmHandle *h, const StrPtr &dfile, int rev, DmrRev *out, Error *e) {
  if (e->Test()) return 0;
  DmLocks locks(h);
  DbTable *t = locks.GetDb(DBT_REV, 1, e);
  if (!t) return 0;
  out->REdfile.Set(dfile);
  out->RErev = rev;
  return t->Get(out, e) && !e->Test();
}
