// The change form: one change's form data (ChangeSpecData) and the form object of the change and
// submit commands (DmChangeForm).

#include "dmchangeform.h"

#include <algorithm>
#include <set>
#include <string>

#include "dbfmt.h"
#include "dbrecordarray.h"
#include "dbtableset.h"
#include "dmclient.h"
#include "dmforms.h"
#include "dmhandle.h"
#include "dmjobexpr.h"
#include "dmjobtemplate.h"
#include "dmpathmaps.h"
#include "dmpipe.h"
#include "dmxsearch.h"

// Turns a change into an editable form, and an edited form back into table rows. To build a form,
// a ChangeSpecData is filled from the tables and Spec prints it through Get; to store one, Spec
// parses the text through Set into E, which Update compares with the stored change S. Update
// finishes its checks of the form before the first write, then writes the change with its
// description and the differences in jobs and files. Throughout, change 0 is the default change,
// and CHstatus is 0 for pending and 1 for submitted.
#define CF_ERR(sev, argc, generic) ErrorOf(sev, argc, generic, 6, 0)

const ErrorId ErrDmChange::DescMissing = {CF_ERR(E_FAILED, 0, 1),
                                          "Change description missing.  You must enter one."};
// The second argument of CF_ERR is the number of %n places in the text, here two, and must follow
// any change of the wording.
const ErrorId ErrDmChange::BadStatus = {CF_ERR(E_FAILED, 2, 1), "Invalid %1 '%2'."};
const ErrorId ErrDmChange::BadFixStatus = {CF_ERR(E_FAILED, 1, 1),
                                           "Job fix status must be one of %1."};
const ErrorId ErrDmChange::Committed = {CF_ERR(E_FAILED, 1, 5),
                                        "Can't update committed change %1."};
const ErrorId ErrDmChange::NoChange = {CF_ERR(E_FAILED, 0, 5),
                                       "Client, user, and status cannot be changed."};
const ErrorId ErrDmChange::NotOpened = {
    CF_ERR(E_FAILED, 0, 5),
    "Can't include file(s) not already opened.\nOpen new files with zq add, zq edit, etc."};
const ErrorId ErrDmChange::BadJobView = {CF_ERR(E_FAILED, 0, 1),
                                         "Invalid JobView.  Set with 'zq user'."};

// The code: numbers tie a field to the CF_ values below: Jobs has 7, CF_JOBS, and Files has 9,
// CF_FILES. The fields without a code stand in the order of the enum, so a field inserted among
// them has to be added there too.
const char *const DmChangeForm::kDefinition =
    "Change;rq;ro;len:10;;Date;type:date;ro;len:20;;Client;ro;len:32;;User;ro;len:32;;Status;ro;"
    "len:10;;Description;type:text;rq;;JobStatus;type:select;;Jobs;type:wlist;len:32;code:7;;"
    "Files;type:llist;len:64;code:9;;";
// Without JobStatus, Jobs moves up one place, but its explicit code 8 still selects CF_JOBS2,
// whose lines carry two words: the job and its status.
const char *const DmChangeForm::kDefinitionStatus =
    "Change;rq;ro;len:10;;Date;type:date;ro;len:20;;Client;ro;len:32;;User;ro;len:32;;Status;ro;"
    "len:10;;Description;type:text;rq;;Jobs;type:wlist;words:2;len:32;code:8;;Files;type:llist;"
    "len:64;code:9;;";
const char *const DmChangeForm::kComment =
    "# A Ostrand Change Specification.\n"
    "#\n"
    "#  Change:      The change number. 'new' on a new changelist.  Read-only.\n"
    "#  Date:        The date this specification was last modified.  Read-only.\n"
    "#  Client:      The client on which the changelist was created.  Read-only.\n"
    "#  User:        The user who created the changelist. Read-only.\n"
    "#  Status:      Either 'pending' or 'submitted'. Read-only.\n"
    "#  Description: Comments about the changelist.  Required.\n"
    "#  Jobs:        What opened jobs are to be closed by this changelist.\n"
    "#               You may delete jobs from this list.  (New changelists only.)\n"
    "#  Files:       What opened files from the default changelist are to be added\n"
    "#               to this changelist.  You may delete files from this list.\n"
    "#               (New changelists only.)\n";
