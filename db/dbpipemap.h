// Map stages: put a mapping table into a pipe chain. A scan that visits
// only the key ranges the table can match, filters on whether the table
// covers a record's path (or, for a path that is itself a pattern, meets
// it), a translation of a path into a new column, and a switch that reads
// each key from the input that a table line picks.
//
// The tables belong to the data manager; these stages see them through
// MapApi and never own them.
#pragma once

#include "dbpipe.h"
#include "mapapi.h"

// Base of the map stages: the table (may be null), the side the path is
// on (0 left, 1 right) and the path column. The reason is the table's own
// when it has one, else the one given. Forwards like a thru stage.
class DbPipeMap : public DbPipeThru {
 public:
  DbPipeMap(DbPipe *in, const char *pathField, const MapApi *map, int dir, const char *reason);

 protected:
  void Replace(const MapApi *m);
  StrRef Path(const void *rec) const { return StrRef(path->GetData(rec), path->GetLength(rec)); }

  const MapApi *map;
  int dir;
  const char *givenReason;
  const DbField *path;
};

// Visits, in prefix order, only the key ranges under the table's fixed
// prefixes: the input (positionable, ordered by the path) is positioned
// once per prefix and once per subdirectory that a directory-only prefix
// skips; records between prefixes are never read. Without a table it
// yields nothing. Counts.
class DbPipeMapScan : public DbPipeMap {
 public:
  DbPipeMapScan(DbPipe *in, const char *pathField, const MapApi *map, int dir, const char *reason);
  ~DbPipeMapScan() override;

  int Get(void *rec, Error *e) override;
  void Position(const void *key) override;
  // Replaces the table and starts over at its first prefix.
  void SetMap(const MapApi *m);

 private:
  void Restart();

  MapPrefixes *prefixes;
  int index;  // current prefix
  int flag;   // 1: the prefix matches below its directory too
  int state;
  int lastCompare;
  void *work;      // lowest values; the path column holds the current prefix
  void *skip;      // lowest values; positions past a skipped subdirectory
  DbRecord order;  // the path column alone
};

// Passes records whose path the table maps (the deciding line is not an
// unmap). Without a table, nothing. Counts.
class DbPipeMapCheck : public DbPipeMap {
 public:
  DbPipeMapCheck(DbPipe *in, const char *pathField, const MapApi *map, int dir, const char *reason)
      : DbPipeMap(in, pathField, map, dir, reason) {}
  int Get(void *rec, Error *e) override;
  void SetMap(const MapApi *m) { Replace(m); }
};

// Passes records whose path, taken as a pattern, meets the table's side.
// Without a table, nothing. Counts.
class DbPipeMapJoin : public DbPipeMap {
 public:
  DbPipeMapJoin(DbPipe *in, const char *pathField, const MapApi *map, int dir, const char *reason)
      : DbPipeMap(in, pathField, map, dir, reason) {}
  int Get(void *rec, Error *e) override;
};

// Passes records whose path the table translates, with the translation in
// a new column (named newField, the path column's type) appended to the
// input's schema. Without a table, nothing. Counts.
class DbPipeMapTrans : public DbPipeMap {
 public:
  DbPipeMapTrans(DbPipe *in, const char *pathField, const MapApi *map, int dir, const char *reason,
                 const char *newField);
  int Get(void *rec, Error *e) override;

 private:
  DbRecordLayout own;
  const DbField *target;
  StrBuf out;
};

// Reads each key from the input that the table picks: line i of the table
// (counted from the line tried first) selects inputs[i]. Position
// translates the key's path left to right and positions that input; Get
// translates each record's path back through the same line. Owns the
// inputs (one pipe may stand for several lines; each is deleted once).
// Output: the first input's columns, then the int column whichField (when
// named) holding the line's index. Does not count. REQUIRES n >= 1 and
// inputs of one schema.
class DbPipeSwitch : public DbPipe {
 public:
  DbPipeSwitch(DbPipe **inputs, int n, const char *pathField, const MapApi *map,
               const char *whichField);
  ~DbPipeSwitch() override;

  int Get(void *rec, Error *e) override;
  void Position(const void *key) override;
  // The first reason of the inputs, in order.
  const char *Reason(int n) override;

 private:
  DbPipe **inputs;
  int ninputs;
  const MapApi *map;
  const DbField *path;
  const DbField *which;
  DbRecordLayout own;
  const DbRecord *inSchema;
  void *work;
  StrBuf back;
  int index;
};
