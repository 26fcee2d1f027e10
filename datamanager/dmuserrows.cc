// Handle rows of users and groups.

#include "dbfmt.h"
#include "dmhandle.h"

// A user's access time is rewritten when it is at least this old.
static const int kAccessRefresh = 300;

// Must stay the same text as kDmPasswordMask in dmuser.cc: DmUserForm::Update passes a stored
// user's mask on to PutUser, which recognises it by this.
static const char kKeepPassword[] = "******";

// Matching rows are appended; what out already holds stays.
void DmHandle::GetGroup(const StrPtr &group, DbRecordArray *out, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_GROUP, 1, e);
  if (!t) return;
  // Keyed by user first: a group's rows are found by a full scan.
  t->Position(nullptr);
  DmrGroup g;
  while (t->Scan(&g, e))
    if (g.GRgroup == group) out->Append(&g);
}

// Either list may be null. Deletes run before puts, so a row named in both ends up stored. Both
// loops stop at the first error.
void DmHandle::UpdateGroup(const DbRecordArray *del, const DbRecordArray *put, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_GROUP, 2, e);
  if (!t) return;
  for (int i = 0; del && i < del->Count() && !e->Test(); i++) t->Delete(del->Get(i), e);
  for (int i = 0; put && i < put->Count() && !e->Test(); i++) t->Put(put->Get(i), e);
}

// Returns 0 when the user is missing and on error. The checked name is left in out->USuser even
// when no row is found, and DmUserForm::Delete prints it from there.
int DmHandle::GetUser(const StrPtr &name, DmrUser *out, Error *e) {
  if (e->Test()) return 0;
  out->USuser.Set(name);
  CheckIdentifier(out->USuser, IDF_BLANK_TO_UNDERSCORE, e);
  if (e->Test()) return 0;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_USER, 1, e);
  if (!t) return 0;
  return t->Get(out, e);
}

// Returns 1 only when a row was written; 0 means unchanged or, with e set, failed. May alter u's
// password and access time.
int DmHandle::PutUser(DmrUser &u, int force, Error *e) {
  if (e->Test()) return 0;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_USER, 2, e);
  if (!t) return 0;
  DmrUser old;
  old.USuser.Set(u.USuser);
  if (!t->Get(&old, e)) {
    if (e->Test()) return 0;
    u.USaccess = Now();
  } else {
    // The mask counts as unchanged, so a form given back unedited writes nothing unless forced.
    int samePassword = u.USpassword == kKeepPassword || u.USpassword == old.USpassword;
    if (!force && samePassword && u.USemail == old.USemail && u.USfullname == old.USfullname &&
        u.USjobview == old.USjobview)
      return 0;
    u.USaccess = old.USaccess;
    // Without this the row would store the mask itself and lose the digest.
    if (u.USpassword == kKeepPassword) u.USpassword.Set(old.USpassword);
  }
  t->Put(&u, e);
  return !e->Test();
}

void DmHandle::DeleteUser(DmrUser &u, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_USER, 2, e);
  if (t) t->Delete(&u, e);
}

void DmHandle::SetUserDefaults(DmrUser &u, const StrPtr &host) {
  u.USemail.Clear();
  u.USemail << u.USuser << "@" << host;
  u.USfullname.Set(u.USuser);
  u.USjobview.Clear();
  u.USpassword.Clear();
  u.USupdate = 0;
  u.USaccess = 0;
}

// The caller sets u.USuser, the key; the rest is filled from the row, or from the defaults for a
// new user. A last access 299 seconds ago writes nothing, one 300 seconds ago is brought up to
// date.
void DmHandle::UpdateUserAccess(DmrUser &u, const StrPtr &host, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_USER, 2, e);
  if (!t) return;
  int now = Now();
  if (!t->Get(&u, e)) {
    if (e->Test()) return;
    SetUserDefaults(u, host);
    u.USupdate = now;
  } else if (now - u.USaccess < kAccessRefresh) {
    return;
  }
  u.USaccess = now;
  t->Put(&u, e);
}
