// Submit: the query objects behind the submit of a pending change.

#include "dmsubmit.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <set>

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbrecordarray.h"
#include "dbtableset.h"
#include "debug.h"
#include "dmclient.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "dmopen.h"
#include "dmpathmaps.h"
#include "dmpipe.h"
#include "maplist.h"

const ErrorId ErrDmSubmit::MissingRev = {ErrorOf(E_FATAL, 1, EV_FAULT, 6, 0),
                                         "%1 is missing from the rev table!"};
const ErrorId ErrDmSubmit::Muddled = {
    ErrorOf(E_FATAL, 1, EV_FAULT, 6, 0),
    "%1 has muddled resolve from 99.2; revert and retry (sorry)."};

// Integrate is left out on purpose of this test: HeadState treats an integrate like an edit, so a
// stale one becomes out of date rather than "added".
static int IsNewAction(int a) {
  return a == DMA_ADD || a == DMA_BRANCH || a == DMA_IMPORT;
}

// Seeks the file at the highest possible revision and reads one row, which works because the table
// orders a file's revisions from highest to lowest. A file with no revisions makes the scan land
// on another file's row, so *out means nothing unless the result is 1.
static int HeadOf(DbTable *rev, const StrPtr &dfile, DmrRev *out, Error *e) {
  DmrRev key;
  key.REdfile.Set(dfile);
  key.RErev = INT32_MAX;
  rev->Position(&key);
  if (!rev->Scan(out, e)) return 0;
  return out->REdfile == dfile;
}

// The change's opened files of this client and user, in depot file order.
static void ChangeFiles(DmPathMaps *maps, DbTable *working, int change,
                        std::vector<DmrWorking> *out, Error *e) {
  DmPipeWorking wp(working, maps);
  DbRecordArray *rows = wp.Fill(e);
  const StrPtr &client = maps->Client()->ClientName();
  const StrPtr &user = maps->Client()->UserName();
  // The error is tested first, so the rows are not touched after a failed Fill; they are freed
  // either way.
  for (int i = 0; !e->Test() && i < rows->Count(); i++) {
    const DmrWorking *w = (const DmrWorking *)rows->Get(i);
    if (w->WOclient == client && w->WOuser == user && w->WOchange == change) out->push_back(*w);
  }
  delete rows;
  // DmPipeWorking delivers rows in client file order, which a view can make differ from depot
  // order, hence the sort. The rows in *out are copies and outlive the record array.
  std::sort(out->begin(), out->end(), [](const DmrWorking &a, const DmrWorking &b) {
    return a.WOdfile.Compare(b.WOdfile) < 0;
  });
}

// DmSubmitReadAhead

DmSubmitReadAhead::DmSubmitReadAhead(DmPathMaps *maps, int change) {
  DmDepotMap *d = maps->Depots();
  if (!d) return;
  Error e;
  {
    // This inner block ends the life of the locks before ReadAhead is called below; only the
    // collected source names leave it.
    DmLocks locks(maps->Handle());
    DbTable *resolve = locks.GetDb(DBT_RESOLVE, 1, &e);
    DbTable *working = locks.GetDb(DBT_WORKING, 1, &e);
    if (e.Test()) return;
    std::vector<DmrWorking> opened;
    ChangeFiles(maps, working, change, &opened, &e);
    for (const DmrWorking &w : opened) {
      // With only the target file set, the key lands on the file's first resolve row. The scan
      // then runs until the target changes.
      DmrResolve key;
      key.RStfile.Set(w.WOcfile);
      resolve->Position(&key);
      DmrResolve rs;
      while (!e.Test() && resolve->Scan(&rs, &e) && rs.RStfile == key.RStfile)
        if (d->IsRemote(rs.RSffile)) sources.Insert(rs.RSffile, rs.RSffile);
    }
  }
  if (e.Test() || !sources.Count()) return;
  // Set only once there is something to read ahead. After any earlier return it stays null, and
  // the destructor then drops nothing.
  depots = d;
  depots->ReadAhead(&sources, 0);
}

