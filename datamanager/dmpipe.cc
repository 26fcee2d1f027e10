// The data manager's own query stages: recurring chains over the tables packaged as single pipes
// for the report queries and file operations.

#include "dmpipe.h"

#include <cstring>
#include <memory>

#include "dbfmt.h"
#include "dbtable.h"
#include "dbtables.h"
#include "debug.h"
#include "dmpathmaps.h"
#include "dmquery.h"
#include "dmrevspec.h"

const ErrorId ErrDmPipe::TooTwisted = {ErrorOf(E_FATAL, 0, 0, 6, 0),
                                       "Client map too twisted for directory list."};

const char *const kDmReasonNoSuchFiles = "no such file(s)";
const char *const kDmReasonNotOnClient = "file(s) not on client";
const char *const kDmReasonNotOpened = "file(s) not opened on this client";
const char *const kDmReasonNotOpenedEdit = "file(s) not opened for edit";

namespace {

// A thru stage that counts what it passes and carries a reason: it gives
// a stage that does not count (a lookup) the reason rule's answer.
class Counted : public DbPipeThru {
 public:
  Counted(DbPipe *in, const char *r) : DbPipeThru(in) { SetReason(r); }
  int Get(void *rec, Error *e) override {
    if (!input->Get(rec, e)) return 0;
    count++;
    return 1;
  }
};

// Key specification and reason of a restriction, by kind and operator.
struct Restriction {
  const char *key;
  const char *reason;
};

const Restriction kRestrictions[][6] = {
    // kind 0: unused
    {},
    // 1 revision number
    {{"RErev", "no file(s) at that revision"},
     {"RErev", "no file(s) at that revision"},
     {"RErev=g", "no revision(s) above that revision"},
     {"RErev=G", "no revision(s) above that revision"},
     {"RErev=l", "no revision(s) below that revision"},
     {"RErev=L", "no revision(s) below that revision"}},
    // 2 change
    {{"REchange=l", "no file(s) at that changelist number"},
     {"REchange", "no file(s) at that changelist number"},
     {"REchange=g", "no revision(s) above those at that changelist number"},
     {"REchange=G", "no revision(s) above those at that changelist number"},
     {"REchange=l", "no file(s) at that changelist number"},
     {"REchange=L", "no revision(s) below those at that changelist number"}},
    // 3 date
    {{"REdate=l", "no file(s) as of that date"},
     {"REdate", "no file(s) as of that date"},
     {"REdate=g", "no revision(s) after that date"},
     {"REdate=G", "no revision(s) after that date"},
     {"REdate=l", "no revision(s) before that date"},
     {"REdate=L", "no revision(s) before that date"}},
    // 4 label
    {{"RErev/LArev", "file(s) not in label"},
     {"RErev/LArev", "file(s) not in label"},
     {"RErev/LArev=g", "no revision(s) above those in label"},
     {"RErev/LArev=G", "no revision(s) above those in label"},
     {"RErev/LArev=l", "no revision(s) below those in label"},
     {"RErev/LArev=L", "no revision(s) below those in label"}},
    // 5 client, 6 have
    {{"RErev/HArev", "file(s) not on client"},
     {"RErev/HArev", "file(s) not on client"},
     {"RErev/HArev=g", "no revision(s) above those on client"},
     {"RErev/HArev=G", "no revision(s) above those on client"},
     {"RErev/HArev=l", "no revision(s) below those on client"},
     {"RErev/HArev=L", "no revision(s) below those on client"}},
    {{"RErev/HArev", "file(s) not on client"},
     {"RErev/HArev", "file(s) not on client"},
     {"RErev/HArev=g", "no revision(s) above those on client"},
     {"RErev/HArev=G", "no revision(s) above those on client"},
     {"RErev/HArev=l", "no revision(s) below those on client"},
     {"RErev/HArev=L", "no revision(s) below those on client"}},
    // 7 head: no stage
    {},
    // 8 action; ">" and "<" have no key (the parser refuses operators here)
    {{"REaction", "no file(s) with that action"},
     {"REaction", "no file(s) with that action"},
     {"REaction", "no file(s) with that action"},
     {nullptr, nullptr},
     {"REaction", "no file(s) with that action"},
     {nullptr, nullptr}},
};

// A stage keeping the records whose path the table maps; both map stages
// take the same table, path column and direction.
DbPipe *ScanAndCheck(DbPipe *in, const char *field, const MapApi *m, int dir, const char *r) {
  DbPipe *p = new DbPipeMapScan(in, field, m, dir, r);
  return new DbPipeMapCheck(p, field, m, dir, r);
}

// One label's rows (db.label is keyed by name, then file) in file order,
// looked up by file: Position takes the file from the key's LAfile. cur
// is the first row of the label whose file is not below lo (end: there is
// none), so the revisions of one file need no read. The files asked for
// mostly rise: when no other stage reads the table (alone), a lookup reads
// on a few rows from cur before it descends the tree again; otherwise
// (a range of two labels) every read positions the table first.
class LabelRows : public DbPipe {
 public:
  LabelRows(DbTable *t, const StrPtr &name, int alone)
      : DbPipe(t->Schema()),
        alone(alone),
        table(t),
        nameField(schema->FindField("LAname")),
        file(schema->FindField("LAfile")),
        name(name) {
    cur = schema->NewRecord();
  }
  ~LabelRows() override { schema->FreeRecord(cur); }

