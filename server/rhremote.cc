// The remote depot service: another server reads this server's revision rows and archive files as
// the user "remote".

#include "rhremote.h"

#include "dbfmt.h"
#include "dbrows.h"
#include "dmdepotmap.h"
#include "dmpathmaps.h"
#include "dmremote.h"
#include "lbr.h"
#include "rh.h"
#include "rhframe.h"
#include "rhlbr.h"
#include "zqtag.h"

namespace {

const ErrorId kOnlyRemoteUser = {ErrorOf(E_FAILED, 1, 1, 7, 0x20),
                                 "Remote depot access is served to user 'remote' only, not '%1'."};
const ErrorId kBadLbrFile = {ErrorOf(E_FAILED, 1, 1, 7, 0x21),
                             "Remote depot file '%1' refused: not a plain depot path."};
const ErrorId kNoReadAccess = {ErrorOf(E_FAILED, 1, 1, 7, 0x22),
                               "%1 - no permission for operation on file(s)."};
const ErrorId kNotLocal = {ErrorOf(E_FAILED, 1, 1, 7, 0x23),
                           "%1 - not in a local depot of this server."};

// Both functions read this server's tables, never a workspace.
const RhCommandDef kDbPipeDef = {"", 0, "rmt-DbPipe", 0, RT_READ};
const RhCommandDef kFileFetchDef = {"", 0, "rmt-FileFetch", 0, RT_READ};

// A received variable, copied: sending in duplex may read the next
// message over the received ones.
int Required(Rh *rh, const char *name, StrBuf *out, Error *e) {
  StrPtr *v = rh->GetVar(name, e);
  if (!v) return 0;
  out->Set(*v);
  return 1;
}

// Other servers read as the user "remote", whose protections say what
// they may see: a caller naming anyone else is refused.
void RemoteCaller(Rh *rh, Error *e) {
  if (e->Test()) return;
  StrPtr *user = rh->GetVar(ZQTag::v_user, e);
  if (user && !(*user == kDmrUser)) e->Set(kOnlyRemoteUser) << *user;
}

// "//" and then components none of which is empty, "." or "..".
int PlainDepotPath(const StrPtr &p) {
  const char *s = p.Text();
  int n = p.Length();
  if (n < 3 || s[0] != '/' || s[1] != '/') return 0;
  int start = 2;
  for (int i = 2; i <= n; i++) {
    if (i < n && s[i] != '/') continue;
    int len = i - start;
    if (len == 0) return 0;
    if (len == 1 && s[start] == '.') return 0;
    if (len == 2 && s[start] == '.' && s[start + 1] == '.') return 0;
    start = i + 1;
  }
  return 1;
}

}  // namespace

void rhRmtDbPipe(Rh *rh, Error *e) {
  StrBuf table, key, confirm;
  Required(rh, "table", &table, e);
  Required(rh, "keyVal", &key, e);
  Required(rh, ZQTag::v_confirm, &confirm, e);
  RemoteCaller(rh, e);
  if (e->Test()) return;
  RhFrame f(rh, kDbPipeDef);
  f.Begin(e);
  if (e->Test()) return;

  DmRemoteTable rows(f.Maps(), table, key, e);
  if (e->Test()) return;
  StrBuf row;
  while (!rh->Dropped() && rows.Next(&row)) {
    rh->SetVar(ZQTag::v_data, row);
    rh->Invoke(confirm.Text());
  }
  rh->EndCommand();
}

void rhRmtFileFetch(Rh *rh, Error *e) {
  StrBuf file, rev, type, confirm;
  Required(rh, "lbrFile", &file, e);
  Required(rh, "lbrRev", &rev, e);
  Required(rh, "lbrType", &type, e);
  Required(rh, ZQTag::v_confirm, &confirm, e);
  RemoteCaller(rh, e);
  if (e->Test()) return;
  RhFrame f(rh, kFileFetchDef);
  f.Begin(e);
  if (e->Test()) return;

  // The caller names the archive: it must be a plain path the remote user
  // may read, in a depot whose archives this server keeps itself.
  if (!PlainDepotPath(file)) {
    e->Set(kBadLbrFile) << file;
    return;
  }
  if (f.Maps()->AccessMap()->Check(0, file) < 0) {
    e->Set(kNoReadAccess) << file;
    return;
  }
  if (rh->GetDepotMap()->IsRemote(file)) {
    e->Set(kNotLocal) << file;
    return;
  }

  DmrRev r;
  r.REdfile.Set(file);
  r.REafile.Set(file);
  r.REarev.Set(rev);
  r.REtype = r.REatype = type.Atoi();
  Lbr *lbr = RhOpenLbr(rh, r, RHL_PLAIN, e);
  if (lbr) RhSendLbrFile(rh, nullptr, lbr, nullptr, confirm.Text(), nullptr, e);
  delete lbr;
  if (e->Test()) return;
  rh->EndCommand();
}
