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
  // Closes without applying permissions or times: the file keeps 0600.
  void Close(Error *e) override;
  // Forces the written bytes to the disk; "fsync" on failure.
  void Sync(Error *e);
  // Whether this object made the file (so that it may remove it).
  int Created() const { return created; }

 private:
  int created;
};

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
