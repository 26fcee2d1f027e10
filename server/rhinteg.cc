// Integrate (user-integrate, user-integ) and its confirmation dm-IntegFile, which records a target
// once the client has done its part.

#include "rhinteg.h"

#include <set>
#include <string>

#include "dbfmt.h"
#include "dbtableset.h"
#include "dmclient.h"
#include "dmhandle.h"
#include "dminteg.h"
#include "dmopen.h"
#include "dmpathmaps.h"
#include "dmresolve.h"
#include "dmrevspec.h"
#include "lbr.h"
#include "rhframe.h"
#include "rhlbr.h"

// Rows a running command sent the client to confirm: a callback records
// only a row it was sent, and only once.
namespace {
struct Issued : RhCommandState {
  // A multiset, because one command may issue two rows with equal keys. Each copy then allows one
  // confirmation, where a set would merge them and refuse the second.
  std::multiset<std::string> rows;
};

// Each field ends in a NUL so that neighbours cannot run together: "ab","c" and "a","bc" give
// different keys. The integer overload does the same, keeping 1,23 apart from 12,3.
void Add(std::string &k, const StrPtr &s) {
  k.append(s.Text(), s.Length());
  k += '\0';
}
void Add(std::string &k, int v) {
  k += std::to_string(v);
  k += '\0';
}

// The key is built once when the row is issued and again from what the client returns, so a change
// to any field listed here makes the row unknown. A callback must therefore take the row before it
// edits these fields.
std::string ResolveKey(const DmrResolve &r) {
  std::string k;
  Add(k, r.RStfile);
  Add(k, r.RSffile);
  for (int v : {r.RSsfrev, r.RSefrev, r.RSstrev, r.RSetrev, (int)r.RShow, r.RSres, r.RSbrev})
    Add(k, v);
  Add(k, r.RSbfile);
  return k;
}

std::string WorkingKey(const DmrWorking &w) {
  std::string k;
  for (const StrPtr *s : {&w.WOcfile, &w.WOdfile, &w.WOclient, &w.WOuser}) Add(k, *s);
  for (int v :
       {w.WOhrev, w.WOwrev, w.WOtype, (int)w.WOaction, w.WOchange, w.WOmodtime, w.WOislocked})
    Add(k, v);
  return k;
}
}  // namespace

static void Issue(Rh *rh, const std::string &key) {
  rh->State<Issued>().rows.insert(key);
}

// Returns 1 and uses up the row if it was issued, otherwise 0, also when the command has issued
// nothing at all.
static int Take(Rh *rh, const std::string &key) {
  Issued *issued = rh->FindState<Issued>();
  if (!issued) return 0;
  auto f = issued->rows.find(key);
  if (f == issued->rows.end()) return 0;
  // Erasing through the iterator drops a single copy. Erasing by key would drop every equal row
  // and refuse confirmations still to come.
  issued->rows.erase(f);
  return 1;
}

// Integrate

static const char *const kIntegUsage =
    "integrate [ -c changelist# -d -f -i -n -r -s -t from -v ] [ -b branch to... | from to ]";
// Used in place of the general usage text when -b is given, since the targets are then optional.
static const char *const kIntegBranchUsage =
    "integrate [ -c changelist# -d -f -i -n -r -s -t from -v ] -b branch [ to... ] ";
// The argument count is left open here because it depends on -b; rhUserIntegrate checks it with a
// second parse.
static const RhCommandDef kIntegDef = {"b:dc:ifns:rtv", OPT_ANY, kIntegUsage, 1, RT_OPEN};

enum { kOptRmdir = 0x40 };

// An integration's resolve row and the target's working row, written
// together or not at all.
static void WriteInteg(DmHandle *h, DmrResolve &rs, DmrWorking &w, Error *e) {
  DbXact x(h->Tables());
  h->PutResolve(rs, e);
  h->PutWorking(w, e);
  x.Commit(e);
}

