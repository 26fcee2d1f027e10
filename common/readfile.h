// A read-only mapping of a whole file, read forward with a cursor.
#pragma once

#include "error.h"

class ReadFile {
 public:
  ReadFile();
  ~ReadFile();
  ReadFile(const ReadFile &) = delete;
  ReadFile &operator=(const ReadFile &) = delete;

  // Maps the file; an empty file is not mapped and reads as empty. A
  // directory fails as "open for read" with EISDIR.
  void Open(const char *path, Error *e);
  void Close();

  // Copies up to n bytes and advances; answers the count.
  int Memcpy(char *dst, int n);
  // Copies up to n bytes, stopping after the first byte equal to c;
  // advances and answers the count.
  int Memccpy(char *dst, int c, int n);
  // Advances to the first c within the next n bytes (all remaining bytes
  // when n is negative or too large) and answers the distance moved, or
  // advances by n when there is no c.
  int Memchr(int c, int n);
  // Copies text into dst (at most dstLen bytes written, at most srcLen
  // bytes taken from the file) with line-end translation: type 0 none,
  // 1 CR to LF, 2 and 3 CR LF to LF. Answers the bytes written.
  int Textcpy(char *dst, int dstLen, int srcLen, int lineType);

  // The mapped bytes (null while closed or empty) and the cursor.
  const char *Text() const { return (const char *)map; }
  long Size() const { return size; }
  long Tell() const { return (long)(ptr - map); }
  long Left() const { return (long)(end - ptr); }
  int Eof() const { return ptr >= end; }
  void Seek(long offset);
  // The byte at the cursor (-1 at the end); Next advances past it.
  int Char() const { return ptr < end ? *ptr : -1; }
  void Next() {
    if (ptr < end) ptr++;
  }

 private:
  int fd;
  const unsigned char *ptr;
  const unsigned char *end;
  long size;
  const unsigned char *map;
  // Files up to this size are read into memory (copy) instead of mapped.
  enum { kReadWhole = 64 * 1024 };
  unsigned char *copy;
};
