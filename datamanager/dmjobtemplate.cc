// The job specification and the jobs built on it.

#include "dmjobtemplate.h"

#include <cstdio>
#include <cstring>

#include "dbfmt.h"
#include "dbtableset.h"
#include "dmforms.h"
#include "dmhandle.h"
#include "dmxbody.h"
#include "strdict.h"

// Turns job forms into stored jobs and back, under a specification that a site can itself edit as
// a form. DmxJobSpec supplies the field definitions, stored or built in; DmJobTemplate loads them,
// finds the well-known fields by code and moves values between form text, a DmxBody and the job
// row. A save parses the form, compares it with the stored job, applies presets and checks, and
// then writes the row and the body. DmJobSpecForm edits the definitions through JobSpecSpecData,
// which maps lines of the jobspec form to elements and back. Specification rows and job bodies
// share DBT_BODTEXT, so the specification's key cannot serve as a job name.
#define JT_ERR(sev, argc, code) ErrorOf(sev, argc, 1, 6, code)

// The second argument of JT_ERR is the number of values the message takes: ReadOnly has %1 and %2
// and so gives 2. The last one differs for each message here.
const ErrorId ErrDmJob::TemplateUnusable = {JT_ERR(E_FATAL, 0, 60), "Job template unusable!"};
const ErrorId ErrDmJob::SpecUnusable = {JT_ERR(E_FATAL, 1, 61), "%1 spec template unusable!"};
const ErrorId ErrDmJob::MustUpgrade = {JT_ERR(E_FATAL, 0, 62),
                                       "Jobs database must be upgraded with 'zq jobs -R'!"};
const ErrorId ErrDmJob::PresetsUnusable = {JT_ERR(E_FATAL, 0, 63), "Presets in jobspec unusable!"};
const ErrorId ErrDmJob::NoNameField = {JT_ERR(E_FATAL, 0, 64), "Missing job name field!"};
const ErrorId ErrDmJob::Reserved = {JT_ERR(E_FAILED, 0, 65), "The job name 'job' is reserved."};
const ErrorId ErrDmJob::ReadOnly = {JT_ERR(E_FAILED, 2, 66),
                                    "%1 is read-only and can't be changed from '%2'."};
const ErrorId ErrDmJob::Blank = {JT_ERR(E_FAILED, 1, 67),
                                 "'%1' field blank.  You must provide it."};
const ErrorId ErrDmJob::NameInUse = {
    JT_ERR(E_FAILED, 1, 68), "The new job name '%1' is already in use; check the job counter."};
const ErrorId ErrDmJob::BadFixStatus = {JT_ERR(E_FAILED, 1, 69),
                                        "Job fix status must be one of %1."};
const ErrorId ErrDmJob::CodeRange = {JT_ERR(E_FAILED, 0, 70),
                                     "Field codes must be between 101-199 for jobs."};
const ErrorId ErrDmJob::MultiWord = {JT_ERR(E_FAILED, 1, 71),
                                     "%1 can't have a default multi-word value."};
const ErrorId ErrDmJob::NeedCode101 = {JT_ERR(E_FAILED, 0, 72),
                                       "A job name field with code 101 must be present."};
const ErrorId ErrDmJob::Code0 = {JT_ERR(E_FAILED, 1, 73), "Code 0 not allowed on field '%1'."};
const ErrorId ErrDmJob::SameCode = {JT_ERR(E_FAILED, 2, 74),
                                    "Fields '%1' and '%2' have the same code."};
const ErrorId ErrDmJob::NoDefault = {JT_ERR(E_FAILED, 1, 75),
                                     "Field '%1' is readonly but has no default."};
const ErrorId ErrDmJob::Semicolon = {JT_ERR(E_FAILED, 1, 76),
                                     "Default for '%1' can't have ;'s in it."};
const ErrorId ErrDmJob::NameSemicolon = {JT_ERR(E_FAILED, 1, 79),
                                         "Field name '%1' can't have ;'s in it."};
const ErrorId ErrDmJob::ValuesSemicolon = {JT_ERR(E_FAILED, 1, 80),
                                           "Values for '%1' can't have ;'s in it."};
const ErrorId ErrDmJob::NameBlank = {JT_ERR(E_FAILED, 1, 81),
                                     "Field name '%1' can't have blanks or :'s in it."};
