// Handle rows of depots, domains and the state of files.

#include "dbfmt.h"
#include "dmclient.h"
#include "dmhandle.h"

// A domain's access time is rewritten when it is at least this old.
static const int kAccessRefresh = 300;

// Depots.

static void DefaultDepot(DmrDepot *d) {
  d->DPname.Set("depot");
  d->DPtype = 0;
  d->DPaddr.Clear();
  d->DPmap.Set("depot/...");
}

// The caller owns the array and must delete it. Null comes back only with e set, since even an
// empty table yields the default depot.
DbRecordArray *DmHandle::GetDepots(Error *e) {
  if (e->Test()) return nullptr;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_DEPOT, 1, e);
  if (!t) return nullptr;
  DbRecordArray *a = new DbRecordArray(DmSchema(DBT_DEPOT));
  int haveDefault = 0;
  t->Position(nullptr);
  for (;;) {
    // Rows are scanned straight into a new array slot, so the slot made for the scan that finds
    // nothing has to be popped again.
    DmrDepot *d = (DmrDepot *)a->New();
    if (!t->Scan(d, e)) {
      a->Pop();
      break;
    }
    if (d->DPname == "depot") haveDefault = 1;
  }
  if (e->Test()) {
    delete a;
    return nullptr;
  }
  // A stored row named "depot" wins over the default one. Otherwise the default is appended at the
  // end, and the sort puts it back in key order.
  if (!haveDefault) {
    DmrDepot d;
    DefaultDepot(&d);
    a->Append(&d);
    a->Sort(*dbTables()[DBT_DEPOT].keyOrder);
  }
  return a;
}

// Looks up stored rows only, without the default that GetDepots adds. With a mode other than the
// two tested below, a missing depot returns 0 and leaves e clear.
int DmHandle::GetDepot(const StrPtr &name, DmrDepot *out, int mode, Error *e) {
  if (e->Test()) return 0;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_DEPOT, 1, e);
  if (!t) return 0;
  out->DPname.Set(name);
  if (t->Get(out, e)) return 1;
  if (e->Test()) return 0;
  if (mode == DMX_MUST_EXIST)
    e->Set(ErrDm::DepotMissing) << name;
  else if (mode == DMX_CREATE_HINT)
    e->Set(ErrDm::DepotNoCreate) << name;
  return 0;
}

// Returns 1 only when a row was written. An unchanged row gives 0 just as a failure does, so
// callers tell them apart by e.
int DmHandle::PutDepot(DmrDepot &d, Error *e) {
  if (e->Test()) return 0;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_DEPOT, 2, e);
  if (!t) return 0;
  DmrDepot old;
  old.DPname.Set(d.DPname);
  int stored = t->Get(&old, e);
  if (stored && old.DPtype == d.DPtype && old.DPaddr == d.DPaddr && old.DPmap == d.DPmap) return 0;
  // Only a new name is checked; a depot already stored can be changed whatever its name.
  if (!stored) DmCheckNewDomainName(d.DPname, e);
  if (e->Test()) return 0;
  t->Put(&d, e);
  return !e->Test();
}

void DmHandle::DeleteDepot(DmrDepot &d, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_DEPOT, 2, e);
  if (t) t->Delete(&d, e);
}

// The name "main" gives "//main/...". The name must not live in out, which is cleared before it is
// read.
void DmHandle::NameToPath(const StrPtr &name, StrBuf *out) {
  out->Clear();
  *out << "//" << name << "/...";
}

const StrPtr &DmHandle::AllFilesPath() {
  static StrRef all("//...");
  return all;
}

// Domains.

int DmHandle::GetDomain(int type, const StrPtr &name, DmrDomain *out, int mode, Error *e) {
  if (e->Test()) return 0;
  // The lookup and the messages below use the name as CheckIdentifier leaves it in out, not the
  // argument as typed.
  out->DOname.Set(name);
  CheckIdentifier(out->DOname, IDF_BLANK_TO_UNDERSCORE, e);
  if (e->Test()) return 0;
  DmLocks locks(this);
  // Opened for writing even for a lookup, because the access time may be stored below.
  DbTable *t = locks.GetDb(DBT_DOMAIN, 2, e);
  if (!t) return 0;
  if (!t->Get(out, e)) {
    if (e->Test()) return 0;
    // The names "depot" and "typemap" stay reserved while no row holds them: asking for a client
    // called "depot" fails in every mode, even one that lets other missing names pass quietly.
    if (type != DMD_DEPOT && out->DOname == "depot")
      e->Set(ErrDm::DomainIsA) << out->DOname << "depot" << FmtDomainTypeLc(type);
    else if (type != DMD_TYPEMAP && out->DOname == "typemap")
      e->Set(ErrDm::DomainIsA) << out->DOname << "typemap" << FmtDomainTypeLc(type);
    else if (mode == DMX_MUST_EXIST)
      e->Set(ErrDm::DomainMissing) << FmtDomainType(type) << out->DOname;
    else if (mode == DMX_CREATE_HINT)
      e->Set(ErrDm::DomainNoCreate) << FmtDomainType(type) << out->DOname << FmtDomainTypeLc(type);
    return 0;
  }
  // Domains of all types share one set of names, so a row of another type is an error in every
  // mode. By now out holds that other row.
  if (out->DOtype != type) {
    e->Set(ErrDm::DomainIsA) << out->DOname << FmtDomainTypeLc(out->DOtype)
                             << FmtDomainTypeLc(type);
    return 0;
  }
  // Only this mode counts as a use of the domain. With a stored time of 1000, a call at 1299
  // writes nothing and one at 1300 stores the new time.
  if (mode == DMX_CREATE_HINT) {
    int now = Now();
    if (now - out->DOaccess >= kAccessRefresh) {
      out->DOaccess = now;
      t->Put(out, e);
    }
  }
  return !e->Test();
}

