// Opening files: the planning query behind add, edit and delete.

#include "dmopen.h"

#include <climits>
#include <cstdio>
#include <map>
#include <string>

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbtableset.h"
#include "debug.h"
#include "dmclient.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "dmpathmaps.h"
#include "dmpipe.h"
#include "dmquery.h"
#include "spec.h"

// Works out, for one file argument, what opening its files would mean, and keeps the answer as a
// list of results. The DmOpenData constructor does the table reading: it joins have and working
// rows by depot file, collects the open rows of those files, then has Decide turn each file into
// one result. An add that ends with no result goes on to OpenNewFile. A result's code starts from
// the decision tables and may still be changed by Reopen or ProbeOthers. Next and NextOtherOpen
// walk copied rows, so they work after the locks are released, and the Format methods build text
// from them.
const ErrorId ErrDmOpen::NotInRev = {ErrorOf(E_FATAL, 1, EV_FAULT, 6, 0),
                                     "File %1 isn't in revisions table!"};
const ErrorId ErrDmOpen::Unhandled = {ErrorOf(E_FATAL, 0, EV_FAULT, 6, 0),
                                      "DmOpenData unhandled DBT_OPEN_FLAG!"};
const ErrorId ErrDmOpen::NameChanged = {ErrorOf(E_FATAL, 1, EV_FAULT, 6, 0),
                                        "File %1 changed it's name!"};
const ErrorId ErrDmOpen::Wildcards = {
    ErrorOf(E_FAILED, 0, EV_USAGE, 6, 0),
    "Can't add filenames with wildcards in them.\nList files separately on the command line or "
    "use the shell's * wildcard."};

// A file open for branch (row 3) and requested for edit (column 1) answers DOR_REOPEN_ADD, since
// it has to stay an add; one open for integrate (row 4) answers DOR_REOPEN_EDIT instead.
const int kDmOpenedTable[6][6] = {
    // add, edit, delete, branch, integrate, import
    {DOR_CURRENT, DOR_OPENED_OTHER, DOR_OPENED_OTHER, DOR_OPENED_OTHER, DOR_OPENED_OTHER,
     DOR_OPENED_OTHER},
    {DOR_OPENED_OTHER, DOR_CURRENT, DOR_OPENED_OTHER, DOR_OPENED_OTHER, DOR_CURRENT,
     DOR_OPENED_OTHER},
    {DOR_OPENED_OTHER, DOR_OPENED_OTHER, DOR_CURRENT, DOR_OPENED_OTHER, DOR_OPENED_OTHER,
     DOR_OPENED_OTHER},
    {DOR_REOPEN_ADD, DOR_REOPEN_ADD, DOR_OPENED_OTHER, DOR_OPENED_OTHER, DOR_OPENED_OTHER,
     DOR_OPENED_OTHER},
    {DOR_OPENED_OTHER, DOR_REOPEN_EDIT, DOR_OPENED_OTHER, DOR_OPENED_OTHER, DOR_CURRENT,
     DOR_OPENED_OTHER},
    {DOR_REOPEN_ADD, DOR_REOPEN_ADD, DOR_OPENED_OTHER, DOR_OPENED_OTHER, DOR_OPENED_OTHER,
     DOR_OPENED_OTHER},
};
// Decide takes the code from here and the matching warning from kDmHeadStateTable. An edit under a
// deleted head is still DOR_EDIT here; the other table's DOR_EDIT_DELETED at the same place
// becomes its warning.
const int kDmSyncedTable[2][6] = {
    {DOR_ADD_EXISTING, DOR_EDIT, DOR_DELETE, DOR_BRANCH_EXISTING, DOR_INTEGRATE,
     DOR_IMPORT_EXISTING},
    {DOR_ADD, DOR_EDIT, DOR_DELETE, DOR_BRANCH_EXISTING, DOR_INTEGRATE, DOR_IMPORT_EXISTING},
};
// Decide reads this table for warnings, while OpenNewFile reads column 0 for the code itself. A
// code such as DOR_SYNC_EDIT has no warning text in kOpenRows, so as a warning it stays silent.
const int kDmHeadStateTable[2][6] = {
    {DOR_ADD_EXISTING, DOR_SYNC_EDIT, DOR_SYNC_DELETE, DOR_BRANCH_EXISTING, DOR_SYNC_INTEGRATE,
     DOR_IMPORT_EXISTING},
    {DOR_ADD, DOR_EDIT_DELETED, DOR_DELETE_DELETED, DOR_BRANCH_SYNC, DOR_INTEG_DELETED,
     DOR_IMPORT_SYNC},
};