const ErrorId ErrDmJob::UnknownType = {JT_ERR(E_FAILED, 2, 77),
                                       "Unknown type '%1' for field '%2'."};
const ErrorId ErrDmJob::UnknownOpt = {JT_ERR(E_FAILED, 2, 78),
                                      "Unknown option '%1' for field '%2'."};

// A field is its name followed by settings split by single semicolons, and a double semicolon ends
// it. So "Status;code:102;...;pre:open;val:open/suspended/closed;;" is one field with a preset and
// three values. The $ names are replaced by what DmJobTemplate::Presets registers.
const char *const DmxJobSpec::kDefinition =
    "Job;code:101;rq;len:32;;Status;code:102;type:select;rq;len:10;pre:open;val:open/suspended/"
    "closed;;User;code:103;rq;len:32;pre:$user;;Date;code:104;type:date;ro;len:20;pre:$now;;"
    "Description;code:105;type:text;rq;pre:$blank;;";
const char *const DmxJobSpec::kComment =
    "# A Ostrand Job Specification.\n"
    "#\n"
    "#  Job:         The job name.  'new' generates a sequenced job number.\n"
    "#  Status:      Either 'open', 'closed', or 'suspended'. Can be changed.\n"
    "#  User:        The user who created the job. Can be changed.\n"
    "#  Date:        The date this specification was last modified.\n"
    "#  Description: Comments about the job.  Required.\n";

const char *const DmJobSpecForm::kDefinition =
    "Fields;type:wlist;words:5;rq;;Values;type:wlist;words:2;code:5;;Presets;type:wlist;words:2;"
    "code:6;;Comments;type:text;code:7;;";
const char *const DmJobSpecForm::kOldDefinition =
    "Fields;type:wlist;words:5;rq;;Required;type:wlist;;Readonly;type:wlist;;Values;type:wlist;"
    "words:2;code:5;;Presets;type:wlist;words:2;code:6;;Comments;type:text;code:7;;";
const char *const DmJobSpecForm::kComment =
    "# A Ostrand Job Spec Specification.\n"
    "#\n"
    "#  Updating this form can be dangerous!\n"
    "#  See 'zq help jobspec' for proper directions.\n";

// CheckFields compares a field with this text exactly, final newline included, to tell that the
// user left it untouched.
static const char *const kBlank = "<enter description here>\n";
// The key of the specification in DBT_BODTEXT, with attribute 0 for the definition and 1 for the
// comment. UpdateJob refuses a job of this name, whose body would share the key.
static const char *const kSpecKey = "job";

// Fields are looked up by these codes and not by tag, so a site may rename them. Only JC_NAME has
// to exist; the others may be missing from a specification.
enum { JC_NAME = 101, JC_STATUS = 102, JC_USER = 103, JC_DATE = 104, JC_DESC = 105 };

// DmxJobSpec

DmxJobSpec::DmxJobSpec(DmHandle *h, Error *e) : handle(h) {
  // The built-in texts go in first, so a row that is not found simply leaves them standing.
  definition.Set(kDefinition);
  SetComment(StrRef(kComment));
  if (e->Test()) return;
  DmLocks locks(h);
  DbTable *bt = locks.GetDb(DBT_BODTEXT, 1, e);
  if (!bt) return;
  DmrBodtext r;
  r.BTkey.Set(kSpecKey);
  r.BTattr = 0;
  if (bt->Get(&r, e)) definition.Set(r.BTtext);
  // Get fills r, so the key is set again for the second read instead of being relied on.
  r.BTkey.Set(kSpecKey);
  r.BTattr = 1;
  if (bt->Get(&r, e)) SetComment(r.BTtext);
}

void DmxJobSpec::Load(Error *e) {
  if (e->Test()) return;
  // Decoding gets a copy of its own, so definition keeps the full text that IsCustom and SpecDef
  // need.
  StrBuf def(definition);
  Decode(&def, e);
  if (e->Test()) e->Set(ErrDmJob::SpecUnusable) << kSpecKey;
}

