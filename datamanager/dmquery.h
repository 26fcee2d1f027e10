// Query objects: the one pattern by which every report and planning step
// reads the tables.
//
// - The constructor takes read locks through a lock holder local to it,
//   in catalogue order (all requests first, then one test of the error),
//   builds its pipes, drains them into result arrays bounded by the
//   user's maximum result count, and returns: the locks are gone before
//   the first record is handed out, so a result is a snapshot taken at
//   construction. On error it returns with the error set and the object
//   safe to destroy.
// - Next hands out the records (owned by the query) one by one; Format
//   writes a record's report line; CheckEmpty sets the empty-result
//   warning when nothing was produced.
// - Reads made later (a change's full description) go through the
//   handle's row operations, which lock the one table themselves.
#pragma once

#include "dbpipe.h"
#include "dbrecordarray.h"
#include "error.h"
#include "strbuf.h"

class DbLockHolder;
class DbTable;
class DmPathMaps;
class MapApi;

class DmQuery {
 public:
  virtual ~DmQuery();
  DmQuery(const DmQuery &) = delete;
  DmQuery &operator=(const DmQuery &) = delete;

  // The next result record, or null after the last.
  void *Next();
  // Back to the first record.
  void Rewind() { next = 0; }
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
  const char *defaultReason;
};

// The revision scan most queries over db.rev start with: db.rev across
// the depots, narrowed to the argument's limit map (LimitLHS for an
// argument in depot syntax, LimitMap for client or local syntax, or
// LimitMap always with useView), the revision specification, and the
// paths the command's right reaches (accessMap). The tables stay locked
// by the caller while the chain is read.
DbPipe *DmRevisionScan(DmPathMaps *maps, DbTable *have, DbTable *label, DbTable *rev,
                       int useView = 0);
// The map that scan is narrowed to (what a remote read ahead of it takes).
const MapApi *DmRevisionScanMap(DmPathMaps *maps, int useView = 0);
