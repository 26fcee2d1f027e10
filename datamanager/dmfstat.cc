// File status reports: fstat, files and print, have, where and opened.

#include "dmfstat.h"

#include <algorithm>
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

// The revisions the argument selects within the scan and the right, for
// the query's window.
DbPipe *RevSide(DmPathMaps *maps, const MapApi *scan, DbTable *have, DbTable *label, DbTable *rev,
                DmWindow *window) {
  DbPipe *revs = maps->Depots()->TablePipe("REdfile", rev, nullptr);
  revs = new DbPipeMapScan(revs, "REdfile", scan, 0, kDmReasonNoSuchFiles);
  revs = new DmPipeRev(revs, have, label, maps, window);
  revs = new DbPipeMapCheck(revs, "REdfile", scan, 0, kDmReasonNoSuchFiles);
  return new DbPipeMapCheck(revs, "REdfile", maps->AccessMap(), 0, kDmReasonNoSuchFiles);
}

// The changes' submitted revisions: db.revcx runs newest change first, so
// its scan ends at the first change older than the one asked for.
void SubmittedIn(DbTable *revcx, int change, std::set<std::pair<std::string, int>> *out, Error *e) {
  DmrRevcx xkey;
  xkey.RXchange = change;
  DbPipeRestrict1 cx(new DbPipeDb(revcx), &xkey, "RXchange=g");
  DmrRevcx row;
  while (cx.Get(&row, e))
    out->insert({std::string(row.RXdfile.Text(), row.RXdfile.Length()), row.RXrev});
}

// The opens of the window's files, those after `from` (all when empty)
// up to `to` (to the end when null), in lock order.
DbRecordArray *OpensOf(DbTable *locks, const StrPtr &from, const StrPtr *to, Error *e) {
  DbPipeDb scan(locks);
  const DbRecord *schema = scan.Schema();
  DbRecordArray *opens = new DbRecordArray(schema, 0);
  DmrLocks key;
  if (from.Length()) {
    schema->SetLow(&key);
    key.LOdfile.Set(from);
    scan.Position(&key);
  }
  while (scan.Get(&key, e)) {
    if (from.Length() && strcmp(key.LOdfile.Text(), from.Text()) <= 0) continue;
    if (to && strcmp(key.LOdfile.Text(), to->Text()) > 0) break;
    opens->Append(&key);
  }
  return opens;
}

// A sorted array's records (not owned) from *at on, ending past the
// window's last file while the window has more to read; Position moves
// to the first record not below the key.
class WindowSlice : public DbPipe {
 public:
  WindowSlice(DbRecordArray *a, const char *name, int *at, const DmWindow *w)
      : DbPipe(a), array(a), field(a->FindField(name)), at(at), window(w) {
    order.SetOrder(a, name);
  }
  int Get(void *rec, Error *e) override {
    if (e->Test() || *at >= array->Count()) return 0;
    const void *r = array->Get(*at);
    if (window->more && strcmp(field->GetData(r), window->last.Text()) > 0) return 0;
    array->Get(rec, (*at)++);
    return 1;
  }
  void Position(const void *key) override { *at = array->Find(key, order); }
  const char *Reason(int) override { return nullptr; }

 private:
  DbRecordArray *array;
  const DbField *field;
  DbRecord order;
  int *at;
  const DmWindow *window;
};

}  // namespace

// A table's rows looked up by a string column its key starts with, the
// values asked for mostly ascending: a lookup reads on from the row
// before rather than descending the tree again, and a value between two
// rows read needs no read. No row's column lies in [lo, the column of
// cur) (cur past the end: above every value).
class DmFstatCursor {
 public:
  DmFstatCursor(DbTable *t, const char *column)
      : table(t), schema(t->Schema()), field(schema->FindField(column)) {
    cur = schema->NewRecord();
  }
  ~DmFstatCursor() { schema->FreeRecord(cur); }
  DmFstatCursor(const DmFstatCursor &) = delete;
  DmFstatCursor &operator=(const DmFstatCursor &) = delete;

