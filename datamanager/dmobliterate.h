// Obliterate: removing file revisions and every row that refers to them.
// A branched, integrated or imported revision may share the archive
// revision of its source (a lazy copy), so the command works in steps:
//   1. DmSnap lists the lazy copies whose archive an obliterated revision
//      owns; the command gives each its own copy of the content;
//   2. DmObliterate lists the obliterated revisions that own their
//      archive, taken before any row goes;
//   3. DmObliterate::DeleteRecords deletes (or counts) the rows;
//   4. only when that succeeded, the command purges the archive
//      revisions of step 2: a failure part-way never leaves a revision
//      row without its archive.
#pragma once

#include <vector>

#include "dbrows.h"
#include "error.h"
#include "strbuf.h"

class DbXact;
class DmPathMaps;

// Whether the revision owns its archive revision (else it is a lazy copy
// of the revision whose archive it names).
int DmIsRevOwner(const DmrRev &r);

struct DmpSnap {
  DmrRev copy;   // the lazy copy
  DmrRev owner;  // the obliterated revision whose archive it shares
};

class DmSnap {
 public:
  DmSnap(DmPathMaps *maps, Error *e);
  const DmpSnap *Next();
  // "FILE#REV - copy from AFILE AREV".
  static void Format(const DmpSnap &r, StrBuf *out);

 private:
  std::vector<DmpSnap> results;
  int next = 0;
};

class DmObliterate {
 public:
  DmObliterate(DmPathMaps *maps, Error *e);
  const DmrRev *Next();
  void Rewind() { next = 0; }
  // "FILE#REV - purged".
  static void Format(const DmrRev &r, StrBuf *out);

  // Deletes the have, label, integration, opened-file, resolve and
  // revision rows of the argument's revisions (only counts them without
  // doDelete), under write locks on all eight tables. Pending resolves
  // whose source or base revision goes are deleted too and counted as
  // integration. The rows of one file go in one transaction: a process
  // killed part-way leaves each file with all its rows or none. Answers
  // 1 with the summary line, 0 with "No records to delete." or on error.
  int DeleteRecords(int doDelete, StrBuf *out, Error *e);

 private:
  enum { kClient, kLabel, kIntegration, kOpened, kRevision, kKinds };
  // Counts the rows into counts (by kind) and, with doDelete, deletes
  // them file by file inside xact, committing between files.
  void CountOrDelete(int doDelete, DbXact *xact, int *counts, Error *e);

  DmPathMaps *maps;
  std::vector<DmrRev> results;
  int next = 0;
};