// What the integrate command does with one planned result.
static void IntegResult(Rh *rh, const DmpIntegResult &r, int preview, Error *e) {
  DmHandle *h = rh->GetHandle();
  StrBuf local, line;
  Error le;
  // A path that cannot be mapped is reported through the local error, so only this result is
  // skipped and e stays clear for the next one.
  rh->GetClient()->ClientToLocal(r.work.WOcfile, &local, &le);
  if (le.Test()) {
    rh->SendError(&le);
    return;
  }
  DmIntegData::Format(r, &line);
  // A preview leaves before the switch, so it neither touches the client's file nor writes or
  // issues a row.
  if (preview) {
    rh->OutputData(line);
    return;
  }
  int code = r.code;
  // The switch does only the client's file work; the ranges tested after it decide how the rows
  // get written. Code 22, for instance, changes permissions here and then writes its rows at once,
  // while 25 sends a file here and waits for a confirmation. Codes 20, 21, 23, 29 and 30 need
  // nothing here.
  switch (code) {
    case 22:
      rh->SetVar(ZQTag::v_path, local);
      rh->SetTypeVar(r.work.WOtype, 0);
      rh->SetPermsVar(r.work.WOtype, 1);
      rh->Invoke(ZQTag::c_ChmodFile);
      break;
    case 24:
      rh->SetVar(ZQTag::v_path, local);
      rh->SetVar(ZQTag::v_handle, "integ");
      rh->SetNoclobberVarIfSupported(r.deleteType);
      if (rh->ClientOptions() & kOptRmdir) rh->SetVar(ZQTag::v_rmdir, "");
      if (r.deleteType != RhFileVars::kNoType) rh->SetTypeVar(r.deleteType, 0);
      rh->Invoke(ZQTag::c_DeleteFile);
      break;
    case 25:
    case 26:
    case 27:
    case 28: {
      Lbr *lbr = RhOpenLbr(rh, r.rev, RHL_EXPAND, &le);
      if (!le.Test()) {
        rh->SetVar(ZQTag::v_path, local);
        rh->SetTypeVar(r.rev.REtype, 0);
        rh->SetPermsVar(r.rev.REtype, code == 27);
        rh->SetTimeVar(r.rev);
        rh->SetNoclobberVar(r.rev.REtype);
        RhSendLbrFile(rh, "integ", lbr, ZQTag::c_OpenFile, ZQTag::c_WriteFile, ZQTag::c_CloseFile,
                      &le);
      }
      delete lbr;
      // Returning here keeps the row from being issued, so an integration whose file could not be
      // sent can never be confirmed.
      if (le.Test()) {
        rh->SendError(&le);
        return;
      }
      break;
    }
  }
  DmrResolve rs = r.resolve;
  DmrWorking w = r.work;
  // Codes 20 to 23 are recorded straight away, 24 to 29 only when the client confirms through
  // dm-IntegFile, and 30 writes the resolve row alone. Any other code just prints its line.
  if (code >= 20 && code <= 23) {
    WriteInteg(h, rs, w, e);
  } else if (code >= 24 && code <= 29) {
    // Said once the client's confirmation has written the rows.
    Rh::HeldOutput said;
    // The packed row serves twice: it is sent as v_workRec, and rhDmIntegFile uses the returned
    // bytes to find the held line again.
    DmSchema(DBT_WORKING)->Pack(said.row, &w, 0, DmSchema(DBT_WORKING)->Count());
    said.line.Set(line);
    rh->HoldOutput(said);
    // Both rows go into one key, so a working row from one integration cannot be confirmed with
    // the resolve row of another. It must be issued before the Ack goes out, or the answer would
    // find nothing to take.
    Issue(rh, WorkingKey(w) + '\1' + ResolveKey(rs));
    rh->SetVar(ZQTag::v_handle, "integ");
    rh->SetVar(ZQTag::v_workRec, said.row);
    rh->SetRecord(ZQTag::v_integRec, DmSchema(DBT_RESOLVE), &rs);
    rh->SetVar(ZQTag::v_confirm, "dm-IntegFile");
    rh->InvokeDuplex(ZQTag::c_Ack);
    return;
  } else if (code == 30) {
    // The target's working row is left as it is.
    h->PutResolve(rs, e);
  }
  if (e->Test()) return;
  rh->OutputData(line);
}