  // The first row whose column is k (then Row() holds it), or 0.
  int Find(const StrPtr &k, Error *e) {
    if (!valid || Cmp(k) < 0) {
      if (valid && strcmp(k.Text(), lo.Text()) >= 0) return 0;
      return Seek(k, e);
    }
    if (!Cmp(k)) return 1;
    // Beyond cur: the next row tells whether k lies before it.
    end = !table->Scan(cur, e);
    int c = Cmp(k);
    if (c > 0) return Seek(k, e);
    lo.Set(k);
    return !c && !e->Test();
  }
  const void *Row() const { return cur; }

 private:
  // k against cur's column (cur past the end is above all).
  int Cmp(const StrPtr &k) const { return end ? -1 : strcmp(k.Text(), field->GetData(cur)); }
  int Seek(const StrPtr &k, Error *e) {
    schema->SetLow(cur);
    field->GetStrBuf(cur)->Set(k);
    table->Position(cur);
    end = !table->Scan(cur, e);
    valid = !e->Test();
    lo.Set(k);
    return valid && !Cmp(k);
  }

  DbTable *table;
  const DbRecord *schema;
  const DbField *field;
  void *cur;
  int valid = 0;
  int end = 0;
  StrBuf lo;
};

// DmFstatRows

DmFstatRows::DmFstatRows(DmPathMaps *m, int table, const char *cfile, const char *dfile, int probe,
                         const MapApi *scan)
    : maps(m),
      schema(DmSchema(table)),
      cfield(schema->FindField(cfile)),
      dfield(schema->FindField(dfile)),
      probe(probe),
      scan(scan) {
  spec = std::string(dfile) + "," + cfile;
  order.SetOrder(schema, spec.c_str());
}

DmFstatRows::~DmFstatRows() {
  delete strays;
  delete rows;
}

int DmFstatRows::Selected(const void *row) const {
  // The row's depot file is the revision's, which passed the right and the
  // scan: that leaves the argument's client side, and its depot side when
  // the scan is another map.
  const MapApi *rhs = maps->PathRHS();
  const StrBuf &c = *cfield->GetStrBuf((void *)row), &d = *dfield->GetStrBuf((void *)row);
  return rhs && rhs->Check(1, c) >= 0 &&
         (scan == maps->LimitLHS() || maps->LimitLHS()->Check(0, d) >= 0);
}

int DmFstatRows::Regular(const void *row, DmFstatCursor *rev, Error *e) {
  const StrBuf &c = *cfield->GetStrBuf((void *)row), &d = *dfield->GetStrBuf((void *)row);
  if (maps->LimitMap()->Translate(0, d, &work) < 0 || !(work == c)) return 0;
  // Joined in full, a row comes with its revision only when the scan
  // reads one from this server's table.
  if (probe) return 1;
  // The row passed the argument's depot side already.
  return (scan == maps->LimitLHS() || scan->Check(0, d) >= 0) && maps->Depots()->ReadsLocally(d) &&
         rev->Find(d, e);
}

void DmFstatRows::ReadStrays(DbPipe *in, DbTable *rev, Error *e) {
  std::unique_ptr<DbPipe> p(in);
  strays = new DbRecordArray(schema, 0);
  void *row = schema->NewRecord();
  DmFstatCursor revs(rev, "REdfile");
  while (p->Get(row, e))
    if (!Regular(row, &revs, e)) strays->Append(row);
  schema->FreeRecord(row);
  strays->Sort(order);
  strayAt = 0;
}

DbRecordArray *DmFstatRows::Window(DbTable *t, const DbRecordArray &revs,
                                   const std::vector<StrBuf> &clients,
                                   const std::vector<char> &mapped, const StrPtr *to, Error *e) {
  delete rows;
  rows = new DbRecordArray(schema, 0);
  DmFstatCursor rowsOf(t, cfield->name);
  const StrBuf *prior = nullptr;
  for (int i = 0; i < revs.Count() && !e->Test(); i++) {
    const DmrRev *r = (const DmrRev *)revs.Get(i);
    if (prior && *prior == r->REdfile) continue;
    prior = &r->REdfile;
    if (!mapped[(size_t)i]) continue;
    if (!probe && !maps->Depots()->ReadsLocally(r->REdfile)) continue;
    if (!rowsOf.Find(clients[(size_t)i], e)) continue;
    const void *row = rowsOf.Row();
    if (*dfield->GetStrBuf((void *)row) == r->REdfile && Selected(row)) rows->Append(row);
  }
  for (; strayAt < strays->Count(); strayAt++) {
    const void *s = strays->Get(strayAt);
    if (to && strcmp(dfield->GetData(s), to->Text()) > 0) break;
    rows->Append(s);
  }
  rows->Sort(order);
  return rows;
}

