// Fixes and job lists: adding and removing a change's fixes (DmFix), the fix rows (DmFixes) and the
// jobs an expression or the changes select (DmJobs).

#include "dmfixes.h"

#include <algorithm>
#include <set>
#include <string>

#include "dbfmt.h"
#include "dbpipeback.h"
#include "dbtableset.h"
#include "dmclient.h"
#include "dmhandle.h"
#include "dmjobexpr.h"
#include "dmjobtemplate.h"
#include "dmpathmaps.h"
#include "dmpipe.h"
#include "dmxsearch.h"

// "change %d", or "default change" for 0.
static const char *ChangeWords(int change) {
  // The buffer is static, so a later call overwrites the text an earlier one returned; use each
  // result before calling again. The longest text, "change -2147483648", takes 19 bytes with its
  // terminator and fits in 32.
  static char buf[32];
  if (!change) return "default change";
  snprintf(buf, sizeof buf, "change %d", change);
  return buf;
}

// DmFix

DmFix::DmFix(DmPathMaps *m, int c, const StrPtr *s, Error *e)
    : maps(m), status("closed"), tmpl(nullptr) {
  // Either early return leaves tmpl null, which the destructor can delete without effect.
  if (e->Test()) return;
  if (!maps->Handle()->GetChange(c, &change, e)) return;
  tmpl = new DmJobTemplate(maps->Handle(), e);
  // Only a status passed in is checked against the job template; the default "closed" is used as
  // it is.
  if (s && !e->Test()) {
    status.Set(*s);
    tmpl->CheckFixStatus(status, e);
  }
}

DmFix::~DmFix() {
  delete tmpl;
}

void DmFix::AddFix(const StrPtr &job, StrBuf *msg, Error *e) {
  if (e->Test()) return;
  DmHandle *h = maps->Handle();
  DmrJob j;
  if (!h->GetJob(job, &j, DMX_CREATE_HINT, e)) return;
  // For a change in any other state the fix is recorded but the job's own status is left alone
  // here.
  if (change.CHstatus == 1) h->SetJobStatus(j.JOjob, status, e);
  h->AddFix(change, j, maps->Client()->UserName(), maps->Client()->ClientName(), status, e);
  if (e->Test()) return;
  msg->Set(j.JOjob);
  *msg << " fixed by " << ChangeWords(change.CHchange);
  if (!(status == "closed")) *msg << " (" << status << ")";
  msg->Append(".");
}

void DmFix::DeleteFix(const StrPtr &job, StrBuf *msg, Error *e) {
  if (e->Test()) return;
  DmHandle *h = maps->Handle();
  DmrJob j;
  if (!h->GetJob(job, &j, DMX_MUST_EXIST, e)) return;
  h->DeleteFix(change, j, e);
  if (e->Test()) return;
  msg->Set("Deleted fix ");
  *msg << j.JOjob << " by " << ChangeWords(change.CHchange) << ".";
}

// The fixes of the changes whose revisions the argument selects, sorted
// by job; the tables are locked by the caller.
static DbRecordArray *FixesOfFiles(DmPathMaps *maps, DbTable **t, int follow, Error *e) {
  // The tables must come as have, label, integed, rev, fixrev. The first four yield the changes,
  // and each change's number then looks up its fix rows in the fifth. The caller owns the returned
  // array, which may be null.
  DbPipe *p = new DmPipeChanges(t[0], t[1], t[2], t[3], maps, follow);
  p = new DbPipeSubst(p, new DbPipeDb(t[4]), "REchange/FXchange");
  DbRecordArray *a = p->Fill(e);
  delete p;
  if (a) {
    DbRecord order;
    order.SetOrder(DmSchema(DBT_FIXREV), "FXjob");
    a->Sort(order);
  }
  return a;
}

// DmFixes

DmFixes::DmFixes(DmPathMaps *maps, const DmFixesOptions &o, Error *e) : DmQuery(nullptr) {
  if (e->Test()) return;
  int jobGiven = o.job != nullptr, changeGiven = o.changeGiven, change = o.change;
  StrRef job;
  if (jobGiven) job.Set(*o.job);
  DmLocks locks(maps->Handle());
  DbRecordArray *found = nullptr;
  if (o.filesGiven) {
    static const int kTables[] = {DBT_HAVE, DBT_LABEL, DBT_INTEGED, DBT_REV, DBT_FIXREV};
    DbTable *t[5];
    ReadLock(&locks, kTables, 5, t, e);
    if (e->Test()) return;
    found = FixesOfFiles(maps, t, o.follow, e);
  } else {
    static const int kFix[] = {DBT_FIX}, kFixrev[] = {DBT_FIXREV};
    DbTable *t[1];
    // With a change given, the table keyed by change is read, so its fixes lie together; otherwise
    // the one keyed by job is.
    ReadLock(&locks, changeGiven ? kFixrev : kFix, 1, t, e);
    if (e->Test()) return;
    found = new DbRecordArray(DmSchema(changeGiven ? DBT_FIXREV : DBT_FIX));
    DmrFix key;
    key.FXjob.Set(job);
    key.FXchange = change;
    // An empty job sorts first: for change 12 the scan starts at that change's first fix, and with
    // neither job nor change given it starts at the top of the table.
    if (changeGiven || !jobGiven) key.FXjob.Clear();
    // Changes run downwards within a job: start above the highest.
    if (!changeGiven) key.FXchange = 0x7fffffff;
    t[0]->Position(&key);
    DmrFix f;
    while (t[0]->Scan(&f, e)) {
      // The rows are in key order, so the first one for another change or job ends the scan.
      if (changeGiven && f.FXchange != change) break;
      if (!changeGiven && jobGiven && !(f.FXjob == job)) break;
      found->Append(&f);
    }
    if (changeGiven) {
      DbRecord order;
      order.SetOrder(DmSchema(DBT_FIXREV), "FXjob");
      found->Sort(order);
    }
  }
  // The maximum applies to this array only, so rows read into found but filtered out below do not
  // count towards it.
  results = new DbRecordArray(DmSchema(DBT_FIX), maps->MaxResults());
  for (int i = 0; found && !e->Test() && i < found->Count(); i++) {
    const DmrFix *f = (const DmrFix *)found->Get(i);
    // Still needed after the scans: the file branch ignores both job and change, and the change
    // scan ignores the job.
    if (jobGiven && !(f->FXjob == job)) continue;
    if (changeGiven && f->FXchange != change) continue;
    if (!results->Append(f, e)) break;
  }
  delete found;
  CheckRecordSize(sizeof(DmrFix), "DmrFix");
}

