// File status reports: the state of each file (fstat), the revisions an
// argument selects (files, print), what a client has (have), how the view
// maps an argument (where) and what is opened (opened).
#pragma once

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dmquery.h"
#include "dmrows.h"

class DmFstatCursor;
class DmRemoteReadAhead;
class MapList;

// One file of fstat: its selected revision, this client's have and
// working rows, which of the three hold data, its client path (through
// the view, set only when neither the have nor the working row names
// it), the range of other clients' opens, its pending resolves and its
// lock state.
struct DmpFstat {
  DmrRev rev;
  DmrHave have;
  DmrWorking working;
  int32_t headPresent = 0;
  int32_t havePresent = 0;
  int32_t openedPresent = 0;
  int32_t clientKnown = 0;
  StrBuf clientFile;
  int32_t firstOther = 0;
  int32_t endOthers = 0;
  int32_t unresolved = 0;
  int32_t lockState = 0;  // 0 none, 1 locked here, 2 locked by another client
};

// Which files fstat answers.
struct DmFstatOptions {
  bool changeGiven = false;  // only the revisions submitted in change
  int change = 0;
  bool mappedOnly = false;    // scans within the client view
  bool onClientOnly = false;  // only files the client has
  bool openedOnly = false;    // only files open on the client
};

// One of this client's tables under the argument (have or working), read
// a window of fstat at a time. A row the view maps a revision of the
// window onto (its client file is the view's translation of its depot
// file) is looked up by its client file; the others, strays (the view
// maps the depot file elsewhere now, or, joined in full, no revision of
// it is read from this server), are read once before the first window
// and kept by depot file: none on a client the view still describes.
class DmFstatRows {
 public:
  // cfile, dfile: the table's client and depot file columns; probe: fstat
  // probes the rows from the revisions; scan: the revision scan's map.
  DmFstatRows(DmPathMaps *maps, int table, const char *cfile, const char *dfile, int probe,
              const MapApi *scan);
  ~DmFstatRows();
  DmFstatRows(const DmFstatRows &) = delete;
  DmFstatRows &operator=(const DmFstatRows &) = delete;

  // Keeps the strays of `in` (the table under the argument; deleted).
  void ReadStrays(DbPipe *in, DbTable *rev, Error *e);
  // Back to the first window.
  void Restart() { strayAt = 0; }
  // The window's rows sorted by depot file: those of the revisions in
  // revs, and the strays up to the depot file `to` (all that remain when
  // null). The array lives until the next call.
  // clients[i]: the view's translation of revision i's file where
  // mapped[i].
  DbRecordArray *Window(DbTable *t, const DbRecordArray &revs, const std::vector<StrBuf> &clients,
                        const std::vector<char> &mapped, const StrPtr *to, Error *e);

 private:
  // The row passes the argument's maps and the right.
  int Selected(const void *row) const;
  int Regular(const void *row, DmFstatCursor *rev, Error *e);

  DmPathMaps *maps;
  const DbRecord *schema;
  const DbField *cfield;
  const DbField *dfield;
  int probe;
  const MapApi *scan;
  std::string spec;
  DbRecord order;
  DbRecordArray *strays = nullptr;
  int strayAt = 0;
  DbRecordArray *rows = nullptr;
  StrBuf work;
};

// Streamed a window of files at a time: the revisions are read window by
// window, each file joined with this client's have and working rows of
// the window (DmFstatRows) and with the opens of its window.
class DmFstat : public DmQuery {
 public:
  DmFstat(DmPathMaps *maps, const DmFstatOptions &o, Error *e);
  ~DmFstat() override;
  // The next file (reading the next window when this one is used up), or
  // null at the end or once e is set; its other opens follow through
  // NextLock.
  const DmpFstat *NextFile(Error *e);
  const DmrLocks *NextLock();
  void Format(const void *, StrBuf *out) const override { out->Clear(); }
  void CheckEmpty(const StrPtr *arg, Error *e) override;

 private:
  void ReadWindow(Error *e) override;
  // Reads the window's files into `files`; with counted, only counts
  // them onto it up to the maximum (past it e says "Request too large").
  void Walk(DbTable *const *t, int *counted, Error *e);
  // This window's revisions (a new array; null on error), their pipe kept
  // for the reasons.
  DbRecordArray *WindowRevisions(DbTable *const *t, Error *e);
  // The view's translation of each revision's file into clients, mapped.
  void TranslateWindow(const DbRecordArray &revs);