// Add, edit and delete: codes 14-18, 20, 21 and 25-29 are integrate's and
// have no line here.
static const char *const kWarnExisting = "%f - warning: %a of existing file";
static const char *const kWarnDeleted = "%f - warning: %a of deleted file";
static const char *const kOpened = "%f%r - opened for %a";
static const char *const kReopened = "%f%r - reopened for %a";
// Row looks a code up by its position, not by the code field, so the rows must stay in the numeric
// order of DmOpenCode with none left out.
static const DmOpenCodeRow kOpenRows[kDmOpenCodes] = {
    {DOR_OPENED_OTHER, kDmLineOpenedOther, nullptr, DOS_SAY, DOF_NONE},
    {DOR_OTHER_CLIENT, kDmLineOtherClient, nullptr, DOS_SAY, DOF_NONE},
    {DOR_OTHER_USER, kDmLineOtherUser, nullptr, DOS_SAY, DOF_NONE},
    {DOR_OTHER_CHANGE, "%f - can't change from %x - use 'reopen'", nullptr, DOS_SAY, DOF_NONE},
    {DOR_OTHER_TYPE, "%f - can't change from %y - use 'reopen'", nullptr, DOS_SAY, DOF_NONE},
    {DOR_ADD_EXISTING, kDmLineExisting, kWarnExisting, DOS_SAY, DOF_NONE},
    {DOR_EDIT_DELETED, kDmLineDeleted, kWarnDeleted, DOS_SAY, DOF_NONE},
    {DOR_DELETE_DELETED, kDmLineDeleted, kWarnDeleted, DOS_SAY, DOF_NONE},
    {DOR_BRANCH_EXISTING, kDmLineExisting, kWarnExisting, DOS_SAY, DOF_NONE},
    {DOR_IMPORT_EXISTING, kDmLineExisting, kWarnExisting, DOS_SAY, DOF_NONE},
    {DOR_INTEG_DELETED, kDmLineDeleted, kWarnDeleted, DOS_SAY, DOF_NONE},
    {DOR_LOCKED_HERE, kDmLineLockedHere, nullptr, DOS_SAY, DOF_NONE},
    {DOR_REMOTE, "%f - can't %a file in remote depot", nullptr, DOS_SAY, DOF_NONE},
    {DOR_EXCLUSIVE, kDmLineExclusive, nullptr, DOS_SAY, DOF_NONE},
    {DOR_SYNC_HAVE, nullptr, nullptr, DOS_SAY, DOF_NONE},
    {DOR_SYNC_WORKING, nullptr, nullptr, DOS_SAY, DOF_NONE},
    {DOR_NEED_D_BRANCH, nullptr, nullptr, DOS_SAY, DOF_NONE},
    {DOR_NEED_I, nullptr, nullptr, DOS_SAY, DOF_NONE},
    {DOR_NEED_D_DELETE, nullptr, nullptr, DOS_SAY, DOF_NONE},
    {DOR_ADD, kOpened, nullptr, DOS_CONFIRM, DOF_NONE},
    {DOR_BRANCH_VIRTUAL, nullptr, nullptr, DOS_SAY, DOF_NONE},
    {DOR_IMPORT_VIRTUAL, nullptr, nullptr, DOS_SAY, DOF_NONE},
    {DOR_EDIT, kOpened, nullptr, DOS_CONFIRM, DOF_CHMOD},
    {DOR_INTEGRATE, kOpened, nullptr, DOS_CONFIRM, DOF_NONE},
    {DOR_DELETE, kOpened, nullptr, DOS_CONFIRM, DOF_DELETE},
    {DOR_BRANCH_SYNC, nullptr, nullptr, DOS_SAY, DOF_NONE},
    {DOR_IMPORT_SYNC, nullptr, nullptr, DOS_SAY, DOF_NONE},
    {DOR_SYNC_EDIT, nullptr, nullptr, DOS_SAY, DOF_NONE},
    {DOR_SYNC_INTEGRATE, nullptr, nullptr, DOS_SAY, DOF_NONE},
    {DOR_SYNC_DELETE, nullptr, nullptr, DOS_SAY, DOF_NONE},
    {DOR_CURRENT, "%f%r - currently opened for %a", nullptr, DOS_SAY, DOF_NONE},
    {DOR_REOPEN_ADD, kReopened, nullptr, DOS_WRITE, DOF_CHMOD},
    {DOR_REOPEN_EDIT, kReopened, nullptr, DOS_WRITE, DOF_CHMOD},
};

