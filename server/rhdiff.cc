// Differences between revisions (diff2), and between workspace files and
// the depot (diff, with the callbacks server-DiffFile and server-CmpFile).

#include <cstring>
#include <set>
#include <string>

#include "dbfmt.h"
#include "dmclient.h"
#include "dmdiff.h"
#include "dmhandle.h"
#include "dmpathmaps.h"
#include "lbr.h"
#include "rh.h"
#include "rhframe.h"
#include "rhlbr.h"
#include "rhmsg.h"
#include "rhreport.h"
#include "zqtag.h"

namespace {

struct ErrRhDiff {
  static const ErrorId NoDiffS;
  static const ErrorId NotReadable;
};

const ErrorId ErrRhDiff::NoDiffS = {ErrorOf(E_FAILED, 0, 0, 5, 0),
                                    "Client doesn't have necessary support for diff -s."};
const ErrorId ErrRhDiff::NotReadable = {ErrorOf(E_FAILED, 1, 0, 5, 0),
                                        "%1 - protected namespace - access denied."};

// The revisions a diff asked the client to compare its files with, per
// connection: server-DiffFile diffs against those only, each once.
struct Asked : RhCommandState {
  std::multiset<std::string> revs;
};

std::string RevKey(const DmrRev &r) {
  return std::string(r.REdfile.Text(), r.REdfile.Length()) + '#' + std::to_string(r.RErev);
}

void ExpectAsked(Rh *rh, const DmrRev &r) {
  rh->State<Asked>().revs.insert(RevKey(r));
}

int TakeAsked(Rh *rh, const DmrRev &r) {
  Asked *asked = rh->FindState<Asked>();
  if (!asked) return 0;
  auto k = asked->revs.find(RevKey(r));
  if (k == asked->revs.end()) return 0;
  asked->revs.erase(k);
  return 1;
}

const char kDiffUsage[] = "diff [ -d<flag> -f -sd -se -sr -t ] [files...]";

// The revision's digest: the stored one, else the archive's.
void RevDigest(const DmrRev &rev, Lbr *lbr, StrBuf *out, Error *e) {
  if (DigestIsSet(rev.REdigest)) {
    out->Set(FmtDigest(rev.REdigest));
    return;
  }
  lbr->Digest(out, e);
}

}  // namespace

void rhUserDiff2(Rh *rh, Error *e) {
  static const RhCommandDef def = {
      "b:d:qtu", OPT_ANY, "diff2 [ -d<flag> -q -t ] [ -b branchName ] file file2", 0, RT_READ};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  StrPtr *branch = f.Opt('b');
  {
    Options count;
    int c = f.Argc() == 1 && !f.Argv(0) ? 0 : f.Argc();
    StrPtr *v = f.Argv(0);
    if (branch)
      count.Parse(c, v, "", OPT_NONE | OPT_ONE | OPT_TWO,
                  "diff2 [ -d<flag> -q -t ] -b branchName [ [ file ] file2 ]", e);
    else
      count.Parse(c, v, "", OPT_TWO, "diff2 [ -d<flag> -q -t ] file file2", e);
    if (e->Test()) return;
  }
  f.Begin(e);
  if (e->Test()) return;
  DmPathMaps right(rh->GetHandle(), rh->GetDepotMap(), rh->GetClient(), RT_READ, e);
  if (e->Test()) return;
  int n = f.Argc() == 1 && !f.Argv(0) ? 0 : f.Argc();
  StrPtr *first = n >= 2 ? f.Argv(n - 2) : nullptr;
  StrPtr *second = n >= 1 ? f.Argv(n - 1) : nullptr;
  f.Maps()->SetArgument(first, DRA_ONE, e);
  if (!e->Test()) right.SetArgument(second, DRA_ONE, e);
  if (e->Test()) {
    rh->SendError(e);
    rh->EndCommand();
    return;
  }
  int quiet = f.Opt('q') != nullptr, unified = f.Opt('u') != nullptr, force = f.Opt('t') != nullptr;
  const char *flags = f.Opt('d') ? f.Opt('d')->Text() : nullptr;
  DmDiff2 q(f.Maps(), &right, branch, quiet, e);
  if (e->Test()) return;
  StrBuf text;
  while (DmpDiff2 *p = q.NextPair()) {
    if (rh->Dropped()) return;
    Lbr *a = nullptr, *b = nullptr;
    Error le;
    if (p->state & DMD2_CONTENT) {
      a = RhOpenLbr(rh, p->left, RHL_PLAIN, &le);
      if (a) b = RhOpenLbr(rh, p->right, RHL_PLAIN, &le);
      unsigned char da[16], db[16];
      memcpy(da, p->left.REdigest, 16);
      memcpy(db, p->right.REdigest, 16);
      if (b && (!DigestIsSet(da) || (p->left.REtype & 0x30))) a->Digest(da, &le);
      if (b && (!DigestIsSet(db) || (p->right.REtype & 0x30))) b->Digest(db, &le);
      if (le.Test()) {
        rh->SendError(&le);
        delete a;
        delete b;
        continue;
      }
      if (!DigestDiffers(da, db)) p->state &= ~DMD2_CONTENT;
    }
    if (!unified) {
      if (!quiet || p->state) {
        q.FormatHeader(p, &text);
        rh->OutputData(text);
      }
      if (!quiet && (p->state & DMD2_CONTENT)) {
        if (force || (!(p->left.REtype & 1) && !(p->right.REtype & 1)))
          RhDiffLbrFiles(rh, a, b, flags, &le);
        else
          rh->OutputData(StrRef("(... files differ ...)"));
      }
    } else if (p->state & DMD2_CONTENT) {
      q.FormatUnifiedHeader(p, &text);
      rh->OutputData(text);
      RhDiffLbrFiles(rh, a, b, "u", &le);
    }
    rh->SendError(&le);
    delete a;
    delete b;
  }
  if (rh->Dropped()) return;
  q.CheckEmpty(first, second, e);
  rh->SendError(e);
  rh->EndCommand();
}

