// Obliterate: removing file revisions and every row that refers to them.

#include "dmobliterate.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbtableset.h"
#include "dmhandle.h"
#include "dmopen.h"
#include "dmpathmaps.h"
#include "dmquery.h"
#include "maplist.h"

int DmIsRevOwner(const DmrRev &r) {
  if (r.REaction == DMA_ADD || r.REaction == DMA_EDIT || r.REaction == DMA_DELETE) return 1;
  return r.REafile == r.REdfile && r.REarev == StrRef(FmtRcsRev(r.RErev));
}

namespace {

typedef std::pair<std::string, std::string> ArchiveKey;

ArchiveKey Archive(const DmrRev &r) {
  return ArchiveKey(r.REafile.Text(), r.REarev.Text());
}

// The argument's revisions: db.rev inside the argument's map and the
// right, reduced to what its revision specification selects.
std::vector<DmrRev> Selected(DmPathMaps *maps, DbTable *have, DbTable *label, DbTable *rev,
                             Error *e) {
  std::vector<DmrRev> out;
  if (e->Test()) return out;
  std::unique_ptr<DbPipe> p(DmRevisionScan(maps, have, label, rev));
  DmrRev r;
  while (p->Get(&r, e)) out.push_back(r);
  return out;
}

// Collects the rows of a table that pass the test, before any is deleted
// (a delete moves an open scan).
template <class Row, class Test>
std::vector<Row> Collect(DbTable *t, Test test, Error *e) {
  std::vector<Row> out;
  t->Position(nullptr);
  Row r;
  while (t->Scan(&r, e))
    if (test(r)) out.push_back(r);
  return out;
}

}  // namespace

// DmSnap

DmSnap::DmSnap(DmPathMaps *maps, Error *e) {
  if (e->Test()) return;
  DmLocks locks(maps->Handle());
  static const int kTables[] = {DBT_HAVE, DBT_LABEL, DBT_REV};
  DbTable *t[3];
  for (int i = 0; i < 3; i++) t[i] = locks.GetDb(kTables[i], 1, e);
  if (e->Test()) return;
  std::map<ArchiveKey, DmrRev> owners;
  for (const DmrRev &r : Selected(maps, t[0], t[1], t[2], e))
    if (DmIsRevOwner(r)) owners[Archive(r)] = r;
  if (e->Test() || owners.empty()) return;
  DbTable *rev = t[2];
  rev->Position(nullptr);
  DmrRev r;
  while (rev->Scan(&r, e)) {
    if (DmIsRevOwner(r)) continue;
    auto o = owners.find(Archive(r));
    if (o == owners.end()) continue;
    DmpSnap s;
    s.copy = r;
    s.owner = o->second;
    results.push_back(s);
  }
}

const DmpSnap *DmSnap::Next() {
  return next < (int)results.size() ? &results[next++] : nullptr;
}

void DmSnap::Format(const DmpSnap &r, StrBuf *out) {
  out->Set(r.copy.REdfile);
  *out << FmtRev(r.copy.RErev) << " - copy from " << r.copy.REafile << " " << r.copy.REarev;
}

// DmObliterate

DmObliterate::DmObliterate(DmPathMaps *m, Error *e) : maps(m) {
  if (e->Test()) return;
  DmLocks locks(maps->Handle());
  static const int kTables[] = {DBT_HAVE, DBT_LABEL, DBT_REV};
  DbTable *t[3];
  for (int i = 0; i < 3; i++) t[i] = locks.GetDb(kTables[i], 1, e);
  if (e->Test()) return;
  for (const DmrRev &r : Selected(maps, t[0], t[1], t[2], e))
    if (DmIsRevOwner(r)) results.push_back(r);
  std::sort(results.begin(), results.end(), [](const DmrRev &a, const DmrRev &b) {
    int c = strcmp(a.REdfile.Text(), b.REdfile.Text());
    return c ? c < 0 : a.RErev < b.RErev;
  });
}

const DmrRev *DmObliterate::Next() {
  return next < (int)results.size() ? &results[next++] : nullptr;
}

void DmObliterate::Format(const DmrRev &r, StrBuf *out) {
  out->Set(r.REdfile);
  *out << FmtRev(r.RErev) << " - purged";
}

namespace {

// Which rows go with the argument's revisions.
class Selection {
 public:
  Selection(DmPathMaps *maps, const std::vector<DmrRev> &selected)
      : argMap(maps->ArgIsClient() ? maps->LimitMap() : maps->LimitLHS()),
        access(maps->AccessMap()),
        hasRevs(maps->RevCount() > 0) {
    for (const DmrRev &r : selected) {
      revs.insert(std::make_pair(std::string(r.REdfile.Text()), (int)r.RErev));
      revsOfFile[r.REdfile.Text()].push_back(r.RErev);
    }
  }

