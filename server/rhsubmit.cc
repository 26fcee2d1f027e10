// Submit: user-submit and the exchange that follows it.

#include "rhsubmit.h"

#include "dbfmt.h"
#include "dbtableset.h"
#include "dmchangeform.h"
#include "dmclient.h"
#include "dmdepotmap.h"
#include "dmdiff.h"
#include "dmhandle.h"
#include "dmopen.h"
#include "dmpathmaps.h"
#include "dmrevspec.h"
#include "dmsubmit.h"
#include "lbr.h"
#include "rhframe.h"
#include "rhlbr.h"
#include "rhservice.h"
#include "rhsync.h"
#include "runcommand.h"
#include "strdict.h"

// Takes a submit from the user's command to the committed change over several messages with the
// client. rhUserSubmit starts at once on a numbered change, or has the client supply a form that
// rhDmSubmitChange stores before starting. Submit::Start locks the files, runs the triggers and
// asks for the content, which arrives through rhDmLbrOpen. It then notes the change in
// PendingCommit and sends an acknowledgement that comes back as rhDmCommitSubmit, which takes the
// note and runs Submit::Commit. The two halves share no Submit object: the tables, the archives
// and the state kept on Rh link them.
#define SU_ERR(sev, argc, generic, code) ErrorOf(sev, argc, generic, 7, code)

extern const ErrorId kNoDefaultFiles = {SU_ERR(E_FAILED, 0, 17, 0),
                                        "No files to submit from the default changelist."};
extern const ErrorId kNoFiles = {SU_ERR(E_FAILED, 0, 17, 0), "No files to submit."};
extern const ErrorId kNotTransferred = {SU_ERR(E_FAILED, 0, 34, 0),
                                        "Some file(s) could not be transferred from client."};
extern const ErrorId kCheckFailed = {SU_ERR(E_FAILED, 2, 5, 0), "Submit check '%1' failed: %2"};
extern const ErrorId kValidation = {
    SU_ERR(E_FAILED, 1, 5, 0),
    "Submit validation failed -- fix problems then use 'zq submit -c %1'."};
extern const ErrorId kAborted = {SU_ERR(E_FAILED, 1, 5, 0),
                                 "Submit aborted -- fix problems then use 'zq submit -c %1'."};
extern const ErrorId kFailed = {SU_ERR(E_FAILED, 1, 5, 0),
                                "Submit failed -- fix problems above then use 'zq submit -c %1'."};
extern const ErrorId kNotLocked = {SU_ERR(E_FAILED, 0, 5, 0), "File(s) couldn't be locked."};
extern const ErrorId kPending = {SU_ERR(E_FAILED, 0, 5, 0),
                                 "Merges still pending -- use 'resolve' to merge files."};
extern const ErrorId kOutOfDate = {SU_ERR(E_FAILED, 0, 5, 0),
                                   "Out of date files must be resolved or reverted."};
extern const ErrorId kMissingInteg = {SU_ERR(E_FATAL, 1, 33, 0), "%1 missing integration record!"};
// This and the next two report a state that LockFiles had ruled out: a lock or a resolve has
// changed between its transaction and a later scan.
extern const ErrorId kJustLocked = {SU_ERR(E_FATAL, 3, 33, 0), "%1 was just locked by %2 on %3!"};
extern const ErrorId kUnlocked = {SU_ERR(E_FATAL, 1, 33, 0), "%1 became unlocked!"};
extern const ErrorId kUnresolved = {SU_ERR(E_FATAL, 1, 33, 0), "%1 got unresolved!"};
static const ErrorId kNoCommit = {SU_ERR(E_FAILED, 1, 1, 0x3f),
                                  "Change %1 refused: this command locked no such change."};
extern const ErrorId kUsageC = {SU_ERR(E_FAILED, 1, 1, 0), "Usage: %1"};

static const RhCommandDef kSubmitDef = {"ic:s", OPT_NONE | OPT_ONE,
                                        "submit [ -i -s ] [ -c changelist# ] [file] ", 1, RT_WRITE};
// The callbacks run the prologue of the command again, with no arguments.
static const RhCommandDef kCallbackDef = {"", OPT_OPT, "submit", 1, RT_WRITE};

// Either bit marks a type whose files go back to the client after the commit, because their
// expanded keywords still show the values from before it. CommitFile drops the have row of such a
// file and RefreshFiles has it confirmed anew.
static const int kKeywordBits = 0x30;

// The change a running submit may commit.
namespace {
// Kept on Rh because the two halves run in different handlers. Start fills it as its last step
// before the acknowledgement, and TakeCommit uses it up.
struct PendingCommit : RhCommandState {
  int expected = 0;
  int change = 0;
};
}  // namespace

static void ExpectCommit(Rh *rh, int change) {
  PendingCommit &p = rh->State<PendingCommit>();
  p.expected = 1;
  p.change = change;
}

// Whether the change is the one expected; none is expected afterwards.
static int TakeCommit(Rh *rh, int change) {
  // FindState gives null when no Start of this command got as far as ExpectCommit; the commit is
  // then refused.
  PendingCommit *p = rh->FindState<PendingCommit>();
  int ok = p && p->expected && p->change == change;
  // Cleared on a mismatch too, so one note allows one attempt: a second dm-CommitSubmit for the
  // same change is refused.
  if (p) p->expected = 0;
  return ok;
}

