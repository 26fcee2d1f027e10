// History reports: each file's revisions with their changes and the integrations that lead into
// them (filelog), and the integration records of target files (integrated).

#include "dmfilelog.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbpipeback.h"
#include "dbpipemap.h"
#include "dbtableset.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "dmpathmaps.h"
#include "dmpipe.h"
#include "maplist.h"

const ErrorId ErrDmFilelog::NoChange = {ErrorOf(E_FATAL, 1, 0, 6, 0), "Can't find %1!"};

namespace {
enum { kBranchFrom = 2 };
}

// The window's files and their selected revisions: from the depot, or
// for a client argument through the client's have rows, in their order
// (one window with #have or @client: the rows' scan and the lookup share
// db.have).
static DbPipe *SelectPipe(DmPathMaps *maps, DbTable *have, DbTable *label, DbTable *rev,
                          DmWindow *window) {
  DbPipe *p;
  if (!maps->ArgIsClient()) {
    p = maps->Depots()->TablePipe("REdfile", rev, nullptr);
    p = new DbPipeMapScan(p, "REdfile", maps->LimitLHS(), 0, kDmReasonNoSuchFiles);
    p = new DmPipeRev(p, have, label, maps, window);
    p = new DbPipeMapCheck(p, "REdfile", maps->LimitLHS(), 0, kDmReasonNoSuchFiles);
    p = new DmPipeWindow(p, "REdfile", window);
  } else {
    p = new DmPipeWindow(new DmPipeHave(have, maps), "HAcfile", window);
    p = new DbPipeSubst(p, maps->Depots()->TablePipe("REdfile", rev, nullptr), "HAdfile/REdfile");
    p = new DmPipeRev(p, have, label, maps);
  }
  return new DbPipeMapCheck(p, "REdfile", maps->AccessMap(), 0, kDmReasonNoSuchFiles);
}

// The file's integration records, by source file and then by descending
// source start.
static std::vector<DmrInteged> FileIntegs(DbPipeDb *integScan, const StrPtr &dfile, Error *e) {
  std::vector<DmrInteged> mine;
  DmrInteged ikey, irow;
  ikey.INtfile.Set(dfile);
  integScan->Position(&ikey);
  while (integScan->Get(&irow, e) && irow.INtfile == dfile) mine.push_back(irow);
  std::stable_sort(mine.begin(), mine.end(), [](const DmrInteged &a, const DmrInteged &b) {
    int c = strcmp(a.INffile.Text(), b.INffile.Text());
    if (c) return c < 0;
    return a.INsfrev > b.INsfrev;
  });
  return mine;
}

namespace {
const int kFilelogTables[] = {DBT_HAVE, DBT_LABEL, DBT_INTEGED, DBT_REV, DBT_CHANGE};
enum { kHave, kLabel, kInteged, kRev, kChange };
}  // namespace

DmFilelog::DmFilelog(DmPathMaps *m, const DmFilelogOptions &o, Error *e)
    : DmQuery(kDmReasonNoSuchFiles), maps(m), options(o), longDesc(o.longDescs) {
  if (e->Test()) return;
  window.files = maps->ArgIsClient() && DmSortsPerScan(maps) ? kDmOneWindow : 1000;
  ahead.reset(new DmRemoteReadAhead(maps->Depots(), maps->LimitLHS()));
  ReadWindow(e);
}

DmFilelog::~DmFilelog() {}

void DmFilelog::ReadWindow(Error *e) {
  files.clear();
  revs.clear();
  integs.clear();
  nextFile = nextRev = endRev = nextInteg = endInteg = 0;
  DbTable *t[5];
  DmLocks locks(maps->Handle());
  ReadLock(&locks, kFilelogTables, 5, t, e);
  if (e->Test()) return;
  if (!window.started && maps->MaxResults()) {
    // The same windows, counted first: more revisions than the maximum
    // fail before any is handed out.
    counting = 1;
    counted = 0;
    do {
      Walk(t, e);
    } while (!e->Test() && window.more);
    counting = 0;
    window.started = 0;
    window.more = 0;
    window.last.Clear();
    if (e->Test()) return;
  }
  Walk(t, e);
}

