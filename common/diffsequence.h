// Files seen as sequences of units (lines or words), each with a hash,
// for the diff engine and the three-way merge.
#pragma once

#include <cstdint>
#include <cstdio>

#include "readfile.h"

// A file split into units. Unit i runs from Offset(i) to Offset(i + 1);
// the table has one extra entry holding the end of the last unit.
class Sequence {
 public:
  Sequence();
  virtual ~Sequence();
  Sequence(const Sequence &) = delete;
  Sequence &operator=(const Sequence &) = delete;

  // Reads the file and builds the unit table. On failure e is set and the
  // sequence is empty.
  virtual void EnterLines(const char *path, Error *e) = 0;

  // Copies units from `line` up to `toLine` into buf (at most size bytes,
  // whole units while they fit, else part of the current unit) with the
  // line-end translation of lineType, advancing `line` past each unit
  // copied whole. A unit copied in parts resumes where the last call
  // stopped. Returns the bytes written; 0 once `line` reaches `toLine`.
  virtual int CopyLines(int &line, int toLine, char *buf, int size, int lineType);

  int Lines() const { return count; }
  uint32_t Hash(int i) const { return table[i].hash; }
  int64_t Offset(int i) const { return table[i].offset; }
  int64_t Length(int i) const { return table[i + 1].offset - table[i].offset; }
  int64_t Length(int i, int j) const { return table[j].offset - table[i].offset; }
  int64_t LengthLeft(int i) const { return table[count].offset - table[i].offset; }
  void SeekLine(int i) { file.Seek((long)table[i].offset); }
  // The bytes of unit i, Length(i) of them.
  const char *Text(int i) const { return file.Text() + table[i].offset; }

  int ProbablyEqual(int i, const Sequence *o, int j) const {
    return table[i].hash == o->table[j].hash && Length(i) == o->Length(j);
  }
  // Hash, length and every byte equal.
  int Equal(int i, const Sequence *o, int j) const;

  // Writes units from..to-1 to out in pieces of at most 1024 bytes.
  void Dump(FILE *out, int from, int to, int lineType);

  // How often the unit table has grown (for tests of its sizing).
  int Grown() const { return grows; }

 protected:
  // Maps the file for the subclass's splitting; false on error.
  bool Load(const char *path, Error *e);
  const char *Data() const { return file.Text(); }
  int64_t Size() const { return file.Size(); }
  // Adds a unit starting at offset with the given hash.
  void AddUnit(uint32_t hash, int64_t offset) {
    if (count + 1 >= capacity) Grow(offset);
    table[count].hash = hash;
    table[count].offset = offset;
    ++count;
  }
  // Closes the table: the extra entry gets the end of the last unit.
  void EndUnits(int64_t end);
  void Reset();

  static uint32_t HashStep(uint32_t h, char c) {
    return (uint32_t)(int32_t)(signed char)c + 3u * h;
  }

 private:
  struct Unit {
    int64_t offset;
    uint32_t hash;
  };
  void Grow(int64_t seen);

  ReadFile file;  // its cursor is where CopyLines goes on
  Unit *table;
  int count;
  int capacity;
  int grows;
};

// Units are lines: each ends after a newline; the last ends at the end of
// the file with or without one.
class LineSequence : public Sequence {
 public:
  void EnterLines(const char *path, Error *e) override;
};

// Units are words: each ends after a white-space byte, which belongs to the
// word before it; the unit after the last white space counts if not empty.
class WordSequence : public Sequence {
 public:
  void EnterLines(const char *path, Error *e) override;
};

// A line sequence read as a cursor by the three-way merge: a current line
// and the line-end translation applied when copying.
class DiffFfile : public LineSequence {
 public:
  explicit DiffFfile(int lineType = 0) : current(0), lineType(lineType) {}

  int Current() const { return current; }
  void SetCurrent(int l) {
    current = l;
    if (l < Lines()) SeekLine(l);
  }
  int LineType() const { return lineType; }
  // Copies from the current line toward toLine, advancing it.
  int Copy(int toLine, char *buf, int size) {
    return CopyLines(current, toLine, buf, size, lineType);
  }

 private:
  int current;
  int lineType;
};