DmSubmitReadAhead::~DmSubmitReadAhead() {
  if (depots) depots->DropReadAhead();
}

// DmSubmit

// Whether the file's open is current against its head.
static int HeadState(const DmrWorking &w, int hasHead, const DmrRev &head) {
  int headDeleted = hasHead && head.REaction == DMA_DELETE;
  if (!hasHead) return DSH_CURRENT;
  // Must come before the revision comparison: an add at WOwrev 1 over a head #1 that is itself an
  // add would otherwise count as current.
  if (IsNewAction(w.WOaction) && IsNewAction(head.REaction)) return DSH_ADDED;
  // Also accepts a deleted head: an add with WOwrev 3 over a delete at #3 is current and will
  // create #4.
  if (w.WOwrev == head.RErev) return DSH_CURRENT;
  if (IsNewAction(w.WOaction)) return DSH_ADDED;
  // A delete has no content to merge, so a stale one still passes: WOwrev 2 against a live head #5
  // is current. Only a head that is already deleted stops it.
  if (w.WOaction == DMA_DELETE) return headDeleted ? DSH_DELETED : DSH_CURRENT;
  // What remains is an open such as edit or integrate at another revision than the head.
  // DSH_OUT_OF_DATE is the one state for which AddPending plans a resolve.
  return headDeleted ? DSH_DELETED : DSH_OUT_OF_DATE;
}

// The lock state and lock row of a file: its first locked row.
static void LockState(DmPathMaps *maps, DbTable *lockTable, const DmrWorking &w, DmpSubmit *f,
                      Error *e) {
  f->lockState = DSL_TO_LOCK;
  DmrLocks key;
  key.LOdfile.Set(w.WOdfile);
  lockTable->Position(&key);
  DmrLocks l;
  // A file can have several lock rows. Those without LOislocked are passed over, and if none is
  // locked the state stays DSL_TO_LOCK and f->lock stays empty.
  while (lockTable->Scan(&l, e) && l.LOdfile == w.WOdfile) {
    if (!l.LOislocked) continue;
    f->lock = l;
    // Both client and user must match, so the same user's lock from another client counts as
    // DSL_OTHER.
    f->lockState = l.LOclient == w.WOclient && l.LOuser == w.WOuser ? DSL_LOCKED : DSL_OTHER;
    // A lock whose working row does not say so (a lock transaction cut
    // short) is taken again, so that both rows agree.
    if (f->lockState == DSL_LOCKED && !w.WOislocked) f->lockState = DSL_TO_LOCK;
    break;
  }
  // Checked last so that a missing right overrides whatever the lock rows said, even a lock this
  // client already holds.
  if (maps->AccessMap()->Check(0, w.WOdfile) < 0) f->lockState = DSL_NO_RIGHT;
}

