// Differences between revisions (diff2), and between workspace files and
// the depot (diff, with the callbacks server-DiffFile and server-CmpFile).

#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dbfmt.h"
#include "dmclient.h"
#include "dmdepotmap.h"
#include "dmdiff.h"
#include "dmhandle.h"
#include "dmpathmaps.h"
#include "lbr.h"
#include "lbrrcs.h"
#include "rh.h"
#include "rhframe.h"
#include "rhlbr.h"
#include "rhmsg.h"
#include "rhreport.h"
#include "threading.h"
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

namespace {

// The number of diff2's file arguments: two, or with a branch up to two.
void CheckDiff2Count(RhFrame &f, StrPtr *branch, Error *e) {
  Options count;
  int c = f.Argc() == 1 && !f.Argv(0) ? 0 : f.Argc();
  StrPtr *v = f.Argv(0);
  if (branch)
    count.Parse(c, v, "", OPT_NONE | OPT_ONE | OPT_TWO,
                "diff2 [ -d<flag> -q -t ] -b branchName [ [ file ] file2 ]", e);
  else
    count.Parse(c, v, "", OPT_TWO, "diff2 [ -d<flag> -q -t ] file file2", e);
}

struct Diff2Opts {
  int quiet = 0, unified = 0, force = 0;
  const char *flags = nullptr;
};

// For a pair whose content may differ: opens both archives and compares
// their digests, clearing DMD2_CONTENT when they are the same. Answers 0
// after sending the error of an archive that could not be read.
int ComparePair(Rh *rh, DmpDiff2 *p, Lbr **a, Lbr **b, Error *le) {
  *a = RhOpenLbr(rh, p->left, RHL_PLAIN, le);
  if (*a) *b = RhOpenLbr(rh, p->right, RHL_PLAIN, le);
  unsigned char da[16], db[16];
  memcpy(da, p->left.REdigest, 16);
  memcpy(db, p->right.REdigest, 16);
  if (*b && (!DigestIsSet(da) || (p->left.REtype & 0x30))) (*a)->Digest(da, le);
  if (*b && (!DigestIsSet(db) || (p->right.REtype & 0x30))) (*b)->Digest(db, le);
  if (le->Test()) {
    rh->SendError(le);
    return 0;
  }
  if (!DigestDiffers(da, db)) p->state &= ~DMD2_CONTENT;
  return 1;
}

// The pair's header and, when their content differs, its diff.
void SendPair(Rh *rh, DmDiff2 &q, const DmpDiff2 *p, Lbr *a, Lbr *b, const Diff2Opts &o,
              Error *le) {
  StrBuf text;
  if (!o.unified) {
    if (!o.quiet || p->state) {
      q.FormatHeader(p, &text);
      rh->OutputData(text);
    }
    if (!o.quiet && (p->state & DMD2_CONTENT)) {
      if (o.force || (!(p->left.REtype & 1) && !(p->right.REtype & 1)))
        RhDiffLbrFiles(rh, a, b, o.flags, le);
      else
        rh->OutputData(StrRef("(... files differ ...)"));
    }
  } else if (p->state & DMD2_CONTENT) {
    q.FormatUnifiedHeader(p, &text);
    rh->OutputData(text);
    RhDiffLbrFiles(rh, a, b, "u", le);
  }
}

}  // namespace

void rhUserDiff2(Rh *rh, Error *e) {
  static const RhCommandDef def = {
      "b:d:qtu", OPT_ANY, "diff2 [ -d<flag> -q -t ] [ -b branchName ] file file2", 0, RT_READ};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  StrPtr *branch = f.Opt('b');
  CheckDiff2Count(f, branch, e);
  if (e->Test()) return;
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
  Diff2Opts o;
  o.quiet = f.Opt('q') != nullptr;
  o.unified = f.Opt('u') != nullptr;
  o.force = f.Opt('t') != nullptr;
  o.flags = f.Opt('d') ? f.Opt('d')->Text() : nullptr;
  DmDiff2 q(f.Maps(), &right, branch, o.quiet, e);
  if (e->Test()) return;
  while (DmpDiff2 *p = q.NextPair(e)) {
    if (rh->Dropped()) return;
    Lbr *a = nullptr, *b = nullptr;
    Error le;
    if (!(p->state & DMD2_CONTENT) || ComparePair(rh, p, &a, &b, &le)) {
      SendPair(rh, q, p, a, b, o, &le);
      rh->SendError(&le);
    }
    delete a;
    delete b;
  }
  if (rh->Dropped()) return;
  q.CheckEmpty(first, second, e);
  rh->SendError(e);
  rh->EndCommand();
}

