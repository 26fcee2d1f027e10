// Evaluation of job expressions over the job index: db.ixtext for words
// of text fields, db.ixdate for dates. Every result is a sorted array of
// job names (one column, XSvalue) without duplicates.
#pragma once

#include "dbpipe.h"
#include "dbrecordarray.h"
#include "dmhandle.h"
#include "dmjobexpr.h"
#include "maphalf.h"

class Spec;

class DmxSearch {
 public:
  // The schema of every result: one string column, XSvalue.
  static const DbRecord *ResultSchema();

  // Read-locks db.ixdate and db.ixtext for the whole evaluation and
  // answers the jobs the tree selects (the caller deletes the array). With
  // a job specification field names are looked up in it (ignoring case)
  // and date fields compared as dates; without one a field name is read as
  // a field code (not a number: 0, any field). Null with an error already
  // set or no tree; on an error found while evaluating, the partial result
  // with the error.
  static DbRecordArray *Search(DmHandle *h, JobExpr *root, const Spec *spec, Error *e);
};

// Index scans that yield the job names (XSvalue records) of the rows
// passing a comparison. The tables are not owned and must stay locked.
class DmxTextSearchPipe : public DbPipe {
 public:
  // value: the word or wildcard pattern, lower-cased here; code 0 is any
  // field. A pattern is checked as a view pattern first (e).
  DmxTextSearchPipe(DbTable *ixtext, const StrPtr &value, int code, int op, Error *e);
  ~DmxTextSearchPipe() override;
  int Get(void *rec, Error *e) override;

 private:
  DbTable *table;
  StrBuf value;
  int code;
  int op;
  MapHalf *pattern;  // null without wildcards
  StrBuf prefix;
  int started;
  int done;
};

class DmxDateSearchPipe : public DbPipe {
 public:
  // wholeDay: the value was a day without a time, which stands for the
  // 86400 seconds from its midnight.
  DmxDateSearchPipe(DbTable *ixdate, int date, int wholeDay, int code, int op);
  int Get(void *rec, Error *e) override;

 private:
  DbTable *table;
  int low;
  int high;       // "=": the last date passed (exclusive for a whole day)
  int exclusive;  // high itself is past the range
  int code;
  int op;
  int started;
  int done;
};

struct ErrDmxSearch {
  static const ErrorId BadNot;  // "Can't handle ^ (not) operator there."
};