// Trigger command lines: every value comes from a user or a peer, so
// each is shell-quoted; the administrator's template stays as written.
class TriggerDict : public StrDict {
 public:
  TriggerDict(Rh *r, int c) : rh(r), change(c) {}

 protected:
  // The result points to the member value, which the next lookup overwrites, so a caller must use
  // it before asking for another name. A name not listed here gives null.
  StrPtr *VGetVar(const StrPtr &name) override {
    StrBuf raw;
    DmClient *client = rh->GetClient();
    if (name == "user") {
      raw.Set(client->UserName());
    } else if (name == "client") {
      raw.Set(client->ClientName());
    } else if (name == "clientip" || name == "clienthost") {
      // Without an address raw stays empty and the template gets '' as its value, which keeps the
      // shell's argument count unchanged.
      StrPtr *a = rh->GetPeerAddress(name == "clienthost" ? NAF_HOSTNAME : 0);
      if (a) raw.Set(*a);
    } else if (name == "serverip" || name == "serverhost" || name == "serverport") {
      int flags = name == "serverhost" ? NAF_HOSTNAME : name == "serverport" ? NAF_PORT : 0;
      StrPtr *a = rh->GetAddress(flags);
      if (a) raw.Set(*a);
    } else if (name == "serverroot") {
      raw.Set(rh->GetRhService()->GetRoot());
    } else if (name == "change" || name == "changelist") {
      // Change 0 is the default changelist, which has no number to show.
      if (change)
        raw << change;
      else
        raw.Set("default");
    } else {
      return nullptr;
    }
    Quote(raw);
    return &value;
  }
  // The dictionary is read only: its values are worked out on each lookup, so a set is ignored.
  void VSetVar(const StrPtr &, const StrPtr &) override {}

 private:
  // Inside single quotes the shell takes every character as it stands except the quote itself.
  // That one closes the string, adds an escaped quote and opens the string again: it's becomes
  // 'it'\''s'.
  void Quote(const StrPtr &raw) {
    value.Set("'");
    for (int i = 0; i < raw.Length(); i++) {
      if (raw[i] == '\'')
        value.Append("'\\''");
      else
        value.Append(&raw.Text()[i], 1);
    }
    value.Append("'");
  }

  Rh *rh;
  int change;
  StrBuf value;
};

// One submit in progress, built anew by each handler that needs it.
class Submit {
 public:
  Submit(Rh *r, RhFrame *f, int c) : rh(r), frame(f), change(c) {}

  DmPathMaps *Maps() { return frame->Maps(); }
  void Start(Error *e);
  void Commit(Error *e);

 private:
  void LockFiles(DmSubmit &scan, Error *e);
  void RunTriggers(Error *e);
  void TransferFiles(Error *e);
  int TransferFile(DmSubmit &scan, const DmpSubmit &f, RhLbrBatch &batch);
  void AskUpload(const DmpSubmit &f, const StrPtr &local);
  int CopyArchive(DmSubmit &scan, const DmpSubmit &f, RhLbrBatch &batch);
  void CommitFiles(DmSubmit &scan, Error *e);
  void CheckCommit(DmSubmit &scan, Error *e);
  int FinalNumber(Error *e);
  void CommitFile(DmSubmit &scan, const DmpSubmit &f, int final, int now, Error *e);
  void CloseFixes(int final, Error *e);
  void RefreshFiles(DmSubmit &scan, Error *e);

  Rh *rh;
  // Borrowed from the handler, whose local frame must outlive this object.
  RhFrame *frame;
  int change;
};

// Runs the prologue over the whole client view.
static void BeginSubmit(RhFrame &f, Error *e) {
  f.Begin(e);
  if (e->Test()) return;
  f.Maps()->SetArgument(nullptr, DRA_NONE, e);
}

// The first half. Each failure or dropped client returns before ExpectCommit, so a dm-CommitSubmit
// that arrives anyway finds no note and is refused.
void Submit::Start(Error *e) {
  DmHandle *h = rh->GetHandle();
  DmClient *client = rh->GetClient();
  h->CheckChange(change, client->ClientName(), client->UserName(), e);
  if (e->Test()) return;
  StrBuf line;
  line << "Submitting change " << FmtChangeNumber(change) << ".";
  rh->OutputInfo(line);
  {
    // The block closes the transaction before the triggers and uploads, which can take as long as
    // a command or the client needs. Locals end in reverse order, so the scan goes before the
    // transaction it reads in.
    DmSubmitReadAhead ahead(Maps(), change);
    DbXact x(h->Tables());
    DmSubmit scan(Maps(), change, e);
    LockFiles(scan, e);
    // Locks that cannot be written stop the submit before its triggers
    // and uploads.
    x.Commit(e);
  }
  if (e->Test() || rh->Dropped()) return;
  RunTriggers(e);
  if (e->Test() || rh->Dropped()) return;
  TransferFiles(e);
  if (e->Test() || rh->Dropped()) return;
  // Noted before the message goes out, since the answer to that message is what asks for the
  // commit.
  ExpectCommit(rh, change);
  rh->CopyClientVars();
  // The same handle name goes with the uploads in AskUpload, so that rhDmCommitSubmit can ask by
  // this handle whether an error was met.
  rh->SetVar(ZQTag::v_handle, "submit");
  rh->SetVar("changeNo", StrNum(change));
  rh->SetVar(ZQTag::v_confirm, "dm-CommitSubmit");
  rh->SetVar(ZQTag::v_decline, "dm-AbortCommand");
  rh->Invoke(ZQTag::c_Ack);
}

