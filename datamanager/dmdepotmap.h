// The depots of one connection: which depot paths exist, where each local
// depot keeps its archive files, and which depots are remote.
#pragma once

#include <vector>

#include "error.h"
#include "maplist.h"
#include "strbuf.h"

class DbPipe;
class DbRecordArray;
class DbTable;
class DmHandle;
class DmRemoteDepots;
class Lbr;
class MapApi;
struct DmrRev;

struct ErrDmDepotMap {
  static const ErrorId NotInDepotMap;  // fatal "Can't find %1 in depot map!"
  static const ErrorId NoArchive;      // fatal "Can't map %1 to archive!"
};

class DmDepotMap {
 public:
  // Reads the depots (the default depot "depot" included when it has no
  // row). Built once per connection, after the handle and journal; depots
  // made or deleted later in the connection are not seen.
  DmDepotMap(DmHandle *h, Error *e);
  ~DmDepotMap();
  DmDepotMap(const DmDepotMap &) = delete;
  DmDepotMap &operator=(const DmDepotMap &) = delete;

  // A scan of a revision table (not owned; locked by the caller) across
  // the depots, keyed by `keyField` ("REdfile"). A remote depot's line
  // reads the other server's table over its connection.
  DbPipe *TablePipe(const char *keyField, DbTable *table, const char *selector);
  // Reads ahead the remote revision rows a scan of the revision table by
  // `scan` (side `dir`) positions at, before the caller takes its locks
  // (DmRemote::ReadAhead); DropReadAhead forgets them. A query that holds
  // its locks while it reads never waits for a remote so.
  void ReadAhead(const MapApi *scan, int dir);
  void DropReadAhead();

  // The archive of a revision (a new object the caller deletes), or null
  // with the fatal NotInDepotMap / NoArchive. A remote depot's revision
  // is read from the other server.
  Lbr *MapToArchive(const DmrRev *rev, Error *e);
  // The depot of that path is remote; a path in no depot is not.
  int IsRemote(const StrPtr &path) const;
  // TablePipe without a selector reads the path's rows from this
  // server's own table.
  int ReadsLocally(const StrPtr &path) const;

  // Line i is depot i of Depots(): //name/... -> //name/... for a local
  // depot, //name/... -> DPmap for a remote one.
  const MapList *DepotMap() const { return &depotMap; }
  // //name/... -> DPmap for each local depot, later depots tried first.
  const MapList *ArchiveMap() const { return &archiveMap; }
  // db.depot rows in name order; null when reading them failed.
  const DbRecordArray *Depots() const { return depots; }

 private:
  // The depot of the first depotMap line matching path, or -1.
  int DepotIndex(const StrPtr &path) const;

  MapList archiveMap;
  MapList depotMap;
  DbRecordArray *depots;
  // The connections to remote depots, made on first use; remoteEntry[i]
  // is depot i's entry, -1 for a local depot.
  DmRemoteDepots *remotes;
  std::vector<int> remoteEntry;
};

// Reads ahead for the life of a query's constructor: declared before the
// query's lock holder, so the rows go after the locks.
class DmRemoteReadAhead {
 public:
  DmRemoteReadAhead(DmDepotMap *d, const MapApi *scan, int dir = 0) : depots(d) {
    if (depots) depots->ReadAhead(scan, dir);
  }
  ~DmRemoteReadAhead() {
    if (depots) depots->DropReadAhead();
  }
  DmRemoteReadAhead(const DmRemoteReadAhead &) = delete;
  DmRemoteReadAhead &operator=(const DmRemoteReadAhead &) = delete;

 private:
  DmDepotMap *depots;
};
