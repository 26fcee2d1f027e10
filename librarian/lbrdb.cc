#include "lbrdb.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "btree.h"
#include "debug.h"

const ErrorId ErrLbrDb::Open = {ErrorOf(E_FATAL, 1, EV_FAULT, 2, 0), "Database open error on %1!"};

LbrDb::LbrDb(const StrPtr &f, const StrPtr &r) : Lbr(f, r), pos(0) {
  key.Set(f);
  key.Append("/");
  key.Append(r);
}

LbrDb::~LbrDb() {}

void LbrDb::Run(int op, Error *e) {
  if (e->Test()) return;
  Error oe;
  BTree t(TableName(), O_RDWR | O_CREAT, 0600, 100 * 4096, 4096, 0, &oe);
  if (oe.Test() || !t.IsOpen()) {
    *e = oe;
    e->Set(ErrLbrDb::Open) << TableName();
    return;
  }
  if (t.Lock(op != 0, e)) {
    if (!e->Test()) e->Set(ErrLbrDb::Open) << TableName();
    return;
  }
  // The packed key is the text with its NUL; the data is the schema
  // version byte, then the value text with its NUL.
  BTDBT k(BTDBT::BytesCompare), v;
  k.Set(0, key.Length() + 1, key.Text());
  if (op == 0) {
    int r = t.Get(k, v, e);
    value.Clear();
    if (r == BTree::kOk && v.Size() > 1) {
      const char *p = v.Text() + 1;
      int n = v.Size() - 1;
      const char *nul = (const char *)memchr(p, 0, (size_t)n);
      value.Set(p, nul ? (int)(nul - p) : n);
    }
  } else if (op == 1) {
    StrBuf data;
    data.Append("\0", 1);
    data.Append(value.Text(), value.Length() + 1);
    v.Set(0, data.Length(), data.Text());
    t.Put(k, v, e);
  } else {
    int r = t.Delete(k, e);
    (void)r;  // an absent record is no error
  }
  Error ue;
  t.Unlock(e->Test() ? &ue : e);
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
