// The change form: the form data of one change with its description, the
// jobs it fixes and its opened files (ChangeSpecData), and the form object
// the change and submit commands call (DmChangeForm) to build the form of
// a new or an existing change, rewrite a change from an edited form, and
// delete an empty change. The form object never talks to the client.
#pragma once

#include <vector>

#include "dbrows.h"
#include "error.h"
#include "spec.h"
#include "strbuf.h"

class DmJobTemplate;
class DmPathMaps;

struct ErrDmChange {
  static const ErrorId DescMissing;   // "Change description missing.  You must enter one."
  static const ErrorId BadStatus;     // "Invalid %1 '%2'."
  static const ErrorId BadFixStatus;  // "Job fix status must be one of %1."
  static const ErrorId Committed;     // "Can't update committed change %1."
  static const ErrorId NoChange;      // "Client, user, and status cannot be changed."
  static const ErrorId NotOpened;     // "Can't include file(s) not already opened. ..."
  static const ErrorId BadJobView;    // "Invalid JobView.  Set with 'zq user'."
};

class ChangeSpecData : public SpecData {
 public:
  // tmpl: the job specification the statuses are checked against (not
  // owned; may be null before the form object has one).
  explicit ChangeSpecData(const DmJobTemplate *tmpl = nullptr) : tmpl(tmpl) {}
  using SpecData::Get;
  using SpecData::Set;
  int Get(SpecElem *field, int n, const char **words, const char **comment) override;
  void Set(SpecElem *field, int n, const char **words, Error *e) override;

  int isNew = 0;
  int jobStatusGiven = 0;
  DmrChange change;
  DmrDesc desc;
  StrBuf jobStatus;
  struct Job {
    StrBuf job;
    StrBuf status;
    StrBuf desc;  // the job's short description, shown as the line's comment
  };
  std::vector<Job> jobs;
  std::vector<DmrWorking> files;

 private:
  void CheckFixStatus(StrBuf &status, Error *e) const;

  const DmJobTemplate *tmpl;
  StrBuf work;
  StrBuf work2;
};

class DmChangeForm {
 public:
  static const char *const kDefinition;        // with the JobStatus field
  static const char *const kDefinitionStatus;  // a status on each job line
  static const char *const kComment;
  static const char *const kOldSpecDef;  // for clients asking for sendspec

  // maps: the command's path maps (not owned). definition: one of the two
  // above.
  DmChangeForm(DmPathMaps *maps, const char *definition, const char *comment, Error *e);
  ~DmChangeForm();
  DmChangeForm(const DmChangeForm &) = delete;
  DmChangeForm &operator=(const DmChangeForm &) = delete;

  // The encoded definition, for specdef.
  const StrPtr &SpecDef() const { return specDef; }

  // The form of an existing change (the caller deletes it), or null on
  // error. notMine: submitted, or another client's or user's.
  StrBuf *GetExisting(const StrPtr &number, int *notMine, Error *e);
  // The form of a new change listing the default change's files of the
  // user and the jobs of the user's job view; with filesRequired, null
  // without error when no file is listed.
  StrBuf *GetNew(int filesRequired, Error *e);
  // Rewrites the change from the edited form; answers the change number
  // and the message.
  int Update(const StrPtr &text, int force, int keepOmitted, StrBuf *msg, Error *e);
  void Delete(const StrPtr &number, int force, StrBuf *msg, int *change, Error *e);

 private:
  int Load(ChangeSpecData *d, int change, Error *e);
  void LoadFiles(ChangeSpecData *d, int defaultOfUser, Error *e);
  void LoadFixes(ChangeSpecData *d, Error *e);
  void LoadJobView(ChangeSpecData *d, const StrPtr &view, Error *e);
  // The steps of Update.
  int CheckEdit(ChangeSpecData &E, ChangeSpecData &S, int force, Error *e);
  void JobChanges(ChangeSpecData &E, ChangeSpecData &S, std::vector<ChangeSpecData::Job> *addJobs,
                  std::vector<ChangeSpecData::Job> *dropJobs, Error *e);
  int FileMoves(ChangeSpecData &E, ChangeSpecData &S, std::vector<DmrWorking> *moveOut,
                std::vector<DmrWorking> *moveIn, Error *e);

  DmPathMaps *maps;
  DmJobTemplate *tmpl;
  Spec spec;
  StrBuf specDef;
  int statusOnLines;
};

// "Change %d", or "Default change" for 0.
const char *DmChangeName(int change);
