// The files of one RCS archive: the ",v" archive, mapped for reading, and the new-text file
// ",name," a new archive is written to before it replaces the old.

#include "rcsfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "debug.h"
#include "fileexcl.h"
#include "filesys.h"
#include "signaler.h"

// Whether the name is taken by something other than a directory, even a
// dangling link.
static int ExistsNotDir(const StrPtr &name) {
  FileSys *f = FileSys::Create(FST_BINARY);
  f->Set(name);
  int st = f->Stat();
  delete f;
  if (st & FSF_SYMLINK) return 1;
  return (st & FSF_EXISTS) && !(st & FSF_DIRECTORY);
}

RcsFile::RcsFile()
    : mode(0), mapped(0), wasNew(0), renamed(0), renameErr(0), newText(nullptr), out(nullptr) {}

RcsFile::~RcsFile() {
  Discard();
}

void RcsFile::Discard() {
  delete out;
  out = nullptr;
  if (newText) {
    // Removed while its lock is held: the next writer then finds the name
    // free. Only a file this object made is removed: a taken name is
    // another writer's.
    if (newText->Created() && newText->IsDeleteOnClose() && !(renamed && !renameErr))
      newText->Unlink(nullptr);
    newText->ClearDeleteOnClose();
    Error e;
    newText->Close(&e);
    delete newText;
    newText = nullptr;
  }
  map.Close();
  mapped = 0;
}

void RcsFile::Open(const StrPtr &file, int m, Error *e) {
  if (e->Test()) return;
  mode = m;
  archiveName.Set(file);
  archiveName.Append(",v");
  const char *slash = strrchr(file.Text(), '/');
  int dirLen = slash ? (int)(slash - file.Text()) + 1 : 0;
  newTextName.Set(file.Text(), dirLen);
  newTextName.Append(",");
  newTextName.Append(file.Text() + dirLen);
  newTextName.Append(",");

  if (mode & RCS_WRITE) {
    FileSys::MkDir(archiveName, e, 0700);
    if (e->Test()) {
      e->Set(ErrRcs::MkDir) << archiveName;
      return;
    }
    newText = new FileIOExcl;
    newText->Set(newTextName);
    newText->OpenLocked(e);
    if (e->Test()) {
      e->Set(ErrRcs::Lock) << archiveName;
      return;
    }
    // New-text files of other archives here that a writer which died
    // left behind (ours was made afresh already) go too.
    FileSweepAbandoned(StrRef(file.Text(), dirLen ? dirLen - 1 : 0), ',');
    // Ours now: an interrupt or a failure before the rename removes it.
    newText->SetDeleteOnClose();
    signaler.OnIntr((SignalFunc)FileSysCleanup, newText);
    out = new RcsOut(newText);
  }
  if (mode & RCS_READ) {
    Error me;
    map.Open(archiveName.Text(), &me);
    wasNew = me.Test();
    if (!me.Test()) {
      mapped = 1;
    } else if (!(mode & RCS_WRITE) || ExistsNotDir(archiveName)) {
      // Only a missing archive is a new one: taking one that could not be
      // read for empty would replace its history by the new revision. A
      // directory cannot be replaced: the commit reports that.
      *e = me;
      Discard();
      return;
    }
  }
  if (zqdebug.GetLevel(DT_RCS) > 1)
    printf("files %s and %s\n", archiveName.Text(), newTextName.Text());
}

void RcsFile::Commit(Error *e) {
  if (e->Test() || !(mode & RCS_WRITE) || !newText) return;
  Prepare(e);
  if (e->Test()) return;
  newText->Sync(e);
  if (e->Test()) {
    e->Set(ErrRcs::Commit) << archiveName;
    return;
  }
  Finish(e);
}

void RcsFile::Prepare(Error *e) {
  if (e->Test() || !(mode & RCS_WRITE) || !newText || !out) return;
  if (zqdebug.GetLevel(DT_RCS) > 1) printf("committing changes to %s\n", archiveName.Text());
  out->Flush();
  if (out->Err().Test()) {
    *e = out->Err();
    e->Set(ErrRcs::Commit) << archiveName;
    return;
  }
  delete out;
  out = nullptr;
  map.Close();
  mapped = 0;
}

void RcsFile::RenameNow() {
  if (!(mode & RCS_WRITE) || (mode & RCS_REMOVE) || !newText || out || renamed) return;
  renamed = 1;
  renameErr = rename(newTextName.Text(), archiveName.Text()) < 0 ? errno : 0;
}

void RcsFile::Finish(Error *e) {
  if (e->Test() || !(mode & RCS_WRITE) || !newText || out) return;
  // The new-text file is renamed or removed while its lock is held, and
  // only then closed: a writer waiting for the lock must not find it
  // still under its name and take it for a leftover.
  FileSys *archive = FileSys::Create(FST_BINARY);
  archive->Set(archiveName);
  if (mode & RCS_REMOVE) {
    archive->Unlink(nullptr);
    newText->Unlink(nullptr);
    newText->ClearDeleteOnClose();
  } else {
    Error re;
    if (!renamed) {
      newText->Rename(archive, &re);  // removes the new-text file on failure
    } else if (renameErr) {
      errno = renameErr;
      re.Sys("rename", archiveName.Text());
      unlink(newTextName.Text());
    }
    newText->ClearDeleteOnClose();
    if (re.Test()) {
      if (zqdebug.GetLevel(DT_RCS) > 1)
        printf("rename(%s, %s) = %d\n", newTextName.Text(), archiveName.Text(), -1);
      *e = re;
      e->Set(ErrRcs::Commit) << archiveName;
    }
  }
  delete archive;
  Error ce;
  newText->Close(&ce);  // the bytes are on the disk already
  delete newText;
  newText = nullptr;
}

RcsHandle::RcsHandle(const StrPtr &f, int mode, Error *e) {
  file.Open(f, mode, e);
  if (!e->Test() && file.Map()) archive.Parse(file.Map(), 0, e);
}

RcsHandle::~RcsHandle() {}
