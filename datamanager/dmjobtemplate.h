// The job specification and the jobs built on it. DmxJobSpec is the
// site-wide form definition of jobs, stored in db.bodtext under the key
// "job" (the built-in one while none is stored); DmJobTemplate is how every
// other part reads and writes jobs through it: the job form, new-job
// numbering, presets, the rules of required, once and always fields, job
// deletion and conversion, and the one-line and long job descriptions.
// DmJobSpecForm is the jobspec command's form over the job specification.
#pragma once

#include "dbrows.h"
#include "error.h"
#include "spec.h"
#include "strbuf.h"

class DmHandle;
class DmxBody;
class StrDict;

struct ErrDmJob {
  static const ErrorId TemplateUnusable;  // "Job template unusable!"
  static const ErrorId SpecUnusable;      // "%1 spec template unusable!"
  static const ErrorId MustUpgrade;       // "Jobs database must be upgraded with 'zq jobs -R'!"
  static const ErrorId PresetsUnusable;   // "Presets in jobspec unusable!"
  static const ErrorId NoNameField;       // "Missing job name field!"
  static const ErrorId Reserved;          // "The job name 'job' is reserved."
  static const ErrorId ReadOnly;          // "%1 is read-only and can't be changed from '%2'."
  static const ErrorId Blank;             // "'%1' field blank.  You must provide it."
  static const ErrorId
      NameInUse;  // "The new job name '%1' is already in use; check the job counter."
  static const ErrorId BadFixStatus;     // "Job fix status must be one of %1."
  static const ErrorId CodeRange;        // "Field codes must be between 101-199 for jobs."
  static const ErrorId MultiWord;        // "%1 can't have a default multi-word value."
  static const ErrorId NeedCode101;      // "A job name field with code 101 must be present."
  static const ErrorId Code0;            // "Code 0 not allowed on field '%1'."
  static const ErrorId SameCode;         // "Fields '%1' and '%2' have the same code."
  static const ErrorId NoDefault;        // "Field '%1' is readonly but has no default."
  static const ErrorId Semicolon;        // "Default for '%1' can't have ;'s in it."
  static const ErrorId NameSemicolon;    // "Field name '%1' can't have ;'s in it."
  static const ErrorId ValuesSemicolon;  // "Values for '%1' can't have ;'s in it."
  static const ErrorId NameBlank;        // "Field name '%1' can't have blanks or :'s in it."
  static const ErrorId UnknownType;      // "Unknown type '%1' for field '%2'."
  static const ErrorId UnknownOpt;       // "Unknown option '%1' for field '%2'."
};

class DmxJobSpec : public Spec {
 public:
  static const char *const kDefinition;  // the built-in specification
  static const char *const kComment;

  // Reads the stored definition and comment (read lock); the built-in
  // texts stand in for missing rows. Nothing is decoded yet.
  DmxJobSpec(DmHandle *h, Error *e);
  // Decodes the definition; a bad one is fatal ("job spec template
  // unusable!").
  void Load(Error *e);
  // Checks the elements, encodes them and writes both rows unless both are
  // stored with the same texts; 1 when it wrote.
  int Store(Error *e);

  const StrPtr &Definition() const { return definition; }

 private:
  DmHandle *handle;
  StrBuf definition;
};

class DmJobTemplate {
 public:
  // Loads the job specification; without a job name field (code 101) fatal
  // "Job template unusable!".
  DmJobTemplate(DmHandle *h, Error *e);
  ~DmJobTemplate();
  DmJobTemplate(const DmJobTemplate &) = delete;
  DmJobTemplate &operator=(const DmJobTemplate &) = delete;

  const StrPtr &SpecDef() const { return spec->Definition(); }
  int IsCustom() const;
  const Spec *GetSpec() const { return spec; }
  SpecElem *StatusElem() const { return status; }

  // The job form of a new job (no name, or "new") or of the named one.
  StrBuf *GetJobForm(const StrPtr &user, const StrPtr *name, Error *e);
  // "Job NAME saved." or "Job NAME not changed.".
  void UpdateJob(const StrPtr &user, const StrPtr &text, int force, StrBuf *msg, Error *e);
  // "Job NAME deleted."; the job's fixes, body and index entries go too.
  void DeleteJob(const StrPtr &name, StrBuf *msg, Error *e);
  // Converts a job of the older format (row and full description only)
  // and rewrites every body row and index entry of the job.
  void UpgradeJob(const StrPtr &name, Error *e);

  // "NAME on DAY by USER *STATUS* 'description'" (short), or with the
  // description on the following lines, indented (long).
  void FormatShort(const DmrJob &job, StrBuf *out, Error *e);
  void FormatLong(const DmrJob &job, StrBuf *out, Error *e);
  // The job's fields as variables, for tagged output.
  void FormatVars(const DmrJob &job, StrDict *dict, Error *e);
  // Normalises the status to a value of the Status field, ignoring case.
  void CheckFixStatus(StrBuf &status, Error *e) const;

 private:
  void Presets(DmxBody *b, const StrPtr &user);
  void CheckFields(DmxBody *E, DmxBody &S, int exists, int changed, int force, Error *e);
  int NewJobName(DmxBody *E, StrBuf *jobName, Error *e);
  void FormatHead(DmxBody *b, const DmrJob &job, StrBuf *out);

  DmHandle *handle;
  DmxJobSpec *spec;
  SpecElem *name;
  SpecElem *status;
  SpecElem *user;
  SpecElem *date;
  SpecElem *desc;
};

class DmJobSpecForm {
 public:
  static const char *const kDefinition;     // "Fields;type:wlist;words:5;rq;;..."
  static const char *const kOldDefinition;  // with Required and Readonly
  static const char *const kComment;

  explicit DmJobSpecForm(DmHandle *h) : handle(h) {}
  static const char *SpecDef() { return kDefinition; }
  // The form of the stored (or built-in) specification; older: the form
  // of graphical clients, listing Required and Readonly.
  StrBuf *Get(int older, Error *e);
  // "Jobspec saved." or "Jobspec not changed.".
  void Update(const StrPtr &text, StrBuf *msg, Error *e);

 private:
  DmHandle *handle;
};
