// The holders of keys and values passed to and from the B-tree: BTDBT and BTKeyHolder.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "btree.h"

// Holds keys and values as sized byte strings. BTDBT either points at the caller's bytes or keeps
// a copy in a buffer it reuses; BTKeyHolder keeps its own copy. Either is filled whole by Set, or
// by SetSize and then WriteAt piece by piece.
char BTDBT::empty[1] = {0};

int BTDBT::BytesCompare(const char *a, int alen, const char *b, int blen) {
  int n = alen < blen ? alen : blen;
  int c = n ? memcmp(a, b, (size_t)n) : 0;
  // On a shared prefix the shorter string sorts first: "ab" against "abc" gives 2 - 3 = -1.
  if (c) return c;
  return alen - blen;
}

int BTDBT::SetSize(int n) {
  if (n < 0) return 1;
  if (!buf || cap < n + 1) {
    // At least doubles: with cap 10, n = 10 needs 11 bytes and gets 20. Old contents are not
    // carried over.
    int ncap = n + 1 > 2 * cap ? n + 1 : 2 * cap;
    char *nb = new char[(size_t)ncap];
    delete[] buf;
    buf = nb;
    cap = ncap;
  }
  buf[n] = 0;
  ptr = buf;
  len = n;
  return 0;
}

int BTDBT::WriteAt(int off, int n, const char *src) {
  // Borrowed bytes (ptr != buf) are refused, so the caller's memory is never written.
  if (off < 0 || n < 0 || off + n > len || ptr != buf) return 1;
  memcpy(buf + off, src, (size_t)n);
  return 0;
}

void BTDBT::Set(int copy, int n, const char *p) {
  if (n <= 0) {
    ptr = empty;
    len = 0;
    return;
  }
  if (!copy) {
    ptr = p;
    len = n;
    return;
  }
  // SetSize could free the buffer p points into.
  if (p >= buf && buf && p < buf + cap) {
    // Copying our own bytes: move them to the front.
    memmove(buf, p, (size_t)n);
    buf[n] = 0;
    ptr = buf;
    len = n;
    return;
  }
  SetSize(n);
  memcpy(buf, p, (size_t)n);
}

int BTDBT::ReadAt(int off, int n, char *dst) const {
  // An empty value accepts any range and leaves dst untouched.
  if (!len) return 0;
  if (off < 0 || n < 0 || off + n > len) return 1;
  memcpy(dst, ptr + off, (size_t)n);
  return 0;
}

int BTDBT::Compare(const char *p, int n) const {
  if (!cmp) {
    fprintf(stderr, "compare without func!\n");
    exit(-1);
  }
  return cmp(ptr, len, p, n);
}

int BTKeyHolder::SetSize(int n) {
  if (n < 0) return 1;
  bytes.assign((size_t)n, '\0');
  return 0;
}

int BTKeyHolder::WriteAt(int off, int n, const char *src) {
  if (off < 0 || n < 0 || (size_t)(off + n) > bytes.size()) return 1;
  memcpy(&bytes[(size_t)off], src, (size_t)n);
  return 0;
}

// Ignores the copy flag: the bytes are copied either way.
void BTKeyHolder::Set(int, int n, const char *p) {
  if (n <= 0)
    bytes.clear();
  else
    bytes.assign(p, (size_t)n);
}

int BTKeyHolder::ReadAt(int off, int n, char *dst) const {
  if (bytes.empty()) return 0;
  if (off < 0 || n < 0 || (size_t)(off + n) > bytes.size()) return 1;
  memcpy(dst, bytes.data() + off, (size_t)n);
  return 0;
}

int BTKeyHolder::Compare(const char *, int) const {
  fprintf(stderr, "Can't compare using key holder\n");
  exit(-1);
}
