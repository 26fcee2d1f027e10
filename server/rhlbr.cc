// The archive service: revisions streamed from depot archives to the client, and the lbr- functions
// a client calls back while it uploads a file.

#include "rhlbr.h"

#include <map>
#include <set>
#include <string>

#include "dbrecord.h"
#include "dbtableset.h"
#include "diff.h"
#include "diffmerge.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "dmrows.h"
#include "filesys.h"
#include "lbr.h"
#include "lbrkeyed.h"
#include "lbrkeywords.h"
#include "rh.h"
#include "rhframe.h"

// The fatal messages here are mostly set on top of the error that caused them, so the client sees
// both the cause and which archive it concerns.
const ErrorId ErrRhLbr::Checkout = {ErrorOf(E_FATAL, 1, 33, 7, 0),
                                    "Librarian checkout %1 failed."};
const ErrorId ErrRhLbr::Checkin = {ErrorOf(E_FATAL, 1, 33, 7, 0),
                                   "Librarian checkin %1 failed."};
const ErrorId ErrRhLbr::Digest = {ErrorOf(E_FATAL, 1, 33, 7, 0), "Librarian digest %1 failed."};
const ErrorId ErrRhLbr::FileSize = {ErrorOf(E_FATAL, 1, 33, 7, 0),
                                    "Librarian filesize %1 failed."};
const ErrorId ErrRhLbr::Diff = {ErrorOf(E_FATAL, 1, 33, 7, 0), "Librarian diff %1 failed."};
const ErrorId ErrRhLbr::Merge = {ErrorOf(E_FATAL, 0, 33, 7, 0), "Librarian merge failed."};
const ErrorId ErrRhLbr::NotExpected = {ErrorOf(E_FAILED, 1, 1, 7, 0x12),
                                       "Upload of '%1' refused: no running command asked for it."};

static const int kPiece = 4096;

// The handle owns its archive, so deleting a handle also frees the archive; lbr may be null when
// opening it failed.
LbrHandle::~LbrHandle() {
  delete lbr;
}

// The user of a change, for the keyword values of a revision.
class ChangeUsers : public DmKeywordHandle {
 public:
  explicit ChangeUsers(DmHandle *h) : handle(h) {}
  // Returns 0 when the change has no row. The lookup error goes into a local that is dropped, so a
  // missing change leaves a keyword without its user but does not fail the file transfer.
  int ChangeUser(int change, StrBuf *user, Error *e) override {
    DmrChange c;
    Error absent;
    if (!handle->GetChange(change, &c, &absent)) return 0;
    user->Set(c.CHuser);
    (void)e;
    return 1;
  }

 private:
  DmHandle *handle;
};

// A keyword dictionary that carries its own access to the changes.
class RhKeywords : public DmKeywords {
 public:
  // Bases are built before members, so DmKeywords receives the address of a users that is not
  // constructed yet. Its constructor may keep the pointer but must not call through it.
  RhKeywords(int all, const DmrRev *rev, DmHandle *h) : DmKeywords(all, rev, &users), users(h) {}

 private:
  ChangeUsers users;
};

// The mask covers two bits, 0x10 and 0x20, and either one turns keyword handling on. A type with
// 0x10 alone gets all = 0, one with 0x20 gets all = 1, and one with neither is handled as plain
// content.
static const int kKeywordBits = 0x30;
static const int kAllKeywords = 0x20;

// Finds the archive and wraps it as the mode needs, but does not open it: callers that stream call
// Open themselves. The caller owns the result.
Lbr *RhOpenLbr(Rh *rh, const DmrRev &rev, int mode, Error *e) {
  if (e->Test()) return nullptr;
  Lbr *lbr = rh->GetDepotMap()->MapToArchive(&rev, e);
  // Returned bare when there is no archive, when the stored form is wanted, or when the type has
  // no keyword bit.
  if (!lbr || mode == RHL_PLAIN || !(rev.REtype & kKeywordBits)) return lbr;
  // Stored content has every keyword emptied; content for the client has
  // the revision's values.
  int all = (rev.REtype & kAllKeywords) != 0;
  return new LbrKeyed(lbr,
                      new RhKeywords(all, mode == RHL_EXPAND ? &rev : nullptr, rh->GetHandle()));
}