  bool InArgument(const StrPtr &file) const {
    return argMap && argMap->Check(0, file) >= 0 && access->Check(0, file) >= 0;
  }
  // Revision r of file goes.
  bool Matches(const StrPtr &file, int r) const {
    return InArgument(file) &&
           (!hasRevs || revs.count(std::make_pair(std::string(file.Text()), r)));
  }
  // A revision of file in (from, to] goes.
  bool RevGone(const StrPtr &file, int from, int to) const {
    if (!InArgument(file)) return false;
    if (!hasRevs) return true;
    auto f = revsOfFile.find(file.Text());
    if (f == revsOfFile.end()) return false;
    for (int r : f->second)
      if (r > from && r <= to) return true;
    return false;
  }
  // The opened files that go, client file to depot file.
  void SetOpened(const std::vector<DmrWorking> &opened) {
    for (const DmrWorking &w : opened) openedFiles[w.WOcfile.Text()] = w.WOdfile.Text();
  }
  // A pending resolve of an opened file that goes, or one whose source
  // range or base loses a revision, with the file it goes with.
  bool ResolveFile(const DmrResolve &rs, std::string *file) const {
    auto o = openedFiles.find(rs.RStfile.Text());
    if (o != openedFiles.end()) {
      *file = o->second;
      return true;
    }
    if (RevGone(rs.RSffile, rs.RSsfrev, rs.RSefrev)) {
      *file = rs.RSffile.Text();
      return true;
    }
    if (rs.RSbfile.Length() && Matches(rs.RSbfile, rs.RSbrev)) {
      *file = rs.RSbfile.Text();
      return true;
    }
    return false;
  }
  // An integration row and its reverse go with the same file: the first
  // of their two files that goes.
  const StrPtr &IntegFile(const DmrInteged &i) const {
    int f = Matches(i.INffile, i.INefrev), to = Matches(i.INtfile, i.INetrev);
    if (f && to) return strcmp(i.INffile.Text(), i.INtfile.Text()) < 0 ? i.INffile : i.INtfile;
    return f ? i.INffile : i.INtfile;
  }

 private:
  const MapApi *argMap;
  MapList *access;
  int hasRevs;
  std::set<std::pair<std::string, int>> revs;
  std::map<std::string, std::vector<int>> revsOfFile;
  std::map<std::string, std::string> openedFiles;
};

struct Tables {
  DbTable *have, *label, *integed, *resolve, *lockTable, *rev, *revcx, *working;
};

// The rows that go with one obliterated file.
struct FileRows {
  std::vector<DmrResolve *> resolves;
  std::vector<DmrWorking *> opened;
  std::vector<DmrHave *> haves;
  std::vector<DmrLabel *> labels;
  std::vector<DmrInteged *> integs;
  std::vector<DmrRev *> revs;

  int Count() const {
    return (int)(resolves.size() + 2 * opened.size() + haves.size() + labels.size() +
                 integs.size() + 2 * revs.size());
  }
};

// Deletes one file's rows; an open keeps its lock row and a revision its
// change row when the second delete fails.
void DeleteRows(const Tables &t, FileRows &rows, Error *e) {
  for (DmrResolve *rs : rows.resolves)
    if (!e->Test()) t.resolve->Delete(rs, e);
  for (DmrWorking *w : rows.opened) {
    if (e->Test()) break;
    DmrLocks l = LockRowOf(*w);
    t.lockTable->Delete(&l, e);
    if (e->Test()) break;
    t.working->Delete(w, e);
    if (e->Test()) {
      // The lock row goes back: an open never lacks its lock row.
      Error pe;
      t.lockTable->Put(&l, &pe);
    }
  }
  for (DmrHave *h : rows.haves)
    if (!e->Test()) t.have->Delete(h, e);
  for (DmrLabel *l : rows.labels)
    if (!e->Test()) t.label->Delete(l, e);
  for (DmrInteged *i : rows.integs)
    if (!e->Test()) t.integed->Delete(i, e);
  for (DmrRev *r : rows.revs) {
    if (e->Test()) break;
    DmrRevcx cx;
    cx.RXchange = r->REchange;
    cx.RXdfile.Set(r->REdfile);
    cx.RXrev = r->RErev;
    cx.RXaction = r->REaction;
    t.revcx->Delete(&cx, e);
    if (e->Test()) break;
    t.rev->Delete(r, e);
    if (e->Test()) {
      // A revision keeps its change row.
      Error pe;
      t.revcx->Put(&cx, &pe);
    }
  }
}

}  // namespace

