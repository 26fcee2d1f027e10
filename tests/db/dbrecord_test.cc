/*
 * Checks the table catalogue and the schema code that packs, converts, marshals and orders rows,
 * mostly against exact bytes and values. A row goes from its Dmr structure through Pack into a key
 * part and a data part, and Unpack, or UnpackConvert for an older schema, brings it back. Order
 * tests compare unpacked rows through DbRecord and DbRecordKey, or packed keys through a table's
 * compare function, and the two ways must agree. Schemas come from the shared catalogue that
 * dbTables() returns.
 */
#include "dbrecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dbrows.h"
#include "dbtables.h"

static const DbTableDesc &Table(int n) {
  return dbTables()[n];
}

// Uses the explicit length, because packed bytes hold NULs and a C string would stop at the first
// one.
static std::string Bytes(const StrBuf &b) {
  return std::string(b.Text(), b.Length());
}

TEST(DbCatalogue, ThirtyTablesInLockOrder) {
  DbTableDesc *t = dbTables();
  int n = 0;
  while (t[n].name) n++;
  EXPECT_EQ(n, DBT_NTABLES);
  EXPECT_EQ(n, 30);
  EXPECT_STREQ(t[DBT_COUNTERS].name, "db.counters");
  EXPECT_STREQ(t[DBT_REV].name, "db.rev");
  EXPECT_STREQ(t[DBT_TRIGGER].name, "db.trigger");
  EXPECT_EQ(dbTableIndex(StrRef("db.change")), DBT_CHANGE);
  EXPECT_EQ(dbTableIndex(StrRef("db.nope")), -1);
  EXPECT_TRUE(t[DBT_JOBPEND].noFile);
  for (int i = 0; i < n; i++) {
    if (i == DBT_JOBPEND) continue;
    EXPECT_FALSE(t[i].noFile) << t[i].name;
  }
  EXPECT_STREQ(dbTinyTable()->name, "tiny.db");
}

TEST(DbCatalogue, VersionsCurrentFirst) {
  struct {
    int table;
    int versions[4];
    int count;
  } cases[] = {
      {DBT_REV, {3, 2, 1, 0}, 4},  {DBT_USER, {2, 0}, 2},    {DBT_GROUP, {2, 1, 0}, 3},
      {DBT_PROTECT, {2, 1, 0}, 3}, {DBT_FIX, {1, 0}, 2},     {DBT_FIXREV, {1, 0}, 2},
      {DBT_COUNTERS, {0}, 1},      {DBT_WORKING, {1, 0}, 2}, {DBT_DOMAIN, {1, 0}, 2},
  };
  for (auto &c : cases) {
    const DbTableDesc &t = Table(c.table);
    ASSERT_EQ(t.nversions, c.count) << t.name;
    for (int i = 0; i < c.count; i++) {
      // A version number is not an index: DBT_USER has versions 2 and 0, so slot 1 holds version
      // 0. FindVersion returns the very schema object in the list.
      EXPECT_EQ(t.versions[i]->Version(), c.versions[i]) << t.name;
      EXPECT_EQ(t.FindVersion(c.versions[i]), t.versions[i]);
    }
    EXPECT_EQ(t.FindVersion(9), nullptr);
  }
}

// The computed layout must match the row structures member by member.
#define POS(s, m) (int)((char *)&s.m - (char *)&s)
TEST(DbRecordLayout, PositionsMatchRowStructures) {
  DmrRev rev;
  const DbRecord *r = Table(DBT_REV).Current();
  EXPECT_EQ(r->RecordSize(), (int)sizeof(DmrRev));
  EXPECT_EQ(r->FindField("REdfile")->position, POS(rev, REdfile));
  EXPECT_EQ(r->FindField("RErev")->position, POS(rev, RErev));
  EXPECT_EQ(r->FindField("REaction")->position, POS(rev, REaction));
  EXPECT_EQ(r->FindField("REchange")->position, POS(rev, REchange));
  EXPECT_EQ(r->FindField("REdigest")->position, POS(rev, REdigest));
  EXPECT_EQ(r->FindField("REafile")->position, POS(rev, REafile));
  EXPECT_EQ(r->FindField("REatype")->position, POS(rev, REatype));
  DmrChange ch;
  const DbRecord *c = Table(DBT_CHANGE).Current();
  EXPECT_EQ(c->FindField("CHstatus")->position, POS(ch, CHstatus));
  EXPECT_EQ(c->FindField("CHdesc")->position, POS(ch, CHdesc));
  DmrDomain d;
  const DbRecord *o = Table(DBT_DOMAIN).Current();
  EXPECT_EQ(o->FindField("DOtype")->position, POS(d, DOtype));
  EXPECT_EQ(o->FindField("DOhost")->position, POS(d, DOhost));
  for (DbTableDesc *t = dbTables(); t->name; t++)
    EXPECT_EQ(t->Current()->RecordSize(), t->recordSize) << t->name;
}