void DmFixes::Format(const void *rec, StrBuf *out) const {
  const DmrFix *f = (const DmrFix *)rec;
  out->Set(f->FXjob);
  *out << " fixed by " << ChangeWords(f->FXchange) << " on " << FmtDay(f->FXdate) << " by "
       << f->FXuser << "@" << f->FXclient;
  if (!(f->FXstatus == "closed")) *out << " (" << f->FXstatus << ")";
}

// DmJobs

DmJobs::DmJobs(DmPathMaps *maps, const DmJobsOptions &o, DmJobTemplate *t, Error *e)
    : DmQuery(nullptr), tmpl(t) {
  if (e->Test()) return;
  const StrPtr *expr = o.expr;
  DmHandle *h = maps->Handle();
  std::vector<std::string> names;
  std::set<std::string> selected;
  if (expr) {
    JobExpr *root = JobExpr::Parse(*expr, e);
    DbRecordArray *hits = root ? DmxSearch::Search(h, root, tmpl->GetSpec(), e) : nullptr;
    delete root;
    // The set drops duplicate names and keeps them ascending, which gives the order of the list
    // when no files are given.
    for (int i = 0; hits && !e->Test() && i < hits->Count(); i++) {
      selected.insert(hits->Field(0).GetData(hits->Get(i)));
    }
    delete hits;
    if (e->Test()) return;
  }
  DmLocks locks(h);
  static const int kTables[] = {DBT_HAVE, DBT_LABEL, DBT_INTEGED, DBT_REV, DBT_JOB, DBT_FIXREV};
  DbTable *tb[6];
  ReadLock(&locks, kTables, 6, tb, e);
  if (e->Test()) return;
  DbTable *job = tb[4];
  if (o.filesGiven) {
    // FixesOfFiles expects fixrev fifth, so the job table at index 4 is left out.
    DbTable *ft[5] = {tb[0], tb[1], tb[2], tb[3], tb[5]};
    DbRecordArray *fixes = FixesOfFiles(maps, ft, o.follow, e);
    for (int i = 0; fixes && !e->Test() && i < fixes->Count(); i++) {
      const DmrFix *f = (const DmrFix *)fixes->Get(i);
      std::string n(f->FXjob.Text(), f->FXjob.Length());
      // With both files and an expression, a job must satisfy both.
      if (!expr || selected.count(n)) names.push_back(n);
    }
    delete fixes;
  } else if (expr) {
    names.assign(selected.begin(), selected.end());
  } else {
    job->Position(nullptr);
    DmrJob j;
    while (job->Scan(&j, e)) names.push_back(std::string(j.JOjob.Text(), j.JOjob.Length()));
  }
  if (e->Test()) return;
  // Reversing comes before the limit is applied: of jobs a, b and c with most at 2, the result is
  // c, b rather than b, a.
  if (o.reverse) std::stable_sort(names.begin(), names.end(), std::greater<std::string>());
  results = new DbRecordArray(DmSchema(DBT_JOB), maps->MaxResults());
  for (const auto &n : names) {
    // Counting results rather than names means a name without a job row does not use up the limit.
    if (o.most > 0 && results->Count() >= o.most) break;
    DmrJob j;
    j.JOjob.Set(n.c_str(), (int)n.size());
    // A missing row without an error, such as a fix whose job is not in the table, is skipped.
    if (!job->Get(&j, e)) {
      if (e->Test()) break;
      continue;
    }
    if (!results->Append(&j, e)) break;
  }
  CheckRecordSize(sizeof(DmrJob), "DmrJob");
}

void DmJobs::FormatJob(const void *rec, int longForm, StrBuf *out) const {
  // The signature has no way to report an error, so a formatting failure is dropped and out keeps
  // whatever was written.
  Error ignored;
  if (longForm)
    tmpl->FormatLong(*(const DmrJob *)rec, out, &ignored);
  else
    tmpl->FormatShort(*(const DmrJob *)rec, out, &ignored);
}
