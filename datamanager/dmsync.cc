// Sync: the planning query behind sync, get, flush and refresh.

#include "dmsync.h"

#include <climits>
#include <cstdio>
#include <cstring>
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

// The rows of one client file, from whichever tables have one.
struct DmSyncRows {
  StrBuf cfile;
  const DmrRev *rev = nullptr;
  const DmrHave *have = nullptr;
  const DmrWorking *work = nullptr;
};

namespace {

int Before(const StrPtr &a, const StrPtr &b) {
  return strcmp(a.Text(), b.Text()) < 0;
}

// Order of views

// A line as a rewrite of its fixed prefix: from + rest becomes to + rest.
struct Rewrite {
  std::string from;
  std::string to;
};

size_t FixedPrefix(const StrBuf &t) {
  const char *s = t.Text();
  size_t n = (size_t)t.Length();
  for (size_t i = 0; i < n; i++)
    if (s[i] == '*' || (s[i] == '.' && i + 2 < n && s[i + 1] == '.' && s[i + 2] == '.') ||
        (s[i] == '%' && i + 1 < n && s[i + 1] == '%'))
      return i;
  return n;
}

int IsPrefix(const std::string &p, const std::string &s) {
  return !s.compare(0, p.size(), p);
}

// Two lines keep the order of paths between them: one extends the other's
// rewrite by the same text on both sides, or their prefixes are apart on
// both sides and in the same order.
int KeepOrder(const Rewrite &a, const Rewrite &b) {
  const Rewrite &s = a.from.size() <= b.from.size() ? a : b;
  const Rewrite &l = &s == &a ? b : a;
  if (IsPrefix(s.from, l.from) && IsPrefix(s.to, l.to) &&
      !l.from.compare(s.from.size(), std::string::npos, l.to, s.to.size(), std::string::npos))
    return 1;
  if (IsPrefix(s.from, l.from) || IsPrefix(a.to, b.to) || IsPrefix(b.to, a.to)) return 0;
  return (a.from < b.from) == (a.to < b.to);
}

// Whether translating depot paths through the view keeps their order (and
// maps no two to one client file): then revisions read in depot order
// come in client order. Conservative: any doubt says no.
int KeepsDepotOrder(const MapList *m) {
  std::vector<Rewrite> lines;
  for (int i = 0; i < m->Count(); i++) {
    if (m->GetType(i) == MapExclude) continue;
    const StrBuf &l = m->GetHalf(i, 0)->Text();
    const StrBuf &r = m->GetHalf(i, 1)->Text();
    size_t lf = FixedPrefix(l), rf = FixedPrefix(r);
    if (strcmp(l.Text() + lf, r.Text() + rf)) return 0;
    lines.push_back({std::string(l.Text(), lf), std::string(r.Text(), rf)});
  }
  for (size_t i = 0; i < lines.size(); i++)
    for (size_t j = i + 1; j < lines.size(); j++)
      if (!KeepOrder(lines[i], lines[j])) return 0;
  return 1;
}

// A pipe read one record ahead, in its schema's records.
template <class Row>
class Peeked {
 public:
  ~Peeked() { Close(); }
  void Open(DbPipe *p) {
    Close();
    pipe = p;
    row = (Row *)p->Schema()->NewRecord();
    full = 0;
  }
  void Close() {
    if (row) pipe->Schema()->FreeRecord(row);
    delete pipe;
    pipe = nullptr;
    row = nullptr;
    full = 0;
  }
  // The next record, or null at the end.
  Row *Peek(Error *e) {
    if (!full && pipe && !e->Test()) full = pipe->Get(row, e);
    return full ? row : nullptr;
  }
  void Take() { full = 0; }
  // The record Peek returned last (REQUIRES: one was).
  Row *Current() const { return row; }
  DbPipe *Pipe() const { return pipe; }

 private:
  DbPipe *pipe = nullptr;
  Row *row = nullptr;
  int full = 0;
};

// This client's have or opened-file rows in client file order, those the
// view lists, from past `after`.
template <class Row, StrBuf Row::*Cfile, StrBuf Row::*Dfile>
class ClientRows {
 public:
  void Open(DbPipe *p, const StrBuf &after, MapList *list) {
    this->list = list;
    rows.Open(p);
    skipTo = nullptr;
    if (!after.Length()) return;
    void *key = p->Schema()->NewRecord();
    p->Schema()->SetLow(key);
    (((Row *)key)->*Cfile).Set(after);
    p->Position(key);
    p->Schema()->FreeRecord(key);
    skipTo = &after;
  }
  void Close() { rows.Close(); }
  const Row *Peek(Error *e) {
    while (Row *r = rows.Peek(e)) {
      if (skipTo && !Before(*skipTo, r->*Cfile)) {
        rows.Take();
        continue;
      }
      skipTo = nullptr;
      if (list->Check(0, r->*Dfile) < 0) {
        rows.Take();
        continue;
      }
      return r;
    }
    return nullptr;
  }
  void Take() { rows.Take(); }