void DmFilelog::Walk(DbTable *const *t, Error *e) {
  // The window's files and their selected revisions, read first.
  delete top;
  top = SelectPipe(maps, t[kHave], t[kLabel], t[kRev], &window);
  DbRecordArray *selected = top->Fill(e);
  if (e->Test()) {
    delete selected;
    return;
  }

  // A remote depot's history is the other server's.
  Scans scans;
  scans.rev.reset(maps->Depots()->TablePipe("REdfile", t[kRev], nullptr));
  DbPipeDb changeScan(t[kChange]);
  DbPipeDb integScan(t[kInteged]);
  scans.change = &changeScan;
  scans.integ = &integScan;
  for (int s = 0; s < selected->Count() && !e->Test(); s++) {
    DmrRev at = *(const DmrRev *)selected->Get(s);
    // A file a round, on into the file it was branched from (where the
    // user may look) a thousand deep at most.
    for (int depth = 0; ReadFile(scans, options, &at, e) && depth <= 1000; depth++) continue;
    if (counting) {
      counted += (int)revs.size();
      files.clear();
      revs.clear();
      integs.clear();
    }
  }
  delete selected;
}

// The history of one file from revision at down; 1 with at set to the
// source revision it was branched from when that is to be followed.
int DmFilelog::ReadFile(Scans &scans, const DmFilelogOptions &o, DmrRev *at, Error *e) {
  if (e->Test()) return 0;
  DmpFilelog file;
  file.rev = *at;
  file.first = (int)revs.size();
  int remote = maps->Depots()->IsRemote(at->REdfile);
  std::vector<DmrInteged> mine = FileIntegs(scans.integ, at->REdfile, e);

  const DmrInteged *branch = nullptr;
  DmrRev rkey, row;
  rkey.REdfile.Set(at->REdfile);
  rkey.RErev = at->RErev;
  scans.rev->Position(&rkey);
  int count = 0, maximum = counting ? maps->MaxResults() : 0;
  while (!e->Test() && scans.rev->Get(&row, e) && row.REdfile == at->REdfile) {
    if (row.RErev > at->RErev) continue;
    DmpFilelogRev r;
    r.rev = row;
    r.remote = remote;
    if (remote) {
      r.change.CHclient.Set("remote");
      r.change.CHuser.Set("remote");
    } else if (row.REchange) {
      DmrChange ckey;
      ckey.CHchange = row.REchange;
      scans.change->Position(&ckey);
      if (!scans.change->Get(&r.change, e) || r.change.CHchange != row.REchange) {
        if (!e->Test()) e->Set(ErrDmFilelog::NoChange) << FmtChangeLc(row.REchange);
        break;
      }
    }
    r.firstInteg = (int)integs.size();
    for (const DmrInteged &i : mine) {
      if (i.INetrev != row.RErev) continue;
      // The other file's name is as hidden as the file itself.
      if (maps->AccessMap()->Check(0, i.INffile) < 0) continue;
      integs.push_back(i);
      if (o.follow && !branch && i.INhow == kBranchFrom) branch = &i;
    }
    r.endInteg = (int)integs.size();
    if (maximum && counted + (int)revs.size() >= maximum) {
      e->Set(ErrDbArray::TooLarge) << maximum;
      break;
    }
    revs.push_back(r);
    if (o.most && ++count >= o.most) break;
  }
  file.end = (int)revs.size();
  files.push_back(file);
  if (e->Test() || !branch || maps->AccessMap()->Check(0, branch->INffile) < 0) return 0;
  *at = DmrRev();
  at->REdfile.Set(branch->INffile);
  at->RErev = branch->INefrev;
  return 1;
}

const DmpFilelog *DmFilelog::NextFile(Error *e) {
  while (nextFile >= (int)files.size() && window.more && !e->Test()) ReadWindow(e);
  if (e->Test() || nextFile >= (int)files.size()) return nullptr;
  handed++;
  const DmpFilelog *f = &files[nextFile++];
  nextRev = f->first;
  endRev = f->end;
  nextInteg = endInteg = 0;
  return f;
}