const DmOpenCodeRow &DmOpenData::Row(int code) {
  static const DmOpenCodeRow kNone = {-1, nullptr, nullptr, DOS_SAY, DOF_NONE};
  return code >= 0 && code < kDmOpenCodes ? kOpenRows[code] : kNone;
}

// Appends without clearing, so callers that want just this line clear out first. String pointers
// left null in f add nothing.
void DmFormatOpenLine(const char *form, const DmOpenLineFields &f, StrBuf *out) {
  for (const char *p = form; *p; p++) {
    // A percent sign at the very end is copied as it is. Without the p[1] test the switch would
    // step onto the terminator and the loop would then run past the end of the string.
    if (*p != '%' || !p[1]) {
      out->Append(p, 1);
      continue;
    }
    switch (*++p) {
      case 'f':
        if (f.file) *out << f.file;
        break;
      case 'r':
        *out << f.rev;
        break;
      case 'a':
        *out << f.action;
        break;
      case 'p':
        *out << f.prevAction;
        break;
      case 'c':
        if (f.client) *out << f.client;
        break;
      case 'u':
        if (f.user) *out << f.user;
        break;
      case 'x':
        *out << f.change;
        break;
      case 'y':
        *out << f.type;
        break;
      case 't':
        if (f.cfile) *out << f.cfile;
        break;
      case 's':
        if (f.source) *out << f.source;
        break;
      case 'R':
        *out << f.range;
        break;
      case 'n':
        *out << f.code;
        break;
      default:
        // An unknown letter is kept together with its percent sign, so "%q" comes out as "%q".
        out->Append(p - 1, 2);
        break;
    }
  }
}

// Keeps an action usable as an index into the six-wide tables: 4 stays 4, while 9 or -1 becomes 0,
// the row or column of add.
static int Clamp(int v) {
  return v >= 0 && v < 6 ? v : 0;
}

// The head revision of a depot file: db.rev sorts revisions descending,
// so the first row at the file is its head.
static int HeadRev(DbTable *rev, const StrPtr &dfile, DmrRev *out, Error *e) {
  // The highest possible revision as key places the scan ahead of all the file's rows. For a file
  // without revisions the scan may land on another file's row, hence the name comparison at the
  // end; out holds the head only when the answer is 1.
  DmrRev key;
  key.REdfile.Set(dfile);
  key.RErev = INT32_MAX;
  rev->Position(&key);
  if (!rev->Scan(out, e)) return 0;
  return out->REdfile == dfile;
}

namespace {

// A file's have and working rows, either may be missing.
struct OpenSide {
  // Both pointers refer to rows inside the record arrays, so an OpenSide must not outlive them.
  const DmrHave *have = nullptr;
  const DmrWorking *work = nullptr;
};

// The have and working rows inside the protections, joined on the depot
// file.
void JoinSides(MapList *access, DbRecordArray *haves, DbRecordArray *works,
               std::map<std::string, OpenSide> *joined) {
  // A negative Check means the protections shut the file out. An entry is made only when a row
  // passes, so each joined file has at least one side set, which Decide relies on. The map also
  // puts the files in name order, which becomes the order of the results.
  for (int i = 0; i < haves->Count(); i++) {
    const DmrHave *h = (const DmrHave *)haves->Get(i);
    if (access->Check(0, h->HAdfile) >= 0) (*joined)[h->HAdfile.Text()].have = h;
  }
  for (int i = 0; i < works->Count(); i++) {
    const DmrWorking *w = (const DmrWorking *)works->Get(i);
    if (access->Check(0, w->WOdfile) >= 0) (*joined)[w->WOdfile.Text()].work = w;
  }
}

}  // namespace

