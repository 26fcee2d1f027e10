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

class DbPipeFullJoin;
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
  // Reads a window of files at a time (DmWindow, in the right side's
  // names). The left side's names, translated, rise in runs of its files
  // (one when the relation keeps their order): each window takes its
  // share of every run and sorts them together. Too many runs, or a
  // revision specification that sorts per scan, are read in one window,
  // the left side sorted whole.
  DmDiff2(DmPathMaps *left, DmPathMaps *right, const StrPtr *branch, int quiet, Error *e);
  ~DmDiff2() override;
  // The next pair, reading the next window when this one is used up; null
  // at the end or once e is set.
  DmpDiff2 *NextPair(Error *e);
  void Format(const void *rec, StrBuf *out) const override {
    FormatHeader((const DmpDiff2 *)rec, out);
  }
  void FormatHeader(const DmpDiff2 *d, StrBuf *out) const;
  void FormatUnifiedHeader(const DmpDiff2 *d, StrBuf *out) const;
  // "no file(s) to diff" after the arguments given (either may be null).
  void CheckEmpty(const StrPtr *first, const StrPtr *second, Error *e);

 private:
  // Left files whose translated names rise: those after the one before's
  // last up to `end` (the last, to the end of the scan, has none).
  struct Run {
    StrBuf end;
    int last = 0;
    DmWindow window;  // where the run stands, in the left side's names
  };

  void ReadWindow(Error *e) override;
  // The chains of the two sides; run null: from the start, not bounded by
  // the window.
  DbPipe *LeftSide(DbTable *const *t, Run *run);
  DbPipe *RightSide(DbTable *const *t, int whole);
  // Reads a window's pairs, or with counted only counts them against the
  // maximum over the whole walk.
  void Walk(DbTable *const *t, int *counted, Error *e);
  // Walk's steps: the left side of the window, the pairs the join gives
  // up to the window's end, and where each run stands after it.
  struct LeftWindow;
  void ReadLeft(DbTable *const *t, LeftWindow *l, Error *e);
  void JoinWindow(DbPipeFullJoin *join, const LeftWindow &l, const DbField *d2, int *counted,
                  Error *e);
  void ResumeRuns(const LeftWindow &l, const DbField *d2);
  // The runs of the left side; none when there are too many.
  void FindRuns(DbTable *const *t, Error *e);
  // Each run at its start, with its share of the window.
  void StartRuns();

  DmPathMaps *left;
  DmPathMaps *right;
  int quiet;
  MapList *relate = nullptr;
  // The remote rows of each side, read ahead for the whole walk.
  std::unique_ptr<DmRemoteReadAhead> aheadLeft, aheadRight;
  int sorted = 0;  // the left side is sorted whole: one window
  std::vector<Run> runs;
  // The chains of the left side of top (the first answers Reason) and the
  // rows read from them.
  std::vector<std::unique_ptr<DbPipe>> leftTops;
  std::vector<std::unique_ptr<DbRecordArray>> leftRows;
  int windows = 0;
  // Pairs of the window; those before are used again.
  std::vector<DmpDiff2> pairs;
  size_t used = 0;
};

// The stored db.rev row of the file's revision: 1 when it exists.
int DmReadRev(DmHandle *h, const StrPtr &dfile, int rev, DmrRev *out, Error *e);