// Errors are collected in fe instead of e, so that a failed read still reaches the close call
// below and the receiver is not left with a half-open handle. When Open itself fails, none of the
// three client functions is called.
void RhSendLbrFile(Rh *rh, const char *handle, Lbr *lbr, const char *openFunc,
                   const char *writeFunc, const char *closeFunc, Error *e) {
  if (e->Test()) return;
  Error fe;
  lbr->Open(0, &fe);
  if (!fe.Test()) {
    if (openFunc) {
      if (handle) rh->SetVar(ZQTag::v_handle, handle);
      rh->Invoke(openFunc);
    }
    char buf[kPiece];
    // Ends on a lost connection, a read error or the end of the content. If reads fill the buffer,
    // 10000 bytes travel as 4096, 4096 and 1808; an empty revision sends no piece at all, just the
    // open and close calls.
    while (!rh->Dropped()) {
      int n = lbr->Read(buf, kPiece, &fe);
      if (fe.Test() || n <= 0) break;
      rh->SetVar(ZQTag::v_data, StrRef(buf, n));
      if (handle) rh->SetVar(ZQTag::v_handle, handle);
      rh->InvokeDuplexStream(writeFunc);
    }
    if (closeFunc) {
      if (!rh->Dropped() && !fe.Test()) rh->SetVar(ZQTag::v_commit, "");
      if (handle) rh->SetVar(ZQTag::v_handle, handle);
      rh->InvokeDuplexStream(closeFunc);
    }
    // An earlier read error is the real cause, so a close error after it goes into ce and is
    // dropped. Without an earlier error, a failed close counts as a failed checkout.
    Error ce;
    lbr->Close(fe.Test() ? &ce : &fe);
  }
  if (fe.Test()) {
    *e = fe;
    e->Set(ErrRhLbr::Checkout) << lbr->GetFile();
  }
}

void RhLbrDigest(Lbr *lbr, StrBuf *digest, Error *e) {
  if (e->Test()) return;
  lbr->Digest(digest, e);
  if (e->Test()) e->Set(ErrRhLbr::Digest) << lbr->GetFile();
}

void RhLbrFileSize(Lbr *lbr, StrBuf *size, Error *e) {
  if (e->Test()) return;
  lbr->FileSize(size, e);
  if (e->Test()) e->Set(ErrRhLbr::FileSize) << lbr->GetFile();
}

// A private temporary file, removed when the object goes.
static FileSys *TempFile() {
  FileSys *f = FileSys::Create(FST_BINARY);
  f->MakeGlobalTemp();
  f->SetDeleteOnClose();
  return f;
}

static void RemoveTemp(FileSys *f) {
  f->Unlink();
  delete f;
}

// Diff works on file names, so both revisions are first written out to temporary files and the
// result goes to a third. The client gets output after the whole diff has succeeded, not while it
// runs.
void RhDiffLbrFiles(Rh *rh, Lbr *a, Lbr *b, const char *flags, Error *e) {
  if (e->Test()) return;
  FileSys *fa = TempFile(), *fb = TempFile(), *fc = TempFile();
  Error de;
  a->CopyToFile(fa, &de);
  b->CopyToFile(fb, &de);
  if (!de.Test()) {
    ::Diff d;
    d.SetInput(fa->Name()->Text(), fb->Name()->Text(), flags, &de);
    d.SetOutput(fc->Name()->Text(), &de);
    // The output must be closed, and d gone at the end of this block, before fc is opened for
    // reading below; otherwise the tail of the diff could still be unwritten.
    if (!de.Test()) d.DiffWithFlags(flags);
    d.CloseOutput(&de);
  }
  if (!de.Test()) {
    fc->Open(FOM_READ, &de);
    char buf[kPiece];
    while (!de.Test() && !rh->Dropped()) {
      int n = fc->Read(buf, kPiece, &de);
      if (n <= 0) break;
      rh->SetVar(ZQTag::v_data, StrRef(buf, n));
      rh->Invoke(ZQTag::c_OutputText);
    }
    // By now the content has been read, so an error from closing the temporary file does not
    // matter and is dropped.
    Error ce;
    fc->Close(&ce);
  }
  RemoveTemp(fa);
  RemoveTemp(fb);
  RemoveTemp(fc);
  if (de.Test()) {
    *e = de;
    e->Set(ErrRhLbr::Diff) << a->GetFile();
  }
}

