// A file read and written in whole pages at 64-bit offsets, with the advisory lock that processes
// share it by.

#include "pagefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "faultsim.h"

// Wraps one file descriptor, -1 while closed, which Open sets and the other operations then work
// on. Open also keeps the path, so that later failures can name it in the caller's Error. Reads
// and writes carry their own offset, so no file position passes from one call to the next.
PageFile::PageFile() : fd(-1) {}

PageFile::~PageFile() {
  Close();
}

int PageFile::Open(const char *p, int writable, int create, const char *op, Error *e) {
  if (e->Test()) return 1;
  // Closing first lets one object be reopened without leaking its descriptor. With an error
  // already set, the return above leaves the old file open.
  Close();
  path.Set(p);
  int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  int created = 0;
  if (writable && create) {
    // A file made here gets exactly 0600, whatever the umask.
    do {
      // O_EXCL tells whether this call made the file. If it already exists, fd stays -1 and the
      // next loop opens it with its mode untouched.
      fd = open(p, flags | O_CREAT | O_EXCL, 0600);
    } while (fd < 0 && errno == EINTR);
    created = fd >= 0;
  }
  while (fd < 0) {
    fd = open(p, flags, 0600);
    if (fd >= 0 || errno != EINTR) break;
  }
  if (fd < 0) {
    e->Sys(op, p);
    return 1;
  }
  // The umask can only take bits from the mode given to open: 0600 under umask 0277 would leave
  // 0400.
  if (created && fchmod(fd, 0600) < 0) {
    e->Sys("fchmod", p);
    Close();
    return 1;
  }
  return 0;
}

void PageFile::Close() {
  if (fd >= 0) close(fd);
  fd = -1;
}

int64_t PageFile::Size(Error *e) {
  struct stat st;
  if (fstat(fd, &st) < 0) {
    e->Sys("fstat", path.Text());
    return -1;
  }
  return (int64_t)st.st_size;
}

int PageFile::IsRegular() {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int PageFile::ReadAt(int64_t off, char *buf, int n, Error *e) {
  int got = 0;
  while (got < n) {
    ssize_t r = pread(fd, buf + got, (size_t)(n - got), (off_t)(off + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      e->Sys("read", path.Text());
      return -1;
    }
    if (r == 0) break;
    got += (int)r;
  }
  return got;
}

int PageFile::WriteAt(int64_t off, const char *buf, int n, Error *e) {
  int put = 0;
  while (put < n) {
    ssize_t r = FaultSim::PWrite(fd, buf + put, (size_t)(n - put), (off_t)(off + put));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // A write of 0 sets no errno, and retrying it could loop for ever, so it is reported as a
      // full disk.
      if (r == 0) errno = ENOSPC;
      e->Sys("write", path.Text());
      return 1;
    }
    put += (int)r;
  }
  return 0;
}

int PageFile::Truncate(int64_t size, Error *e) {
  if (ftruncate(fd, (off_t)size) < 0) {
    e->Sys("ftruncate", path.Text());
    return 1;
  }
  return 0;
}

int PageFile::Sync(Error *e) {
  if (fsync(fd) < 0) {
    e->Sys("fsync", path.Text());
    return 1;
  }
  return 0;
}

int PageFile::Lock(int mode, Error *e) {
  // Indexed by mode, so the order is part of the interface. A mode outside 0 to 2 unlocks.
  static const int ops[] = {LOCK_UN, LOCK_SH, LOCK_EX};
  if (mode < 0 || mode > 2) mode = 0;
  int r;
  do {
    r = flock(fd, ops[mode]);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    e->Sys("flock", path.Text());
    return 1;
  }
  return 0;
}