// Works in two passes: the first looks at each file and says its problems, the second locks. No
// lock is written unless the whole change passed, and the user sees the problems of all files in
// one run.
void Submit::LockFiles(DmSubmit &scan, Error *e) {
  if (e->Test()) return;
  DmHandle *h = rh->GetHandle();
  // One file can count more than once: locked by another user and also out of date, it adds to
  // notLockable and to outOfDate, and both reasons are given.
  int toLock = 0, locked = 0, notLockable = 0, outOfDate = 0, pending = 0;
  StrBuf line;
  while (const DmpSubmit *f = scan.NextFile()) {
    if (rh->Dropped()) return;
    if (f->lockState == DSL_TO_LOCK)
      toLock++;
    else if (f->lockState == DSL_LOCKED)
      locked++;
    else {
      DmSubmit::FormatLock(*f, &line);
      rh->OutputData(line);
      notLockable++;
    }
    if (f->headState != DSH_CURRENT) {
      DmSubmit::FormatState(*f, &line);
      rh->OutputData(line);
      outOfDate++;
      // Each state other than DSH_CURRENT stops the submit, but only this one schedules work: the
      // working row and the pending resolves are put into the tables for the user to resolve.
      if (f->headState == DSH_OUT_OF_DATE) {
        DmrWorking w = f->work;
        h->PutWorking(w, e);
        while (const DmrResolve *r = scan.NextPendingResolve()) {
          DmrResolve row = *r;
          h->PutResolve(row, e);
          DmSubmit::FormatMustResolve(*r, &line);
          rh->OutputData(line);
        }
      }
    }
    while (const DmpSubmitResolve *r = scan.NextResolve()) {
      // A nonzero RSres marks a resolve already done; only the open ones hold up the submit.
      if (r->resolve.RSres) continue;
      DmSubmit::FormatPendingResolve(*r, &line);
      rh->OutputData(line);
      pending++;
    }
  }
  if (e->Test()) return;
  if (notLockable || outOfDate || pending) {
    e->Set(kFailed) << change;
    if (notLockable) e->Set(kNotLocked);
    if (pending) e->Set(kPending);
    if (outOfDate) e->Set(kOutOfDate);
    return;
  }
  // Files locked by an earlier attempt count as well, so a change whose first submit failed after
  // locking can be submitted again. Only a change with neither kind is empty.
  if (!toLock && !locked) {
    e->Set(kNoFiles);
    return;
  }
  // An earlier attempt locked them all: nothing to write, and no error. With 3 files to lock and 2
  // locked before, the line below says 3.
  if (!toLock) return;
  line.Clear();
  line << "Locking " << toLock << " files ...";
  rh->OutputInfo(line);
  // The first pass has read the scan to its end; without the rewind no file would be locked.
  scan.Rewind();
  while (const DmpSubmit *f = scan.NextFile()) {
    if (f->lockState != DSL_TO_LOCK) continue;
    DmrWorking w = f->work;
    h->PutWorkingLocked(w, e);
    if (e->Test()) return;
  }
}

// Runs the triggers in turn and stops at the first that fails, as the loop tests e before each
// one. The closing kValidation also covers a trigger list that could not be read.
void Submit::RunTriggers(Error *e) {
  DmTriggers triggers(Maps(), change, e);
  while (!e->Test()) {
    const DmrTrigger *t = triggers.Next();
    if (!t) break;
    TriggerDict dict(rh, change);
    StrBuf cmd, output;
    StrOps::Expand(cmd, t->TRaction, dict);
    // The exit status is judged only when the command could be run; otherwise RunCommand's own
    // error stands.
    int status = RunCommand(cmd, output, e);
    if (!e->Test() && status != 0) e->Set(kCheckFailed) << t->TRtrigger << output;
  }
  if (e->Test()) e->Set(kValidation) << change;
}