void RhSendMerge3(Rh *rh, const StrPtr &handle, Lbr *base, Lbr *theirs, Lbr *yours, Error *e) {
  if (e->Test()) return;
  FileSys *fb = TempFile(), *ft = TempFile(), *fy = TempFile();
  Error me;
  base->CopyToFile(fb, &me);
  theirs->CopyToFile(ft, &me);
  yours->CopyToFile(fy, &me);
  DiffMerge *merge = nullptr;
  // merge stays null when a copy failed. The client then sees no open call, and the delete below
  // does nothing.
  if (!me.Test())
    merge = new DiffMerge(fb->Name()->Text(), ft->Name()->Text(), fy->Name()->Text(), 0, &me);
  if (!me.Test()) {
    rh->SetVar(ZQTag::v_handle, handle);
    rh->Invoke(ZQTag::c_OpenMerge3);
    char buf[kPiece];
    while (!rh->Dropped()) {
      int len = 0;
      // bits says which legs the piece belongs to and is passed on to the client. Zero bits, not
      // zero length, marks the end of the merge.
      int bits = merge->Read(buf, kPiece, &len);
      if (!bits) break;
      rh->SetVar(ZQTag::v_data, StrRef(buf, len));
      rh->SetVar(ZQTag::v_bits, StrNum(bits));
      rh->SetVar(ZQTag::v_handle, handle);
      rh->InvokeDuplex(ZQTag::c_WriteMerge);
    }
  }
  delete merge;
  RemoveTemp(fb);
  RemoveTemp(ft);
  RemoveTemp(fy);
  if (me.Test()) {
    *e = me;
    e->Set(ErrRhLbr::Merge);
  }
}

// What the running command lets the archive service do: the uploads it
// expects (revision rows by depot file) and those checked in, the
// revisions it gave the client to merge against, and the batch its
// check-ins share.
namespace {
struct Archives : RhCommandState {
  std::map<std::string, DmrRev> uploads;
  std::set<std::string> checkedIn;
  std::set<std::string> mergeRevs;
  // Not owned: it points into a RhLbrBatch object, whose destructor sets it back to null.
  LbrBatch *batch = nullptr;
};
}  // namespace

// Announcing a file again replaces its row and forgets an earlier check-in, so the file counts as
// missing until it has been uploaded once more.
void RhExpectUpload(Rh *rh, const DmrRev &rev) {
  Archives &a = rh->State<Archives>();
  std::string dfile(rev.REdfile.Text(), rev.REdfile.Length());
  a.uploads[dfile] = rev;
  a.checkedIn.erase(dfile);
}

void RhClearUploads(Rh *rh) {
  // FindState, unlike State, does not create the record, so a command that never expected an
  // upload does not acquire one here.
  if (Archives *a = rh->FindState<Archives>()) {
    a->uploads.clear();
    a->checkedIn.clear();
  }
}

// A file that is not expected, for instance because RhClearUploads ran in the meantime, is not
// marked. So checkedIn holds just names that are also in uploads.
static void CheckedIn(Rh *rh, const StrPtr &dfile) {
  Archives *a = rh->FindState<Archives>();
  std::string d(dfile.Text(), dfile.Length());
  if (a && a->uploads.count(d)) a->checkedIn.insert(d);
}

// With three files announced and two checked in the result is 1. A command without any announced
// upload has 0 missing.
int RhUploadsMissing(Rh *rh) {
  Archives *a = rh->FindState<Archives>();
  if (!a) return 0;
  int missing = 0;
  for (const auto &u : a->uploads)
    if (!a->checkedIn.count(u.first)) missing++;
  return missing;
}

