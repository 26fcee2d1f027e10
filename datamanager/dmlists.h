// Listings of things other than file revisions: directories, clients,
// labels and branches, depots, counters and a range of the event log.
#pragma once

#include "dmquery.h"
#include "dmrows.h"
#include "maplist.h"

class DmHandle;

// A depot row with its domain row.
struct DmpDepots {
  DmrDepot depot;
  DmrDomain domain;
};

// One directory of a dirs listing.
struct DmpDirs {
  StrBuf DIdir;
};

struct ErrDmLists {
  static const ErrorId DepotsOutOfSync;  // fatal "Depot and domains table out of sync!"
};

// The directories just under the argument. args: the argument with
// "/..." appended; argd the same argument with "///..." appended (both
// with the same revision part). With onClient, the client's have rows
// (client syntax); else the depot's revisions.
struct DmDirsOptions {
  int mappedOnly = 0;      // only directories the client's view maps (-C)
  int includeDeleted = 0;  // directories whose files are all deleted too (-D)
  int onClient = 0;        // from the client's have rows (-H)
};

class DmDirs : public DmQuery {
 public:
  DmDirs(DmPathMaps *args, DmPathMaps *argd, const DmDirsOptions &o, Error *e);
  ~DmDirs() override;
  void Format(const void *rec, StrBuf *out) const override;

 private:
  MapList *relate = nullptr;
};

// Clients, labels or branches (kind c, l or b) in name order; with files,
// those that hold a revision the argument selects, the revisions read a
// window of files at a time.
class DmDomains : public DmQuery {
 public:
  DmDomains(DmPathMaps *maps, int filesGiven, char kind, Error *e);
  // "Client NAME DAY root ROOT 'DESC'" (no root part for the other kinds).
  void Format(const void *rec, StrBuf *out) const override;
};

class DmDepots : public DmQuery {
 public:
  DmDepots(DmHandle *h, Error *e);
  // "Depot NAME DAY local|remote [ADDR ]MAP 'DESC'".
  void Format(const void *rec, StrBuf *out) const override;
};

class DmCounters : public DmQuery {
 public:
  DmCounters(DmHandle *h, Error *e);
  // "NAME = VALUE".
  void Format(const void *rec, StrBuf *out) const override;
};

// The event-log rows from first to last sequence number, inclusive.
class DmLogger : public DmQuery {
 public:
  DmLogger(DmHandle *h, int first, int last, Error *e);
  // "SEQ KEY ATTR".
  void Format(const void *rec, StrBuf *out) const override;
};