namespace {

// The letters of diff -s: what each shows (server-CmpFile's "do"), and
// the walk of the files no argument names a revision of.
struct DiffShow {
  char letter;
  const char *word;
  int mode;
};

const DiffShow kDiffShow[] = {{'a', "any", 0},     {'r', "reverts", 0}, {'c', "caret", 3},
                              {'d', "deletes", 3}, {'e', "edits", 3},   {'l', "list", 3}};

struct DiffOpts {
  StrPtr *s = nullptr;
  StrPtr *flags = nullptr;
  int full = 0, force = 0, current = 0;
  char letter = 0;
  const char *doWord = nullptr;
  int sMode = 0;
};

// A current client compares digests: the archive is needed only when the
// revision has none stored.
int NeedsArchive(const DiffOpts &o, const DmpDiff *d) {
  return o.letter != 'd' && !DigestIsSet(d->rev.REdigest);
}

// One file of a diff for a current client, its archive opened ahead. The
// digest of an RCS archive read as stored (its own file and memory only:
// no table, no connection, no keywords) is worked out ahead by the digest
// threads; for diff -s over depots of this server they open the archives
// too (the depot map is only read).
struct DiffItem {
  const DmpDiff *d = nullptr;
  Lbr *lbr = nullptr;
  Error openErr;
  int ahead = 0;
  int open = 0;  // its archive is opened by the digest threads
  StrBuf digest;
  Error digestErr;
};

// The files of a diff are taken in batches: while one batch's checks are
// sent, the digests of the next are worked out by the command's pool.
class DiffBatch {
 public:
  // Six digest threads keep pace with the sending thread and the client.
  enum { kSize = 128, kThreads = 6 };
  DiffBatch() = default;
  DiffBatch(const DiffBatch &) = delete;
  DiffBatch &operator=(const DiffBatch &) = delete;
  ~DiffBatch() {
    Join();
    Clear();
  }

  // The next files of the walk; a failed read of the tables in e. With
  // openAhead (depots of this server only) their archives are opened by
  // the digest threads too.
  void Fill(Rh *rh, DmDiff *q, const DiffOpts &o, int openAhead, Error *e);
  // The ahead digests by the pool's helpers; until Join only they touch
  // the items.
  void Start(WorkPool *pool);
  // Helps with the digests, then waits for them.
  void Join();
  void Clear();

  // A deque: its items never move.
  std::deque<DiffItem> items;

