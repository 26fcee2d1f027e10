// Gzip streams (RFC 1952) over a file: the compressed file type.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "error.h"
#include "filesys.h"

// One compression or decompression stream. Subclasses move the compressed
// bytes to and from where they live.
class Gzip {
 public:
  Gzip();
  virtual ~Gzip();
  Gzip(const Gzip &) = delete;
  Gzip &operator=(const Gzip &) = delete;

  // Compresses `len` bytes; the first call writes the header. No bytes:
  // nothing happens (the stream ends only at Finish).
  void WriteA(const char *buf, int len, Error *e);
  // Ends the stream: the rest of the deflate data and the trailer. A stream
  // that was given no bytes still becomes a valid, empty gzip file.
  void Finish(Error *e);
  // Answers up to `len` uncompressed bytes, 0 at the end of the stream. A
  // file of several members is read through every one of them. Each
  // member's trailer is checked against its data; a member that stops
  // early, whose CRC-32 or length differ, or bytes after a member that do
  // not begin another one are an error; zero bytes up to the end of the
  // file are not. The bytes of the members read whole before such an
  // error are answered first, and the error by the next call.
  int ReadA(char *buf, int len, Error *e);

 protected:
  virtual void WriteB(const char *buf, int len, Error *e) = 0;
  // Answers the bytes read, 0 at the end, negative with `e` set.
  virtual int ReadB(char *buf, int len, Error *e) = 0;

 private:
  enum { kBufSize = 4096 };
  void StartDeflate(Error *e);
  void StartInflate(Error *e);
  void ReadHeader(int first, Error *e);
  void FlushOut(Error *e);
  // The next compressed byte, or -1 at the end (or on error).
  int GetByte(Error *e);
  int Refill(Error *e);
  void CheckTrailer(Error *e);
  // After a member: the next one's header, or the end of the stream.
  void NextMember(Error *e);

  z_stream zs;
  int isDeflate;
  int isInflate;
  int streamEnd;
  uint32_t crc;
  uint32_t size;
  // A failure after members that were read whole, for the next read.
  Error pending;
  unsigned char buf[kBufSize];
};

// A gzip stream over the descriptor of a file.
class GzipIO : public Gzip {
 public:
  GzipIO(int fd, const StrPtr &name) : fd(fd), name(name) {}
  ~GzipIO() override;

 protected:
  void WriteB(const char *buf, int len, Error *e) override;
  int ReadB(char *buf, int len, Error *e) override;

 private:
  int fd;
  StrBuf name;
};

// Binary content stored gzip-compressed.
class FileIOGzip : public FileIOBinary {
 public:
  ~FileIOGzip() override;
  void Open(FileOpenMode mode, Error *e) override;
  // No bytes: nothing is written.
  void Write(const char *buf, int len, Error *e) override;
  using FileSys::Write;
  int Read(char *buf, int len, Error *e) override;
  void Close(Error *e) override;

 private:
  GzipIO *gzip = nullptr;
};