// The elements are checked before any table is opened, so a refused specification leaves the
// stored rows as they were. A return of 0 means an error or nothing to change.
int DmxJobSpec::Store(Error *e) {
  if (e->Test()) return 0;
  for (int i = 0; i < Count(); i++) {
    SpecElem *el = Get(i);
    if (!el->code) {
      e->Set(ErrDmJob::Code0) << el->tag;
      return 0;
    }
    // Comparing with the earlier elements is enough to find every pair. With codes 101, 102, 101
    // the third element meets the first, and the message names the later field first.
    for (int k = 0; k < i; k++)
      if (Get(k)->code == el->code) {
        e->Set(ErrDmJob::SameCode) << el->tag << Get(k)->tag;
        return 0;
      }
    // A user cannot fill in a read-only field, so without a preset it would have no source for a
    // value.
    if (el->ro && el->preset.IsEmpty()) {
      e->Set(ErrDmJob::NoDefault) << el->tag;
      return 0;
    }
    if (memchr(el->preset.Text(), ';', el->preset.Length())) {
      e->Set(ErrDmJob::Semicolon) << el->tag;
      return 0;
    }
    // A ';' ends a field's name or values in the stored definition: what
    // followed would be read back as the field's settings, or fail to decode
    // and leave every job command failing.
    if (memchr(el->tag.Text(), ';', el->tag.Length())) {
      e->Set(ErrDmJob::NameSemicolon) << el->tag;
      return 0;
    }
    // A job form names its fields as "Name:" words: a blank or ':' in the
    // name leaves no job using that field readable.
    if (strpbrk(el->tag.Text(), " \t:")) {
      e->Set(ErrDmJob::NameBlank) << el->tag;
      return 0;
    }
    if (memchr(el->values.Text(), ';', el->values.Length())) {
      e->Set(ErrDmJob::ValuesSemicolon) << el->tag;
      return 0;
    }
  }
  StrBuf def;
  Encode(&def);
  DmLocks locks(handle);
  DbTable *bt = locks.GetDb(DBT_BODTEXT, 2, e);
  if (!bt) return 0;
  DmrBodtext d, c;
  d.BTkey.Set(kSpecKey);
  c.BTkey.Set(kSpecKey);
  c.BTattr = 1;
  int hasD = bt->Get(&d, e), hasC = bt->Get(&c, e);
  if (e->Test()) return 0;
  // Both rows must exist and match to skip the write. A site still on the built-in specification
  // therefore gets its rows stored on the first save, even if the form was not edited.
  if (hasD && hasC && d.BTtext == def && c.BTtext == GetComment()) return 0;
  d.BTkey.Set(kSpecKey);
  d.BTattr = 0;
  d.BTtext.Set(def);
  c.BTkey.Set(kSpecKey);
  c.BTattr = 1;
  c.BTtext.Set(GetComment());
  bt->Put(&d, e);
  bt->Put(&c, e);
  definition.Set(def);
  return !e->Test();
}

// DmJobTemplate

DmJobTemplate::DmJobTemplate(DmHandle *h, Error *e)
    : handle(h),
      spec(new DmxJobSpec(h, e)),
      name(nullptr),
      status(nullptr),
      user(nullptr),
      date(nullptr),
      desc(nullptr) {
  spec->Load(e);
  // On a failed load the element pointers stay null, so the template must not be used until e has
  // been tested.
  if (e->Test()) return;
  name = spec->Find(JC_NAME, e);
  if (!name) {
    e->Set(ErrDmJob::TemplateUnusable);
    return;
  }
  // These four may come back null when the site dropped the field, which is why later uses test
  // the pointer first.
  status = spec->Find(JC_STATUS);
  user = spec->Find(JC_USER);
  date = spec->Find(JC_DATE);
  desc = spec->Find(JC_DESC);
}

DmJobTemplate::~DmJobTemplate() {
  // The element pointers come from spec, and so does what GetSpec and StatusElem hand out; none of
  // them may be used after this.
  delete spec;
}

// This compares texts, so a stored specification identical to the built-in one does not count as
// custom.
int DmJobTemplate::IsCustom() const {
  return !(spec->Definition() == DmxJobSpec::kDefinition);
}

void DmJobTemplate::Presets(DmxBody *b, const StrPtr &u) {
  b->SetSpec(spec);
  b->AddPreset("$user", u);
  b->AddPreset("$blank", StrRef(kBlank));
  b->AddPreset("$now", StrRef("now"));
}

