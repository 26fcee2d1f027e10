#include "rhlbr.h"

#include <map>
#include <mutex>
#include <string>

#include "dbrecord.h"
#include "dmdepotmap.h"
#include "dmrows.h"
#include "lbr.h"
#include "rh.h"
#include "rhframe.h"

const ErrorId ErrRhLbr::Checkout = {ErrorOf(E_FATAL, 1, 33, 7, 0x10),
                                    "Librarian checkout %1 failed."};
const ErrorId ErrRhLbr::Checkin = {ErrorOf(E_FATAL, 1, 33, 7, 0x11),
                                   "Librarian checkin %1 failed."};
const ErrorId ErrRhLbr::NotExpected = {ErrorOf(E_FAILED, 1, 1, 7, 0x12),
                                       "Upload of '%1' refused: no running command asked for it."};

static const int kPiece = 4096;

LbrHandle::~LbrHandle() {
  delete lbr;
}

Lbr *RhOpenLbr(Rh *rh, const DmrRev &rev, int, Error *e) {
  if (e->Test()) return nullptr;
  return rh->GetDepotMap()->MapToArchive(&rev, e);
}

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
    while (!rh->Dropped()) {
      int n = lbr->Read(buf, kPiece, &fe);
      if (fe.Test() || n <= 0) break;
      rh->SetVar(ZQTag::v_data, StrRef(buf, n));
      if (handle) rh->SetVar(ZQTag::v_handle, handle);
      rh->InvokeDuplex(writeFunc);
    }
    if (closeFunc) {
      if (!rh->Dropped() && !fe.Test()) rh->SetVar(ZQTag::v_commit, "");
      if (handle) rh->SetVar(ZQTag::v_handle, handle);
      rh->InvokeDuplex(closeFunc);
    }
    Error ce;
    lbr->Close(fe.Test() ? &ce : &fe);
  }
  if (fe.Test()) {
    *e = fe;
    e->Set(ErrRhLbr::Checkout) << lbr->GetFile();
  }
}

// Expected uploads

namespace {
std::mutex uploadsLock;
std::map<const Rh *, std::map<std::string, DmrRev>> uploads;
}  // namespace

void RhExpectUpload(Rh *rh, const DmrRev &rev) {
  std::lock_guard<std::mutex> g(uploadsLock);
  uploads[rh][std::string(rev.REdfile.Text(), rev.REdfile.Length())] = rev;
}

void RhForgetUploads(Rh *rh) {
  std::lock_guard<std::mutex> g(uploadsLock);
  uploads.erase(rh);
}

static int ExpectedUpload(Rh *rh, const StrPtr &dfile, DmrRev *out) {
  std::lock_guard<std::mutex> g(uploadsLock);
  auto r = uploads.find(rh);
  if (r == uploads.end()) return 0;
  auto f = r->second.find(std::string(dfile.Text(), dfile.Length()));
  if (f == r->second.end()) return 0;
  *out = f->second;
  return 1;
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
  Lbr *lbr = RhOpenLbr(rh, rev, RHL_UPLOAD, &fe);
  LbrHandle *lh = new LbrHandle(lbr);
  rh->GetHandles()->Install(handle, lh, e);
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
  if (e->Test() || lh->IsError() || !lh->lbr) return;
  Error fe;
  lh->lbr->Write(data->Text(), data->Length(), &fe);
  if (fe.Test()) {
    lh->SetError();
    rh->SendError(&fe);
  }
}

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

void rhLbrSubmitFile(Rh *rh, Error *e) {
  StrPtr *name;
  LbrHandle *lh = Handle(rh, &name, e);
  if (e->Test()) return;
  if (!lh->IsError() && lh->lbr) {
    Error fe;
    lh->lbr->Close(&fe);
    if (!fe.Test()) lh->lbr->CheckIn(&fe);
    if (fe.Test()) {
      lh->SetError();
      fe.Set(ErrRhLbr::Checkin) << lh->lbr->GetFile();
      rh->SendError(&fe);
    }
  } else if (!lh->lbr) {
    lh->SetError();
  }
  delete lh;
}