// Written out by hand and not derived from the definitions above, so a field added there does not
// appear here. It lists eight fields and has no JobStatus.
const char *const DmChangeForm::kOldSpecDef =
    "8 6 Change WORD 1 1 1 10 Date WORD 2 0 1 10 Client WORD 1 0 1 64 User WORD 1 0 1 32 Status "
    "WORD 1 0 1 10 Description TEXT 1 1 0 0 Jobs WORDLIST 1 0 0 64 Files LINELIST 0 0 0 128";

// GetNew puts this text in the description and Set refuses it when it comes back unchanged. The
// comparison is exact, including the newline at the end.
static const char *const kPlaceholder = "<enter description here>\n";

// The values are written as numbers in the definitions above, so inserting or reordering entries
// changes the meaning of their code: parts.
enum {
  CF_CHANGE,
  CF_DATE,
  CF_CLIENT,
  CF_USER,
  CF_STATUS,
  CF_DESC,
  CF_JOBSTATUS,
  CF_JOBS,
  CF_JOBS2,
  CF_FILES
};

static const int kNameFlags = IDF_NAME | IDF_BLANK_TO_UNDERSCORE;

const char *DmChangeName(int change) {
  return change ? FmtChange(change) : "Default change";
}

// Checks a fix status against the job specification's statuses and
// normalises its spelling.
void ChangeSpecData::CheckFixStatus(StrBuf &status, Error *e) const {
  // Without a job template there is nothing to check against, and the status stays as typed.
  if (tmpl) tmpl->CheckFixStatus(status, e);
}

int ChangeSpecData::Get(SpecElem *field, int n, const char **words, const char **comment) {
  const char *v = nullptr;
  switch (field->code) {
    case CF_JOBS:
    case CF_JOBS2:
      if (n >= (int)jobs.size()) return 0;
      words[0] = jobs[n].job.Text();
      if (field->code == CF_JOBS2) words[1] = jobs[n].status.Text();
      if (comment && jobs[n].desc.Length()) {
        // The description on one line, without the newline that ends it.
        int len = jobs[n].desc.Length();
        while (len > 0 && jobs[n].desc.Text()[len - 1] == '\n') len--;
        // The shortened text is kept in a member because the caller reads *comment after this
        // method has returned. The next job with a description overwrites it.
        work2.Set(FmtOneLine(StrRef(jobs[n].desc.Text(), len), 31));
        *comment = work2.Text();
      }
      return 1;
    case CF_FILES:
      if (n >= (int)files.size()) return 0;
      words[0] = files[n].WOdfile.Text();
      if (comment) *comment = FmtAction(files[n].WOaction);
      return 1;
  }
  // Past the two lists a field has a single value, so any line after the first ends it.
  if (n) return 0;
  switch (field->code) {
    case CF_CHANGE:
      v = isNew ? "new" : FmtChangeNumber(change.CHchange);
      break;
    case CF_DATE:
      // An unset date becomes an empty text, which the test at the end turns into 0: the field
      // then has no value on the form.
      v = isNew || !change.CHdate ? "" : FmtDate(change.CHdate);
      break;
    case CF_CLIENT:
      v = change.CHclient.Text();
      break;
    case CF_USER:
      v = change.CHuser.Text();
      break;
    case CF_STATUS:
      v = isNew ? "new" : FmtChangeStatus(change.CHstatus);
      break;
    case CF_DESC:
      v = desc.DEdesc.Text();
      break;
    // JobStatus is only read from an edited form. It is not stored with the change, so there is no
    // value to show.
    case CF_JOBSTATUS:
      return 0;
    default:
      words[0] = "";
      return 1;
  }
  if (!v || !*v) return 0;
  words[0] = v;
  return 1;
}

