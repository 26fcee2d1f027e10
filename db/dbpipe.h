// Query pipes: a query is a chain of stages, each pulling records from its
// input on demand. A table scan sits at the bottom; filters, projections,
// sorts and joins sit above it. This file holds the protocol and the
// single-input stages; joins, map stages and closures have files of their
// own (dbpipejoin.h, dbpipemap.h, dbpipeback.h).
//
// Protocol:
// - Get(rec, e) fills rec, a record of the stage's schema made by the
//   caller (schema->NewRecord()), and returns 1; it returns 0 at the end or
//   once e is set. Get after the end may be called again.
// - Position(key) makes the next Get start at the first record not below
//   the key under the stage's order; key is a record of the stage's schema
//   with its key columns set. Stages that cannot position end the process.
// - Reason(n) says why the stage yielded no more than n records: the
//   innermost stage that passed no more than n records and has a reason.
//
// A chain is built bottom up and each stage owns its input (unless its
// comment says otherwise), so deleting the top deletes the chain. Tables
// under a DbPipeDb must stay locked while the chain is read.
#pragma once

#include "dbrecord.h"
#include "dbrecordarray.h"
#include "error.h"

class DbTable;

struct ErrDbPipe {
  static const ErrorId NotPositionable;  // fatal: ends the process
};

class DbPipe {
 public:
  explicit DbPipe(const DbRecord *schema = nullptr, DbPipe *input = nullptr)
      : schema(schema), reason(nullptr), count(0), input(input) {}
  // Does not delete the input: DbPipeThru does.
  virtual ~DbPipe() {}
  DbPipe(const DbPipe &) = delete;
  DbPipe &operator=(const DbPipe &) = delete;

  virtual int Get(void *rec, Error *e) = 0;
  virtual void Position(const void *key);
  // Without an input: the stage's reason when it passed no more than n.
  virtual const char *Reason(int n);

  // Drains the pipe into the array: a new record (with the array's
  // maximum check) before each Get; the last, unfilled or refused-over
  // record is popped. Returns the array.
  DbRecordArray *Fill(DbRecordArray *a, Error *e);
  // The same into a new array of the pipe's schema (the caller deletes
  // it): without maximum, with a maximum (0 = none), and reading at most
  // `limit` records, a negative limit meaning none (the maximum check still
  // comes first).
  DbRecordArray *Fill(Error *e) { return Fill(0, e); }
  DbRecordArray *Fill(int maximum, Error *e);
  DbRecordArray *Fill(int maximum, int limit, Error *e);

  // The text is not copied.
  void SetReason(const char *r) { reason = r; }
  const DbRecord *Schema() const { return schema; }
  // Records this stage passed on (stages that do not count keep 0).
  int Count() const { return count; }

 protected:
  DbRecordArray *FillLimit(DbRecordArray *a, int limit, Error *e);

  const DbRecord *schema;
  const char *reason;
  int count;
  DbPipe *input;
};

// Base of the single-input stages: forwards Get and Position, owns the
// input (null allowed), and applies the reason rule over it.
class DbPipeThru : public DbPipe {
 public:
  explicit DbPipeThru(DbPipe *in) : DbPipe(in ? in->Schema() : nullptr, in) {}
  ~DbPipeThru() override { delete input; }

  int Get(void *rec, Error *e) override { return input ? input->Get(rec, e) : 0; }
  void Position(const void *key) override {
    if (input) input->Position(key);
  }
  const char *Reason(int n) override;

 protected:
  DbPipeThru(const DbRecord *s, DbPipe *in) : DbPipe(s, in) {}
};

// Traces every Get and Position on standard output.
class DbPipeDebug : public DbPipeThru {
 public:
  DbPipeDebug(DbPipe *in, const char *name);
  int Get(void *rec, Error *e) override;
  void Position(const void *key) override;

 private:
  const char *name;
};

// Scan of one table (not owned) in key order; counts.
class DbPipeDb : public DbPipe {
 public:
  explicit DbPipeDb(DbTable *t);
  int Get(void *rec, Error *e) override;
  void Position(const void *key) override;
  const char *Reason(int n) override;

 private:
  DbTable *table;
  int started;
};

// Converts records of the input's schema into the target schema by column
// name (running the input schema's converter).
class DbPipeConvert : public DbPipeThru {
 public:
  DbPipeConvert(DbPipe *in, const DbRecord *target);
  ~DbPipeConvert() override;
  int Get(void *rec, Error *e) override;
  void Position(const void *key) override;

