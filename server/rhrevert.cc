// Changing or dropping the opens of a client workspace: user-revert with its confirmations
// server-ReleaseFile and dm-ReleaseFile, user-reopen, user-lock and user-unlock.

#include "rhrevert.h"

#include <map>
#include <string>

#include "dbfmt.h"
#include "dbtableset.h"
#include "dmclient.h"
#include "dmhandle.h"
#include "dmopen.h"
#include "dmpathmaps.h"
#include "dmrevert.h"
#include "dmrevspec.h"
#include "lbr.h"
#include "rhframe.h"
#include "rhlbr.h"

namespace {

// A restore this command sent and the client has yet to confirm: first
// its check (server-ReleaseFile), then its release (dm-ReleaseFile).
struct Pending {
  enum { kCheck, kRelease };
  int stage = kCheck;
  int unchanged = 0;
  DmrWorking work;
  DmrRev rev;
  StrBuf local;
  StrBuf line;
};

// The restores of the running command, by client file.
struct Restores : RhCommandState {
  std::map<std::string, Pending> pending;
};

void Expect(Rh *rh, const Pending &p) {
  rh->State<Restores>().pending[p.work.WOcfile.Text()] = p;
}

// The pending restore of that working row, as sent, at that stage, taken
// out.
int Take(Rh *rh, const DmrWorking &w, int stage, Pending *out) {
  Restores *r = rh->FindState<Restores>();
  if (!r) return 0;
  auto p = r->pending.find(w.WOcfile.Text());
  if (p == r->pending.end() || p->second.stage != stage) return 0;
  StrBuf sent, got;
  const DbRecord *schema = DmSchema(DBT_WORKING);
  schema->Pack(sent, &p->second.work, 0, schema->Count());
  schema->Pack(got, &w, 0, schema->Count());
  if (!(sent == got)) return 0;
  *out = p->second;
  r->pending.erase(p);
  return 1;
}

int IsPending(Rh *rh, const StrPtr &cfile) {
  Restores *r = rh->FindState<Restores>();
  return r && r->pending.count(cfile.Text());
}

enum { kOptModtime = 0x01, kOptRmdir = 0x40 };

const ErrorId kNoDiffS = {ErrorOf(E_FAILED, 0, 33, 7, 0x30),
                          "Client doesn't have necessary support for diff -s."};

const RhCommandDef kRevertDef = {"ac:", OPT_ANY, "revert [ -a -c changelist# ] files...", 1,
                                 RT_OPEN};
const RhCommandDef kReopenDef = {"c:t:", OPT_SOME, "reopen [-c changelist#] [-t type] files...", 1,
                                 RT_OPEN};
const RhCommandDef kLockDef = {"c:", OPT_ANY, "lock [-c changelist#] [files...]", 1, RT_WRITE};
const RhCommandDef kUnlockDef = {"c:", OPT_ANY, "unlock [-c changelist#] [files...]", 1, RT_OPEN};

// Drops an open: its resolves, lock row and working row go together or,
// when the process dies first, not at all.
void DropOpen(DmHandle *h, DmrWorking w, Error *e) {
  DbXact x(h->Tables());
  h->RevertFile(w, e);
  x.Commit(e);
}

// Writes an open's working row and lock row together.
void WriteOpen(DmHandle *h, DmrWorking w, int lock, Error *e) {
  DbXact x(h->Tables());
  if (lock > 0)
    h->PutWorkingLocked(w, e);
  else if (lock < 0)
    h->PutWorkingUnlocked(w, e);
  else
    h->PutWorking(w, e);
  x.Commit(e);
}

// The -c value, and the change check of a numbered change.
int ChangeOption(RhFrame &f, int *change, Error *e) {
  *change = 0;
  StrPtr *c = f.Opt('c');
  if (!c) return 0;
  *change = ParseChangeNumber(*c, e);
  return 1;
}

void CheckChange(Rh *rh, int changeGiven, int change, Error *e) {
  if (!changeGiven || !change || e->Test()) return;
  DmClient *client = rh->GetClient();
  rh->GetHandle()->CheckChange(change, client->ClientName(), client->UserName(), e);
}

// Sends the revision to the client under the handle "revert": a failure
// is the caller's to report.
void SendRevision(Rh *rh, const DmrRev &rev, const StrPtr &local, Error *e) {
  Lbr *lbr = RhOpenLbr(rh, rev, RHL_EXPAND, e);
  if (lbr) {
    rh->SetVar(ZQTag::v_path, local);
    rh->SetTypeVar(rev.REtype, 0);
    rh->SetPermsVar(rev.REtype, 0);
    rh->SetTimeVar(rev);
    RhSendLbrFile(rh, "revert", lbr, ZQTag::c_OpenFile, ZQTag::c_WriteFile, ZQTag::c_CloseFile, e);
  }
  delete lbr;
}

// Asks the client to confirm the release of a restored file.
void AskRelease(Rh *rh, Pending &p) {
  DmrWorking w = p.work;
  p.stage = Pending::kRelease;
  Expect(rh, p);
  rh->SetVar(ZQTag::v_handle, "revert");
  rh->SetRecord(ZQTag::v_workRec, DmSchema(DBT_WORKING), &w);
  rh->SetVar(ZQTag::v_confirm, "dm-ReleaseFile");
  rh->InvokeDuplex(ZQTag::c_Ack);
}

// A restore (disposition 3): either streamed at once with a confirmation
// to follow, or checked by the client against the revision's digest
// first.
void Restore(Rh *rh, const DmpRelease &r, const StrBuf &local, const StrBuf &line, int unchanged,
             Error *e) {
  Pending p;
  p.unchanged = unchanged;
  p.work = r.work;
  p.rev = r.rev;
  p.local.Set(local);
  p.line.Set(line);
  if (!unchanged && !rh->GetProtocol(ZQTag::v_client)) {
    SendRevision(rh, r.rev, local, e);
    if (e->Test()) return;
    AskRelease(rh, p);
    return;
  }

  StrBuf digest;
  if (DigestIsSet(r.rev.REdigest)) {
    digest.Set(FmtDigest(r.rev.REdigest));
  } else {
    Lbr *lbr = RhOpenLbr(rh, r.rev, RHL_EXPAND, e);
    if (lbr) RhLbrDigest(lbr, &digest, e);
    delete lbr;
  }
  if (e->Test()) return;
  Expect(rh, p);
  DmrRev rev = r.rev;
  DmrWorking w = r.work;
  if (unchanged) rh->SetVar("do", "");
  rh->SetVar(ZQTag::v_path, local);
  rh->SetTypeVar(rev.REtype, 0);
  rh->SetRecord(ZQTag::v_depotRec, DmSchema(DBT_REV), &rev);
  rh->SetRecord(ZQTag::v_workRec, DmSchema(DBT_WORKING), &w);
  rh->SetVar("message", line);
  rh->SetVar(ZQTag::v_handle, "revert");
  rh->SetVar(ZQTag::v_digest, digest);
  rh->SetVar(ZQTag::v_confirm, "server-ReleaseFile");
  rh->InvokeDuplex(ZQTag::c_CheckFile);
}

// What reverting one file does by its disposition; a failure is the
// caller's to report.
void RevertFile(Rh *rh, const DmpRelease &r, const StrBuf &local, int unchanged, int rmdir,
                Error *e) {
  DmHandle *h = rh->GetHandle();
  StrBuf line;
  DmRevert::Format(r, &line);
  DmrWorking w = r.work;
  switch (r.disposition) {
    case DMR_ABANDONED:
    case DMR_CLEARED:
      DropOpen(h, w, e);
      if (!e->Test()) rh->OutputData(line);
      break;
    case DMR_DELETED:
      rh->SetVar(ZQTag::v_path, local);
      if (rmdir) rh->SetVar(ZQTag::v_rmdir, "");
      if (w.WOtype != kDmTypeUnknown) rh->SetTypeVar(w.WOtype, 0);
      rh->Invoke(ZQTag::c_DeleteFile);
      DropOpen(h, w, e);
      if (!e->Test()) rh->OutputData(line);
      break;
    case DMR_REVERTED:
      Restore(rh, r, local, line, unchanged, e);
      break;
    default:
      rh->OutputData(line);
  }
}

// The client file a confirmation names, from its packed working row.
int ConfirmedFile(Rh *rh, DmrWorking *w, Error *e) {
  rh->GetRecord(ZQTag::v_workRec, DmSchema(DBT_WORKING), w, e);
  if (e->Test()) return 0;
  RhCheckCallbackFile(rh, &w->WOcfile, w->WOdfile, e);
  return !e->Test();
}

}  // namespace

