// The depots of one connection: which depot paths exist, where each local depot keeps its archive
// files, and which depots are remote.

#include "dmdepotmap.h"

#include <vector>

#include "dbpipe.h"
#include "dbpipemap.h"
#include "dbrecordarray.h"
#include "dbtable.h"
#include "dbtables.h"
#include "dmhandle.h"
#include "dmremote.h"
#include "lbr.h"
#include "mapapi.h"

const ErrorId ErrDmDepotMap::NotInDepotMap = {ErrorOf(E_FATAL, 1, EV_FAULT, 6, 0),
                                              "Can't find %1 in depot map!"};
const ErrorId ErrDmDepotMap::NoArchive = {ErrorOf(E_FATAL, 1, EV_FAULT, 6, 0),
                                          "Can't map %1 to archive!"};

static const int kRemote = 1;

DmDepotMap::DmDepotMap(DmHandle *h, Error *e) : depots(nullptr), remotes(nullptr) {
  depots = h->GetDepots(e);
  if (!depots) return;
  remotes = new DmRemoteDepots(depots->Count());
  remoteEntry.assign((size_t)depots->Count(), -1);
  for (int i = 0; i < depots->Count(); i++) {
    const DmrDepot *d = (const DmrDepot *)depots->Get(i);
    StrBuf p;
    DmHandle::NameToPath(d->DPname, &p);
    if (d->DPtype == kRemote) {
      remoteEntry[(size_t)i] = remotes->Add(d->DPname, d->DPaddr);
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
  delete remotes;
  delete depots;
}

int DmDepotMap::DepotIndex(const StrPtr &path) const {
  // Every line is a map line: the deciding line is the first that matches.
  return depots ? depotMap.Check(0, path) : -1;
}

int DmDepotMap::ReadsLocally(const StrPtr &path) const {
  int n = depots ? depots->Count() : 0, nremote = 0;
  for (int i = 0; i < n; i++) nremote += ((const DmrDepot *)depots->Get(i))->DPtype == kRemote;
  if (!nremote) return 1;
  int i = DepotIndex(path);
  return i >= 0 && ((const DmrDepot *)depots->Get(i))->DPtype != kRemote;
}

int DmDepotMap::IsRemote(const StrPtr &path) const {
  int i = DepotIndex(path);
  return i >= 0 && ((const DmrDepot *)depots->Get(i))->DPtype == kRemote;
}

DbPipe *DmDepotMap::TablePipe(const char *keyField, DbTable *table, const char *selector) {
  DbPipe *local = new DbPipeDb(table);
  int n = depots ? depots->Count() : 0;
  int nremote = 0;
  for (int i = 0; i < n; i++) nremote += ((const DmrDepot *)depots->Get(i))->DPtype == kRemote;
  if (!n || (!nremote && !selector)) return local;

  std::vector<DbPipe *> inputs((size_t)n);
  int localUsed = 0;
  for (int i = 0; i < n; i++) {
    if (((const DmrDepot *)depots->Get(i))->DPtype == kRemote) {
      inputs[(size_t)i] = remotes->Pipe(remoteEntry[(size_t)i], table->Desc(), table->Schema());
    } else {
      inputs[(size_t)i] = local;
      localUsed = 1;
    }
  }
  if (!localUsed) delete local;
  return new DbPipeSwitch(inputs.data(), n, keyField, &depotMap, selector);
}

void DmDepotMap::ReadAhead(const MapApi *scan, int dir) {
  if (!depots || !scan || !remotes->Count()) return;
  const DbTableDesc *desc = &dbTables()[DBT_REV];
  const DbRecord *wire = desc->FindVersion(0);
  if (!wire) wire = desc->Current();
  MapPrefixes *prefixes = scan->Prefixes(dir);
  if (!prefixes) return;
  for (int i = 0; i < prefixes->Count(); i++) {
    StrRef prefix;
    int flag;
    prefixes->Get(i, &prefix, &flag);
    // Where the depot switch sends a scan positioned at the prefix.
    StrBuf to;
    int d = depotMap.Translate(0, prefix, &to, -1);
    if (d < 0 || d >= depots->Count() || remoteEntry[(size_t)d] < 0) continue;
    remotes->Remote(remoteEntry[(size_t)d])->ReadAhead(desc->name, wire, desc->keyOrderText, to);
  }
  delete prefixes;
}

void DmDepotMap::DropReadAhead() {
  if (!remotes) return;
  for (int i = 0; i < remotes->Count(); i++) remotes->Remote(i)->DropReadAhead();
}

Lbr *DmDepotMap::MapToArchive(const DmrRev *rev, Error *e) {
  if (e->Test()) return nullptr;
  int i = DepotIndex(rev->REdfile);
  if (i < 0) {
    e->Set(ErrDmDepotMap::NotInDepotMap) << rev->REdfile;
    return nullptr;
  }
  if (((const DmrDepot *)depots->Get(i))->DPtype == kRemote) {
    // The remote's own archive names: the row came from that server.
    StrBuf type;
    type << rev->REatype;
    return remotes->Lbr(remoteEntry[(size_t)i], rev->REafile, rev->REarev, type);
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