// The caller owns the returned buffer; null means e is set. A name with no job yet gives a new-job
// form that carries that name.
StrBuf *DmJobTemplate::GetJobForm(const StrPtr &u, const StrPtr *jobName, Error *e) {
  if (e->Test()) return nullptr;
  DmxBody body(handle);
  Presets(&body, u);
  int exists = 0;
  if (!jobName || *jobName == "new") {
    body.SetField(name, StrRef("new"), e);
  } else {
    DmrJob row;
    exists = handle->GetJob(*jobName, &row, DMX_QUIET, e);
    if (e->Test()) return nullptr;
    if (exists)
      body.Load(row, e);
    else
      body.SetField(name, row.JOjob, e);
  }
  if (e->Test()) return nullptr;
  // A new form has just been given its name, so an absent name field means a stored job in the
  // older format, which UpgradeJob converts.
  if (!body.FindText(JC_NAME)) {
    e->Set(ErrDmJob::MustUpgrade);
    return nullptr;
  }
  if (!exists) {
    for (int i = 0; i < spec->Count(); i++) {
      SpecElem *el = spec->Get(i);
      // Once and always fields are left out here because CheckFields fills them at save time. The
      // name was set above.
      if (el->code == JC_NAME || (el->opt != SDO_DEFAULT && el->opt != SDO_REQUIRED)) continue;
      const StrPtr &v = body.ExpandPreset(el->preset);
      if (v.Length()) body.SetField(el, v, e);
    }
    if (e->Test()) {
      e->Set(ErrDmJob::PresetsUnusable);
      return nullptr;
    }
  }
  StrBuf *out = new StrBuf;
  spec->Format(&body, out);
  return out;
}

// Per field of the edited job E (S: as stored): a field set once keeps
// its value, presets fill what they fill, and a field left at its blank
// preset is refused.
void DmJobTemplate::CheckFields(DmxBody *E, DmxBody &S, int exists, int changed, int force,
                                Error *e) {
  for (int i = 0; i < spec->Count() && !e->Test(); i++) {
    SpecElem *el = spec->Get(i);
    if (el->opt == SDO_ONCE && exists && (S.FindText(el->code) || S.FindDate(el->code))) {
      const char *old = S.GetValue(el);
      e->Set(ErrDmJob::ReadOnly) << el->tag << (old ? old : "");
      break;
    }
    // Force leaves these fields as the form gave them. Otherwise an always field is refilled on
    // each changed save and a once field on the first save, replacing whatever the user typed.
    if (!force && !el->preset.IsEmpty() &&
        ((el->opt == SDO_ALWAYS && changed) || (el->opt == SDO_ONCE && !exists))) {
      E->SetField(el, E->ExpandPreset(el->preset), e);
      if (e->Test()) {
        e->Set(ErrDmJob::PresetsUnusable);
        return;
      }
    }
    // Optional fields may keep the placeholder. A field that is absent from the form has a null
    // value and is not reported here.
    if (el->opt != SDO_OPTIONAL && el->preset == "$blank") {
      const char *v = E->GetValue(el);
      if (v && !strcmp(v, kBlank)) e->Set(ErrDmJob::Blank) << el->tag;
    }
  }
}

// The next free "jobNNNNNN" into jobName and the job's name field; 0
// with e set.
int DmJobTemplate::NewJobName(DmxBody *E, StrBuf *jobName, Error *e) {
  int next = handle->NextCounter("job", e);
  if (e->Test()) return 0;
  char buf[32];
  // Padding is to at least six digits: 42 gives job000042, while 1234567 gives job1234567 and is
  // not cut.
  snprintf(buf, sizeof buf, "job%06d", next);
  jobName->Set(buf);
  DmrJob other;
  // Finding a job is the failure here. The name is reported as taken and no further number is
  // tried, since a clash suggests the counter itself is off.
  if (handle->GetJob(*jobName, &other, DMX_QUIET, e)) {
    e->Set(ErrDmJob::NameInUse) << *jobName;
    return 0;
  }
  if (e->Test()) return 0;
  E->SetField(name, *jobName, e);
  return 1;
}

