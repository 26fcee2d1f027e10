// Commands over stored history rather than a client's opens: user-labelsync, user-obliterate and
// user-verify.

#include "rhpurge.h"

#include "dbfmt.h"
#include "dmclient.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "dmlabelsync.h"
#include "dmobliterate.h"
#include "dmpathmaps.h"
#include "dmreview.h"
#include "dmrevspec.h"
#include "lbr.h"
#include "rhframe.h"
#include "rhlbr.h"

namespace {

const RhCommandDef kLabelSyncDef = {"adl:n", OPT_ANY, "labelsync [-a -d -n] -l label [files...]", 1,
                                    RT_OPEN};
const RhCommandDef kObliterateDef = {"yz", OPT_SOME, "obliterate [-y -z] files...", 0, RT_SUPER};
const RhCommandDef kVerifyDef = {"quv", OPT_SOME, "verify [ -q -u -v ] files...", 0, RT_SUPER};

const ErrorId kAddAndDelete = {ErrorOf(E_FAILED, 0, EV_USAGE, 7, 0x31),
                               "Can't add (-a) and delete (-d) at the same time."};
const ErrorId kReportMode = {ErrorOf(E_WARN, 0, EV_NONE, 7, 0x32),
                             "This was report mode.  Use -y to remove files."};

// Gives a lazy copy an archive revision of its own, named by its file and
// revision, with the content of the one it shared.
void Unshare(Rh *rh, const DmpSnap &s, Error *e) {
  DmrRev own = s.copy;
  own.REafile.Set(own.REdfile);
  own.REarev.Set(FmtRcsRev(own.RErev));
  Lbr *from = RhOpenLbr(rh, s.copy, RHL_PLAIN, e);
  Lbr *to = from ? RhOpenLbr(rh, own, RHL_PLAIN, e) : nullptr;
  if (to) to->CopyFrom(from, e);
  if (e->Test() && from) e->Set(ErrRhLbr::Checkin) << own.REafile;
  delete from;
  delete to;
  rh->GetHandle()->PutRev(own, e);
}

}  // namespace

void rhUserLabelSync(Rh *rh, Error *e) {
  RhFrame f(rh, kLabelSyncDef);
  f.Parse(e);
  if (e->Test()) return;
  StrPtr *label = f.Opt('l');
  int add = f.Opt('a') != nullptr, del = f.Opt('d') != nullptr;
  int preview = f.Opt('n') != nullptr;
  if (!label) {
    e->Set(ErrOptions::Usage) << kLabelSyncDef.usage;
    return;
  }
  if (add && del) {
    e->Set(kAddAndDelete);
    return;
  }
  DmLabelSyncMode mode = add ? DLS_ADD_ONLY : del ? DLS_DELETE_ONLY : DLS_BOTH;
  f.Begin(e);
  if (e->Test()) return;

  DmHandle *h = rh->GetHandle();
  DmPathMaps *maps = f.Maps();
  for (int i = 0; i < f.Argc() && !e->Test() && !rh->Dropped(); i++) {
    if (!f.NarrowTo(i, DRA_ANY)) continue;
    DmLabelSync q(maps, *label, mode, e);
    if (e->Test()) break;
    StrBuf line;
    int done = 0, denied = 0;
    while (const DmpLabSyncResult *r = q.Next()) {
      if (rh->Dropped()) break;
      // The label changes only for files the user holds the right on.
      if (maps->AccessMap()->Check(0, r->label.LAfile) < 0) {
        denied++;
        continue;
      }
      done++;
      if (!preview) {
        // A row that could not be written is reported, never listed as
        // done.
        Error ue;
        DmrLabel row = r->label;
        h->UpdateLabel(r->op, row, &ue);
        if (rh->SendError(&ue)) continue;
      }
      DmLabelSync::Format(*r, &line);
      rh->OutputData(line);
    }
    Error we;
    if (denied && !done) DmReportEmpty(&we, nullptr, 0, kDmReasonNoPermission, f.Argv(i), nullptr);
    q.CheckEmpty(f.Argv(i), &we);
    rh->SendError(&we);
  }
  if (e->Test() || rh->Dropped()) return;
  rh->EndCommand();
}