// Takes one parsed value into the change. Once e is set, later values are ignored. The line number
// is not used: each job or file is appended in the order of the calls.
void ChangeSpecData::Set(SpecElem *field, int, const char **words, Error *e) {
  if (e->Test()) return;
  StrRef w(words[0]);
  switch (field->code) {
    case CF_CHANGE:
      if (w == "new")
        isNew = 1;
      else
        change.CHchange = ParseChangeNumber(w, e);
      break;
    case CF_DATE:
      change.CHdate = ParseDate(w, e);
      break;
    case CF_CLIENT:
      change.CHclient.Set(w);
      CheckIdentifier(change.CHclient, kNameFlags, e);
      break;
    case CF_USER:
      change.CHuser.Set(w);
      CheckIdentifier(change.CHuser, kNameFlags, e);
      break;
    case CF_STATUS:
      // "new" is accepted as a status only if the Change field has already set isNew, so Change
      // must be handled before Status. For a numbered change the word falls through to BadStatus.
      if (isNew && w == "new") break;
      if (w == "pending")
        change.CHstatus = 0;
      else if (w == "submitted")
        change.CHstatus = 1;
      else
        e->Set(ErrDmChange::BadStatus) << "status" << w;
      break;
    case CF_DESC:
      if (w == kPlaceholder) {
        e->Set(ErrDmChange::DescMissing);
        break;
      }
      desc.DEdesc.Set(w);
      break;
    case CF_JOBSTATUS:
      // This is the choice the constructor puts first in the list. It leaves jobStatusGiven at 0,
      // so the jobs get "closed" below.
      if (w == "(default)") break;
      jobStatusGiven = 1;
      jobStatus.Set(w);
      CheckFixStatus(jobStatus, e);
      break;
    case CF_JOBS:
    case CF_JOBS2: {
      Job j;
      j.job.Set(w);
      CheckIdentifier(j.job, IDF_BLANK_TO_UNDERSCORE, e);
      if (field->code == CF_JOBS2) {
        j.status.Set(words[1] ? words[1] : "closed");
        // An ignored job is left out of the list. On a new form this drops the suggestions of the
        // job view that the user did not touch; on an existing change the stored fix is then
        // missing from E, and JobChanges marks it for removal.
        if (j.status == "ignore") break;
        CheckFixStatus(j.status, e);
      } else {
        // The status is fixed as each job is read, so JobStatus must come before Jobs, as it does
        // in kDefinition.
        j.status.Set(jobStatusGiven ? jobStatus.Text() : "closed");
      }
      if (!e->Test()) jobs.push_back(j);
      break;
    }
    case CF_FILES: {
      DmrWorking f;
      f.WOdfile.Set(w);
      CheckIdentifier(f.WOdfile, IDF_PATH, e);
      Spec::CheckFormValue(f.WOdfile, e);
      if (!e->Test()) files.push_back(f);
      break;
    }
  }
}

DmChangeForm::DmChangeForm(DmPathMaps *m, const char *definition, const char *comment, Error *e)
    : maps(m), tmpl(nullptr), spec(definition, comment), statusOnLines(0) {
  // The definition alone decides the mode: a field with the code CF_JOBS2 means that each job line
  // has its own status.
  statusOnLines = spec.Find(CF_JOBS2) != nullptr;
  if (!e->Test()) tmpl = new DmJobTemplate(maps->Handle(), e);
  // JobStatus offers the job specification's statuses.
  SpecElem *js = spec.Find(CF_JOBSTATUS);
  if (js && tmpl && !e->Test())
    if (const SpecElem *st = tmpl->StatusElem()) {
      // Statuses of "open/closed", for example, are offered as "(default)/open/closed".
      js->values.Set("(default)");
      if (!st->values.IsEmpty()) js->values << "/" << st->values;
      js->maxLength = st->maxLength;
    }
  // Encoded last, so that specDef includes the status choices just added to the field.
  spec.Encode(&specDef);
}

DmChangeForm::~DmChangeForm() {
  delete tmpl;
}

int DmChangeForm::Load(ChangeSpecData *d, int change, Error *e) {
  DmHandle *h = maps->Handle();
  if (!h->GetChange(change, &d->change, e)) return 0;
  // The description is found by CHkey and not by the change number, so the change row has to be
  // read first.
  d->desc.DEkey = d->change.CHkey;
  return h->GetDesc(&d->desc, e);
}