  void Position(const void *key) override {
    const char *f = file->GetData(key);
    pending = 1;
    if (started && strcmp(f, lo.Text()) >= 0 && (end || strcmp(f, file->GetData(cur)) <= 0)) {
      lo.Set(f);
      return;
    }
    if (alone && started && !end && strcmp(f, lo.Text()) >= 0) {
      for (int step = 0; step < kSteps; step++) {
        Read();
        if (end || strcmp(file->GetData(cur), f) >= 0) {
          lo.Set(f);
          return;
        }
      }
    }
    Seek(f, 0);
  }

  int Get(void *rec, Error *e) override {
    if (!started) Seek("", 0);
    // On from the row handed out last.
    if (!pending && !end) {
      if (alone) {
        Read();
      } else {
        StrBuf at(file->GetData(cur));
        Seek(at.Text(), 1);
      }
    }
    pending = 0;
    if (failed.Test()) *e = failed;
    if (end || e->Test()) return 0;
    lo.Set(file->GetData(cur));
    schema->CopyRecord(rec, cur);
    count++;
    return 1;
  }

  const char *Reason(int) override { return nullptr; }

 private:
  // cur: the label's first row at or after file f (after, with past).
  void Seek(const char *f, int past) {
    started = 1;
    pending = 1;
    schema->SetLow(cur);
    nameField->GetStrBuf(cur)->Set(name);
    file->GetStrBuf(cur)->Set(f);
    lo.Set(f);
    table->Position(cur);
    do {
      Read();
    } while (!end && past && strcmp(file->GetData(cur), lo.Text()) <= 0);
  }
  // cur: the table's next row; end past the label's last.
  void Read() {
    end = !table->Scan(cur, &failed) || strcmp(nameField->GetData(cur), name.Text()) != 0;
  }

  static const int kSteps = 8;
  const int alone;

  DbTable *table;
  const DbField *nameField;
  const DbField *file;
  StrBuf name;
  void *cur;
  StrBuf lo;
  Error failed;
  int started = 0;
  int pending = 0;
  int end = 0;
};

// A client's have rows sorted by depot file, read whole when the stage is
// made: the scan that looks revisions up in them may itself be reading
// db.have (a client argument walks the client's rows), and a table has one
// cursor, which the rows' read would move from under it.
class HaveRows : public DbPipeSort {
 public:
  HaveRows(DbPipe *in, const char *orderSpec) : DbPipeSort(in, orderSpec) { Read(&failed); }
  int Get(void *rec, Error *e) override {
    if (failed.Test()) {
      *e = failed;
      return 0;
    }
    return DbPipeSort::Get(rec, e);
  }

