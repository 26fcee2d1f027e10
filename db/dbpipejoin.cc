// Join stages: a merge join of two sorted inputs that also yields the records of either side alone,
// a join that looks each left record up in a positionable right input, and two lookup filters.

#include "dbpipejoin.h"

#include <cstdio>

#include "debug.h"

// DbPipeJoin

DbPipeJoin::DbPipeJoin(DbPipe *l, DbPipe *r, DbPipe *reasonPipe, const char *spec)
    : DbPipe(nullptr, reasonPipe), left(l), right(r), state(3), leftAlive(1), rightAlive(1) {
  // The base got a null schema because joined is a member, built only after the base; schema is
  // set once both halves are in place.
  joined.CopyOf(*l->Schema());
  rightOffset = joined.AppendRecord(*r->Schema());
  schema = &joined;
  key.SetOrder(l->Schema(), r->Schema(), spec);
}

DbPipeJoin::~DbPipeJoin() {
  delete left;
  delete right;
}

void DbPipeJoin::Trace(const char *what, int c, const void *rec) const {
  printf("%s: %d\n", what, c);
  fflush(stdout);
  // The state bits pick the parts to dump, so a stale half is not printed.
  if (state & 1) left->Schema()->Dump(rec);
  if (state & 2) right->Schema()->Dump(RightPart((void *)rec));
}

// DbPipeFullJoin

DbPipeFullJoin::DbPipeFullJoin(DbPipe *l, DbPipe *r, DbPipe *reasonPipe, const char *spec,
                               const char *joinedKey)
    : DbPipeJoin(l, r, reasonPipe, spec),
      joinedField(nullptr),
      leftKey(nullptr),
      rightKey(nullptr) {
  // Without a name or a key column joinedField stays null and Get skips the copy. Just the first
  // key column is carried over.
  if (joinedKey && key.Count()) {
    leftKey = &key.Left().Field(0);
    rightKey = &key.Right().Field(0);
    joined.Append(*leftKey, joinedKey);
    joinedField = &joined.Field(joined.Count() - 1);
  }
}

int DbPipeFullJoin::Get(void *rec, Error *e) {
  if (e->Test()) return 0;
  // Only the sides used last time are read; state starts at 3, so the first Get reads both. A side
  // held back lives only in rec, so the caller must pass the same record, unchanged, each time.
  // Left 1, 3 and right 2, 3 give 1 alone (state 1), 2 alone (state 2), then 3 paired (state 3).
  if (leftAlive && state != 2) leftAlive = left->Get(rec, e);
  if (e->Test()) return 0;
  if (rightAlive && state != 1) rightAlive = right->Get(RightPart(rec), e);
  if (e->Test()) return 0;

  int c = 0;
  if (!leftAlive && !rightAlive) return 0;
  if (!leftAlive) {
    state = 2;
  } else if (!rightAlive) {
    state = 1;
  } else {
    c = Compare(rec);
    state = c < 0 ? 1 : c ? 2 : 3;
  }
  if (joinedField) {
    if (state == 1)
      joinedField->CopyField(rec, *leftKey, rec);
    else
      joinedField->CopyField(rec, *rightKey, RightPart(rec));
  }
  if (zqdebug.GetLevel(DT_DB) > 5) Trace("DbPipeJoin", c, rec);
  count++;
  return 1;
}

int DbPipeFullJoin::Sides() const {
  const DbPipeFullJoin *inner = dynamic_cast<const DbPipeFullJoin *>(left);
  if (!inner) return state;
  // With state 2 the inner join's state belongs to a left record still waiting, so it is left out.
  // State 3 over an inner state of 1 gives 4 | 1 = 5.
  return (state & 2 ? 4 : 0) | (state & 1 ? inner->state : 0);
}

// DbPipeProbeJoin

DbPipeProbeJoin::DbPipeProbeJoin(DbPipe *l, DbPipe *r, const char *spec)
    : DbPipeJoin(l, r, l, spec) {}