void DmChangeForm::LoadFiles(ChangeSpecData *d, int defaultOfUser, Error *e) {
  if (e->Test()) return;
  DmLocks locks(maps->Handle());
  DbTable *working = locks.GetDb(DBT_WORKING, 1, e);
  if (e->Test()) return;
  DmPipeWorking wp(working, maps);
  DbRecordArray *rows = wp.Fill(e);
  for (int i = 0; !e->Test() && i < rows->Count(); i++) {
    const DmrWorking *w = (const DmrWorking *)rows->Get(i);
    // Either the user's files in the default change, or the files of the change in d whoever
    // opened them. The second case needs CHchange to be set before the call.
    if (defaultOfUser ? (w->WOchange == 0 && w->WOuser == maps->Client()->UserName())
                      : w->WOchange == d->change.CHchange)
      d->files.push_back(*w);
  }
  delete rows;
  std::sort(d->files.begin(), d->files.end(), [](const DmrWorking &a, const DmrWorking &b) {
    return a.WOdfile.Compare(b.WOdfile) < 0;
  });
}

void DmChangeForm::LoadFixes(ChangeSpecData *d, Error *e) {
  if (e->Test()) return;
  DmLocks locks(maps->Handle());
  DbTable *job = locks.GetDb(DBT_JOB, 1, e);
  DbTable *fixrev = locks.GetDb(DBT_FIXREV, 1, e);
  if (e->Test()) return;
  DmrFix key;
  key.FXchange = d->change.CHchange;
  // Positions at the first fix of the change and reads until another change number turns up. The
  // fixes are gathered first, and the second loop looks up their descriptions; a fix whose job row
  // is not found stays listed without one.
  fixrev->Position(&key);
  DmrFix f;
  while (fixrev->Scan(&f, e) && f.FXchange == key.FXchange) {
    ChangeSpecData::Job j;
    j.job.Set(f.FXjob);
    j.status.Set(f.FXstatus);
    d->jobs.push_back(j);
  }
  for (auto &j : d->jobs) {
    if (e->Test()) break;
    DmrJob row;
    row.JOjob.Set(j.job);
    if (job->Get(&row, e)) j.desc.Set(row.JOdesc);
  }
}

void DmChangeForm::LoadJobView(ChangeSpecData *d, const StrPtr &view, Error *e) {
  if (e->Test() || !view.Length() || !tmpl) return;
  // Parsing and searching report into an error of their own, so that whatever goes wrong in the
  // view reaches the user as the one message BadJobView.
  Error own;
  JobExpr *root = JobExpr::Parse(view, &own);
  DbRecordArray *hits =
      root ? DmxSearch::Search(maps->Handle(), root, tmpl->GetSpec(), &own) : nullptr;
  delete root;
  if (own.Test()) {
    delete hits;
    e->Set(ErrDmChange::BadJobView);
    return;
  }
  for (int i = 0; hits && !e->Test() && i < hits->Count(); i++) {
    DmrJob row;
    if (!maps->Handle()->GetJob(StrRef(hits->Field(0).GetData(hits->Get(i))), &row, DMX_QUIET, e))
      continue;
    ChangeSpecData::Job j;
    j.job.Set(row.JOjob);
    // Where job lines show a status, the job is only a suggestion: Set drops it unless the user
    // changes the word. With kDefinition the status is not printed, so a job left on the form
    // comes back as a job to fix.
    j.status.Set("ignore");
    j.desc.Set(row.JOdesc);
    d->jobs.push_back(j);
  }
  delete hits;
}

