// The Berkeley DB 1.85 library ships no header; its few types as the
// library was built for this host. Shared by the fixture generator and the
// B-tree benchmark.
#pragma once

#include <sys/types.h>

#include <cstddef>

extern "C" {
typedef struct {
  void *data;
  size_t size;
} DBT;

typedef enum { DB_BTREE, DB_HASH, DB_RECNO } DBTYPE;

typedef struct __db {
  DBTYPE type;
  int (*close)(struct __db *);
  int (*del)(const struct __db *, const DBT *, unsigned int);
  int (*get)(const struct __db *, const DBT *, DBT *, unsigned int);
  int (*put)(const struct __db *, DBT *, const DBT *, unsigned int);
  int (*seq)(const struct __db *, DBT *, DBT *, unsigned int);
  int (*sync)(const struct __db *, unsigned int);
  void *internal;
  int (*fd)(const struct __db *);
} DB;

typedef struct {
  unsigned long flags;
  unsigned int cachesize;
  int maxkeypage;
  int minkeypage;
  unsigned int psize;
  int (*compare)(const DBT *, const DBT *);
  size_t (*prefix)(const DBT *, const DBT *);
  int lorder;
} BTREEINFO;

DB *dbopen(const char *, int, int, DBTYPE, const void *);
}
