// A read-only mapping of a whole file, read forward with a cursor.

#include "readfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ReadFile::ReadFile() : fd(-1), ptr(nullptr), end(nullptr), size(0), map(nullptr), copy(nullptr) {}

ReadFile::~ReadFile() {
  Close();
}

void ReadFile::Open(const char *path, Error *e) {
  Close();
  fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    e->Sys("open for read", path);
    return;
  }
  // A directory opens for reading but holds no bytes to map; say so
  // rather than what mmap makes of its size.
  struct stat st;
  int known = fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    e->Sys("open for read", path);
    Close();
    return;
  }
  // A plain file's size is in its status; anything else says by seeking.
  off_t n = known && S_ISREG(st.st_mode) ? st.st_size : lseek(fd, 0, SEEK_END);
  if (n < 0) {
    e->Sys("lseek", path);
    Close();
    return;
  }
  size = (long)n;
  if (size > 0 && size <= kReadWhole) {
    // One read costs less than making and tearing down a mapping, which
    // is most of the work for the many small archives of a dump.
    copy = new unsigned char[(size_t)size];
    long got = 0;
    while (got < size) {
      ssize_t r = pread(fd, copy + got, (size_t)(size - got), (off_t)got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        e->Sys("read", path);
        Close();
        return;
      }
      if (r == 0) break;  // cut short meanwhile: the bytes there are
      got += r;
    }
    size = got;
    map = copy;
  } else if (size > 0) {
    void *m = mmap(nullptr, (size_t)size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) {
      e->Sys("mmap", path);
      Close();
      return;
    }
    map = (const unsigned char *)m;
  }
  ptr = map;
  end = map ? map + size : map;
}

void ReadFile::Close() {
  if (copy)
    delete[] copy;
  else if (map)
    munmap((void *)map, (size_t)size);
  copy = nullptr;
  if (fd >= 0) close(fd);
  fd = -1;
  map = ptr = end = nullptr;
  size = 0;
}

void ReadFile::Seek(long offset) {
  if (offset < 0) offset = 0;
  if (offset > size) offset = size;
  ptr = map ? map + offset : map;
}

int ReadFile::Memcpy(char *dst, int n) {
  long left = Left();
  if (n > left) n = (int)left;
  if (n <= 0) return 0;
  memcpy(dst, ptr, (size_t)n);
  ptr += n;
  return n;
}

int ReadFile::Memccpy(char *dst, int c, int n) {
  long left = Left();
  if (n > left) n = (int)left;
  if (n <= 0) return 0;
  const unsigned char *hit = (const unsigned char *)memchr(ptr, c, (size_t)n);
  if (hit) n = (int)(hit - ptr) + 1;
  memcpy(dst, ptr, (size_t)n);
  ptr += n;
  return n;
}

int ReadFile::Memchr(int c, int n) {
  long left = Left();
  if (n < 0 || n > left) n = (int)left;
  if (n <= 0) return 0;
  const unsigned char *hit = (const unsigned char *)memchr(ptr, c, (size_t)n);
  int moved = hit ? (int)(hit - ptr) : n;
  ptr += moved;
  return moved;
}

int ReadFile::Textcpy(char *dst, int dstLen, int srcLen, int lineType) {
  long left = Left();
  if (srcLen > left) srcLen = (int)left;
  if (srcLen < 0) srcLen = 0;
  if (dstLen < 0) dstLen = 0;
  if (lineType == 0) {
    int n = dstLen < srcLen ? dstLen : srcLen;
    return Memcpy(dst, n);
  }
  int out = 0;
  while (out < dstLen && srcLen > 0) {
    int n = dstLen - out < srcLen ? dstLen - out : srcLen;
    const unsigned char *cr = (const unsigned char *)memchr(ptr, '\r', (size_t)n);
    int run = cr ? (int)(cr - ptr) + 1 : n;
    memcpy(dst + out, ptr, (size_t)run);
    ptr += run;
    srcLen -= run;
    out += run;
    if (!cr) continue;
    if (lineType == 1) {
      dst[out - 1] = '\n';
    } else if (srcLen > 0 && ptr < end && *ptr == '\n') {
      ptr++;
      srcLen--;
      dst[out - 1] = '\n';
    }
  }
  return out;
}