// The new revision of a file, where its content comes from and its
// archive fields.
static void NewRevision(DmPathMaps *maps, const DmrWorking &w, int headRev, int merges,
                        const DmpSubmitResolve *copy, DmpSubmit *f) {
  // The reverse-direction column.
  int a = w.WOaction;
  f->column = (a == DMA_BRANCH || a == DMA_IMPORT || a == DMA_INTEGRATE) && merges <= 1 ? 0 : 1;

  f->rev.REdfile.Set(w.WOdfile);
  // headRev is 0 for a file with no revisions, which gives #1. A deleted head still counts: after
  // a delete at #3 comes #4.
  f->rev.RErev = headRev + 1;
  f->rev.REtype = w.WOtype;
  f->rev.REaction = (unsigned char)w.WOaction;

  // A delete has no content. A copy row is used only in column 0, so an edit takes its content
  // from the client even when one exists. DSS_LAZY needs a source in a local depot and a type
  // whose low four bits are not 4; otherwise the source is DSS_COPY.
  if (a == DMA_DELETE)
    f->source = DSS_NONE;
  else if (f->column == 0 && copy)
    f->source = !maps->Depots()->IsRemote(copy->source.REdfile) && (w.WOtype & 0xF) != 4 ? DSS_LAZY
                                                                                         : DSS_COPY;
  else
    f->source = DSS_CLIENT;

  // A lazy revision points at the archive its source uses, not at the source's depot path, so a
  // lazy copy of a lazy copy still names the real archive. REatype follows that archive while
  // REtype keeps the type of the open.
  if (f->source == DSS_LAZY) {
    f->rev.REafile.Set(copy->source.REafile);
    f->rev.REarev.Set(copy->source.REarev);
    f->rev.REatype = copy->source.REatype;
  } else {
    f->rev.REafile.Set(f->rev.REdfile);
    f->rev.REarev.Set(FmtRcsRev(f->rev.RErev));
    f->rev.REatype = f->rev.REtype;
  }
  if (copy && (f->source == DSS_COPY || f->source == DSS_LAZY))
    f->rev.REmodtime = copy->source.REmodtime;
}

// Builds the whole result in memory: for each opened file it finds the head, judges the open and
// the lock, gathers pending and resolved integrations, then derives the new revision. The first
// error ends the loop, so callers must test e before trusting the list.
DmSubmit::DmSubmit(DmPathMaps *maps, int change, Error *e) {
  if (e->Test()) return;
  DmLocks locks(maps->Handle());
  // The tb indexes used below (3, 4, 5 and 7) depend on this order, so a change here must be
  // matched there.
  static const int kTables[] = {DBT_COUNTERS, DBT_HAVE, DBT_INTEGED, DBT_RESOLVE,
                                DBT_LOCKS,    DBT_REV,  DBT_REVCX,   DBT_WORKING};
  DbTable *tb[8];
  Error le;
  for (int i = 0; i < 8; i++) tb[i] = locks.GetDb(kTables[i], 1, &le);
  if (le.Test()) {
    *e = le;
    return;
  }
  DbTable *resolve = tb[3], *lockTable = tb[4], *rev = tb[5], *working = tb[7];

  std::vector<DmrWorking> opened;
  ChangeFiles(maps, working, change, &opened, e);
  // The sources of integrations, in every depot.
  std::unique_ptr<DbPipe> sources(maps->Depots()->TablePipe("REdfile", rev, nullptr));

  for (const DmrWorking &w : opened) {
    if (e->Test()) break;
    DmpSubmit f;
    f.work = w;
    DmrRev head;
    int hasHead = HeadOf(rev, w.WOdfile, &head, e);
    int headRev = hasHead ? head.RErev : 0;
    f.headState = HeadState(w, hasHead, head);
    LockState(maps, lockTable, w, &f, e);
    // Runs after HeadState because it moves WOwrev in f.work to the head; w keeps the value read
    // from the table.
    AddPending(resolve, w, headRev, &f, e);
    int merges = 0, copies = 0;
    AddResolved(resolve, sources.get(), w, &f, &merges, &copies, e);
    if (e->Test()) break;
    // Content can come from one source only. A "copy from" plus a "delete from" row already makes
    // two and fails the submit, while merges are not counted here.
    if (copies > 1) {
      e->Set(ErrDmSubmit::Muddled) << w.WOdfile;
      break;
    }
    // The pointer into resolved is good for this call only, since the next file's rows may
    // reallocate the vector. That is why the file stores an index.
    NewRevision(maps, w, headRev, merges, f.copyIndex >= 0 ? &resolved[f.copyIndex] : nullptr, &f);
    if (zqdebug.GetLevel(DT_DM) > 2)
      printf("Submit %s: %d/%d/%d\n", w.WOcfile.Text(), f.lockState, f.headState, f.source);
    files.push_back(f);
  }

  // Release gets its own Error so that it also runs after a failure and cannot replace the first
  // error.
  Error re;
  locks.Release(&re);
  if (re.Test() && !e->Test()) *e = re;
}