// Reads the change afresh, as the locking transaction is over and the rows may have changed since.
// A file that fails is counted and the loop goes on, so the user hears of each one before the
// submit is aborted.
void Submit::TransferFiles(Error *e) {
  DmSubmitReadAhead ahead(Maps(), change);
  DmSubmit scan(Maps(), change, e);
  if (e->Test()) return;
  int problems = 0;
  // Uploads still expected from an earlier run would otherwise count as missing in the check after
  // the loop.
  RhClearUploads(rh);
  // Every archive written here is synced in one pass at the end, before
  // the commit can name its revision.
  RhLbrBatch batch(rh);
  while (const DmpSubmit *f = scan.NextFile()) {
    if (rh->Dropped()) break;
    if (!TransferFile(scan, *f, batch)) problems++;
  }
  // Must come before the check for missing uploads, or one still under way would be taken for a
  // failed one.
  rh->FlushDuplex();
  // Every upload asked for must have been checked in: the peer's answer
  // to the commit is not trusted to say so.
  if (RhUploadsMissing(rh)) problems++;
  // After a problem no commit will follow, so the batch is not flushed. A dropped client sets no
  // error here; Start tests for that itself.
  if (!problems && !rh->Dropped()) {
    Error be;
    batch.Flush(&be);
    if (be.Test()) {
      rh->SendError(&be);
      problems++;
    }
  }
  if (problems) e->Set(kAborted) << change;
}

// Says the file and asks for its content (or copies its archive); 0 when
// it cannot be submitted (the reason is said).
int Submit::TransferFile(DmSubmit &scan, const DmpSubmit &f, RhLbrBatch &batch) {
  // Told apart from the other lost locks because here the lock row names the user and client that
  // hold the file.
  if (f.lockState == DSL_OTHER) {
    Error pe;
    pe.Set(kJustLocked) << f.work.WOdfile << f.lock.LOuser << f.lock.LOclient;
    rh->SendError(&pe);
    return 0;
  }
  if (f.lockState != DSL_LOCKED) {
    Error pe;
    pe.Set(kUnlocked) << f.work.WOdfile;
    rh->SendError(&pe);
    return 0;
  }
  StrBuf line, local;
  DmSubmit::FormatFile(f, &line);
  rh->OutputData(line);
  Error le;
  rh->GetClient()->ClientToLocal(f.work.WOcfile, &local, &le);
  if (le.Test()) {
    rh->SendError(&le);
    return 0;
  }
  // A return of 1 after AskUpload means only that the content was asked for; whether it arrived is
  // settled by RhUploadsMissing. A file with neither source needs no content and passes.
  if (f.source == DSS_CLIENT) AskUpload(f, local);
  if (f.source == DSS_COPY) return CopyArchive(scan, f, batch);
  return 1;
}

// The client sends the file's content to its new revision's archive.
void Submit::AskUpload(const DmpSubmit &f, const StrPtr &local) {
  DmrRev rev = f.rev;
  DmrWorking w = f.work;
  // Noted before the request is sent, so that the check-in finds its revision expected.
  RhExpectUpload(rh, rev);
  rh->SetVar(ZQTag::v_path, local);
  rh->SetTypeVar(w.WOtype, 0);
  rh->SetPermsVar(w.WOtype, 0);
  rh->SetVar(ZQTag::v_handle, "submit");
  rh->SetRecord(ZQTag::v_depotRec, DmSchema(DBT_REV), &rev);
  // The client hands this row back with dm-LbrOpen, where it serves to find the stored working
  // row.
  rh->SetRecord(ZQTag::v_workRec, DmSchema(DBT_WORKING), &w);
  rh->SetVar(ZQTag::v_open, "dm-LbrOpen");
  rh->SetVar(ZQTag::v_write, "lbr-WriteFile");
  rh->SetVar(ZQTag::v_confirm, "lbr-SubmitFile");
  rh->SetVar(ZQTag::v_decline, "lbr-ForsakeFile");
  rh->InvokeDuplexRev(ZQTag::c_SendFile);
  // Clients below level 9 get a second message for the file's permissions: level 8 does, level 9
  // does not.
  if (rh->GetClientLevel() < 9) {
    rh->SetVar(ZQTag::v_path, local);
    rh->SetTypeVar(w.WOtype, 0);
    rh->SetPermsVar(w.WOtype, 0);
    rh->InvokeDuplex(ZQTag::c_ChmodFile);
  }
}

// An unchanged copy of its source: the source's archive is copied into
// the batch; 0 when it could not be (the error is said).
int Submit::CopyArchive(DmSubmit &scan, const DmpSubmit &f, RhLbrBatch &batch) {
  // The remembered copy row, as the lazy copy uses it.
  const DmpSubmitResolve *src = scan.CopySource(f);
  // Gathers the failure of either open or of the copy, so that one test at the end sends it and
  // has the file counted as a problem.
  Error ce;
  if (!src) {
    ce.Set(kMissingInteg) << f.work.WOdfile;
  } else {
    Lbr *from = RhOpenLbr(rh, src->source, RHL_PLAIN, &ce);
    Lbr *to = RhOpenLbr(rh, f.rev, RHL_PLAIN, &ce);
    if (!ce.Test()) {
      to->SetBatch(batch.Get());
      to->CopyFrom(from, &ce);
      // Detached once the copy is done, as the archive object is deleted here while the batch
      // lives on until TransferFiles flushes it.
      to->SetBatch(nullptr);
    }
    delete from;
    delete to;
  }
  if (!ce.Test()) return 1;
  rh->SendError(&ce);
  return 0;
}

