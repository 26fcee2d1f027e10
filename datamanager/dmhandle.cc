// The handle itself: journal attachment, changes and descriptions,
// counters and the event log.

#include "dmhandle.h"

#include "datetime.h"
#include "dbfmt.h"
#include "dbjournal.h"
#include "filesys.h"

// Implements the database handle's basic row operations: changes with their descriptions, named
// counters, and an event log queued in memory. Each row operation returns at once if the Error is
// already set, then takes its tables through a DmLocks on the stack, so every exit path drops the
// locks. Writing or deleting a change only queues an event; FlushLogger later turns the queue into
// numbered rows, drawing the numbers from the counter "logger". Puts and deletes reach the journal
// through the table set, which OpenJournal hands the journal pointer.
#define DM_ERR(sev, argc, gen, n) ErrorOf(sev, argc, gen, 6, n)

// The second number counts the message's parameters and must match its %1 to %3: "%1 belongs to
// client %2." has 2, "No such fix." has 0. The last number, 20 to 37 here, is different for each
// message.
const ErrorId ErrDm::ChangeUnknown = {DM_ERR(E_FAILED, 1, 2, 20), "%1 unknown."};
const ErrorId ErrDm::DescMissing = {DM_ERR(E_FATAL, 1, 0x21, 21), "%1 description missing!"};
const ErrorId ErrDm::AlreadyCommitted = {DM_ERR(E_FAILED, 1, 3, 22), "%1 is already committed."};
const ErrorId ErrDm::NotClientChange = {DM_ERR(E_FAILED, 2, 3, 23), "%1 belongs to client %2."};
const ErrorId ErrDm::NotUserChange = {DM_ERR(E_FAILED, 2, 3, 24), "%1 belongs to user %2."};
const ErrorId ErrDm::ChangeInUse = {
    DM_ERR(E_FAILED, 1, 3, 25),
    "The new change number '%1' is already in use; check the change counter."};
const ErrorId ErrDm::TooDangerous = {DM_ERR(E_FAILED, 1, 1, 26),
                                     "Too dangerous to touch counter '%1'."};
const ErrorId ErrDm::NoSuchCounter = {DM_ERR(E_FAILED, 1, 2, 27), "No such counter '%1'."};
const ErrorId ErrDm::DepotMissing = {DM_ERR(E_FAILED, 1, 2, 28), "Depot '%1' doesn't exist."};
const ErrorId ErrDm::DepotNoCreate = {DM_ERR(E_FAILED, 1, 2, 29),
                                      "Depot '%1' unknown - use 'depot' to create it."};
const ErrorId ErrDm::DomainMissing = {DM_ERR(E_FAILED, 2, 2, 30), "%1 '%2' doesn't exist."};
const ErrorId ErrDm::DomainNoCreate = {DM_ERR(E_FAILED, 3, 2, 31),
                                       "%1 '%2' unknown - use '%3' command to create it."};
const ErrorId ErrDm::DomainIsA = {DM_ERR(E_FAILED, 3, 3, 32), "%1 is a %2, not a %3."};
const ErrorId ErrDm::JobMissing = {DM_ERR(E_FAILED, 1, 2, 33), "Job '%1' doesn't exist."};
const ErrorId ErrDm::JobNoCreate = {DM_ERR(E_FAILED, 1, 2, 34),
                                    "Job '%1' unknown - use 'job' to create it."};
const ErrorId ErrDm::NoSuchFix = {DM_ERR(E_FAILED, 0, 2, 35), "No such fix."};
const ErrorId ErrDm::PathNotUnder = {DM_ERR(E_FAILED, 2, 3, 36), "Path '%1' is not under '%2'."};
const ErrorId ErrDm::MappingNotUnder = {DM_ERR(E_FAILED, 2, 3, 37),
                                        "Mapping '%1' is not under '%2'."};

// The event queue uses the schema of db.logger, so FlushLogger can copy a queued record straight
// into a table row.
DmHandle::DmHandle(DbTableDesc *t, int count)
    : tables(new DbTableSet(t ? t : dbTables(), count)),
      events(new DbRecordArray(DmSchema(DBT_LOGGER))),
      journal(nullptr),
      fixedNow(0) {}

