// Sync: the planning query behind sync, get, flush and refresh. For one
// file argument it compares the revisions the client should have (the
// argument's revisions mapped into the view) with its have rows and its
// opened files, and decides per file: add, delete, replace, update or
// refresh the client's copy, leave it, or move an open to the new revision
// with a resolve scheduled. It writes nothing; a have row changes only when
// the client confirms the transfer.
#pragma once

#include <vector>

#include "dbrows.h"
#include "error.h"
#include "strbuf.h"

class DmPathMaps;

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

class DmSync {
 public:
  // Runs the query for the current argument of maps; refresh: resend
  // files already current (refresh, -f).
  DmSync(DmPathMaps *maps, int refresh, Error *e);

  const DmpSyncResult *Next();
  const DmrResolve *NextResolve();

  static void Format(const DmpSyncResult &r, const StrPtr &local, StrBuf *out);
  static void FormatMustResolve(const DmrResolve &r, StrBuf *out);
  void CheckEmpty(const StrPtr *arg, Error *e);

  int Count() const { return (int)results.size(); }

 private:
  DmPathMaps *maps;
  int refresh;
  const char *emptyReason = nullptr;
  std::vector<DmpSyncResult> results;
  std::vector<DmrResolve> resolves;
  int next = 0;
  int nextResolve = 0;
  int endResolve = 0;
};
