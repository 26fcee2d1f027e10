// Submit: the query objects behind the submit of a pending change. None of
// them writes; the server's submit sequence writes through the handle and
// builds DmSubmit three times (to lock, to transfer and to commit).
//
// - DmSubmit scans the change's opened files: per file whether it can be
//   locked, whether its open is out of date, which integrations were
//   resolved into it, and the revision it becomes with its content source.
// - DmSubmitFixes lists the change's fixes, for closing jobs at commit.
// - DmSubmitChanges lists the user's other pending changes with files.
// - DmTriggers selects the pre-submit triggers that apply to the change.
#pragma once

#include <vector>

#include "dbrows.h"
#include "error.h"
#include "maplist.h"
#include "strbuf.h"

class DbPipe;
class DbTable;
class DmDepotMap;
class DmHandle;
class DmPathMaps;

struct ErrDmSubmit {
  static const ErrorId MissingRev;  // fatal "%1 is missing from the rev table!"
  static const ErrorId Muddled;     // fatal "%1 has muddled resolve from 99.2; ..."
};

enum DmSubmitLock {
  DSL_TO_LOCK = 0,
  DSL_LOCKED = 1,
  DSL_OTHER = 2,
  DSL_NO_RIGHT = 3,
};

enum DmSubmitHead {
  DSH_CURRENT = 0,
  DSH_ADDED = 1,
  DSH_DELETED = 2,
  DSH_OUT_OF_DATE = 3,
};

enum DmSubmitSource {
  DSS_NONE = 0,
  DSS_CLIENT = 1,
  DSS_COPY = 2,
  DSS_LAZY = 3,
};

struct DmpSubmit {
  DmrWorking work;
  DmrRev rev;  // the revision to be created
  DmrLocks lock;
  int lockState = 0;
  int headState = 0;
  int source = 0;
  int column = 1;
  int firstResolved = 0, endResolved = 0;
  int firstPending = 0, endPending = 0;
  // The resolved integration the content is copied from (DSS_COPY and
  // DSS_LAZY): the last "branch from" or "copy from" row; -1 for none.
  int copyIndex = -1;
};

// A resolved integration with its source revision.
struct DmpSubmitResolve {
  DmrResolve resolve;
  DmrRev source;
};

// For its lifetime, the remote revisions the change's resolved
// integrations come from are read ahead (DmDepotMap::ReadAhead), so that a
// submit scan holding its locks never waits for a remote server. Declare it
// before the transaction: it reads the opened files and resolves under
// read locks of its own. Its errors are left to the scan, which reads the
// remote itself when nothing was read ahead.
class DmSubmitReadAhead {
 public:
  DmSubmitReadAhead(DmPathMaps *maps, int change);
  ~DmSubmitReadAhead();
  DmSubmitReadAhead(const DmSubmitReadAhead &) = delete;
  DmSubmitReadAhead &operator=(const DmSubmitReadAhead &) = delete;

 private:
  DmDepotMap *depots = nullptr;
  MapList sources;
};

class DmSubmit {
 public:
  // Scans the change's opened files of the command's client and user.
  // Inside a transaction the tables stay write-locked until it ends. The
  // source revision of an integration is read through the depot map, a
  // remote depot's from its server.
  DmSubmit(DmPathMaps *maps, int change, Error *e);

  const DmpSubmit *NextFile();
  const DmpSubmitResolve *NextResolve();
  const DmrResolve *NextPendingResolve();
  // The file's copy row (its copyIndex), or null.
  const DmpSubmitResolve *CopySource(const DmpSubmit &f) const;
  void Rewind() { next = 0; }
  int Count() const { return (int)files.size(); }

  static void FormatLock(const DmpSubmit &f, StrBuf *out);
  static void FormatState(const DmpSubmit &f, StrBuf *out);
  static void FormatFile(const DmpSubmit &f, StrBuf *out);
  static void FormatRefresh(const DmpSubmit &f, StrBuf *out);
  static void FormatPendingResolve(const DmpSubmitResolve &r, StrBuf *out);
  static void FormatMustResolve(const DmrResolve &r, StrBuf *out);

 private:
  void AddPending(DbTable *resolve, const DmrWorking &w, int headRev, DmpSubmit *f, Error *e);
  void AddResolved(DbTable *resolve, DbPipe *sources, const DmrWorking &w, DmpSubmit *f,
                   int *merges, int *copies, Error *e);

  std::vector<DmpSubmit> files;
  std::vector<DmpSubmitResolve> resolved;
  std::vector<DmrResolve> pending;
  int next = 0;
  int nextResolved = 0, endResolved = 0;
  int nextPending = 0, endPending = 0;
};

// The change's fixes joined with their jobs.
class DmSubmitFixes {
 public:
  DmSubmitFixes(DmHandle *h, int change, Error *e);
  const DmrFix *Next();

 private:
  std::vector<DmrFix> fixes;
  int next = 0;
};

// The user's pending changes (not the default) that hold opened files on
// this client, one record per change.
class DmSubmitChanges {
 public:
  DmSubmitChanges(DmPathMaps *maps, Error *e);
  // The next change number, or -1.
  int Next();
  // "Use 'zq submit -c N' to submit file(s) in pending change N."
  static void Format(int change, StrBuf *out);

 private:
  std::vector<int> changes;
  int next = 0;
};

// The triggers (db.trigger rows, one per trigger name) whose paths match
// a file of the change, in sequence order.
class DmTriggers {
 public:
  DmTriggers(DmPathMaps *maps, int change, Error *e);
  const DmrTrigger *Next();

 private:
  std::vector<DmrTrigger> kept;
  int next = 0;
};