DmHandle::~DmHandle() {
  // Tables may still hold the journal pointer: close the journal only
  // after nothing can write to it, but delete it first as the owner order
  // says; the table set is never used in between.
  tables->SetJournal(nullptr);
  delete journal;
  delete events;
  delete tables;
}

int DmHandle::Now() const {
  // 0 means "not fixed", so time 0 itself cannot be fixed.
  if (fixedNow) return fixedNow;
  int t;
  SetDateNow(t);
  return t;
}

void DmHandle::OpenJournal(const char *name, Error *e) {
  if (e->Test()) return;
  DbJournalFile *j = new DbJournalFile(FST_ATEXT);
  j->SetName(name && *name ? name : "journal");
  // Only the default name is optional: a missing "journal" leaves the handle as it was, with no
  // error, while a missing file that was named is created by the open below.
  if (!(name && *name) && !(j->Stat() & FSF_EXISTS)) {
    delete j;
    return;
  }
  j->Perms(FPM_RW);
  j->Open(FOM_WRITE, e);
  if (e->Test()) {
    delete j;
    return;
  }
  // The old journal is dropped only once the new one is open, so a failed open leaves the previous
  // one attached.
  delete journal;
  journal = j;
  tables->SetJournal(j);
  // Tables opened before now would not journal: open them again.
  tables->CloseUnlocked();
}

// Changes and descriptions.

int DmHandle::GetChange(int change, DmrChange *out, Error *e) {
  if (e->Test()) return 0;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_CHANGE, 1, e);
  if (!t) return 0;
  out->CHchange = change;
  if (t->Get(out, e)) return 1;
  // Get answers 0 both for an absent row and for a failure; only an unset Error means absent, so a
  // real failure keeps its own message.
  if (!e->Test()) e->Set(ErrDm::ChangeUnknown) << FmtChange(change);
  return 0;
}

int DmHandle::GetDesc(DmrDesc *d, Error *e) {
  if (e->Test()) return 0;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_DESC, 1, e);
  if (!t) return 0;
  if (t->Get(d, e)) return 1;
  if (!e->Test()) e->Set(ErrDm::DescMissing) << FmtChange(d->DEkey);
  return 0;
}

// Both tables are locked before the first write, so failing to get either one leaves nothing
// written or queued. The description is put only after the change row, and a failed first put
// leaves the Error set for the second.
void DmHandle::PutChange(DmrChange &c, DmrDesc &d, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *ch = locks.GetDb(DBT_CHANGE, 2, e);
  DbTable *de = locks.GetDb(DBT_DESC, 2, e);
  if (!ch || !de) return;
  LogChange(c.CHchange);
  d.DEkey = c.CHkey;
  // A 40-byte description is cut to 31 bytes for the summary, a 10-byte one is kept whole; the
  // full text goes to the description row.
  int n = d.DEdesc.Length() < 31 ? d.DEdesc.Length() : 31;
  c.CHdesc.Set(d.DEdesc.Text(), n);
  ch->Put(&c, e);
  de->Put(&d, e);
}

// The tests run in a fixed order and only the first mismatch is reported: a committed change of
// another client is called committed, not foreign.
void DmHandle::CheckChange(int change, const StrPtr &client, const StrPtr &user, Error *e) {
  if (e->Test()) return;
  DmrChange c;
  if (!GetChange(change, &c, e)) return;
  if (c.CHstatus == 1)
    e->Set(ErrDm::AlreadyCommitted) << FmtChange(change);
  else if (c.CHclient != client)
    e->Set(ErrDm::NotClientChange) << FmtChange(change) << c.CHclient;
  else if (c.CHuser != user)
    e->Set(ErrDm::NotUserChange) << FmtChange(change) << c.CHuser;
}

