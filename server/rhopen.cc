// Opening files for add, edit and delete: user-add, user-edit, user-delete, user-open (edit) and
// their confirmation dm-OpenFile.

#include "rhopen.h"

#include "dbfmt.h"
#include "dbtableset.h"
#include "dmclient.h"
#include "dmhandle.h"
#include "dmopen.h"
#include "dmpathmaps.h"
#include "dmrevspec.h"
#include "maplist.h"
#include "rhframe.h"

extern const ErrorId kCantOpen = {ErrorOf(E_FAILED, 2, 33, 7, 0), "%1 - can't %2 file."};

static const RhCommandDef kOpenDef = {
    "c:t:", OPT_SOME, "add/edit/delete [-c changelist#] [-t type] files...", 1, RT_OPEN};

enum { kOptRmdir = 0x40 };

// The working row and its lock row, written together or not at all.
static void WriteOpen(DmHandle *h, DmrWorking &w, Error *e) {
  DbXact x(h->Tables());
  h->PutWorking(w, e);
  x.Commit(e);
}

// A result's line and its notes.
static void Say(Rh *rh, const Rh::HeldOutput &o) {
  if (o.line.Length()) rh->OutputData(o.line);
  for (const StrBuf &n : o.notes) rh->OutputDataLevel1(n);
}

// What one open command asks, and what it keeps across its files.
namespace {
struct OpenRun {
  DmOpenOptions o;
  MapList *typemap = nullptr;  // add: forces the type of a file the client types
  int rmdir = 0;               // the client's rmdir option
};
}  // namespace

// The result's line and its notes, held or said by the result's step.
static void FormatOpen(DmOpenData &q, const DmpOpenResult &r, Rh::HeldOutput *said) {
  StrBuf line;
  DmOpenData::FormatResult(r, &said->line);
  if (DmOpenData::FormatWarning(r, &line)) said->notes.push_back(line);
  if (DmOpenData::FormatResolve(r, &line)) said->notes.push_back(line);
  while (const DmrLocks *o = q.NextOtherOpen()) {
    DmOpenData::FormatOtherOpen(*o, &line);
    said->notes.push_back(line);
  }
}

// What the client is asked to do with its file beside.
static void AskFile(Rh *rh, const DmpOpenResult &r, DmOpenFileStep step, const StrPtr &local,
                    int rmdir) {
  int known = r.work.WOtype != kDmTypeUnknown;
  switch (step) {
    case DOF_DELETE:
      rh->SetVar(ZQTag::v_path, local);
      if (rmdir) rh->SetVar(ZQTag::v_rmdir, "");
      if (known) rh->SetTypeVar(r.work.WOtype, 0);
      rh->Invoke(ZQTag::c_DeleteFile);
      break;
    case DOF_CHMOD:
      rh->SetVar(ZQTag::v_path, local);
      rh->SetTypeVar(known ? r.work.WOtype : 0, 0);
      rh->SetPermsVar(r.work.WOtype, 1);
      rh->Invoke(ZQTag::c_ChmodFile);
      break;
    default:
      break;
  }
}

// Asks the client to confirm the open; its line is said once the client
// has (rhDmOpenFile). A file of no known type is typed by the client.
static void AskConfirm(Rh *rh, const DmpOpenResult &r, Rh::HeldOutput &said, const StrPtr &local,
                       MapList *typemap) {
  DmrWorking w = r.work;
  DmSchema(DBT_WORKING)->Pack(said.row, &w, 0, DmSchema(DBT_WORKING)->Count());
  rh->HoldOutput(said);
  rh->SetVar(ZQTag::v_workRec, said.row);
  rh->SetVar(ZQTag::v_confirm, "dm-OpenFile");
  if (w.WOtype == kDmTypeUnknown) {
    rh->SetVar(ZQTag::v_path, local);
    StrBuf forced;
    if (typemap && typemap->Translate(0, w.WOdfile, &forced) >= 0)
      rh->SetVar(ZQTag::v_forceType, forced);
    rh->InvokeDuplex(ZQTag::c_CheckFile);
  } else {
    rh->SetVar(ZQTag::v_type, FmtFileType(w.WOtype));
    rh->InvokeDuplex(ZQTag::c_Ack);
  }
}

// What the open command does with one decided file.
static void OpenResult(Rh *rh, DmOpenData &q, const DmpOpenResult &r, const StrPtr &local,
                       const OpenRun &run, Error *e) {
  // A file the client is to confirm is said to be opened once its rows
  // are written (rhDmOpenFile); any other line is said now.
  Rh::HeldOutput said;
  FormatOpen(q, r, &said);
  const DmOpenCodeRow &row = DmOpenData::Row(r.code);
  if (row.step == DOS_SAY) Say(rh, said);
  AskFile(rh, r, row.file, local, run.rmdir);
  switch (row.step) {
    case DOS_CONFIRM:
      AskConfirm(rh, r, said, local, run.typemap);
      break;
    case DOS_WRITE: {
      DmrWorking w = r.work;
      WriteOpen(rh->GetHandle(), w, e);
      if (!e->Test()) Say(rh, said);
      break;
    }
    default:
      break;
  }
}