 private:
  Peeked<Row> rows;
  MapList *list = nullptr;
  const StrBuf *skipTo = nullptr;
};

}  // namespace

// The walk: revision, have and opened-file rows merged by client file,
// with what a window needs to resume where the last one stopped.
class DmSyncWalk {
 public:
  explicit DmSyncWalk(DmPathMaps *m) : maps(m), ordered(KeepsDepotOrder(m->LimitMap())) {}

  // Opens the three streams past the last file walked; the tables stay
  // locked by the caller until Close.
  void Open(DbTable *have, DbTable *label, DbTable *rev, DbTable *working, Error *e);
  void Close();
  // The next file's rows (valid until the next call), or 0 at the end.
  int Next(DmSyncRows *rows, Error *e);
  // Why the revision scan was empty, when it was.
  const char *EmptyReason() const { return emptyReason; }

 private:
  void CheckMaximum(DbTable *have, DbTable *label, DbTable *rev, Error *e);
  void SortRevisions(DbPipe *scan, Error *e);
  const DmrRev *PeekRev(StrBuf *cfile, Error *e);
  void TakeRev();

  DmPathMaps *maps;
  int ordered;
  int opened = 0;
  StrBuf last;       // the last client file walked
  StrBuf lastRev;    // ordered: the last depot file taken from the scan
  int skipRevs = 0;  // ordered: the reopened scan is not yet past lastRev
  long revsRead = 0;
  const char *emptyReason = nullptr;

  Peeked<DmrRev> revs;
  StrBuf revFile;  // the client file of the peeked revision
  // Not ordered: every revision by client file, sorted once.
  std::map<std::string, DmrRev> sorted;
  std::map<std::string, DmrRev>::iterator sortedAt;

  ClientRows<DmrHave, &DmrHave::HAcfile, &DmrHave::HAdfile> haves;
  ClientRows<DmrWorking, &DmrWorking::WOcfile, &DmrWorking::WOdfile> works;
  DmrRev rev;  // the rows handed out
  DmrHave have;
  DmrWorking work;
};

void DmSyncWalk::Open(DbTable *have, DbTable *label, DbTable *rev, DbTable *working, Error *e) {
  if (!opened) CheckMaximum(have, label, rev, e);
  if (e->Test()) return;
  DbPipe *scan = DmRevisionScan(maps, have, label, rev, 1);
  if (!ordered) {
    if (!opened) SortRevisions(scan, e);
    delete scan;
  } else {
    revs.Open(scan);
    revFile.Clear();
    skipRevs = lastRev.Length() > 0;
    if (skipRevs) {
      DmrRev *key = (DmrRev *)scan->Schema()->NewRecord();
      scan->Schema()->SetLow(key);
      key->REdfile.Set(lastRev);
      scan->Position(key);
      scan->Schema()->FreeRecord(key);
    }
  }
  haves.Open(new DmPipeHave(have, maps), last, maps->ListMap());
  works.Open(new DmPipeWorking(working, maps), last, maps->ListMap());
  opened = 1;
}

void DmSyncWalk::Close() {
  revs.Close();
  haves.Close();
  works.Close();
}

// The old plan drained the scan with the user's maximum: more revisions
// than that fail the command before anything is sent.
void DmSyncWalk::CheckMaximum(DbTable *have, DbTable *label, DbTable *rev, Error *e) {
  int maximum = maps->MaxResults();
  if (!maximum) return;
  DbPipeMaxResults count(DmRevisionScan(maps, have, label, rev, 1), maximum);
  void *rec = count.Schema()->NewRecord();
  while (count.Get(rec, e)) {
  }
  count.Schema()->FreeRecord(rec);
}

void DmSyncWalk::SortRevisions(DbPipe *scan, Error *e) {
  DmrRev *r = (DmrRev *)scan->Schema()->NewRecord();
  StrBuf cfile;
  MapList *limit = maps->LimitMap();
  while (scan->Get(r, e)) {
    revsRead++;
    if (limit->Translate(0, r->REdfile, &cfile) >= 0) sorted[cfile.Text()] = *r;
  }
  scan->Schema()->FreeRecord(r);
  if (!revsRead) emptyReason = scan->Reason(0);
  sortedAt = sorted.begin();
}

