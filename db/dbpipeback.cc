// Closure and substitution stages.

#include "dbpipeback.h"

// DbPipeBack1

int DbPipeBack1::Get(void *rec, Error *e) {
  // Until SetArray has been called there is nothing to replay and Get returns 0. At the end, next
  // stays put, so further calls keep returning 0.
  if (e->Test() || !array || !array->Get(rec, next)) return 0;
  next++;
  return 1;
}

void DbPipeBack1::SetArray(DbRecordArray *a) {
  // Setting the array already held only rewinds it.
  if (a != array) delete array;
  array = a;
  next = 0;
}

// DbPipeBack2

DbPipeBack2::DbPipeBack2(DbPipe *chain, DbPipeBack1 *b1, const char *spec)
    : DbPipeThru(chain), back1(b1), result(new DbRecordArray(chain->Schema())), closed(0), next(0) {
  order.SetOrder(schema, spec);
}

DbPipeBack2::~DbPipeBack2() {
  delete result;
}

// Each generation holds only records the closure lacked, so the chain's
// work follows the size of the closure; membership is a binary search in
// the sorted result.
void DbPipeBack2::Close(Error *e) {
  DbRecordArray *gen = back1->Seed()->Fill(e);
  void *rec = schema->NewRecord();
  while (gen->Count() && !e->Test()) {
    gen->Sort(order);
    gen->Uniq(order);
    // Merging before the chain runs lets the check below reject this generation's own records too,
    // so cycles end: with seed a and links a to b and b to a, the generations are a, b, then none.
    result->Merge(gen, order);
    back1->SetArray(gen);
    gen = new DbRecordArray(schema);
    while (input->Get(rec, e)) {
      int i = result->Find(rec, order);
      void *have = result->Get(i);
      // Find gives a position, not a match, hence the comparison. Duplicates within gen pass here
      // and fall to Uniq in the next round.
      if (!have || DbRecord::Compare(order, rec, have, order, nullptr)) gen->Append(rec);
    }
  }
  schema->FreeRecord(rec);
  delete gen;
}

int DbPipeBack2::Get(void *rec, Error *e) {
  if (!closed) {
    closed = 1;
    Close(e);
  }
  if (e->Test() || !result->Get(rec, next)) return 0;
  next++;
  return 1;
}

void DbPipeBack2::Position(const void *) {
  DbPipeNotPositionable();
}

// DbPipeSubst

DbPipeSubst::DbPipeSubst(DbPipe *left, DbPipe *r, const char *spec)
    : DbPipeThru(r->Schema(), left),
      right(r),
      leftSchema(left->Schema()),
      work(left->Schema()->NewRecord()),
      keyRec(r->Schema()->NewRecord()),
      current(0) {
  leftSchema->SetLow(work);
  // Columns outside the key stay lowest, so Position does not start past right records sharing the
  // key.
  schema->SetLow(keyRec);
  key.SetOrder(leftSchema, schema, spec);
}

DbPipeSubst::~DbPipeSubst() {
  leftSchema->FreeRecord(work);
  schema->FreeRecord(keyRec);
  // Must follow the FreeRecord of keyRec, whose schema comes from right.
  delete right;
}

int DbPipeSubst::Get(void *rec, Error *e) {
  for (;;) {
    if (!current) {
      if (!input->Get(work, e)) return 0;
      for (int i = 0; i < key.Count(); i++)
        key.Right().Field(i).CopyField(keyRec, key.Left().Field(i), work);
      right->Position(keyRec);
      current = 1;
    }
    while (right->Get(rec, e)) {
      int c = key.Compare(work, rec);
      if (c > 0) continue;
      // Past the run; the next left record positions right afresh, so this record need not be
      // kept.
      if (c < 0) break;
      count++;
      return 1;
    }
    if (e->Test()) return 0;
    current = 0;
  }
}

void DbPipeSubst::Position(const void *k) {
  for (int i = 0; i < key.Count(); i++)
    key.Left().Field(i).CopyField(work, key.Right().Field(i), k);
  input->Position(work);
  current = 0;
}