void rhUserIntegrate(Rh *rh, Error *e) {
  StrPtr *wingui = rh->GetProtocol("wingui");
  // A wingui level below 7 gets -d and -i switched on without asking for them. A client that sends
  // no wingui value does not count as old.
  int oldClient = wingui && wingui->Atoi() < 7;

  RhFrame f(rh, kIntegDef);
  f.Parse(e);
  if (e->Test()) return;
  StrPtr *branch = f.Opt('b');
  StrPtr *from = f.Opt('s');
  int force = f.Opt('f') != nullptr;
  int deletesOk = f.Opt('d') || oldClient;
  int baselessOk = f.Opt('i') || force || oldClient;
  // Without -r or -s only forward is set, and with -r only reverse. With -s both are set, whether
  // or not -r is given too.
  int reverse = f.Opt('r') || from;
  int forward = from || !f.Opt('r');
  int preview = f.Opt('n') != nullptr;
  int isVirtual = f.Opt('v') != nullptr;
  int sourceType = f.Opt('t') != nullptr;
  int change = 0, changeGiven = 0;
  if (StrPtr *c = f.Opt('c')) {
    change = ParseChangeNumber(*c, e);
    // Kept apart from the number because a given change may be 0: that is still logged, but
    // CheckChange is skipped for it.
    changeGiven = 1;
  }
  if (e->Test()) return;
  // An empty command line can show up as one null argument; n counts it as none.
  int n = f.Argc() == 1 && !f.Argv(0) ? 0 : f.Argc();
  {
    // This parse only checks the number of arguments, which differs with and without -b. It works
    // on the copies c and v, as n and the frame's arguments are needed again below.
    Options count;
    StrPtr *v = f.Argv(0);
    int c = n;
    if (branch)
      count.Parse(c, v, "", OPT_OPT, kIntegBranchUsage, e);
    else
      count.Parse(c, v, "", OPT_TWO, kIntegUsage, e);
    if (e->Test()) return;
  }
  f.Begin(e);
  RhCheckFormNames(rh, e);
  if (e->Test()) return;
  DmHandle *h = rh->GetHandle();
  DmClient *client = rh->GetClient();
  // The source has its own maps, opened with branch right, while the target uses the frame's maps,
  // opened with the open right from kIntegDef.
  DmPathMaps source(h, rh->GetDepotMap(), client, RT_BRANCH, e);
  if (e->Test()) return;
  DmPathMaps *target = f.Maps();
  if (changeGiven && change) {
    h->CheckChange(change, client->ClientName(), client->UserName(), e);
    if (e->Test()) return;
  }
  if (changeGiven) h->LogChange(change);

  // One step for a pair of files; one per target argument with -b (the
  // whole branch view when there is none).
  int steps = branch ? (n ? n : 1) : 1;
  for (int i = 0; i < steps && !e->Test() && !rh->Dropped(); i++) {
    Error ae;
    const StrPtr *targetArg;
    DmPathMaps *range;
    // In each branch, range points at the side whose argument was read with DRA_UPTO; the other
    // side is read with DRA_NONE1. That is the source for a file pair or for -b with -s, and the
    // target for -b alone.
    if (!branch) {
      source.SetArgument(f.Argv(0), DRA_UPTO, &ae);
      targetArg = f.Argv(1);
      if (!ae.Test()) target->SetArgument(targetArg, DRA_NONE1, &ae);
      range = &source;
    } else if (!from) {
      source.SetArgument(nullptr, DRA_NONE1, &ae);
      targetArg = n ? f.Argv(i) : nullptr;
      if (!ae.Test()) target->SetArgument(targetArg, DRA_UPTO, &ae);
      range = target;
    } else {
      source.SetArgument(from, DRA_UPTO, &ae);
      targetArg = n ? f.Argv(i) : nullptr;
      if (!ae.Test()) target->SetArgument(targetArg, DRA_NONE1, &ae);
      range = &source;
    }
    // A bad argument is reported and the next target still gets its turn. Only an error in e ends
    // the loop.
    if (ae.Test()) {
      rh->SendError(&ae);
      continue;
    }
    DmIntegOptions o;
    o.branch = branch;
    o.forward = forward;
    o.reverse = reverse;
    o.force = force;
    o.isVirtual = isVirtual;
    o.deletesOk = deletesOk;
    o.baselessOk = baselessOk;
    o.sourceType = sourceType;
    o.change = change;
    // Built anew in each step, because it works on the maps that were just narrowed.
    DmIntegData q(&source, target, range, o, e);
    if (e->Test()) break;
    while (const DmpIntegResult *r = q.Next()) {
      if (rh->Dropped()) break;
      IntegResult(rh, *r, preview, e);
      if (e->Test()) break;
    }
    if (!e->Test()) {
      Error we;
      // Names the argument that narrowed range, so this choice must follow the three branches
      // above. With -b and no targets it is null.
      q.CheckEmpty(range == target ? targetArg : branch && from ? from : f.Argv(0), &we);
      rh->SendError(&we);
    }
  }
  if (rh->Dropped()) return;
  // Also after an error: the client's confirmations of what was already
  // sent are served while the command still runs.
  RhServeConfirmations(rh, e);
  if (e->Test()) return;
  rh->EndCommand();
}