const DmrRev *DmSyncWalk::PeekRev(StrBuf *cfile, Error *e) {
  if (!ordered) {
    if (sortedAt == sorted.end()) return nullptr;
    cfile->Set(sortedAt->first.c_str());
    return &sortedAt->second;
  }
  MapList *limit = maps->LimitMap();
  while (DmrRev *r = revs.Peek(e)) {
    if (skipRevs && !Before(lastRev, r->REdfile)) {
      revs.Take();
      continue;
    }
    skipRevs = 0;
    if (revFile.Length()) {
      cfile->Set(revFile);
      return r;
    }
    revsRead++;
    if (limit->Translate(0, r->REdfile, &revFile) >= 0) {
      cfile->Set(revFile);
      return r;
    }
    TakeRev();
  }
  if (!revsRead && revs.Pipe() && !e->Test()) emptyReason = revs.Pipe()->Reason(0);
  return nullptr;
}

void DmSyncWalk::TakeRev() {
  if (!ordered) {
    ++sortedAt;
    return;
  }
  lastRev.Set(revs.Current()->REdfile);
  revFile.Clear();
  revs.Take();
}

int DmSyncWalk::Next(DmSyncRows *rows, Error *e) {
  StrBuf rf;
  const DmrRev *r = PeekRev(&rf, e);
  const DmrHave *h = haves.Peek(e);
  const DmrWorking *w = works.Peek(e);
  if (e->Test() || (!r && !h && !w)) return 0;

  // The lowest client file of the three; equal files go together.
  const StrPtr *key = r ? &rf : nullptr;
  if (h && (!key || Before(h->HAcfile, *key))) key = &h->HAcfile;
  if (w && (!key || Before(w->WOcfile, *key))) key = &w->WOcfile;
  rows->cfile.Set(*key);
  rows->rev = nullptr;
  rows->have = nullptr;
  rows->work = nullptr;
  // Two revisions for one client file: the last read wins.
  while (r && rf == rows->cfile) {
    rev = *r;
    rows->rev = &rev;
    TakeRev();
    r = PeekRev(&rf, e);
  }
  if (h && h->HAcfile == rows->cfile) {
    have = *h;
    rows->have = &have;
    haves.Take();
  }
  if (w && w->WOcfile == rows->cfile) {
    work = *w;
    rows->work = &work;
    works.Take();
  }
  last.Set(rows->cfile);
  return !e->Test();
}

// DmSync

// A label, #have or @client element sorts the rows it looks revisions up
// in each time the scan is built: such a plan is read in one window.
static int SortsPerScan(DmPathMaps *maps) {
  for (int i = 0; i < maps->RevCount(); i++) {
    int k = maps->Rev(i)->kind;
    if (k == DRK_LABEL || k == DRK_CLIENT || k == DRK_HAVE) return 1;
  }
  return 0;
}

DmSync::DmSync(DmPathMaps *m, const DmSyncOptions &o, Error *e)
    : maps(m), options(o), walk(new DmSyncWalk(m)) {
  if (options.window < 1) options.window = 1;
  if (SortsPerScan(maps)) options.window = INT_MAX / 4;
  if (e->Test()) return;
  ahead.reset(new DmRemoteReadAhead(maps->Depots(), DmRevisionScanMap(maps, 1)));
}

DmSync::~DmSync() {}

const DmpSyncResult *DmSync::Next(Error *e) {
  // A window may plan nothing (every file looked at current): read on.
  while (next >= (int)results.size() && !done && !e->Test()) ReadWindow(e);
  if (e->Test() || next >= (int)results.size()) return nullptr;
  const DmpSyncResult &r = results[(size_t)next++];
  nextResolve = r.firstResolve;
  endResolve = r.endResolve;
  return &r;
}

const DmrResolve *DmSync::NextResolve() {
  if (nextResolve >= endResolve) return nullptr;
  return &resolves[(size_t)nextResolve++];
}

