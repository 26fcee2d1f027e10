// Review reports: submitted changes with their users, the users whose review subscriptions match a
// change or files, and the reader's mark of the event log.

#include "dmreview.h"

#include <cstring>

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbpipeback.h"
#include "dbpipemap.h"
#include "dbtableset.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "dmpathmaps.h"
#include "maplist.h"

// DmReview

DmReview::DmReview(DmHandle *h, int first, int last, Error *e) : DmQuery(nullptr) {
  if (e->Test()) return;
  static const int kTables[] = {DBT_USER, DBT_CHANGE};
  DbTable *t[2];
  DmLocks locks(h);
  ReadLock(&locks, kTables, 2, t, e);
  if (e->Test()) return;
  // db.change runs newest first: one scan from the last number down to
  // the first, sorted back into ascending order.
  static DbRecordLayout *layout = [] {
    DbRecordLayout *l = new DbRecordLayout;
    l->CopyOf(*DmSchema(DBT_CHANGE));
    l->AppendRecord(*DmSchema(DBT_USER));
    return l;
  }();
  DbRecordArray found(layout, 0);
  DbPipeDb changes(t[1]);
  DmrChange key;
  key.CHchange = last;
  changes.Position(&key);
  DbPipeDb users(t[0]);
  DmpReview r;
  while (first <= last && changes.Get(&r.change, e) && r.change.CHchange >= first) {
    if (r.change.CHchange > last || r.change.CHstatus != 1) continue;
    DmrUser ukey;
    ukey.USuser.Set(r.change.CHuser);
    users.Position(&ukey);
    if (!users.Get(&r.user, e) || r.user.USuser != r.change.CHuser) {
      r.user = DmrUser();
      r.user.USuser.Set(r.change.CHuser);
      r.user.USemail.Set(r.change.CHuser);
      r.user.USfullname.Set(r.change.CHuser);
    }
    if (e->Test()) break;
    found.Append(&r);
  }
  results = new DbRecordArray(layout, 0);
  for (int i = found.Count() - 1; i >= 0; i--) results->Append(found.Get(i));
  CheckRecordSize(sizeof(DmpReview), "DmpReview");
}

void DmReview::Format(const void *rec, StrBuf *out) const {
  const DmpReview *r = (const DmpReview *)rec;
  out->Set(r->change.CHchange ? "Change " : "Default change");
  if (r->change.CHchange) out->Append(FmtInt(r->change.CHchange));
  out->Append(" ");
  out->Append(r->user.USuser);
  out->Append(" <");
  out->Append(r->user.USemail);
  out->Append("> (");
  out->Append(r->user.USfullname);
  out->Append(")");
}

// DmReviews

namespace {

// The review rows whose pattern meets the part of the limit the caller
// may see: a pattern that only meets what protections exclude names a
// reviewer of hidden files, which is as hidden as the files.
class VisibleReviews : public DbPipeThru {
 public:
  VisibleReviews(DbPipe *in, const MapList *l) : DbPipeThru(in), limit(l) {}
  int Get(void *rec, Error *e) override {
    while (input->Get(rec, e)) {
      MapList one;
      one.Insert(((const DmrReview *)rec)->RVdfile, StrRef());
      MapList *j = MapList::Join(&one, 0, limit, 0);
      int visible = !j->IsEmpty();
      delete j;
      if (visible) {
        count++;
        return 1;
      }
    }
    return 0;
  }

 private:
  const MapList *limit;
};

}  // namespace

DmReviews::DmReviews(DmPathMaps *maps, const DmReviewsOptions &o, Error *e) : DmQuery(nullptr) {
  if (e->Test()) return;
  DmHandle *h = maps->Handle();
  if (o.changeGiven) {
    // The change's files and every user, read under the locks; each
    // user's review map is then read by the handle on its own.
    DbRecordArray *files = nullptr, *users = nullptr;
    {
      static const int kTables[] = {DBT_USER, DBT_REVCX};
      DbTable *t[2];
      DmLocks locks(h);
      ReadLock(&locks, kTables, 2, t, e);
      if (e->Test()) return;
      DbPipeDb *cx = new DbPipeDb(t[1]);
      DmrRevcx xkey;
      xkey.RXchange = o.change;
      cx->Position(&xkey);
      DbPipeRestrict1 fp(cx, &xkey, "RXchange");
      files = fp.Fill(e);
      DbPipeDb up(t[0]);
      users = up.Fill(e);
    }
    // Only the files the caller may list say who reviews the change.
    DbRecordArray *seen = new DbRecordArray(DmSchema(DBT_REVCX), 0);
    for (int j = 0; files && j < files->Count(); j++)
      if (maps->ListMap()->Check(0, ((const DmrRevcx *)files->Get(j))->RXdfile) >= 0)
        seen->Append(files->Get(j));
    delete files;
    files = seen;
    results = new DbRecordArray(DmSchema(DBT_USER), 0);
    for (int i = 0; !e->Test() && files->Count() && i < users->Count(); i++) {
      const DmrUser *u = (const DmrUser *)users->Get(i);
      MapList *map = h->GetReviewMap(u->USuser, e);
      if (!map) continue;
      for (int j = 0; j < files->Count(); j++) {
        if (map->Check(0, ((const DmrRevcx *)files->Get(j))->RXdfile) >= 0) {
          results->Append(u);
          break;
        }
      }
      delete map;
    }
    delete files;
    delete users;
    CheckRecordSize(sizeof(DmrUser), "DmrUser");
    return;
  }
  static const int kTables[] = {DBT_USER, DBT_REVIEW};
  DbTable *t[2];
  DmLocks locks(h);
  ReadLock(&locks, kTables, 2, t, e);
  if (e->Test()) return;
  const MapList *limit = maps->ArgIsClient() ? maps->LimitMap() : maps->LimitLHS();
  // A review line counts by its pattern alone, including or excluding.
  DbPipe *p = new DbPipeMapJoin(new DbPipeDb(t[1]), "RVdfile", limit, 0, nullptr);
  p = new VisibleReviews(p, limit);
  p = new DbPipeSort(p, "RVuser");
  p = new DbPipeUniq(p, "RVuser");
  p = new DbPipeSubst(p, new DbPipeDb(t[0]), "RVuser/USuser");
  Drain(p, 0, e);
  CheckRecordSize(sizeof(DmrUser), "DmrUser");
}

