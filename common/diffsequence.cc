#include "diffsequence.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "error.h"

void DiffFileMap::Open(const char *path, Error *e) {
  Close();
  int f = open(path, O_RDONLY | O_CLOEXEC);
  if (f < 0) {
    e->Sys("open for read", path);
    return;
  }
  off_t end = lseek(f, 0, SEEK_END);
  if (end < 0) {
    e->Sys("open for read", path);
    close(f);
    return;
  }
  if (end > 0) {
    void *m = mmap(nullptr, (size_t)end, PROT_READ, MAP_PRIVATE, f, 0);
    if (m == MAP_FAILED) {
      e->Sys("mmap", path);
      close(f);
      return;
    }
    data = (char *)m;
  }
  fd = f;
  size = end;
}

void DiffFileMap::Close() {
  if (data) munmap(data, (size_t)size);
  if (fd >= 0) close(fd);
  data = nullptr;
  fd = -1;
  size = 0;
}

int DiffTextcpy(char *dst, int dstLen, const char *src, int64_t srcLen, int lineType,
                int64_t *used) {
  int64_t n = srcLen < dstLen ? srcLen : dstLen;
  if (n < 0) n = 0;
  if (lineType == 0) {
    memcpy(dst, src, (size_t)n);
    *used = n;
    return (int)n;
  }
  int64_t in = 0;
  int out = 0;
  while (in < srcLen && out < dstLen) {
    char c = src[in++];
    if (c == '\r') {
      if (lineType == 1) {
        c = '\n';
      } else if (in < srcLen && src[in] == '\n') {
        ++in;
        c = '\n';
      }
    }
    dst[out++] = c;
  }
  *used = in;
  return out;
}

Sequence::Sequence() : table(nullptr), count(0), capacity(0), grows(0), pos(0) {}

Sequence::~Sequence() { free(table); }

void Sequence::Reset() {
  map.Close();
  free(table);
  table = nullptr;
  count = capacity = grows = 0;
  pos = 0;
}

bool Sequence::Load(const char *file, Error *e) {
  Reset();
  map.Open(file, e);
  if (e->Test()) {
    EndUnits(0);
    return false;
  }
  return true;
}

// The first size is a guess from the file size; the second uses the line
// length seen so far; after that the table doubles.
void Sequence::Grow(int64_t seen) {
  int64_t want;
  int64_t fileSize = map.Size();
  if (grows == 0 && capacity == 0) {
    want = fileSize / 32 + 200;
  } else if (grows == 1) {
    int64_t avg = count ? seen / count : 1;
    if (avg < 1) avg = 1;
    want = fileSize / 10 * 13 / avg;
    if (want <= capacity) want = (int64_t)capacity * 2;
  } else {
    want = (int64_t)capacity * 2;
  }
  if (want < count + 2) want = count + 2;
  if (want > INT_MAX / 2) want = INT_MAX / 2;
  Unit *t = want > count + 1 ? (Unit *)realloc(table, (size_t)want * sizeof(Unit)) : nullptr;
  if (!t) {
    fputs("out of memory!\n", stderr);
    abort();
  }
  table = t;
  capacity = (int)want;
  ++grows;
}

void Sequence::EndUnits(int64_t end) {
  if (count + 1 > capacity || !table) Grow(end);
  table[count].offset = end;
  table[count].hash = 0;
  pos = table[0].offset;
}

int Sequence::Equal(int i, const Sequence *o, int j) const {
  if (!ProbablyEqual(i, o, j)) return 0;
  return memcmp(Text(i), o->Text(j), (size_t)Length(i)) == 0;
}

int Sequence::CopyLines(int &line, int toLine, char *buf, int size, int lineType) {
  if (toLine > count) toLine = count;
  if (line < 0 || line >= toLine || size <= 0) return 0;

  int64_t start = pos;
  if (start < table[line].offset || start >= table[line + 1].offset) start = table[line].offset;
  int64_t room = start + size;

  // The last unit boundary within reach: whole units go in one copy.
  int lo = line, hi = toLine;
  while (lo < hi) {
    int mid = lo + (hi - lo + 1) / 2;
    if (table[mid].offset <= room)
      lo = mid;
    else
      hi = mid - 1;
  }

  int64_t used;
  int n;
  if (lo > line) {
    n = DiffTextcpy(buf, size, Data() + start, table[lo].offset - start, lineType, &used);
    line = lo;
    pos = table[lo].offset;
    return n;
  }

  // The current unit does not fit: copy as much of it as the buffer takes.
  // The translation reads to the unit's end so that a CR LF pair is
  // never split.
  n = DiffTextcpy(buf, size, Data() + start, table[line + 1].offset - start, lineType, &used);
  pos = start + used;
  if (pos >= table[line + 1].offset) ++line;
  return n;
}

void Sequence::Dump(FILE *out, int from, int to, int lineType) {
  char buf[1024];
  int l = from;
  if (l < count) SeekLine(l);
  int n;
  while ((n = CopyLines(l, to, buf, sizeof buf, lineType)) > 0) fwrite(buf, 1, (size_t)n, out);
}

void LineSequence::EnterLines(const char *file, Error *e) {
  if (!Load(file, e)) return;
  const char *d = Data();
  int64_t size = Size();
  int64_t start = 0;
  uint32_t h = 0;
  for (int64_t i = 0; i < size; ++i) {
    char c = d[i];
    h = HashStep(h, c);
    if (c == '\n') {
      AddUnit(h, start);
      start = i + 1;
      h = 0;
    }
  }
  if (start < size) AddUnit(h, start);
  EndUnits(size);
}

static inline bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void WordSequence::EnterLines(const char *file, Error *e) {
  if (!Load(file, e)) return;
  const char *d = Data();
  int64_t size = Size();
  int64_t start = 0;
  uint32_t h = 0;
  for (int64_t i = 0; i < size; ++i) {
    char c = d[i];
    h = HashStep(h, c);
    if (IsWhite(c)) {
      AddUnit(h, start);
      start = i + 1;
      h = 0;
    }
  }
  // A final word counts whatever its hash; only an empty one is dropped.
  if (start < size) AddUnit(h, start);
  EndUnits(size);
}
