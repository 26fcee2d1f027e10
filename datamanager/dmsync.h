// Sync: the planning query behind sync, get, flush and refresh. For one
// file argument it compares the revisions the client should have (the
// argument's revisions mapped into the view) with its have rows and its
// opened files, and decides per file: add, delete, replace, update or
// refresh the client's copy, leave it, or move an open to the new revision
// with a resolve scheduled. It writes nothing; a have row changes only when
// the client confirms the transfer.
//
// The plan is walked, not gathered: revision, have and opened-file rows
// are read together in client file order, a window of files at a time.
// Each window read-locks the tables, positions the pipes past the last
// file decided, decides up to `window` files and unlocks, so that the
// caller may write (the confirmed have rows, the moved opens) between
// windows and the server holds one window of rows, whatever the tree.
// A view that does not keep the depot order (its lines rewrite paths
// differently and overlap) has its revisions sorted into client order
// once, in memory; an argument at a label, #have or @client, whose scan
// sorts rows itself, is planned in one window, as a whole.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dbrows.h"
#include "error.h"
#include "strbuf.h"

class DmPathMaps;
class DbTable;
class DmRemoteReadAhead;
struct DmSyncRows;

// Sync codes.
enum DmSyncCode {
  DMS_ADD = 0,
  DMS_DELETE = 1,
  DMS_REPLACE = 2,
  DMS_OPEN_NODELETE = 3,
  DMS_OPEN_NOREPLACE = 4,
  DMS_UPDATE = 5,
  DMS_REFRESH = 6,
  DMS_OPEN_RESOLVE = 7,
  DMS_OPEN_HAVE = 8,
  DMS_OPEN_LATER = 9,
  DMS_CURRENT = 10,
};

struct DmpSyncResult {
  DmrRev rev;    // the wanted revision
  DmrHave have;  // the have row the client will hold
  DmrWorking work;
  int code = 0;
  int firstResolve = 0;
  int endResolve = 0;
};

struct DmSyncOptions {
  int refresh = 0;    // resend files already current (refresh, -f)
  int window = 1000;  // files decided under one locking of the tables
};

class DmSyncWalk;

class DmSync {
 public:
  // Plans the current argument of maps (which must outlive the query).
  // Nothing is read before the first Next.
  DmSync(DmPathMaps *maps, const DmSyncOptions &options, Error *e);
  ~DmSync();
  DmSync(const DmSync &) = delete;
  DmSync &operator=(const DmSync &) = delete;

  // The next file's decision (owned by the query, valid until the next
  // call), or null at the end or once e is set. Reading the next window
  // locks the tables: the caller holds none of them.
  const DmpSyncResult *Next(Error *e);
  // The resolves scheduled for the file Next handed out last.
  const DmrResolve *NextResolve();

  static void Format(const DmpSyncResult &r, const StrPtr &local, StrBuf *out);
  static void FormatMustResolve(const DmrResolve &r, StrBuf *out);
  // After the last Next: the empty-result warning when nothing was planned.
  void CheckEmpty(const StrPtr *arg, Error *e);

  // Files planned so far.
  int Count() const { return planned; }

 private:
  // The steps of one window.
  void ReadWindow(Error *e);
  void Decide(const DmSyncRows &rows, Error *e);
  int Plan(const DmSyncRows &rows, int code, int target, DmpSyncResult *res, Error *e);
  void ScheduleResolve(const DmrWorking &w, int target, Error *e);

  DmPathMaps *maps;
  DmSyncOptions options;
  std::unique_ptr<DmRemoteReadAhead> ahead;
  std::unique_ptr<DmSyncWalk> walk;
  DbTable *resolve = nullptr;          // during a window
  std::vector<DmpSyncResult> results;  // this window's
  std::vector<DmrResolve> resolves;
  int next = 0;
  int nextResolve = 0;
  int endResolve = 0;
  int planned = 0;
  int done = 0;
};
