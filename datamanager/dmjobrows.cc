// Handle rows of jobs, their text index and fixes.

#include "dbfmt.h"
#include "dmhandle.h"
#include "dmwordlist.h"

// Reads and writes the rows behind jobs: the job row, its older full description, the word index,
// the stored status text and the fixes that tie jobs to changes. Each method returns at once when
// e already holds an error, so callers can chain calls and test e afterwards. Tables are opened
// through a local DmLocks, with 1 for reading and 2 for writing. A fix lives in both DBT_FIX and
// DBT_FIXREV, and the methods that alter fixes must keep the two in step. SetJobStatus replaces
// the stored text first and then passes old and new to IndexJobWords.
int DmHandle::GetJob(const StrPtr &name, DmrJob *out, int mode, Error *e) {
  if (e->Test()) return 0;
  out->JOjob.Set(name);
  // The check runs on the copy in out, so a caller such as UpdateJob can take the name from there
  // even when no job is found.
  CheckIdentifier(out->JOjob, IDF_BLANK_TO_UNDERSCORE, e);
  if (e->Test()) return 0;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_JOB, 1, e);
  if (!t) return 0;
  if (t->Get(out, e)) return 1;
  if (e->Test()) return 0;
  if (mode == DMX_MUST_EXIST)
    e->Set(ErrDm::JobMissing) << out->JOjob;
  else if (mode == DMX_CREATE_HINT)
    e->Set(ErrDm::JobNoCreate) << out->JOjob;
  return 0;
}

// Returns 1 when the row was written. 0 means either an error or, without force, a stored row with
// the same user, status and description, so the caller must test e to tell them apart.
int DmHandle::PutJob(DmrJob &j, int force, Error *e) {
  if (e->Test()) return 0;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_JOB, 2, e);
  if (!t) return 0;
  if (!force) {
    DmrJob old;
    old.JOjob.Set(j.JOjob);
    if (t->Get(&old, e) && old.JOuser == j.JOuser && old.JOstatus == j.JOstatus &&
        old.JOdesc == j.JOdesc)
      return 0;
    if (e->Test()) return 0;
  }
  LogJob(j.JOjob);
  t->Put(&j, e);
  return !e->Test();
}

void DmHandle::DeleteJob(DmrJob &j, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_JOB, 2, e);
  if (!t) return;
  LogJob(j.JOjob);
  t->Delete(&j, e);
}

int DmHandle::GetJobDesc(const StrPtr &name, DmrJobdesc *out, Error *e) {
  if (e->Test()) return 0;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_JOBDESC, 1, e);
  if (!t) return 0;
  out->JDjob.Set(name);
  if (t->Get(out, e)) return 1;
  // Unlike a quiet GetJob, a missing description is an error here; UpgradeJob clears it and falls
  // back on the short description.
  if (!e->Test()) e->Set(ErrDm::DescMissing) << name;
  return 0;
}

void DmHandle::DeleteJobDesc(const StrPtr &name, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_JOBDESC, 2, e);
  if (!t) return;
  DmrJobdesc d;
  d.JDjob.Set(name);
  if (t->Get(&d, e)) t->Delete(&d, e);
}

// A null newText makes this a pure removal and a null oldText a pure addition. With oneWord the
// text is taken through OneWord instead of being split.
int DmHandle::IndexJobWords(const StrPtr *newText, const StrPtr *oldText, int code,
                            const StrPtr &job, Error *e, int oneWord) {
  if (e->Test()) return 0;
  WordList nw, ow;
  if (newText) oneWord ? nw.OneWord(*newText) : nw.Split(*newText);
  if (oldText) oneWord ? ow.OneWord(*oldText) : ow.Split(*oldText);
  // The lists are compared before any write; what then stands in nw is put and what stands in ow
  // is deleted.
  if (newText && oldText) nw.Difference(ow);

  DmLocks locks(this);
  DbTable *t = locks.GetDb(DBT_IXTEXT, 2, e);
  if (!t) return 0;
  DmrIxtext row;
  row.ITattr = code;
  row.ITvalue.Set(job);
  for (int i = 0; i < nw.Count() && !e->Test(); i++) {
    row.ITword.Set(nw.Word(i));
    t->Put(&row, e);
  }
  for (int i = 0; i < ow.Count() && !e->Test(); i++) {
    row.ITword.Set(ow.Word(i));
    t->Delete(&row, e);
  }
  return nw.Count() + ow.Count();
}