void rhUserRevert(Rh *rh, Error *e) {
  RhFrame f(rh, kRevertDef);
  f.Parse(e);
  if (e->Test()) return;
  int unchanged = f.Opt('a') != nullptr;
  if (unchanged && !rh->GetProtocol(ZQTag::v_client)) {
    e->Set(kNoDiffS);
    return;
  }
  // Without -a the files must be named.
  if (!unchanged && !f.Argv(0)) {
    Options none;
    int n = 0;
    StrPtr *v = nullptr;
    none.Parse(n, v, "", OPT_SOME, kRevertDef.usage, e);
    return;
  }
  int change = 0;
  int changeGiven = ChangeOption(f, &change, e);
  if (e->Test()) return;
  f.Begin(e);
  CheckChange(rh, changeGiven, change, e);
  if (e->Test()) return;

  DmClient *client = rh->GetClient();
  DmPathMaps *maps = f.Maps();
  int rmdir = client->ClientRow().DOoptions & kOptRmdir;

  for (int i = 0; i < f.Argc() && !e->Test() && !rh->Dropped(); i++) {
    if (!f.NarrowTo(i, DRA_NONE1)) continue;
    DmRevertOptions o;
    o.changeGiven = changeGiven;
    o.change = change;
    o.unchanged = unchanged;
    DmRevert q(maps, o, e);
    StrBuf local;
    while (const DmpRelease *r = q.Next()) {
      if (rh->Dropped()) break;
      // A file two arguments name is restored once.
      if (IsPending(rh, r->work.WOcfile)) continue;
      Error re;
      client->ClientToLocal(r->work.WOcfile, &local, &re);
      if (re.Test()) {
        rh->SendError(&re);
        continue;
      }
      RevertFile(rh, *r, local, unchanged, rmdir, &re);
      rh->SendError(&re);
    }
    // The fatal out-of-sync ends the command after the files decided.
    if (e->Test()) break;
    Error we;
    q.CheckEmpty(f.Argv(i), &we);
    rh->SendError(&we);
  }
  if (rh->Dropped()) return;
  // Also after an error: the files already decided are released as the
  // client confirms them.
  RhServeConfirmations(rh, e);
  if (e->Test()) return;
  rh->EndCommand();
}

