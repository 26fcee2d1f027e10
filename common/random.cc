// Unpredictable bytes from the operating system, for tokens a peer must not guess (a password
// challenge).

#include "random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace {

// For a kernel without getrandom.
int ReadUrandom(unsigned char *buf, int length) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  int got = 0;
  while (got < length) {
    ssize_t n = read(fd, buf + got, (size_t)(length - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (int)n;
  }
  // The close may change errno, and the caller still reports the failed read with Sys, so the
  // value is put back.
  int saved = errno;
  close(fd);
  errno = saved;
  return got == length;
}

}  // namespace

void RandomBytes(unsigned char *buf, int length, Error *e) {
  if (e->Test()) return;
  int got = 0;
  while (got < length) {
    ssize_t n = getrandom(buf + got, (size_t)(length - got), 0);
    // A signal interrupted the wait before this call delivered anything; the same range is asked
    // for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOSYS) {
      // Bytes already filled are kept: only the remainder is requested from the device.
      if (ReadUrandom(buf + got, length - got)) return;
      e->Sys("read", "/dev/urandom");
      return;
    }
    if (n <= 0) {
      e->Sys("getrandom", "random bytes");
      return;
    }
    got += (int)n;
  }
}

void RandomHex(int length, StrBuf *out, Error *e) {
  static const char kHex[] = "0123456789abcdef";
  unsigned char buf[64];
  while (length > 0 && !e->Test()) {
    // Works in pieces of at most 64 bytes: a length of 100 takes 64, then 36. Digits appended
    // before a later piece fails stay in out.
    int n = length < (int)sizeof buf ? length : (int)sizeof buf;
    RandomBytes(buf, n, e);
    if (e->Test()) return;
    for (int i = 0; i < n; i++) {
      // High half first: 0xa7 gives a, then 7.
      char two[2] = {kHex[buf[i] >> 4], kHex[buf[i] & 15]};
      out->Append(two, 2);
    }
    length -= n;
  }
}