 private:
  std::vector<int> ahead;
  std::function<void(int)> digest = [this](int i) {
    DiffItem &it = items[(size_t)ahead[(size_t)i]];
    if (it.open) {
      it.lbr = RhOpenLbr(rh, it.d->rev, RHL_EXPAND, &it.openErr);
      it.ahead = dynamic_cast<LbrRcs *>(it.lbr) != nullptr;
    }
    if (it.ahead) it.lbr->Digest(&it.digest, &it.digestErr);
  };
  WorkPool *running = nullptr;
  Rh *rh = nullptr;
};

void DiffBatch::Fill(Rh *r, DmDiff *q, const DiffOpts &o, int openAhead, Error *e) {
  rh = r;
  for (const DmpDiff *d; items.size() < kSize && (d = q->NextDiff(e));) {
    items.emplace_back();
    DiffItem &it = items.back();
    it.d = d;
    if (!NeedsArchive(o, d)) continue;
    if (openAhead) {
      it.open = 1;
      ahead.push_back((int)items.size() - 1);
      continue;
    }
    it.lbr = RhOpenLbr(rh, d->rev, RHL_EXPAND, &it.openErr);
    it.ahead = dynamic_cast<LbrRcs *>(it.lbr) != nullptr;
    if (it.ahead) ahead.push_back((int)items.size() - 1);
  }
}

void DiffBatch::Start(WorkPool *pool) {
  if (ahead.size() < 2) {
    for (int i = 0; i < (int)ahead.size(); i++) digest(i);
    return;
  }
  pool->Post((int)ahead.size(), digest);
  running = pool;
}

void DiffBatch::Join() {
  if (running) running->Wait();
  running = nullptr;
}

void DiffBatch::Clear() {
  for (DiffItem &it : items) delete it.lbr;
  items.clear();
  ahead.clear();
}

// A file whose check uses no table and sends no error: no digest left to
// work out here.
int Plain(const DiffItem &it) {
  return !it.openErr.Test() && !it.digestErr.Test() && (!it.lbr || it.ahead);
}

// Reads the diff's options; a usage error for an unknown -s letter.
void ParseDiffOpts(Rh *rh, RhFrame &f, DiffOpts *o, Error *e) {
  o->current = rh->GetProtocol(ZQTag::v_client) != nullptr;
  o->s = f.Opt('s');
  o->full = f.Opt('f') != nullptr;
  o->force = f.Opt('t') != nullptr;
  o->flags = f.Opt('d');
  o->letter = o->s ? o->s->Text()[0] : 0;
  for (const DiffShow &d : kDiffShow)
    if (d.letter == o->letter) {
      o->doWord = d.word;
      o->sMode = d.mode;
    }
  if (o->s && !o->doWord) e->Set(MsgServer::Usage) << kDiffUsage;
}

// The diff's file in local syntax; a name that cannot be said locally is
// reported to the client and the file skipped.
int LocalPath(Rh *rh, const DmpDiff *d, StrBuf *local) {
  Error le;
  rh->GetClient()->ClientToLocal(d->clientFile, local, &le);
  if (le.Test()) rh->SendError(&le);
  return !le.Test();
}

// An old client is sent the header and the revision's content of each file.
void SendDiffFile(Rh *rh, DmDiff *q, const DiffOpts &o, const DmpDiff *d) {
  Error le;
  StrBuf local, header;
  if (!LocalPath(rh, d, &local)) return;
  q->Format(d, local, &header);
  rh->OutputData(header);
  Lbr *lbr = RhOpenLbr(rh, d->rev, RHL_EXPAND, &le);
  if (!lbr) {
    rh->SendError(&le);
    return;
  }
  rh->SetVar(ZQTag::v_path, local);
  rh->SetTypeVar(d->type, o.force);
  if (o.flags) rh->SetVar(ZQTag::v_diffFlags, *o.flags);
  RhSendLbrFile(rh, "diff", lbr, ZQTag::c_OpenDiff, ZQTag::c_WriteDiff, ZQTag::c_CloseDiff, &le);
  delete lbr;
  rh->SendError(&le);
}

// A current client is asked to check its file against the revision's
// digest, and to call back server-DiffFile (diff) or server-CmpFile (-s).
void SendCheckFile(Rh *rh, DmDiff *q, const DiffOpts &o, DiffItem &it) {
  const DmpDiff *d = it.d;
  Error le;
  StrBuf local, header;
  if (!LocalPath(rh, d, &local)) return;
  if (!o.s) q->Format(d, local, &header);
  if (NeedsArchive(o, d) && !it.lbr) {
    rh->SendError(&it.openErr);
    return;
  }
  StrBuf digest;
  if (it.ahead) {
    digest.Set(it.digest);
    le = it.digestErr;
  } else if (o.letter != 'd') {
    RevDigest(d->rev, it.lbr, &digest, &le);
  }
  if (!le.Test()) {
    if (digest.Length()) rh->SetVar(ZQTag::v_digest, digest);
    rh->SetVar(ZQTag::v_path, local);
    if (!o.s) {
      rh->SetTypeVar(d->type, o.force);
      rh->SetRecord(ZQTag::v_depotRec, DmSchema(DBT_REV), &d->rev);
      ExpectAsked(rh, d->rev);
      rh->SetVar("message", header);
      rh->SetVar(ZQTag::v_confirm, "server-DiffFile");
      if (o.flags) rh->SetVar(ZQTag::v_diffFlags, *o.flags);
    } else {
      rh->SetVar("do", o.doWord);
      rh->SetTypeVar(d->type, 0);
      rh->SetVar("message", local);
      rh->SetVar(ZQTag::v_confirm, "server-CmpFile");
    }
    // -s answers are one line each: a wide window keeps the client
    // comparing while the next files are sent.
    if (o.s)
      rh->InvokeDuplexStream(ZQTag::c_CheckFile);
    else
      rh->InvokeDuplex(ZQTag::c_CheckFile);
  }
  delete it.lbr;
  it.lbr = nullptr;
  rh->SendError(&le);
}

// The checks of one argument's files for a current client: the digests of
// the next batch are worked out while this one's are sent; a failed read
// of the tables in e. Answers 0 once the connection is gone.
int SendCheckFiles(Rh *rh, DmDiff *q, const DiffOpts &o, int local, WorkPool *pool, Error *e) {
  DiffBatch a, b;
  DiffBatch *cur = &a, *next = &b;
  int openAhead = o.s && local;
  cur->Fill(rh, q, o, openAhead, e);
  cur->Start(pool);
  cur->Join();
  while (!cur->items.empty()) {
    next->Fill(rh, q, o, openAhead, e);
    next->Start(pool);
    for (DiffItem &it : cur->items) {
      if (rh->Dropped()) return 0;
      // The walk's thread is done before an archive's digest (keywords may
      // read the tables) or an error is worked out here.
      if (!Plain(it)) q->Quiesce();
      SendCheckFile(rh, q, o, it);
      // The batch's rows were handed out before the next batch's.
      it.d = nullptr;
      q->Done();
    }
    next->Join();
    cur->Clear();
    std::swap(cur, next);
  }
  return 1;
}

// One argument of a diff; answers 0 when the command ends here (the
// connection gone, or the walk failed).
int DiffArgument(Rh *rh, RhFrame &f, const DiffOpts &o, int i, WorkPool *pool, Error *e) {
  f.Maps()->SetArgument(f.Argv(i), DRA_ONE, e);
  if (e->Test()) {
    rh->SendError(e);
    return 1;
  }
  int named = f.Maps()->RevCount() > 0;
  int mode = o.s ? (o.full || named ? 2 : o.sMode) : o.full ? 2 : named ? 1 : 0;
  DmDiff q(f.Maps(), mode, e);
  if (e->Test()) return 0;
  // With -s the client calls back server-CmpFile only, which reads no
  // table: the next window is read while this one is sent. An empty path
  // is in no depot: it reads locally when no depot is another server's.
  int local = rh->GetDepotMap()->ReadsLocally(StrRef(""));
  if (o.current && o.s && local) q.ReadAhead();
  if (o.current) {
    if (!SendCheckFiles(rh, &q, o, local, pool, e)) return 0;
  } else {
    while (const DmpDiff *d = q.NextDiff(e)) {
      if (rh->Dropped()) return 0;
      SendDiffFile(rh, &q, o, d);
      q.Done();
    }
  }
  if (rh->Dropped() || e->Test()) return 0;
  q.CheckEmpty(f.Argv(i), e);
  rh->SendError(e);
  return 1;
}

}  // namespace

