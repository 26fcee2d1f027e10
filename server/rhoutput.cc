// Rh's output to the client: text, tagged records, errors by protocol
// level, rows in variables and the variables that describe a file.

#include "dbrecord.h"
#include "rh.h"
#include "rhmsg.h"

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

void Rh::OutputStat(StrDict *record) {
  StrRef name, value;
  for (int i = 0; record->GetVar(i, name, value); i++) SetVar(name, value);
  Invoke(c_FstatInfo);
}

void Rh::ErrorPause(Error *e) {
  StrBuf text;
  e->Fmt(&text);
  e->Clear();
  SetVar(v_data, text);
  Invoke(c_ErrorPause);
}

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
  schema->ClearRecord(record);
  StrPtr *value = GetVar(name, e);
  if (e->Test()) return;
  int used = schema->Unpack(record, value->Text(), value->Length(), 0, schema->Count());
  if (used != value->Length()) {
    schema->ClearRecord(record);
    e->Set(kBadRow) << name;
  }
}

void Rh::CopyClientVars() {
  static const char *const names[] = {v_client, v_cwd, v_os, v_user};
  for (const char *n : names)
    if (StrPtr *v = GetVar(n)) SetVar(n, *v);
}

// Per-file variables

#include "dbfmt.h"
#include "dmclient.h"

enum {
  kOptModtime = 0x01,
  kOptClobber = 0x02,
  kOptAllwrite = 0x04,
  kLineEndMask = 0x710,
  kTypeWritable = 0x1000,
  kTypeModtime = 0x2000,
  kTypeClassMask = 0x0D00,
  kTypeSymlink = 0x0400,
  kTypeUnknown = 0xFFFF,
};

static int ClientOptions(Rh *rh) {
  return rh->GetClient() ? rh->GetClient()->ClientRow().DOoptions : 0;
}

static int WritableType(int type) {
  return (type & kTypeWritable) || (type & kTypeClassMask) == kTypeSymlink;
}

void Rh::SetTypeVar(int type, int forceText) {
  SetVar(v_type, ClientTypeCode(type, ClientOptions(this) & kLineEndMask, forceText));
}

void Rh::SetPermsVar(int type, int forceWritable) {
  int rw = forceWritable || (ClientOptions(this) & kOptAllwrite) ||
           (type != kTypeUnknown && WritableType(type));
  SetVar(v_perms, rw ? "rw" : "ro");
}

void Rh::SetMergePermsVar(int type, int forceWritable) {
  int rw = forceWritable || (ClientOptions(this) & kOptAllwrite) ||
           (type != kTypeUnknown && WritableType(type));
  SetVar(v_mergePerms, rw ? "rw" : "ro");
}

void Rh::SetTimeVar(int type, int modTime) {
  if ((ClientOptions(this) & kOptModtime) || (type != kTypeUnknown && (type & kTypeModtime)))
    SetVar(v_time, StrNum(modTime));
}

void Rh::SetNoclobberVar(int type) {
  if (ClientOptions(this) & (kOptAllwrite | kOptClobber)) return;
  if (type != kTypeUnknown && WritableType(type)) return;
  SetVar(v_noclobber, "");
}

void Rh::SetNoclobberVarIfSupported(int type) {
  if (clientLevel <= 6 || (ClientOptions(this) & (kOptAllwrite | kOptClobber))) return;
  if (type != kTypeUnknown && WritableType(type)) return;
  SetVar(v_noclobber, "");
}