DmOpenData::DmOpenData(DmPathMaps *m, const DmOpenOptions &o, Error *e)
    : maps(m),
      changeGiven(o.changeGiven),
      action(o.action),
      change(o.change),
      type(o.type),
      emptyReason(nullptr) {
  if (e->Test()) return;
  DmLocks locks(maps->Handle());
  // The order here fixes what tb[0] to tb[3] mean when they are given names below; change both
  // together.
  static const int kTables[] = {DBT_HAVE, DBT_LOCKS, DBT_REV, DBT_WORKING};
  DbTable *tb[4];
  Error le;
  for (int i = 0; i < 4; i++) tb[i] = locks.GetDb(kTables[i], 1, &le);
  if (le.Test()) {
    *e = le;
    return;
  }
  DbTable *have = tb[0], *lockTable = tb[1], *rev = tb[2], *working = tb[3];

  std::map<std::string, OpenSide> joined;
  DbRecordArray *haves = nullptr, *works = nullptr;
  {
    DmPipeHave hp(have, maps);
    haves = hp.Fill(e);
    // Kept for CheckEmpty, which reports it if the query ends without a result. DecideAdd may
    // replace it with a more exact reason.
    if (hp.Count() == 0 && !emptyReason) emptyReason = hp.Reason(0);
  }
  {
    DmPipeWorking wp(working, maps);
    works = wp.Fill(e);
  }
  if (!e->Test()) JoinSides(maps->AccessMap(), haves, works, &joined);

  // Every open of the joined files, for the other-opens probe.
  for (auto &j : joined) {
    // All opens are gathered before the first decision, because ProbeOthers searches allLocks and
    // does not read the table itself.
    if (e->Test()) break;
    ReadOpens(lockTable, StrRef(j.first.c_str()), e);
  }
  for (auto &j : joined) {
    if (e->Test()) break;
    DmrRev head;
    int hasHead = HeadRev(rev, StrRef(j.first.c_str()), &head, e);
    Decide(j.second.have, j.second.work, hasHead ? &head : nullptr, e);
  }
  // Decide adds a result for each joined file unless it fails, so an empty list without an error
  // means that no permitted have or working row matched.
  if (!e->Test() && results.empty() && action == DMA_ADD) OpenNewFile(lockTable, rev, e);

  // The joined map points into these arrays, so they can go only after the last Decide. The
  // results hold their own copies of the rows.
  delete haves;
  delete works;
  Error re;
  // A failure to release is reported only when nothing failed earlier, so the first error is the
  // one the caller sees.
  locks.Release(&re);
  if (re.Test() && !e->Test()) *e = re;
}

// Starts at the file's first row and stops at the first row of another file, adding to what
// allLocks already holds.
void DmOpenData::ReadOpens(DbTable *lockTable, const StrPtr &dfile, Error *e) {
  DmrLocks key;
  key.LOdfile.Set(dfile);
  lockTable->Position(&key);
  DmrLocks l;
  while (lockTable->Scan(&l, e) && l.LOdfile == key.LOdfile) allLocks.push_back(l);
}

// An add of a file the client neither has nor has open: the argument's
// own file, decided against its head.
void DmOpenData::OpenNewFile(DbTable *lockTable, DbTable *rev, Error *e) {
  MapList *limit = maps->LimitMap();
  // With no row to match, the argument itself has to name the new file, so a wildcard on either
  // the depot or the client side is refused.
  if (limit && limit->Count() && limit->Head() &&
      (limit->Head()->left.IsWild() || limit->Head()->right.IsWild())) {
    e->Set(ErrDmOpen::Wildcards);
    return;
  }
  if (!limit) return;
  // The add's own probe of the locks and the revisions.
  if (limit->Count() && limit->Head()) ReadOpens(lockTable, StrRef(limit->Head()->left.Text()), e);
  // The file's opens must be in allLocks by now, since DecideAdd calls ProbeOthers.
  DecideAdd(e);
  if (e->Test() || results.empty()) return;
  DmpOpenResult &r = results.back();
  DmrRev head;
  if (HeadRev(rev, r.work.WOdfile, &head, e)) {
    // DecideAdd assumed a new file at revision 1. If the head is revision 4, both the have and the
    // working revision become 4.
    r.work.WOhrev = r.work.WOwrev = head.RErev;
    r.code = kDmHeadStateTable[0][0];
    if (head.REaction == DMA_DELETE) r.code = kDmHeadStateTable[1][0];
    r.headRev = head.RErev;
    // Equal bounds make an empty range, so a refused add lists no other opens.
    if (r.code != DOR_ADD) r.firstOther = r.endOther = (int)others.size();
  }
}