namespace {

// The sides of a joined row (1 head, 2 have, 4 opened), or 0 for a row
// the probe passes over.
int JoinedSides(int probe, DbPipeJoin *inner, DbPipeJoin *outer) {
  if (!probe) return ((DbPipeFullJoin *)outer)->Sides();
  if (outer->State() == 2 || inner->State() == 2) return 0;
  return 1 | (inner->State() == 3 ? 2 : 0) | (outer->State() == 3 ? 4 : 0);
}

// The rows of a joined record into its file (used before: cleared first).
// client: the view's translation of the revision's file, or null.
void FillFile(const void *rec, int sides, int haveOffset, int workingOffset, const StrBuf *client,
              DmpFstat *f) {
  f->headPresent = f->havePresent = f->openedPresent = f->clientKnown = 0;
  f->clientFile.Clear();
  f->unresolved = f->lockState = 0;
  if (sides & 1) {
    f->headPresent = 1;
    f->rev = *(const DmrRev *)rec;
    // The have or working row names the client file when there is one.
    if (!(sides & 6) && client) {
      f->clientKnown = 1;
      f->clientFile.Set(*client);
    }
  }
  if (sides & 2) {
    f->havePresent = 1;
    f->have = *(const DmrHave *)((const char *)rec + haveOffset);
  }
  if (sides & 4) {
    f->openedPresent = 1;
    f->working = *(const DmrWorking *)((const char *)rec + workingOffset);
  }
}

// The file's lock state, and the other clients' opens onto others.
void AddOthers(const DbRecordArray &opens, const DbRecord &order, const StrPtr &clientName,
               DmpFstat *f, DbRecordArray *others) {
  f->firstOther = others->Count();
  if (f->headPresent) {
    DmrLocks lkey;
    lkey.LOdfile.Set(f->rev.REdfile);
    for (int i = opens.Find(&lkey, order); i < opens.Count(); i++) {
      const DmrLocks *l = (const DmrLocks *)opens.Get(i);
      if (!(l->LOdfile == f->rev.REdfile)) break;
      if (l->LOclient == clientName) {
        if (l->LOislocked) f->lockState = 1;
      } else {
        if (l->LOislocked) f->lockState = 2;
        others->Append(l);
      }
    }
  }
  f->endOthers = others->Count();
}

void CountUnresolved(DbPipeDb *resolveScan, DmpFstat *f, Error *e) {
  if (!f->openedPresent) return;
  DmrResolve rkey, r;
  rkey.RStfile.Set(f->working.WOcfile);
  resolveScan->Position(&rkey);
  while (resolveScan->Get(&r, e) && r.RStfile == f->working.WOcfile)
    if (!r.RSres) f->unresolved++;
}

}  // namespace

// DmFstat

namespace {
const int kFstatTables[] = {DBT_HAVE, DBT_LABEL, DBT_RESOLVE, DBT_LOCKS,
                            DBT_REV,  DBT_REVCX, DBT_WORKING};
enum { kHave, kLabel, kResolve, kLocks, kRev, kRevcx, kWorking };
}  // namespace

DmFstat::DmFstat(DmPathMaps *m, const DmFstatOptions &o, Error *e)
    : DmQuery(kDmReasonNoSuchFiles), maps(m), options(o) {
  if (e->Test()) return;
  probe = o.changeGiven || maps->RevCount();
  const MapApi *scan = o.mappedOnly || maps->ArgIsClient() ? maps->LimitMap() : maps->LimitLHS();
  ahead.reset(new DmRemoteReadAhead(maps->Depots(), scan));
  haves.reset(new DmFstatRows(maps, DBT_HAVE, "HAcfile", "HAdfile", probe, scan));
  opened.reset(new DmFstatRows(maps, DBT_WORKING, "WOcfile", "WOdfile", probe, scan));
  ReadWindow(e);
}

