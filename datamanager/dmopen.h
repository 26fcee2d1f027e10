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

class DbTable;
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

// The result codes of opening a file, shared by add, edit, delete and
// integrate. The numbers are the ones the decision tables below answer.
enum DmOpenCode {
  DOR_OPENED_OTHER = 0,    // open for another action
  DOR_OTHER_CLIENT = 1,    // open by another client
  DOR_OTHER_USER = 2,      // open by another user
  DOR_OTHER_CHANGE = 3,    // open in another change
  DOR_OTHER_TYPE = 4,      // open as another type
  DOR_ADD_EXISTING = 5,    // an add of a file whose head is live
  DOR_EDIT_DELETED = 6,    // an edit of a file whose head is deleted
  DOR_DELETE_DELETED = 7,  // a delete of a file whose head is deleted
  DOR_BRANCH_EXISTING = 8,
  DOR_IMPORT_EXISTING = 9,
  DOR_INTEG_DELETED = 10,
  DOR_LOCKED_HERE = 11,    // this client has it open already
  DOR_REMOTE = 12,         // in a remote depot
  DOR_EXCLUSIVE = 13,      // exclusive and open elsewhere
  DOR_SYNC_HAVE = 14,      // the have row names another depot file
  DOR_SYNC_WORKING = 15,   // the working row names another depot file
  DOR_NEED_D_BRANCH = 16,  // a branch not from the file's creation
  DOR_NEED_I = 17,         // a baseless integrate
  DOR_NEED_D_DELETE = 18,  // a delete not of the target's head
  DOR_ADD = 19,
  DOR_BRANCH_VIRTUAL = 20,  // branched without copying to the client
  DOR_IMPORT_VIRTUAL = 21,
  DOR_EDIT = 22,
  DOR_INTEGRATE = 23,
  DOR_DELETE = 24,
  DOR_BRANCH_SYNC = 25,  // branched and copied to the client
  DOR_IMPORT_SYNC = 26,
  DOR_SYNC_EDIT = 27,  // a file not on the client, copied there too
  DOR_SYNC_INTEGRATE = 28,
  DOR_SYNC_DELETE = 29,
  DOR_CURRENT = 30,  // open for this action already
  DOR_REOPEN_ADD = 31,
  DOR_REOPEN_EDIT = 32,
};
const int kDmOpenCodes = 33;

// What the server does with a result once it is decided.
enum DmOpenStep {
  DOS_SAY,      // says the line; nothing is written
  DOS_WRITE,    // writes the rows now, then says the line
  DOS_CONFIRM,  // the client confirms first; the line is said once the
                // rows are written
  DOS_RESOLVE,  // writes only the resolve row, then says the line
};

// What the client is asked to do with its file beside.
enum DmOpenFileStep {
  DOF_NONE,
  DOF_CHMOD,          // make it writable
  DOF_DELETE,         // remove it
  DOF_SEND,           // receive the revision read-only
  DOF_SEND_WRITABLE,  // receive the revision writable
};

// One code of a family. In the lines %f is the depot file, %r its
// revision, %a the action, %p the action it is open for, %c and %u the
// other open's client and user, %x its change, %y its type, %t the
// client file, %s the source file, %R the source range and %n the code.
struct DmOpenCodeRow {
  int code;
  const char *line;     // null: none
  const char *warning;  // as a warning beside another result; null: none
  DmOpenStep step;
  DmOpenFileStep file;
};

// The values a line's %-fields stand for; a field its line has not is
// left unset.
struct DmOpenLineFields {
  const StrPtr *file = nullptr;
  const char *rev = "";
  const char *action = "";
  const char *prevAction = "";
  const StrPtr *client = nullptr;
  const StrPtr *user = nullptr;
  const char *change = "";
  const char *type = "";
  const StrPtr *cfile = nullptr;
  const StrPtr *source = nullptr;
  const char *range = "";
  int code = 0;
};

// The lines both families say alike.
inline constexpr char kDmLineOpenedOther[] = "%f - can't %a (already opened for %p)";
inline constexpr char kDmLineOtherClient[] = "%f - is already opened by client %c";
inline constexpr char kDmLineOtherUser[] = "%f - is already opened by user %u";
inline constexpr char kDmLineExisting[] = "%f - can't %a existing file";
inline constexpr char kDmLineDeleted[] = "%f - can't %a deleted file";
inline constexpr char kDmLineLockedHere[] = "%f - can't %a (already opened on this client)";
inline constexpr char kDmLineExclusive[] = "%f - can't %a exclusive file already opened";

// Appends form to out with its %-fields replaced.
void DmFormatOpenLine(const char *form, const DmOpenLineFields &f, StrBuf *out);

// The revision up to which the file of w is resolved: its working
// revision, or the highest end of a pending resolve of the file.
int DmResolvedThrough(DbTable *resolve, const DmrWorking &w, Error *e);

// The decision tables. Rows: the action the file is open for; columns:
// the requested action.
extern const int kDmOpenedTable[6][6];
// The client has the file and has not opened it. Rows: head live, head
// deleted.
extern const int kDmSyncedTable[2][6];
// The client has not the file. Rows: head live, head deleted.
extern const int kDmHeadStateTable[2][6];

// The file type of an add without -t: not known until the client says.
const int kDmTypeUnknown = 0xFFFF;
// The type bit of files only one client may have open.
const int kDmTypeExclusive = 0x0040;

// One decided file.
struct DmpOpenResult {
  DmrWorking work;            // the row that would be written
  int code = 0;               // a DmOpenCode
  int warning = DOR_CURRENT;  // DOR_CURRENT: none
  int prevAction = 0;
  int mustResolve = 0;
  int headRev = 0;
  int firstOther = 0;  // [firstOther, endOther) of the other opens
  int endOther = 0;
};

// What a file is opened for.
struct DmOpenOptions {
  int action = DMA_EDIT;      // a DmOpenAction: add, edit or delete
  bool changeGiven = false;   // -c: the open must be in change
  int change = 0;             // 0: the default change
  int type = kDmTypeUnknown;  // -t; kDmTypeUnknown: none given
};

class DmOpenData {
 public:
  // Runs the whole query for the current argument of maps (read locks on
  // have, locks, rev and working, released before it returns).
  DmOpenData(DmPathMaps *maps, const DmOpenOptions &o, Error *e);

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

  // The row of a code of opening files; codes outside the table get a
  // row that says nothing.
  static const DmOpenCodeRow &Row(int code);

 private:
  void Decide(const DmrHave *have, const DmrWorking *work, const DmrRev *head, Error *e);
  void Reopen(const DmrWorking *w, DmpOpenResult *r);
  void NewWorking(const DmrHave *h, const DmrRev *head, const StrPtr &dfile, DmpOpenResult *r);
  void DecideAdd(Error *e);
  void ReadOpens(DbTable *lockTable, const StrPtr &dfile, Error *e);
  void OpenNewFile(DbTable *lockTable, DbTable *rev, Error *e);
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
