// Gzip streams (RFC 1952) over a file: the compressed file type.

#include "gzfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace {

// Compresses writes into a gzip stream and expands gzip streams on reading, using one z_stream and
// one small buffer of compressed bytes per object. An object works in one direction, fixed by the
// first call that starts it, and isDeflate or isInflate turns the other direction away while set.
// zlib handles only raw deflate data, so the header, the running CRC-32 and length, and the
// trailer are dealt with here. Written data passes from WriteA through FlushOut to WriteB, and the
// stream is complete only after Finish. Reading pulls bytes from ReadB through Refill, one member
// after another.
const char kDeflateInit[] = "DeflateInit failed!";
const char kDeflate[] = "Deflate failed!";
const char kDeflateEnd[] = "DeflateEnd failed!";
const char kInflateInit[] = "InflateInit failed!";
const char kMagic[] = "Gzip magic header wrong!";
const char kInflate[] = "Inflate failed!";
const char kTrailer[] = "Gzip trailer wrong!";

const unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};

enum { kFlagHcrc = 2, kFlagExtra = 4, kFlagName = 8, kFlagComment = 16 };

}  // namespace

Gzip::Gzip() : isDeflate(0), isInflate(0), streamEnd(0), crc(0), size(0) {
  memset(&zs, 0, sizeof zs);
}

Gzip::~Gzip() {
  if (isDeflate) deflateEnd(&zs);
  if (isInflate) inflateEnd(&zs);
}

void Gzip::StartDeflate(Error *e) {
  // Negative window bits select raw deflate data without zlib's own header and checksum;
  // StartInflate has to ask for the same form.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    e->Set(E_FATAL, kDeflateInit);
    return;
  }
  // Set before the header is written, so that the destructor frees zlib's state even if that write
  // fails.
  isDeflate = 1;
  crc = (uint32_t)crc32(0L, Z_NULL, 0);
  size = 0;
  WriteB((const char *)kHeader, sizeof kHeader, e);
  zs.next_out = buf;
  zs.avail_out = kBufSize;
}

void Gzip::FlushOut(Error *e) {
  int n = kBufSize - (int)zs.avail_out;
  if (n > 0) WriteB((const char *)buf, n, e);
  zs.next_out = buf;
  zs.avail_out = kBufSize;
}

void Gzip::WriteA(const char *p, int len, Error *e) {
  if (e->Test() || len <= 0 || isInflate || streamEnd) return;
  if (!isDeflate) StartDeflate(e);
  if (e->Test()) return;
  // Both totals count uncompressed bytes. size wraps modulo 2^32, as the format wants: 4294967301
  // bytes are recorded as 5.
  crc = (uint32_t)crc32(crc, (const Bytef *)p, (uInt)len);
  size += (uint32_t)len;
  zs.next_in = (Bytef *)p;
  zs.avail_in = (uInt)len;
  while (zs.avail_in > 0 && !e->Test()) {
    int r = deflate(&zs, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_BUF_ERROR) {
      e->Set(E_FATAL, kDeflate);
      return;
    }
    if (zs.avail_out == 0) FlushOut(e);
  }
}

void Gzip::Finish(Error *e) {
  if (e->Test() || isInflate || streamEnd) return;
  if (!isDeflate) StartDeflate(e);
  if (e->Test()) return;
  zs.next_in = Z_NULL;
  zs.avail_in = 0;
  // Z_FINISH is repeated, with the buffer emptied in between, until Z_STREAM_END; stopping sooner
  // would lose data that zlib still holds.
  for (;;) {
    int r = deflate(&zs, Z_FINISH);
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
      e->Set(E_FATAL, kDeflate);
      return;
    }
    if (zs.avail_out == 0 || r == Z_STREAM_END) FlushOut(e);
    if (e->Test()) return;
    if (r == Z_STREAM_END) break;
  }
  // The flags change before deflateEnd, so that the destructor does not end the same state again
  // if this call fails.
  streamEnd = 1;
  isDeflate = 0;
  if (deflateEnd(&zs) != Z_OK) {
    e->Set(E_FATAL, kDeflateEnd);
    return;
  }
  unsigned char t[8];
  // Low byte first: a CRC of 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; i++) {
    t[i] = (unsigned char)(crc >> (8 * i));
    t[4 + i] = (unsigned char)(size >> (8 * i));
  }
  WriteB((const char *)t, sizeof t, e);
}

