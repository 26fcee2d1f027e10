// Reverting, reopening and locking opened files: three planning queries over the client's
// db.working rows.

#include "dmrevert.h"

#include <algorithm>
#include <cstdio>

#include "dbfmt.h"
#include "dbpipe.h"
#include "dbtableset.h"
#include "debug.h"
#include "dmclient.h"
#include "dmhandle.h"
#include "dmopen.h"
#include "dmpathmaps.h"
#include "dmpipe.h"

// Plans what revert, reopen, lock and unlock would do to a client's opened files, without writing
// a row. Each constructor takes its read locks, gets the candidates from OpenedFiles, joins them
// with db.locks and stores one record per planned file; Next then walks those records once, and
// the static formatters turn a record into its message. Whenever a narrowing leaves nothing, the
// reason pointer remembers which one, for CheckEmpty to report. An error ends the planning early
// and keeps the records made so far.
const ErrorId ErrDmRevert::OutOfSync = {ErrorOf(E_FATAL, 0, EV_FAULT, 6, 0),
                                        "Working and locked tables out of sync!"};

const char *const kDmReasonNotInChange = "file(s) not opened in that changelist";

namespace {

// Whose opens of the client count, and whether the command's right must
// reach their files.
enum OpenedBy { kAnyUser, kThisUser };
// Revert and reopen use kCheckRight, so files out of reach vanish from their results. Lock uses
// kAnyRight and reports such files itself as DML_NORIGHT.
enum OpenedRight { kAnyRight, kCheckRight };

// The client's opened files inside the argument (and the right, with
// kCheckRight), sorted by depot file; with a change given only those of
// that change. reason is left at the narrowing that emptied the list, if
// one did.
std::vector<DmrWorking> OpenedFiles(DbTable *working, DmPathMaps *maps, int changeGiven, int change,
                                    OpenedBy by, OpenedRight right, const char **reason, Error *e) {
  std::vector<DmrWorking> out;
  DmPipeWorking p(working, maps);
  DbRecordArray *rows = p.Fill(e);
  if (e->Test()) {
    delete rows;
    return out;
  }
  // Later filters by right or user leave the caller's initial reason in place.
  if (!rows->Count()) *reason = p.Reason(0);
  DmClient *client = maps->Client();
  int any = 0;
  for (int i = 0; i < rows->Count(); i++) {
    const DmrWorking *w = (const DmrWorking *)rows->Get(i);
    if (right == kCheckRight && maps->AccessMap()->Check(0, w->WOdfile) < 0) continue;
    if (by == kThisUser &&
        (!(w->WOclient == client->ClientName()) || !(w->WOuser == client->UserName())))
      continue;
    // Set before the change test, so it tells "nothing of yours is open" from "open, but in
    // another change". With files only in change 12 and change 15 asked for, any is 1, out is
    // empty and the reason becomes kDmReasonNotInChange.
    any = 1;
    if (changeGiven && w->WOchange != change) continue;
    out.push_back(*w);
  }
  delete rows;
  if (any && out.empty()) *reason = kDmReasonNotInChange;
  std::sort(out.begin(), out.end(), [](const DmrWorking &a, const DmrWorking &b) {
    return strcmp(a.WOdfile.Text(), b.WOdfile.Text()) < 0;
  });
  return out;
}

// The db.locks row of an opened file: the fatal OutOfSync when missing.
int LocksRow(DbTable *locks, const DmrWorking &w, DmrLocks *out, Error *e) {
  // File and client together pick the row, so another client's row for the same file does not
  // satisfy the lookup. The user is not part of the key.
  out->LOdfile.Set(w.WOdfile);
  out->LOclient.Set(w.WOclient);
  if (locks->Get(out, e)) return 1;
  if (!e->Test()) e->Set(ErrDmRevert::OutOfSync);
  return 0;
}

// Dispositions by action (add, edit, delete, branch, integrate, import)
// and by whether a have revision exists.
const int kDispositions[6][2] = {
    {DMR_ABANDONED, DMR_ABANDONED}, {DMR_REVERTED, DMR_DELETED}, {DMR_REVERTED, DMR_CLEARED},
    {DMR_CLEARED, DMR_DELETED},     {DMR_REVERTED, DMR_DELETED}, {DMR_CLEARED, DMR_DELETED},
};

// Indexed by DmRevertDisposition from 0 to 3, so the order must follow that enum. DMR_PENDING has
// no word here.
const char *const kDispositionWords[] = {"abandoned", "cleared", "deleted", "reverted"};

}  // namespace

// DmRevert