// Out of date: the revisions to resolve, those no pending resolve covers
// yet.
void DmSubmit::AddPending(DbTable *resolve, const DmrWorking &w, int headRev, DmpSubmit *f,
                          Error *e) {
  // Each file owns the half-open range from firstPending to endPending in the shared vector; it is
  // empty when nothing is to be resolved.
  f->firstPending = (int)pending.size();
  if (f->headState == DSH_OUT_OF_DATE) {
    // For example, with WOwrev 3, head #7 and a resolve already covering up to #5, from is 5 and
    // the new row spans 5 to 7, meaning #6 and #7. If the head is already covered, no row is
    // added.
    int from = DmResolvedThrough(resolve, w, e);
    if (from < headRev) {
      DmrResolve n;
      n.RStfile.Set(w.WOcfile);
      n.RSffile.Set(w.WOdfile);
      n.RSsfrev = from;
      n.RSefrev = headRev;
      n.RShow = INH_IGNORED;
      n.RSbfile.Set(w.WOdfile);
      n.RSbrev = w.WOwrev;
      pending.push_back(n);
    }
    // Moved even when no row was added, and only in the result's copy of the open, not in the
    // table.
    f->work.WOwrev = headRev;
  }
  f->endPending = (int)pending.size();
}

// The resolved integrations into the file with their source revisions,
// counted as merges and copies.
void DmSubmit::AddResolved(DbTable *resolve, DbPipe *sources, const DmrWorking &w, DmpSubmit *f,
                           int *merges, int *copies, Error *e) {
  // Walks the file's resolve rows by client file and pairs each with its source revision. A row
  // whose RShow matches no case below is still stored but raises neither count.
  f->firstResolved = (int)resolved.size();
  DmrResolve key;
  key.RStfile.Set(w.WOcfile);
  resolve->Position(&key);
  DmrResolve rs;
  while (!e->Test() && resolve->Scan(&rs, e) && rs.RStfile == key.RStfile) {
    DmpSubmitResolve r;
    r.resolve = rs;
    DmrRev skey;
    // The end of the range is the revision integrated: a row spanning 2 to 5 looks up the source
    // at #5.
    skey.REdfile.Set(rs.RSffile);
    skey.RErev = rs.RSefrev;
    sources->Position(&skey);
    // Position may land on a neighbouring row when the exact one is absent, so file and revision
    // are both compared. An error from Get is kept rather than replaced by MissingRev.
    if (!sources->Get(&r.source, e) || !(r.source.REdfile == rs.RSffile) ||
        r.source.RErev != rs.RSefrev) {
      if (!e->Test()) e->Set(ErrDmSubmit::MissingRev) << rs.RSffile;
      break;
    }
    switch (rs.RShow) {
      case INH_MERGE_FROM:
      case INH_EDIT_FROM:
        (*merges)++;
        break;
      case INH_BRANCH_FROM:
      case INH_COPY_FROM:
        (*copies)++;
        // Taken before the push_back below, so the size is the index this row is about to get. A
        // later copy row overwrites it.
        f->copyIndex = (int)resolved.size();
        break;
      // Counts as a copy but leaves copyIndex alone, because a deleted source supplies no content.
      case INH_DELETE_FROM:
        (*copies)++;
        break;
    }
    resolved.push_back(r);
  }
  f->endResolved = (int)resolved.size();
}

// Also points the two resolve cursors at this file's ranges, so read its resolves before asking
// for the next file. The returned pointer stays good for the life of the object, as the vectors do
// not grow after construction.
const DmpSubmit *DmSubmit::NextFile() {
  if (next >= (int)files.size()) return nullptr;
  const DmpSubmit &f = files[next++];
  nextResolved = f.firstResolved;
  endResolved = f.endResolved;
  nextPending = f.firstPending;
  endPending = f.endPending;
  return &f;
}