TEST(DbRecordPack, CounterRow) {
  const DbTableDesc &t = Table(DBT_COUNTERS);
  DmrCounters row;
  row.COname.Set("change");
  row.COvalue = 12;
  StrBuf key, data;
  // A row is split at KeyCount(): the columns before it form the key, the rest the data. The end
  // index is exclusive, so 0 to 1 packs only COname.
  t.Current()->Pack(key, &row, 0, t.KeyCount());
  // The data part opens with one byte for the schema version, which Pack does not write itself.
  data.Alloc(1)[0] = (char)t.Current()->Version();
  t.Current()->Pack(data, &row, t.KeyCount(), t.Current()->Count());
  EXPECT_EQ(Bytes(key), std::string("change\0", 7));
  EXPECT_EQ(Bytes(data), std::string("\0\x0c\0\0\0", 5));

  DmrCounters back;
  EXPECT_EQ(t.Current()->Unpack(&back, key.Text(), key.Length(), 0, 1), 7);
  EXPECT_EQ(t.Current()->Unpack(&back, data.Text() + 1, data.Length() - 1, 1, 2), 4);
  EXPECT_EQ(back.COname, "change");
  EXPECT_EQ(back.COvalue, 12);
  // Short bytes are refused rather than read past.
  EXPECT_EQ(t.Current()->Unpack(&back, data.Text() + 1, 3, 1, 2), -1);
  // No NUL lies within the three given bytes, so the string column has no end. The literal's own
  // terminator is outside the length passed.
  EXPECT_EQ(t.Current()->Unpack(&back, "abc", 3, 0, 1), -1);
}

TEST(DbRecordPack, EmptyStringIsOneNul) {
  const DbTableDesc &t = Table(DBT_COUNTERS);
  DmrCounters row;
  StrBuf key;
  t.Current()->Pack(key, &row, 0, 1);
  EXPECT_EQ(Bytes(key), std::string("\0", 1));
}

// A string holding a NUL (set by a caller) packs and journals as the text
// before it: the columns after it are never misread.
TEST(DbRecordPack, NulInsideAStringEndsIt) {
  const DbRecord *r = Table(DBT_DESC).Current();
  DmrDesc row;
  row.DEkey = 5;
  row.DEdesc.Set("ab\0cd", 5);
  StrBuf packed;
  r->Pack(packed, &row, 0, r->Count());
  // Four bytes for the key 5, then a, b and the NUL make 7; the c and d are dropped.
  EXPECT_EQ(Bytes(packed), std::string("\x05\0\0\0ab\0", 7));
  DmrDesc back;
  EXPECT_EQ(r->Unpack(&back, packed.Text(), packed.Length(), 0, r->Count()), 7);
  EXPECT_EQ(back.DEdesc, "ab");
}

TEST(DbRecordPack, FixrevKeyInSchemaOrder) {
  const DbTableDesc &t = Table(DBT_FIXREV);
  DmrFix row;
  row.FXjob.Set("job1");
  row.FXchange = 3;
  StrBuf key;
  t.Current()->Pack(key, &row, 0, t.KeyCount());
  // The packed key follows the schema's column order, job (5 bytes) then change (4 bytes),
  // although keyOrder sorts by FXchange first. The compare function has to bridge the two orders.
  EXPECT_EQ(Bytes(key), std::string("job1\0\x03\0\0\0", 9));
  EXPECT_STREQ(t.keyOrder->Field(0).name, "FXchange");
}