 private:
  Error failed;
};

// The have rows a #have or @client element looks revisions up in, in
// client-file order: another client's rows, or this client's inside the
// argument.
DbPipe *ClientRows(DbTable *have, const DmRevSpec *r, DmPathMaps *maps, const char *reason) {
  if (r->kind == DRK_CLIENT)
    return ScanAndCheck(new DbPipeDb(have), "HAcfile", r->clientMap, 1, reason);
  DbPipe *h = ScanAndCheck(new DbPipeDb(have), "HAcfile", maps->PathRHS(), 1, reason);
  return new DbPipeMapCheck(h, "HAdfile", maps->LimitLHS(), 0, reason);
}

// Whether the rows' depot files rise strictly (each file on one row).
int InDepotOrder(DbPipe *rows, Error *e) {
  std::unique_ptr<DbPipe> p(rows);
  const DbRecord *schema = p->Schema();
  const DbField *dfile = schema->FindField("HAdfile");
  void *row = schema->NewRecord();
  StrBuf last;
  int started = 0, rising = 1;
  while (rising && p->Get(row, e)) {
    if (started && strcmp(dfile->GetData(row), last.Text()) <= 0) rising = 0;
    started = 1;
    last.Set(dfile->GetData(row));
  }
  schema->FreeRecord(row);
  return rising && !e->Test();
}

// A client's have rows whose depot files rise with their client files,
// looked up by depot file (Position takes it from the key's HAdfile) as
// the revision scan's files rise: each lookup reads on from the row before
// instead of sorting the rows. The window's first lookup reads on from the
// window's haveFrom (the client's first row in the first window); each
// lookup of a file the window kept leaves there the last row before it,
// so the next window starts at most a few rows back. Owns the rows.
class HaveInOrder : public DbPipe {
 public:
  HaveInOrder(DbPipe *in, DmWindow *w)
      : DbPipe(in->Schema()),
        rows(in),
        window(w),
        dfile(schema->FindField("HAdfile")),
        cfile(schema->FindField("HAcfile")),
        cur(schema->NewRecord()) {
    if (window->started) from.Set(window->haveFrom);
  }
  ~HaveInOrder() override {
    schema->FreeRecord(cur);
    delete rows;
  }

  void Position(const void *key) override {
    const char *f = dfile->GetData(key);
    // The file looked up before was kept: the next window starts at or
    // after the row before it.
    if (started && window->started && strcmp(lo.Text(), window->last.Text()) <= 0)
      window->haveFrom.Set(beforeLo);
    if (!started || strcmp(f, lo.Text()) < 0) Start();
    while (!end && strcmp(dfile->GetData(cur), f) < 0) {
      before.Set(cfile->GetData(cur));
      Read();
    }
    lo.Set(f);
    beforeLo.Set(before);
    pending = 1;
  }

  int Get(void *rec, Error *e) override {
    if (!started) {
      Start();
    } else if (!pending && !end) {
      before.Set(cfile->GetData(cur));
      Read();
    }
    if (failed.Test()) *e = failed;
    if (end || e->Test()) return 0;
    if (!pending) {
      lo.Set(dfile->GetData(cur));
      beforeLo.Set(before);
    }
    pending = 0;
    schema->CopyRecord(rec, cur);
    count++;
    return 1;
  }

  const char *Reason(int) override { return nullptr; }

 private:
  // cur: the first row at or after the window's start.
  void Start() {
    started = 1;
    before.Set(from);
    schema->SetLow(cur);
    cfile->GetStrBuf(cur)->Set(from);
    rows->Position(cur);
    Read();
  }
  void Read() { end = !rows->Get(cur, &failed); }

  DbPipe *rows;
  DmWindow *window;
  const DbField *dfile;
  const DbField *cfile;
  void *cur;
  StrBuf from;      // the window's start
  StrBuf before;    // the client file of the row before cur (from: none read)
  StrBuf lo;        // no row's depot file lies in [lo, cur's)
  StrBuf beforeLo;  // before, as it stood for lo
  Error failed;
  int started = 0;
  int pending = 0;
  int end = 0;
};

}  // namespace

// DmPipeRev

