// Packed bytes that end too soon: a peer's string whose length runs past
// the bytes there are, and B-tree keys cut inside a column, compared with
// whole keys in either direction.
#include <gtest/gtest.h>

#include <string>

#include "dbrecord.h"

namespace {

// A schema of (name text, number int).
class Pair {
 public:
  Pair() {
    schema.SetOffsets(cols, 2, 0, nullptr);
    rec = schema.NewRecord();
  }
  ~Pair() { schema.FreeRecord(rec); }
  void *Row(const char *name, int n) {
    schema.Field(0).GetStrBuf(rec)->Set(name);
    schema.Field(1).SetInt(rec, n);
    return rec;
  }

  DbField cols[2] = {{"name", DBT_TEXT, 1, 0, 0}, {"n", DBT_INT, 1, 0, 0}};
  DbRecord schema;
  void *rec;
};

// The marshalled form of (number, text): the string is last, so its
// length is checked against exactly the bytes after the length field.
TEST(DbRecordMarshal, StringLengthPastTheEnd) {
  DbField cols[2] = {{"n", DBT_INT, 1, 0, 0}, {"s", DBT_TEXT, 1, 0, 0}};
  DbRecord r;
  r.SetOffsets(cols, 2, 0, nullptr);
  void *a = r.NewRecord(), *b = r.NewRecord();
  r.Field(0).SetInt(a, 42);
  r.Field(1).GetStrBuf(a)->Set("hello");
  StrBuf m;
  r.Marshal(m, a);
  ASSERT_EQ(m.Length(), 4 + 4 + 5);
  for (int over = 0; over <= 4; over++) {
    // Bytes follow the row in memory, none of them a NUL: only the
    // length given may be read.
    std::string bytes = std::string(m.Text(), (size_t)m.Length()) + "xxxxxxxx";
    bytes[4] = (char)(5 + over);
    StrRef in(bytes.data(), m.Length());
    int ok = r.Unmarshal(in, b);
    EXPECT_EQ(ok, over == 0) << over;
    if (ok) {
      EXPECT_STREQ(r.Field(1).GetData(b), "hello");
    }
  }
  r.FreeRecord(a);
  r.FreeRecord(b);
}

// A key cut inside a column sorts before the whole key where that column
// ascends and after it where it descends; two keys cut in the same text
// column compare their bytes, in a number they tie; an earlier column that
// differs decides first.
TEST(DbKeyOrder, CutKeyAgainstWholeKey) {
  Pair p;
  StrBuf whole;
  p.schema.Pack(whole, p.Row("abc", 7), 0, 2);
  ASSERT_EQ(whole.Length(), 4 + 4);
  StrBuf other;
  p.schema.Pack(other, p.Row("abd", 7), 0, 2);
  for (const char *order : {"name,n=a", "name=d,n=a", "name,n=d", "name=d,n=d"}) {
    DbRecordDb o;
    o.SetOrder(&p.schema, order);
    o.SetSchema(&p.schema);
    int dir[2] = {o.Field(0).direction, o.Field(1).direction};
    for (int cut = 0; cut < whole.Length(); cut++) {
      int col = cut < 4 ? 0 : 1;  // "abc" and its NUL, then the number
      int c = o.Compare(whole.Text(), cut, whole.Text(), whole.Length());
      EXPECT_EQ((c > 0) - (c < 0), -dir[col]) << order << " cut " << cut;
      c = o.Compare(whole.Text(), whole.Length(), whole.Text(), cut);
      EXPECT_EQ((c > 0) - (c < 0), dir[col]) << order << " cut " << cut;
      // Cut in the same column as another cut: the name compares the
      // bytes it has, the longer leading part after; the number ties.
      int same = col == 0 ? 0 : 4;
      c = o.Compare(whole.Text(), cut, whole.Text(), same);
      EXPECT_EQ((c > 0) - (c < 0), col == 0 && cut > 0 ? dir[0] : 0) << order << " cut " << cut;
      // The name decides when it differs and is whole in both.
      if (col == 1) {
        c = o.Compare(whole.Text(), cut, other.Text(), other.Length());
        EXPECT_EQ((c > 0) - (c < 0), -dir[0]) << order << " cut " << cut;
      }
    }
    EXPECT_EQ(o.Compare(whole.Text(), whole.Length(), whole.Text(), whole.Length()), 0);
  }
}

}  // namespace
