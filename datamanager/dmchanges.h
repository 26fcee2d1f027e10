// Change reports: the list of changes, and one change with its files,
// their previous revisions and the jobs it fixed.
#pragma once

#include <memory>
#include <vector>

#include "dmquery.h"
#include "dmrows.h"

class DmHandle;
class DmJobTemplate;

struct ErrDmChanges {
  static const ErrorId RevOutOfSync;  // fatal "Revision table out of sync with index!"
  static const ErrorId NoSuccessor;   // fatal "Can't find %1's successor rev!"
};

// Which changes the changes report lists.
struct DmChangesOptions {
  bool filesGiven = false;   // those of the revisions the argument selects
  bool statusGiven = false;  // only those of the status
  unsigned char status = 0;
  bool follow = false;    // also the changes integrated into them
  int most = 0;           // at most this many (0: all)
  bool longDesc = false;  // with their full descriptions
};

// Changes, newest first: all, streamed from db.change a window of
// changes at a time, or those of the revisions the argument selects:
// their distinct change numbers are gathered first (under the first
// window's locks), then looked up in db.change a window at a time. Read
// them with Next(e).
class DmChanges : public DmQuery {
 public:
  DmChanges(DmPathMaps *maps, const DmChangesOptions &o, Error *e);
  // The short description, or with long descriptions the full one (the
  // short one when it cannot be read).
  const StrPtr &GetDescription(const DmrChange &c);
  void Format(const void *rec, StrBuf *out) const override;

 private:
  void ReadWindow(Error *e) override;
  // The chain over the tables; windowed when given a window.
  DbPipe *Chain(DbTable *const *t, DmWindow *w);
  // The distinct change numbers of the argument's revisions, highest
  // first; more revisions read than the maximum fail.
  void GatherNumbers(DbTable *const *t, Error *e);
  // The next window of those changes from db.change into `results`.
  void LookUpWindow(DbTable *change, Error *e);

  DmPathMaps *maps;
  DmHandle *handle;
  DmChangesOptions options;
  int taken = 0;                 // changes read so far
  std::vector<int32_t> numbers;  // with files given: the changes to look up
  size_t looked = 0;             // of them, those looked up so far
  DmrChange key;
  DmrDesc desc;
};

struct DmpDescribe {
  DmrChange change;
  int32_t firstFile = 0;
  int32_t endFiles = 0;
  int32_t firstFix = 0;
  int32_t endFixes = 0;
};

struct DmpDescribeRev {
  DmrRevcx cx;
  DmrRev rev;
  DmrRev prev;
  int32_t diffable = 0;
};

struct DmpDescribeFix {
  DmrFix fix;
  DmrJob job;
};

class DmDescribe : public DmQuery {
 public:
  DmDescribe(DmPathMaps *maps, int change, Error *e);
  ~DmDescribe() override;
  // The next change with its full description read, or null (with the
  // error set when the description is missing).
  const DmpDescribe *NextChange(Error *e);
  const DmpDescribeRev *NextRev();
  // The edited and integrated files the user may read.
  const DmpDescribeRev *NextDiffRev();
  const DmpDescribeFix *NextFix();
  const StrPtr &Description() const { return desc.DEdesc; }
  void CheckEmpty(const StrPtr *arg, Error *e) override;

  // The change line and its description.
  void Format(const void *rec, StrBuf *out) const override { FormatChange(rec, out); }
  void FormatChange(const void *rec, StrBuf *out) const;
  void FormatRev(const DmpDescribeRev *r, StrBuf *out) const;
  void FormatDiffHeader(const DmpDescribeRev *r, StrBuf *out) const;
  // The fixed job's long form through the job template, as the jobs
  // command prints it.
  void FormatFix(const DmpDescribeFix *f, StrBuf *out) const;

 private:
  DmPathMaps *maps;
  std::unique_ptr<DmJobTemplate> tmpl;
  std::vector<DmpDescribe> changes;
  std::vector<DmpDescribeRev> files;
  std::vector<DmpDescribeFix> fixes;
  const DmpDescribe *current = nullptr;
  int nextRev = 0;
  int nextDiff = 0;
  int nextFix = 0;
  DmrDesc desc;
};