DmPipeRev::DmPipeRev(DbPipe *revScan, DbTable *have, DbTable *label, DmPathMaps *maps,
                     DmWindow *window)
    : DbPipeThru(revScan) {
  DbPipe *p = revScan;
  int pinned = 0;
  int labels = 0, clients = 0;
  for (int i = 0; i < maps->RevCount(); i++) {
    int k = maps->Rev(i)->kind;
    labels += k == DRK_LABEL;
    clients += k == DRK_CLIENT || k == DRK_HAVE;
  }
  for (int i = 0; i < maps->RevCount(); i++) {
    DmRevSpec *r = maps->Rev(i);
    if (r->kind < DRK_REV || r->kind > DRK_ACTION || r->kind == DRK_HEAD) continue;
    if (r->op < DRO_NONE || r->op > DRO_LT) continue;
    const Restriction &x = kRestrictions[r->kind][r->op];
    if (!x.key) continue;
    if ((r->op == DRO_NONE || r->op == DRO_EQ) && (r->kind == DRK_REV || r->kind == DRK_LABEL ||
                                                   r->kind == DRK_CLIENT || r->kind == DRK_HAVE))
      pinned = 1;

    switch (r->kind) {
      case DRK_LABEL: {
        // The label's rows are in file order: each lookup reads from the
        // revision's file.
        DbPipe *rows = new LabelRows(label, r->label->LAname, labels == 1);
        p = new Counted(new DbPipeLookup(p, rows, "REdfile/LAfile", x.key), x.reason);
        break;
      }
      case DRK_CLIENT:
      case DRK_HAVE: {
        if (window && clients == 1 && !window->haveChecked) {
          Error failed;
          window->haveChecked = 1;
          window->haveInOrder = InDepotOrder(ClientRows(have, r, maps, x.reason), &failed);
        }
        DbPipe *h = ClientRows(have, r, maps, x.reason);
        if (window && clients == 1 && window->haveInOrder) {
          h = new HaveInOrder(h, window);
        } else {
          if (window) window->files = kDmOneWindow;
          h = new HaveRows(h, "HAdfile,HAcfile");
        }
        p = new Counted(new DbPipeLookup(p, h, "REdfile/HAdfile", x.key), x.reason);
        break;
      }
      default:
        p = new DbPipeRestrict(p, r->rev, x.key);
        p->SetReason(x.reason);
        break;
    }
  }
  int a = maps->Allowance();
  if ((a == DRA_ONE || a == DRA_ANY) && !pinned) p = new DbPipeUniq(p, "REdfile");
  input = p;
}

// DmPipeRevNodelete

int DmPipeRevNodelete::Get(void *rec, Error *e) {
  while (input->Get(rec, e))
    if (((DmrRev *)rec)->REaction != 2) {
      count++;
      return 1;
    }
  return 0;
}

// DmPipeHave, DmPipeWorking

DmPipeHave::DmPipeHave(DbTable *have, DmPathMaps *maps) : DbPipeThru(nullptr) {
  DbPipe *p = ScanAndCheck(new DbPipeDb(have), "HAcfile", maps->PathRHS(), 1, kDmReasonNotOnClient);
  input = new DbPipeMapCheck(p, "HAdfile", maps->LimitLHS(), 0, kDmReasonNotOnClient);
  schema = input->Schema();
}

DmPipeWorking::DmPipeWorking(DbTable *working, DmPathMaps *maps, const char *reason)
    : DbPipeThru(nullptr) {
  DbPipe *p = ScanAndCheck(new DbPipeDb(working), "WOcfile", maps->PathRHS(), 1, reason);
  input = new DbPipeMapCheck(p, "WOdfile", maps->LimitLHS(), 0, reason);
  schema = input->Schema();
}

DmPipeWorkingEdit::DmPipeWorkingEdit(DbTable *working, DmPathMaps *maps)
    : DmPipeWorking(working, maps, kDmReasonNotOpenedEdit) {
  SetReason(kDmReasonNotOpenedEdit);
}

int DmPipeWorkingEdit::Get(void *rec, Error *e) {
  while (input->Get(rec, e)) {
    int a = ((DmrWorking *)rec)->WOaction;
    if (a == 1 || a == 4) {
      count++;
      return 1;
    }
  }
  return 0;
}

// DmPipeDirs