DbPipeProbeJoin::~DbPipeProbeJoin() {}

int DbPipeProbeJoin::Get(void *rec, Error *e) {
  if (e->Test() || !leftAlive) return 0;
  void *rp = RightPart(rec);
  // After state 2 the left record in rec is still unmatched, so it stays and only the right
  // advances; rec must therefore be the same record as before.
  if (state != 2) {
    leftAlive = left->Get(rec, e);
    if (!leftAlive) return 0;
    right->Schema()->SetLow(rp);
    for (int i = 0; i < key.Count(); i++)
      key.Right().Field(i).CopyField(rp, key.Left().Field(i), rec);
    // The right half of rec serves as the key here and is then overwritten by the right's Get.
    right->Position(rp);
    // An earlier probe may have run off the end of the right input; positioning makes it readable
    // again.
    rightAlive = 1;
  }
  if (rightAlive) rightAlive = right->Get(rp, e);
  if (e->Test()) return 0;

  int c = 0;
  if (!rightAlive) {
    state = 1;
  } else {
    c = Compare(rec);
    // For left key 5, a right key of 7 gives state 1, 5 gives state 3 and 4 gives state 2.
    state = c < 0 ? 1 : c ? 2 : 3;
  }
  if (zqdebug.GetLevel(DT_DB) > 5) Trace("DbPipeProbeJoin", c, rec);
  count++;
  return 1;
}

void DbPipeProbeJoin::Position(const void *k) {
  // Drops a left record held by state 2 and revives ended sides, so that the next Get reads a new
  // left record.
  state = 3;
  leftAlive = rightAlive = 1;
  left->Position(k);
}

// DbPipeProbe

DbPipeProbe::DbPipeProbe(const DbRecord *ps, DbPipe *in, const char *spec)
    : DbPipeThru(in), probeSchema(ps), probeRec(ps->NewRecord()), keyRec(schema->NewRecord()) {
  probeSchema->SetLow(probeRec);
  schema->SetLow(keyRec);
  key.SetOrder(probeSchema, schema, spec);
}

DbPipeProbe::~DbPipeProbe() {
  probeSchema->FreeRecord(probeRec);
  schema->FreeRecord(keyRec);
}

void DbPipeProbe::Position(const void *k) {
  // Get compares against this copy, so the caller may reuse its record after Position.
  probeSchema->CopyRecord(probeRec, k);
  for (int i = 0; i < key.Count(); i++)
    key.Right().Field(i).CopyField(keyRec, key.Left().Field(i), probeRec);
  input->Position(keyRec);
}

int DbPipeProbe::Get(void *rec, Error *e) {
  while (input->Get(rec, e)) {
    int c = key.Compare(probeRec, rec);
    if (c > 0) continue;
    // The input is sorted by the key, so no later record can match.
    if (c < 0) return 0;
    count++;
    return 1;
  }
  return 0;
}

// DbPipeLookup

DbPipeLookup::DbPipeLookup(DbPipe *l, DbPipe *r, const char *probeSpec, const char *matchSpec)
    : DbPipeThru(l),
      probe(new DbPipeProbe(l->Schema(), r, probeSpec)),
      rightRec(r->Schema()->NewRecord()) {
  match.SetOrder(schema, r->Schema(), matchSpec);
}

DbPipeLookup::~DbPipeLookup() {
  // The right's schema belongs to the right input, which the probe deletes, so rightRec goes
  // first.
  probe->Schema()->FreeRecord(rightRec);
  delete probe;
}

int DbPipeLookup::Get(void *rec, Error *e) {
  while (input->Get(rec, e)) {
    probe->Position(rec);
    int found = probe->Get(rightRec, e);
    if (e->Test()) return 0;
    // Only the first probed record is tried: if it fails the match key, the left record is dropped
    // even when a later right record with the same probe key would match.
    if (found && !match.Compare(rec, rightRec)) return 1;
  }
  return 0;
}