void rhUserDiff(Rh *rh, Error *e) {
  static const RhCommandDef def = {"d:fs:t", OPT_ANY, kDiffUsage, 1, RT_READ};
  int current = rh->GetProtocol(ZQTag::v_client) != nullptr;
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  StrPtr *s = f.Opt('s');
  if (s && !current) {
    e->Set(ErrRhDiff::NoDiffS);
    return;
  }
  f.Begin(e);
  if (e->Test()) return;
  int full = f.Opt('f') != nullptr, force = f.Opt('t') != nullptr;
  StrPtr *flags = f.Opt('d');
  char letter = s ? s->Text()[0] : 0;
  static const struct {
    char letter;
    const char *word;
    int mode;
  } kDo[] = {{'a', "any", 0},     {'r', "reverts", 0}, {'c', "caret", 3},
             {'d', "deletes", 3}, {'e', "edits", 3},   {'l', "list", 3}};
  const char *doWord = nullptr;
  int sMode = 0;
  for (auto &d : kDo)
    if (d.letter == letter) {
      doWord = d.word;
      sMode = d.mode;
    }
  if (s && !doWord) {
    e->Set(MsgServer::Usage) << kDiffUsage;
    return;
  }
  for (int i = 0; i < f.Argc(); i++) {
    f.Maps()->SetArgument(f.Argv(i), DRA_ONE, e);
    if (e->Test()) {
      rh->SendError(e);
      continue;
    }
    int named = f.Maps()->RevCount() > 0;
    int mode = s ? (full || named ? 2 : sMode) : full ? 2 : named ? 1 : 0;
    DmDiff q(f.Maps(), mode, e);
    if (e->Test()) return;
    StrBuf header, local;
    while (const DmpDiff *d = q.NextDiff()) {
      if (rh->Dropped()) return;
      Error le;
      rh->GetClient()->ClientToLocal(d->clientFile, &local, &le);
      if (le.Test()) {
        rh->SendError(&le);
        continue;
      }
      if (!s) q.Format(d, local, &header);
      if (!current) rh->OutputData(header);
      // A current client compares digests: the archive is needed only
      // when the revision has none stored.
      int needLbr = !current || (letter != 'd' && !DigestIsSet(d->rev.REdigest));
      Lbr *lbr = needLbr ? RhOpenLbr(rh, d->rev, RHL_EXPAND, &le) : nullptr;
      if (needLbr && !lbr) {
        rh->SendError(&le);
        continue;
      }
      if (!s && !current) {
        rh->SetVar(ZQTag::v_path, local);
        rh->SetTypeVar(d->type, force);
        if (flags) rh->SetVar(ZQTag::v_diffFlags, *flags);
        RhSendLbrFile(rh, "diff", lbr, ZQTag::c_OpenDiff, ZQTag::c_WriteDiff, ZQTag::c_CloseDiff,
                      &le);
      } else {
        StrBuf digest;
        if (letter != 'd') RevDigest(d->rev, lbr, &digest, &le);
        if (!le.Test()) {
          if (digest.Length()) rh->SetVar(ZQTag::v_digest, digest);
          rh->SetVar(ZQTag::v_path, local);
          if (!s) {
            rh->SetTypeVar(d->type, force);
            rh->SetRecord(ZQTag::v_depotRec, DmSchema(DBT_REV), &d->rev);
            ExpectAsked(rh, d->rev);
            rh->SetVar("message", header);
            rh->SetVar(ZQTag::v_confirm, "server-DiffFile");
            if (flags) rh->SetVar(ZQTag::v_diffFlags, *flags);
          } else {
            rh->SetVar("do", doWord);
            rh->SetTypeVar(d->type, 0);
            rh->SetVar("message", local);
            rh->SetVar(ZQTag::v_confirm, "server-CmpFile");
          }
          // -s answers are one line each: a wide window keeps the
          // client comparing while the next files are sent.
          if (s)
            rh->InvokeDuplexStream(ZQTag::c_CheckFile);
          else
            rh->InvokeDuplex(ZQTag::c_CheckFile);
        }
      }
      delete lbr;
      rh->SendError(&le);
    }
    if (rh->Dropped()) return;
    q.CheckEmpty(f.Argv(i), e);
    rh->SendError(e);
  }
  if (current) rh->FlushDuplex();
  if (rh->Dropped()) return;
  rh->EndCommand();
}

