// Diff reports: the client files paired with the revisions to compare
// them with (diff), and the revisions of two arguments or of the sides of
// a branch view paired file by file (diff2).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "dmquery.h"
#include "dmrows.h"

class DbPipeJoin;
class DbTable;
class DmHandle;
class MapList;
class WorkPool;

struct DmpDiff {
  DmrWorking working;
  DmrHave have;
  DmrRev rev;
  StrBuf clientFile;
  int type = 0;
};

class DmDiff : public DmQuery {
 public:
  // mode 0 opened files against their opened revision; 1 the client's
  // files against the argument's revision, leaving out unopened files
  // had at it; 2 the same, none left out; 3 unopened files against their
  // have revision.
  // Reads a window of had files at a time (DmWindow): a file submitted
  // meanwhile shows when it sorts after the window being read. A row
  // handed out stays valid until Done lets it go.
  DmDiff(DmPathMaps *maps, int mode, Error *e);
  ~DmDiff() override;
  // From here on the window after the one in hand is read on a thread of
  // the query's own while the caller works through the rows in hand. The
  // caller then leaves the handle's tables alone unless it has called
  // Quiesce since its last NextDiff. For depots of this server only.
  void ReadAhead();
  // Waits for a window being read ahead; its rows are kept for NextDiff.
  void Quiesce();
  // The next file, reading the next window when this one is used up;
  // null at the end or once e is set.
  const DmpDiff *NextDiff(Error *e);
  // The oldest row handed out and not yet let go is no longer needed:
  // rows are let go in the order they were handed out, so that the query
  // holds no more than a window and the rows its caller still uses.
  void Done();
  void Format(const void *, StrBuf *out) const override { out->Clear(); }
  // "==== FILE#REV - LOCAL ====[ (TYPE)]".
  void Format(const DmpDiff *d, const StrPtr &local, StrBuf *out) const;
  void CheckEmpty(const StrPtr *arg, Error *e) override;

 private:
  typedef std::deque<std::unique_ptr<DmpDiff>> Rows;
  void ReadWindow(Error *e) override;
  void ReadWindowInto(Rows *out, Error *e);
  void StartAhead();
  // The window's chain: opens and had files joined (first), then their
  // revisions (the top, returned); t holds have, label, rev, working.
  DbPipeJoin *Chain(DbTable **t, DbPipeJoin **first);

  DmPathMaps *maps;
  int mode;
  int windows = 0;
  // Each row on its own: growing the deque, letting its oldest rows go or
  // taking a window read ahead never moves the others. Its first `next`
  // rows have been handed out.
  Rows diffs;
  int compared = 0;
  int reported = 0;
  // Read ahead: the next window's rows and error, written by the pool's
  // helper between StartAhead and Quiesce, and read only after.
  Rows spare;
  // Rows let go (the caller's thread) and rows to fill again (the
  // reader's, handed over while no window is being read): the rows and
  // their buffers are made once, and freed by the thread that made them.
  Rows used, reuse;
  Error aheadErr;
  int aheadRunning = 0;
  int aheadDone = 0;
  std::function<void(int)> aheadWork;
  std::unique_ptr<WorkPool> aheadPool;
};

struct DmpDiff2 {
  DmrRev left;
  StrBuf file;  // the left file in the right side's namespace
  DmrRev right;
  int state = 0;  // 1 left only, 2 right only, else 8 content and 4 types
};

enum { DMD2_LEFT = 1, DMD2_RIGHT = 2, DMD2_TYPES = 4, DMD2_CONTENT = 8 };

class DmDiff2 : public DmQuery {
 public:
  DmDiff2(DmPathMaps *left, DmPathMaps *right, const StrPtr *branch, int quiet, Error *e);
  ~DmDiff2() override;
  DmpDiff2 *NextPair();
  void Format(const void *rec, StrBuf *out) const override {
    FormatHeader((const DmpDiff2 *)rec, out);
  }
  void FormatHeader(const DmpDiff2 *d, StrBuf *out) const;
  void FormatUnifiedHeader(const DmpDiff2 *d, StrBuf *out) const;
  // "no file(s) to diff" after the arguments given (either may be null).
  void CheckEmpty(const StrPtr *first, const StrPtr *second, Error *e);

 private:
  MapList *relate = nullptr;
  std::vector<DmpDiff2> pairs;
};

// The stored db.rev row of the file's revision: 1 when it exists.
int DmReadRev(DmHandle *h, const StrPtr &dfile, int rev, DmrRev *out, Error *e);
