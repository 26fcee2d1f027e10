// Label sync: the db.label rows to add, replace, update or delete so that
// a label holds the revisions the client has (or the revisions the file
// arguments name). The query writes nothing; the command applies each
// result with DmHandle::UpdateLabel.
#pragma once

#include <vector>

#include "dbrows.h"
#include "error.h"
#include "strbuf.h"

class DmPathMaps;

struct ErrDmLabelSync {
  static const ErrorId OwnedBy;  // "Can't modify label '%1' owned by '%2'."
  static const ErrorId Locked;   // "Can't modify locked label '%1'.\nUse 'label' to ..."
};

// Sync codes.
enum { DLS_ADDED = 0, DLS_DELETED = 1, DLS_REPLACED = 2, DLS_UPDATED = 3 };
// What the sync changes.
enum DmLabelSyncMode { DLS_BOTH = 0, DLS_ADD_ONLY = 1, DLS_DELETE_ONLY = 2 };

struct DmpLabSyncResult {
  DmrLabel label;
  int op = 0;  // DmRowOp: DMO_PUT or DMO_DELETE
  int code = 0;
};

class DmLabelSync {
 public:
  // Refuses a missing label, one owned by another user and a locked one
  // before any table is read.
  DmLabelSync(DmPathMaps *maps, const StrPtr &label, DmLabelSyncMode mode, Error *e);
  const DmpLabSyncResult *Next();
  static void Format(const DmpLabSyncResult &r, StrBuf *out);
  // With no result: the reason of the side that was empty, else "label
  // in sync".
  void CheckEmpty(const StrPtr *arg, Error *e);

 private:
  void Join(const std::vector<DmrLabel> &wanted, const std::vector<DmrLabel> &held,
            DmLabelSyncMode mode, int maximum, Error *e);

  std::vector<DmpLabSyncResult> results;
  const char *reason;
  int next = 0;
};
