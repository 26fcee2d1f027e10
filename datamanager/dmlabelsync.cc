// Label sync: the db.label rows to add, replace, update or delete so that a label holds the
// revisions the client has (or the revisions the file arguments name).

#include "dmlabelsync.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbtableset.h"
#include "debug.h"
#include "dmclient.h"
#include "dmhandle.h"
#include "dmpathmaps.h"
#include "dmpipe.h"
#include "dmquery.h"
#include "maplist.h"

// Works out which db.label rows must change for a label to match a wanted set of revisions. The
// constructor checks the label and its view, opens the tables, and builds a wanted side (from have
// rows, or from the argument's revisions when it has any) and a held side (the label's present
// rows). Join then merges the two by file into results, which Next hands out through a cursor. The
// merge needs both sides in strcmp order of the file. The reason kept along the way explains an
// empty result to CheckEmpty.
const ErrorId ErrDmLabelSync::OwnedBy = {ErrorOf(E_FAILED, 2, EV_NONE, 6, 0),
                                         "Can't modify label '%1' owned by '%2'."};
const ErrorId ErrDmLabelSync::Locked = {
    ErrorOf(E_FAILED, 1, EV_NONE, 6, 0),
    "Can't modify locked label '%1'.\nUse 'label' to change label options."};

static const char *const kNotInLabel = "file(s) not in label";
static const char *const kInSync = "label in sync";
static const int kLabelLocked = 0x08;

// A label row of the label for a file revision.
static DmrLabel LabelRow(const StrPtr &name, const StrPtr &file, int rev) {
  DmrLabel l;
  l.LAname.Set(name);
  l.LAfile.Set(file);
  l.LArev = rev;
  return l;
}

// The wanted side from the client's have rows inside the label's view;
// answers the reason when it is empty.
static const char *WantedFromHave(DmPathMaps *maps, DbTable *have, const MapList &view,
                                  const StrPtr &name, std::vector<DmrLabel> *wanted, Error *e) {
  DmPipeHave p(have, maps);
  DmrHave hv;
  int seen = 0;
  while (p.Get(&hv, e)) {
    // Counted before the view test: have rows that all fall outside the view answer
    // kDmReasonNotOnClient, while no have rows at all answer the pipe's own reason.
    seen++;
    if (view.Check(0, hv.HAdfile) < 0) continue;
    wanted->push_back(LabelRow(name, hv.HAdfile, hv.HArev));
  }
  if (!wanted->empty()) return nullptr;
  return seen ? kDmReasonNotOnClient : p.Reason(0);
}

// The wanted side from the revisions the argument names, less deleted
// ones; answers the reason when it is empty.
static const char *WantedFromRevisions(DmPathMaps *maps, DbTable *have, DbTable *labels,
                                       DbTable *rev, const MapList &view, const StrPtr &name,
                                       std::vector<DmrLabel> *wanted, Error *e) {
  std::unique_ptr<DbPipe> p(DmRevisionScan(maps, have, labels, rev));
  DmrRev r;
  int seen = 0;
  while (p->Get(&r, e)) {
    if (view.Check(0, r.REdfile) < 0) continue;
    // Counted after the view test but before the delete test, so a selection whose revisions in
    // the view are all deleted answers kDmReasonNoSuchFiles, and one entirely outside the view
    // answers the pipe's reason.
    seen++;
    if (r.REaction == 2) continue;
    wanted->push_back(LabelRow(name, r.REdfile, r.RErev));
  }
  if (!wanted->empty()) return nullptr;
  return seen ? kDmReasonNoSuchFiles : p->Reason(0);
}

// The label's rows inside the argument, in file order.
static void HeldRows(DmPathMaps *maps, DbTable *labels, const StrPtr &name,
                     std::vector<DmrLabel> *held, Error *e) {
  const MapApi *argMap = maps->ArgIsClient() ? maps->LimitMap() : maps->LimitLHS();
  DmrLabel key, l;
  key.LAname.Set(name);
  // The key holds only the name, so the scan starts at the label's first row and ends at the first
  // row of another name. This depends on the rows of one label lying together.
  labels->Position(&key);
  while (labels->Scan(&l, e) && l.LAname == name)
    if (argMap && argMap->Check(0, l.LAfile) >= 0) held->push_back(l);
}

// The label's domain row, refused when another user owns it or it is
// locked.
static void CheckLabel(DmPathMaps *maps, const StrPtr &name, DmrDomain *label, Error *e) {
  maps->Handle()->GetDomain(DMD_LABEL, name, label, DMX_CREATE_HINT, e);
  if (e->Test()) return;
  const StrPtr &user = maps->Client()->UserName();
  // A label without an owner passes for every user. This test comes before the lock test, so a
  // locked label of another user is reported as owned, not as locked.
  if (label->DOowner.Length() && !(label->DOowner == user)) {
    e->Set(ErrDmLabelSync::OwnedBy) << label->DOname << label->DOowner;
    return;
  }
  if (label->DOoptions & kLabelLocked) e->Set(ErrDmLabelSync::Locked) << label->DOname;
}

