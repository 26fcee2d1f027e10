// Storages that keep one local file per revision: full copies, gzip copies, the single latest copy,
// and temporary files.

#include "lbrfile.h"

#include <cstdio>

#include "debug.h"
#include "fileexcl.h"
#include "pathsys.h"

LbrFile::LbrFile(const StrPtr &f, const StrPtr &r, FileSysType t)
    : Lbr(f, r), type(t), fs(nullptr), writing(0) {}

LbrFile::~LbrFile() {
  delete fs;
}

void LbrFile::Open(int m, Error *e) {
  if (e->Test()) return;
  if (zqdebug.GetLevel(DT_LBR) > 0) printf("LbrFile Open: %s %s\n", file.Text(), rev.Text());
  delete fs;
  fs = FileSys::Create(type);
  writing = 0;
  if (m == 0) {
    fs->Set(path);
    fs->Open(FOM_READ, e);
    return;
  }
  if (!CheckName(file, e)) return;
  FileSys::MkDir(path, e, 0700);
  if (e->Test()) return;
  fs->MakeLocalTemp(path.Text());
  fs->SetPrivate();
  fs->SetDeleteOnClose();
  fs->Perms(FPM_RW);
  fs->Open(FOM_WRITE, e);
  writing = 1;
}

void LbrFile::Write(const char *buf, int len, Error *e) {
  if (e->Test() || !fs) return;
  fs->Write(buf, len, e);
}

int LbrFile::Read(char *buf, int len, Error *e) {
  if (e->Test() || !fs) return 0;
  int n = fs->Read(buf, len, e);
  return n < 0 ? 0 : n;
}

void LbrFile::Close(Error *e) {
  if (!fs) return;
  // Closing a delete-on-close file must not remove it yet: the object
  // keeps the flag, Close only ends the writing.
  fs->Close(e);
}

void LbrFile::CheckIn(Error *e) {
  if (e->Test() || !writing || !fs) return;
  fs->Close(e);  // a gzip stream ends here if the caller did not close
  if (e->Test()) return;
  FileSys *target = FileSys::Create(type);
  target->Set(path);
  Error re;
  fs->Rename(target, &re);
  delete target;
  if (re.Test()) {
    *e = re;
    return;
  }
  fs->ClearDeleteOnClose();
  fs->Set(path);
  writing = 0;
}

void LbrFile::Delete(Error *e) {
  if (e->Test()) return;
  if (!CheckName(file, e)) return;
  FileSys *f = FileSys::Create(type);
  f->Set(path);
  f->Unlink(e);
  delete f;
  if (e->Test()) return;
  FileRmDirBelow(path, root);
}

static void RevPath(StrBuf *path, const StrPtr &file, const StrPtr &rev, const char *suffix) {
  StrBuf dir(file);
  dir.Append(",d");
  PathUNIX p;
  p.SetRootedLocal(&dir, rev.Text());
  path->Set(p);
  path->Append(suffix);
}

LbrBinary::LbrBinary(const StrPtr &f, const StrPtr &r) : LbrFile(f, r, FST_BINARY) {
  RevPath(&path, f, r, "");
}

LbrCompress::LbrCompress(const StrPtr &f, const StrPtr &r) : LbrFile(f, r, FST_GZIP) {
  RevPath(&path, f, r, ".gz");
}

LbrTempobj::LbrTempobj(const StrPtr &f, const StrPtr &r) : LbrFile(f, r, FST_BINARY) {
  path.Set(f);
  path.Append(",t");
  // An old head left read-only must not stop the next one.
  FileSys *old = FileSys::Create(FST_BINARY);
  old->Set(path);
  // Private: made read-write for the owner only, not opened to others.
  old->SetPrivate();
  if (old->Stat() & FSF_EXISTS) {
    Error ignored;
    old->Chmod(FPM_RW, &ignored);
  }
  delete old;
}

LbrTemp::LbrTemp(int binary) : LbrFile(StrRef(""), StrRef(""), binary ? FST_BINARY : FST_TEXT) {
  fs = FileSys::CreateGlobalTemp(type);
  path.Set(*fs->Name());
  file.Set(path);
}

void LbrTemp::Open(int m, Error *e) {
  if (e->Test()) return;
  if (zqdebug.GetLevel(DT_LBR) > 0) printf("LbrFile Open: %s %s\n", file.Text(), rev.Text());
  fs->Perms(FPM_RW);
  fs->Open(m == 0 ? FOM_READ : FOM_WRITE, e);
}

void LbrTemp::CheckIn(Error *) {}

void LbrTemp::Delete(Error *e) {
  if (e->Test()) return;
  fs->Unlink(e);
}