// The second half. The change is checked again because time has passed since Start, and the tables
// may no longer be as it left them.
void Submit::Commit(Error *e) {
  DmHandle *h = rh->GetHandle();
  DmClient *client = rh->GetClient();
  h->CheckChange(change, client->ClientName(), client->UserName(), e);
  if (e->Test()) return;
  // On the heap because it must be made after the tables are taken and still serve RefreshFiles
  // once the transaction has closed.
  DmSubmit *scan = nullptr;
  {
    DmSubmitReadAhead ahead(Maps(), change);
    DbXact x(h->Tables());
    // The commit touches tables from the counters to the job index: all
    // are taken at once, in catalogue order.
    {
      DmLocks all(h);
      all.LockAll(2, e);
      Error re;
      all.Release(&re);
    }
    if (!e->Test()) scan = new DmSubmit(Maps(), change, e);
    if (scan) CommitFiles(*scan, e);
    // A commit that cannot be written is the submit's failure.
    x.Commit(e);
  }
  if (!e->Test() && scan) RefreshFiles(*scan, e);
  delete scan;
}

// The order matters: check each file, settle the number, write the change, then the files, then
// the fixes. The first two steps can refuse the submit before any row of it is written.
void Submit::CommitFiles(DmSubmit &scan, Error *e) {
  if (e->Test()) return;
  DmHandle *h = rh->GetHandle();
  CheckCommit(scan, e);
  int final = FinalNumber(e);
  // One test serves both calls: FinalNumber does not move the counter when CheckCommit has already
  // failed.
  if (e->Test()) {
    e->Set(kAborted) << change;
    return;
  }
  // Read once, so that the change and its revisions carry the same time.
  int now = h->Now();
  h->CommitChange(change, final, now, e);

  scan.Rewind();
  while (!e->Test()) {
    const DmpSubmit *f = scan.NextFile();
    if (!f) break;
    CommitFile(scan, *f, final, now, e);
  }
  if (e->Test()) {
    e->Set(kAborted) << change;
    return;
  }
  StrBuf line(FmtChange(change));
  if (final == change)
    line << " submitted.";
  else
    line << " renamed " << FmtChangeLc(final) << " and submitted.";
  rh->OutputInfo(line);
  CloseFixes(final, e);
}

// Every file is checked before anything is written: a commit never
// stops half way.
void Submit::CheckCommit(DmSubmit &scan, Error *e) {
  int locked = 0;
  while (const DmpSubmit *f = scan.NextFile()) {
    // A file that is not locked is no error: CommitFile moves it to the default change. Only a
    // change with no locked file at all is refused below.
    if (f->lockState != DSL_LOCKED) continue;
    locked++;
    while (const DmpSubmitResolve *r = scan.NextResolve())
      if (!r->resolve.RSres) {
        e->Set(kUnresolved) << r->resolve.RStfile;
        break;
      }
    if (e->Test()) break;
  }
  if (!e->Test() && !locked) e->Set(kNoFiles);
}

// The number the change is submitted as. The new number must be free: a
// taken one is refused before the counter moves.
int Submit::FinalNumber(Error *e) {
  DmHandle *h = rh->GetHandle();
  // A change that is still the newest keeps its number; others take the next. With the counter at
  // 12, change 12 stays 12; with the counter at 14, change 12 becomes 15, provided 15 is free.
  int counter = h->GetCounter(StrRef("change"), e);
  int final = change;
  if (!e->Test() && change != counter) {
    DmrChange taken;
    Error absent;
    // When the next number is the change's own, finding its row is no conflict, so the lookup is
    // skipped. The error in absent is dropped, since a missing row is the answer wanted.
    if (counter + 1 != change && h->GetChange(counter + 1, &taken, &absent))
      e->Set(ErrDm::ChangeInUse) << (counter + 1);
    if (!e->Test()) final = h->NextCounter("change", e);
  }
  return final;
}

// The integration of a resolve row, recorded both ways.
static void PutIntegPair(DmHandle *h, const DmrRev &rev, const DmrResolve &rs, int column,
                         int final, Error *e) {
  // Row a says what the target took from the source, row b the same seen from the source. If
  // revisions 2 to 4 of the source went into new revision 5, a has source 2-4 and target 4-5, and
  // b has the two ranges swapped, with the action turned round by MapHow.
  DmrInteged a, b;
  a.INtfile.Set(rev.REdfile);
  a.INffile.Set(rs.RSffile);
  a.INsfrev = rs.RSsfrev;
  a.INefrev = rs.RSefrev;
  a.INstrev = rev.RErev - 1;
  a.INetrev = rev.RErev;
  a.INhow = rs.RShow;
  a.INchange = final;
  b.INtfile.Set(rs.RSffile);
  b.INffile.Set(rev.REdfile);
  b.INsfrev = rev.RErev - 1;
  b.INefrev = rev.RErev;
  b.INstrev = rs.RSsfrev;
  b.INetrev = rs.RSefrev;
  b.INhow = (unsigned char)MapHow(rs.RShow, column);
  b.INchange = final;
  h->PutInteged(a, e);
  h->PutInteged(b, e);
}