// Returns null before the first NextFile, when both cursors are still 0.
const DmpSubmitResolve *DmSubmit::NextResolve() {
  return nextResolved < endResolved ? &resolved[nextResolved++] : nullptr;
}

const DmrResolve *DmSubmit::NextPendingResolve() {
  return nextPending < endPending ? &pending[nextPending++] : nullptr;
}

// Independent of the cursors, so it works for a file at any time, but the index has meaning only
// in the DmSubmit that produced f.
const DmpSubmitResolve *DmSubmit::CopySource(const DmpSubmit &f) const {
  return f.copyIndex >= 0 && f.copyIndex < (int)resolved.size() ? &resolved[f.copyIndex] : nullptr;
}

static const char *Word(int action) {
  const char *a = FmtAction(action);
  return a ? a : "";
}

void DmSubmit::FormatLock(const DmpSubmit &f, StrBuf *out) {
  out->Clear();
  *out << f.work.WOdfile;
  switch (f.lockState) {
    case DSL_TO_LOCK:
      *out << " - locking";
      break;
    case DSL_LOCKED:
      *out << " - already locked";
      break;
    case DSL_OTHER:
      *out << " - already locked by " << f.lock.LOuser << "@" << f.lock.LOclient;
      break;
    default:
      *out << " - no permission to lock file";
      break;
  }
}

void DmSubmit::FormatState(const DmpSubmit &f, StrBuf *out) {
  out->Clear();
  *out << f.work.WOdfile;
  switch (f.headState) {
    case DSH_CURRENT:
      *out << " - opened at head rev " << FmtRev(f.work.WOwrev);
      break;
    case DSH_ADDED:
      *out << " - " << Word(f.work.WOaction) << " of added file; must revert";
      break;
    case DSH_DELETED:
      *out << " - " << Word(f.work.WOaction) << " of deleted file; must revert";
      break;
    default:
      *out << " - must resolve before submitting";
      break;
  }
}

// REQUIRES a file found locked: the name is taken from the lock row, which LockState fills only
// from a row that is locked.
void DmSubmit::FormatFile(const DmpSubmit &f, StrBuf *out) {
  out->Clear();
  *out << Word(f.work.WOaction) << " " << f.lock.LOdfile << FmtRev(f.rev.RErev);
}

void DmSubmit::FormatRefresh(const DmpSubmit &f, StrBuf *out) {
  out->Clear();
  *out << f.lock.LOdfile << FmtRev(f.rev.RErev) << " - refreshing";
}

// The lower bound is exclusive: 5 to 6 prints "#6", and 5 to 7 prints "#6,#7".
static void Range(StrBuf *out, int from, int to) {
  if (to == from + 1)
    *out << "#" << to;
  else
    *out << "#" << (from + 1) << ",#" << to;
}

void DmSubmit::FormatPendingResolve(const DmpSubmitResolve &r, StrBuf *out) {
  out->Clear();
  *out << r.resolve.RStfile << " - must resolve " << r.resolve.RSffile;
  Range(out, r.resolve.RSsfrev, r.resolve.RSefrev);
}

void DmSubmit::FormatMustResolve(const DmrResolve &r, StrBuf *out) {
  out->Clear();
  *out << r.RSffile << " - must resolve ";
  Range(out, r.RSsfrev, r.RSefrev);
}

// DmSubmitFixes

DmSubmitFixes::DmSubmitFixes(DmHandle *h, int change, Error *e) {
  if (e->Test()) return;
  DmLocks locks(h);
  DbTable *fixrev = locks.GetDb(DBT_FIXREV, 1, e);
  if (e->Test()) return;
  DmrFix key;
  // The change number leads the key, so its fixes are adjacent and the scan can stop at the first
  // row of another change.
  key.FXchange = change;
  fixrev->Position(&key);
  DmrFix f;
  while (fixrev->Scan(&f, e) && f.FXchange == change) fixes.push_back(f);
  Error re;
  locks.Release(&re);
  if (re.Test() && !e->Test()) *e = re;
}

