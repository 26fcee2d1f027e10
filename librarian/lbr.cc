#include "lbr.h"

#include <cstdio>
#include <cstring>

#include "filesys.h"
#include "lbrdb.h"
#include "lbrfile.h"
#include "lbrrcs.h"
#include "md5.h"

const ErrorId ErrLbr::Unsupported = {ErrorOf(E_FATAL, 1, EV_FAULT, 2, 0),
                                     "Unsupported librarian file type %1!"};
const ErrorId ErrLbr::BadName = {
    ErrorOf(E_FATAL, 1, EV_FAULT, 2, 0),
    "Archive name %1 must be relative and free of '.' and '..' components."};
const ErrorId ErrLbr::NulByte = {
    ErrorOf(E_FATAL, 1, EV_FAULT, 2, 0),
    "Revision %1 holds a NUL byte and can't be stored in the revision table."};

Lbr::Lbr(const StrPtr &f, const StrPtr &r) : file(f), rev(r) {
  // The depot's directory; a file without one lies in the server root.
  const char *slash = strchr(file.Text(), '/');
  if (slash && slash != file.Text())
    root.Set(file.Text(), (int)(slash - file.Text()));
  else if (!slash && file.Length())
    root.Set(".");
}

Lbr::~Lbr() {}

int Lbr::CheckName(const StrPtr &name, Error *e) {
  const char *p = name.Text();
  int n = name.Length();
  int good = n > 0 && p[0] != '/' && (int)strlen(p) == n;
  for (int i = 0; good && i < n;) {
    int j = i;
    while (j < n && p[j] != '/') j++;
    int len = j - i;
    if (!len || (len == 1 && p[i] == '.') || (len == 2 && p[i] == '.' && p[i + 1] == '.')) good = 0;
    i = j + 1;
    if (j == n - 1) good = 0;  // a trailing "/"
  }
  if (!good) e->Set(ErrLbr::BadName) << name;
  return good;
}

Lbr *Lbr::Create(int type, const StrPtr &file, const StrPtr &rev, Error *e) {
  if (type < LBR_RCS || type > LBR_TEMPOBJ) {
    e->Set(ErrLbr::Unsupported) << type;
    return nullptr;
  }
  if (!CheckName(file, e)) return nullptr;
  // Full and gzip copies are named by the revision inside the ",d"
  // directory: it must be one component. A table-held revision's key is
  // the file, "/" and the revision: a "/" in the revision would let two
  // pairs share a key.
  if ((type == LBR_BINARY || type == LBR_COMPRESS || type == LBR_TINY) &&
      (strchr(rev.Text(), '/') || !CheckName(rev, e))) {
    if (!e->Test()) e->Set(ErrLbr::BadName) << rev;
    return nullptr;
  }
  switch (type) {
    case LBR_RCS:
      return new LbrRcs(file, rev);
    case LBR_BINARY:
      return new LbrBinary(file, rev);
    case LBR_TINY:
      return new LbrDb(file, rev);
    case LBR_COMPRESS:
      return new LbrCompress(file, rev);
    default:
      return new LbrTempobj(file, rev);
  }
}

Lbr *Lbr::CreateTemp(int binary) {
  return new LbrTemp(binary);
}

void Lbr::Digest(unsigned char *digest, Error *e) {
  Open(0, e);
  if (e->Test()) return;
  MD5 md5;
  char buf[4096];
  int n;
  while ((n = Read(buf, sizeof buf, e)) > 0 && !e->Test()) md5.Update(StrRef(buf, n));
  Error e2;
  Close(e->Test() ? &e2 : e);
  if (!e->Test()) md5.Final(digest);
}

void Lbr::Digest(StrBuf *digest, Error *e) {
  unsigned char d[16];
  Digest(d, e);
  if (e->Test()) return;
  digest->Clear();
  StrOps::XfromO(*digest, d, 16);
}

void Lbr::CopyFrom(Lbr *source, Error *e) {
  source->Open(0, e);
  if (e->Test()) return;
  Open(1, e);
  if (e->Test()) {
    Error e2;
    source->Close(&e2);
    return;
  }
  char buf[4096];
  while (!e->Test()) {
    int n = source->Read(buf, sizeof buf, e);
    if (n <= 0 || e->Test()) break;
    Write(buf, n, e);
  }
  Error e2;
  source->Close(e->Test() ? &e2 : e);
  Close(e->Test() ? &e2 : e);
  if (!e->Test()) CheckIn(e);
}

void Lbr::CopyToFile(FileSys *f, Error *e) {
  f->Open(FOM_WRITE, e);
  if (e->Test()) return;
  Open(0, e);
  if (e->Test()) {
    Error e2;
    f->Close(&e2);
    return;
  }
  char buf[4096];
  while (!e->Test()) {
    int n = Read(buf, sizeof buf, e);
    if (n <= 0 || e->Test()) break;
    f->Write(buf, n, e);
  }
  Error e2;
  f->Close(e->Test() ? &e2 : e);
  Close(e->Test() ? &e2 : e);
}

void Lbr::FileSize(StrBuf *size, Error *e) {
  Open(0, e);
  if (e->Test()) return;
  long long total = 0;
  char buf[4096];
  int n;
  while ((n = Read(buf, sizeof buf, e)) > 0 && !e->Test()) total += n;
  Error e2;
  Close(e->Test() ? &e2 : e);
  if (e->Test()) return;
  char num[32];
  snprintf(num, sizeof num, "%lld", total);
  size->Set(num);
}