void rhDmIntegFile(Rh *rh, Error *e) {
  DmrWorking w;
  DmrResolve rs;
  rh->GetRecord(ZQTag::v_workRec, DmSchema(DBT_WORKING), &w, e);
  rh->GetRecord(ZQTag::v_integRec, DmSchema(DBT_RESOLVE), &rs, e);
  if (e->Test()) return;
  RhCheckCallbackFile(rh, &w.WOcfile, w.WOdfile, e);
  if (e->Test()) return;
  // Take comes last because it uses up the row: a mismatch in client, user or target file stops
  // the test earlier and leaves the row issued.
  if (!(w.WOclient == rh->CommandClient()) || !(w.WOuser == rh->CommandUser()) ||
      !(rs.RStfile == w.WOcfile) || !Take(rh, WorkingKey(w) + '\1' + ResolveKey(rs))) {
    e->Set(kRhRowRefused) << w.WOcfile;
    return;
  }
  Rh::HeldOutput said;
  int held = rh->TakeOutput(*rh->GetVar(ZQTag::v_workRec), &said);
  WriteInteg(rh->GetHandle(), rs, w, e);
  // The line held back by IntegResult is printed only after both rows are written.
  if (!e->Test() && held) rh->OutputData(said.line);
}

// Resolve

static const RhCommandDef kResolveDef = {
    "a.bfntv", OPT_ANY, "resolve [ -af -am -as -at -ay -f -n -t -v ] [ files... ]", 1, RT_READ};

static const ErrorId kNoAs = {ErrorOf(E_FAILED, 0, EV_USAGE, 7, 0x30),
                              "Your client doesn't support the -as flag."};
static const ErrorId kNoV = {ErrorOf(E_FAILED, 0, EV_USAGE, 7, 0x31),
                             "Your client doesn't support the -v flag."};

namespace {
struct ResolveRun {
  const char *mergeAuto;  // null for -ay and -at
  int showAll;
};
}  // namespace

// Names the callbacks for the outcome of the merge itself: dm-ResolvedFile when it is accepted,
// dm-ResolvedFailed when it is declined.
static void SetMergeVars(Rh *rh, const DmpResolve &r, const ResolveRun &run) {
  if (run.mergeAuto) rh->SetVar(ZQTag::v_mergeAuto, run.mergeAuto);
  rh->SetVar(ZQTag::v_mergeConfirm, "dm-ResolvedFile");
  rh->SetVar(ZQTag::v_mergeDecline, "dm-ResolvedFailed");
  rh->SetMergePermsVar(r.theirs.REtype, r.writable);
}