void DmObliterate::CountOrDelete(int doDelete, DbXact *xact, int *counts, Error *e) {
  DmLocks locks(maps->Handle());
  static const int kOrder[] = {DBT_HAVE,  DBT_LABEL, DBT_INTEGED, DBT_RESOLVE,
                               DBT_LOCKS, DBT_REV,   DBT_REVCX,   DBT_WORKING};
  DbTable *tb[8];
  for (int i = 0; i < 8; i++) tb[i] = locks.GetDb(kOrder[i], 2, e);
  if (e->Test()) return;
  Tables t = {tb[0], tb[1], tb[2], tb[3], tb[4], tb[5], tb[6], tb[7]};

  std::vector<DmrRev> selected = Selected(maps, t.have, t.label, t.rev, e);
  if (e->Test()) return;
  Selection sel(maps, selected);

  // Opened files, with their lock rows and resolves: nothing else may
  // refer to a have or revision row that goes.
  std::vector<DmrWorking> opened = Collect<DmrWorking>(
      t.working, [&](const DmrWorking &w) { return sel.Matches(w.WOdfile, w.WOhrev); }, e);
  sel.SetOpened(opened);
  std::string file;
  std::vector<DmrResolve> resolves = Collect<DmrResolve>(
      t.resolve, [&](const DmrResolve &rs) { return sel.ResolveFile(rs, &file); }, e);
  std::vector<DmrHave> haves = Collect<DmrHave>(
      t.have, [&](const DmrHave &h) { return sel.Matches(h.HAdfile, h.HArev); }, e);
  std::vector<DmrLabel> labels = Collect<DmrLabel>(
      t.label, [&](const DmrLabel &l) { return sel.Matches(l.LAfile, l.LArev); }, e);
  std::vector<DmrInteged> integs = Collect<DmrInteged>(
      t.integed,
      [&](const DmrInteged &i) {
        return sel.Matches(i.INffile, i.INefrev) || sel.Matches(i.INtfile, i.INetrev);
      },
      e);
  if (e->Test()) return;
  counts[kOpened] = (int)opened.size();
  counts[kIntegration] = (int)(resolves.size() + integs.size());
  counts[kClient] = (int)haves.size();
  counts[kLabel] = (int)labels.size();
  counts[kRevision] = (int)selected.size();
  if (!doDelete) return;

  // The rows by the obliterated file they go with.
  std::map<std::string, FileRows> byFile;
  for (DmrResolve &rs : resolves)
    if (sel.ResolveFile(rs, &file)) byFile[file].resolves.push_back(&rs);
  for (DmrWorking &w : opened) byFile[w.WOdfile.Text()].opened.push_back(&w);
  for (DmrHave &h : haves) byFile[h.HAdfile.Text()].haves.push_back(&h);
  for (DmrLabel &l : labels) byFile[l.LAfile.Text()].labels.push_back(&l);
  for (DmrInteged &i : integs) byFile[sel.IntegFile(i).Text()].integs.push_back(&i);
  for (DmrRev &r : selected) byFile[r.REdfile.Text()].revs.push_back(&r);

  // Commits come between files only, once enough rows are waiting: the
  // transaction holds its changed pages in memory until then.
  const int kRowsPerCommit = 2000;
  int waiting = 0;
  for (auto &g : byFile) {
    if (waiting >= kRowsPerCommit) {
      xact->Commit(e);
      waiting = 0;
    }
    DeleteRows(t, g.second, e);
    if (e->Test()) return;
    waiting += g.second.Count();
  }
}

int DmObliterate::DeleteRecords(int doDelete, StrBuf *out, Error *e) {
  out->Clear();
  if (e->Test()) return 0;
  // Every row of one file goes in one transaction, so that a process
  // killed part-way leaves a file with all its rows or none.
  DbXact xact(maps->Handle()->Tables());
  int counts[kKinds] = {};
  CountOrDelete(doDelete, &xact, counts, e);
  // A commit that fails is the command's failure, not a line saying the
  // rows went.
  xact.Commit(e);
  if (e->Test()) return 0;

  static const char *const kWords[] = {" client", " label", " integration", " opened", " revision"};
  int any = 0;
  out->Set(doDelete ? "Deleted" : "Would delete");
  for (int i = 0; i < kKinds; i++) {
    if (!counts[i]) continue;
    any = 1;
    *out << " " << counts[i] << kWords[i];
  }
  out->Append(" record(s).");
  if (!any) out->Set("No records to delete.");
  return any;
}