// Overwrites buf, so it may run only when avail_in is 0, which both callers check.
int Gzip::Refill(Error *e) {
  int n = ReadB((char *)buf, kBufSize, e);
  if (n < 0 || e->Test()) return -1;
  zs.next_in = buf;
  zs.avail_in = (uInt)n;
  return n;
}

int Gzip::GetByte(Error *e) {
  if (!zs.avail_in && Refill(e) <= 0) return -1;
  zs.avail_in--;
  return *zs.next_in++;
}

void Gzip::StartInflate(Error *e) {
  if (inflateInit2(&zs, -15) != Z_OK) {
    e->Set(E_FATAL, kInflateInit);
    return;
  }
  isInflate = 1;
  zs.next_in = buf;
  zs.avail_in = 0;
  ReadHeader(GetByte(e), e);
}

// The header of one member, whose first byte (or -1 at the end) was read.
void Gzip::ReadHeader(int first, Error *e) {
  crc = (uint32_t)crc32(0L, Z_NULL, 0);
  size = 0;
  unsigned char h[10];
  int got = 0;
  for (int c = first; c >= 0;) {
    h[got++] = (unsigned char)c;
    if (got == 10) break;
    c = GetByte(e);
  }
  if (e->Test()) return;
  // An empty file fails here too, with got still 0.
  if (got < 10 || h[0] != 0x1f || h[1] != 0x8b || h[2] != 8) {
    e->Set(E_FATAL, kMagic);
    return;
  }
  // The optional fields are skipped in their stored order, so that inflate starts exactly on the
  // deflate data. An extra length of 04 01 means 0x0104, or 260 bytes.
  int flags = h[3];
  if (flags & kFlagExtra) {
    int lo = GetByte(e), hi = GetByte(e);
    if (lo < 0 || hi < 0) {
      if (!e->Test()) e->Set(E_FATAL, kInflate);
      return;
    }
    for (int n = lo | (hi << 8); n > 0; n--)
      if (GetByte(e) < 0) {
        if (!e->Test()) e->Set(E_FATAL, kInflate);
        return;
      }
  }
  for (int f : {kFlagName, kFlagComment}) {
    if (!(flags & f)) continue;
    int c;
    while ((c = GetByte(e)) > 0) {
    }
    if (c < 0) {
      if (!e->Test()) e->Set(E_FATAL, kInflate);
      return;
    }
  }
  if (flags & kFlagHcrc)
    for (int i = 0; i < 2; i++)
      if (GetByte(e) < 0) {
        if (!e->Test()) e->Set(E_FATAL, kInflate);
        return;
      }
}

void Gzip::CheckTrailer(Error *e) {
  unsigned char t[8];
  for (int i = 0; i < 8; i++) {
    int c = GetByte(e);
    if (c < 0) {
      if (!e->Test()) e->Set(E_FATAL, kInflate);
      return;
    }
    t[i] = (unsigned char)c;
  }
  uint32_t wantCrc = 0, wantSize = 0;
  for (int i = 3; i >= 0; i--) {
    wantCrc = (wantCrc << 8) | t[i];
    wantSize = (wantSize << 8) | t[4 + i];
  }
  if (wantCrc != crc || wantSize != size) e->Set(E_FATAL, kTrailer);
}