// Expects at least one of h and w. Which of the three rows exist selects the table, the table
// gives a code, and the code decides who fills in the working row. On an error no result is added.
void DmOpenData::Decide(const DmrHave *h, const DmrWorking *w, const DmrRev *head, Error *e) {
  if (e->Test()) return;
  // Used only in the debug line: 1 for a have row, 2 for a working row, 4 for a head, so 5 is a
  // file that is synced and not open.
  int mask = (h ? 1 : 0) | (w ? 2 : 0) | (head ? 4 : 0);
  if (zqdebug.GetLevel(DT_DM) > 3)
    printf("open %s %s %s %d\n", h ? h->HAdfile.Text() : "", head ? head->REdfile.Text() : "",
           w ? w->WOdfile.Text() : "", mask);

  DmpOpenResult r;
  int act = Clamp(action);
  int deleted = head && head->REaction == DMA_DELETE;
  const StrPtr &dfile = h ? h->HAdfile : w->WOdfile;

  // A have row needs a revision behind it. A remote depot is the one accepted exception, since its
  // files have no revisions here; elsewhere the tables contradict each other and the query stops.
  if (!head && h) {
    if (maps->Depots()->IsRemote(dfile)) {
      r.code = r.warning = DOR_REMOTE;
    } else {
      e->Set(ErrDmOpen::NotInRev) << dfile;
      return;
    }
  } else if (!head) {
    // With neither head nor have row, w must be set. This is the case of a file opened for add and
    // not yet submitted.
    r.code = r.warning = kDmOpenedTable[Clamp(w->WOaction)][act];
  } else if (!w) {
    r.code = kDmSyncedTable[deleted][act];
    r.warning = kDmHeadStateTable[deleted][act];
  } else {
    r.code = kDmOpenedTable[Clamp(w->WOaction)][act];
    r.warning = kDmHeadStateTable[deleted][act];
  }
  // Saying the same thing as result and as warning would be double: an add of a synced file with a
  // live head gets DOR_ADD_EXISTING from both tables. DOR_CURRENT means no warning because its row
  // has no warning text.
  if (r.warning == r.code) r.warning = DOR_CURRENT;

  switch (r.code) {
    case DOR_OPENED_OTHER:
      r.work = *w;
      r.prevAction = w->WOaction;
      // The line prints the requested action as %a and the existing one as %p, so the copied row
      // takes the request while prevAction keeps the old action.
      r.work.WOaction = (unsigned char)action;
      break;
    case DOR_CURRENT:
    case DOR_REOPEN_ADD:
    case DOR_REOPEN_EDIT:
      // These three codes appear only in kDmOpenedTable, which is read only when w is set, so
      // Reopen may use w without a test.
      Reopen(w, &r);
      break;
    case DOR_ADD_EXISTING:
    case DOR_LOCKED_HERE:
    case DOR_REMOTE:
    case DOR_EXCLUSIVE:
    case DOR_ADD:
    case DOR_EDIT:
    case DOR_INTEGRATE:
    case DOR_DELETE:
      NewWorking(h, head, dfile, &r);
      break;
    // The branch and import codes of the tables end here as a fatal error. A code newly added to a
    // table needs a case above.
    default:
      e->Set(ErrDmOpen::Unhandled);
      return;
  }
  // Must follow the filling of r.work, because the probe looks at its type and may replace the
  // code.
  ProbeOthers(r, dfile);
  results.push_back(r);
}

// A file open already: as it is, or reopened for add or edit, unless the
// open is another client's or user's or differs in change or type.
void DmOpenData::Reopen(const DmrWorking *w, DmpOpenResult *r) {
  r->work = *w;
  r->prevAction = w->WOaction;
  if (r->code == DOR_REOPEN_ADD) r->work.WOaction = DMA_ADD;
  if (r->code == DOR_REOPEN_EDIT) r->work.WOaction = DMA_EDIT;
  if (!(w->WOclient == maps->Client()->ClientName()))
    r->code = DOR_OTHER_CLIENT;
  else if (!(w->WOuser == maps->Client()->UserName()))
    r->code = DOR_OTHER_USER;
  else if (changeGiven && w->WOchange != change)
    r->code = DOR_OTHER_CHANGE;
  else if (type != kDmTypeUnknown && w->WOtype != type)
    r->code = DOR_OTHER_TYPE;
}