StrBuf *DmChangeForm::GetExisting(const StrPtr &number, int *notMine, Error *e) {
  if (e->Test()) return nullptr;
  int change = ParseChangeNumber(number, e);
  if (e->Test()) return nullptr;
  ChangeSpecData d(tmpl);
  // Load comes first because LoadFixes and LoadFiles both select by the change number it puts in
  // d. On every null return *notMine is left as it was.
  if (!Load(&d, change, e)) return nullptr;
  LoadFixes(&d, e);
  LoadFiles(&d, 0, e);
  if (e->Test()) return nullptr;
  *notMine = d.change.CHstatus == 1 || !(d.change.CHclient == maps->Client()->ClientName()) ||
             !(d.change.CHuser == maps->Client()->UserName());
  StrBuf *out = new StrBuf;
  spec.Format(&d, out);
  return out;
}

StrBuf *DmChangeForm::GetNew(int filesRequired, Error *e) {
  if (e->Test()) return nullptr;
  ChangeSpecData d(tmpl);
  d.isNew = 1;
  d.change.CHclient.Set(maps->Client()->ClientName());
  d.change.CHuser.Set(maps->Client()->UserName());
  d.desc.DEdesc.Set(kPlaceholder);
  LoadJobView(&d, maps->Client()->UserRow()->USjobview, e);
  LoadFiles(&d, 1, e);
  if (e->Test()) return nullptr;
  if (filesRequired && d.files.empty()) return nullptr;
  StrBuf *out = new StrBuf;
  spec.Format(&d, out);
  return out;
}

static bool ByDfile(const DmrWorking &a, const DmrWorking &b) {
  return a.WOdfile.Compare(b.WOdfile) < 0;
}

// Loads the stored change into S (or starts a new one) and checks that
// the edited form E may replace it; 0 with e set when not.
int DmChangeForm::CheckEdit(ChangeSpecData &E, ChangeSpecData &S, int force, Error *e) {
  DmHandle *h = maps->Handle();
  const StrPtr &client = maps->Client()->ClientName();
  const StrPtr &user = maps->Client()->UserName();
  if (!e->Test()) {
    if (!E.isNew) {
      // S gets the stored row, against which the edited fields are compared below. With force, a
      // submitted change and one of another client or user get past the next two tests.
      if (!Load(&S, E.change.CHchange, e)) return 0;
      if (!force && S.change.CHstatus == 1) e->Set(ErrDmChange::Committed) << E.change.CHchange;
      // Another client's or user's pending change is theirs to edit.
      if (!force && !e->Test()) h->CheckChange(E.change.CHchange, client, user, e);
    } else {
      // A new change has no stored row, so S is made up from the caller's own client and user. The
      // comparison below then works the same way for both cases.
      E.change.CHstatus = 0;
      S.change.CHclient.Set(client);
      S.change.CHuser.Set(user);
      S.change.CHstatus = 0;
      S.change.CHdate = h->Now();
    }
  }
  if (!e->Test()) {
    // A client or user left blank on the form means unchanged and not cleared, so it is filled in
    // before the comparison.
    if (!E.change.CHclient.Length()) E.change.CHclient.Set(S.change.CHclient);
    if (!E.change.CHuser.Length()) E.change.CHuser.Set(S.change.CHuser);
    // Without force the stored date wins over whatever the form says. With force a typed date is
    // kept, and only a missing one is filled in.
    if (!E.change.CHdate || !force) E.change.CHdate = S.change.CHdate;
  }
  // This also catches errors from parsing, since Update calls here without testing e first.
  if (e->Test()) {
    e->Set(ErrDmForm::BadSpec) << "change";
    return 0;
  }
  // Force lets the user be changed, but not the client or the status. A forced form that turns
  // user ann into bob passes; one that names another client fails.
  if (!(E.change.CHclient == S.change.CHclient) || E.change.CHstatus != S.change.CHstatus ||
      (!force && !(E.change.CHuser == S.change.CHuser))) {
    e->Set(ErrDmChange::NoChange);
    e->Set(ErrDmForm::BadSpec) << "change";
    return 0;
  }
  return 1;
}