void DmFstat::ReadWindow(Error *e) {
  used = 0;
  next = 0;
  DbTable *t[7];
  DmLocks locks(maps->Handle());
  ReadLock(&locks, kFstatTables, 7, t, e);
  if (e->Test()) return;
  if (!begun) {
    begun = 1;
    // Before the first window: this client's rows, the change's
    // revisions, and the count against the maximum.
    DbPipe *have = new DmPipeHave(t[kHave], maps);
    have = new DbPipeMapCheck(have, "HAdfile", maps->AccessMap(), 0, kDmReasonNotOnClient);
    haves->ReadStrays(have, t[kRev], e);
    DbPipe *work = new DmPipeWorking(t[kWorking], maps);
    work = new DbPipeMapCheck(work, "WOdfile", maps->AccessMap(), 0, nullptr);
    opened->ReadStrays(work, t[kRev], e);
    if (options.changeGiven) SubmittedIn(t[kRevcx], options.change, &submitted, e);
    if (!e->Test() && maps->MaxResults()) {
      // The same windows, counted: the walk proper starts afresh.
      int counted = 0;
      do {
        Walk(t, &counted, e);
      } while (!e->Test() && window.more);
      window.started = 0;
      window.last.Clear();
      window.more = 0;
      haves->Restart();
      opened->Restart();
    }
    if (e->Test()) return;
  }
  Walk(t, nullptr, e);
}

DbRecordArray *DmFstat::WindowRevisions(DbTable *const *t, Error *e) {
  const MapApi *scan =
      options.mappedOnly || maps->ArgIsClient() ? maps->LimitMap() : maps->LimitLHS();
  DbPipe *revs = RevSide(maps, scan, t[kHave], t[kLabel], t[kRev], &window);
  revs = new DmPipeWindow(revs, "REdfile", &window);
  if (options.changeGiven) revs = new RevInSet(revs, &submitted);
  DbRecordArray *windowRevs = revs->Fill(e);
  delete revTop;
  revTop = revs;
  if (!e->Test()) return windowRevs;
  delete windowRevs;
  return nullptr;
}

void DmFstat::TranslateWindow(const DbRecordArray &revs) {
  MapList *view = maps->LimitMap();
  if (clients.size() < (size_t)revs.Count()) clients.resize((size_t)revs.Count());
  mapped.assign((size_t)revs.Count(), 0);
  for (int i = 0; i < revs.Count(); i++) {
    const DmrRev *r = (const DmrRev *)revs.Get(i);
    mapped[(size_t)i] = view->Translate(0, r->REdfile, &clients[(size_t)i]) >= 0;
  }
}