// The working row a new open would write.
void DmOpenData::NewWorking(const DmrHave *h, const DmrRev *head, const StrPtr &dfile,
                            DmpOpenResult *r) {
  if (!h) {
    // A working row without a have row is decided above; an add of a
    // file with only a head is the add path's.
    r->work.WOdfile.Set(dfile);
  } else {
    r->work.WOcfile.Set(h->HAcfile);
    r->work.WOdfile.Set(h->HAdfile);
    // The revision the client has is the base of the open. With have 3 and a live head 5, an edit
    // records 3 and 3; re-adding the file when head 5 is a delete records have 3 and working 5.
    r->work.WOhrev = h->HArev;
    r->work.WOwrev = r->code == DOR_ADD && head ? head->RErev : h->HArev;
  }
  // A requested type wins, then the head's type; with neither, the type stays unknown until the
  // client says.
  r->work.WOtype = type != kDmTypeUnknown ? type : head ? head->REtype : kDmTypeUnknown;
  r->work.WOaction = (unsigned char)action;
  r->work.WOchange = change;
  r->work.WOmodtime = 0;
  r->work.WOclient.Set(maps->Client()->ClientName());
  r->work.WOuser.Set(maps->Client()->UserName());
  r->work.WOislocked = 0;
  if (head) {
    // Set when the client's revision is not the live head, as with have 3 and head 5. A deleted
    // head leaves nothing to merge with.
    r->mustResolve = !(head->REaction == DMA_DELETE) && h && h->HArev != head->RErev;
    r->headRev = head->RErev;
  }
}

// Copies the file's opens from allLocks to the end of others and records their range in r. Codes
// that already refuse the open, or reopen it, get an empty range.
void DmOpenData::ProbeOthers(DmpOpenResult &r, const StrPtr &dfile) {
  r.firstOther = (int)others.size();
  if (r.code == DOR_ADD || r.code == DOR_EDIT || r.code == DOR_INTEGRATE || r.code == DOR_DELETE) {
    const StrPtr &client = maps->Client()->ClientName();
    for (const DmrLocks &l : allLocks) {
      if (!(l.LOdfile == dfile)) continue;
      // The unknown type 0xFFFF has the exclusive bit 0x0040 set too, so it must be ruled out
      // first; otherwise any add without a type would be refused as soon as another client had the
      // file open.
      if (l.LOclient == client)
        r.code = DOR_LOCKED_HERE;
      else if (r.work.WOtype != kDmTypeUnknown && (r.work.WOtype & kDmTypeExclusive))
        // An add without -t has no type yet: only a real type is exclusive.
        r.code = DOR_EXCLUSIVE;
      others.push_back(l);
    }
  }
  r.endOther = (int)others.size();
}

// Builds the result from the first line of the limit map, whose left side is the depot file and
// right side the client file. The map must exist, which OpenNewFile checks. Without a result,
// emptyReason says why or e is set.
void DmOpenData::DecideAdd(Error *e) {
  MapList *limit = maps->LimitMap();
  // An exclusion as the first line counts as outside the view, just like an empty map. The map's
  // own reason is preferred to the general one.
  if (!limit->Count() || !limit->Head() || limit->Head()->type == MapExclude) {
    emptyReason = limit->Reason() ? limit->Reason() : kDmReasonNotInView;
    return;
  }
  const MapItem *line = limit->Head();
  if (maps->AccessMap()->Check(0, line->left.Text()) < 0) {
    emptyReason = kDmReasonNoPermission;
    return;
  }
  DmpOpenResult r;
  r.work.WOcfile.Set(line->right.Text());
  r.work.WOdfile.Set(line->left.Text());
  CheckIdentifier(r.work.WOcfile, IDF_PATH, e);
  CheckIdentifier(r.work.WOdfile, IDF_PATH, e);
  // The file must come back from the change form at submit.
  Spec::CheckFormValue(r.work.WOdfile, e);
  if (e->Test()) return;
  r.work.WOclient.Set(maps->Client()->ClientName());
  r.work.WOuser.Set(maps->Client()->UserName());
  // A file without a head starts at revision 1; OpenNewFile corrects both numbers if it finds one.
  r.work.WOhrev = r.work.WOwrev = 1;
  r.work.WOtype = type;
  r.work.WOaction = DMA_ADD;
  r.work.WOchange = change;
  r.code = r.warning = DOR_ADD;
  // Set before the probe, which then skips the file because DOR_REMOTE is not one of the codes it
  // handles.
  if (maps->Depots()->IsRemote(r.work.WOdfile)) r.code = DOR_REMOTE;
  ProbeOthers(r, r.work.WOdfile);
  r.warning = DOR_CURRENT;
  results.push_back(r);
}