// Jobs: fixes to add (listed in E only) and to remove (stored in S only).
void DmChangeForm::JobChanges(ChangeSpecData &E, ChangeSpecData &S,
                              std::vector<ChangeSpecData::Job> *addJobs,
                              std::vector<ChangeSpecData::Job> *dropJobs, Error *e) {
  // With statuses in play the key is job and status together. A job stored as "open" and edited to
  // "closed" then has two different keys, so it lands in both dropJobs and addJobs. Without them
  // only the job name counts, and a job still listed keeps its stored fix.
  int withStatus = statusOnLines || E.jobStatusGiven;
  auto key = [&](const ChangeSpecData::Job &j) {
    std::string k(j.job.Text());
    if (withStatus) k += std::string("\n") + j.status.Text();
    return k;
  };
  // For a new change S.jobs stays empty, so every listed job is one to add.
  if (!E.isNew) LoadFixes(&S, e);
  std::set<std::string> stored, edited;
  for (auto &j : S.jobs) stored.insert(key(j));
  for (auto &j : E.jobs) edited.insert(key(j));
  for (auto &j : E.jobs)
    if (!stored.count(key(j))) addJobs->push_back(j);
  for (auto &j : S.jobs)
    if (!edited.count(key(j))) dropJobs->push_back(j);
}

// Files: those to move out of the change (stored, no longer listed) and
// into it (listed, open in the user's default change); 0 with e set when
// a listed file is open in neither.
int DmChangeForm::FileMoves(ChangeSpecData &E, ChangeSpecData &S, std::vector<DmrWorking> *moveOut,
                            std::vector<DmrWorking> *moveIn, Error *e) {
  // The files of a submitted change are no longer open, so its file list is neither compared nor
  // checked.
  if (!E.isNew && S.change.CHstatus != 0) return 1;
  std::sort(E.files.begin(), E.files.end(), ByDfile);
  std::set<std::string> listed;
  for (auto &f : E.files) listed.insert(f.WOdfile.Text());
  if (!E.isNew) {
    // The set listed shrinks as files are accounted for, first from the change itself and then
    // from the default change. If the change holds a and b, and the form lists b and c with c in
    // the default change, a goes to moveOut, b stays and c goes to moveIn. Whatever is left over
    // is open in neither place.
    LoadFiles(&S, 0, e);
    for (auto &f : S.files) {
      if (listed.count(f.WOdfile.Text()))
        listed.erase(f.WOdfile.Text());
      else
        moveOut->push_back(f);
    }
  }
  if (!listed.empty()) {
    ChangeSpecData D(tmpl);
    LoadFiles(&D, 1, e);
    for (auto &f : D.files)
      if (listed.count(f.WOdfile.Text())) {
        listed.erase(f.WOdfile.Text());
        moveIn->push_back(f);
      }
  }
  // If reading the tables failed, files may be left over merely for that reason, so NotOpened is
  // not raised. Update finds the error in e after this call.
  if (!e->Test() && !listed.empty()) {
    e->Set(ErrDmChange::NotOpened);
    return 0;
  }
  return 1;
}

// A forced update of a submitted change dates its revisions anew.
static void RedateRevisions(DbTable *rev, DbTable *revcx, const DmrChange &change, Error *e) {
  // The index rows of the change are collected first and the revisions rewritten afterwards, one
  // lookup for each. A revision whose row is not found is skipped.
  DbRecordArray revs(DmSchema(DBT_REVCX));
  DmrRevcx key;
  key.RXchange = change.CHchange;
  if (revcx) revcx->Position(&key);
  DmrRevcx x;
  while (revcx && revcx->Scan(&x, e) && x.RXchange == change.CHchange) revs.Append(&x);
  for (int i = 0; rev && !e->Test() && i < revs.Count(); i++) {
    const DmrRevcx *r = (const DmrRevcx *)revs.Get(i);
    DmrRev row;
    row.REdfile.Set(r->RXdfile);
    row.RErev = r->RXrev;
    if (!rev->Get(&row, e)) continue;
    row.REdate = change.CHdate;
    rev->Put(&row, e);
  }
}