TEST(DbRecordConvert, RevVersion0) {
  const DbTableDesc &t = Table(DBT_REV);
  const DbRecord *old = t.FindVersion(0);
  ASSERT_NE(old, nullptr);
  // Data bytes of a version 0 row: REtype REishead REaction REchange REdate
  // REafile REarev REatype.
  void *orow = old->NewRecord();
  // The 0x21 part converts to 0x04 while the 0x100 bit is carried over, which gives 0x104 below.
  old->FindField("REtype")->SetInt(orow, 0x21 | 0x100);
  old->FindField("REishead")->SetInt(orow, 1);
  old->FindField("REaction")->SetInt(orow, 2);
  old->FindField("REchange")->SetInt(orow, 77);
  old->FindField("REdate")->SetInt(orow, 1000);
  old->FindField("REafile")->SetData(orow, "//depot/a");
  old->FindField("REarev")->SetData(orow, "1.3");
  old->FindField("REatype")->SetInt(orow, 0x01);
  StrBuf data;
  old->Pack(data, orow, 2, old->Count());
  old->FreeRecord(orow);

  DmrRev rev;
  // Filled with a nonzero pattern first, so that the zero check at the end proves the conversion
  // clears the digest.
  memset(rev.REdigest, 0x55, sizeof rev.REdigest);
  EXPECT_EQ(old->UnpackConvert(*t.Current(), &rev, data.Text(), data.Length(), 2), data.Length());
  EXPECT_EQ(rev.REtype, 0x104);
  EXPECT_EQ(rev.REaction, 2);
  EXPECT_EQ(rev.REchange, 77);
  EXPECT_EQ(rev.REdate, 1000);
  EXPECT_EQ(rev.REmodtime, 1000);
  EXPECT_EQ(rev.REafile, "//depot/a");
  EXPECT_EQ(rev.REarev, "1.3");
  EXPECT_EQ(rev.REatype, 0x01);
  for (unsigned char b : rev.REdigest) EXPECT_EQ(b, 0);
}

TEST(DbRecordConvert, ProtectPermissionCodes) {
  const DbTableDesc &t = Table(DBT_PROTECT);
  const DbRecord *v1 = t.FindVersion(1);
  struct {
    int code, mask;
  } cases[] = {{1, 0x07}, {2, 0x1F}, {3, 0x7F}, {4, 0x01}, {5, 0x27},
               {6, 0x0F}, {7, 0x03}, {0, 0},    {8, 0}};
  for (auto &c : cases) {
    DmrProtect p;
    p.PRperm = (unsigned char)c.code;
    // The converter works in place and must run once per row, since a mask can look like a code:
    // code 1 becomes 0x07, and a second run would take that for code 7 and make it 0x03.
    v1->Converter()(&p);
    EXPECT_EQ(p.PRperm, c.mask) << c.code;
  }
  // Version 0 lacks PRgroup: a convert by name leaves it zero.
  const DbRecord *v0 = t.FindVersion(0);
  void *o = v0->NewRecord();
  v0->FindField("PRseq")->SetInt(o, 4);
  v0->FindField("PRperm")->SetInt(o, 3);
  v0->FindField("PRuser")->SetData(o, "bob");
  DmrProtect p;
  p.PRgroup = 9;
  // Convert also translates values: PRperm 3 arrives as 0x7F. PRgroup was set to 9 beforehand so
  // that its 0 shows the column is cleared, not left alone.
  t.Current()->Convert(&p, *v0, o);
  v0->FreeRecord(o);
  EXPECT_EQ(p.PRseq, 4);
  EXPECT_EQ(p.PRgroup, 0);
  EXPECT_EQ(p.PRperm, 0x7F);
  EXPECT_EQ(p.PRuser, "bob");
}

TEST(DbRecordConvert, OtherConverters) {
  // Where a converter should leave zero or an empty string, the column is first given another
  // value, so an untouched one would fail.
  DmrFix f;
  Table(DBT_FIX).FindVersion(0)->Converter()(&f);
  EXPECT_EQ(f.FXstatus, "closed");
  DmrHave h;
  Table(DBT_HAVE).FindVersion(0)->Converter()(&h);
  EXPECT_EQ(h.HAtype, 0xFFFF);
  DmrLocks l;
  l.LOaction = 0;
  Table(DBT_LOCKS).FindVersion(0)->Converter()(&l);
  EXPECT_EQ(l.LOaction, 1);
  DmrGroup g;
  g.GRmaxr = g.GRissub = 5;
  Table(DBT_GROUP).FindVersion(0)->Converter()(&g);
  EXPECT_EQ(g.GRmaxr, 0);
  EXPECT_EQ(g.GRissub, 0);
  DmrWorking w;
  w.WOtype = 0x21;
  Table(DBT_WORKING).FindVersion(0)->Converter()(&w);
  EXPECT_EQ(w.WOtype, 0x04);
  DmrUser u;
  u.USjobview.Set("x");
  Table(DBT_USER).FindVersion(0)->Converter()(&u);
  EXPECT_EQ(u.USjobview.Length(), 0);
}

