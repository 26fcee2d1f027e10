// Handle rows of ordered lists: a user's reviews, the triggers, the
// protections and the views of clients, labels and branches. Each list is
// stored one row per line under a sequence number from 0.

#include "dbfmt.h"
#include "dmhandle.h"
#include "maplist.h"

namespace {

// How one kind of list is keyed and what a rewrite compares.
struct SeqList {
  int table;
  const char *owner;  // the owner's column, or null for one list per table
  const char *seq;
  // Slots without an initializer are null, which ends the list. Eight slots therefore hold at most
  // seven columns; protections use six.
  const char *compare[8];  // null-ended
};

// Only the columns named here can make Rewrite see a difference. The key columns are left out
// because the stored row was fetched by them.
const SeqList kReviews = {DBT_REVIEW, "RVuser", "RVseq", {"RVdfile", "RVmapflag", "RVtype"}};
const SeqList kTriggers = {
    DBT_TRIGGER, nullptr, "TRseq", {"TRtrigger", "TRmapflag", "TRdfile", "TRaction"}};
const SeqList kProtections = {
    DBT_PROTECT,
    nullptr,
    "PRseq",
    {"PRgroup", "PRuser", "PRhost", "PRperm", "PRmapflag", "PRdfile"},
};
const SeqList kViews = {DBT_VIEW, "VIname", "VIseq", {"VImapflag", "VIdfile", "VIvfile"}};

// Sets the key columns and leaves the others as they were. A list kind with an owner column needs
// a non-null owner.
void SetKey(const SeqList &l, const DbRecord *s, void *rec, const StrPtr *owner, int seq) {
  if (l.owner) s->FindField(l.owner)->GetStrBuf(rec)->Set(*owner);
  s->FindField(l.seq)->SetInt(rec, seq);
}

// Deletes the rows of sequence from, from + 1, ... until one is absent.
// Answers whether any was deleted.
int DeleteFrom(const SeqList &l, DbTable *t, const StrPtr *owner, int from, Error *e) {
  const DbRecord *s = t->Schema();
  void *rec = s->NewRecord();
  int deleted = 0;
  // Relies on numbering without gaps. With rows 0 to 4 and from 3, rows 3 and 4 are deleted and
  // the missing 5 ends the loop; a row beyond a gap would not be reached.
  for (int i = from; !e->Test(); i++) {
    SetKey(l, s, rec, owner, i);
    // The whole row goes to the journal, not just its key.
    if (!t->Get(rec, e) || !t->Delete(rec, e)) break;
    deleted = 1;
  }
  // The loop leaves by break, not return, so the record is freed after an error as well.
  s->FreeRecord(rec);
  return deleted;
}

// Rows from the first line that differs from its stored row are put;
// stored rows past the list's end are deleted.
int Rewrite(DmHandle *h, const SeqList &l, const StrPtr *owner, DbRecordArray &rows, Error *e) {
  if (e->Test()) return 0;
  DmLocks locks(h);
  DbTable *t = locks.GetDb(l.table, 2, e);
  if (!t) return 0;
  const DbRecord *s = t->Schema();
  void *stored = s->NewRecord();
  int differ = 0, changed = 0;
  for (int i = 0; i < rows.Count() && !e->Test(); i++) {
    void *rec = rows.Get(i);
    // Overwrites the key in the caller's own rows: the position in the array becomes the sequence,
    // whatever the row held before.
    SetKey(l, s, rec, owner, i);
    // Once set, differ stays set and later lines are put without comparing. Rewriting A, B, C as
    // A, X, B, C keeps row 0 and puts rows 1 to 3; rewriting it as A, B puts nothing and only
    // deletes row 2.
    if (!differ) {
      // The copy carries the key into a scratch record, so the fetch doesn't overwrite the new
      // line.
      s->CopyRecord(stored, rec);
      if (!t->Get(stored, e)) {
        // An absent row counts as a difference, but a failed read does not: it ends the loop with
        // nothing put for this line.
        differ = !e->Test();
      } else {
        for (int c = 0; l.compare[c] && !differ; c++) {
          const DbField *f = s->FindField(l.compare[c]);
          differ = DbCompareField(*f, rec, *f, stored) != 0;
        }
      }
    }
    if (differ) {
      t->Put(rec, e);
      changed = 1;
    }
  }
  s->FreeRecord(stored);
  // Runs after the puts and starts at the new length, so an empty array removes the whole list.
  if (!e->Test() && DeleteFrom(l, t, owner, rows.Count(), e)) changed = 1;
  // Answers 0 on an error even if rows were put before it, so a caller has to test the error to
  // tell failure from no change.
  return e->Test() ? 0 : changed;
}

// Appends the list's rows in sequence order.
void Read(DmHandle *h, const SeqList &l, const StrPtr *owner, DbRecordArray *out, Error *e) {
  if (e->Test()) return;
  DmLocks locks(h);
  DbTable *t = locks.GetDb(l.table, 1, e);
  if (!t) return;
  const DbRecord *s = t->Schema();
  void *rec = s->NewRecord();
  SetKey(l, s, rec, owner, 0);
  // With an owner the scan starts at that owner's sequence 0; without one it starts at the head of
  // the table.
  t->Position(l.owner ? rec : nullptr);
  const DbField *of = l.owner ? s->FindField(l.owner) : nullptr;
  while (t->Scan(rec, e)) {
    // The first row of another owner ends the list, which relies on the table being ordered by
    // owner first.
    if (of && *of->GetStrBuf(rec) != *owner) break;
    out->Append(rec);
  }
  s->FreeRecord(rec);
}

void Delete(DmHandle *h, const SeqList &l, const StrPtr *owner, Error *e) {
  if (e->Test()) return;
  DmLocks locks(h);
  DbTable *t = locks.GetDb(l.table, 2, e);
  if (t) DeleteFrom(l, t, owner, 0, e);
}

}  // namespace