DmRevert::DmRevert(DmPathMaps *maps, const DmRevertOptions &o, Error *e)
    : reason(kDmReasonNotOpened) {
  if (e->Test()) return;
  DmLocks locks(maps->Handle());
  // DmReopen and DmLock also take db.locks before db.working. Keeping one order for shared tables
  // prevents two lock holders from waiting on each other.
  static const int kTables[] = {DBT_RESOLVE, DBT_LOCKS, DBT_REV, DBT_WORKING};
  DbTable *t[4];
  for (int i = 0; i < 4; i++) t[i] = locks.GetDb(kTables[i], 1, e);
  if (e->Test()) return;
  DbTable *resolve = t[0], *lockTable = t[1], *rev = t[2], *working = t[3];

  std::vector<DmrWorking> files =
      OpenedFiles(working, maps, o.changeGiven, o.change, kAnyUser, kCheckRight, &reason, e);
  for (const DmrWorking &w : files) {
    DmpRelease r;
    r.work = w;
    if (!LocksRow(lockTable, w, &r.locks, e)) break;
    if (w.WOhrev) {
      r.rev.REdfile.Set(w.WOdfile);
      r.rev.RErev = w.WOhrev;
      // A have revision without a rev row is not an error: the half-filled key is replaced by an
      // empty record.
      if (!rev->Get(&r.rev, e)) r.rev = DmrRev();
      if (e->Test()) break;
    }
    // The row was looked up by this client, so in practice the lock flag and the user decide. A
    // lock held under another user's name is not reported as released.
    r.unlock = r.locks.LOislocked && r.locks.LOclient == w.WOclient && r.locks.LOuser == w.WOuser;
    // An action beyond the table is treated as an edit, which keeps the index inside the six rows.
    int action = w.WOaction < 6 ? (int)w.WOaction : (int)DMA_EDIT;
    // Column 0 means a have revision exists. An edit with WOhrev 5 gives DMR_REVERTED; with WOhrev
    // 0 there is nothing to restore, so it gives DMR_DELETED.
    r.disposition = kDispositions[action][w.WOhrev ? 0 : 1];
    if (o.unchanged) {
      if (w.WOaction != DMA_EDIT && w.WOaction != DMA_INTEGRATE) {
        // Matters only if no file survives, since CheckEmpty ignores the reason once there are
        // results.
        reason = kDmReasonNotOpenedEdit;
        continue;
      }
      DmrResolve key, rs;
      key.RStfile.Set(w.WOcfile);
      resolve->Position(&key);
      // The key holds only the target, so the scan starts at its first resolve row and stops at
      // the next target. Rows still unresolved, or whose source is the file itself, do not make it
      // pending.
      while (resolve->Scan(&rs, e) && rs.RStfile == w.WOcfile) {
        if (rs.RSres && !(rs.RSffile == w.WOdfile)) {
          r.disposition = DMR_PENDING;
          break;
        }
      }
      if (e->Test()) break;
    }
    results.push_back(r);
  }
}

const DmpRelease *DmRevert::Next() {
  return next < (int)results.size() ? &results[next++] : nullptr;
}

void DmRevert::Format(const DmpRelease &r, StrBuf *out) {
  out->Set(r.work.WOdfile);
  out->Append(FmtRev(r.work.WOhrev));
  // Must come before the word lookup: DMR_PENDING is 4, and 4 & 3 would select "abandoned".
  if (r.disposition == DMR_PENDING) {
    out->Append(" - has pending integrations, not reverted");
    return;
  }
  out->Append(" - was ");
  out->Append(FmtAction(r.work.WOaction));
  out->Append(", ");
  if (r.unlock) out->Append("unlocked and ");
  out->Append(kDispositionWords[r.disposition & 3]);
}

void DmRevert::CheckEmpty(const StrPtr *arg, Error *e) {
  if (!results.empty() || next > 0) return;
  DmReportEmpty(e, nullptr, 0, reason, arg, nullptr);
}

// DmReopen

DmReopen::DmReopen(DmPathMaps *maps, const DmReopenOptions &o, Error *e)
    : reason(kDmReasonNotOpened) {
  if (e->Test()) return;
  DmLocks locks(maps->Handle());
  static const int kTables[] = {DBT_LOCKS, DBT_WORKING};
  DbTable *t[2];
  for (int i = 0; i < 2; i++) t[i] = locks.GetDb(kTables[i], 1, e);
  if (e->Test()) return;
  std::vector<DmrWorking> files = OpenedFiles(t[1], maps, 0, 0, kAnyUser, kCheckRight, &reason, e);
  const StrPtr &user = maps->Client()->UserName();
  for (const DmrWorking &w : files) {
    DmpReopen r;
    r.old = w;
    if (!LocksRow(t[0], w, &r.locks, e)) break;
    // Starts as a copy of the old row, so fields without a mask bit keep their values and a mask
    // of 0 means both rows are equal.
    r.work = w;
    if (o.changeGiven && w.WOchange != o.change) {
      r.work.WOchange = o.change;
      r.mask |= DMRO_CHANGE;
    }
    if (o.type != kDmTypeUnknown && w.WOtype != o.type) {
      r.work.WOtype = o.type;
      r.mask |= DMRO_TYPE;
    }
    // Files opened by other users of the client are included, and reopening takes them over.
    // Moving such a file to a new change as well gives mask 1 | 4 = 5.
    if (!(w.WOuser == user)) {
      r.work.WOuser.Set(user);
      r.mask |= DMRO_USER;
    }
    // Unchanged files are kept too, so that Format can answer "nothing changed" for them.
    results.push_back(r);
  }
}

