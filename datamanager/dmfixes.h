// Fixes and job lists: DmFix adds and removes the fixes of one change,
// DmFixes lists fix rows (db.fix by job, db.fixrev by change), DmJobs lists
// the jobs an expression selects and those fixed by the changes that
// touched the files.
#pragma once

#include "dbrows.h"
#include "dmquery.h"
#include "error.h"
#include "strbuf.h"

class DmHandle;
class DmJobTemplate;
class DmPathMaps;

class DmFix {
 public:
  // Reads the change ("%1 unknown."); the status is "closed", or the
  // given one normalised to the job specification's Status values.
  DmFix(DmPathMaps *maps, int change, const StrPtr *status, Error *e);
  ~DmFix();
  DmFix(const DmFix &) = delete;
  DmFix &operator=(const DmFix &) = delete;

  // "JOB fixed by change N[ (status)]."; a submitted change sets the
  // job's status at once.
  void AddFix(const StrPtr &job, StrBuf *msg, Error *e);
  // "Deleted fix JOB by change N."; the job's status stays.
  void DeleteFix(const StrPtr &job, StrBuf *msg, Error *e);

 private:
  DmPathMaps *maps;
  DmrChange change;
  StrBuf status;
  DmJobTemplate *tmpl;
};

// Which fix rows DmFixes lists.
struct DmFixesOptions {
  bool filesGiven = false;      // those of the changes that touched the argument's files
  const StrPtr *job = nullptr;  // only this job's; null: every job's
  bool changeGiven = false;     // only those of change
  int change = 0;
  bool follow = false;  // with filesGiven: also the changes integrated into the files
};

// Records: db.fix rows (DmrFix).
class DmFixes : public DmQuery {
 public:
  // o.job is read only while the constructor runs.
  DmFixes(DmPathMaps *maps, const DmFixesOptions &o, Error *e);
  // "JOB fixed by change N on DAY by USER@CLIENT[ (status)]".
  void Format(const void *rec, StrBuf *out) const override;
};

// Which jobs DmJobs lists, and how.
struct DmJobsOptions {
  bool filesGiven = false;       // those fixed by the changes that touched the argument's files
  const StrPtr *expr = nullptr;  // only those the expression selects; null: every job
  bool follow = false;           // with filesGiven: also the changes integrated into the files
  bool reverse = false;          // in descending order of name
  int most = 0;                  // at most this many; 0: no limit
};

// Records: db.job rows (DmrJob).
class DmJobs : public DmQuery {
 public:
  // o.expr is read only while the constructor runs. tmpl is not owned.
  DmJobs(DmPathMaps *maps, const DmJobsOptions &o, DmJobTemplate *tmpl, Error *e);
  void Format(const void *rec, StrBuf *out) const override { FormatJob(rec, 0, out); }
  void FormatJob(const void *rec, int longForm, StrBuf *out) const;

 private:
  DmJobTemplate *tmpl;
};
