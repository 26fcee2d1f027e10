// Archive type 2: each revision is one record of the table "tiny.db" in the server root, keyed by
// the archive file, "/" and the revision.

#include "lbrdb.h"

#include <cstdio>
#include <cstring>

#include "dbrows.h"
#include "dbtable.h"
#include "debug.h"

LbrDb::LbrDb(const StrPtr &f, const StrPtr &r) : Lbr(f, r), pos(0) {
  key.Set(f);
  key.Append("/");
  key.Append(r);
}

LbrDb::~LbrDb() {}

void LbrDb::Run(int op, Error *e) {
  if (e->Test()) return;
  // No journal: the table is outside checkpoints and replay.
  DbTable t(dbTinyTable(), nullptr, e);
  if (e->Test()) return;
  t.Lock(op == 0 ? 1 : 2, e);
  if (e->Test()) return;
  DmrTiny rec;
  rec.DBkey.Set(key);
  if (op == 0) {
    value.Clear();
    if (t.Get(&rec, e)) value.Set(rec.DBvalue);
  } else if (op == 1) {
    rec.DBvalue.Set(value);
    t.Put(&rec, e);
  } else {
    t.Delete(&rec, e);  // an absent record is no error
  }
  Error ue;
  t.Lock(0, e->Test() ? &ue : e);
}

void LbrDb::Open(int mode, Error *e) {
  if (e->Test()) return;
  pos = 0;
  if (mode == 0) {
    if (zqdebug.GetLevel(DT_LBR) > 0) printf("LbrDbOpen: %s %s\n", file.Text(), rev.Text());
    Run(0, e);
  } else {
    value.Clear();
  }
}

void LbrDb::Write(const char *buf, int len, Error *e) {
  if (e->Test()) return;
  value.Append(buf, len);
}

int LbrDb::Read(char *buf, int len, Error *e) {
  if (e->Test()) return 0;
  int n = value.Length() - pos;
  if (n > len) n = len;
  if (n <= 0) return 0;
  memcpy(buf, value.Text() + pos, (size_t)n);
  pos += n;
  return n;
}

void LbrDb::Close(Error *) {}

void LbrDb::CheckIn(Error *e) {
  if (e->Test()) return;
  if (memchr(value.Text(), 0, (size_t)value.Length())) {
    e->Set(ErrLbr::NulByte) << key;
    return;
  }
  Run(1, e);
}

void LbrDb::Delete(Error *e) {
  if (e->Test()) return;
  value.Clear();
  Run(2, e);
}
