// Diff reports: the client files paired with the revisions to compare them with (diff), and the
// revisions of two arguments or of the sides of a branch view paired file by file (diff2).

#include "dmdiff.h"

#include <cstring>
#include <memory>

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

namespace {
// The records whose path column sorts after a name: positions its input
// there when asked to, and passes nothing at or below it.
class Beyond : public DbPipeThru {
 public:
  Beyond(DbPipe *in, const char *name, const StrPtr &from, int position)
      : DbPipeThru(in), field(in->Schema()->FindField(name)), from(from) {
    if (!position) return;
    void *key = schema->NewRecord();
    schema->SetLow(key);
    field->SetData(key, this->from.Text());
    input->Position(key);
    schema->FreeRecord(key);
  }
  int Get(void *rec, Error *e) override {
    while (input->Get(rec, e))
      if (strcmp(field->GetData(rec), from.Text()) > 0) return 1;
    return 0;
  }

 private:
  const DbField *field;
  StrBuf from;
};

// A line mapping one fixed prefix to another, "..." the only wildcard on
// each side: its translations keep the order of the names.
int PrefixLine(const MapList *m) {
  if (m->Count() != 1 || m->GetType(0) != MapInclude) return 0;
  for (int side = 0; side < 2; side++) {
    const MapHalf *h = m->GetHalf(0, side);
    const StrBuf &t = h->Text();
    if (t.Length() < 3 || strcmp(t.Text() + t.Length() - 3, "...") ||
        h->FixedLen() != t.Length() - 3)
      return 0;
  }
  return 1;
}

// The records up to a name of the path column (the input in its order).
class UpTo : public DbPipeThru {
 public:
  UpTo(DbPipe *in, const char *name, const StrPtr &end)
      : DbPipeThru(in), field(in->Schema()->FindField(name)), end(end) {}
  int Get(void *rec, Error *e) override {
    return input->Get(rec, e) && strcmp(field->GetData(rec), end.Text()) <= 0;
  }

 private:
  const DbField *field;
  StrBuf end;
};

// Replays an array it does not own.
class ArrayRows : public DbPipe {
 public:
  explicit ArrayRows(const DbRecordArray *a) : DbPipe(a), array(a) {}
  int Get(void *rec, Error *e) override { return !e->Test() && array->Get(rec, at++); }
  const char *Reason(int) override { return nullptr; }

 private:
  const DbRecordArray *array;
  int at = 0;
};

const int kDiff2Tables[] = {DBT_HAVE, DBT_LABEL, DBT_REV};
// Runs of the left side read together; more are sorted whole.
const size_t kMaxRuns = 16;
}  // namespace

DmDiff2::DmDiff2(DmPathMaps *l, DmPathMaps *r, const StrPtr *branch, int q, Error *e)
    : DmQuery(kNoDiff), left(l), right(r), quiet(q) {
  if (e->Test()) return;
  relate = branch ? BranchRelate(left, right, *branch, e) : RelateMap(left, right, 1, 0, e);
  if (e->Test()) return;
  if (DmSortsPerScan(left) || DmSortsPerScan(right)) sorted = 1;
  aheadLeft.reset(new DmRemoteReadAhead(left->Depots(), relate, 0));
  aheadRight.reset(new DmRemoteReadAhead(right->Depots(), relate, 1));
  ReadWindow(e);
}

DmDiff2::~DmDiff2() {
  delete top;
  top = nullptr;
  leftTops.clear();
  leftRows.clear();
  aheadLeft.reset();
  aheadRight.reset();
  delete relate;
}

void DmDiff2::FindRuns(DbTable *const *t, Error *e) {
  runs.assign(1, Run());
  runs[0].last = 1;
  if (PrefixLine(relate)) return;
  // Every revision row: those a window reads are among them.
  DbPipe *p = left->Depots()->TablePipe("REdfile", t[2], nullptr);
  p = new DbPipeMapScan(p, "REdfile", relate, 0, kDmReasonNoSuchFiles);
  p = new DbPipeMapTrans(p, "REdfile", relate, 0, kDmReasonNoSuchFiles, "D2file");
  std::unique_ptr<DbPipe> chain(p);
  const DbField *d2 = p->Schema()->FindField("D2file");
  const DbField *dfile = p->Schema()->FindField("REdfile");
  void *rec = p->Schema()->NewRecord();
  StrBuf lastFile, lastD2;
  int first = 1;
  while (p->Get(rec, e)) {
    const char *f = dfile->GetData(rec), *t2 = d2->GetData(rec);
    int c = first ? 1 : strcmp(f, lastFile.Text());
    if (c < 0 || runs.size() > kMaxRuns) {
      runs.clear();
      break;
    }
    if (c > 0 && !first && strcmp(t2, lastD2.Text()) <= 0) {
      // A run ends at the file before.
      runs.back().end.Set(lastFile);
      runs.back().last = 0;
      runs.emplace_back();
      runs.back().last = 1;
    }
    if (c > 0) {
      lastFile.Set(f);
      lastD2.Set(t2);
    }
    first = 0;
  }
  p->Schema()->FreeRecord(rec);
  if (e->Test() || runs.size() > kMaxRuns) runs.clear();
}

