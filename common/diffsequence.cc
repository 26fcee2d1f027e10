// Files seen as sequences of units (lines or words), each with a hash, for the diff engine and the
// three-way merge.

#include "diffsequence.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "charclass.h"
#include "error.h"

Sequence::Sequence() : table(nullptr), count(0), capacity(0), grows(0) {}

Sequence::~Sequence() {
  free(table);
}

void Sequence::Reset() {
  file.Close();
  free(table);
  table = nullptr;
  count = capacity = grows = 0;
}

bool Sequence::Load(const char *path, Error *e) {
  Reset();
  file.Open(path, e);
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
  int64_t fileSize = file.Size();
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
  file.Seek(0);
}

int Sequence::Equal(int i, const Sequence *o, int j) const {
  if (!ProbablyEqual(i, o, j)) return 0;
  return memcmp(Text(i), o->Text(j), (size_t)Length(i)) == 0;
}

int Sequence::CopyLines(int &line, int toLine, char *buf, int size, int lineType) {
  if (toLine > count) toLine = count;
  if (line < 0 || line >= toLine || size <= 0) return 0;

  int64_t start = file.Tell();
  if (start < table[line].offset || start >= table[line + 1].offset) {
    start = table[line].offset;
    file.Seek((long)start);
  }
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
  if (lo > line) {
    int n = file.Textcpy(buf, size, (int)(table[lo].offset - start), lineType);
    line = lo;
    return n;
  }

  // The current unit does not fit: copy as much of it as the buffer takes.
  // The translation may read to the unit's end, so a CR LF pair is never
  // split.
  int64_t rest = table[line + 1].offset - start;
  int n = file.Textcpy(buf, size, rest > INT_MAX ? INT_MAX : (int)rest, lineType);
  if (file.Tell() >= table[line + 1].offset) ++line;
  return n;
}

void Sequence::Dump(FILE *out, int from, int to, int lineType) {
  char buf[1024];
  int l = from;
  if (l < count) SeekLine(l);
  int n;
  while ((n = CopyLines(l, to, buf, sizeof buf, lineType)) > 0) fwrite(buf, 1, (size_t)n, out);
}

void LineSequence::EnterLines(const char *path, Error *e) {
  if (!Load(path, e)) return;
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

void WordSequence::EnterLines(const char *path, Error *e) {
  if (!Load(path, e)) return;
  const char *d = Data();
  int64_t size = Size();
  int64_t start = 0;
  uint32_t h = 0;
  for (int64_t i = 0; i < size; ++i) {
    char c = d[i];
    h = HashStep(h, c);
    if (IsCSpace(c)) {
      AddUnit(h, start);
      start = i + 1;
      h = 0;
    }
  }
  // A final word counts whatever its hash; only an empty one is dropped.
  if (start < size) AddUnit(h, start);
  EndUnits(size);
}
