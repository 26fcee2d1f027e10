// Join stages: a merge join of two sorted inputs that also yields the
// records of either side alone, a join that looks each left record up in
// a positionable right input, and two lookup filters.
#pragma once

#include "dbpipe.h"

// A joined record is the left record followed by the right record: the
// joined schema holds every left column, then every right column shifted
// by RightOffset().
class DbPipeJoin : public DbPipe {
 public:
  // Owns left and right. The reason pipe (not owned) answers Reason.
  DbPipeJoin(DbPipe *left, DbPipe *right, DbPipe *reasonPipe, const char *keySpec);
  ~DbPipeJoin() override;

  const char *Reason(int n) override { return input ? input->Reason(n) : nullptr; }

  // 1 the last record came from the left only, 2 from the right only,
  // 3 from both.
  int State() const { return state; }
  int RightOffset() const { return rightOffset; }
  void *RightPart(void *rec) const { return (char *)rec + rightOffset; }

 protected:
  // Negative when the left part sorts first, 0 when the parts match.
  int Compare(const void *rec) const { return key.Compare(rec, RightPart((void *)rec)); }
  void Trace(const char *what, int c, const void *rec) const;

  DbPipe *left;
  DbPipe *right;
  int state;
  int leftAlive;
  int rightAlive;
  DbRecordLayout joined;
  int rightOffset;
  DbRecordKey key;
};

// Merge join of two inputs sorted by the key: every input record comes
// out once, alone (state 1 or 2; the other part holds stale data) or with
// its match (state 3; equal keys pair one to one). A named joined key
// column, appended to the schema, holds the key of whichever side
// contributed. Not positionable; a side that ended is not read again.
class DbPipeFullJoin : public DbPipeJoin {
 public:
  DbPipeFullJoin(DbPipe *left, DbPipe *right, DbPipe *reasonPipe, const char *keySpec,
                 const char *joinedKey = nullptr);
  int Get(void *rec, Error *e) override;

  // The inputs behind the current record as bits, when the left input is
  // itself a full join: 4 the right input, plus the left join's own state
  // (1 its left, 2 its right) when the left contributed. Otherwise the
  // state.
  int Sides() const;

 private:
  const DbField *joinedField;
  const DbField *leftKey;
  const DbField *rightKey;
};

// Each left record with the first right record at or after its key (the
// right input is positioned there): state 3 when it matches, 1 when not;
// a right record that sorts before the left comes out in state 2 and the
// same left record meets the next one. The left answers Reason.
class DbPipeProbeJoin : public DbPipeJoin {
 public:
  DbPipeProbeJoin(DbPipe *left, DbPipe *right, const char *keySpec);
  ~DbPipeProbeJoin() override;
  int Get(void *rec, Error *e) override;
  void Position(const void *key) override;
};

// Yields the input records that match the probe record given to Position
// (a record of the probe schema, not owned), from the input positioned at
// it; ends at the first record past it. Output: the input's schema.
class DbPipeProbe : public DbPipeThru {
 public:
  DbPipeProbe(const DbRecord *probeSchema, DbPipe *in, const char *keySpec);
  ~DbPipeProbe() override;
  int Get(void *rec, Error *e) override;
  void Position(const void *key) override;

 private:
  const DbRecord *probeSchema;
  void *probeRec;
  void *keyRec;
  DbRecordKey key;
};

// Passes the left records whose first probed right record (probe key)
// also matches under the match key. Output: the left's schema.
class DbPipeLookup : public DbPipeThru {
 public:
  DbPipeLookup(DbPipe *left, DbPipe *right, const char *probeSpec, const char *matchSpec);
  ~DbPipeLookup() override;
  int Get(void *rec, Error *e) override;

 private:
  DbPipeProbe *probe;
  void *rightRec;
  DbRecordKey match;
};
