#include "rhopen.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "dbfmt.h"
#include "dmclient.h"
#include "dmhandle.h"
#include "dmopen.h"
#include "dmpathmaps.h"
#include "dmrevspec.h"
#include "maplist.h"
#include "rhframe.h"

static const ErrorId kCantOpen = {ErrorOf(E_FAILED, 2, 33, 7, 0x20), "%1 - can't %2 file."};

static const RhCommandDef kOpenDef = {
    "c:t:", OPT_SOME, "add/edit/delete [-c changelist#] [-t type] files...", 1, RT_OPEN};

enum { kOptRmdir = 0x40 };

namespace {
// The rows an open sent for confirmation, per connection: dm-OpenFile
// takes each once, as it was sent.
std::mutex sentLock;
std::map<const Rh *, std::multiset<std::string>> sent;

std::string OpenKey(const DmrWorking &w) {
  StrBuf b;
  DmSchema(DBT_WORKING)->Pack(b, &w, 0, DmSchema(DBT_WORKING)->Count());
  return std::string(b.Text(), b.Length());
}

void Forget(const Rh *rh) {
  std::lock_guard<std::mutex> g(sentLock);
  sent.erase(rh);
}

void Expect(const Rh *rh, const DmrWorking &w) {
  std::lock_guard<std::mutex> g(sentLock);
  sent[rh].insert(OpenKey(w));
}

int Take(const Rh *rh, const DmrWorking &w) {
  std::lock_guard<std::mutex> g(sentLock);
  auto r = sent.find(rh);
  if (r == sent.end()) return 0;
  auto f = r->second.find(OpenKey(w));
  if (f == r->second.end()) return 0;
  r->second.erase(f);
  return 1;
}
}  // namespace

void rhUserOpen(Rh *rh, Error *e) {
  StrBuf func;
  if (StrPtr *v = rh->GetVar(ZQTag::v_func)) func.Set(v);
  int action = func == "user-add" ? DMA_ADD : func == "user-delete" ? DMA_DELETE : DMA_EDIT;

  Forget(rh);
  RhFrame f(rh, kOpenDef);
  f.Parse(e);
  if (e->Test()) return;
  int type = kDmTypeUnknown, change = 0, changeGiven = 0;
  if (StrPtr *t = f.Opt('t')) type = ParseFileType(*t, e);
  if (StrPtr *c = f.Opt('c')) {
    change = ParseChangeNumber(*c, e);
    changeGiven = 1;
  }
  if (e->Test()) return;

  f.Begin(e);
  if (e->Test()) return;
  DmHandle *h = rh->GetHandle();
  DmClient *client = rh->GetClient();
  DmPathMaps *maps = f.Maps();
  if (changeGiven && change) {
    h->CheckChange(change, client->ClientName(), client->UserName(), e);
    if (e->Test()) return;
  }
  MapList *typemap = nullptr;
  if (action == DMA_ADD) {
    typemap = h->GetView(StrRef("typemap"), e);
    if (e->Test()) {
      delete typemap;
      return;
    }
  }
  if (changeGiven) h->LogChange(change);
  int rmdir = client->ClientRow().DOoptions & kOptRmdir;

  for (int i = 0; i < f.Argc() && !e->Test() && !rh->Dropped(); i++) {
    if (!f.NarrowTo(i, DRA_NONE1)) continue;
    DmOpenData q(maps, changeGiven, action, change, type, e);
    if (e->Test()) break;
    StrBuf line, local;
    while (const DmpOpenResult *r = q.Next()) {
      if (rh->Dropped()) break;
      Error le;
      client->ClientToLocal(r->work.WOcfile, &local, &le);
      if (le.Test()) {
        rh->SendError(&le);
        continue;
      }
      DmOpenData::FormatResult(*r, &line);
      if (line.Length()) rh->OutputData(line);
      if (DmOpenData::FormatWarning(*r, &line)) rh->OutputDataLevel1(line);
      if (DmOpenData::FormatResolve(*r, &line)) rh->OutputDataLevel1(line);
      while (const DmrLocks *o = q.NextOtherOpen()) {
        DmOpenData::FormatOtherOpen(*o, &line);
        rh->OutputDataLevel1(line);
      }
      int known = r->work.WOtype != kDmTypeUnknown;
      switch (r->code) {
        case 24:
          rh->SetVar(ZQTag::v_path, local);
          if (rmdir) rh->SetVar(ZQTag::v_rmdir, "");
          if (known) rh->SetTypeVar(r->work.WOtype, 0);
          rh->Invoke(ZQTag::c_DeleteFile);
          break;
        case 22:
        case 31:
        case 32:
          rh->SetVar(ZQTag::v_path, local);
          rh->SetTypeVar(known ? r->work.WOtype : 0, 0);
          rh->SetPermsVar(r->work.WOtype, 1);
          rh->Invoke(ZQTag::c_ChmodFile);
          break;
      }
      switch (r->code) {
        case 19:
        case 22:
        case 23:
        case 24: {
          DmrWorking w = r->work;
          rh->SetRecord(ZQTag::v_workRec, DmSchema(DBT_WORKING), &w);
          Expect(rh, w);
          rh->SetVar(ZQTag::v_confirm, "dm-OpenFile");
          if (!known) {
            rh->SetVar(ZQTag::v_path, local);
            StrBuf forced;
            if (typemap && typemap->Translate(0, w.WOdfile, &forced) >= 0)
              rh->SetVar(ZQTag::v_forceType, forced);
            rh->InvokeDuplex(ZQTag::c_CheckFile);
          } else {
            rh->SetVar(ZQTag::v_type, FmtFileType(w.WOtype));
            rh->InvokeDuplex(ZQTag::c_Ack);
          }
          break;
        }
        case 31:
        case 32: {
          DmrWorking w = r->work;
          h->PutWorking(w, e);
          break;
        }
      }
    }
    if (!e->Test()) {
      Error we;
      q.CheckEmpty(f.Argv(i), &we);
      rh->SendError(&we);
    }
  }
  delete typemap;
  if (e->Test() || rh->Dropped()) return;
  rh->FlushDuplex();
  Forget(rh);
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
                     w.WOaction > DMA_DELETE || w.WOislocked || !Take(rh, w)))
    e->Set(kRhRowRefused) << w.WOcfile;
  if (!e->Test() && w.WOchange) rh->GetHandle()->CheckChange(w.WOchange, w.WOclient, w.WOuser, e);
  if (e->Test()) return;

  Error te;
  int t = ParseFileType(*type, &te);
  if (te.Test()) {
    te.Set(kCantOpen) << w.WOdfile << FmtAction(w.WOaction);
    rh->SendError(&te);
    return;
  }
  w.WOtype = t;
  w.WOmodtime = 0;
  rh->GetHandle()->PutWorking(w, e);
}