// The outer loop runs once per member, the inner one until out is full or the member ends. If out
// fills exactly at the end of the data, the trailer may be checked only by a later call.
int Gzip::ReadA(char *out, int len, Error *e) {
  if (e->Test() || isDeflate || len <= 0) return 0;
  // streamEnd was set together with pending, so once this error is delivered further reads answer
  // 0.
  if (pending.Test()) {
    *e = pending;
    pending.Clear();
    return 0;
  }
  if (!isInflate) {
    StartInflate(e);
    if (e->Test()) return 0;
  }
  int produced = 0;
  while (produced < len && !streamEnd && !e->Test()) {
    zs.next_out = (Bytef *)out + produced;
    zs.avail_out = (uInt)(len - produced);
    int memberEnd = 0;
    while (zs.avail_out > 0) {
      int atEof = 0;
      if (!zs.avail_in) {
        int n = Refill(e);
        if (n < 0) break;
        // The end of the file is not yet a failure, since inflate may still hold output. It
        // becomes one when inflate cannot go on either and returns Z_BUF_ERROR.
        atEof = n == 0;
      }
      int r = inflate(&zs, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        memberEnd = 1;
        break;
      }
      if ((r == Z_BUF_ERROR && atEof) || (r != Z_OK && r != Z_BUF_ERROR)) {
        e->Set(E_FATAL, kInflate);  // damaged, or the stream stops early
        break;
      }
    }
    // With len 100, produced 40 and 25 bytes still free, this pass added 35.
    int n = len - produced - (int)zs.avail_out;
    crc = (uint32_t)crc32(crc, (const Bytef *)out + produced, (uInt)n);
    size += (uint32_t)n;
    produced += n;
    if (!memberEnd || e->Test()) break;
    CheckTrailer(e);
    if (e->Test()) break;
    // Members follow one another (cat a.gz b.gz): read on through each,
    // as gunzip does. Only the end of the file, or nothing but zero bytes
    // up to it, ends the stream.
    Error next;
    NextMember(&next);
    if (next.Test()) {
      // The members read so far are whole and checked: they are
      // delivered, and what follows them fails the next read.
      if (!produced) *e = next;
      if (produced) {
        pending = next;
        streamEnd = 1;
      }
      break;
    }
  }
  return e->Test() ? 0 : produced;
}

void Gzip::NextMember(Error *e) {
  // After zero padding only the end of the file is accepted; even a proper header there is an
  // error.
  int c = GetByte(e);
  if (c == 0) {
    while ((c = GetByte(e)) == 0) {
    }
    if (c > 0) e->Set(E_FATAL, kMagic);
    c = -1;
  }
  if (c < 0 || e->Test()) {
    streamEnd = 1;
    return;
  }
  // The reset leaves next_in and avail_in alone, so bytes of the next member that are already in
  // buf are kept.
  if (inflateReset(&zs) != Z_OK) {
    e->Set(E_FATAL, kInflate);
    return;
  }
  ReadHeader(c, e);
}

// GzipIO

GzipIO::~GzipIO() {}

void GzipIO::WriteB(const char *p, int len, Error *e) {
  FileSys::WriteFully(fd, p, len, name, e);
}

int GzipIO::ReadB(char *p, int len, Error *e) {
  ssize_t n;
  while ((n = read(fd, p, (size_t)len)) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    e->Sys("read", name.Text());
    return -1;
  }
  return (int)n;
}

// FileIOGzip

FileIOGzip::~FileIOGzip() {
  Cleanup();
  delete gzip;
}

void FileIOGzip::Open(FileOpenMode m, Error *e) {
  FileIOBinary::Open(m, e);
  if (e->Test()) return;
  delete gzip;
  gzip = new GzipIO(fd, path);
}

void FileIOGzip::Write(const char *buf, int len, Error *e) {
  if (gzip) gzip->WriteA(buf, len, e);
}

int FileIOGzip::Read(char *buf, int len, Error *e) {
  int n = gzip ? gzip->ReadA(buf, len, e) : 0;
  // ReadA answers 0 both at the end and on failure; -1 tells the caller which it was.
  return e->Test() ? -1 : n;
}

void FileIOGzip::Close(Error *e) {
  // Finish needs the open descriptor for the last data and the trailer, so it precedes the base
  // Close.
  if (gzip && isOpen && mode == FOM_WRITE) gzip->Finish(e);
  delete gzip;
  gzip = nullptr;
  FileIOBinary::Close(e);
}