DbPipe *DmDiff2::LeftSide(DbTable *const *t, Run *run) {
  DbPipe *lp = left->Depots()->TablePipe("REdfile", t[2], nullptr);
  lp = new DbPipeMapScan(lp, "REdfile", relate, 0, kDmReasonNoSuchFiles);
  lp = new DmPipeRev(lp, t[0], t[1], left);
  if (run && !run->last) lp = new UpTo(lp, "REdfile", run->end);
  if (run) lp = new DmPipeWindow(lp, "REdfile", &run->window);
  lp = new DbPipeMapTrans(lp, "REdfile", relate, 0, kDmReasonNoSuchFiles, "D2file");
  lp = new DbPipeMapCheck(lp, "REdfile", left->AccessMap(), 0, kDmReasonNoSuchFiles);
  // A file submitted since the window before may sort before its end.
  if (run && window.started) lp = new Beyond(lp, "D2file", window.last, 0);
  return lp;
}

DbPipe *DmDiff2::RightSide(DbTable *const *t, int whole) {
  DbPipe *rp = right->Depots()->TablePipe("REdfile", t[2], nullptr);
  rp = new DbPipeMapScan(rp, "REdfile", relate, 1, kDmReasonNoSuchFiles);
  rp = new DmPipeRev(rp, t[0], t[1], right);
  if (!whole && window.started) rp = new Beyond(rp, "REdfile", window.last, 1);
  rp = new DbPipeMapCheck(rp, "REdfile", relate, 1, kDmReasonNoSuchFiles);
  return new DbPipeMapCheck(rp, "REdfile", right->AccessMap(), 0, kDmReasonNoSuchFiles);
}

void DmDiff2::StartRuns() {
  int share = window.files / (int)(runs.empty() ? 1 : runs.size());
  for (size_t i = 0; i < runs.size(); i++) {
    Run &r = runs[i];
    r.window = DmWindow();
    r.window.files = share;
    // A run starts after the one before.
    if (i) {
      r.window.started = 1;
      r.window.last.Set(runs[i - 1].end);
    }
  }
}

void DmDiff2::ReadWindow(Error *e) {
  used = 0;
  next = 0;
  windows++;
  DbTable *t[3];
  DmLocks locks(left->Handle());
  ReadLock(&locks, kDiff2Tables, 3, t, e);
  if (e->Test()) return;
  if (windows == 1) {
    // Before the first window: the runs of the left side, and the count
    // of pairs against the maximum over the same windows.
    if (!sorted) FindRuns(t, e);
    if (runs.empty()) sorted = 1;
    if (sorted) window.files = kDmOneWindow;
    StartRuns();
    if (!e->Test() && left->MaxResults()) {
      int counted = 0;
      do {
        Walk(t, &counted, e);
      } while (!e->Test() && window.more);
      int files = window.files;
      window = DmWindow();
      window.files = files;
      StartRuns();
    }
    if (e->Test()) return;
  }
  Walk(t, nullptr, e);
}

// One window's left side, read before the right: the chains, the runs'
// rows, where each run stood before, the input of the join, and how far
// a run that ended its share early lets the window go.
struct DmDiff2::LeftWindow {
  std::vector<std::unique_ptr<DbPipe>> chains;
  std::vector<std::unique_ptr<DbRecordArray>> rows;
  std::vector<StrBuf> resume;
  std::vector<int> resumeStarted;
  DbPipe *in = nullptr;
  StrBuf bound;
  int bounded = 0, cut = 0;
};

void DmDiff2::ReadLeft(DbTable *const *t, LeftWindow *l, Error *e) {
  if (sorted) {
    l->chains.emplace_back(LeftSide(t, nullptr));
    l->in = new DbPipeSort(l->chains[0].get(), "D2file");
    return;
  }
  l->resume.resize(runs.size());
  l->resumeStarted.resize(runs.size());
  for (size_t i = 0; i < runs.size(); i++) {
    Run &r = runs[i];
    l->resume[i].Set(r.window.last);
    l->resumeStarted[i] = r.window.started;
    l->chains.emplace_back(LeftSide(t, &r));
    l->rows.emplace_back(l->chains.back()->Fill(e));
    if (!r.window.more) continue;
    // A run ended its share early: the window goes as far as its last
    // file.
    l->cut = 1;
    const DbField *d2 = l->chains.back()->Schema()->FindField("D2file");
    int n = l->rows.back()->Count();
    StrRef last(n ? d2->GetData(l->rows.back()->Get(n - 1)) : window.last.Text());
    if (!l->bounded || strcmp(last.Text(), l->bound.Text()) < 0) l->bound.Set(last);
    l->bounded = 1;
  }
  if (l->rows.size() == 1) {
    l->in = new ArrayRows(l->rows[0].get());
    return;
  }
  // The runs' shares, together in the order of the translated names.
  DbRecordArray *all = new DbRecordArray(l->chains[0]->Schema());
  for (auto &r : l->rows)
    for (int i = 0; i < r->Count(); i++) all->Append(r->Get(i));
  DbRecord order;
  order.SetOrder(l->chains[0]->Schema(), "D2file");
  all->Sort(order);
  l->in = new DbPipeArray(all);
}