// All refusals come before the first write. Renumbering 12 to 15 queues events for both, deletes
// row 12 and puts row 15; committing 12 as 12 queues one event and puts the row over itself. CHkey
// is carried along unchanged, so the description need not move.
void DmHandle::CommitChange(int oldNum, int newNum, int date, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_CHANGE, 2, e);
  if (!t) return;
  DmrChange c;
  c.CHchange = oldNum;
  if (!t->Get(&c, e)) {
    if (!e->Test()) e->Set(ErrDm::ChangeUnknown) << FmtChange(oldNum);
    return;
  }
  if (c.CHstatus == 1) {
    e->Set(ErrDm::AlreadyCommitted) << FmtChange(oldNum);
    return;
  }
  if (newNum != oldNum) {
    // A counter set by hand or a restored database can point at a number
    // already taken: renumbering onto it would overwrite that change.
    DmrChange taken;
    taken.CHchange = newNum;
    if (t->Get(&taken, e) || e->Test()) {
      if (!e->Test()) e->Set(ErrDm::ChangeInUse) << newNum;
      return;
    }
  }
  c.CHstatus = 1;
  c.CHdate = date;
  if (newNum != oldNum) {
    LogChange(oldNum);
    // The delete must come before CHchange is changed, while the row still carries the old number.
    t->Delete(&c, e);
    if (e->Test()) return;
    c.CHchange = newNum;
  }
  LogChange(newNum);
  t->Put(&c, e);
}

void DmHandle::DeleteChange(const DmrChange &c, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *ch = locks.GetDb(DBT_CHANGE, 2, e);
  DbTable *de = locks.GetDb(DBT_DESC, 2, e);
  if (!ch || !de) return;
  LogChange(c.CHchange);
  DmrChange row = c;
  ch->Delete(&row, e);
  DmrDesc d;
  d.DEkey = c.CHkey;
  // The description is found by CHkey, which can differ from the number after a renumbering. A
  // missing description is not an error here.
  if (!e->Test() && de->Get(&d, e)) de->Delete(&d, e);
}

// Counters.

static const char *const kGuardedCounters[] = {"change", "job", "journal", "upgrade"};

// "logger" is not guarded, so SetCounter can create it without force, and its existence is what
// makes FlushLogger write.
static int IsGuarded(const StrPtr &name) {
  for (const char *g : kGuardedCounters)
    if (name == g) return 1;
  return 0;
}

// Counter names: no leading dash, not empty, not numeric, no slash, no
// revision characters or wildcards; blanks become underscores.
static const int kCounterIdent = IDF_NAME | IDF_NO_SLASH | IDF_BLANK_TO_UNDERSCORE;

int DmHandle::NextCounter(const char *name, Error *e) {
  if (e->Test()) return 0;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_COUNTERS, 2, e);
  if (!t) return 0;
  DmrCounters c;
  c.COname.Set(name);
  // An absent counter starts from 0, so its first answer is 1; the next line keeps a failed read
  // from being taken for absence.
  if (!t->Get(&c, e)) c.COvalue = 0;
  if (e->Test()) return 0;
  c.COvalue++;
  t->Put(&c, e);
  if (e->Test()) return 0;
  Error re;
  // Released by hand rather than by the destructor so that an error at release is seen: the new
  // number is handed out only when the release succeeded.
  locks.Release(&re);
  if (re.Test()) {
    *e = re;
    return 0;
  }
  return c.COvalue;
}

void DmHandle::JournalCounter(const char *name, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_COUNTERS, 1, e);
  if (!t) return;
  DmrCounters c;
  c.COname.Set(name);
  if (!t->Get(&c, e)) c.COvalue = 0;
  if (e->Test()) return;
  c.COname.Set(name);
  t->Verify(&c, e);
}

int DmHandle::GetCounter(const StrPtr &name, Error *e) {
  if (e->Test()) return 0;
  DmrCounters c;
  c.COname.Set(name);
  // The check may rewrite the name in place, so the lookup uses c.COname and not the caller's
  // text.
  CheckIdentifier(c.COname, kCounterIdent, e);
  if (e->Test()) return 0;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_COUNTERS, 1, e);
  if (!t) return 0;
  if (!t->Get(&c, e)) return 0;
  return c.COvalue;
}