// Parses the form, looks up the job, works out whether anything changed, runs CheckFields, settles
// the name and then writes. No job row or body is written before the checks have passed.
void DmJobTemplate::UpdateJob(const StrPtr &u, const StrPtr &text, int force, StrBuf *msg,
                              Error *e) {
  if (e->Test()) return;
  DmxBody E(handle), diffE(handle), S(handle);
  Presets(&E, u);
  Presets(&diffE, u);
  Presets(&S, u);
  StrBuf copy(text);
  spec->Parse(copy.Text(), &E, e, 1);
  if (!e->Test()) {
    // Parse works in a writable buffer, so the second parse starts from a fresh copy of the text.
    // diffE exists for the comparison alone, which keeps E as the user's form whatever Diff does.
    copy.Set(text);
    spec->Parse(copy.Text(), &diffE, e, 1);
  }
  if (e->Test()) {
    e->Set(ErrDmForm::BadSpec) << "job";
    return;
  }
  DmrBodtext *n = E.FindText(JC_NAME);
  if (!n) {
    e->Set(ErrDmJob::NoNameField);
    return;
  }
  StrBuf jobName(n->BTtext);
  if (jobName == "job") {
    e->Set(ErrDmJob::Reserved);
    return;
  }
  DmrJob row;
  int isNew = jobName == "new";
  // A job called "new" has nothing to be compared with and counts as changed.
  int exists = 0, changed = 1;
  if (!isNew) {
    exists = handle->GetJob(jobName, &row, DMX_QUIET, e);
    if (e->Test()) return;
    jobName.Set(row.JOjob);
    if (exists) S.Load(row, e);
    // For a named job that does not exist yet, S is still empty, so the form is compared with an
    // empty body.
    changed = diffE.Diff(&S) || force;
  }
  CheckFields(&E, S, exists, changed, force, e);
  if (e->Test()) return;
  if (isNew) {
    if (!NewJobName(&E, &jobName, e)) return;
    row = DmrJob();
    row.JOjob.Set(jobName);
  } else if (!exists) {
    // The failed lookup used row, so it is reset. That wipes JOjob as well, and the name comes
    // back from jobName, which was copied from the row earlier.
    row = DmrJob();
    row.JOjob.Set(jobName);
  }
  // The row holds at most 31 bytes of the description: 40 bytes are cut to the first 31, and 12
  // are kept whole. The full text goes into the body, which the formatters prefer.
  if (desc)
    if (DmrBodtext *d = E.FindText(JC_DESC))
      row.JOdesc.Set(d->BTtext.Text(), d->BTtext.Length() < 31 ? d->BTtext.Length() : 31);
  // The row is put with force because a changed body field need not show in the columns PutJob
  // compares. An unchanged job is not written at all, but still gets its message.
  if (changed) {
    handle->PutJob(row, 1, e);
    E.Store(row, e);
  }
  if (e->Test()) return;
  msg->Set("Job ");
  *msg << jobName << (changed ? " saved." : " not changed.");
}

void DmJobTemplate::DeleteJob(const StrPtr &jobName, StrBuf *msg, Error *e) {
  if (e->Test()) return;
  DmrJob row;
  if (!handle->GetJob(jobName, &row, DMX_MUST_EXIST, e)) return;
  // The job row goes last. DmHandle::DeleteJob does nothing once e is set, so after a failure in
  // an earlier step the row is still there and the deletion can be repeated.
  handle->DeleteJobFixes(row.JOjob, e);
  DmxBody empty(handle);
  empty.SetSpec(spec);
  // Storing a body with no fields under this job is what removes its stored fields and index
  // entries.
  empty.Store(row, e);
  handle->DeleteJob(row, e);
  if (e->Test()) return;
  msg->Set("Job ");
  *msg << row.JOjob << " deleted.";
}

