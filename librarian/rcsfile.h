// The files of one RCS archive: the ",v" archive, mapped for reading, and
// the new-text file ",name," beside it, into which a new archive is
// written and which is then renamed over the archive.
#pragma once

#include "error.h"
#include "rcsarchive.h"
#include "readfile.h"
#include "strbuf.h"

class FileIOExcl;

enum RcsFileMode {
  RCS_READ = 1,     // map the existing archive
  RCS_WRITE = 2,    // create the new-text file and commit it at the end
  RCS_NEWPERM = 4,  // the committed archive keeps the new-text file's mode
  RCS_REMOVE = 8,   // remove the archive at commit instead of replacing it
};

class RcsFile {
 public:
  RcsFile();
  // Without a commit the new-text file is removed; the archive stays.
  ~RcsFile();
  RcsFile(const RcsFile &) = delete;
  RcsFile &operator=(const RcsFile &) = delete;

  // The new-text file is created exclusively and without following a
  // link, and is the archive's lock: an advisory lock on it is held from
  // here until the commit or the discard, so check-ins of one archive take
  // turns (the archive is mapped only once the lock is held). One that a
  // dead writer left is made afresh. Failures give "lock on %1 failed".
  void Open(const StrPtr &file, int mode, Error *e);
  // Syncs the new-text file and then renames it over the archive (or
  // removes both for RCS_REMOVE): Prepare, the sync, Finish.
  void Commit(Error *e);
  // The two halves of a commit around a sync the caller does for many
  // archives at once (LbrBatch): Prepare writes the new text out and lets
  // the archive go; once NewTextName is on the disk, Finish renames it and
  // gives up the lock. Without Finish the archive keeps what it held.
  void Prepare(Error *e);
  void Finish(Error *e);
  // Finish's rename alone, for many archives at once on threads (one
  // system call, nothing shared); Finish then reports its outcome.
  void RenameNow();

  void SetMode(int bit) { mode |= bit; }
  int Mode() const { return mode; }
  ReadFile *Map() { return mapped ? &map : nullptr; }
  RcsOut *Out() { return out; }
  const StrPtr &ArchiveName() const { return archiveName; }
  const StrPtr &NewTextName() const { return newTextName; }
  // Whether there was no archive when opened: its directories may be new.
  int WasNew() const { return wasNew; }

 private:
  void Discard();

  StrBuf archiveName;
  StrBuf newTextName;
  int mode;
  int mapped;
  int wasNew;
  int renamed;    // RenameNow ran
  int renameErr;  // its errno, 0 when done
  ReadFile map;
  FileIOExcl *newText;
  RcsOut *out;
};

// An RcsFile with the archive parsed from it.
class RcsHandle {
 public:
  // Opens the files; a mapped archive is parsed whole.
  RcsHandle(const StrPtr &file, int mode, Error *e);
  ~RcsHandle();
  RcsHandle(const RcsHandle &) = delete;
  RcsHandle &operator=(const RcsHandle &) = delete;

  RcsFile file;
  RcsArchive archive;
};
