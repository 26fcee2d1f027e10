#include "dmdepotmap.h"

#include <vector>

#include "dbpipe.h"
#include "dbpipemap.h"
#include "dbrecordarray.h"
#include "dbtable.h"
#include "dmhandle.h"
#include "lbr.h"

const ErrorId ErrDmDepotMap::NotInDepotMap = {ErrorOf(E_FATAL, 1, EV_FAULT, 6, 0),
                                              "Can't find %1 in depot map!"};
const ErrorId ErrDmDepotMap::NoArchive = {ErrorOf(E_FATAL, 1, EV_FAULT, 6, 0),
                                          "Can't map %1 to archive!"};
const ErrorId ErrDmDepotMap::RemoteUnreadable = {
    ErrorOf(E_FAILED, 1, 0, 6, 0), "Remote depot archives of %1 cannot be read by this server."};

static const int kRemote = 1;

DmDepotMap::DmDepotMap(DmHandle *h, Error *e) : depots(nullptr) {
  depots = h->GetDepots(e);
  if (!depots) return;
  for (int i = 0; i < depots->Count(); i++) {
    const DmrDepot *d = (const DmrDepot *)depots->Get(i);
    StrBuf p;
    DmHandle::NameToPath(d->DPname, &p);
    if (d->DPtype == kRemote) {
      depotMap.Insert(p, d->DPmap);
    } else {
      depotMap.Insert(p, p);
      archiveMap.Insert(p, d->DPmap);
    }
  }
  // Lines were pushed on the head: line i is to be depot i.
  depotMap.Reverse();
}

DmDepotMap::~DmDepotMap() {
  delete depots;
}

int DmDepotMap::DepotIndex(const StrPtr &path) const {
  // Every line is a map line: the deciding line is the first that matches.
  return depots ? depotMap.Check(0, path) : -1;
}

int DmDepotMap::IsRemote(const StrPtr &path) const {
  int i = DepotIndex(path);
  return i >= 0 && ((const DmrDepot *)depots->Get(i))->DPtype == kRemote;
}

DbPipe *DmDepotMap::TablePipe(const char *keyField, DbTable *table, const char *selector) {
  DbPipe *local = new DbPipeDb(table);
  int n = depots ? depots->Count() : 0;
  int remotes = 0;
  for (int i = 0; i < n; i++) remotes += ((const DmrDepot *)depots->Get(i))->DPtype == kRemote;
  if (!n || (!remotes && !selector)) return local;

  // Remote depots are read through the remote-depot registry; until one
  // serves them here their lines read nothing.
  std::vector<DbPipe *> inputs((size_t)n);
  DbPipe *none = nullptr;
  int localUsed = 0;
  for (int i = 0; i < n; i++) {
    if (((const DmrDepot *)depots->Get(i))->DPtype == kRemote) {
      if (!none) none = new DbPipeBuffer(new DbPipeArray(new DbRecordArray(table->Schema())));
      inputs[(size_t)i] = none;
    } else {
      inputs[(size_t)i] = local;
      localUsed = 1;
    }
  }
  if (!localUsed) delete local;
  return new DbPipeSwitch(inputs.data(), n, keyField, &depotMap, selector);
}

Lbr *DmDepotMap::MapToArchive(const DmrRev *rev, Error *e) {
  if (e->Test()) return nullptr;
  int i = DepotIndex(rev->REdfile);
  if (i < 0) {
    e->Set(ErrDmDepotMap::NotInDepotMap) << rev->REdfile;
    return nullptr;
  }
  if (((const DmrDepot *)depots->Get(i))->DPtype == kRemote) {
    e->Set(ErrDmDepotMap::RemoteUnreadable) << rev->REdfile;
    return nullptr;
  }
  // The archive file, not the depot file: a revision may live in another
  // depot's archive.
  StrBuf file;
  if (archiveMap.Translate(0, rev->REafile, &file) < 0) {
    e->Set(ErrDmDepotMap::NoArchive) << rev->REafile;
    return nullptr;
  }
  return Lbr::Create(rev->REatype & 15, file, rev->REarev, e);
}