DmPipeDirs::DmPipeDirs(DbPipe *in, const MapApi *map, const char *pathField, const char *newField)
    : DbPipeThru(new DbPipeMapTrans(in, pathField, map, 0, nullptr, newField)),
      inSchema(in->Schema()),
      work(in->Schema()->NewRecord()),
      dirs(0) {
  source = inSchema->FindField(pathField);
  target = schema->FindField(newField);
}

DmPipeDirs::~DmPipeDirs() {
  inSchema->FreeRecord(work);
}

int DmPipeDirs::Get(void *rec, Error *e) {
  if (!input->Get(rec, e)) return 0;
  const char *t = target->GetData(rec);
  const char *cut = strstr(t, "///");
  if (!cut) return 1;
  if (++dirs > 10000) {
    e->Set(ErrDmPipe::TooTwisted);
    return 0;
  }
  StrBuf *dir = target->GetStrBuf(rec);
  dir->SetLength((int)(cut - t));
  dir->Terminate();
  // Past the rest of this directory: "0" follows "/" in byte order.
  StrBuf next(*dir);
  next.Append("0");
  inSchema->SetLow(work);
  source->SetData(work, next.Text());
  input->Position(work);
  return 1;
}

// DmPipeChanges1, DmPipeChanges2: the substitution's left input passes
// through a tap that keeps the record the substitution is working on.

int DmPipeTap::Get(void *rec, Error *e) {
  if (!input->Get(rec, e)) return 0;
  schema->CopyRecord(last, rec);
  return 1;
}

DmPipeChanges1::DmPipeChanges1(DbPipe *left, DbPipe *right, const char *keySpec)
    : DbPipeSubst(new DmPipeTap(left), right, keySpec) {
  leftRev = Tap()->Schema()->FindField("RErev");
}

int DmPipeChanges1::Get(void *rec, Error *e) {
  while (DbPipeSubst::Get(rec, e)) {
    const DmrInteged *i = (const DmrInteged *)rec;
    int how = i->INhow;
    if (how != INH_MERGE_FROM && how != INH_BRANCH_FROM && how != INH_COPY_FROM &&
        how != INH_DELETE_FROM && how != INH_EDIT_FROM)
      continue;
    if (i->INetrev == leftRev->GetInt(Tap()->Last())) return 1;
  }
  return 0;
}

DmPipeChanges2::DmPipeChanges2(DbPipe *left, DbPipe *right, const char *keySpec)
    : DbPipeSubst(new DmPipeTap(left), right, keySpec) {}

int DmPipeChanges2::Get(void *rec, Error *e) {
  const DmrInteged *i = (const DmrInteged *)Tap()->Last();
  while (DbPipeSubst::Get(rec, e)) {
    int rev = ((const DmrRev *)rec)->RErev;
    if (i->INsfrev < rev && rev <= i->INefrev) return 1;
  }
  return 0;
}

// DmPipeChanges

DbPipe *DmPipeChangeNumbers(DbTable *have, DbTable *label, DbTable *integed, DbTable *rev,
                            DmPathMaps *maps, int follow, DmWindow *window) {
  const MapApi *limit = maps->ArgIsClient() ? maps->LimitMap() : maps->LimitLHS();
  DbPipe *p = new DbPipeMapScan(new DbPipeDb(rev), "REdfile", limit, 0, kDmReasonNoSuchFiles);
  p = new DmPipeRev(p, have, label, maps, window);
  p = new DbPipeMapCheck(p, "REdfile", limit, 0, kDmReasonNoSuchFiles);
  if (follow) {
    DbPipe *seed = new DbPipeProject(p, "REdfile,RErev,REchange");
    DbPipeBack1 *back1 = new DbPipeBack1(seed);
    DbPipe *c = new DmPipeChanges1(back1, new DbPipeDb(integed), "REdfile/INtfile");
    c = new DbPipeSubSort(c, "INffile,INefrev=d");
    c = new DmPipeChanges2(c, new DbPipeDb(rev), "INffile/REdfile");
    c = new DbPipeProject(c, "REdfile,RErev,REchange", seed->Schema(), "REdfile,RErev,REchange");
    p = new DbPipeBack2(c, back1, "REdfile,RErev=d");
  }
  return new DbPipeProject(p, "REchange");
}