void DmFstat::Walk(DbTable *const *t, int *counted, Error *e) {
  int counting = counted != nullptr;
  const StrPtr &clientName = maps->Client()->ClientName();
  StrBuf from(window.last);
  DbRecordArray *windowRevs = WindowRevisions(t, e);
  if (!windowRevs) return;
  const StrPtr *to = window.more ? &window.last : nullptr;
  TranslateWindow(*windowRevs);
  DbRecordArray *haveRows = haves->Window(t[kHave], *windowRevs, clients, mapped, to, e);
  DbRecordArray *workRows = opened->Window(t[kWorking], *windowRevs, clients, mapped, to, e);
  DbPipe *left = new DbPipeArray(windowRevs);
  int haveAt = 0, openedAt = 0;
  DbPipe *have = new WindowSlice(haveRows, "HAdfile", &haveAt, &window);
  DbPipe *work = new WindowSlice(workRows, "WOdfile", &openedAt, &window);
  DbPipeJoin *inner, *outer;
  if (probe) {
    inner = new DbPipeProbeJoin(left, have, "REdfile/HAdfile");
    outer = new DbPipeProbeJoin(inner, work, "REdfile/WOdfile");
  } else {
    inner = new DbPipeFullJoin(left, have, left, "REdfile/HAdfile");
    outer = new DbPipeFullJoin(inner, work, left, "REdfile/WOdfile");
  }
  std::unique_ptr<DbPipe> joined(outer);
  int haveOffset = inner->RightOffset(), workingOffset = outer->RightOffset();

  // The opens of the window's files, read in one pass and looked up per
  // file: the files come by the thousand, the opens seldom.
  DbRecord lockOrder;
  lockOrder.SetOrder(DmSchema(DBT_LOCKS), dbTables()[DBT_LOCKS].keyOrderText);
  std::unique_ptr<DbRecordArray> opens;
  if (!counting) {
    opens.reset(OpensOf(t[kLocks], from, to, e));
    delete others;
    others = new DbRecordArray(DmSchema(DBT_LOCKS), 0);
  }
  if (e->Test()) return;
  DbPipeDb resolveScan(t[kResolve]);
  void *rec = outer->Schema()->NewRecord();
  int maximum = maps->MaxResults();
  size_t revAt = 0;
  while (outer->Get(rec, e)) {
    int sides = JoinedSides(probe, inner, outer);
    if (!sides) continue;
    // The revisions come in the window's order, each once.
    const StrBuf *client = nullptr;
    if (sides & 1) {
      if (mapped[revAt]) client = &clients[revAt];
      revAt++;
    }
    if (zqdebug.GetLevel(DT_DM) > 3 && !counting) {
      printf("fstat %d: ", sides);
      outer->Schema()->Dump(rec);
    }
    if (options.onClientOnly && !(sides & 2)) continue;
    if (options.openedOnly && !(sides & 4)) continue;
    if (counting) {
      if (maximum && *counted >= maximum) {
        e->Set(ErrDbArray::TooLarge) << maximum;
        break;
      }
      (*counted)++;
      continue;
    }
    // The records of the window before are used again: their buffers
    // keep their room.
    if (used == files.size()) files.emplace_back();
    DmpFstat &f = files[used++];
    FillFile(rec, sides, haveOffset, workingOffset, client, &f);
    AddOthers(*opens, lockOrder, clientName, &f, others);
    CountUnresolved(&resolveScan, &f, e);
    if (e->Test()) {
      used--;
      break;
    }
  }
  outer->Schema()->FreeRecord(rec);
}

DmFstat::~DmFstat() {
  delete others;
  delete revTop;
}

const DmpFstat *DmFstat::NextFile(Error *e) {
  while (next >= (int)used && window.more && !e->Test()) ReadWindow(e);
  if (e->Test() || next >= (int)used) return nullptr;
  handed++;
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
  if (handed || used) return;
  DmReportEmpty(e, revTop, 0, defaultReason, arg, nullptr);
}

// DmFiles

DmFiles::DmFiles(DmPathMaps *m, Error *e) : DmQuery(kDmReasonNoSuchFiles), maps(m) {
  if (e->Test()) return;
  ahead.reset(new DmRemoteReadAhead(maps->Depots(), DmRevisionScanMap(maps)));
  ReadWindow(e);
}

DmFiles::~DmFiles() {}

void DmFiles::ReadWindow(Error *e) {
  static const int kTables[] = {DBT_HAVE, DBT_LABEL, DBT_REV};
  DbTable *t[3];
  DmLocks locks(maps->Handle());
  ReadLock(&locks, kTables, 3, t, e);
  if (e->Test()) return;
  // Before the first window: more revisions than the maximum fail the
  // command before any is handed out.
  int maximum = maps->MaxResults();
  if (maximum && !window.started) {
    DbPipeMaxResults count(DmRevisionScan(maps, t[0], t[1], t[2], 0, &window), maximum);
    void *rec = count.Schema()->NewRecord();
    while (count.Get(rec, e)) {
    }
    count.Schema()->FreeRecord(rec);
    if (e->Test()) return;
  }
  Drain(new DmPipeWindow(DmRevisionScan(maps, t[0], t[1], t[2], 0, &window), "REdfile", &window), 0,
        e);
  CheckRecordSize(sizeof(DmrRev), "DmrRev");
}