// Opens the files of argument i, a bad one said and passed over.
static void OpenArgument(Rh *rh, RhFrame &f, int i, const OpenRun &run, Error *e) {
  if (!f.NarrowTo(i, DRA_NONE1)) return;
  DmOpenData q(f.Maps(), run.o, e);
  if (e->Test()) return;
  StrBuf local;
  while (const DmpOpenResult *r = q.Next()) {
    if (rh->Dropped()) break;
    Error le;
    rh->GetClient()->ClientToLocal(r->work.WOcfile, &local, &le);
    if (le.Test()) {
      rh->SendError(&le);
      continue;
    }
    OpenResult(rh, q, *r, local, run, e);
  }
  if (!e->Test()) {
    Error we;
    q.CheckEmpty(f.Argv(i), &we);
    rh->SendError(&we);
  }
}

void rhUserOpen(Rh *rh, Error *e) {
  OpenRun run;
  DmOpenOptions &o = run.o;
  o.action = rh->CommandVariant();

  RhFrame f(rh, kOpenDef);
  f.Parse(e);
  if (e->Test()) return;
  if (StrPtr *t = f.Opt('t')) o.type = ParseFileType(*t, e);
  if (StrPtr *c = f.Opt('c')) {
    o.change = ParseChangeNumber(*c, e);
    o.changeGiven = true;
  }
  if (e->Test()) return;

  f.Begin(e);
  RhCheckFormNames(rh, e);
  if (e->Test()) return;
  DmHandle *h = rh->GetHandle();
  DmClient *client = rh->GetClient();
  if (o.changeGiven && o.change) {
    h->CheckChange(o.change, client->ClientName(), client->UserName(), e);
    if (e->Test()) return;
  }
  if (o.action == DMA_ADD) {
    run.typemap = h->GetView(StrRef("typemap"), e);
    if (e->Test()) {
      delete run.typemap;
      return;
    }
  }
  if (o.changeGiven) h->LogChange(o.change);
  run.rmdir = client->ClientRow().DOoptions & kOptRmdir;

  for (int i = 0; i < f.Argc() && !e->Test() && !rh->Dropped(); i++) OpenArgument(rh, f, i, run, e);
  delete run.typemap;
  if (rh->Dropped()) return;
  // Also after an error: the confirmations of the files before it are
  // served, so each file said to be opened is.
  RhServeConfirmations(rh, e);
  if (e->Test()) return;
  rh->EndCommand();
}

void rhDmOpenFile(Rh *rh, Error *e) {
  StrPtr *type = rh->GetVar(ZQTag::v_type, e);
  DmrWorking w;
  rh->GetRecord(ZQTag::v_workRec, DmSchema(DBT_WORKING), &w, e);
  if (e->Test()) return;
  StrPtr *forceType = rh->GetVar(ZQTag::v_forceType);
  if (forceType && rh->GetClientLevel() < 50) type = forceType;

  // The row must be one this command sent: this client and user, a file
  // of its view with the open right, an action it opens, a pending change
  // of its own, and the very row (revision, action, change) it asked about.
  RhCheckCallbackFile(rh, &w.WOcfile, w.WOdfile, e);
  if (!e->Test() && (!(w.WOclient == rh->CommandClient()) || !(w.WOuser == rh->CommandUser()) ||
                     w.WOaction > DMA_DELETE || w.WOislocked))
    e->Set(kRhRowRefused) << w.WOcfile;
  if (!e->Test() && w.WOchange) rh->GetHandle()->CheckChange(w.WOchange, w.WOclient, w.WOuser, e);
  if (e->Test()) return;
  // And it must be one the command sent, confirmed once.
  Rh::HeldOutput said;
  if (!rh->TakeOutput(*rh->GetVar(ZQTag::v_workRec), &said)) {
    e->Set(kRhRowRefused) << w.WOcfile;
    return;
  }

  Error te;
  int t = ParseFileType(*type, &te);
  if (te.Test()) {
    te.Set(kCantOpen) << w.WOdfile << FmtAction(w.WOaction);
    rh->SendError(&te);
    return;
  }
  w.WOtype = t;
  w.WOmodtime = 0;
  WriteOpen(rh->GetHandle(), w, e);
  if (e->Test()) {
    e->Set(kCantOpen) << w.WOdfile << FmtAction(w.WOaction);
    return;
  }
  Say(rh, said);
}
