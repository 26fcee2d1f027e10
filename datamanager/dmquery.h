// Query objects: the one pattern by which every report and planning step
// reads the tables.
//
// - The constructor takes read locks through a lock holder local to it,
//   in catalogue order (all requests first, then one test of the error),
//   builds its pipes, drains them into result arrays bounded by the
//   user's maximum result count, and returns: the locks are gone before
//   the first record is handed out. On error it returns with the error
//   set and the object safe to destroy.
// - A report over per-file rows (files, fstat, have, filelog, integrated,
//   verify, the list of changes) streams instead: it reads a window of
//   files at a time (DmWindow), each window under read locks of its own
//   taken and dropped inside Next(e), resuming after the last file of the
//   window before. No lock is held while the caller sends, so a client
//   that stops reading blocks no writer; the price is that such a result
//   is no longer one snapshot: a file submitted while it runs shows when
//   it sorts after the window being read, and the windows before stand as
//   they were read. The user's maximum result count is checked by a
//   counting pass before the first window, so a result over it fails
//   before anything is handed out, with nothing gathered.
// - Next hands out the records (owned by the query) one by one; Format
//   writes a record's report line; CheckEmpty sets the empty-result
//   warning when nothing was produced.
// - Reads made later (a change's full description) go through the
//   handle's row operations, which lock the one table themselves.
#pragma once

#include <climits>
#include <memory>

#include "dbpipe.h"
#include "dbrecordarray.h"
#include "error.h"
#include "strbuf.h"

class DbLockHolder;
class DbTable;
class DmPathMaps;
class DmRemoteReadAhead;
class MapApi;

// A window size that reads everything in one.
const int kDmOneWindow = INT_MAX;

// Where a streaming query stands between its windows.
struct DmWindow {
  // Files a window reads: each locking drops the tables' cached pages, so
  // a window is large enough for that to cost little.
  int files = 10000;
  int started = 0;  // a record was read: last holds its key
  StrBuf last;      // the last file read
  int lastInt = 0;  // or, over a number column, the last number
  int more = 0;     // a window ended before the next file: read on
  // A #have or @client element's have rows, checked once for the command
  // when its first scan is built (see DmPipeRev): in depot order they are
  // read on from haveFrom, the client file of the last row before the
  // window's files; otherwise they are sorted and the scan is one window.
  int haveChecked = 0;
  int haveInOrder = 0;
  StrBuf haveFrom;
};

// The files a window reads: passes the records of up to window->files
// files (distinct values of a path column, or of a number column such as
// a change, in the input's order), and ends before the first record of
// the next, setting window->more. Made over a fresh chain for each
// window, it positions its input at the last file and passes over the
// records up to it.
class DmPipeWindow : public DbPipeThru {
 public:
  DmPipeWindow(DbPipe *in, const char *field, DmWindow *window);
  int Get(void *rec, Error *e) override;

 private:
  // The record's file against the last one, in the column's order.
  int Compare(const void *rec) const;
  void Keep(const void *rec);

  const DbField *field;
  DmWindow *window;
  int skipping = 0;
  int passed = 0;
  int ended = 0;
};

// Whether the argument's revision specification sorts the rows it looks
// revisions up in each time the scan is built (#have, @client: a client's
// have rows, keyed by client file, sorted by depot file): such a scan is
// read in one window. A label's rows are keyed by file within the label
// and need no sort. A scan given the window (DmRevisionScan) decides that
// itself, from the order of the client's rows.
int DmSortsPerScan(DmPathMaps *maps);

class DmQuery {
 public:
  virtual ~DmQuery();
  DmQuery(const DmQuery &) = delete;
  DmQuery &operator=(const DmQuery &) = delete;

  // The next result record, or null after the last (of a streaming
  // query: the last of this window).
  void *Next();
  // The same for a streaming query: reads the next window when this one
  // is used up (taking the locks for it); null at the end or once e is set.
  void *Next(Error *e);
  // Back to the first record (of a gathered query).
  void Rewind() { next = 0; }
  // Records in the result (a streaming query: in this window).
  int Count() const { return results ? results->Count() : 0; }

  // Clears out and writes the record's report line (no newline).
  virtual void Format(const void *rec, StrBuf *out) const = 0;

  // With no result: the empty-result warning for the argument (null for
  // none), from the reason of the pipe stage that emptied the result, or
  // the query's default reason. A query without default reason reports
  // nothing.
  virtual void CheckEmpty(const StrPtr *arg, Error *e);

 protected:
  // reason: the default empty-result reason, or null; not copied.
  explicit DmQuery(const char *reason) : defaultReason(reason) {}

  // Read-locks each table of `tables` (ascending catalogue numbers) into
  // out[i], then tests the error once.
  static void ReadLock(DbLockHolder *locks, const int *tables, int n, DbTable **out, Error *e);

  // A streaming query's next window into `results`: takes and drops its
  // locks; leaves window.more clear at the end.
  virtual void ReadWindow(Error *) {}

  // Drains `top` (kept, owned by the query) into a new result array with
  // the maximum (0: none); past the maximum the array keeps the records
  // that fit and e says "Request too large".
  void Drain(DbPipe *top, int maximum, Error *e);
  // Ends the process unless the result records are laid out as the
  // structure of that size and name they are read as.
  void CheckRecordSize(int size, const char *name) {
    if (results) results->CheckSize(size, name);
  }

  DbPipe *top = nullptr;
  DbRecordArray *results = nullptr;
  int next = 0;
  int handed = 0;
  const char *defaultReason;
  DmWindow window;
};

// The revision scan most queries over db.rev start with: db.rev across
// the depots, narrowed to the argument's limit map (LimitLHS for an
// argument in depot syntax, LimitMap for client or local syntax, or
// LimitMap always with useView), the revision specification, and the
// paths the command's right reaches (accessMap). The tables stay locked
// by the caller while the chain is read. With the query's window, a
// #have or @client element reads the client's rows in depot order when
// they come so (setting the window to one when they do not).
DbPipe *DmRevisionScan(DmPathMaps *maps, DbTable *have, DbTable *label, DbTable *rev,
                       int useView = 0, DmWindow *window = nullptr);
// The map that scan is narrowed to (what a remote read ahead of it takes).
const MapApi *DmRevisionScanMap(DmPathMaps *maps, int useView = 0);