DmPipeChanges::DmPipeChanges(DbTable *have, DbTable *label, DbTable *integed, DbTable *rev,
                             DmPathMaps *maps, int follow)
    : DbPipeThru(nullptr) {
  DbPipe *p = DmPipeChangeNumbers(have, label, integed, rev, maps, follow);
  p = new DbPipeSort(p, "REchange=d", maps->MaxResults());
  input = new DbPipeUniq(p, "REchange");
  schema = input->Schema();
}

// DmIntegFilter

namespace {

// The first seven columns of db.resolve and db.integed rows.
enum { kTarget, kSource, kSfrev, kEfrev, kStrev, kEtrev, kHow };

int Col(const DbRecord *s, const void *rec, int i) {
  return s->Field(i).GetInt(rec);
}

}  // namespace

DmIntegFilter::DmIntegFilter(DbPipe *requested, DbPipe *recorded, const char *probeSpec)
    : DbPipeThru(requested),
      probe(new DbPipeProbe(requested->Schema(), recorded, probeSpec)),
      credit(recorded->Schema()->NewRecord()) {}

DmIntegFilter::~DmIntegFilter() {
  probe->Schema()->FreeRecord(credit);
  delete probe;
}

int DmIntegFilter::Get(void *rec, Error *e) {
  const DbRecord *cs = probe->Schema();
  int trace = zqdebug.GetLevel(DT_DM) > 3;
  while (input->Get(rec, e)) {
    if (trace) {
      printf("debit: ");
      schema->Dump(rec);
    }
    int targetRev = Col(schema, rec, kEtrev);
    int low = Col(schema, rec, kSfrev);
    int high = Col(schema, rec, kEfrev);
    int emitHigh = high;
    probe->Position(rec);
    while (probe->Get(credit, e)) {
      if (trace) {
        printf("credit: ");
        cs->Dump(credit);
      }
      targetRev = Col(cs, credit, kEtrev);
      int how = Col(cs, credit, kHow);
      int s = Col(cs, credit, kSfrev), t = Col(cs, credit, kEfrev);
      switch (how) {
        case INH_BRANCH_FROM:
        case INH_BRANCH_INTO:
        case INH_COPY_FROM:
        case INH_COPY_INTO:
          if (t > low) low = t;
          continue;
        case INH_IGNORED:
        case INH_IGNORED_BY:
        case INH_DELETE_FROM:
        case INH_DELETE_INTO:
          if (t >= emitHigh && s < emitHigh) emitHigh = s;
          break;
        case INH_MERGE_FROM:
        case INH_MERGE_INTO:
        case INH_EDIT_FROM:
          break;
        default:
          continue;
      }
      if (s <= low && t > low) low = t;
      if (t >= high && s < high) high = s;
    }
    if (e->Test()) return 0;
    if (low < high) {
      schema->Field(kSfrev).SetInt(rec, low);
      schema->Field(kEfrev).SetInt(rec, emitHigh);
      schema->Field(kStrev).SetInt(rec, 0);
      schema->Field(kEtrev).SetInt(rec, targetRev);
      ((DmrResolve *)rec)->RSbrev = low;
      count++;
      return 1;
    }
  }
  return 0;
}

// DmResolveOpen

void DmResolveOpen::Set(const DmrWorking &w, int r1, int r2) {
  source = w;
  rev1 = r1;
  rev2 = r2;
  pending = 1;
}

int DmResolveOpen::Get(void *rec, Error *) {
  if (!pending) return 0;
  pending = 0;
  DmrResolve *r = (DmrResolve *)rec;
  r->RStfile = source.WOcfile;
  r->RSffile = source.WOdfile;
  r->RSsfrev = rev1;
  r->RSbrev = rev1;
  r->RSefrev = rev2;
  r->RSstrev = 0;
  r->RSetrev = 0;
  r->RShow = INH_IGNORED;
  r->RSres = source.WOaction == 2 ? 3 : 0;
  r->RSbfile = source.WOdfile;
  return 1;
}
