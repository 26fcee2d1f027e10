// The data manager's own query stages: recurring chains over the tables
// packaged as single pipes for the report queries and file operations.
// The command's DmPathMaps supplies the maps (pathRHS, LimitLHS,
// LimitMap) and the revision elements; a stage reads them while it runs,
// so the DmPathMaps (with the same argument set) must outlive the stage.
// Tables are not owned and stay locked by the caller while the chain is
// read.
#pragma once

#include "dbpipe.h"
#include "dbpipeback.h"
#include "dbpipejoin.h"
#include "dbpipemap.h"
#include "dbrows.h"

class DmPathMaps;
struct DmWindow;

struct ErrDmPipe {
  static const ErrorId TooTwisted;  // fatal "Client map too twisted for directory list."
};

// Empty-result reasons of the stages.
extern const char *const kDmReasonNoSuchFiles;    // "no such file(s)"
extern const char *const kDmReasonNotOnClient;    // "file(s) not on client"
extern const char *const kDmReasonNotOpened;      // "file(s) not opened on this client"
extern const char *const kDmReasonNotOpenedEdit;  // "file(s) not opened for edit"

// The revisions of its input (db.rev records) that the argument's
// revision elements select, each element wrapping the chain in the
// restriction of its kind. For allowance 2 or 3 only the first (highest)
// revision per file passes, unless an element already pins one per file.
// Owns the input; have and label are the command's tables.
//
// A #have or @client element looks the revisions up in a client's have
// rows (keyed by client file). Given the query's window (its input then
// rises by file, and no other stage reads db.have while the chain is
// read), a lone such element checks once for the command whether those
// rows' depot files rise with their client files, and if so reads them
// on from the row before each window's first file; otherwise, or without
// a window, it sorts them by depot file when it is built, and with a
// window sets it to one.
class DmPipeRev : public DbPipeThru {
 public:
  DmPipeRev(DbPipe *revScan, DbTable *have, DbTable *label, DmPathMaps *maps,
            DmWindow *window = nullptr);
};

// db.rev records whose action is not delete. Counts.
class DmPipeRevNodelete : public DbPipeThru {
 public:
  explicit DmPipeRevNodelete(DbPipe *in) : DbPipeThru(in) {}
  int Get(void *rec, Error *e) override;
};

// This client's db.have rows inside the argument and the protections.
class DmPipeHave : public DbPipeThru {
 public:
  DmPipeHave(DbTable *have, DmPathMaps *maps);
};

// This client's db.working rows inside the argument and the protections.
class DmPipeWorking : public DbPipeThru {
 public:
  DmPipeWorking(DbTable *working, DmPathMaps *maps)
      : DmPipeWorking(working, maps, kDmReasonNotOpened) {}

 protected:
  DmPipeWorking(DbTable *working, DmPathMaps *maps, const char *reason);
};

// The files of DmPipeWorking opened for edit or integrate. Counts.
class DmPipeWorkingEdit : public DmPipeWorking {
 public:
  DmPipeWorkingEdit(DbTable *working, DmPathMaps *maps);
  int Get(void *rec, Error *e) override;
};

// One record per directory of a listing: the input's records with the
// source path translated through the map (direction 0) into newField. A
// translation holding "///" names a directory (cut there); the input is
// then positioned past the rest of that directory. More than 10000
// directories: the fatal TooTwisted. The map is not owned.
class DmPipeDirs : public DbPipeThru {
 public:
  DmPipeDirs(DbPipe *in, const MapApi *map, const char *pathField, const char *newField);
  ~DmPipeDirs() override;
  int Get(void *rec, Error *e) override;

 private:
  const DbField *source;
  const DbField *target;
  const DbRecord *inSchema;
  void *work;
  int dirs;
};

// The change number (one column, REchange) of each revision the argument
// selects, in revision order, with repeats; with follow, also those of the
// sources integrations brought in, to any depth. window: as DmPipeRev's.
DbPipe *DmPipeChangeNumbers(DbTable *have, DbTable *label, DbTable *integed, DbTable *rev,
                            DmPathMaps *maps, int follow, DmWindow *window = nullptr);

// The distinct change numbers (one column, REchange; highest first) of the
// revisions the argument selects, bounded by the command's maximum
// results; with follow set, also the changes of the source revisions that
// integrations brought into them, to any depth.
class DmPipeChanges : public DbPipeThru {
 public:
  DmPipeChanges(DbTable *have, DbTable *label, DbTable *integed, DbTable *rev, DmPathMaps *maps,
                int follow);
};

// A thru stage that keeps a copy of the last record it passed: lets a
// stage above a substitution see the left record being substituted.
class DmPipeTap : public DbPipeThru {
 public:
  explicit DmPipeTap(DbPipe *in) : DbPipeThru(in), last(in->Schema()->NewRecord()) {}
  ~DmPipeTap() override { schema->FreeRecord(last); }
  int Get(void *rec, Error *e) override;
  const void *Last() const { return last; }

 private:
  void *last;
};

// For each (fed-back) revision, the db.integed rows that brought revisions
// into it: INtfile = REdfile, INetrev = RErev and INhow one of merge,
// branch, copy, delete or edit from.
class DmPipeChanges1 : public DbPipeSubst {
 public:
  DmPipeChanges1(DbPipe *left, DbPipe *right, const char *keySpec);
  int Get(void *rec, Error *e) override;

 private:
  const DmPipeTap *Tap() const { return (const DmPipeTap *)input; }
  const DbField *leftRev;
};

// For each integration row, the revisions of its source file inside its
// range: INsfrev < RErev <= INefrev.
class DmPipeChanges2 : public DbPipeSubst {
 public:
  DmPipeChanges2(DbPipe *left, DbPipe *right, const char *keySpec);
  int Get(void *rec, Error *e) override;

 private:
  const DmPipeTap *Tap() const { return (const DmPipeTap *)input; }
};

// What is still to integrate or resolve: each requested range (records of
// the db.resolve layout) cut by the ranges already recorded for the same
// pair (db.resolve or db.integed rows, probed with probeSpec). Owns both
// inputs. Counts.
class DmIntegFilter : public DbPipeThru {
 public:
  DmIntegFilter(DbPipe *requested, DbPipe *recorded, const char *probeSpec);
  ~DmIntegFilter() override;
  int Get(void *rec, Error *e) override;

 private:
  DbPipeProbe *probe;
  void *credit;
};

// Emits one synthesized db.resolve record for the source given to Set,
// then nothing until the next Set. No reason; not positionable.
class DmResolveOpen : public DbPipe {
 public:
  // donor: the db.resolve schema.
  explicit DmResolveOpen(const DbRecord *donor) : DbPipe(donor), pending(0) {}
  // The working row (of the opened file) is copied.
  void Set(const DmrWorking &source, int rev1, int rev2);
  int Get(void *rec, Error *e) override;
  const char *Reason(int) override { return nullptr; }

 private:
  DmrWorking source;
  int rev1 = 0;
  int rev2 = 0;
  int pending;
};