TEST(DbRecordMarshal, RoundTripAndShortInput) {
  const DbRecord *r = Table(DBT_REV).Current();
  DmrRev a, b;
  a.REdfile.Set("//depot/x");
  a.RErev = -3;
  a.REaction = 4;
  for (int i = 0; i < 16; i++) a.REdigest[i] = (unsigned char)(i * 17);
  a.REarev.Set("1.2");
  StrBuf m;
  r->Marshal(m, &a);
  // Unmarshal moves this reference past what it reads, so a length of 0 afterwards means the whole
  // output was used.
  StrRef in(m);
  ASSERT_TRUE(r->Unmarshal(in, &b));
  EXPECT_EQ(in.Length(), 0);
  EXPECT_EQ(DbRecord::Compare(*r, &a, &b, *r, nullptr), 0);
  EXPECT_EQ(b.REdfile, "//depot/x");
  EXPECT_EQ(b.RErev, -3);
  for (int cut = 0; cut < m.Length(); cut += 3) {
    StrRef s(m.Text(), cut);
    DmrRev c;
    EXPECT_FALSE(r->Unmarshal(s, &c)) << cut;
  }
  // A peer's string with a NUL inside is refused.
  a.REarev.Set("1\0002", 3);
  // The literal is three bytes, since an octal escape takes at most three digits: the character 1,
  // a NUL, the character 2.
  StrBuf withNul;
  r->Marshal(withNul, &a);
  StrRef bad(withNul);
  EXPECT_FALSE(r->Unmarshal(bad, &b));
}

TEST(DbOrder, RevOrderDescendsOnRevision) {
  const DbTableDesc &t = Table(DBT_REV);
  DbRecord order;
  // Without a flag a column keeps its schema direction, descending for RErev, so 7 sorts before 3.
  // The =a flag below overrides that.
  order.SetOrder(t.Current(), "REdfile,RErev");
  DmrRev a, b;
  a.REdfile.Set("//d/f");
  b.REdfile.Set("//d/f");
  a.RErev = 7;
  b.RErev = 3;
  EXPECT_LT(DbRecord::Compare(order, &a, &b, order, nullptr), 0);
  DbRecord asc;
  asc.SetOrder(t.Current(), "REdfile,RErev=a");
  EXPECT_GT(DbRecord::Compare(asc, &a, &b, asc, nullptr), 0);

  // The table compare function over packed keys agrees.
  StrBuf ka, kb;
  t.Current()->Pack(ka, &a, 0, 2);
  t.Current()->Pack(kb, &b, 0, 2);
  EXPECT_LT(t.compare(ka.Text(), ka.Length(), kb.Text(), kb.Length()), 0);
  b.REdfile.Set("//d/g");
  kb.Clear();
  t.Current()->Pack(kb, &b, 0, 2);
  EXPECT_LT(t.compare(ka.Text(), ka.Length(), kb.Text(), kb.Length()), 0);
}

TEST(DbOrder, ChangeAndFixKeys) {
  const DbTableDesc &ch = Table(DBT_CHANGE);
  DmrChange a, b;
  a.CHchange = 10;
  b.CHchange = 9;
  StrBuf ka, kb;
  ch.Current()->Pack(ka, &a, 0, 1);
  ch.Current()->Pack(kb, &b, 0, 1);
  EXPECT_LT(ch.compare(ka.Text(), ka.Length(), kb.Text(), kb.Length()), 0);

  // db.fixrev orders by change (descending), then job; db.fix by job.
  DmrFix f1, f2;
  f1.FXjob.Set("a");
  f1.FXchange = 1;
  f2.FXjob.Set("b");
  f2.FXchange = 2;
  StrBuf k1, k2;
  // Both compare functions get the same bytes. By job, a precedes b; by descending change, 2
  // precedes 1, so the db.fixrev result has the opposite sign.
  Table(DBT_FIX).Current()->Pack(k1, &f1, 0, 2);
  Table(DBT_FIX).Current()->Pack(k2, &f2, 0, 2);
  EXPECT_LT(Table(DBT_FIX).compare(k1.Text(), k1.Length(), k2.Text(), k2.Length()), 0);
  EXPECT_GT(Table(DBT_FIXREV).compare(k1.Text(), k1.Length(), k2.Text(), k2.Length()), 0);
}