// "Change N updated, adding ..." or "Change N created with ...".
static void UpdateMessage(int isNew, int change, int filesIn, int filesOut, int fixesIn,
                          int fixesOut, StrBuf *msg) {
  msg->Set(DmChangeName(change));
  // Counts of zero are left out: one file added and two removed give "Change 12 updated, adding 1
  // file(s), removing 2 file(s)." A new change has nothing to remove, so its branch ignores those
  // counts.
  if (!isNew) {
    msg->Append(" updated");
    if (filesIn) *msg << ", adding " << filesIn << " file(s)";
    if (filesOut) *msg << ", removing " << filesOut << " file(s)";
    if (fixesIn) *msg << ", adding " << fixesIn << " fix(es)";
    if (fixesOut) *msg << ", removing " << fixesOut << " fix(es)";
  } else {
    msg->Append(" created");
    if (filesIn) *msg << " with " << filesIn << " open file(s)";
    if (fixesIn) *msg << " fixing " << fixesIn << " job(s)";
  }
  msg->Append(".");
}

// Runs in a fixed order: take the tables, parse, compare with the stored change, check the jobs,
// then write. The number of the change is returned and msg is filled only when all of it
// succeeded; otherwise the result is 0 with e set.
int DmChangeForm::Update(const StrPtr &text, int force, int keepOmitted, StrBuf *msg, Error *e) {
  if (e->Test()) return 0;
  DmHandle *h = maps->Handle();
  DmLocks locks(h);
  // All tables are taken before anything is read, so the checks and the writes work under the same
  // locks. The order agrees with Delete and LoadFixes; one common order is the usual guard against
  // two commands waiting for each other.
  static const int kWrite[] = {DBT_COUNTERS, DBT_REV, DBT_REVCX, DBT_WORKING, DBT_CHANGE,
                               DBT_DESC,     DBT_JOB, DBT_FIX,   DBT_FIXREV};
  Error le;
  DbTable *working = nullptr, *rev = nullptr, *revcx = nullptr;
  for (int t : kWrite) {
    // REVCX is only scanned here and is taken in mode 1, as the loading methods do; the tables in
    // mode 2 may be written.
    DbTable *tb = locks.GetDb(t, t == DBT_REVCX ? 1 : 2, &le);
    if (t == DBT_WORKING) working = tb;
    if (t == DBT_REV) rev = tb;
    if (t == DBT_REVCX) revcx = tb;
  }
  if (le.Test()) {
    *e = le;
    return 0;
  }

  ChangeSpecData E(tmpl), S(tmpl);
  StrBuf copy(text);
  spec.Parse(copy.Text(), &E, e, 1);
  if (!CheckEdit(E, S, force, e)) return 0;
  std::vector<ChangeSpecData::Job> addJobs, dropJobs;
  JobChanges(E, S, &addJobs, &dropJobs, e);
  std::vector<DmrWorking> moveOut, moveIn;
  if (!FileMoves(E, S, &moveOut, &moveIn, e)) return 0;
  // Jobs and files missing from the form then stay with the change, and only additions take
  // effect. The lists are cleared after FileMoves, so a listed file that is not open still fails
  // the update.
  if (keepOmitted) {
    dropJobs.clear();
    moveOut.clear();
  }
  if (e->Test()) return 0;

  // Every job to fix must exist before anything is written: a missing
  // one fails the update with no half-made change left behind.
  for (auto &j : addJobs) {
    DmrJob job;
    if (!h->GetJob(j.job, &job, DMX_MUST_EXIST, e)) return 0;
    // From here on the name is spelled as in the stored job row.
    j.job.Set(job.JOjob);
  }

  if (E.isNew) {
    // The counter is advanced only after all checks, so a rejected form uses up no number. A new
    // change has its number as its key; an existing one keeps the stored key, under which its
    // description is filed.
    E.change.CHchange = h->NextCounter("change", e);
    E.change.CHkey = E.change.CHchange;
  } else {
    E.change.CHkey = S.change.CHkey;
  }
  E.desc.DEkey = E.change.CHkey;
  h->PutChange(E.change, E.desc, e);
  // Removal has to come before adding. A job whose status was edited is in both lists, and
  // DeleteFix is given no status, so in the other order it would take away the fix just added.
  for (auto &j : dropJobs) {
    DmrJob job;
    job.JOjob.Set(j.job);
    h->DeleteFix(E.change, job, e);
  }
  for (auto &j : addJobs) {
    if (e->Test()) break;
    // For a submitted change the job itself gets the status at once. For a pending one the status
    // is only handed on with the fix.
    if (E.change.CHstatus == 1) h->SetJobStatus(j.job, j.status, e);
    DmrJob job;
    job.JOjob.Set(j.job);
    h->AddFix(E.change, job, maps->Client()->UserName(), maps->Client()->ClientName(), j.status, e);
  }
  for (auto &f : moveOut) {
    if (e->Test()) break;
    // Change 0 is the default change, so a file taken off the form stays open and only changes its
    // place.
    f.WOchange = 0;
    working->Put(&f, e);
  }
  for (auto &f : moveIn) {
    if (e->Test()) break;
    f.WOchange = E.change.CHchange;
    working->Put(&f, e);
  }
  if (force && !E.isNew && S.change.CHstatus == 1 && E.change.CHdate != S.change.CHdate)
    RedateRevisions(rev, revcx, E.change, e);
  if (e->Test()) return 0;
  UpdateMessage(E.isNew, E.change.CHchange, (int)moveIn.size(), (int)moveOut.size(),
                (int)addJobs.size(), (int)dropJobs.size(), msg);
  return E.change.CHchange;
}