// Writes one file's part of the commit: a file not locked stays open in
// the default change; a locked one becomes its new revision, with its
// integrations and the client's have row.
void Submit::CommitFile(DmSubmit &scan, const DmpSubmit &f, int final, int now, Error *e) {
  DmHandle *h = rh->GetHandle();
  DmrWorking w = f.work;
  if (f.lockState != DSL_LOCKED) {
    w.WOchange = 0;
    h->PutWorking(w, e);
    return;
  }
  DmrRev rev = f.rev;
  while (const DmpSubmitResolve *r = scan.NextResolve()) {
    DmrResolve rs = r->resolve;
    h->DeleteResolve(rs, e);
    // A resolve against the file's own depot path merged in other revisions of the same file; its
    // row is deleted but leaves no integration record.
    if (!(rs.RSffile == w.WOdfile)) PutIntegPair(h, rev, rs, f.column, final, e);
  }
  // A branched or imported file with a nonzero WOhrev keeps its have row as it is. RefreshFiles
  // passes over the same files.
  if (!((w.WOaction == DMA_BRANCH || w.WOaction == DMA_IMPORT) && w.WOhrev)) {
    DmrHave hv;
    hv.HAcfile.Set(w.WOcfile);
    hv.HAdfile.Set(rev.REdfile);
    hv.HArev = rev.RErev;
    hv.HAtype = rev.REtype;
    // For a keyword file the row goes away until the client confirms the refreshed copy, so that
    // the table does not claim content the client has yet to receive.
    int drop = rev.REaction == DMA_DELETE || (w.WOtype & kKeywordBits);
    h->UpdateHave(drop ? DMO_DELETE : DMO_PUT, hv, e);
  }
  rev.REchange = final;
  rev.REdate = now;
  if (f.source == DSS_CLIENT)
    rev.REmodtime = rh->GetClientLevel() > 8 && w.WOmodtime ? w.WOmodtime : now;
  DmrLocks l = f.lock;
  h->SubmitRev(w, l, rev, e);
}

// The jobs the change fixes take its fixes' status (and its new number).
void Submit::CloseFixes(int final, Error *e) {
  DmHandle *h = rh->GetHandle();
  // Looked up by the pending number, as the fixes still carry it; each is renumbered only when the
  // change got a new one.
  DmSubmitFixes fixes(h, change, e);
  while (!e->Test()) {
    const DmrFix *fx = fixes.Next();
    if (!fx) break;
    DmrFix f = *fx;
    if (final != change) h->RenumberFix(f, final, e);
    h->SetJobStatus(f.FXjob, f.FXstatus, e);
  }
}

// Runs after the commit is written, so a failure here undoes nothing: the error is reported but
// the revisions stay. A file that fails does not keep the others from being sent.
void Submit::RefreshFiles(DmSubmit &scan, Error *e) {
  DmClient *client = rh->GetClient();
  int problems = 0;
  StrBuf line, local;
  scan.Rewind();
  while (const DmpSubmit *f = scan.NextFile()) {
    if (rh->Dropped()) break;
    const DmrWorking &w = f->work;
    // What remains are locked files with keywords that exist on the client after the submit.
    if (f->lockState != DSL_LOCKED || w.WOaction == DMA_DELETE ||
        ((w.WOaction == DMA_BRANCH || w.WOaction == DMA_IMPORT) && w.WOhrev) ||
        !(f->rev.REtype & kKeywordBits))
      continue;
    DmSubmit::FormatRefresh(*f, &line);
    rh->OutputData(line);
    Error fe;
    client->ClientToLocal(w.WOcfile, &local, &fe);
    // The keywords take the committed row's values (its change, date and
    // time), not the pending ones the scan read.
    DmrRev rev = f->rev;
    if (!fe.Test()) DmReadRev(rh->GetHandle(), f->rev.REdfile, f->rev.RErev, &rev, &fe);
    Lbr *lbr = RhOpenLbr(rh, rev, RHL_EXPAND, &fe);
    if (!fe.Test()) {
      rh->SetVar(ZQTag::v_path, local);
      rh->SetTypeVar(rev.REtype, 0);
      rh->SetPermsVar(rev.REtype, 0);
      rh->SetTimeVar(rev);
      RhSendLbrFile(rh, "submit", lbr, ZQTag::c_OpenFile, ZQTag::c_WriteFile, ZQTag::c_CloseFile,
                    &fe);
    }
    delete lbr;
    if (fe.Test()) {
      rh->SendError(&fe);
      problems++;
      // No have row is asked for a file that was not sent.
      continue;
    }
    DmrHave hv;
    hv.HAcfile.Set(w.WOcfile);
    hv.HAdfile.Set(f->rev.REdfile);
    hv.HArev = f->rev.RErev;
    hv.HAtype = f->rev.REtype;
    // dm-TookFile accepts only rows noted here, matched by both paths, revision and type, so the
    // record sent below must be this same hv. With no sync batching, the confirmed row is written
    // at once.
    RhExpectHave(rh, hv, 0);
    rh->SetVar("action", "add");
    rh->SetRecord(ZQTag::v_haveRec, DmSchema(DBT_HAVE), &hv);
    rh->SetVar(ZQTag::v_confirm, "dm-TookFile");
    rh->SetVar(ZQTag::v_handle, "submit");
    rh->InvokeDuplexStream(ZQTag::c_Ack);
  }
  rh->FlushDuplex();
  if (problems) e->Set(kAborted) << change;
}

