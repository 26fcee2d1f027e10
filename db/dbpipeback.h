// Closure and substitution stages. DbPipeBack1 and DbPipeBack2 close a
// loop in a chain: Back2 drains the seed under Back1, then feeds each new
// generation back through Back1 and reads the chain between them again,
// until nothing new appears. DbPipeSubst replaces each left record by the
// run of right records that match it.
#pragma once

#include "dbpipe.h"

// The bottom of a loop: replays the array it was last given. Its input is
// the seed (owned); Position goes to the seed.
class DbPipeBack1 : public DbPipeThru {
 public:
  explicit DbPipeBack1(DbPipe *seed) : DbPipeThru(seed), array(nullptr), next(0) {}
  ~DbPipeBack1() override { delete array; }

  int Get(void *rec, Error *e) override;
  // Takes the array (freeing the one held) and replays it from its start.
  void SetArray(DbRecordArray *a);
  DbPipe *Seed() const { return input; }

 private:
  DbRecordArray *array;
  int next;
};

// The top of a loop: yields the closure, sorted by the order and with each
// equal record once (seed records included). The chain (owned) reads from
// back1 (a stage inside it) and must give records of the seed's schema,
// and each of its stages must be readable again after it ended. An error
// ends the closure with the records gathered so far. Not positionable.
class DbPipeBack2 : public DbPipeThru {
 public:
  DbPipeBack2(DbPipe *chain, DbPipeBack1 *back1, const char *orderSpec);
  ~DbPipeBack2() override;

  int Get(void *rec, Error *e) override;
  void Position(const void *key) override;

 private:
  void Close(Error *e);

  DbPipeBack1 *back1;
  DbRecordArray *result;
  DbRecord order;
  int closed;
  int next;
};

// For each left record, the right records that match it under the key
// (left columns against right columns): the right input (owned,
// positionable) is positioned at the left record's key for each. Output:
// the right's schema. Counts. Position takes a right-schema key and
// positions the left input at the matching left key.
class DbPipeSubst : public DbPipeThru {
 public:
  DbPipeSubst(DbPipe *left, DbPipe *right, const char *keySpec);
  ~DbPipeSubst() override;

  int Get(void *rec, Error *e) override;
  void Position(const void *key) override;

 private:
  DbPipe *right;
  const DbRecord *leftSchema;
  void *work;
  void *keyRec;
  DbRecordKey key;
  int current;
};