// Returns 1 for a client or label, and sets isClient only then. An unusable or missing name, or
// another type, gives 0 without an error.
int DmHandle::TouchDomain(const StrPtr &name, int *isClient, Error *e) {
  if (e->Test()) return 0;
  DmrDomain d;
  d.DOname.Set(name);
  // A separate error keeps a malformed name from failing the caller's command; it simply counts as
  // not found.
  Error ie;
  CheckIdentifier(d.DOname, IDF_BLANK_TO_UNDERSCORE, &ie);
  if (ie.Test()) return 0;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_DOMAIN, 2, e);
  if (!t || !t->Get(&d, e)) return 0;
  if (d.DOtype != DMD_CLIENT && d.DOtype != DMD_LABEL) return 0;
  int now = Now();
  if (now - d.DOaccess >= kAccessRefresh) {
    d.DOaccess = now;
    t->Put(&d, e);
  }
  *isClient = d.DOtype == DMD_CLIENT;
  return !e->Test();
}

// Returns 1 only when the row was written; 0 with e clear means nothing differed and force was not
// given.
int DmHandle::PutDomain(DmrDomain &d, int force, Error *e) {
  if (e->Test()) return 0;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_DOMAIN, 2, e);
  if (!t) return 0;
  DmrDomain old;
  old.DOname.Set(d.DOname);
  if (!t->Get(&old, e)) {
    DmCheckNewDomainName(d.DOname, e);
    if (e->Test()) return 0;
    d.DOaccess = Now();
  } else {
    if (!force && old.DOhost == d.DOhost && old.DOmount == d.DOmount && old.DOowner == d.DOowner &&
        old.DOoptions == d.DOoptions && old.DOdesc == d.DOdesc)
      return 0;
    // Saving a domain is not an access: the stored time replaces whatever the caller had in d.
    d.DOaccess = old.DOaccess;
  }
  t->Put(&d, e);
  return !e->Test();
}

void DmHandle::DeleteDomain(DmrDomain &d, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_DOMAIN, 2, e);
  if (t) t->Delete(&d, e);
}

// File state.

static void PutOrDelete(DmHandle *h, int table, int op, void *row, Error *e) {
  if (e->Test()) return;
  DmLocks locks(h);
  DbTable *t = locks.GetDb(table, 2, e);
  if (!t) return;
  if (op == DMO_DELETE)
    t->Delete(row, e);
  else
    t->Put(row, e);
}

void DmHandle::UpdateHave(int op, DmrHave &h, Error *e) {
  PutOrDelete(this, DBT_HAVE, op, &h, e);
}

void DmHandle::UpdateLabel(int op, DmrLabel &l, Error *e) {
  PutOrDelete(this, DBT_LABEL, op, &l, e);
}

// Writes the working row and the lock row made from it, so w must be complete, WOislocked
// included, before the call. If the first write fails, the lock row is left alone.
void DmHandle::PutWorking(DmrWorking &w, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *lo = locks.GetDb(DBT_LOCKS, 2, e);
  DbTable *wo = locks.GetDb(DBT_WORKING, 2, e);
  if (!lo || !wo) return;
  wo->Put(&w, e);
  if (e->Test()) return;
  DmrLocks l = LockRowOf(w);
  lo->Put(&l, e);
}

void DmHandle::PutWorkingLocked(DmrWorking &w, Error *e) {
  w.WOislocked = 1;
  PutWorking(w, e);
}

void DmHandle::PutWorkingUnlocked(DmrWorking &w, Error *e) {
  w.WOislocked = 0;
  PutWorking(w, e);
}

