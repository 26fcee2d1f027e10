// Sync and its variants (user-sync, user-get, user-flush, user-refresh) and the confirmation
// dm-TookFile that records a file in the have table.

#include "rhsync.h"

#include <set>
#include <string>
#include <vector>

#include "dbfmt.h"
#include "dbtableset.h"
#include "dmclient.h"
#include "dmhandle.h"
#include "dmpathmaps.h"
#include "dmrevspec.h"
#include "dmsync.h"
#include "lbr.h"
#include "rhframe.h"
#include "rhlbr.h"

namespace {

// What a connection knows of the have rows of its running command: those
// it sent and awaits the client's confirmation of, and, while a sync runs,
// those confirmed and not yet written. A sync writes the confirmed rows
// in one transaction per kHaveBatch files and at its end, so that its
// children do not queue on the have table's lock for every file. A kill
// before a batch is written loses only the rows: the client holds the
// files, read-only as synced, and the next sync sends them again.
struct HaveRows : RhCommandState {
  struct Confirmed {
    int op;
    DmrHave row;
  };
  std::set<std::string> expected;
  std::vector<Confirmed> confirmed;
  int batching = 0;
};

const int kHaveBatch = 500;

std::string HaveKey(const DmrHave &h, int isDelete) {
  std::string k(h.HAcfile.Text(), h.HAcfile.Length());
  k += '\0';
  k.append(h.HAdfile.Text(), h.HAdfile.Length());
  k += '\0' + std::to_string(h.HArev) + ' ' + std::to_string(h.HAtype) + (isDelete ? " d" : " a");
  return k;
}

int TakeHave(Rh *rh, const DmrHave &h, int isDelete) {
  HaveRows *r = rh->FindState<HaveRows>();
  return r && r->expected.erase(HaveKey(h, isDelete)) > 0;
}

// Writes the confirmed rows in one transaction.
void WriteHaves(Rh *rh, Error *e) {
  HaveRows *r = rh->FindState<HaveRows>();
  if (!r || r->confirmed.empty() || e->Test()) return;
  DmHandle *h = rh->GetHandle();
  {
    DbXact x(h->Tables());
    for (HaveRows::Confirmed &c : r->confirmed) h->UpdateHave(c.op, c.row, e);
    x.Commit(e);
  }
  r->confirmed.clear();
}

// For the length of a sync: confirmed rows wait for WriteHaves, and are
// written when it ends however it ends (a dropped client included).
class HaveBatch {
 public:
  explicit HaveBatch(Rh *r) : rh(r) { rh->State<HaveRows>().batching = 1; }
  ~HaveBatch() {
    Error e;
    Write(&e);
    // The command may have ended, and its rows with it.
    if (HaveRows *r = rh->FindState<HaveRows>()) r->batching = 0;
    if (e.Test()) rh->LogError(&e);
  }
  // An error here is the command's.
  void Write(Error *e) { WriteHaves(rh, e); }

 private:
  Rh *rh;
};

}  // namespace

void RhExpectHave(Rh *rh, const DmrHave &h, int isDelete) {
  rh->State<HaveRows>().expected.insert(HaveKey(h, isDelete));
}

static const RhCommandDef kSyncDef = {"fn", OPT_ANY, "sync [-f -n] [files...]", 1, RT_READ};

enum { kOptRmdir = 0x40 };
static const int kTypeUnknown = 0xFFFF;