void DmJobTemplate::UpgradeJob(const StrPtr &jobName, Error *e) {
  if (e->Test()) return;
  DmrJob row;
  if (!handle->GetJob(jobName, &row, DMX_MUST_EXIST, e)) return;
  DmxBody body(handle);
  body.SetSpec(spec);
  body.Load(row, e);
  if (e->Test()) return;
  int converted = 0;
  // A stored name field marks the newer format. Such a job skips the conversion and just has its
  // body and index written again.
  if (!body.FindText(JC_NAME)) {
    converted = 1;
    DmrJobdesc jd;
    int hasDesc = handle->GetJobDesc(row.JOjob, &jd, e);
    if (e->Test()) {
      // An old job without its full description keeps its short one.
      e->Clear();
      jd.JDdesc.Set(row.JOdesc);
      hasDesc = 1;
    }
    static const char *const kStatus[] = {"open", "closed", "suspended"};
    body.SetField(name, row.JOjob, e);
    // A date of 0 in the old row means none, and the field is left unset.
    if (date && row.JOdate) body.SetField(date, StrRef(FmtInt(row.JOdate)), e);
    // The old row holds the status as a number: 0 is open, 1 closed and 2 suspended, and 3 or
    // above is taken as open.
    if (status) body.SetField(status, StrRef(kStatus[row.JOstatus < 3 ? row.JOstatus : 0]), e);
    if (user && row.JOuser.Length()) body.SetField(user, row.JOuser, e);
    if (desc && hasDesc) body.SetField(desc, jd.JDdesc, e);
  }
  DmxBody empty(handle);
  empty.SetSpec(spec);
  // The empty body clears the old rows and index entries before the full body is stored, so
  // nothing stale survives the rewrite.
  empty.Store(row, e);
  body.Store(row, e);
  // The old columns and the description row are cleared only after the new body was stored without
  // error. Until then they are the sole copy of the values, and a failed conversion can be run
  // again.
  if (converted && !e->Test()) {
    row.JOuser.Clear();
    row.JOdate = 0;
    row.JOstatus = 0;
    handle->PutJob(row, 1, e);
    handle->DeleteJobDesc(row.JOjob, e);
  }
}

// Starts out afresh, so callers append after it. A part is left out when the specification lacks
// the field or the job has no value for it, as in "job000042 by ann *open*" for a job with no
// date.
void DmJobTemplate::FormatHead(DmxBody *b, const DmrJob &job, StrBuf *out) {
  out->Set(job.JOjob);
  if (date)
    if (DmrBoddate *d = b->FindDate(date->code)) *out << " on " << FmtDay(d->BDdate);
  if (user)
    if (DmrBodtext *t = b->FindText(user->code)) *out << " by " << t->BTtext;
  if (status)
    if (DmrBodtext *t = b->FindText(status->code)) *out << " *" << t->BTtext << "*";
}

void DmJobTemplate::FormatShort(const DmrJob &job, StrBuf *out, Error *e) {
  DmxBody b(handle);
  b.Load(job, e);
  FormatHead(&b, job, out);
  // The body's description wins; the short one in the row serves when the field or its text is
  // missing, as in a job not yet converted.
  DmrBodtext *t = desc ? b.FindText(desc->code) : nullptr;
  const StrPtr &d = t ? (const StrPtr &)t->BTtext : (const StrPtr &)job.JOdesc;
  // The newline that ends a text field is no part of the line.
  int n = d.Length();
  while (n > 0 && d.Text()[n - 1] == '\n') n--;
  *out << " '" << FmtOneLine(StrRef(d.Text(), n), 31) << "'";
}

void DmJobTemplate::FormatLong(const DmrJob &job, StrBuf *out, Error *e) {
  DmxBody b(handle);
  b.Load(job, e);
  FormatHead(&b, job, out);
  out->Append("\n\n");
  DmrBodtext *t = desc ? b.FindText(desc->code) : nullptr;
  StrOps::Indent(*out, t ? t->BTtext : job.JOdesc);
}

void DmJobTemplate::FormatVars(const DmrJob &job, StrDict *dict, Error *e) {
  DmxBody b(handle);
  // This output goes through spec->Format, so the body is given the specification before it is
  // loaded.
  b.SetSpec(spec);
  b.Load(job, e);
  if (!e->Test()) spec->Format(&b, dict);
}

// Any status passes unchanged when the specification has no status field or lists no values for
// it. CheckValue gets the caller's buffer itself, so it can put the listed spelling there.
void DmJobTemplate::CheckFixStatus(StrBuf &s, Error *e) const {
  if (e->Test() || !status || status->values.IsEmpty()) return;
  if (!status->CheckValue(s)) e->Set(ErrDmJob::BadFixStatus) << status->values;
}

