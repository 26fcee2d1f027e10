// Rh's output to the client: text, tagged records, errors by protocol
// level, rows in variables and the variables that describe a file.

#include "dbfmt.h"
#include "dbrecord.h"
#include "dbrows.h"
#include "dmclient.h"
#include "rh.h"
#include "rhmsg.h"

// Turns the server's results into client calls: each sender puts its values into variables with
// SetVar and then names the client function with Invoke, so the variables must be set first.
// Errors go out as text or in marshalled form, depending on clientLevel. Database rows travel
// packed in a single variable. The per-file setters combine the client's options with the file's
// type bits through the RhFileVars rules, which keep no state.
static const ErrorId kBadRow = {ErrorOf(E_FAILED, 1, 33, 7, 8),
                                "Variable '%1' does not hold a whole row."};

// Clients below this level take errors as text.
static const int kMarshalLevel = 7;

void Rh::OutputInfo(const char *text) {
  OutputInfo(StrRef(text));
}

void Rh::OutputInfo(const StrPtr &text) {
  SetVar(v_data, text);
  Invoke(c_OutputInfo);
}

void Rh::OutputData(const StrPtr &text) {
  SetVar(v_data, text);
  Invoke(c_OutputData);
}

void Rh::OutputDataLevel1(const StrPtr &text) {
  SetVar(v_data, text);
  SetVar(v_level, "1");
  Invoke(c_OutputData);
}

void Rh::OutputDataLevel2(const StrPtr &text) {
  SetVar(v_data, text);
  SetVar(v_level, "2");
  Invoke(c_OutputData);
}

void Rh::OutputText(const StrPtr &text) {
  SetVar(v_data, text);
  Invoke(c_OutputText);
}

// Copies the record's variables by index until GetVar finds no more, so their names reach the
// client unchanged.
void Rh::OutputStat(StrDict *record) {
  StrRef name, value;
  for (int i = 0; record->GetVar(i, name, value); i++) SetVar(name, value);
  Invoke(c_FstatInfo);
}

void Rh::ErrorPause(Error *e) {
  StrBuf text;
  // The text must be formatted before Clear empties the error.
  e->Fmt(&text);
  e->Clear();
  SetVar(v_data, text);
  Invoke(c_ErrorPause);
}

// Returns 1 if an error was sent and 0 if there was none, so callers may pass an Error without
// testing it. The error is cleared once sent, which lets a loop such as the one in OpenArgument
// carry on with its next file.
int Rh::SendError(Error *e) {
  if (!e->Test()) return 0;

  // A fatal error reaches the log, with its operation and date, first.
  if (e->IsFatal()) {
    LogError(e);
    SetVar(v_fatal);
  }

  // Errors before the prologue are delivered by level too.
  if (!clientLevel) clientLevel = ProtocolLevel();

  StrBuf data;
  // A client at level 6 gets formatted text, with a separate variable marking a warning; one at
  // level 7 gets the marshalled error.
  if (clientLevel < kMarshalLevel) {
    if (e->IsWarning()) SetVar(v_warning);
    e->Fmt(&data);
    SetVar(v_data, data);
    Invoke(c_OutputError);
  } else {
    e->Marshall(&data);
    SetVar(v_data, data);
    Invoke(c_HandleError);
  }
  e->Clear();
  return 1;
}

// Rows in variables

void Rh::SetRecord(const char *name, const DbRecord *schema, const void *record) {
  StrBuf packed;
  schema->Pack(packed, record, 0, schema->Count());
  SetVar(name, packed);
}

void Rh::GetRecord(const char *name, const DbRecord *schema, void *record, Error *e) {
  if (e->Test()) return;
  // Clearing first means the caller holds an empty row, not leftovers, when the variable is
  // missing.
  schema->ClearRecord(record);
  StrPtr *value = GetVar(name, e);
  if (e->Test()) return;
  int used = schema->Unpack(record, value->Text(), value->Length(), 0, schema->Count());
  // The row must use up the value exactly: if unpacking takes 40 of 42 bytes, the row is cleared
  // again and refused.
  if (used != value->Length()) {
    schema->ClearRecord(record);
    e->Set(kBadRow) << name;
  }
}

void Rh::CopyClientVars() {
  static const char *const names[] = {v_client, v_cwd, v_os, v_user};
  // A variable the client did not send is skipped, not sent back empty.
  for (const char *n : names)
    if (StrPtr *v = GetVar(n)) SetVar(n, *v);
}

// Per-file variables

namespace {

// Client options and file type bits these rules read.
enum {
  kOptModtime = 0x01,
  kOptClobber = 0x02,
  kOptAllwrite = 0x04,
  kOptLineEnd = 0x710,
  kTypeWritable = 0x1000,
  kTypeModtime = 0x2000,
  kTypeClass = 0x0D00,
  kTypeSymlink = 0x0400,
};

int WritableType(int type) {
  // The mask matters because the class is compared as a whole: 0x0400 is a symlink, while 0x0C00
  // keeps its 0x0800 bit under the mask and is not.
  return (type & kTypeWritable) || (type & kTypeClass) == kTypeSymlink;
}

}  // namespace

const char *RhFileVars::Perms(int options, int type, int forceWritable) {
  // Any one of the three grounds is enough for "rw". With options 0 and type 0 the result is "ro";
  // option 0x04 alone makes it "rw".
  return forceWritable || (options & kOptAllwrite) || WritableType(type) ? "rw" : "ro";
}

int RhFileVars::Noclobber(int options, int type) {
  return !(options & (kOptAllwrite | kOptClobber)) && !WritableType(type);
}

int RhFileVars::NoclobberIfSupported(int options, int level, int type) {
  // Level 6 and below never get the flag, whatever the options. Above that, kNoType is answered
  // before its bits could be read as a file type.
  if (level <= 6 || (options & (kOptAllwrite | kOptClobber))) return 0;
  return type == kNoType || !WritableType(type);
}

int RhFileVars::SendTime(int options, int type) {
  return (options & kOptModtime) || (type & kTypeModtime);
}

int Rh::ClientOptions() const {
  // With no client the options count as 0, so none of the option bits tested here is on.
  return client ? client->ClientRow().DOoptions : 0;
}

void Rh::SetTypeVar(int type, int forceText) {
  SetVar(v_type, ClientTypeCode(type, ClientOptions() & kOptLineEnd, forceText));
}

void Rh::SetPermsVar(int type, int forceWritable) {
  SetVar(v_perms, RhFileVars::Perms(ClientOptions(), type, forceWritable));
}

void Rh::SetMergePermsVar(int type, int forceWritable) {
  SetVar(v_mergePerms, RhFileVars::Perms(ClientOptions(), type, forceWritable));
}

void Rh::SetTimeVar(const DmrRev &rev) {
  // The time is left out entirely unless the client's option or the revision's type asks for it.
  if (RhFileVars::SendTime(ClientOptions(), rev.REtype)) SetVar(v_time, rev.REmodtime);
}

void Rh::SetNoclobberVar(int type) {
  if (RhFileVars::Noclobber(ClientOptions(), type)) SetVar(v_noclobber);
}

void Rh::SetNoclobberVarIfSupported(int type) {
  // A clientLevel still at 0 counts as an old client here, so nothing is sent.
  if (RhFileVars::NoclobberIfSupported(ClientOptions(), clientLevel, type)) SetVar(v_noclobber);
}