void rhUserObliterate(Rh *rh, Error *e) {
  RhFrame f(rh, kObliterateDef);
  f.Parse(e);
  if (e->Test()) return;
  int doIt = f.Opt('y') != nullptr;
  int copiesOnly = f.Opt('z') != nullptr;
  f.Begin(e);
  if (e->Test()) return;

  DmPathMaps *maps = f.Maps();
  StrBuf line;
  for (int i = 0; i < f.Argc() && !e->Test() && !rh->Dropped(); i++) {
    if (!f.NarrowTo(i, DRA_EXACT)) continue;

    // Lazy copies of what goes get their own content first.
    DmSnap snap(maps, e);
    while (const DmpSnap *s = snap.Next()) {
      if (e->Test() || rh->Dropped()) break;
      DmSnap::Format(*s, &line);
      rh->OutputData(line);
      if (doIt || copiesOnly) Unshare(rh, *s, e);
    }
    if (e->Test() || rh->Dropped()) return;
    if (copiesOnly) continue;

    // The archive revisions are listed before any row goes, and purged
    // only once every row that names them is gone: a failure part-way
    // leaves no revision row without its archive.
    DmObliterate q(maps, e);
    if (e->Test()) return;
    while (const DmrRev *r = q.Next()) {
      if (rh->Dropped()) return;
      DmObliterate::Format(*r, &line);
      rh->OutputData(line);
    }
    Error de;
    q.DeleteRecords(doIt, &line, &de);
    if (rh->SendError(&de)) continue;
    rh->OutputData(line);
    if (!doIt) continue;
    q.Rewind();
    while (const DmrRev *r = q.Next()) {
      if (rh->Dropped()) return;
      if (r->REaction == 2) continue;
      Error pe;
      Lbr *lbr = RhOpenLbr(rh, *r, RHL_PLAIN, &pe);
      if (lbr) lbr->Delete(&pe);
      delete lbr;
      rh->SendError(&pe);
    }
  }
  if (e->Test() || rh->Dropped()) return;
  if (!doIt) {
    Error we;
    we.Set(kReportMode);
    rh->SendError(&we);
  }
  rh->EndCommand();
}

void rhUserVerify(Rh *rh, Error *e) {
  RhFrame f(rh, kVerifyDef);
  f.Parse(e);
  if (e->Test()) return;
  int quiet = f.Opt('q') != nullptr;
  int u = f.Opt('u') != nullptr, v = f.Opt('v') != nullptr;
  int update = u || v;
  int mode = u ? 1 : v ? 2 : 3;
  f.Begin(e);
  if (e->Test()) return;

  DmPathMaps *maps = f.Maps();
  DmDepotMap *depots = rh->GetDepotMap();
  StrBuf line;
  for (int i = 0; i < f.Argc() && !e->Test() && !rh->Dropped(); i++) {
    if (!f.NarrowTo(i, DRA_UPTO)) continue;
    DmVerify q(maps, mode, e);
    if (e->Test()) break;
    // The rows of a file come newest first: one archive's revisions are
    // read in one pass over it.
    LbrSeries series;
    while (void *rec = q.Next(e)) {
      if (rh->Dropped()) break;
      DmrRev *r = (DmrRev *)rec;
      const char *suffix = nullptr;
      if (r->REaction != 2) {
        Error le;
        Lbr *lbr = RhOpenLbr(rh, *r, RHL_EXPAND, &le);
        if (!lbr) {
          rh->SendError(&le);
          continue;
        }
        lbr->SetSeries(&series);
        unsigned char digest[16];
        lbr->Digest(digest, &le);
        delete lbr;
        int readOk = !le.Test();
        le.Clear();
        Error se;
        suffix = q.Check(r, digest, readOk, update, depots->IsRemote(r->REdfile), &se);
        if (rh->SendError(&se)) continue;
      }
      if (quiet && !suffix) continue;
      q.Format(r, suffix, &line);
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