// The jobspec form

namespace {

// These are field codes of the jobspec form. The definitions spell out 5, 6 and 7 for Values,
// Presets and Comments, so the order here must not change without them.
enum {
  JS_FIELDS,
  JS_REQUIRED,
  JS_READONLY,
  JS_VALUESOF,
  JS_PRESETOF,
  JS_VALUES,
  JS_PRESETS,
  JS_COMMENTS
};

// Connects the jobspec form to the specification it describes: Format pulls lines out through Get,
// and Parse pushes them in through Set. Neither js nor form is owned, and form gains fields while
// it is in use.
class JobSpecSpecData : public SpecData {
 public:
  JobSpecSpecData(DmxJobSpec *js, Spec *form) : js(js), form(form) {}
  using SpecData::Get;
  using SpecData::Set;

  // The n-th element that passes the test.
  template <class F>
  SpecElem *Nth(int n, F test) {
    // n drops only on elements that pass the test. With n = 1 and results no, yes, yes, the second
    // element takes n to 0 and the third is returned.
    for (int i = 0; i < js->Count(); i++)
      if (test(js->Get(i)) && !n--) return js->Get(i);
    return nullptr;
  }

  // Returns 1 with words filled for the n-th line of a field and 0 when there are no more. The
  // words point into elements or member buffers, so numbers must be used before the next call
  // overwrites them.
  int Get(SpecElem *field, int n, const char **words, const char **) override {
    SpecElem *el = nullptr;
    switch (field->code) {
      case JS_FIELDS:
        el = n < js->Count() ? js->Get(n) : nullptr;
        if (!el) return 0;
        AddOlder(el);
        code.Set(FmtInt(el->code));
        len.Set(FmtInt(el->maxLength));
        words[0] = code.Text();
        words[1] = el->tag.Text();
        words[2] = el->FmtType();
        words[3] = len.Text();
        words[4] = el->FmtOpt();
        return 1;
      // Only the older definition has these two lists. Set has no case for them because Update
      // parses with kDefinition.
      case JS_REQUIRED:
      case JS_READONLY:
        el = Nth(n, [&](SpecElem *x) { return field->code == JS_REQUIRED ? x->rq : x->ro; });
        if (!el) return 0;
        words[0] = el->tag.Text();
        return 1;
      case JS_VALUES:
        el = Nth(n, [](SpecElem *x) { return !x->values.IsEmpty(); });
        if (!el) return 0;
        words[0] = el->tag.Text();
        words[1] = el->values.Text();
        return 1;
      case JS_PRESETS:
        el = Nth(n, [](SpecElem *x) { return !x->preset.IsEmpty(); });
        if (!el) return 0;
        words[0] = el->tag.Text();
        words[1] = el->preset.Text();
        return 1;
      case JS_COMMENTS:
        if (n || !js->GetComment().Length()) return 0;
        comment.Set(js->GetComment());
        words[0] = comment.Text();
        return 1;
    }
    // Values-NAME and Preset-NAME fields have no case above and get no words; their contents go
    // out under Values and Presets.
    return 0;
  }