void DmReviews::Format(const void *rec, StrBuf *out) const {
  const DmrUser *u = (const DmrUser *)rec;
  out->Set(u->USuser);
  out->Append(" <");
  out->Append(u->USemail);
  out->Append("> (");
  out->Append(u->USfullname);
  out->Append(")");
}

// The logger mark

void DmLoggerMark(DmHandle *h, const StrPtr &counter, int value, Error *e) {
  h->SetCounter(counter, value, 0, e);
  if (e->Test()) return;
  int reset = 0;
  {
    DmLocks locks(h);
    DbTable *co = locks.GetDb(DBT_COUNTERS, 2, e);
    DbTable *lg = locks.GetDb(DBT_LOGGER, 2, e);
    if (!co || !lg) return;
    DmrCounters c;
    c.COname.Set("logger");
    if (!co->Get(&c, e) || value != c.COvalue) return;
    // The reader has handled the last entry: the log is emptied, and
    // only then may the numbering start over.
    DbRecordArray rows(DmSchema(DBT_LOGGER));
    lg->Position(nullptr);
    for (;;) {
      void *r = rows.New();
      if (!lg->Scan(r, e)) {
        rows.Pop();
        break;
      }
    }
    for (int i = 0; i < rows.Count() && !e->Test(); i++) lg->Delete(rows.Get(i), e);
    if (e->Test()) return;
    if (c.COvalue > 1073741824) {
      c.COvalue = 0;
      co->Put(&c, e);
      reset = 1;
    }
  }
  if (reset) h->SetCounter(counter, 0, 0, e);
}

// DmVerify

DmVerify::DmVerify(DmPathMaps *m, int md, Error *e)
    : DmQuery("file(s) already have digests"), maps(m), handle(m->Handle()), mode(md) {
  if (e->Test()) return;
  ahead.reset(new DmRemoteReadAhead(maps->Depots(), DmRevisionScanMap(maps)));
  ReadWindow(e);
}

DmVerify::~DmVerify() {}

void DmVerify::ReadWindow(Error *e) {
  static const int kTables[] = {DBT_HAVE, DBT_LABEL, DBT_REV};
  DbTable *t[3];
  DmLocks locks(handle);
  ReadLock(&locks, kTables, 3, t, e);
  if (e->Test()) return;
  DbPipe *p =
      new DmPipeWindow(DmRevisionScan(maps, t[0], t[1], t[2], 0, &window), "REdfile", &window);
  delete top;
  delete results;
  top = p;
  next = 0;
  results = new DbRecordArray(p->Schema(), 0);
  DmrRev r;
  while (p->Get(&r, e)) {
    int del = r.REaction == 2, stored = DigestIsSet(r.REdigest);
    int keep =
        mode == 3 || (!del && (mode == 2 || (mode == 1 && !stored) || (mode == 0 && stored)));
    if (keep) results->Append(&r);
  }
  CheckRecordSize(sizeof(DmrRev), "DmrRev");
}

void DmVerify::Format(const void *rec, const char *suffix, StrBuf *out) const {
  const DmrRev *r = (const DmrRev *)rec;
  out->Set(r->REdfile);
  out->Append(FmtRev(r->RErev));
  out->Append(" - ");
  out->Append(FmtAction(r->REaction));
  out->Append(" ");
  out->Append(FmtChangeLc(r->REchange));
  out->Append(" (");
  out->Append(FmtFileType(r->REtype));
  out->Append(") ");
  out->Append(FmtDigest(r->REdigest));
  if (suffix) {
    out->Append(" ");
    out->Append(suffix);
  }
}

const char *DmVerify::Check(DmrRev *rec, const unsigned char *computed, int readOk, int update,
                            int remote, Error *e) {
  if (!readOk) return "MISSING!";
  const char *suffix = nullptr;
  int stored = DigestIsSet(rec->REdigest);
  if (stored && DigestDiffers(rec->REdigest, computed)) {
    suffix = "BAD!";
    // The stored digest is the only record of the good content: only an
    // update replaces it.
    if (update && !remote) handle->SetRevDigest(*rec, computed, e);
  } else if (!stored && update && !remote) {
    handle->SetRevDigest(*rec, computed, e);
  }
  memcpy(rec->REdigest, computed, 16);
  return suffix;
}