  DmPathMaps *maps;
  DmFstatOptions options;
  std::unique_ptr<DmRemoteReadAhead> ahead;
  int probe = 0;
  std::set<std::pair<std::string, int>> submitted;
  std::unique_ptr<DmFstatRows> haves;
  std::unique_ptr<DmFstatRows> opened;
  int begun = 0;                // the strays are read
  std::vector<StrBuf> clients;  // this window's revisions through the view
  std::vector<char> mapped;
  DbPipe *revTop = nullptr;  // this window's revisions, for the reasons
  // A deque: records are built in place and never moved (a DmpFstat
  // holds a dozen buffers, each copy of which allocates).
  std::deque<DmpFstat> files;
  size_t used = 0;  // files of this window
  DbRecordArray *others = nullptr;
  int nextOther = 0;
  int endOther = 0;
};

// db.rev rows the argument selects, in depot path order, streamed: read
// them with Next(e).
class DmFiles : public DmQuery {
 public:
  DmFiles(DmPathMaps *maps, Error *e);
  ~DmFiles() override;
  // "FILE#REV - ACTION change N (TYPE)".
  void Format(const void *rec, StrBuf *out) const override;

 private:
  void ReadWindow(Error *e) override;

  DmPathMaps *maps;
  std::unique_ptr<DmRemoteReadAhead> ahead;
};

// This client's db.have rows under the argument, streamed: read them with
// Next(e).
class DmHave : public DmQuery {
 public:
  DmHave(DmPathMaps *maps, Error *e);
  // The have line without its local path: "FILE#REV - ".
  void Format(const void *rec, StrBuf *out) const override;
  // "FILE#REV - LOCAL".
  void Format(const void *rec, const StrPtr &local, StrBuf *out) const;

 private:
  void ReadWindow(Error *e) override;

  DmPathMaps *maps;
};

// One line of the client view limited to the argument.
struct DmpWhere {
  int type = 0;  // 0 map, 1 unmap, 2 overlay
  StrBuf clientPath;
  StrBuf depotPath;
};

class DmWhere {
 public:
  explicit DmWhere(DmPathMaps *maps);
  // Fills w with the next line (oldest first): 1 while lines remain. A
  // path that fails the identifier rules is reported through e; the
  // record is still filled.
  int Next(DmpWhere *w, Error *e);
  // "[-+]DEPOT CLIENT LOCAL".
  void Format(const DmpWhere &w, const StrPtr &local, StrBuf *out) const;
  void CheckEmpty(const StrPtr *arg, Error *e) const;

 private:
  MapList *map;
  int next;
};

// An opened file with its locks row.
struct DmpOpened {
  DmrWorking working;
  DmrLocks locks;
};

// Which opened files the opened report lists.
struct DmOpenedOptions {
  bool allClients = false;   // every client's, not only this one's
  bool changeGiven = false;  // only those in change
  int change = 0;
};

// The files sorted by depot file and client, streamed a window of rows at
// a time. The working rows come by client file: a first pass splits the
// report's rows into runs, stretches of rows consecutive in the table
// whose (depot file, client) rise, and each window merges the runs on
// from where the window before left each of them. A client whose view
// keeps the depot order makes one run, one that reorders a run per
// stretch. The runs cover the table between their first rows, and a run
// found out of order when read (a file opened meanwhile) is split there.
class DmOpened : public DmQuery {
 public:
  DmOpened(DmPathMaps *maps, const DmOpenedOptions &o, Error *e);
  ~DmOpened() override;
  // "FILE#REV - ACTION change N (TYPE)[ by USER@CLIENT][ *locked*]".
  void Format(const void *rec, StrBuf *out) const override;
  void CheckEmpty(const StrPtr *arg, Error *e) override;

 private:
  friend class DmOpenedMerge;

  // The rows of one run yet to be read, and the key of the next of them.
  struct Run {
    StrBuf at;      // reading goes on at this client file
    int past = 0;   // or after it
    StrBuf end;     // the next run's first client file
    int endIn = 0;  // or the run's own last, which it holds
    StrBuf headDfile;
    StrBuf headClient;
    StrBuf headCfile;
  };

  void ReadWindow(Error *e) override;
  // The runs, from a pass over every row of the report.
  void FindRuns(DbTable *working, Error *e);
  // The report's rows of the input: with scan, the input is the table and
  // only the ranges the argument reaches are read.
  DbPipe *Selected(DbPipe *in, DbTable *working, int scan);

  DmPathMaps *maps;
  DmOpenedOptions options;
  int all;
  StrBuf client;
  StrBuf user;
  DmrWorking key;
  std::vector<Run> runs;
  std::vector<int> heap;              // the runs with rows left, least head first
  std::unique_ptr<DbPipe> firstPass;  // says why the result is empty
  int begun = 0;
  // The last row handed out: its depot file, client and client file.
  StrBuf lastDfile;
  StrBuf lastClient;
  StrBuf lastCfile;
};