// A whole-file choice: theirs goes to the client, which picks one file.
static void ResolveByChoice(Rh *rh, const DmpResolve &r, const StrPtr &local,
                            const ResolveRun &run) {
  DmrResolve rs = r.resolve;
  DmrRev theirs = r.theirs;
  Error le;
  Lbr *lbr = RhOpenLbr(rh, theirs, RHL_PLAIN, &le);
  if (le.Test()) {
    rh->SendError(&le);
    return;
  }
  rh->SetVar(ZQTag::v_path, local);
  rh->SetTypeVar(theirs.REtype, 0);
  // No close message is passed, because c_CloseMerge is sent below, after it is known whether the
  // whole file went out and the callbacks may be added.
  RhSendLbrFile(rh, "resolve", lbr, ZQTag::c_OpenMerge2, ZQTag::c_WriteMerge, nullptr, &le);
  delete lbr;
  // The merge is closed in any case; without the callbacks the client
  // answers nothing and the file stays pending.
  if (!rh->Dropped() && !le.Test()) {
    Issue(rh, ResolveKey(rs));
    SetMergeVars(rh, r, run);
    rh->SetRecord(ZQTag::v_depotRec, DmSchema(DBT_REV), &theirs);
    rh->SetRecord(ZQTag::v_integRec, DmSchema(DBT_RESOLVE), &rs);
  }
  rh->SendError(&le);
  rh->SetVar(ZQTag::v_handle, "resolve");
  rh->InvokeDuplex(ZQTag::c_CloseMerge);
  rh->FlushDuplex();
}

// A three-way merge on the client of base, theirs and yours (asText: of
// whole-file storage as text).
static void ResolveByMerge(Rh *rh, const DmpResolve &r, const StrPtr &local,
                           const ResolveRun &run) {
  DmrResolve rs = r.resolve;
  DmrRev theirs = r.theirs, base = r.base;
  int asText = r.kind == DRS_ASTEXT;
  Issue(rh, ResolveKey(rs));
  // No file content is sent from here. The client gets the two revision records and the lbr-
  // callbacks to fetch with, so both revisions are registered before c_SendFile goes out.
  RhExpectMergeRev(rh, theirs);
  RhExpectMergeRev(rh, base);
  StrBuf name;
  rh->SetVar(ZQTag::v_path, local);
  rh->SetTypeVar(theirs.REtype, asText);
  if (run.showAll) rh->SetVar(ZQTag::v_showAll, "");
  DmResolve::FormatShortName(base, &name);
  rh->SetVar(ZQTag::v_baseName, name);
  DmResolve::FormatShortName(theirs, &name);
  rh->SetVar(ZQTag::v_theirName, name);
  rh->SetVar(ZQTag::v_yourName, PathTail(rs.RStfile.Text()));
  SetMergeVars(rh, r, run);
  rh->SetRecord(ZQTag::v_integRec, DmSchema(DBT_RESOLVE), &rs);
  if (asText) rh->SetVar("asBinary", "");
  rh->SetRecord("baseDepotRec", DmSchema(DBT_REV), &base);
  rh->SetRecord(ZQTag::v_depotRec, DmSchema(DBT_REV), &theirs);
  rh->SetVar(ZQTag::v_handle, "integ");
  rh->SetVar(ZQTag::v_open, "lbr-OpenMerge");
  rh->SetVar(ZQTag::v_write, "lbr-WriteFile");
  // Confirms the file step only; the result of the merge goes to the callbacks set by
  // SetMergeVars.
  rh->SetVar(ZQTag::v_confirm, "lbr-MergeFile3");
  rh->SetVar(ZQTag::v_decline, "lbr-ForsakeFile");
  rh->InvokeDuplex(ZQTag::c_SendFile);
  rh->FlushDuplex();
}

