// Integration planning: for every source file and the target it maps to
// (through a branch view, or through a pair of file arguments) the source
// revisions not yet integrated into the target, how the target is opened
// (branch, integrate, delete or import) and a result code of the open
// tables (dmopen.h). It writes nothing: the integrate command writes the
// rows, at once or when the client confirms its part.
#pragma once

#include <vector>

#include "dbrows.h"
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
  // The target's head revision; for codes 25 and 26 the source revision
  // the client gets.
  DmrRev rev;
  // The type of the client's copy a delete removes (its have row's), or
  // 0xFFFF without one.
  int deleteType = 0xFFFF;
  int prevAction = 0;  // code 0
  StrBuf otherClient;  // code 1
  StrBuf otherUser;    // code 2
  int code = 0;
};

class DmIntegData {
 public:
  // Plans under read locks taken and released here. source and target are
  // the two contexts of the command (their current arguments set); range
  // is the one whose revision elements select the source revisions.
  // branch null: the pair of file arguments. forward/reverse: how the
  // branch view's lines are used. change 0 is the default change.
  DmIntegData(DmPathMaps *source, DmPathMaps *target, DmPathMaps *range, const StrPtr *branch,
              int forward, int reverse, int force, int isVirtual, int deletesOk, int baselessOk,
              int sourceType, int change, Error *e);

  // The next result, or null.
  const DmpIntegResult *Next();
  // Clears out and builds the result's line.
  static void Format(const DmpIntegResult &r, StrBuf *out);
  // With no result: the empty-result warning for the argument.
  void CheckEmpty(const StrPtr *arg, Error *e);

  int Count() const { return (int)results.size(); }

 private:
  std::vector<DmpIntegResult> results;
  const char *emptyReason = nullptr;
  int next = 0;
};