// Turns an open file into a stored revision. The working row goes last and each step stops on an
// error, so a failed earlier step leaves the file open.
void DmHandle::SubmitRev(DmrWorking &w, DmrLocks &l, DmrRev &r, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *lo = locks.GetDb(DBT_LOCKS, 2, e);
  DbTable *re = locks.GetDb(DBT_REV, 2, e);
  DbTable *rx = locks.GetDb(DBT_REVCX, 2, e);
  DbTable *wo = locks.GetDb(DBT_WORKING, 2, e);
  if (!lo || !re || !rx || !wo) return;
  re->Put(&r, e);
  if (e->Test()) return;
  // The change-ordered twin of the revision row; its four fields must agree with r.
  DmrRevcx cx;
  cx.RXchange = r.REchange;
  cx.RXdfile.Set(r.REdfile);
  cx.RXrev = r.RErev;
  cx.RXaction = r.REaction;
  rx->Put(&cx, e);
  if (e->Test()) return;
  lo->Delete(&l, e);
  if (e->Test()) return;
  wo->Delete(&w, e);
}

void DmHandle::PutRev(DmrRev &r, Error *e) {
  PutOrDelete(this, DBT_REV, DMO_PUT, &r, e);
}

// r needs only its key: the stored row is read over it, dropping other changes made by the caller.
// A revision that is not stored is passed over without an error.
void DmHandle::SetRevDigest(DmrRev &r, const unsigned char *digest, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_REV, 2, e);
  if (!t || !t->Get(&r, e)) return;
  for (int i = 0; i < 16; i++) r.REdigest[i] = digest[i];
  t->Put(&r, e);
}

void DmHandle::RevertFile(DmrWorking &w, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *rs = locks.GetDb(DBT_RESOLVE, 2, e);
  DbTable *lo = locks.GetDb(DBT_LOCKS, 2, e);
  DbTable *wo = locks.GetDb(DBT_WORKING, 2, e);
  if (!rs || !lo || !wo) return;

  // Collect the target's resolves first: deleting moves an open scan.
  DbRecordArray pending(DmSchema(DBT_RESOLVE));
  // With only the target file set, the key stands ahead of that file's rows; the scan then ends at
  // the first row of another file.
  DmrResolve key;
  key.RStfile.Set(w.WOcfile);
  rs->Position(&key);
  for (;;) {
    DmrResolve *r = (DmrResolve *)pending.New();
    if (!rs->Scan(r, e) || r->RStfile != w.WOcfile) {
      pending.Pop();
      break;
    }
  }
  for (int i = 0; i < pending.Count() && !e->Test(); i++) rs->Delete(pending.Get(i), e);
  if (e->Test()) return;

  DmrLocks l;
  l.LOdfile.Set(w.WOdfile);
  l.LOclient.Set(w.WOclient);
  // A missing lock row is no error, and the working row is still deleted.
  if (lo->Get(&l, e)) lo->Delete(&l, e);
  if (e->Test()) return;
  wo->Delete(&w, e);
}

void DmHandle::PutInteged(DmrInteged &i, Error *e) {
  PutOrDelete(this, DBT_INTEGED, DMO_PUT, &i, e);
}

void DmHandle::PutResolve(DmrResolve &r, Error *e) {
  PutOrDelete(this, DBT_RESOLVE, DMO_PUT, &r, e);
}

void DmHandle::DeleteResolve(DmrResolve &r, Error *e) {
  PutOrDelete(this, DBT_RESOLVE, DMO_DELETE, &r, e);
}

// Stores r, then merges its RShow into the other resolve rows of the same target file.
void DmHandle::PutResolved(DmrResolve &r, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_RESOLVE, 2, e);
  if (!t) return;
  t->Put(&r, e);
  if (e->Test()) return;

  DbRecordArray others(DmSchema(DBT_RESOLVE));
  DmrResolve key;
  key.RStfile.Set(r.RStfile);
  t->Position(&key);
  for (;;) {
    DmrResolve *o = (DmrResolve *)others.New();
    if (!t->Scan(o, e) || o->RStfile != r.RStfile) {
      others.Pop();
      break;
    }
  }
  const DbRecord &order = *dbTables()[DBT_RESOLVE].keyOrder;
  for (int i = 0; i < others.Count() && !e->Test(); i++) {
    DmrResolve *o = (DmrResolve *)others.Get(i);
    // Equal keys mean this is the row just stored, which must not be combined with itself.
    if (!DbRecord::Compare(order, o, &r, order, nullptr)) continue;
    // RShow is a single byte, so it is widened for the call and narrowed after; the row is
    // rewritten only when the call reports a result to store.
    int how = o->RShow;
    if (CombineResolveHow(&how, r.RShow)) {
      o->RShow = (unsigned char)how;
      t->Put(o, e);
    }
  }
}
