// Opening files: the planning query behind add, edit and delete. For one
// file argument it joins the client's have and working rows with the
// file's head revision and every other client's open, decides per file
// what opening it for the requested action means, and answers one result
// per file. It writes nothing: the command handler writes the working row
// (DmHandle::PutWorking) once the client confirms.
#pragma once

#include <vector>

#include "dbrows.h"
#include "error.h"
#include "strbuf.h"

class DmPathMaps;

struct ErrDmOpen {
  static const ErrorId NotInRev;     // fatal "File %1 isn't in revisions table!"
  static const ErrorId Unhandled;    // fatal "DmOpenData unhandled DBT_OPEN_FLAG!"
  static const ErrorId NameChanged;  // fatal "File %1 changed it's name!"
  static const ErrorId Wildcards;    // "Can't add filenames with wildcards in them. ..."
};

// Open actions (WOaction).
enum DmOpenAction {
  DMA_ADD = 0,
  DMA_EDIT = 1,
  DMA_DELETE = 2,
  DMA_BRANCH = 3,
  DMA_INTEGRATE = 4,
  DMA_IMPORT = 5,
};

// The file type of an add without -t: not known until the client says.
const int kDmTypeUnknown = 0xFFFF;
// The type bit of files only one client may have open.
const int kDmTypeExclusive = 0x0040;

// One decided file.
struct DmpOpenResult {
  DmrWorking work;  // the row that would be written
  int code = 0;     // result code 0-32
  int warning = 30;
  int prevAction = 0;
  int mustResolve = 0;
  int headRev = 0;
  int firstOther = 0;  // [firstOther, endOther) of the other opens
  int endOther = 0;
};

class DmOpenData {
 public:
  // Runs the whole query for the current argument of maps (read locks on
  // have, locks, rev and working, released before it returns). change 0
  // is the default change; type kDmTypeUnknown means none given.
  DmOpenData(DmPathMaps *maps, int changeGiven, int action, int change, int type, Error *e);

  // The next result in decision order, or null; selects its other opens.
  const DmpOpenResult *Next();
  // The next other open of the current result, or null.
  const DmrLocks *NextOtherOpen();

  // Clears out and builds the line of the result's code (empty for codes
  // that have none).
  static void FormatResult(const DmpOpenResult &r, StrBuf *out);
  static int FormatWarning(const DmpOpenResult &r, StrBuf *out);
  static int FormatResolve(const DmpOpenResult &r, StrBuf *out);
  static void FormatOtherOpen(const DmrLocks &l, StrBuf *out);

  // With no result: the empty-result warning for the argument.
  void CheckEmpty(const StrPtr *arg, Error *e);

  int Count() const { return (int)results.size(); }

 private:
  void Decide(const DmrHave *have, const DmrWorking *work, const DmrRev *head, Error *e);
  void DecideAdd(Error *e);
  void ProbeOthers(DmpOpenResult &r, const StrPtr &dfile);

  DmPathMaps *maps;
  int changeGiven;
  int action;
  int change;
  int type;
  const char *emptyReason;
  std::vector<DmpOpenResult> results;
  std::vector<DmrLocks> others;
  // Rows read under the locks, for the decisions.
  std::vector<DmrLocks> allLocks;
  int next = 0;
  int nextOther = 0;
  int endOther = 0;
};