// One window: lock, walk up to `window` planned files (or four times as
// many files looked at), unlock.
void DmSync::ReadWindow(Error *e) {
  results.clear();
  resolves.clear();
  next = 0;
  DmLocks locks(maps->Handle());
  static const int kTables[] = {DBT_HAVE, DBT_LABEL, DBT_RESOLVE, DBT_REV, DBT_WORKING};
  DbTable *tb[5];
  Error le;
  for (int i = 0; i < 5; i++) tb[i] = locks.GetDb(kTables[i], 1, &le);
  if (le.Test()) {
    *e = le;
    return;
  }
  resolve = tb[2];
  walk->Open(tb[0], tb[1], tb[3], tb[4], e);
  DmSyncRows rows;
  int looked = 0;
  while ((int)results.size() < options.window && looked < 4 * options.window && !e->Test()) {
    if (!walk->Next(&rows, e)) {
      done = 1;
      break;
    }
    looked++;
    Decide(rows, e);
  }
  walk->Close();
  resolve = nullptr;
  Error re;
  locks.Release(&re);
  if (re.Test() && !e->Test()) *e = re;
}

// The decision for one file, by which rows it has.
void DmSync::Decide(const DmSyncRows &j, Error *e) {
  const DmrRev *rv = j.rev;
  const DmrHave *h = j.have;
  const DmrWorking *w = j.work;
  int range = maps->IsRange();
  int mask = (rv ? 1 : 0) | (h ? 2 : 0) | (w ? 4 : 0);
  if (zqdebug.GetLevel(DT_DM) > 3) printf("sync %d: %s\n", mask, j.cfile.Text());
  int del = rv && rv->REaction == DMA_DELETE;
  int code = DMS_CURRENT, target = 0;
  switch (mask) {
    case 1:
      if (del) return;
      code = DMS_ADD;
      break;
    case 2:
      if (range) return;
      code = DMS_DELETE;
      break;
    case 3:
      if (del)
        code = DMS_DELETE;
      else if (!(h->HAdfile == rv->REdfile))
        code = DMS_REPLACE;
      else if (h->HArev == rv->RErev)
        code = options.refresh ? DMS_REFRESH : DMS_CURRENT;
      else
        code = DMS_UPDATE;
      break;
    case 4:
      return;
    case 5:
      if (del) return;
      code = DMS_OPEN_RESOLVE;
      target = rv->RErev;
      break;
    case 6:
      if (range) return;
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
  if (code == DMS_CURRENT) return;
  DmpSyncResult res;
  if (Plan(j, code, target, &res, e)) results.push_back(res);
}

// The result of a decision: the have row the client will hold and the
// open moved to the target.
int DmSync::Plan(const DmSyncRows &j, int code, int target, DmpSyncResult *res, Error *e) {
  const DmrRev *rv = j.rev;
  const DmrHave *h = j.have;
  const DmrWorking *w = j.work;
  if (rv) res->rev = *rv;
  res->firstResolve = (int)resolves.size();
  switch (code) {
    case DMS_ADD:
    case DMS_REPLACE:
    case DMS_UPDATE:
      res->have.HAcfile.Set(j.cfile);
      res->have.HAdfile.Set(rv->REdfile);
      res->have.HArev = rv->RErev;
      res->have.HAtype = rv->REtype;
      break;
    case DMS_DELETE:
      res->have = *h;
      break;
    case DMS_OPEN_NODELETE:
    case DMS_OPEN_NOREPLACE:
      res->work = *w;
      res->have.HAcfile.Set(j.cfile);
      break;
    case DMS_REFRESH:
      res->have.HAcfile.Set(j.cfile);
      res->have.HAdfile.Set(h->HAdfile);
      res->have.HArev = h->HArev;
      res->have.HAtype = h->HAtype;
      break;
    default:
      res->work = *w;
      res->have.HAcfile.Set(w->WOcfile);
      res->have.HAdfile.Set(w->WOdfile);
      res->have.HArev = w->WOhrev;
      res->have.HAtype = w->WOtype;
      if (code == DMS_OPEN_RESOLVE) {
        ScheduleResolve(*w, target, e);
        res->work.WOwrev = target;
      }
      res->work.WOhrev = target;
      res->have.HArev = target;
      break;
  }
  res->code = code;
  res->endResolve = (int)resolves.size();
  planned++;
  return !e->Test();
}

// Only the revisions no pending resolve of the file covers yet.
void DmSync::ScheduleResolve(const DmrWorking &w, int target, Error *e) {
  int from = DmResolvedThrough(resolve, w, e);
  if (from >= target) return;
  DmrResolve n;
  n.RStfile.Set(w.WOcfile);
  n.RSffile.Set(w.WOdfile);
  n.RSsfrev = from;
  n.RSefrev = target;
  n.RShow = 6;
  n.RSbfile.Set(w.WOdfile);
  n.RSbrev = from;
  resolves.push_back(n);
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
  if (planned) return;
  const char *reason = walk->EmptyReason();
  DmReportEmpty(e, nullptr, 0, reason ? reason : kReasonUpToDate, arg, nullptr);
}