void rhServerDiffFile(Rh *rh, Error *e) {
  StrPtr *path = rh->GetVar(ZQTag::v_path, e);
  StrPtr *type = rh->GetVar(ZQTag::v_type, e);
  StrPtr *message = rh->GetVar("message", e);
  StrPtr *status = rh->GetVar(ZQTag::v_status, e);
  rh->GetVar(ZQTag::v_depotRec, e);
  if (e->Test()) return;
  StrBuf p(*path), t(*type), m(*message);
  StrBuf flags;
  if (StrPtr *df = rh->GetVar(ZQTag::v_diffFlags)) flags.Set(*df);
  rh->OutputData(m);
  if (*status == "same") return;
  DmrRev sent, rev;
  rh->GetRecord(ZQTag::v_depotRec, DmSchema(DBT_REV), &sent, e);
  if (e->Test()) return;
  // The row comes back from the client: only its file and revision are
  // taken, and only a file the command may read; the archive is the
  // server's own.
  DmPathMaps *maps = rh->CommandMaps();
  if (!maps || maps->AccessMap()->Check(0, sent.REdfile) < 0) {
    e->Set(ErrRhDiff::NotReadable) << sent.REdfile;
    return;
  }
  if (!TakeAsked(rh, sent)) {
    e->Set(kRhRowRefused) << sent.REdfile;
    return;
  }
  if (!DmReadRev(rh->GetHandle(), sent.REdfile, sent.RErev, &rev, e)) {
    if (!e->Test()) e->Set(ErrRhDiff::NotReadable) << sent.REdfile;
    return;
  }
  Lbr *lbr = RhOpenLbr(rh, rev, RHL_EXPAND, e);
  if (!lbr) return;
  rh->SetVar(ZQTag::v_path, p);
  rh->SetVar(ZQTag::v_type, t);
  if (flags.Length()) rh->SetVar(ZQTag::v_diffFlags, flags);
  RhSendLbrFile(rh, "diff", lbr, ZQTag::c_OpenDiff, ZQTag::c_WriteDiff, ZQTag::c_CloseDiff, e);
  delete lbr;
}

void rhServerCmpFile(Rh *rh, Error *e) {
  StrPtr *message = rh->GetVar("message", e);
  StrPtr *status = rh->GetVar(ZQTag::v_status, e);
  StrPtr *what = rh->GetVar("do", e);
  if (e->Test()) return;
  StrBuf m(*message), st(*status), d(*what);
  int show = (d == "deletes" && st == "missing") || (d == "edits" && st == "exists") ||
             (d == "reverts" && st == "same") || (d == "any" && st != "same") ||
             (d == "caret" && st == "exists");
  if (show) {
    rh->OutputData(m);
  } else if (d == "list") {
    StrBuf line;
    line << (st == "exists" ? "diff" : st.Text()) << " " << m;
    rh->OutputData(line);
  }
}