void rhUserDiff(Rh *rh, Error *e) {
  static const RhCommandDef def = {"d:fs:t", OPT_ANY, kDiffUsage, 1, RT_READ};
  RhFrame f(rh, def);
  f.Parse(e);
  if (e->Test()) return;
  if (f.Opt('s') && !rh->GetProtocol(ZQTag::v_client)) {
    e->Set(ErrRhDiff::NoDiffS);
    return;
  }
  f.Begin(e);
  if (e->Test()) return;
  DiffOpts o;
  ParseDiffOpts(rh, f, &o, e);
  if (e->Test()) return;
  // The digest threads, made at the first batch and kept for the command.
  WorkPool pool(DiffBatch::kThreads);
  for (int i = 0; i < f.Argc(); i++)
    if (!DiffArgument(rh, f, o, i, &pool, e)) return;
  if (o.current) rh->FlushDuplex();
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
  const StrPtr &st = *status, &d = *what;
  int show = (d == "deletes" && st == "missing") || (d == "edits" && st == "exists") ||
             (d == "reverts" && st == "same") || (d == "any" && st != "same") ||
             (d == "caret" && st == "exists");
  if (!show && d != "list") return;
  // Sending may reuse the received message: the line is made first.
  StrBuf line;
  if (!show) line << (st == "exists" ? "diff" : st.Text()) << " ";
  line << *message;
  rh->OutputData(line);
}