// Reviews.

void DmHandle::GetReviews(const StrPtr &user, DbRecordArray *out, Error *e) {
  Read(this, kReviews, &user, out, e);
}

MapList *DmHandle::GetReviewMap(const StrPtr &user, Error *e) {
  DbRecordArray rows(DmSchema(DBT_REVIEW));
  GetReviews(user, &rows, e);
  if (e->Test()) return nullptr;
  // Allocated only after the error test, so a failed read leaves nothing to free. The caller owns
  // the map.
  MapList *m = new MapList;
  for (int i = 0; i < rows.Count(); i++) {
    DmrReview *r = (DmrReview *)rows.Get(i);
    m->Insert(r->RVdfile, StrRef(), r->RVmapflag);
  }
  return m;
}

void DmHandle::CheckPathsUnder(const StrPtr &root, const DbRecordArray &rows, Error *e) {
  for (int i = 0; i < rows.Count() && !e->Test(); i++) {
    DmrReview *r = (DmrReview *)rows.Get(i);
    // The first path outside the root sets the error, which ends the loop, so one bad path is
    // reported at a time.
    if (!MapList::Match(root, r->RVdfile)) e->Set(ErrDm::PathNotUnder) << r->RVdfile << root;
  }
}

int DmHandle::PutReviews(const StrPtr &user, DbRecordArray &rows, Error *e) {
  return Rewrite(this, kReviews, &user, rows, e);
}

void DmHandle::DeleteReviews(const StrPtr &user, Error *e) {
  Delete(this, kReviews, &user, e);
}

// Triggers and protections.

void DmHandle::GetTriggers(DbRecordArray *out, Error *e) {
  Read(this, kTriggers, nullptr, out, e);
}

int DmHandle::PutTriggers(DbRecordArray &rows, Error *e) {
  return Rewrite(this, kTriggers, nullptr, rows, e);
}

void DmHandle::GetProtections(DbRecordArray *out, Error *e) {
  Read(this, kProtections, nullptr, out, e);
}

