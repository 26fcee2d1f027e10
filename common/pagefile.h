// A file read and written in whole pages at 64-bit offsets, with the
// advisory lock that processes share it by. The database engine's only
// door to the operating system.
#pragma once

#include <cstdint>

#include "error.h"

class PageFile {
 public:
  PageFile();
  ~PageFile();  // closes the file
  PageFile(const PageFile &) = delete;
  PageFile &operator=(const PageFile &) = delete;

  // Opens path for reading, or for reading and writing. With create, a
  // missing file is made with mode 0600 (whatever else the caller wants:
  // table files hold everything the server knows). On failure sets a
  // system-error message with op and path and returns 1.
  int Open(const char *path, int writable, int create, const char *op, Error *e);
  int IsOpen() const { return fd >= 0; }
  void Close();

  // Size of the file in bytes, or -1 with e set.
  int64_t Size(Error *e);
  // Whether the open file is a regular file.
  int IsRegular();

  // Reads up to n bytes at off; returns the count read (short at the end
  // of the file), or -1 with e set.
  int ReadAt(int64_t off, char *buf, int n, Error *e);
  // Writes all n bytes at off, retrying short writes, through the fault
  // plan (faultsim.h). 0, or 1 with e set.
  int WriteAt(int64_t off, const char *buf, int n, Error *e);
  int Truncate(int64_t size, Error *e);
  int Sync(Error *e);

  // 0 unlock, 1 shared, 2 exclusive; blocks until granted. 0 or 1.
  int Lock(int mode, Error *e);

 private:
  int fd;
  StrBuf path;
};
