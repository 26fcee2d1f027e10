// The depots of one connection: which depot paths exist, where each local
// depot keeps its archive files, and which depots are remote.
#pragma once

#include "error.h"
#include "maplist.h"
#include "strbuf.h"

class DbPipe;
class DbRecordArray;
class DbTable;
class DmHandle;
class Lbr;
struct DmrRev;

struct ErrDmDepotMap {
  static const ErrorId NotInDepotMap;  // fatal "Can't find %1 in depot map!"
  static const ErrorId NoArchive;      // fatal "Can't map %1 to archive!"
  // A remote depot's archives are read through the remote-depot registry.
  static const ErrorId RemoteUnreadable;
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
  // the depots, keyed by `keyField` ("REdfile"). Remote depots are served
  // by the remote-depot registry; without one, their lines read nothing.
  DbPipe *TablePipe(const char *keyField, DbTable *table, const char *selector);
  // The archive of a revision (a new object the caller deletes), or null
  // with the fatal NotInDepotMap / NoArchive. Revisions of remote depots
  // need the remote-depot registry: without it, RemoteUnreadable.
  Lbr *MapToArchive(const DmrRev *rev, Error *e);
  // The depot of that path is remote; a path in no depot is not.
  int IsRemote(const StrPtr &path) const;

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
};