void rhServerReleaseFile(Rh *rh, Error *e) {
  for (const char *v : {ZQTag::v_path, ZQTag::v_depotRec, "message", ZQTag::v_handle})
    rh->GetVar(v, e);
  StrPtr *status = rh->GetVar(ZQTag::v_status, e);
  DmrWorking w;
  if (e->Test() || !ConfirmedFile(rh, &w, e)) return;
  Pending p;
  if (!Take(rh, w, Pending::kCheck, &p)) {
    e->Set(kRhRowRefused) << w.WOcfile;
    return;
  }
  int same = *status == "same";
  // revert -a of a changed file: it stays opened, silently.
  if (p.unchanged && !same && !(*status == "missing")) return;

  const DmrRev &rev = p.rev;
  if (same && (rh->GetClientLevel() > 7 || !(rh->ClientOptions() & kOptModtime))) {
    rh->SetVar(ZQTag::v_path, p.local);
    rh->SetTypeVar(rev.REtype, 0);
    rh->SetPermsVar(rev.REtype, 0);
    rh->SetTimeVar(rev);
    rh->Invoke(ZQTag::c_ChmodFile);
  } else {
    SendRevision(rh, rev, p.local, e);
    // A revision that could not be read leaves the file opened, and its
    // line unsaid.
    if (e->Test()) return;
  }
  AskRelease(rh, p);
}

