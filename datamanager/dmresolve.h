// The pending resolves of opened files: for each db.resolve row of the
// file arguments the source ("theirs") and base revisions, and how the
// row can be worked off (nothing to merge, a whole-file choice, a merge
// as text, a three-way merge, or accepting one side).
#pragma once

#include <vector>

#include "dbrows.h"
#include "error.h"
#include "strbuf.h"

class DmPathMaps;

struct ErrDmResolve {
  static const ErrorId MissingRev;      // fatal "%1 is missing from the rev table!"
  static const ErrorId MissingWorking;  // fatal "%1 is missing from the working table!"
};

// Merge kinds.
enum DmResolveKind {
  DRS_DELETED = 0,  // theirs is a delete
  DRS_CHOOSE = 1,   // whole-file choice on the client
  DRS_ASTEXT = 2,   // whole-file storage merged as text
  DRS_MERGE3 = 3,   // three-way text merge on the server
  DRS_YOURS = 4,    // accept yours
  DRS_THEIRS = 5,   // accept theirs
};

// Accept choices.
enum DmResolveAccept { DRS_ACCEPT_NONE = 0, DRS_ACCEPT_YOURS = 1, DRS_ACCEPT_THEIRS = 2 };

// Which pending resolves are read, and how each is to be worked off.
struct DmResolveOptions {
  bool reresolve = false;  // also the rows resolved already (RSres 1)
  bool asText = false;     // whole-file storage is merged as text, not chosen whole
  DmResolveAccept accept = DRS_ACCEPT_NONE;  // one side taken without a merge
};

struct DmpResolve {
  DmrResolve resolve;
  DmrRev theirs;
  DmrRev base;
  int kind = 0;
  int writable = 0;  // the target is open for add or edit
};

class DmResolve {
 public:
  // Reads under read locks taken and released here; the records gathered
  // before a fatal consistency error stay.
  DmResolve(DmPathMaps *maps, const DmResolveOptions &o, Error *e);

  const DmpResolve *Next();
  // The record's line; local is the target in local syntax.
  static void Format(const DmpResolve &r, const StrPtr &local, StrBuf *out);
  // The last component of REdfile and "#" RErev.
  static void FormatShortName(const DmrRev &rev, StrBuf *out);
  void CheckEmpty(const StrPtr *arg, Error *e);

  int Count() const { return (int)records.size(); }

 private:
  std::vector<DmpResolve> records;
  const char *emptyReason = nullptr;
  int next = 0;
};
