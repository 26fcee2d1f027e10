// Files an archive writer needs beyond FileSys: a file created under a
// fixed name that doubles as a lock, directory removal bounded by a root,
// and broken-down local times.
#pragma once

#include <cstdint>

#include "filesys.h"

// A binary file created for writing exclusively: never over an existing
// file and never through a symbolic link, mode 0600. Whoever finds the
// name taken fails with "open for write" (EEXIST), which is what makes the
// name usable as a lock. Reading opens the existing file as usual.
class FileIOExcl : public FileIOBinary {
 public:
  FileIOExcl();
  ~FileIOExcl() override;
  void Open(FileOpenMode mode, Error *e) override;
  // Opens the file for writing under an exclusive advisory lock that is
  // held until Close, so that writers of one name take turns: created
  // exclusively and never through a link, as Open does. A file at the name
  // that a running writer holds is waited for; one that nobody holds was
  // left by a writer that died, and is removed and made afresh. A holder
  // renames or removes the file before it closes it (see RcsFile::Commit),
  // so whoever gets the lock next finds the name free or another file.
  // Fails with "open for write" (a link at the name, for one), "lock", or
  // "unlink" for a leftover that cannot be removed.
  void OpenLocked(Error *e);
  // Closes without applying permissions or times: the file keeps 0600.
  // Closing releases the lock of OpenLocked; a delete-on-close file is
  // removed first, while the name is still ours.
  void Close(Error *e) override;
  // A file opened locked is removed only while its lock is held: once
  // closed, the name may be another writer's.
  void Unlink(Error *e = nullptr) override;
  // Forces the written bytes to the disk; "fsync" on failure.
  void Sync(Error *e);
  // Whether this object made the file (so that it may remove it).
  int Created() const { return created; }

 private:
  int created;
  int locked;  // opened by OpenLocked
};

// Removes the file at `name` if it is a plain file that no writer holds
// locked (see OpenLocked): one a writer that died left. Never waits, never
// follows a link; a file just made by a writer that has not locked it yet
// may go too, which OpenLocked already copes with. Answers 1 when removed.
int FileRemoveAbandoned(const StrPtr &name);
// FileRemoveAbandoned for every name in directory `dir` (empty: the
// current one) that begins and ends with `mark` and is longer than two
// bytes. A directory is swept once per process: what a writer that died
// left is gone after the first write there, and later writes cost nothing.
void FileSweepAbandoned(const StrPtr &dir, char mark);

// Removes the empty directories above `path` upward, one at a time, and
// stops at the first that is not empty, at `root` or at anything that is
// not below `root`: `root` and what lies above it are never removed. An
// empty root removes nothing; "." stands for the working directory, below
// which every relative path lies.
void FileRmDirBelow(const StrPtr &path, const StrPtr &root);

// Broken-down local time: year (full), month 1-12, day, hour, minute,
// second. Answers 0 when the time cannot be converted.
int LocalTimeSplit(int32_t t, int fields[6]);
// The time of the broken-down local time, as LocalTimeToTime gives it.
// Answers 0 when it is out of range.
int LocalTimeMake(const int fields[6], int32_t *t);