// Copies the row out, so the caller's revision stays valid if the expected uploads change later.
static int ExpectedUpload(Rh *rh, const StrPtr &dfile, DmrRev *out) {
  Archives *a = rh->FindState<Archives>();
  if (!a) return 0;
  auto f = a->uploads.find(std::string(dfile.Text(), dfile.Length()));
  if (f == a->uploads.end()) return 0;
  *out = f->second;
  return 1;
}

static LbrBatch *ActiveBatch(Rh *rh) {
  Archives *a = rh->FindState<Archives>();
  return a ? a->batch : nullptr;
}

RhLbrBatch::RhLbrBatch(Rh *r) : rh(r) {
  rh->State<Archives>().batch = &batch;
}

// The state may be gone already, or a later batch may have taken the slot; the pointer is cleared
// just when it is still this object's own.
RhLbrBatch::~RhLbrBatch() {
  Archives *a = rh->FindState<Archives>();
  if (a && a->batch == &batch) a->batch = nullptr;
}

// The archive service

void RhLbrOpen(Rh *rh, Error *e) {
  StrPtr *handle = rh->GetVar(ZQTag::v_handle, e);
  DmrRev sent;
  rh->GetRecord(ZQTag::v_depotRec, DmSchema(DBT_REV), &sent, e);
  if (e->Test()) return;
  // The archive named is the one the command computed, never the bytes
  // that came back.
  DmrRev rev;
  if (!ExpectedUpload(rh, sent.REdfile, &rev)) {
    e->Set(ErrRhLbr::NotExpected) << sent.REdfile;
    return;
  }
  Error fe;
  // A failure to find or open the archive goes to fe, not e. The handle is installed all the same
  // and marked bad, so that the write and submit calls the client still sends find their handle
  // instead of failing on an unknown name.
  Lbr *lbr = RhOpenLbr(rh, rev, RHL_UPLOAD, &fe);
  LbrHandle *lh = new LbrHandle(lbr);
  lh->dfile.Set(rev.REdfile);
  rh->GetHandles()->Install(handle, lh, e);
  // The table did not take the handle, so it is still owned here and must be freed.
  if (e->Test()) {
    delete lh;
    return;
  }
  if (lbr) lbr->Open(1, &fe);
  if (fe.Test()) {
    lh->SetError();
    rh->SendError(&fe);
  }
}

void rhLbrOpenFile(Rh *rh, Error *e) {
  RhLbrOpen(rh, e);
}

// Returns null with e set when the variable is missing, the name is unknown, or the handle is of
// another class. Callers must test e before they touch the result.
static LbrHandle *Handle(Rh *rh, StrPtr **name, Error *e) {
  *name = rh->GetVar(ZQTag::v_handle, e);
  if (e->Test()) return nullptr;
  LastChance *lc = rh->GetHandles()->Get(*name, e);
  if (e->Test()) return nullptr;
  LbrHandle *lh = dynamic_cast<LbrHandle *>(lc);
  if (!lh) e->Set(ErrHandler::NoSuch) << **name;
  return lh;
}

void rhLbrWriteFile(Rh *rh, Error *e) {
  StrPtr *name;
  LbrHandle *lh = Handle(rh, &name, e);
  StrPtr *data = rh->GetVar(ZQTag::v_data, e);
  // e is tested first because lh is null when it is set. After one failed write the handle is
  // marked, and the remaining pieces are dropped silently, so the client hears of the failure
  // once.
  if (e->Test() || lh->IsError() || !lh->lbr) return;
  Error fe;
  lh->lbr->Write(data->Text(), data->Length(), &fe);
  if (fe.Test()) {
    lh->SetError();
    rh->SendError(&fe);
  }
}

// Ends an upload the client gives up. CheckIn is not called and the file is not marked as checked
// in, so RhUploadsMissing goes on counting it.
void rhLbrForsakeFile(Rh *rh, Error *e) {
  StrPtr *name;
  LbrHandle *lh = Handle(rh, &name, e);
  if (e->Test()) return;
  lh->SetError();
  if (lh->lbr) {
    // The revision was never checked in: the archive keeps what it held.
    Error ig;
    lh->lbr->Close(&ig);
  }
  delete lh;
}