  void Set(SpecElem *field, int, const char **words, Error *e) override {
    if (e->Test()) return;
    StrRef w(words[0] ? words[0] : "");
    switch (field->code) {
      case JS_FIELDS: {
        StrRef tag(words[1] ? words[1] : "");
        int c = w.Atoi();
        // The range is checked before the element is added: 101 and 199 pass, 100 and 200 are
        // refused.
        if (c < 101 || c > 199) {
          e->Set(ErrDmJob::CodeRange);
          return;
        }
        SpecElem *el = js->Add(tag);
        el->code = c;
        el->SetType(words[2] ? words[2] : "", e);
        if (e->Test()) {
          // The error from SetType is replaced by one that names both the type and the field.
          e->Clear();
          e->Set(ErrDmJob::UnknownType) << (words[2] ? words[2] : "") << tag;
          return;
        }
        el->maxLength = StrRef(words[3] ? words[3] : "").Atoi();
        el->SetOpt(words[4] ? words[4] : "", e);
        if (e->Test()) {
          e->Clear();
          e->Set(ErrDmJob::UnknownOpt) << (words[4] ? words[4] : "") << tag;
          return;
        }
        // This must follow the type, length and word settings, which the added preset field
        // copies. It also has to happen before the parser reaches a Values-NAME or Preset-NAME
        // entry further down the form.
        AddOlder(el);
        return;
      }
      case JS_VALUESOF:
      case JS_PRESETOF: {
        // Values-NAME and Preset-NAME of the older form.
        const char *dash = strchr(field->tag.Text(), '-');
        SpecElem *el = dash ? js->Find(StrRef(dash + 1), e) : nullptr;
        if (!el) return;
        if (field->code == JS_VALUESOF)
          el->values.Set(w);
        else
          SetPreset(el, w, e);
        return;
      }
      case JS_VALUES:
      case JS_PRESETS: {
        // The name is looked up among the elements added so far, so Fields has to come before
        // Values and Presets in the form.
        SpecElem *el = js->Find(w, e);
        if (!el) return;
        StrRef v(words[1] ? words[1] : "");
        if (field->code == JS_VALUES)
          el->values.Set(v);
        else
          SetPreset(el, v, e);
        return;
      }
      case JS_COMMENTS:
        js->SetComment(w);
        return;
    }
  }

 private:
  static void SetPreset(SpecElem *el, const StrPtr &v, Error *e) {
    // A preset is one string and cannot fill a list of several words; a list of one word is
    // accepted.
    if (el->IsWords() && el->nWords > 1) {
      e->Set(ErrDmJob::MultiWord) << el->tag;
      return;
    }
    el->preset.Set(v);
  }
  // The older per-field entries, so that forms written that way read.
  void AddOlder(SpecElem *el) {
    // Runs from both Get and Set, and the Find tests keep a field from being added twice. A select
    // field Status gains Values-Status and Preset-Status; other types gain just the preset entry.
    StrBuf t;
    if (el->type == SDT_SELECT) {
      t.Set("Values-");
      t.Append(el->tag);
      if (!form->Find(t)) {
        SpecElem *v = form->Add(t);
        v->code = JS_VALUESOF;
        v->maxLength = 64;
      }
    }
    t.Set("Preset-");
    t.Append(el->tag);
    if (!form->Find(t)) {
      SpecElem *p = form->Add(t);
      p->code = JS_PRESETOF;
      p->maxLength = el->maxLength;
      // The preset of a text field is read as a single line, while other types keep their own.
      p->type = el->IsText() ? SDT_LINE : el->type;
      p->nWords = el->nWords;
    }
  }

  DmxJobSpec *js;
  Spec *form;
  // Members rather than locals, because Get returns pointers into them.
  StrBuf code, len, comment;
};

}  // namespace

StrBuf *DmJobSpecForm::Get(int older, Error *e) {
  if (e->Test()) return nullptr;
  Spec form(older ? kOldDefinition : kDefinition, kComment);
  DmxJobSpec js(handle, e);
  js.Load(e);
  if (e->Test()) return nullptr;
  // data must hold the same form that is formatted below, since Get adds fields to it on the way.
  JobSpecSpecData data(&js, &form);
  StrBuf *out = new StrBuf;
  form.Format(&data, out);
  return out;
}

void DmJobSpecForm::Update(const StrPtr &text, StrBuf *msg, Error *e) {
  if (e->Test()) return;
  Spec form(kDefinition, kComment);
  DmxJobSpec js(handle, e);
  if (e->Test()) return;
  // The specification is not loaded, so its elements come from the submitted form alone and a
  // field left out of Fields is dropped. Clearing the comment does the same for a form without
  // Comments.
  js.SetComment(StrRef(""));
  JobSpecSpecData data(&js, &form);
  StrBuf copy(text);
  form.Parse(copy.Text(), &data, e, 1);
  // Without a code 101 field DmJobTemplate could not be built, so such a specification is refused
  // before it is stored.
  if (!e->Test() && !js.Find(JC_NAME)) e->Set(ErrDmJob::NeedCode101);
  if (e->Test()) {
    e->Set(ErrDmForm::BadSpec) << "job spec";
    return;
  }
  int wrote = js.Store(e);
  if (e->Test()) return;
  msg->Set(wrote ? "Jobspec saved." : "Jobspec not changed.");
}