void DmHandle::SetCounter(const StrPtr &name, int value, int force, Error *e) {
  if (e->Test()) return;
  DmrCounters c;
  c.COname.Set(name);
  CheckIdentifier(c.COname, kCounterIdent, e);
  if (e->Test()) return;
  // Tested after the identifier check, so the guard sees the name as it will be stored.
  if (!force && IsGuarded(c.COname)) {
    e->Set(ErrDm::TooDangerous) << c.COname;
    return;
  }
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_COUNTERS, 2, e);
  if (!t) return;
  c.COvalue = value;
  t->Put(&c, e);
}

void DmHandle::DeleteCounter(const StrPtr &name, Error *e) {
  if (e->Test()) return;
  DmrCounters c;
  c.COname.Set(name);
  CheckIdentifier(c.COname, kCounterIdent, e);
  if (e->Test()) return;
  if (IsGuarded(c.COname)) {
    e->Set(ErrDm::TooDangerous) << c.COname;
    return;
  }
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_COUNTERS, 2, e);
  if (!t) return;
  // The message shows the name as the caller gave it, not the checked form.
  if ((!t->Get(&c, e) || !t->Delete(&c, e)) && !e->Test()) e->Set(ErrDm::NoSuchCounter) << name;
}

// Event log.

void DmHandle::QueueEvent(const char *key, const StrPtr &attr) {
  DmrLogger *l = (DmrLogger *)events->New();
  l->LGseq = 0;
  l->LGkey.Set(key);
  l->LGattr.Set(attr);
}

void DmHandle::LogChange(int change) {
  if (!change) return;
  // Number 0, the default change, is filtered out above and never reaches the queue.
  QueueEvent("change", StrNum(change));
}

void DmHandle::LogJob(const StrPtr &job) {
  QueueEvent("job", job);
}

// With the counter at 40 and the queue change 7, change 7, job a, rows 41 and 42 are written and
// the counter becomes 42. The counter table stays write-locked from read to put, so two flushes
// cannot draw the same numbers. An error while writing rows returns with the queue kept and the
// counter not advanced.
void DmHandle::FlushLogger(Error *e) {
  if (e->Test() || !events->Count()) return;
  DmLocks locks(this);
  DbTable *co = locks.GetDb(DBT_COUNTERS, 2, e);
  DbTable *lg = locks.GetDb(DBT_LOGGER, 2, e);
  if (!co || !lg) return;
  DmrCounters c;
  c.COname.Set("logger");
  // No "logger" counter means logging is off: return without an error.
  if (!co->Get(&c, e)) return;
  int seq = c.COvalue;
  const DmrLogger *last = nullptr;
  for (int i = 0; i < events->Count(); i++) {
    DmrLogger *ev = (DmrLogger *)events->Get(i);
    // Only neighbours are compared: changes 7, 8, 7 give three rows.
    if (last && ev->LGkey == last->LGkey && ev->LGattr == last->LGattr) continue;
    DmrLogger row = *ev;
    row.LGseq = seq + 1;
    lg->Put(&row, e);
    if (e->Test()) return;
    seq++;
    last = ev;
  }
  events->Clear();
  c.COvalue = seq;
  co->Put(&c, e);
}

void DmHandle::ClearLogger(Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_LOGGER, 2, e);
  if (!t) return;
  // Collect first: deleting under an open scan would move it.
  DbRecordArray rows(DmSchema(DBT_LOGGER));
  // A null position starts the scan at the table's first row.
  t->Position(nullptr);
  for (;;) {
    // The slot is added before the scan fills it, so the last one, left unfilled at the end or on
    // error, is popped. A scan error also keeps the delete loop from running.
    void *r = rows.New();
    if (!t->Scan(r, e)) {
      rows.Pop();
      break;
    }
  }
  for (int i = 0; i < rows.Count() && !e->Test(); i++) t->Delete(rows.Get(i), e);
}