TEST(DbRecordKey, PairsAndOperators) {
  const DbRecord *rev = Table(DBT_REV).Current();
  const DbRecord *integ = Table(DBT_INTEGED).Current();
  DbRecordKey k;
  k.SetOrder(rev, integ, "REdfile/INtfile,RErev/INetrev=d");
  ASSERT_EQ(k.Count(), 2);
  EXPECT_STREQ(k.Left().Field(0).name, "REdfile");
  EXPECT_STREQ(k.Right().Field(0).name, "INtfile");
  EXPECT_STREQ(k.Right().Field(1).name, "INetrev");
  EXPECT_EQ(k.Left().Field(1).direction, -1);
  EXPECT_EQ(k.Right().Field(1).direction, -1);

  DbRecordKey g;
  g.SetOrder(rev, nullptr, "REdfile,RErev=g");
  EXPECT_EQ(g.Op(0), DBK_NONE);
  EXPECT_EQ(g.Op(1), DBK_GE);
  DmrRev l, r;
  l.RErev = 5;
  // An operator that holds compares as 0, here 5 >= 5 and 5 >= 4. One that fails gives the
  // ordinary result times the column's direction.
  for (int rv : {5, 4}) {
    r.RErev = rv;
    EXPECT_EQ(g.Compare(&l, &r), 0) << rv;
  }
  r.RErev = 6;
  EXPECT_EQ(g.Compare(&l, &r), 1);  // -1 times the descending RErev

  // A slash after the equals sign is part of the flags.
  DbRecordKey s;
  s.SetOrder(Table(DBT_INTEG).Current(), integ, "INtfile=a/INffile");
  EXPECT_STREQ(s.Right().Field(0).name, "INtfile");
}

TEST(DbRecordKey, OperatorTable) {
  const DbRecord *cnt = Table(DBT_COUNTERS).Current();
  struct {
    // A want of 0 means the operator holds. Strict operators must give nonzero for equal values:
    // with 5 and 5, G yields -1 and L yields 1. With gl, 6 against 5 yields 1, so the g alone does
    // not admit it.
    const char *flags;
    int l, r, want;
  } cases[] = {
      {"", 1, 2, -1}, {"g", 5, 4, 0}, {"g", 4, 5, -1}, {"G", 5, 5, -1},
      {"G", 6, 5, 0}, {"l", 5, 5, 0}, {"l", 6, 5, 1},  {"L", 5, 5, 1},
      {"L", 4, 5, 0}, {"!", 4, 5, 0}, {"!", 5, 5, 1},  {"gl", 6, 5, 1},
  };
  for (auto &c : cases) {
    DbRecordKey k;
    std::string text = std::string("COvalue=") + c.flags;
    k.SetOrder(cnt, nullptr, text.c_str());
    DmrCounters a, b;
    a.COvalue = c.l;
    b.COvalue = c.r;
    EXPECT_EQ(k.Compare(&a, &b), c.want) << c.flags << " " << c.l << " " << c.r;
  }
}

TEST(DbRecordKey, Faults) {
  const DbRecord *integ = Table(DBT_INTEGED).Current();
  // A bad key specification ends the process instead of setting an Error. This one names six
  // columns, more than a key takes.
  EXPECT_DEATH(
      {
        DbRecordKey k;
        k.SetOrder(integ, nullptr, "INtfile,INffile,INsfrev,INefrev,INstrev,INetrev");
      },
      "Too many keys!");
  EXPECT_DEATH(
      {
        DbRecordKey k;
        k.SetOrder(integ, nullptr, "INtfile/INsfrev");
      },
      "Keys INtfile INsfrev have incompatible length/type!");
  EXPECT_DEATH(
      {
        DbRecord o;
        o.SetOrder(integ, "INnope");
      },
      "Bad type attr INnope!");
}