 private:
  const DbRecord *from;
  void *work;
};

// Passes at most `maximum` records (0 = no limit); reading one more sets
// "Request too large" and ends.
class DbPipeMaxResults : public DbPipeThru {
 public:
  DbPipeMaxResults(DbPipe *in, int max) : DbPipeThru(in), maximum(max) {}
  int Get(void *rec, Error *e) override;

 private:
  int maximum;
};

// Keeps input records that match the key record (not copied: it must
// outlive the stage) under a key specification over the input schema on
// both sides, such as "RErev=g". Counts.
class DbPipeRestrict : public DbPipeThru {
 public:
  DbPipeRestrict(DbPipe *in, const void *keyRec, const char *keySpec);
  int Get(void *rec, Error *e) override;

 protected:
  const void *keyRec;
  DbRecordKey key;
};

// Like DbPipeRestrict, but ends at the first record that does not match:
// for a positioned input whose matches are contiguous.
class DbPipeRestrict1 : public DbPipeRestrict {
 public:
  DbPipeRestrict1(DbPipe *in, const void *keyRec, const char *keySpec)
      : DbPipeRestrict(in, keyRec, keySpec) {}
  int Get(void *rec, Error *e) override;
};

// Copies the listed columns of each input record into a record of a new
// schema of those columns, or into the listed columns of a given target
// schema (not owned). Not positionable.
class DbPipeProject : public DbPipeThru {
 public:
  DbPipeProject(DbPipe *in, const char *fields);
  DbPipeProject(DbPipe *in, const char *fields, const DbRecord *target, const char *targetFields);
  ~DbPipeProject() override;
  int Get(void *rec, Error *e) override;
  void Position(const void *key) override;

 private:
  void Build(const char *fields, const DbRecord *target, const char *targetFields);

  DbRecordLayout own;
  DbRecord src;  // the listed input columns
  DbRecord dst;  // where each goes, position by position
  const DbRecord *from;
  void *work;
};

// A thru stage that does not own its input: lets two chains read one stage.
class DbPipeShare : public DbPipeThru {
 public:
  explicit DbPipeShare(DbPipe *in) : DbPipeThru(in) {}
  ~DbPipeShare() override { input = nullptr; }
};

// Replays an owned record array; the array is the schema. No reason; not
// positionable.
class DbPipeArray : public DbPipe {
 public:
  explicit DbPipeArray(DbRecordArray *a) : DbPipe(a), array(a) {}
  ~DbPipeArray() override { delete array; }
  int Get(void *rec, Error *e) override;
  const char *Reason(int) override { return nullptr; }

 private:
  DbRecordArray *array;
};

// Reads the whole input into an array (with the given maximum) and yields
// it sorted by the order specification "COL[=d],...". Position moves to
// the first record not below the key.
class DbPipeSort : public DbPipeThru {
 public:
  DbPipeSort(DbPipe *in, const char *orderSpec, int maximum = 0);
  ~DbPipeSort() override;
  int Get(void *rec, Error *e) override;
  void Position(const void *key) override;

 protected:
  void Read(Error *e);

  DbRecordArray *buffer;
  DbRecord order;
  int sorted;  // an order was given
  int index;   // -1: not read
};

// Buffers the input unsorted; Position rewinds to the first record.
class DbPipeBuffer : public DbPipeSort {
 public:
  explicit DbPipeBuffer(DbPipe *in) : DbPipeSort(in, "") {}
};

// A sort that, once its records are used up, reads its input again on the
// next Get or Position, from wherever the input then stands.
class DbPipeSubSort : public DbPipeSort {
 public:
  DbPipeSubSort(DbPipe *in, const char *orderSpec) : DbPipeSort(in, orderSpec) {}
  int Get(void *rec, Error *e) override;
};

// Drops records equal under the order to the record passed before them.
// The first record always passes, whatever its values.
class DbPipeUniq : public DbPipeThru {
 public:
  DbPipeUniq(DbPipe *in, const char *orderSpec);
  ~DbPipeUniq() override;
  int Get(void *rec, Error *e) override;
  void Position(const void *key) override;

 private:
  DbRecord order;
  void *last;
  int havePrevious;
};

// Position on a stage that cannot: reports and ends the process.
[[noreturn]] void DbPipeNotPositionable();