const DmrFix *DmSubmitFixes::Next() {
  return next < (int)fixes.size() ? &fixes[next++] : nullptr;
}

// DmSubmitChanges

DmSubmitChanges::DmSubmitChanges(DmPathMaps *maps, Error *e) {
  if (e->Test()) return;
  DmLocks locks(maps->Handle());
  DbTable *working = locks.GetDb(DBT_WORKING, 1, e);
  if (e->Test()) return;
  DmPipeWorking wp(working, maps);
  DbRecordArray *rows = wp.Fill(e);
  // The set removes repeats and sorts: files in changes 12, 7 and 12 give 7, then 12. Change 0,
  // the default, is filtered out below.
  std::set<int> seen;
  for (int i = 0; !e->Test() && i < rows->Count(); i++) {
    const DmrWorking *w = (const DmrWorking *)rows->Get(i);
    if (w->WOuser == maps->Client()->UserName() && w->WOchange) seen.insert(w->WOchange);
  }
  delete rows;
  changes.assign(seen.begin(), seen.end());
  Error re;
  locks.Release(&re);
  if (re.Test() && !e->Test()) *e = re;
}

int DmSubmitChanges::Next() {
  return next < (int)changes.size() ? changes[next++] : -1;
}

void DmSubmitChanges::Format(int change, StrBuf *out) {
  out->Clear();
  *out << "Use 'zq submit -c " << change << "' to submit file(s) in pending " << FmtChangeLc(change)
       << ".";
}

// DmTriggers

DmTriggers::DmTriggers(DmPathMaps *maps, int change, Error *e) {
  if (e->Test()) return;
  DbRecordArray rows(DmSchema(DBT_TRIGGER));
  maps->Handle()->GetTriggers(&rows, e);
  // With no triggers defined, the working table is not locked at all.
  if (e->Test() || !rows.Count()) return;

  std::vector<DmrWorking> opened;
  {
    DmLocks locks(maps->Handle());
    DbTable *working = locks.GetDb(DBT_WORKING, 1, e);
    if (e->Test()) return;
    ChangeFiles(maps, working, change, &opened, e);
    Error re;
    locks.Release(&re);
    if (re.Test() && !e->Test()) *e = re;
  }
  if (e->Test()) return;

  // Consecutive rows of one name make one trigger's path map.
  for (int i = 0; i < rows.Count();) {
    const DmrTrigger *first = (const DmrTrigger *)rows.Get(i);
    MapList map;
    int j = i;
    for (; j < rows.Count(); j++) {
      const DmrTrigger *t = (const DmrTrigger *)rows.Get(j);
      // Grouping relies on rows of one name being adjacent: names a, a, b give the groups 0 to 1
      // and 2. A name that came back later would count as a second trigger.
      if (!(t->TRtrigger == first->TRtrigger)) break;
      // Both halves are the same path because the map is only checked for a match, not used to
      // translate.
      map.Insert(t->TRdfile, t->TRdfile,
                 t->TRmapflag == DMF_UNMAP     ? MapExclude
                 : t->TRmapflag == DMF_OVERLAY ? MapOverlay
                                               : MapInclude);
    }
    for (const DmrWorking &w : opened)
      if (map.Check(0, w.WOdfile) >= 0) {
        // One matching file is enough, and the break keeps the trigger from being listed once per
        // file. The group's first row stands for the whole trigger.
        kept.push_back(*first);
        break;
      }
    i = j;
  }
}

const DmrTrigger *DmTriggers::Next() {
  return next < (int)kept.size() ? &kept[next++] : nullptr;
}
