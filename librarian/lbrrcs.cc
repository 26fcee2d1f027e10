// Archive type 0: revisions of a text file as an RCS file FILE,v.

#include "lbrrcs.h"

#include <cstdio>

#include "debug.h"
#include "filesys.h"
#include "lbr.h"
#include "rcsckin.h"
#include "rcsckout.h"
#include "rcsfile.h"

// Reads and writes single revisions of an archive that holds many. A read checks the revision out
// through an own handle or through the series. A write only fills a scratch file; CheckIn then
// merges that file into the parsed archive and writes the archive out, committing it at once or
// handing it to the batch. Delete and Withdraw share Remove, which edits the parsed archive in the
// same way.
LbrRcs::LbrRcs(const StrPtr &f, const StrPtr &r)
    : Lbr(f, r), temp(nullptr), ckout(nullptr), handle(nullptr), shared(nullptr) {}

LbrRcs::~LbrRcs() {
  // The checkout was built over the handle's archive, so it goes first.
  delete ckout;
  delete handle;
  LbrGiveScratch(temp);
}

void LbrRcs::Open(int mode, Error *e) {
  if (e->Test()) return;
  if (mode == 0) {
    if (zqdebug.GetLevel(DT_LBR) > 0) printf("LbrRcs Open: %s %s\n", file.Text(), rev.Text());
    delete ckout;
    delete handle;
    ckout = nullptr;
    handle = nullptr;
    shared = nullptr;
    if (series) {
      // The series owns this checkout: it is never deleted here, only forgotten.
      shared = series->Checkout(file, rev, e);
      return;
    }
    handle = new RcsHandle(file, RCS_READ, e);
    if (e->Test()) return;
    ckout = new RcsCkout(&handle->archive);
    ckout->Checkout(rev.Text(), e);
    return;
  }
  if (!temp) temp = LbrTakeScratch(FST_TEXT);
  temp->Perms(FPM_RW);
  temp->Open(FOM_WRITE, e);
}

void LbrRcs::Write(const char *buf, int len, Error *e) {
  if (e->Test() || !temp) return;
  temp->Write(buf, len, e);
}

int LbrRcs::Read(char *buf, int len, Error *e) {
  if (e->Test()) return 0;
  if (shared) return shared->Read(buf, len);
  if (!ckout) return 0;
  return ckout->Read(buf, len);
}

void LbrRcs::Close(Error *e) {
  // The scratch file is closed but kept, because CheckIn reads it by name and a later write reuses
  // it.
  if (temp) temp->Close(e);
  shared = nullptr;
  delete ckout;
  ckout = nullptr;
  delete handle;
  handle = nullptr;
}

void LbrRcs::CheckIn(Error *e) {
  if (e->Test()) return;
  if (zqdebug.GetLevel(DT_LBR) > 0) printf("RcsCkin: %s %s\n", file.Text(), rev.Text());
  if (!CheckName(file, e)) return;
  if (!temp) {
    // Nothing was written: the content is empty.
    Open(1, e);
  }
  temp->Close(e);
  if (e->Test()) return;
  // A pending check-in of the same archive is renamed in first: this one
  // reads it, and its lock would be waited for by ourselves.
  if (batch) {
    StrBuf archive(file);
    archive.Append(",v");
    batch->Before(archive, e);
    if (e->Test()) return;
  }
  RcsHandle *h = new RcsHandle(file, RCS_READ | RCS_WRITE | RCS_NEWPERM, e);
  {
    // The block ends ckin's life before the handle is handed over or deleted, as ckin was given a
    // pointer to the handle's archive.
    RcsCkin ckin(&h->archive, temp->Name()->Text(), rev, StrRef(""), StrRef("zq"), StrRef("Exp"),
                 e);
    if (!e->Test()) h->archive.Write(h->file.Out(), e);
  }
  if (batch) {
    h->file.Prepare(e);
    if (!e->Test()) {
      // The batch now owns the handle, so the return skips the delete; a failed Prepare falls
      // through to it.
      batch->Hold(h, e);
      return;
    }
  } else {
    h->file.Commit(e);
  }
  delete h;
}

void LbrRcs::Delete(Error *e) {
  Remove(0, e);
}

void LbrRcs::Withdraw(Error *e) {
  Remove(1, e);
}

void LbrRcs::Remove(int whole, Error *e) {
  if (e->Test()) return;
  if (zqdebug.GetLevel(DT_LBR) > 0) printf("RcsDelete: %s %s\n", file.Text(), rev.Text());
  if (!CheckName(file, e)) return;
  RcsHandle *h = new RcsHandle(file, RCS_READ | RCS_WRITE | RCS_NEWPERM, e);
  // A nonzero answer has the archive file removed instead of written anew; it counts only when no
  // error is set.
  int empty = whole ? RcsDropHead(&h->archive, rev, e) : RcsDelete(&h->archive, rev, e);
  if (!e->Test()) {
    if (empty)
      h->file.SetMode(RCS_REMOVE);
    else
      h->archive.Write(h->file.Out(), e);
  }
  h->file.Commit(e);
  delete h;
}