namespace {

// What every file of one sync command needs.
struct SyncRun {
  Rh *rh;
  DmHandle *h;
  DmClient *client;
  int flush;
  int refresh;
  int force;
  int preview;
  int rmdir;
};

// Sends the revision's text to the client's file; 0 when it could not
// (the error sent), so that no have row is asked for.
int SendRevision(const SyncRun &s, const DmpSyncResult &r, const StrBuf &local) {
  Rh *rh = s.rh;
  int code = r.code;
  int current = r.have.HAtype;
  Error fe;
  Lbr *lbr = RhOpenLbr(rh, r.rev, RHL_EXPAND, &fe);
  if (!fe.Test()) {
    rh->SetVar(ZQTag::v_path, local);
    rh->SetTypeVar(r.rev.REtype, 0);
    rh->SetPermsVar(r.rev.REtype, 0);
    rh->SetTimeVar(r.rev);
    if (!s.force)
      rh->SetNoclobberVar(code == DMS_ADD || current == kTypeUnknown ? r.rev.REtype : current);
    RhSendLbrFile(rh, "sync", lbr, ZQTag::c_OpenFile, ZQTag::c_WriteFile, ZQTag::c_CloseFile, &fe);
  }
  delete lbr;
  if (fe.Test()) {
    rh->SendError(&fe);
    return 0;
  }
  return 1;
}

// Asks the client to remove its file.
void SendDelete(const SyncRun &s, const DmpSyncResult &r, const StrBuf &local) {
  Rh *rh = s.rh;
  int current = r.have.HAtype;
  rh->SetVar(ZQTag::v_path, local);
  rh->SetVar(ZQTag::v_handle, "sync");
  if (!s.force) rh->SetNoclobberVarIfSupported(current);
  if (s.rmdir) rh->SetVar(ZQTag::v_rmdir, "");
  if (current != kTypeUnknown) rh->SetTypeVar(current, 0);
  rh->Invoke(ZQTag::c_DeleteFile);
}

// The have row the client records once it confirms the file.
void AskConfirmation(Rh *rh, const DmpSyncResult &r) {
  int isDelete = r.code == DMS_DELETE;
  DmrHave hv = r.have;
  RhExpectHave(rh, hv, isDelete);
  rh->SetVar("action", isDelete ? "delete" : "add");
  rh->SetRecord(ZQTag::v_haveRec, DmSchema(DBT_HAVE), &hv);
  rh->SetVar(ZQTag::v_confirm, "dm-TookFile");
  rh->SetVar(ZQTag::v_handle, "sync");
  rh->InvokeDuplexStream(ZQTag::c_Ack);
}

// An opened file moved to the target revision: its have, resolve and
// working rows in one transaction.
void MoveOpened(const SyncRun &s, DmSync *q, const DmpSyncResult &r, StrBuf *line, Error *e) {
  DmHandle *h = s.h;
  DbXact x(h->Tables());
  DmrHave hv = r.have;
  h->UpdateHave(r.rev.REaction == 2 ? DMO_DELETE : DMO_PUT, hv, e);
  while (const DmrResolve *rs = q->NextResolve()) {
    DmrResolve row = *rs;
    h->PutResolve(row, e);
    DmSync::FormatMustResolve(*rs, line);
    s.rh->OutputDataLevel1(*line);
  }
  DmrWorking w = r.work;
  h->PutWorking(w, e);
  // A commit that cannot be written is the command's failure.
  x.Commit(e);
}

// One planned file: its line, then what the client and the tables get.
void SyncFile(const SyncRun &s, DmSync *q, const DmpSyncResult &r, StrBuf *line, StrBuf *local,
              Error *e) {
  Rh *rh = s.rh;
  Error le;
  s.client->ClientToLocal(r.have.HAcfile, local, &le);
  if (le.Test()) {
    rh->SendError(&le);
    return;
  }
  DmSync::Format(r, *local, line);
  rh->OutputData(*line);
  if (s.preview) {
    while (const DmrResolve *rs = q->NextResolve()) {
      DmSync::FormatMustResolve(*rs, line);
      rh->OutputDataLevel1(*line);
    }
    return;
  }
  int code = r.code;
  if (!s.flush &&
      (code == DMS_ADD || code == DMS_REPLACE || code == DMS_UPDATE || code == DMS_REFRESH)) {
    if (!SendRevision(s, r, *local)) return;
  } else if (!s.flush && code == DMS_DELETE) {
    SendDelete(s, r, *local);
  }
  switch (code) {
    case DMS_ADD:
    case DMS_REPLACE:
    case DMS_UPDATE:
    case DMS_DELETE:
      AskConfirmation(rh, r);
      break;
    case DMS_OPEN_RESOLVE:
    case DMS_OPEN_HAVE:
    case DMS_OPEN_LATER:
      MoveOpened(s, q, r, line, e);
      break;
  }
}

// The plan of one argument (null: the whole client view), file by file.
void SyncArgument(const SyncRun &s, HaveBatch *batch, DmPathMaps *maps,
                  const DmSyncOptions &options, const StrPtr *a, Error *e) {
  Rh *rh = s.rh;
  StrBuf arg;
  if (a) arg.Set(*a);
  if (s.refresh) arg.Append("#have");
  Error ae;
  maps->SetArgument(a || s.refresh ? &arg : nullptr, DRA_ANY, &ae);
  if (ae.Test()) {
    rh->SendError(&ae);
    return;
  }
  // The plan reads the have rows: those confirmed so far are written.
  batch->Write(e);
  DmSync q(maps, options, e);
  if (e->Test()) return;
  StrBuf line, local;
  while (const DmpSyncResult *r = q.Next(e)) {
    if (rh->Dropped()) break;
    SyncFile(s, &q, *r, &line, &local, e);
    if (e->Test()) break;
  }
  if (!e->Test()) {
    Error we;
    q.CheckEmpty(a, &we);
    rh->SendError(&we);
  }
}

}  // namespace