const DmpFilelogRev *DmFilelog::NextRev(Error *e) {
  if (nextRev >= endRev) return nullptr;
  const DmpFilelogRev *r = &revs[nextRev++];
  nextInteg = r->firstInteg;
  endInteg = r->endInteg;
  if (longDesc && !r->remote && r->rev.REchange) {
    desc.DEkey = r->change.CHkey;
    if (!maps->Handle()->GetDesc(&desc, e) || e->Test()) return nullptr;
  }
  return r;
}

const DmrInteged *DmFilelog::NextInteg() {
  if (nextInteg >= endInteg) return nullptr;
  return &integs[nextInteg++];
}

void DmFilelog::FormatFile(const DmpFilelog *f, StrBuf *out) const {
  out->Set(f->rev.REdfile);
}

void DmFilelog::FormatRev(const DmpFilelogRev *r, StrBuf *out) const {
  out->Set(FmtRev(r->rev.RErev));
  out->Append(" ");
  out->Append(FmtChangeLc(r->rev.REchange));
  out->Append(" ");
  out->Append(FmtAction(r->rev.REaction));
  if (!r->rev.REchange) return;
  out->Append(" on ");
  out->Append(FmtDay(r->rev.REdate));
  out->Append(" by ");
  out->Append(r->change.CHuser);
  out->Append("@");
  out->Append(r->change.CHclient);
  out->Append(" (");
  out->Append(FmtFileType(r->rev.REtype));
  out->Append(")");
  if (r->remote) return;
  if (!longDesc) {
    out->Append(" '");
    out->Append(FmtOneLine(r->change.CHdesc, 128));
    out->Append("'");
  } else {
    out->Append("\n\n");
    StrOps::Indent(*out, desc.DEdesc);
  }
}

void DmFilelog::FormatInteg(const DmrInteged *i, StrBuf *out) const {
  out->Set(FmtIntegHow(i->INhow));
  out->Append(" ");
  out->Append(i->INffile);
  out->Append(FmtRevRange(i->INsfrev, i->INefrev));
}

void DmFilelog::CheckEmpty(const StrPtr *arg, Error *e) {
  if (handed || !files.empty()) return;
  DmReportEmpty(e, top, 0, defaultReason, arg, nullptr);
}

// DmInteged

DmInteged::DmInteged(DmPathMaps *m, Error *e) : DmQuery("no file(s) integrated"), maps(m) {
  if (e->Test()) return;
  ReadWindow(e);
}

DbPipe *DmInteged::Chain(DbTable *integed) {
  const MapApi *limit = maps->ArgIsClient() ? maps->LimitMap() : maps->LimitLHS();
  DbPipe *p = new DbPipeMapScan(new DbPipeDb(integed), "INtfile", limit, 0, defaultReason);
  p = new DbPipeMapCheck(p, "INtfile", limit, 0, defaultReason);
  // Nor may a record name a source the protections hide.
  return new DbPipeMapCheck(p, "INffile", maps->AccessMap(), 0, defaultReason);
}

void DmInteged::ReadWindow(Error *e) {
  static const int kTables[] = {DBT_INTEGED};
  DbTable *t[1];
  DmLocks locks(maps->Handle());
  ReadLock(&locks, kTables, 1, t, e);
  if (e->Test()) return;
  int maximum = maps->MaxResults();
  if (maximum && !window.started) {
    // Before the first window: more records than the maximum fail the
    // command before any is handed out.
    DbPipeMaxResults count(Chain(t[0]), maximum);
    DmrInteged rec;
    while (count.Get(&rec, e)) {
    }
    if (e->Test()) return;
  }
  Drain(new DmPipeWindow(Chain(t[0]), "INtfile", &window), 0, e);
  CheckRecordSize(sizeof(DmrInteged), "DmrInteged");
}

void DmInteged::Format(const void *rec, StrBuf *out) const {
  const DmrInteged *i = (const DmrInteged *)rec;
  out->Set(i->INtfile);
  out->Append(FmtRevRange(i->INstrev, i->INetrev));
  out->Append(" - ");
  out->Append(FmtIntegHow(i->INhow));
  out->Append(" ");
  out->Append(i->INffile);
  out->Append(FmtRevRange(i->INsfrev, i->INefrev));
}