void DmFiles::Format(const void *rec, StrBuf *out) const {
  const DmrRev *r = (const DmrRev *)rec;
  out->Set(r->REdfile);
  RevisionTail(r->RErev, r->REaction, r->REchange, r->REtype, out);
}

// DmHave

DmHave::DmHave(DmPathMaps *m, Error *e) : DmQuery(kDmReasonNotOnClient), maps(m) {
  if (e->Test()) return;
  ReadWindow(e);
}

void DmHave::ReadWindow(Error *e) {
  static const int kTables[] = {DBT_HAVE};
  DbTable *t[1];
  DmLocks locks(maps->Handle());
  ReadLock(&locks, kTables, 1, t, e);
  if (e->Test()) return;
  Drain(new DmPipeWindow(new DmPipeHave(t[0], maps), "HAcfile", &window), 0, e);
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

namespace {

const int kOpenedTables[] = {DBT_LOCKS, DBT_WORKING};

// Rows a read of one run takes at most.
const int kOpenedRefill = 1000;

// Key (depot file, client, client file) a against b.
int OpenedCompare(const StrPtr &ad, const StrPtr &ac, const StrPtr &af, const StrPtr &bd,
                  const StrPtr &bc, const StrPtr &bf) {
  int c = strcmp(ad.Text(), bd.Text());
  if (!c) c = strcmp(ac.Text(), bc.Text());
  if (!c) c = strcmp(af.Text(), bf.Text());
  return c;
}
int OpenedCompare(const DmrWorking &a, const DmrWorking &b) {
  return OpenedCompare(a.WOdfile, a.WOclient, a.WOcfile, b.WOdfile, b.WOclient, b.WOcfile);
}

// The working rows of a stretch of the table, from a client file (or after
// it) up to an end; aimed afresh for each read.
class OpenedRunRows : public DbPipe {
 public:
  explicit OpenedRunRows(DbTable *t) : DbPipe(t->Schema()), table(t) {}
  void Aim(const StrPtr &from, int after, const StrPtr &to, int toIn) {
    DmrWorking k;
    schema->SetLow(&k);
    k.WOcfile.Set(from);
    table->Position(&k);
    at.Set(from);
    past = after;
    end.Set(to);
    endIn = toIn;
    ended = 0;
  }
  int Get(void *rec, Error *e) override {
    while (!ended && !e->Test() && table->Scan(rec, e)) {
      const DmrWorking *w = (const DmrWorking *)rec;
      int c = strcmp(w->WOcfile.Text(), end.Text());
      if (c > 0 || (!c && !endIn)) break;
      if (past && w->WOcfile == at) continue;
      return 1;
    }
    ended = 1;
    return 0;
  }

 private:
  DbTable *table;
  StrBuf at, end;
  int past = 0;
  int endIn = 0;
  int ended = 1;
};

}  // namespace

// A window's rows: the runs merged by their next rows, up to window.files
// rows; sets window.more when rows are left. A run's next row is handed
// out once the one after it is read, so that a run out of order is split
// before its greater row goes out.
class DmOpenedMerge : public DbPipe {
 public:
  DmOpenedMerge(DmOpened *query, DbTable *working)
      : DbPipe(working->Schema()), q(query), rows(new OpenedRunRows(working)) {
    selected.reset(q->Selected(rows, working, 0));
    size_t n = q->heap.size() ? q->heap.size() : 1;
    refill = (int)std::max((size_t)1, std::min((size_t)kOpenedRefill, q->window.files / n));
    q->window.more = 0;
  }

  int Get(void *rec, Error *e) override {
    while (!e->Test() && !q->heap.empty()) {
      int i = q->heap.front();
      Grow();
      if (!Buffered(i)) {
        // Read again in this window: the rows may have changed since the
        // head was read.
        Pop();
        if (Fill(i, e)) {
          Head(i);
          Push(i);
        }
        continue;
      }
      if (at[(size_t)i] + 1 >= buffers[(size_t)i]->Count() && !dry[(size_t)i]) {
        Fill(i, e);
        continue;
      }
      if (passed >= q->window.files) {
        q->window.more = 1;
        return 0;
      }
      Pop();
      buffers[(size_t)i]->Get(rec, at[(size_t)i]++);
      const DmrWorking *w = (const DmrWorking *)rec;
      DmOpened::Run &r = q->runs[(size_t)i];
      r.at.Set(w->WOcfile);
      r.past = 1;
      if (Buffered(i)) {
        Head(i);
        Push(i);
      }
      // A row behind the rows handed out (opened since the runs were
      // found) is passed over.
      if (q->lastCfile.Length() && OpenedCompare(w->WOdfile, w->WOclient, w->WOcfile, q->lastDfile,
                                                 q->lastClient, q->lastCfile) <= 0)
        continue;
      q->lastDfile.Set(w->WOdfile);
      q->lastClient.Set(w->WOclient);
      q->lastCfile.Set(w->WOcfile);
      passed++;
      count++;
      return 1;
    }
    return 0;
  }

 private:
  // The heap orders the runs by their next rows, least first.
  struct Later {
    const std::vector<DmOpened::Run> *runs;
    bool operator()(int a, int b) const {
      const DmOpened::Run &x = (*runs)[(size_t)a], &y = (*runs)[(size_t)b];
      return OpenedCompare(x.headDfile, x.headClient, x.headCfile, y.headDfile, y.headClient,
                           y.headCfile) > 0;
    }
  };
  void Pop() {
    std::pop_heap(q->heap.begin(), q->heap.end(), Later{&q->runs});
    q->heap.pop_back();
  }
  void Push(int i) {
    q->heap.push_back(i);
    std::push_heap(q->heap.begin(), q->heap.end(), Later{&q->runs});
  }
  // Room for the runs split off since.
  void Grow() {
    size_t n = q->runs.size();
    if (buffers.size() >= n) return;
    buffers.resize(n);
    at.resize(n, 0);
    dry.resize(n, 0);
  }
  int Buffered(int i) const {
    const DbRecordArray *b = buffers[(size_t)i].get();
    return b && at[(size_t)i] < b->Count();
  }
  void Head(int i) {
    const DmrWorking *w = (const DmrWorking *)buffers[(size_t)i]->Get(at[(size_t)i]);
    DmOpened::Run &r = q->runs[(size_t)i];
    r.headDfile.Set(w->WOdfile);
    r.headClient.Set(w->WOclient);
    r.headCfile.Set(w->WOcfile);
  }
  // Reads on the run's rows after those buffered (keeping the one not yet
  // handed out): 0 when none is buffered. A row below the one before
  // ends the run there and starts a new one, put in the heap.
  int Fill(int i, Error *e) {
    // A split grows the buffers: the array stays where it is.
    if (!buffers[(size_t)i]) buffers[(size_t)i].reset(new DbRecordArray(schema, 0));
    DbRecordArray *b = buffers[(size_t)i].get();
    DmrWorking w, prior;
    int kept = Buffered(i);
    if (kept) b->Get(&prior, b->Count() - 1);
    b->Clear();
    at[(size_t)i] = 0;
    if (kept) b->Append(&prior);
    {
      const DmOpened::Run &r = q->runs[(size_t)i];
      if (kept)
        rows->Aim(prior.WOcfile, 1, r.end, r.endIn);
      else
        rows->Aim(r.at, r.past, r.end, r.endIn);
    }
    int added = 0;
    while (added < refill && selected->Get(&w, e)) {
      if (b->Count() && OpenedCompare(w, *(const DmrWorking *)b->Get(b->Count() - 1)) < 0) {
        Split(i, w);
        break;
      }
      b->Append(&w);
      added++;
    }
    if (!added) dry[(size_t)i] = 1;
    return b->Count() > 0 && !e->Test();
  }
  void Split(int i, const DmrWorking &w) {
    DmOpened::Run tail;
    tail.at.Set(w.WOcfile);
    tail.end.Set(q->runs[(size_t)i].end);
    tail.endIn = q->runs[(size_t)i].endIn;
    tail.headDfile.Set(w.WOdfile);
    tail.headClient.Set(w.WOclient);
    tail.headCfile.Set(w.WOcfile);
    DmOpened::Run &r = q->runs[(size_t)i];
    r.end.Set(w.WOcfile);
    r.endIn = 0;
    dry[(size_t)i] = 1;
    q->runs.push_back(tail);
    Grow();
    Push((int)q->runs.size() - 1);
  }

  DmOpened *q;
  OpenedRunRows *rows;  // owned by selected
  std::unique_ptr<DbPipe> selected;
  std::vector<std::unique_ptr<DbRecordArray>> buffers;
  std::vector<int> at;
  std::vector<char> dry;  // no rows after those buffered
  int refill;
  int passed = 0;
};

DmOpened::DmOpened(DmPathMaps *m, const DmOpenedOptions &o, Error *e)
    : DmQuery(kDmReasonNotOpened), maps(m), options(o), all(o.allClients) {
  if (e->Test()) return;
  if (!all) {
    client.Set(maps->Client()->ClientName());
    user.Set(maps->Client()->UserName());
  }
  if (all) defaultReason = kNotOpenedAnywhere;
  if (o.changeGiven) key.WOchange = o.change;
  ReadWindow(e);
}

DmOpened::~DmOpened() {}

DbPipe *DmOpened::Selected(DbPipe *in, DbTable *working, int scan) {
  DbPipe *p;
  if (!all) {
    if (scan) {
      delete in;
      p = new DmPipeWorking(working, maps);
    } else {
      p = new DbPipeMapCheck(in, "WOcfile", maps->PathRHS(), 1, kDmReasonNotOpened);
      p = new DbPipeMapCheck(p, "WOdfile", maps->LimitLHS(), 0, kDmReasonNotOpened);
    }
  } else {
    const MapApi *limit = maps->ArgIsClient() ? maps->LimitMap() : maps->LimitLHS();
    p = new DbPipeMapCheck(in, "WOdfile", limit, 0, kNotOpenedAnywhere);
  }
  if (options.changeGiven) p = new DbPipeRestrict(p, &key, "WOchange");
  return p;
}

void DmOpened::FindRuns(DbTable *working, Error *e) {
  firstPass.reset(Selected(new DbPipeDb(working), working, 1));
  DmrWorking w, prior;
  while (firstPass->Get(&w, e)) {
    if (runs.empty() || OpenedCompare(w, prior) < 0) {
      if (runs.size()) runs.back().end.Set(w.WOcfile);
      runs.emplace_back();
      Run &r = runs.back();
      r.at.Set(w.WOcfile);
      r.headDfile.Set(w.WOdfile);
      r.headClient.Set(w.WOclient);
      r.headCfile.Set(w.WOcfile);
    }
    prior = w;
  }
  if (runs.size()) {
    runs.back().end.Set(prior.WOcfile);
    runs.back().endIn = 1;
  }
  for (size_t i = 0; i < runs.size(); i++) heap.push_back((int)i);
  std::make_heap(heap.begin(), heap.end(), [this](int a, int b) {
    const Run &x = runs[(size_t)a], &y = runs[(size_t)b];
    return OpenedCompare(x.headDfile, x.headClient, x.headCfile, y.headDfile, y.headClient,
                         y.headCfile) > 0;
  });
}

void DmOpened::ReadWindow(Error *e) {
  DbTable *t[2];
  DmLocks locks(maps->Handle());
  ReadLock(&locks, kOpenedTables, 2, t, e);
  if (e->Test()) return;
  if (!begun) {
    begun = 1;
    FindRuns(t[1], e);
    if (e->Test()) return;
  }
  DbPipe *p = new DmOpenedMerge(this, t[1]);
  p = new DbPipeProbeJoin(p, new DbPipeDb(t[0]), "WOdfile/LOdfile,WOclient/LOclient");
  Drain(p, 0, e);
  CheckRecordSize(sizeof(DmpOpened), "DmpOpened");
}

void DmOpened::CheckEmpty(const StrPtr *arg, Error *e) {
  if (handed || Count()) return;
  DmReportEmpty(e, firstPass.get(), 0, defaultReason, arg, nullptr);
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
  // The join leaves the next locks row in place when the file has none.
  const DmrLocks &l = o->locks;
  if (l.LOislocked && l.LOdfile == w.WOdfile && l.LOclient == w.WOclient) out->Append(" *locked*");
}