void rhLbrOpenMerge(Rh *rh, Error *e) {
  StrPtr *handle = rh->GetVar(ZQTag::v_handle, e);
  DmrRev sent;
  rh->GetRecord(ZQTag::v_depotRec, DmSchema(DBT_REV), &sent, e);
  if (e->Test()) return;
  int binary = rh->GetVar("asBinary") != nullptr;
  // A temporary archive: only the type of the row counts.
  Lbr *lbr = Lbr::CreateTemp(binary);
  // The null revision gives the keywords no values, as for a normal upload. dfile is left empty on
  // this handle, so its content cannot count as one of the expected uploads.
  if (sent.REtype & kKeywordBits)
    lbr = new LbrKeyed(lbr,
                       new RhKeywords((sent.REtype & kAllKeywords) != 0, nullptr, rh->GetHandle()));
  LbrHandle *lh = new LbrHandle(lbr);
  rh->GetHandles()->Install(handle, lh, e);
  if (e->Test()) {
    delete lh;
    return;
  }
  Error fe;
  lbr->Open(1, &fe);
  if (fe.Test()) {
    lh->SetError();
    rh->SendError(&fe);
  }
}

// Builds for example "//depot/a.c#3". A revision number contains no '#', so the last one separates
// the two parts and different revisions cannot share a key.
static std::string RevKey(const StrPtr &dfile, int rev) {
  return std::string(dfile.Text(), dfile.Length()) + '#' + std::to_string(rev);
}

void RhExpectMergeRev(Rh *rh, const DmrRev &rev) {
  rh->State<Archives>().mergeRevs.insert(RevKey(rev.REdfile, rev.RErev));
}

static int ExpectedMergeRev(Rh *rh, const DmrRev &rev) {
  Archives *a = rh->FindState<Archives>();
  return a && a->mergeRevs.count(RevKey(rev.REdfile, rev.RErev));
}

// The server's own row of a revision the client names: one the running
// command issued for merging, within the command's right.
static int ServerRev(Rh *rh, const char *var, DmrRev *out, Error *e) {
  DmrRev sent;
  rh->GetRecord(var, DmSchema(DBT_REV), &sent, e);
  RhCheckCallbackFile(rh, nullptr, sent.REdfile, e);
  // File and revision number must both match what RhExpectMergeRev recorded; another revision of
  // the same file is refused.
  if (!e->Test() && !ExpectedMergeRev(rh, sent)) e->Set(kRhRowRefused) << sent.REdfile;
  if (e->Test()) return 0;
  DmLocks locks(rh->GetHandle());
  DbTable *rev = locks.GetDb(DBT_REV, 1, e);
  if (e->Test()) return 0;
  // Just the key is taken from the client's row. The type, the archive and the other fields come
  // from the table, and a key without a row there is refused as well.
  out->REdfile.Set(sent.REdfile);
  out->RErev = sent.RErev;
  if (!rev->Get(out, e)) {
    if (!e->Test()) e->Set(kRhRowRefused) << sent.REdfile;
    return 0;
  }
  return 1;
}