TEST(DbOrder, LeftCompareAndSetLow) {
  const DbRecord *rev = Table(DBT_REV).Current();
  DbRecord o;
  o.SetOrder(rev, "REdfile");
  DmrRev a, b;
  a.REdfile.Set("//depot/a");
  b.REdfile.Set("//depot/a/b");
  // The first record matches when its string is a prefix of the second's. Swapped, the longer path
  // is on the left and fails.
  EXPECT_EQ(DbRecord::LeftCompare(o, &a, &b), 0);
  EXPECT_NE(DbRecord::LeftCompare(o, &b, &a), 0);

  DbRecord d;
  d.SetOrder(rev, "REdfile=d,RErev");
  DmrRev low, any;
  // SetLow fills the columns so that the record sorts first. In a descending column that takes a
  // high value: 0xff for the string, and the largest 32-bit integer for RErev, which descends
  // without a flag.
  d.SetLow(&low);
  EXPECT_EQ(low.REdfile, "\xff");
  EXPECT_EQ(low.RErev, 0x7FFFFFFF);
  any.REdfile.Set("zzz");
  any.RErev = 100;
  EXPECT_LT(DbRecord::Compare(d, &low, &any, d, nullptr), 0);
}

TEST(DbRecordSchema, AddRecAndAddField) {
  const DbRecord *ch = Table(DBT_CHANGE).Current();
  const DbRecord *cnt = Table(DBT_COUNTERS).Current();
  DbRecord r;
  r.AddRec(*ch);
  r.AddRec(*cnt);
  EXPECT_EQ(r.Count(), ch->Count() + cnt->Count());
  void *rec = r.NewRecord();
  // Appended columns are numbered after the first schema's, so this index is COname. Writing on
  // both sides of the seam shows that the columns do not overlap.
  r.Field(ch->Count()).SetData(rec, "abc");
  r.Field(ch->Count() + 1).SetInt(rec, 5);
  r.Field(ch->Count() - 1).SetData(rec, "desc");
  EXPECT_STREQ(r.Field(ch->Count()).GetData(rec), "abc");
  EXPECT_EQ(r.Field(ch->Count() + 1).GetInt(rec), 5);
  EXPECT_STREQ(r.Field(ch->Count() - 1).GetData(rec), "desc");
  r.FreeRecord(rec);
}

// Packed rows and keys come from table pages on disk: whatever the bytes,
// unpacking and key comparison stay inside them. Each buffer is allocated
// at its exact size so that the sanitizer sees any read past it.
TEST(DbRecordPack, ArbitraryBytesStayInBounds) {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  unsigned seed = 4711;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  auto randomBytes = [&](int n) {
    char *p = new char[n ? n : 1];
    // At least about a quarter of the bytes are zero, so that strings end often and the columns
    // behind them are reached.
    for (int i = 0; i < n; i++) p[i] = next() % 4 == 0 ? 0 : (char)next();
    return p;
  };
  auto sign = [](int c) { return (c > 0) - (c < 0); };
  for (DbTableDesc *t = dbTables(); t->name; t++) {
    SCOPED_TRACE(t->name);
    const DbRecord *cur = t->Current();
    int k = t->KeyCount();
    for (int round = 0; round < 200; round++) {
      int n = (int)(next() % 60), m = (int)(next() % 60);
      char *a = randomBytes(n), *b = randomBytes(m);
      void *rec = cur->NewRecord();
      int used = cur->Unpack(rec, a, n, 0, k);
      // A refusal returns -1 and passes too; only a count beyond the buffer fails.
      EXPECT_LE(used, n);
      for (int v = 0; v < t->nversions; v++) {
        const DbRecord *s = t->versions[v];
        // The current schema unpacks straight into the record, an older one converts to the
        // current layout. Both start at column k, the first after the key.
        used = s == cur ? cur->Unpack(rec, a, n, k, cur->Count())
                        : s->UnpackConvert(*cur, rec, a, n, k);
        EXPECT_LE(used, n);
      }
      // Keys cut anywhere still order consistently.
      int ab = t->compare(a, n, b, m), ba = t->compare(b, m, a, n);
      // Swapping the operands must flip the sign, or a sort or search over such keys could go
      // astray.
      EXPECT_EQ(sign(ab), -sign(ba));
      EXPECT_EQ(t->compare(a, n, a, n), 0);
      cur->FreeRecord(rec);
      delete[] a;
      delete[] b;
    }
  }
}