const DmpReopen *DmReopen::Next() {
  return next < (int)results.size() ? &results[next++] : nullptr;
}

void DmReopen::Format(const DmpReopen &r, StrBuf *out) {
  out->Set(r.work.WOdfile);
  out->Append(FmtRev(r.work.WOwrev));
  out->Append(r.mask ? " - reopened" : " - nothing changed");
  if (r.mask & DMRO_USER) {
    out->Append("; user ");
    out->Append(r.work.WOuser);
  }
  if (r.mask & DMRO_TYPE) {
    out->Append("; type ");
    out->Append(FmtFileType(r.work.WOtype));
  }
  if (r.mask & DMRO_CHANGE) {
    out->Append("; ");
    out->Append(FmtChangeLc(r.work.WOchange));
  }
}

void DmReopen::CheckEmpty(const StrPtr *arg, Error *e) {
  if (!results.empty() || next > 0) return;
  DmReportEmpty(e, nullptr, 0, reason, arg, nullptr);
}

// DmLock

DmLock::DmLock(DmPathMaps *maps, const DmLockOptions &o, Error *e)
    : reason(kDmReasonNotOpened), options(o) {
  if (e->Test()) return;
  DmLocks locks(maps->Handle());
  static const int kTables[] = {DBT_LOCKS, DBT_WORKING};
  DbTable *t[2];
  for (int i = 0; i < 2; i++) t[i] = locks.GetDb(kTables[i], 1, e);
  if (e->Test()) return;
  DbTable *lockTable = t[0];
  std::vector<DmrWorking> files =
      OpenedFiles(t[1], maps, o.changeGiven, o.change, kThisUser, kAnyRight, &reason, e);
  for (const DmrWorking &w : files) {
    DmpLock r;
    r.work = w;
    // Only the file is set in the key, so the rows of all clients are scanned; a lock held
    // elsewhere must be found as well.
    DmrLocks key, l;
    key.LOdfile.Set(w.WOdfile);
    lockTable->Position(&key);
    while (lockTable->Scan(&l, e) && l.LOdfile == w.WOdfile) {
      // A row exists for opened files whether locked or not, so unlocked ones are passed over. If
      // no row is locked, state stays DML_UNLOCKED and locks stays empty.
      if (l.LOislocked != 1) continue;
      r.locks = l;
      r.state = l.LOclient == w.WOclient && l.LOuser == w.WOuser ? DML_MINE : DML_OTHER;
      break;
    }
    // Scan also ends on an error; without this test the file would be recorded as unlocked.
    if (e->Test()) break;
    // Comes last so that a missing right overrides whatever state the scan found.
    if (maps->AccessMap()->Check(0, w.WOdfile) < 0) r.state = DML_NORIGHT;
    if (zqdebug.GetLevel(DT_DM) > 2) printf("Lock %s: %d\n", w.WOcfile.Text(), r.state);
    results.push_back(r);
  }
}

const DmpLock *DmLock::Next() {
  return next < (int)results.size() ? &results[next++] : nullptr;
}

// What lock and unlock say of a file in each state but no right.
struct LockWords {
  // The same state reads differently per command: DML_MINE is "already locked" to lock but
  // "unlocking" to unlock. The text for other must end where the owner's user@client is appended.
  const char *unlocked, *mine, *other;
};

static void FormatLockState(const DmpLock &r, const LockWords &w, StrBuf *out) {
  out->Set(r.work.WOdfile);
  switch (r.state) {
    case DML_UNLOCKED:
      out->Append(w.unlocked);
      break;
    case DML_MINE:
      out->Append(w.mine);
      break;
    case DML_OTHER:
      *out << w.other << r.locks.LOuser << "@" << r.locks.LOclient;
      break;
    default:
      out->Append(" - no permission to lock file");
  }
}

void DmLock::FormatLock(const DmpLock &r, StrBuf *out) {
  static const LockWords kLock = {" - locking", " - already locked", " - already locked by "};
  FormatLockState(r, kLock, out);
}

void DmLock::FormatUnlock(const DmpLock &r, StrBuf *out) {
  static const LockWords kUnlock = {" - already unlocked", " - unlocking", " - locked by "};
  FormatLockState(r, kUnlock, out);
}

void DmLock::CheckEmpty(const StrPtr *arg, Error *e) {
  if (!results.empty() || next > 0) return;
  // A named change takes precedence over the stored reason, even when the client has nothing open
  // at all.
  if (options.changeGiven)
    DmReportEmpty(e, nullptr, 0, kDmReasonNotInChange, arg, FmtChangeLc(options.change));
  else
    DmReportEmpty(e, nullptr, 0, reason, arg, nullptr);
}
