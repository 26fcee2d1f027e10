// The table catalogue: every table's file, schemas of every stored
// version (current first), key order and compare function.
#pragma once

#include "dbrecord.h"

typedef int (*DbCompareFunc)(const char *a, int alen, const char *b, int blen);

struct DbTableDesc {
  const char *name;  // file name relative to the server root; null ends the catalogue
  int nversions;
  DbRecord *versions[4];  // current first, then older ones, newest first
  DbRecordDb *keyOrder;
  DbCompareFunc compare;
  int recordSize;  // sizeof the row structure
  int noFile;
  const char *keyOrderText;

  const DbRecord *Current() const { return versions[0]; }
  // The schema for a stored version, or null.
  const DbRecord *FindVersion(int v) const;
  // Number of key columns (the first K columns of the current schema).
  int KeyCount() const { return keyOrder->Count(); }
};

// Table numbers: the catalogue index, also the lock order.
enum DbTableNum {
  DBT_COUNTERS,
  DBT_LOGGER,
  DBT_USER,
  DBT_GROUP,
  DBT_DEPOT,
  DBT_DOMAIN,
  DBT_VIEW,
  DBT_REVIEW,
  DBT_HAVE,
  DBT_LABEL,
  DBT_INTEG,
  DBT_INTEGED,
  DBT_RESOLVE,
  DBT_LOCKS,
  DBT_REV,
  DBT_REVCX,
  DBT_WORKING,
  DBT_CHANGE,
  DBT_DESC,
  DBT_JOB,
  DBT_JOBPEND,
  DBT_JOBDESC,
  DBT_FIX,
  DBT_FIXREV,
  DBT_BODDATE,
  DBT_BODTEXT,
  DBT_IXDATE,
  DBT_IXTEXT,
  DBT_PROTECT,
  DBT_TRIGGER,
  DBT_NTABLES
};

// The catalogue: DBT_NTABLES descriptors and a terminating all-zero one.
DbTableDesc *dbTables();
// The descriptor of "tiny.db" (never journaled nor checkpointed).
DbTableDesc *dbTinyTable();
// The index of a table by file name, or -1.
int dbTableIndex(const StrPtr &name);

// Old-to-new value rewrites used by the converters.
int DbConvertOldType(int type);
