// Integration planning: for every source file and the target it maps to
// (through a branch view, or through a pair of file arguments) the source
// revisions not yet integrated into the target, how the target is opened
// (branch, integrate, delete or import) and a result code of the open
// tables (dmopen.h). It writes nothing: the integrate command writes the
// rows, at once or when the client confirms its part.
#pragma once

#include <vector>

#include "dbrows.h"
#include "dmopen.h"
#include "error.h"
#include "strbuf.h"

class DmPathMaps;

struct ErrDmInteg {
  static const ErrorId IllegalName;  // "Branch mapping produced illegal filename."
  static const ErrorId Unknown;      // fatal "DmtIntegData unknown DBT_OPEN_FLAG!"
};

// One source/target pair as planned.
struct DmpIntegResult {
  DmrResolve resolve;  // RStfile is the target's client file
  DmrWorking work;
  // The target's head revision; for DOR_BRANCH_SYNC and DOR_IMPORT_SYNC
  // the source revision the client gets.
  DmrRev rev;
  // The type of the client's copy a delete removes (its have row's), or
  // 0xFFFF without one.
  int deleteType = 0xFFFF;
  int prevAction = 0;  // DOR_OPENED_OTHER
  StrBuf otherClient;  // DOR_OTHER_CLIENT
  StrBuf otherUser;    // DOR_OTHER_USER
  int code = 0;        // a DmOpenCode
};

// How an integration is planned.
struct DmIntegOptions {
  const StrPtr *branch = nullptr;  // null: the pair of file arguments
  bool forward = true;             // how the branch view's lines are used
  bool reverse = false;
  bool force = false;       // plans again what is recorded or pending
  bool isVirtual = false;   // a new target is not copied to the client
  bool deletesOk = false;   // -d: deletes and branches not from creation
  bool baselessOk = false;  // -i: integrates without a base
  bool sourceType = false;  // the target takes the source's type
  int change = 0;           // 0: the default change
};

class DmIntegData {
 public:
  // Plans under read locks taken and released here. source and target are
  // the two contexts of the command (their current arguments set); range
  // is the one whose revision elements select the source revisions.
  DmIntegData(DmPathMaps *source, DmPathMaps *target, DmPathMaps *range, const DmIntegOptions &o,
              Error *e);

  // The next result, or null.
  const DmpIntegResult *Next();
  // Clears out and builds the result's line.
  static void Format(const DmpIntegResult &r, StrBuf *out);
  // With no result: the empty-result warning for the argument.
  void CheckEmpty(const StrPtr *arg, Error *e);

  int Count() const { return (int)results.size(); }

  // The row of a code of integrating (dmopen.h); codes outside the table
  // get a row that says nothing.
  static const DmOpenCodeRow &Row(int code);

 private:
  std::vector<DmpIntegResult> results;
  const char *emptyReason = nullptr;
  int next = 0;
};