void DmDiff2::JoinWindow(DbPipeFullJoin *join, const LeftWindow &l, const DbField *d2, int *counted,
                         Error *e) {
  int rightOffset = join->RightOffset();
  int maximum = left->MaxResults();
  int files = 0;
  DmpDiff2 p;
  void *rec = join->Schema()->NewRecord();
  while (!e->Test() && join->Get(rec, e)) {
    int st = join->State();
    const DmrRev *lrev = (const DmrRev *)rec;
    const DmrRev *rrev = (const DmrRev *)((const char *)rec + rightOffset);
    const char *key = st & 1 ? d2->GetData(rec) : rrev->REdfile.Text();
    // The window ends after its files, before the next one's first.
    if (files >= window.files || (l.bounded && strcmp(key, l.bound.Text()) > 0)) {
      window.more = 1;
      break;
    }
    files++;
    window.started = 1;
    window.last.Set(key);
    if (!counted && used == pairs.size()) pairs.emplace_back();
    DmpDiff2 &d = counted ? p : pairs[used];
    d.state = 0;
    if (st & 1) {
      d.left = *lrev;
      d.file.Set(d2->GetData(rec));
    }
    if (st & 2) d.right = *rrev;
    if (!PairState(st, &d)) continue;
    if (quiet && !d.state) continue;
    if (counted) {
      if (maximum && *counted >= maximum) {
        e->Set(ErrDbArray::TooLarge) << maximum;
        break;
      }
      (*counted)++;
      continue;
    }
    used++;
  }
  join->Schema()->FreeRecord(rec);
}

void DmDiff2::ResumeRuns(const LeftWindow &l, const DbField *d2) {
  // Each run resumes after its last file joined; after the last one read
  // when all were.
  for (size_t i = 0; i < l.rows.size(); i++) {
    const DbRecordArray &a = *l.rows[i];
    int n = a.Count(), j = n - 1;
    while (j >= 0 && (!window.started || strcmp(d2->GetData(a.Get(j)), window.last.Text()) > 0))
      j--;
    if (j == n - 1) continue;
    Run &r = runs[i];
    r.window.started = j >= 0 ? 1 : l.resumeStarted[i];
    r.window.last.Set(j >= 0 ? StrRef(((const DmrRev *)a.Get(j))->REdfile) : StrRef(l.resume[i]));
  }
}

void DmDiff2::Walk(DbTable *const *t, int *counted, Error *e) {
  // The left side of the window is read first, each run in turn: both
  // sides read the one revision table, whose scan cannot be shared.
  LeftWindow l;
  ReadLeft(t, &l, e);
  DbPipe *lp = l.chains[0].get();
  const DbField *d2 = lp->Schema()->FindField("D2file");
  DbPipeFullJoin *join = new DbPipeFullJoin(l.in, RightSide(t, sorted), lp, "D2file/REdfile");
  std::unique_ptr<DbPipe> ownJoin(join);
  if (sorted) l.chains[0].release();  // the sort owns it
  if (!counted) {
    delete top;
    top = ownJoin.release();
    leftTops.clear();
    leftRows.clear();
    if (!sorted) leftTops.swap(l.chains);
  }
  window.more = 0;
  JoinWindow(join, l, d2, counted, e);
  if (l.cut) window.more = 1;
  ResumeRuns(l, d2);
  // The chain at the top replays the arrays.
  if (!counted) leftRows.swap(l.rows);
}

DmpDiff2 *DmDiff2::NextPair(Error *e) {
  while (next >= (int)used && window.more && !e->Test()) ReadWindow(e);
  if (e->Test() || next >= (int)used) return nullptr;
  handed++;
  return &pairs[(size_t)next++];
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
  if (handed || used || e->Test()) return;
  StrBuf args;
  if (first) args.Set(*first);
  if (second) {
    if (args.Length()) args.Append(" - ");
    args.Append(*second);
  }
  const StrPtr *arg = args.Length() ? &args : nullptr;
  if (windows <= 1 && runs.size() <= 1) {
    DmReportEmpty(e, top, 0, defaultReason, arg, nullptr);
    return;
  }
  // The reason is that of the whole walk: the left side read again, its
  // rows counted only.
  DbTable *t[3];
  DmLocks locks(left->Handle());
  ReadLock(&locks, kDiff2Tables, 3, t, e);
  if (e->Test()) return;
  std::unique_ptr<DbPipe> lp(LeftSide(t, nullptr));
  void *rec = lp->Schema()->NewRecord();
  while (lp->Get(rec, e)) {
  }
  lp->Schema()->FreeRecord(rec);
  if (e->Test()) return;
  DmReportEmpty(e, lp.get(), 0, defaultReason, arg, nullptr);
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