int DmHandle::PutProtections(DbRecordArray &rows, Error *e) {
  return Rewrite(this, kProtections, nullptr, rows, e);
}

// Views.

MapList *DmHandle::GetView(const StrPtr &domain, Error *e) {
  DbRecordArray rows(DmSchema(DBT_VIEW));
  Read(this, kViews, &domain, &rows, e);
  if (e->Test()) return nullptr;
  // A domain without view rows gives an empty map, not null; null means an error. The label sync
  // depends on this when it tests the view's Count.
  MapList *m = new MapList;
  for (int i = 0; i < rows.Count(); i++) {
    DmrView *v = (DmrView *)rows.Get(i);
    m->Insert(v->VIdfile, v->VIvfile, v->VImapflag);
  }
  return m;
}

MapList *DmHandle::GetBranchView(const StrPtr &branch, int mode, Error *e) {
  DmrDomain row;
  GetDomain(DMD_BRANCH, branch, &row, mode, e);
  if (e->Test()) return nullptr;
  MapList *view = GetView(branch, e);
  if (e->Test()) {
    delete view;
    return nullptr;
  }
  // Done here only; GetView hands back the lines as they are stored.
  view->Disambiguate();
  return view;
}

void DmHandle::ViewToRows(const MapList &map, DbRecordArray *out) {
  // The head is the line written last.
  for (int i = map.Count() - 1; i >= 0; i--) {
    DmrView v;
    v.VIdfile.Set(map.GetHalf(i, 0)->Text());
    v.VIvfile.Set(map.GetHalf(i, 1)->Text());
    v.VImapflag = map.GetType(i);
    // The sequence is not filled in, since Rewrite numbers rows by position. For three lines,
    // indexes 2, 1, 0 become rows 0, 1, 2, which undoes the insertion order of GetView.
    out->Append(&v);
  }
}

void DmHandle::GetViewRows(const StrPtr &domain, const StrPtr *newClient, DbRecordArray *out,
                           Error *e) {
  MapList *view = GetView(domain, e);
  if (!view) return;
  if (newClient) {
    StrBuf from, to;
    NameToPath(domain, &from);
    NameToPath(*newClient, &to);
    MapList rename;
    rename.Insert(from, to);
    // Joins the view's right half to the left half of the rename map, so the client side moves
    // from the old name to the new one. The result is a separate map, so the old view can be
    // freed.
    MapList *moved = MapList::Join2(view, 1, &rename, 0);
    delete view;
    view = moved;
  }
  ViewToRows(*view, out);
  delete view;
}

void DmHandle::CheckViewRows(const MapList &root, int oneSided, const DbRecordArray &rows,
                             Error *e) {
  // An empty root sets no limit, and then ValidateLine is skipped as well.
  if (!root.Count()) return;
  // Messages name the root's first line.
  int first = root.Count() - 1;
  for (int i = 0; i < rows.Count() && !e->Test(); i++) {
    DmrView *v = (DmrView *)rows.Get(i);
    for (int side = 0; side < (oneSided ? 1 : 2) && !e->Test(); side++) {
      const StrBuf &path = side ? v->VIvfile : v->VIdfile;
      int under = 0;
      // One matching root line is enough. Each half of the row is tested against the same half of
      // the root.
      for (int l = 0; l < root.Count() && !under; l++)
        under = MapList::Match(root.GetHalf(l, side)->Text(), path);
      if (!under) e->Set(ErrDm::MappingNotUnder) << path << root.GetHalf(first, side)->Text();
    }
    // Reached only when both halves passed the root test; one-sided rows have no right half to
    // validate.
    if (!oneSided && !e->Test()) MapList::ValidateLine(v->VIdfile, v->VIvfile, e);
  }
}

int DmHandle::PutView(const StrPtr &domain, DbRecordArray &rows, Error *e) {
  return Rewrite(this, kViews, &domain, rows, e);
}

void DmHandle::DeleteView(const StrPtr &domain, Error *e) {
  Delete(this, kViews, &domain, e);
}