void DmHandle::SetJobStatus(const StrPtr &job, const StrPtr &status, Error *e) {
  if (e->Test()) return;
  LogJob(job);
  DmLocks locks(this);
  DbTable *bt = locks.GetDb(DBT_BODTEXT, 2, e);
  DbTable *ix = locks.GetDb(DBT_IXTEXT, 2, e);
  if (!bt || !ix) return;
  DmrBodtext body;
  body.BTkey.Set(job);
  body.BTattr = kDmJobStatusCode;
  int found = bt->Get(&body, e);
  if (e->Test() || (found && body.BTtext == status)) return;
  // The old text is copied before BTtext is overwritten, because the index needs it to drop the
  // old word.
  StrBuf old(body.BTtext);
  if (found) {
    bt->Delete(&body, e);
    if (e->Test()) return;
  }
  body.BTtext.Set(status);
  bt->Put(&body, e);
  if (e->Test()) return;
  // The status is one word, lower-cased as a search looks it up.
  IndexJobWords(&status, found ? &old : nullptr, kDmJobStatusCode, job, e, 1);
}

void DmHandle::AddFix(const DmrChange &c, const DmrJob &j, const StrPtr &user, const StrPtr &client,
                      const StrPtr &status, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *jt = locks.GetDb(DBT_JOB, 1, e);
  DbTable *fx = locks.GetDb(DBT_FIX, 2, e);
  DbTable *fr = locks.GetDb(DBT_FIXREV, 2, e);
  if (!jt || !fx || !fr) return;
  DmrJob job;
  job.JOjob.Set(j.JOjob);
  if (!jt->Get(&job, e)) {
    if (!e->Test()) e->Set(ErrDm::JobMissing) << j.JOjob;
    return;
  }
  LogJob(j.JOjob);
  LogChange(c.CHchange);
  DmrFix f;
  f.FXjob.Set(j.JOjob);
  f.FXchange = c.CHchange;
  f.FXdate = Now();
  f.FXstatus.Set(status);
  f.FXclient.Set(client);
  f.FXuser.Set(user);
  fx->Put(&f, e);
  if (!e->Test()) fr->Put(&f, e);
}

void DmHandle::DeleteFix(const DmrChange &c, const DmrJob &j, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *fx = locks.GetDb(DBT_FIX, 2, e);
  DbTable *fr = locks.GetDb(DBT_FIXREV, 2, e);
  if (!fx || !fr) return;
  DmrFix f;
  f.FXjob.Set(j.JOjob);
  f.FXchange = c.CHchange;
  // Get fills in the rest of the record from job and change, so the same f can then be deleted
  // from the second table.
  if (!fx->Get(&f, e) || !fx->Delete(&f, e)) {
    if (!e->Test()) e->Set(ErrDm::NoSuchFix);
    return;
  }
  LogJob(j.JOjob);
  LogChange(c.CHchange);
  fr->Delete(&f, e);
}

void DmHandle::RenumberFix(DmrFix &f, int newChange, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *fx = locks.GetDb(DBT_FIX, 2, e);
  DbTable *fr = locks.GetDb(DBT_FIXREV, 2, e);
  if (fx && fr) {
    fx->Delete(&f, e);
    if (!e->Test()) fr->Delete(&f, e);
    if (!e->Test()) {
      // The change number is part of the key, so both old rows must be gone before it is altered;
      // afterwards f no longer names them. The caller's f keeps the new number.
      f.FXchange = newChange;
      fx->Put(&f, e);
    }
    if (!e->Test()) fr->Put(&f, e);
  }
  LogJob(f.FXjob);
}

void DmHandle::DeleteJobFixes(const StrPtr &job, Error *e) {
  if (e->Test()) return;
  DmLocks locks(this);
  DbTable *fx = locks.GetDb(DBT_FIX, 2, e);
  DbTable *fr = locks.GetDb(DBT_FIXREV, 2, e);
  if (!fx || !fr) return;
  DbRecordArray fixes(DmSchema(DBT_FIX));
  DmrFix key;
  key.FXjob.Set(job);
  // FXchange sorts descending: the lowest key holds the highest number.
  key.FXchange = 0x7FFFFFFF;
  fx->Position(&key);
  for (;;) {
    DmrFix *f = (DmrFix *)fixes.New();
    // The scan ends at the first row of another job, at the end of the table or on an error. The
    // record just added holds no fix of this job then, and is popped.
    if (!fx->Scan(f, e) || f->FXjob != job) {
      fixes.Pop();
      break;
    }
  }
  // Deletion waits until the scan is over, so the table is not changed under its own cursor. A
  // scan error leaves e set and this loop deletes nothing.
  for (int i = 0; i < fixes.Count() && !e->Test(); i++) {
    DmrFix *f = (DmrFix *)fixes.Get(i);
    fx->Delete(f, e);
    if (!e->Test()) fr->Delete(f, e);
    if (!e->Test()) LogChange(f->FXchange);
  }
  if (!e->Test()) LogJob(job);
}