// Deletes a change that has nothing attached to it. A change still in use is not an error: msg
// says why it stays and e is left clear, so the caller has to show msg in both cases. *changeOut
// is set as soon as the number is parsed, even if nothing is deleted. Force skips only the test of
// the owner, not the tests for files and fixes.
void DmChangeForm::Delete(const StrPtr &number, int force, StrBuf *msg, int *changeOut, Error *e) {
  if (e->Test()) return;
  DmHandle *h = maps->Handle();
  int change = ParseChangeNumber(number, e);
  if (e->Test()) return;
  *changeOut = change;
  DmLocks locks(h);
  DbTable *revcx = locks.GetDb(DBT_REVCX, 1, e);
  DbTable *working = locks.GetDb(DBT_WORKING, 1, e);
  locks.GetDb(DBT_CHANGE, 2, e);
  locks.GetDb(DBT_DESC, 2, e);
  DbTable *fixrev = locks.GetDb(DBT_FIXREV, 1, e);
  if (e->Test()) return;

  DmrChange c;
  if (!h->GetChange(change, &c, e)) return;
  if (!force) h->CheckChange(change, maps->Client()->ClientName(), maps->Client()->UserName(), e);
  if (e->Test()) return;
  // The start of the sentence, which each outcome below completes, as in "Change 12 deleted." If
  // the deletion itself fails, only this beginning is in msg and e holds the reason.
  msg->Set(DmChangeName(change));
  if (c.CHstatus == 0) {
    int k = 0;
    // Reads the whole table of open files, so files opened by any user or client count.
    working->Position(nullptr);
    DmrWorking w;
    while (working->Scan(&w, e))
      if (w.WOchange == change) k++;
    if (k) {
      *msg << " has " << k << " open file(s) associated with it and can't be deleted.";
      return;
    }
  }
  {
    // Fixes hold back pending and submitted changes alike, so this test stands outside the two
    // status branches.
    int k = 0;
    DmrFix key;
    key.FXchange = change;
    fixrev->Position(&key);
    DmrFix f;
    while (fixrev->Scan(&f, e) && f.FXchange == change) k++;
    if (k) {
      *msg << " has " << k << " fixes associated with it and can't be deleted.";
      return;
    }
  }
  if (c.CHstatus == 1) {
    int k = 0;
    DmrRevcx key;
    key.RXchange = change;
    // A submitted change has revisions in place of open files. They are counted through the index
    // by change number, so the scan can stop at the first row of another change.
    revcx->Position(&key);
    DmrRevcx r;
    while (revcx->Scan(&r, e) && r.RXchange == change) k++;
    if (k) {
      *msg << " has " << k << " files associated with it and can't be deleted.";
      return;
    }
  }
  h->DeleteChange(c, e);
  if (!e->Test()) msg->Append(" deleted.");
}