void rhUserSync(Rh *rh, Error *e) {
  SyncRun s;
  s.rh = rh;
  s.flush = rh->CommandVariant() == RHS_FLUSH;
  s.refresh = rh->CommandVariant() == RHS_REFRESH;

  RhFrame f(rh, kSyncDef);
  f.Parse(e);
  if (e->Test()) return;
  s.force = f.Opt('f') != nullptr || s.refresh;
  s.preview = f.Opt('n') != nullptr;
  f.Begin(e);
  if (e->Test()) return;

  s.h = rh->GetHandle();
  s.client = rh->GetClient();
  s.rmdir = s.client->ClientRow().DOoptions & kOptRmdir;

  HaveBatch batch(rh);
  DmSyncOptions options;
  options.refresh = s.force;
  for (int i = 0; i < f.Argc() && !e->Test() && !rh->Dropped(); i++)
    SyncArgument(s, &batch, f.Maps(), options, f.Argv(i), e);
  if (rh->Dropped()) return;
  // Also after an error: the files already sent are recorded as the
  // client confirms them.
  RhServeConfirmations(rh, e);
  // Written before the release: a command that ends well has its rows.
  batch.Write(e);
  if (e->Test()) return;
  rh->EndCommand();
}

void rhDmTookFile(Rh *rh, Error *e) {
  StrPtr *action = rh->GetVar("action", e);
  DmrHave hv;
  rh->GetRecord(ZQTag::v_haveRec, DmSchema(DBT_HAVE), &hv, e);
  if (e->Test()) return;
  int act = ParseAction(*action, e);
  if (e->Test()) return;
  RhCheckCallbackFile(rh, &hv.HAcfile, hv.HAdfile, e);
  if (e->Test()) return;
  // Only a row this command sent, and only once: the client confirms
  // what it was given, nothing else.
  if (!TakeHave(rh, hv, act == 2)) {
    e->Set(kRhRowRefused) << hv.HAcfile;
    return;
  }
  HaveRows &rows = rh->State<HaveRows>();
  int op = act == 2 ? DMO_DELETE : DMO_PUT;
  if (!rows.batching) {
    rh->GetHandle()->UpdateHave(op, hv, e);
    return;
  }
  rows.confirmed.push_back({op, hv});
  if ((int)rows.confirmed.size() >= kHaveBatch) WriteHaves(rh, e);
}