void rhLbrMergeFile3(Rh *rh, Error *e) {
  StrPtr *handle = rh->GetVar(ZQTag::v_handle, e);
  StrPtr *path = rh->GetVar(ZQTag::v_path, e);
  StrPtr *type = rh->GetVar(ZQTag::v_type, e);
  if (e->Test()) return;
  // Copied because they are needed after other variables have been read and set; the name is used
  // once more after the whole merge has been streamed.
  StrBuf name(*handle), p(*path), t(*type);
  LastChance *lc = rh->GetHandles()->Get(handle, e);
  if (e->Test()) return;
  LbrHandle *lh = dynamic_cast<LbrHandle *>(lc);
  if (!lh) {
    e->Set(ErrHandler::NoSuch) << name;
    return;
  }
  // The upload had already failed, so there is nothing to merge: the handle is freed here and the
  // command gets the Merge error.
  if (lh->IsError() || !lh->lbr) {
    delete lh;
    e->Set(ErrRhLbr::Merge);
    return;
  }
  Error me;
  // Finishes writing the uploaded file, which is read back below as the "yours" leg.
  lh->lbr->Close(&me);
  DmrRev theirsRev, baseRev;
  int haveBase = rh->GetVar("baseDepotRec") != nullptr;
  ServerRev(rh, ZQTag::v_depotRec, &theirsRev, &me);
  if (haveBase) ServerRev(rh, "baseDepotRec", &baseRev, &me);
  StrBuf showAll, baseName, theirName, yourName;
  if (StrPtr *v = rh->GetVar(ZQTag::v_showAll)) showAll.Set(*v);
  if (StrPtr *v = rh->GetVar(ZQTag::v_baseName)) baseName.Set(*v);
  if (StrPtr *v = rh->GetVar(ZQTag::v_theirName)) theirName.Set(*v);
  if (StrPtr *v = rh->GetVar(ZQTag::v_yourName)) yourName.Set(*v);
  // The three legs are compared in stored form: theirs and base are opened plain, and yours was
  // written through keywords without values. Expanded keyword text therefore does not show up as a
  // change. An error in one step leaves the following archives null.
  Lbr *theirs = me.Test() ? nullptr : RhOpenLbr(rh, theirsRev, RHL_PLAIN, &me);
  Lbr *base = me.Test()  ? nullptr
              : haveBase ? RhOpenLbr(rh, baseRev, RHL_PLAIN, &me)
                         : Lbr::CreateTemp(0);
  if (!me.Test()) {
    rh->SetVar(ZQTag::v_path, p);
    rh->SetVar(ZQTag::v_type, t);
    if (showAll.Length()) rh->SetVar(ZQTag::v_showAll, showAll);
    if (baseName.Length()) rh->SetVar(ZQTag::v_baseName, baseName);
    if (theirName.Length()) rh->SetVar(ZQTag::v_theirName, theirName);
    if (yourName.Length()) rh->SetVar(ZQTag::v_yourName, yourName);
    RhSendMerge3(rh, name, base, theirs, lh->lbr, &me);
  }
  if (me.Test()) lh->SetError();
  // Frees the uploaded file, and with it the handle, whether or not the merge worked; it must come
  // after RhSendMerge3, which reads from it.
  delete lh;
  delete base;
  delete theirs;
  if (me.Test()) {
    *e = me;
    return;
  }
  // Without a connection there is no one to close the merge for.
  if (rh->Dropped()) return;
  rh->CopyVars();
  rh->SetVar(ZQTag::v_handle, name);
  rh->InvokeDuplexRev(ZQTag::c_CloseMerge);
}

void rhLbrSubmitFile(Rh *rh, Error *e) {
  StrPtr *name;
  LbrHandle *lh = Handle(rh, &name, e);
  if (e->Test()) return;
  if (!lh->IsError() && lh->lbr) {
    Error fe;
    // The content must be closed before it is checked in, and a failed close prevents the
    // check-in.
    lh->lbr->Close(&fe);
    // The running command's batch completes the check-in when it has one;
    // otherwise it is done and synced here.
    lh->lbr->SetBatch(ActiveBatch(rh));
    if (!fe.Test()) lh->lbr->CheckIn(&fe);
    lh->lbr->SetBatch(nullptr);
    // Marked after a successful check-in, so a failed one stays missing for RhUploadsMissing.
    // Inside a batch the new archive is not in place yet at this point: the command still has to
    // Flush. Uploads for a merge have no dfile and are left out.
    if (!fe.Test() && lh->dfile.Length()) CheckedIn(rh, lh->dfile);
    if (fe.Test()) {
      lh->SetError();
      // The failure is sent to the client and not put into e. The running command learns of it
      // through RhUploadsMissing.
      fe.Set(ErrRhLbr::Checkin) << lh->lbr->GetFile();
      rh->SendError(&fe);
    }
  } else if (!lh->lbr) {
    lh->SetError();
  }
  // Submitting uses up the handle whether it worked or not.
  delete lh;
}