// The form of a submit: the definition with a status per job line when
// the client asked for it.
static const char *Definition(int fixStatus) {
  return fixStatus ? DmChangeForm::kDefinitionStatus : DmChangeForm::kDefinition;
}

static void SetSpecDef(Rh *rh, DmChangeForm &form) {
  // A client that supports neither protocol gets no definition at all.
  if (rh->GetProtocol("specstring"))
    rh->SetVar("specdef", form.SpecDef());
  else if (rh->GetProtocol("sendspec"))
    rh->SetVar("specdef", DmChangeForm::kOldSpecDef);
}

void rhUserSubmit(Rh *rh, Error *e) {
  RhFrame f(rh, kSubmitDef);
  f.Parse(e);
  if (e->Test()) return;
  // A numbered change is submitted whole, so a file argument beside it is refused.
  if (f.Opt('c') && f.Argc() > 0) {
    e->Set(kUsageC) << "submit -c changelist#";
    return;
  }
  int change = 0;
  if (StrPtr *c = f.Opt('c')) change = ParseChangeNumber(*c, e);
  if (e->Test()) return;
  BeginSubmit(f, e);
  if (e->Test()) return;

  // This way returns before the form is built, so -i and -s have no effect together with -c.
  if (f.Opt('c')) {
    Submit s(rh, &f, change);
    s.Start(e);
    return;
  }
  int fixStatus = f.Opt('s') != nullptr;
  // Only the presence of the variable counts: rhDmSubmitChange tests it for null to pick the same
  // form definition.
  if (fixStatus) rh->SetVar("fixStatus", "");
  DmChangeForm form(f.Maps(), Definition(fixStatus), DmChangeForm::kComment, e);
  if (e->Test()) return;
  SetSpecDef(rh, form);
  if (f.Opt('i')) {
    rh->CopyClientVars();
    // The form comes from input, not from an editor, so rhDmSubmitChange must not offer it for
    // another edit when it has errors.
    rh->SetVar("noretry", "");
    rh->SetVar(ZQTag::v_confirm, "dm-SubmitChange");
    rh->Invoke(ZQTag::c_InputData);
    return;
  }
  if (f.Argc() > 0) {
    f.Maps()->SetArgument(f.Argv(0), DRA_NONE1, e);
    if (e->Test()) return;
  }
  StrBuf *text = form.GetNew(1, e);
  if (e->Test()) return;
  // No form means nothing is open in the default change. The user is told so and shown the other
  // changes that could be submitted, and the command ends without an error in e.
  if (!text) {
    Error ne;
    ne.Set(kNoDefaultFiles);
    rh->SendError(&ne);
    // Widens the maps to the whole client view again, as the file argument may have narrowed them.
    f.Maps()->SetArgument(nullptr, DRA_NONE, e);
    DmSubmitChanges others(f.Maps(), e);
    StrBuf line;
    // A negative number ends the list; 0 would still be a change.
    for (int c; (c = others.Next()) >= 0;) {
      DmSubmitChanges::Format(c, &line);
      rh->OutputInfo(line);
    }
    if (!e->Test()) rh->EndCommand();
    return;
  }
  rh->CopyClientVars();
  rh->SetVar(ZQTag::v_data, *text);
  rh->SetVar(ZQTag::v_confirm, "dm-SubmitChange");
  rh->SetVar(ZQTag::v_decline, "dm-AbortCommand");
  delete text;
  rh->Invoke(ZQTag::c_EditData);
}

void rhDmSubmitChange(Rh *rh, Error *e) {
  StrPtr *data = rh->GetVar(ZQTag::v_data, e);
  if (e->Test()) return;
  StrPtr *compare = rh->GetVar(ZQTag::v_compare);
  // Asked for only when a faulty form was sent back for correction. An unchanged form would fail
  // in the same way, so the command ends instead of looping.
  if (compare && *compare == "same") {
    rh->OutputInfo("Specification not corrected -- giving up.");
    rh->EndCommand();
    return;
  }
  // This text and the definition are copied first because both may have to be sent again, after
  // other calls on rh.
  StrBuf text(*data);
  StrPtr *specdef = rh->GetVar("specdef");
  StrBuf specdefCopy;
  if (specdef) specdefCopy.Set(*specdef);
  int fixStatus = rh->GetVar("fixStatus") != nullptr;
  int noretry = rh->GetVar("noretry") != nullptr;

  RhFrame f(rh, kCallbackDef);
  BeginSubmit(f, e);
  if (e->Test()) return;
  DmChangeForm form(f.Maps(), Definition(fixStatus), DmChangeForm::kComment, e);
  StrBuf msg;
  int change = form.Update(text, 0, 0, &msg, e);
  if (e->Test()) {
    // The form is not offered again after a fatal error, to a client of level 0, or when it came
    // from -i; the error then ends the command.
    if (e->IsFatal() || !rh->GetClientLevel() || noretry) return;
    rh->ErrorPause(e);
    rh->CopyClientVars();
    rh->SetVar(ZQTag::v_compare, "");
    rh->SetVar(ZQTag::v_data, text);
    if (specdef) rh->SetVar("specdef", specdefCopy);
    rh->SetVar(ZQTag::v_confirm, "dm-SubmitChange");
    rh->SetVar(ZQTag::v_decline, "dm-AbortCommand");
    if (fixStatus) rh->SetVar("fixStatus", "");
    rh->Invoke(ZQTag::c_EditData);
    return;
  }
  rh->OutputInfo(msg);
  Submit s(rh, &f, change);
  s.Start(e);
}