DmLabelSync::DmLabelSync(DmPathMaps *maps, const StrPtr &name, DmLabelSyncMode mode, Error *e)
    : reason(kInSync) {
  if (e->Test()) return;
  DmHandle *h = maps->Handle();
  DmrDomain label;
  CheckLabel(maps, name, &label, e);
  if (e->Test()) return;
  std::unique_ptr<MapList> view(h->GetView(label.DOname, e));
  if (e->Test()) return;
  // An empty view can let no file into the label, so the sync ends without results or an error,
  // before any of the three tables is opened.
  if (!view->Count()) {
    reason = kNotInLabel;
    return;
  }

  DmLocks locks(h);
  static const int kTables[] = {DBT_HAVE, DBT_LABEL, DBT_REV};
  DbTable *t[3];
  for (int i = 0; i < 3; i++) t[i] = locks.GetDb(kTables[i], 1, e);
  if (e->Test()) return;
  DbTable *have = t[0], *labels = t[1], *rev = t[2];

  // The wanted side, sorted by file (one revision per file).
  std::vector<DmrLabel> wanted;
  const char *wantedReason =
      !maps->RevCount()
          ? WantedFromHave(maps, have, *view, label.DOname, &wanted, e)
          : WantedFromRevisions(maps, have, labels, rev, *view, label.DOname, &wanted, e);
  // Also reached when the wanted side has rows, which does no harm: the value is used only when
  // that side is empty.
  if (!wantedReason) wantedReason = kDmReasonNoSuchFiles;
  // Join steps through both sides with strcmp, so the wanted side is put in that order here. The
  // held side is not sorted and keeps the order of the table scan.
  std::sort(wanted.begin(), wanted.end(), [](const DmrLabel &a, const DmrLabel &b) {
    return strcmp(a.LAfile.Text(), b.LAfile.Text()) < 0;
  });
  if (e->Test()) return;

  std::vector<DmrLabel> held;
  HeldRows(maps, labels, label.DOname, &held, e);
  if (e->Test()) return;

  reason = kInSync;
  // The side that drives the mode gives the reason: the held rows for delete-only, the wanted rows
  // otherwise. With DLS_BOTH an empty wanted side can still produce deletes, and then the reason
  // goes unused.
  if (mode == DLS_DELETE_ONLY ? held.empty() : wanted.empty())
    reason = mode == DLS_DELETE_ONLY ? kNotInLabel : wantedReason;
  Join(wanted, held, mode, maps->MaxResults(), e);
}

// The full join of the two sides on the file.
void DmLabelSync::Join(const std::vector<DmrLabel> &wanted, const std::vector<DmrLabel> &held,
                       DmLabelSyncMode mode, int maximum, Error *e) {
  size_t wi = 0, li = 0;
  while (wi < wanted.size() || li < held.size()) {
    // An exhausted side counts as the greater one, so the rest of the other side drains. With
    // wanted a, c and held b, c the steps are a (wanted only), b (held only) and c (both).
    int c = wi == wanted.size() ? 1
            : li == held.size() ? -1
                                : strcmp(wanted[wi].LAfile.Text(), held[li].LAfile.Text());
    // Traced before the mode is applied, so files that give no result are printed too: 1 is wanted
    // only, 2 held only, 3 both.
    if (zqdebug.GetLevel(DT_DM) > 3)
      printf("labelsync %d: %s\n",
             c < 0   ? 1
             : c > 0 ? 2
                     : 3,
             c > 0 ? held[li].LAfile.Text() : wanted[wi].LAfile.Text());
    DmpLabSyncResult r;
    int emit = 0;
    if (c < 0) {
      r.label = wanted[wi++];
      r.code = DLS_ADDED;
      emit = mode != DLS_DELETE_ONLY;
    } else if (c > 0) {
      r.label = held[li++];
      r.code = DLS_DELETED;
      r.op = DMO_DELETE;
      // Add-only leaves these rows alone, and so does delete-only, because the file is not among
      // the wanted ones.
      emit = mode == DLS_BOTH;
    } else if (mode == DLS_DELETE_ONLY) {
      // The held row is the one to delete; its revision may differ from the wanted one.
      r.label = held[li++];
      wi++;
      r.code = DLS_DELETED;
      r.op = DMO_DELETE;
      emit = 1;
    } else {
      r.label = wanted[wi++];
      const DmrLabel &old = held[li++];
      if (r.label.LAfile == old.LAfile) {
        r.code = DLS_UPDATED;
        // A row already at the wanted revision gives no result: held 5 and wanted 5 is skipped,
        // held 3 and wanted 5 is an update carrying 5.
        emit = r.label.LArev != old.LArev;
      } else {
        r.code = DLS_REPLACED;
        emit = 1;
      }
    }
    if (!emit) continue;
    // Only emitted rows count. With a maximum of 2, two results pass and a third raises the error;
    // 0 means no limit.
    if (maximum && (int)results.size() >= maximum) {
      e->Set(ErrDbArray::TooLarge) << maximum;
      return;
    }
    results.push_back(r);
  }
}

const DmpLabSyncResult *DmLabelSync::Next() {
  return next < (int)results.size() ? &results[next++] : nullptr;
}

void DmLabelSync::Format(const DmpLabSyncResult &r, StrBuf *out) {
  // Indexed by the sync code, so the order must follow the DLS_ADDED to DLS_UPDATED values; code 1
  // picks " - deleted".
  static const char *const kWords[] = {" - added", " - deleted", " - replaced", " - updated"};
  out->Set(r.label.LAfile);
  out->Append(FmtRev(r.label.LArev));
  out->Append(kWords[r.code & 3]);
}

void DmLabelSync::CheckEmpty(const StrPtr *arg, Error *e) {
  if (!results.empty() || next > 0) return;
  DmReportEmpty(e, nullptr, 0, reason, arg, nullptr);
}