// Accepting yours: the client's file stays as it is.
static void ResolveYours(Rh *rh, const DmpResolve &r) {
  DmrResolve rs = r.resolve;
  Issue(rh, ResolveKey(rs));
  rh->SetRecord(ZQTag::v_integRec, DmSchema(DBT_RESOLVE), &rs);
  // Comes back to rhDmResolvedFile, which parses it and combines it with the row's own RShow. With
  // no merge to run, the Ack confirms straight to that callback.
  rh->SetVar(ZQTag::v_mergeHow, "yours");
  rh->SetVar(ZQTag::v_confirm, "dm-ResolvedFile");
  rh->InvokeDuplex(ZQTag::c_Ack);
}

// Accepting theirs: their revision replaces the client's file.
static void ResolveTheirs(Rh *rh, const DmpResolve &r, const StrPtr &local) {
  DmrResolve rs = r.resolve;
  DmrRev theirs = r.theirs;
  Error le;
  Lbr *lbr = RhOpenLbr(rh, theirs, RHL_EXPAND, &le);
  if (!le.Test()) {
    rh->SetVar(ZQTag::v_path, local);
    rh->SetTypeVar(theirs.REtype, 0);
    rh->SetPermsVar(theirs.REtype, r.writable);
    rh->SetTimeVar(theirs);
    RhSendLbrFile(rh, "resolve", lbr, ZQTag::c_OpenFile, ZQTag::c_WriteFile, ZQTag::c_CloseFile,
                  &le);
  }
  delete lbr;
  // Nothing has been issued yet, so after a failed send the resolve cannot be confirmed.
  if (le.Test()) {
    rh->SendError(&le);
    return;
  }
  Issue(rh, ResolveKey(rs));
  rh->SetRecord(ZQTag::v_integRec, DmSchema(DBT_RESOLVE), &rs);
  rh->SetVar(ZQTag::v_mergeHow, "theirs");
  rh->SetVar(ZQTag::v_confirm, "dm-ResolvedFile");
  rh->SetVar(ZQTag::v_handle, "resolve");
  rh->InvokeDuplex(ZQTag::c_Ack);
}

// What the resolve command does with one record after its line.
static void ResolveRecord(Rh *rh, const DmpResolve &r, const StrPtr &local, const ResolveRun &run,
                          Error *e) {
  switch (r.kind) {
    case DRS_CHOOSE:
      ResolveByChoice(rh, r, local, run);
      break;
    case DRS_ASTEXT:
    case DRS_MERGE3:
      ResolveByMerge(rh, r, local, run);
      break;
    case DRS_YOURS:
      ResolveYours(rh, r);
      break;
    case DRS_THEIRS:
      ResolveTheirs(rh, r, local);
      break;
  }
  (void)e;
}

void rhUserResolve(Rh *rh, Error *e) {
  int reresolve = rh->CommandVariant() == RHR_RERESOLVE;
  RhFrame f(rh, kResolveDef);
  f.Parse(e);
  if (e->Test()) return;
  char a = 0;
  // Only the first letter of the value counts, and a bare -a becomes 'n'. So -am and -a both end
  // up as "auto" below, while no -a at all gives "none".
  if (StrPtr *v = f.Opt('a')) a = v->Length() ? v->Text()[0] : 'n';
  reresolve |= f.Opt('f') != nullptr;
  int preview = f.Opt('n') != nullptr;
  int text = f.Opt('t') || f.Opt('b');
  ResolveRun run;
  run.showAll = f.Opt('v') != nullptr;
  run.mergeAuto = !a ? "none" : a == 'f' ? "force" : a == 's' ? "safe" : "auto";
  int accept = DRS_ACCEPT_NONE;
  if (a == 'y') accept = DRS_ACCEPT_YOURS;
  if (a == 't') accept = DRS_ACCEPT_THEIRS;
  if (accept) run.mergeAuto = nullptr;

  StrPtr *level = rh->GetProtocol(ZQTag::v_client);
  // -as needs client level 2 and -v level 3. A client that sent no level passes both tests.
  if (level && a == 's' && level->Atoi() < 2) {
    e->Set(kNoAs);
    return;
  }
  if (level && run.showAll && level->Atoi() < 3) {
    e->Set(kNoV);
    return;
  }
  f.Begin(e);
  if (e->Test()) return;
  DmClient *client = rh->GetClient();
  DmPathMaps *maps = f.Maps();

  for (int i = 0; i < f.Argc() && !e->Test() && !rh->Dropped(); i++) {
    if (!f.NarrowTo(i, DRA_NONE1)) continue;
    DmResolve q(maps, reresolve, text, accept, e);
    if (e->Test()) break;
    StrBuf line, local;
    while (const DmpResolve *r = q.Next()) {
      if (rh->Dropped()) break;
      Error le;
      client->ClientToLocal(r->resolve.RStfile, &local, &le);
      if (le.Test()) {
        rh->SendError(&le);
        continue;
      }
      DmResolve::Format(*r, local, &line);
      // Printed before the work starts, unlike integrate, which holds its line until the client
      // confirms. The outcome follows as a separate line from the callbacks.
      rh->OutputData(line);
      if (preview) continue;
      ResolveRecord(rh, *r, local, run, e);
      if (e->Test()) break;
    }
    if (e->Test()) break;
    Error we;
    q.CheckEmpty(f.Argv(i), &we);
    rh->SendError(&we);
  }
  if (rh->Dropped()) return;
  // Also after an error: the client's confirmations of what was already
  // sent are served while the command still runs.
  RhServeConfirmations(rh, e);
  if (e->Test()) return;
  rh->EndCommand();
}