// Opens the archive for an upload. When the client also sent a working row and a time, that time
// is first stored for CommitFile to use as the revision's modification time.
void rhDmLbrOpen(Rh *rh, Error *e) {
  StrPtr *time = rh->GetVar(ZQTag::v_time);
  if (rh->GetVar(ZQTag::v_workRec) && time) {
    DmrWorking sent;
    rh->GetRecord(ZQTag::v_workRec, DmSchema(DBT_WORKING), &sent, e);
    RhCheckCallbackFile(rh, &sent.WOcfile, sent.WOdfile, e);
    if (e->Test()) return;
    // The stored row, not the bytes sent back, gets the modification
    // time; read and written under one holding of the two tables.
    DmHandle *h = rh->GetHandle();
    DmLocks locks(h);
    locks.GetDb(DBT_LOCKS, 2, e);
    DbTable *working = locks.GetDb(DBT_WORKING, 2, e);
    if (e->Test()) return;
    DmrWorking w;
    w.WOcfile.Set(sent.WOcfile);
    // The row is found by client path alone, so the depot path, client and user are compared as
    // well; a difference in any of them refuses the upload.
    if (!working->Get(&w, e) || !(w.WOdfile == sent.WOdfile) ||
        !(w.WOclient == rh->CommandClient()) || !(w.WOuser == rh->CommandUser())) {
      if (!e->Test()) e->Set(kRhRowRefused) << sent.WOcfile;
      return;
    }
    int t = time->Atoi();
    // A time of 0 or text that is not a number leaves the row untouched, and the commit then falls
    // back on a time it already has or its own.
    if (t > 0) {
      w.WOmodtime = t;
      h->PutWorking(w, e);
    }
    Error re;
    locks.Release(&re);
    // A failed release becomes the command's error only if there was none before it, so the first
    // cause is the one reported.
    if (re.Test() && !e->Test()) *e = re;
    if (e->Test()) return;
  }
  RhLbrOpen(rh, e);
}

// A submit refused once its files were checked in: every revision it put
// into an archive that no revision row names is taken out again, so the
// archives hold only what was submitted. A row found means the commit
// went through after all (a later step failed): that revision stays.
static void WithdrawCheckIns(Rh *rh, DmPathMaps *maps, int change) {
  // A local error, so that trouble while cleaning up does not replace the commit's own failure,
  // which the caller still has to report.
  Error e;
  DmSubmit scan(maps, change, &e);
  if (e.Test()) return;
  DmHandle *h = rh->GetHandle();
  while (const DmpSubmit *f = scan.NextFile()) {
    if (f->lockState != DSL_LOCKED || (f->source != DSS_CLIENT && f->source != DSS_COPY)) continue;
    DmrRev row;
    row.REdfile.Set(f->rev.REdfile);
    row.RErev = f->rev.RErev;
    Error ge;
    // Starts as recorded, so that a table that cannot be opened leaves the revision in place:
    // content is withdrawn only after a lookup that worked and found no row.
    int recorded = 1;
    {
      DmLocks locks(h);
      DbTable *t = locks.GetDb(DBT_REV, 1, &ge);
      if (t) recorded = t->Get(&row, &ge);
      Error re;
      locks.Release(&re);
    }
    if (recorded || ge.Test()) continue;
    Error we;
    Lbr *lbr = RhOpenLbr(rh, f->rev, RHL_PLAIN, &we);
    if (lbr) lbr->Withdraw(&we);
    delete lbr;
  }
}

void rhDmCommitSubmit(Rh *rh, Error *e) {
  StrPtr *changeNo = rh->GetVar("changeNo", e);
  StrPtr *handle = rh->GetVar(ZQTag::v_handle, e);
  if (e->Test()) return;
  int change = ParseChangeNumber(*changeNo, e);
  if (e->Test()) return;
  // The uploads are over. Only the change this command's first half
  // locked and uploaded is committed.
  RhClearUploads(rh);
  if (!TakeCommit(rh, change)) {
    e->Set(kNoCommit) << *changeNo;
    return;
  }
  // The client reported an error under this handle, so the change is not committed even though the
  // note matched.
  if (rh->GetHandles()->AnyErrors(handle)) {
    e->Set(kNotTransferred);
    e->Set(kAborted) << change;
    return;
  }
  RhFrame f(rh, kCallbackDef);
  BeginSubmit(f, e);
  if (e->Test()) return;
  Submit s(rh, &f, change);
  s.Commit(e);
  if (e->Test()) {
    // The uploads were checked in before the commit was tried, so a failed commit can leave
    // archive revisions without a row.
    WithdrawCheckIns(rh, f.Maps(), change);
    return;
  }
  rh->EndCommand();
}