// The pointer stays valid as long as this object, since results no longer changes after
// construction. Each call moves NextOtherOpen to the new result's range; before the first call
// that range is empty.
const DmpOpenResult *DmOpenData::Next() {
  if (next >= (int)results.size()) return nullptr;
  const DmpOpenResult &r = results[next++];
  nextOther = r.firstOther;
  endOther = r.endOther;
  return &r;
}

const DmrLocks *DmOpenData::NextOtherOpen() {
  if (nextOther >= endOther) return nullptr;
  return &others[nextOther++];
}

static const char *ActionWord(int a) {
  const char *w = FmtAction(a);
  return w ? w : "";
}

// The fields of an open result's lines.
static DmOpenLineFields OpenFields(const DmpOpenResult &r) {
  // The fields point into r, so they may be used only while r exists.
  DmOpenLineFields f;
  f.file = &r.work.WOdfile;
  f.rev = FmtRev(r.work.WOwrev);
  f.action = ActionWord(r.work.WOaction);
  f.prevAction = ActionWord(r.prevAction);
  f.client = &r.work.WOclient;
  f.user = &r.work.WOuser;
  // Change 0 has no number to show, so a refusal reads "can't change from default change".
  f.change = r.work.WOchange ? FmtChangeLc(r.work.WOchange) : "default change";
  f.type = FmtFileType(r.work.WOtype);
  f.code = r.code;
  return f;
}

void DmOpenData::FormatResult(const DmpOpenResult &r, StrBuf *out) {
  out->Clear();
  if (const char *form = Row(r.code).line) DmFormatOpenLine(form, OpenFields(r), out);
}

// Answers 1 only when out received a text, so callers can skip codes whose row has no warning.
int DmOpenData::FormatWarning(const DmpOpenResult &r, StrBuf *out) {
  out->Clear();
  const char *form = Row(r.warning).warning;
  if (!form) return 0;
  DmFormatOpenLine(form, OpenFields(r), out);
  return 1;
}

// Names the revisions between the working revision and the head. From working revision 3, head 4
// gives "#4" and head 6 gives "#4,#6". Only a result that is still an edit or integrate gets the
// line, so one refused by ProbeOthers does not.
int DmOpenData::FormatResolve(const DmpOpenResult &r, StrBuf *out) {
  out->Clear();
  if ((r.code != DOR_EDIT && r.code != DOR_INTEGRATE) || !r.mustResolve) return 0;
  *out << r.work.WOdfile << " - must sync/resolve ";
  if (r.headRev == r.work.WOwrev + 1)
    *out << "#" << r.headRev;
  else
    *out << "#" << (r.work.WOwrev + 1) << ",#" << r.headRev;
  *out << " before submitting";
  return 1;
}

void DmOpenData::FormatOtherOpen(const DmrLocks &l, StrBuf *out) {
  out->Clear();
  *out << l.LOdfile << (l.LOislocked ? " - locked by " : " - also opened by ") << l.LOuser << "@"
       << l.LOclient;
}

// Prefers the reason found during the query. Failing that, an add is taken to be outside the view,
// and other actions to have matched no files.
void DmOpenData::CheckEmpty(const StrPtr *arg, Error *e) {
  if (!results.empty()) return;
  const char *reason = emptyReason;
  if (!reason) reason = action == DMA_ADD ? kDmReasonNotInView : kDmReasonNoSuchFiles;
  DmReportEmpty(e, nullptr, 0, reason, arg, nullptr);
}

// Starts from the working revision, so a lower resolve end cannot pull the answer down: working
// revision 3 with pending ends 5 and 4 gives 5. Rows are matched on both the client file and its
// own depot file, and the scan stops at the first row of another pair.
int DmResolvedThrough(DbTable *resolve, const DmrWorking &w, Error *e) {
  int from = w.WOwrev;
  DmrResolve key;
  key.RStfile.Set(w.WOcfile);
  key.RSffile.Set(w.WOdfile);
  resolve->Position(&key);
  DmrResolve rs;
  while (resolve->Scan(&rs, e) && rs.RStfile == key.RStfile && rs.RSffile == key.RSffile)
    if (rs.RSefrev > from) from = rs.RSefrev;
  return from;
}