// The resolve row the client sends back: one this command issued, whose
// target (in client syntax) maps through the command's view to a depot
// file within its right. The depot file names the target in the lines.
static int ResolvedRow(Rh *rh, DmrResolve *rs, StrBuf *dfile, Error *e) {
  rh->GetRecord(ZQTag::v_integRec, DmSchema(DBT_RESOLVE), rs, e);
  if (e->Test()) return 0;
  DmPathMaps *maps = rh->CommandMaps();
  // A target outside the command's view leaves dfile empty, and the check below is given that
  // empty name.
  if (!maps || maps->ClientMap()->Translate(1, rs->RStfile, dfile) < 0) dfile->Clear();
  RhCheckCallbackFile(rh, &rs->RStfile, *dfile, e);
  if (e->Test()) return 0;
  // Taken after the other checks, so a row refused by them stays issued.
  if (!Take(rh, ResolveKey(*rs))) {
    e->Set(kRhRowRefused) << rs->RStfile;
    return 0;
  }
  return 1;
}

void rhDmResolvedFile(Rh *rh, Error *e) {
  DmrResolve rs;
  StrBuf dfile;
  StrPtr *mergeHow = rh->GetVar(ZQTag::v_mergeHow);
  // -1 means the client sent no mergeHow, and the row then keeps the RShow it was issued with. A
  // value that does not parse returns before the row is taken.
  int how = -1;
  if (mergeHow) {
    how = ParseHow(*mergeHow, e);
    if (e->Test()) return;
  }
  if (!ResolvedRow(rh, &rs, &dfile, e)) return;
  // These edits must follow ResolvedRow, since RSstrev, RSetrev, RSres and RShow are all part of
  // the key it looks up.
  rs.RSstrev = rs.RSetrev = 0;
  rs.RSres = 1;
  if (how >= 0) rs.RShow = (unsigned char)CombineHow(rs.RShow, how);
  rh->GetHandle()->PutResolved(rs, e);
  if (e->Test()) return;
  StrBuf line;
  line << dfile << " - " << FmtIntegHow(rs.RShow) << " " << rs.RSffile;
  rh->OutputInfo(line);
}

void rhDmResolvedFailed(Rh *rh, Error *e) {
  DmrResolve rs;
  StrBuf dfile;
  // Taking the row uses it up although nothing is written, so the same row cannot be confirmed as
  // resolved afterwards.
  if (!ResolvedRow(rh, &rs, &dfile, e)) return;
  StrBuf line;
  line << dfile << " - resolve skipped.";
  rh->OutputInfo(line);
}