void rhDmReleaseFile(Rh *rh, Error *e) {
  DmrWorking w;
  if (!ConfirmedFile(rh, &w, e)) return;
  Pending p;
  if (!Take(rh, w, Pending::kRelease, &p)) {
    e->Set(kRhRowRefused) << w.WOcfile;
    return;
  }
  DropOpen(rh->GetHandle(), p.work, e);
  // Said once the open is dropped: a failure leaves it opened, unsaid.
  if (!e->Test()) rh->OutputData(p.line);
}

void rhUserReopen(Rh *rh, Error *e) {
  RhFrame f(rh, kReopenDef);
  f.Parse(e);
  if (e->Test()) return;
  int change = 0;
  int changeGiven = ChangeOption(f, &change, e);
  int type = kDmTypeUnknown;
  if (StrPtr *t = f.Opt('t')) type = ParseFileType(*t, e);
  if (e->Test()) return;
  f.Begin(e);
  CheckChange(rh, changeGiven, change, e);
  if (e->Test()) return;

  DmHandle *h = rh->GetHandle();
  DmPathMaps *maps = f.Maps();
  if (changeGiven) h->LogChange(change);
  for (int i = 0; i < f.Argc() && !e->Test() && !rh->Dropped(); i++) {
    if (!f.NarrowTo(i, DRA_NONE1)) continue;
    DmReopenOptions o;
    o.changeGiven = changeGiven;
    o.change = change;
    o.type = type;
    DmReopen q(maps, o, e);
    StrBuf line;
    while (const DmpReopen *r = q.Next()) {
      if (rh->Dropped()) break;
      DmReopen::Format(*r, &line);
      if (r->mask & DMRO_CHANGE) h->LogChange(r->old.WOchange);
      if (r->mask) {
        // Said once written.
        Error we;
        WriteOpen(h, r->work, 0, &we);
        if (rh->SendError(&we)) continue;
      }
      rh->OutputData(line);
    }
    if (e->Test()) break;
    Error we;
    q.CheckEmpty(f.Argv(i), &we);
    rh->SendError(&we);
  }
  if (e->Test() || rh->Dropped()) return;
  rh->FlushDuplex();
  rh->EndCommand();
}

static void LockOrUnlock(Rh *rh, const RhCommandDef &def, int lock, Error *e) {
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  int change = 0;
  int changeGiven = ChangeOption(f, &change, e);
  if (e->Test()) return;
  f.Begin(e);
  CheckChange(rh, changeGiven, change, e);
  if (e->Test()) return;

  DmHandle *h = rh->GetHandle();
  DmPathMaps *maps = f.Maps();
  for (int i = 0; i < f.Argc() && !e->Test() && !rh->Dropped(); i++) {
    if (!f.NarrowTo(i, DRA_NONE1)) continue;
    DmLockOptions o;
    o.changeGiven = changeGiven;
    o.change = change;
    DmLock q(maps, o, e);
    StrBuf line;
    while (const DmpLock *r = q.Next()) {
      if (rh->Dropped()) break;
      Error we;
      if (lock && r->state == DML_UNLOCKED) WriteOpen(h, r->work, 1, &we);
      if (!lock && r->state == DML_MINE) WriteOpen(h, r->work, -1, &we);
      if (rh->SendError(&we)) continue;
      if (lock)
        DmLock::FormatLock(*r, &line);
      else
        DmLock::FormatUnlock(*r, &line);
      rh->OutputData(line);
    }
    if (e->Test()) break;
    Error we;
    q.CheckEmpty(f.Argv(i), &we);
    rh->SendError(&we);
  }
  if (e->Test() || rh->Dropped()) return;
  rh->EndCommand();
}

void rhUserLock(Rh *rh, Error *e) {
  LockOrUnlock(rh, kLockDef, 1, e);
}

void rhUserUnlock(Rh *rh, Error *e) {
  LockOrUnlock(rh, kUnlockDef, 0, e);
}
