// Record schemas: columns, the in-memory layout of rows, their packed
// B-tree form, their journal form, orders over them and key pairs
// relating two schemas.
#pragma once

#include <cstdint>

#include "error.h"
#include "strbuf.h"

class DbJournal;

enum DbFieldType {
  DBT_BYTE = 0,
  DBT_INT = 1,
  DBT_INT2 = 2,  // handled exactly like DBT_INT
  DBT_OCTETS = 3,
  DBT_KEY = 4,
  DBT_TEXT = 5,  // handled exactly like DBT_KEY
};

// One column. Static schemas give name, type, direction and (for octets)
// size; SetOffset fills in size and position.
struct DbField {
  const char *name;
  int type;
  int direction;  // +1 ascending, -1 descending
  int size;
  int position;

  int IsString() const { return type == DBT_KEY || type == DBT_TEXT; }
  int IsInt() const { return type == DBT_INT || type == DBT_INT2; }

  void SetInt(void *rec, int v) const;
  int GetInt(const void *rec) const;
  // Octets: copies size bytes. Strings: copies the NUL-terminated text.
  void SetData(void *rec, const char *data) const;
  StrBuf *GetStrBuf(void *rec) const;
  const char *GetData(const void *rec) const;
  int GetLength(const void *rec) const;
  // Copies from column `from` of record `src` (of another schema).
  void CopyField(void *rec, const DbField &from, const void *src) const;
  // Gives the column its size and aligned position at *offset and advances
  // *offset past it. An unknown type ends the process.
  void SetOffset(int *offset);
  // Alignment of this column's member in a row structure.
  int Alignment() const;
};

typedef void (*DbConverter)(void *rec);

// One schema, or an order (a list of columns copied from a source schema,
// in comparison order, each with its own direction).
class DbRecord {
 public:
  static const int kMaxFields = 64;

  DbRecord();
  ~DbRecord();
  DbRecord(const DbRecord &) = delete;
  DbRecord &operator=(const DbRecord &) = delete;

  // Initialises a schema over a static column array (not copied) and lays
  // out its columns.
  void SetOffsets(DbField *cols, int n, int version, DbConverter conv);
  // Ends the process unless the laid-out size equals `expected`.
  void CheckSize(int expected, const char *name);

  // The column of that name; an unknown name ends the process.
  const DbField *FindField(const char *name) const;
  // The index of the column of that name, or -1.
  int FieldIndex(const char *name) const;
  void AddField(const DbField &f);
  void AddRec(const DbRecord &other);

  // Builds an order over `src` from "COL[=d|=a],COL...".
  void SetOrder(const DbRecord *src, const char *text);

  void *NewRecord() const;
  void FreeRecord(void *rec) const;
  // Empties the strings and zeroes every other column.
  void ClearRecord(void *rec) const;
  void CopyRecord(void *to, const void *from) const;
  // Copies the i-th column of `fromSchema` into the i-th column of this.
  void CopyRecord(void *to, const DbRecord &fromSchema, const void *from) const;
  // Copies namesake columns of a record in `old`, then runs old's converter.
  void Convert(void *to, const DbRecord &old, const void *from) const;

  // Packs columns [from, to) onto the end of out.
  void Pack(StrBuf &out, const void *rec, int from, int to) const;
  // Reads columns [from, to) from bytes; returns the bytes used, or -1 when
  // the bytes run out before the columns do.
  int Unpack(void *rec, const char *p, int len, int from, int to) const;
  // Reads the data bytes (after the version byte) of a row of this older
  // schema into a record of the current schema `cur`, with K key columns.
  int UnpackConvert(const DbRecord &cur, void *rec, const char *p, int len, int k) const;

  void PutJournal(DbJournal *j, const void *rec, Error *e) const;
  int GetJournal(DbJournal *j, void *rec, Error *e) const { return GetJournal(j, rec, 0, 0, e); }
  // The same, with a word of the first `keys` columns refused once it
  // passes keyMax bytes (a key longer than a page can hold is never read
  // whole).
  int GetJournal(DbJournal *j, void *rec, int keys, int keyMax, Error *e) const;

  void Marshal(StrBuf &out, const void *rec) const;
  // Returns 0 when the bytes run out.
  int Unmarshal(StrRef &in, void *rec) const;

  // Prints the record in journal syntax on standard output, for traces:
  // password columns show as "<hidden>".
  void Dump(const void *rec) const;
  void DumpTo(DbJournal *out, const void *rec) const;

  // Comparisons (see dbrecord.cc).
  static int Compare(const DbRecord &lorder, const void *l, const void *r, const DbRecord &rorder,
                     const int *ops);
  static int LeftCompare(const DbRecord &order, const void *a, const void *b);
  void SetLow(void *rec) const;

  int Count() const { return count; }
  int RecordSize() const { return recordSize; }
  int Version() const { return version; }
  DbConverter Converter() const { return converter; }
  const DbField &Field(int i) const { return fields[i]; }
  int FirstPosition() const { return count ? fields[0].position : 0; }
  int MaxAlignment() const;

  void Clear();

 protected:
  int capacity;  // 0 while the columns are a static array
  int count;
  int recordSize;
  int version;
  DbConverter converter;
  DbField *fields;
};

// A table's key order: an order that also knows the full current schema,
// so it can find its columns inside packed keys.
class DbRecordDb : public DbRecord {
 public:
  DbRecordDb() : schema(nullptr), span(0) {}
  // Call after SetOrder.
  void SetSchema(const DbRecord *s);
  const DbRecord *Schema() const { return schema; }

  // Compares two packed B-tree keys under this order. A key may end in
  // the middle of a column (a separator cut short in an internal page, as
  // the 1.x library's default prefix function leaves them): such a text or
  // octets column compares as the bytes it has, bytewise, a leading part
  // first; any other column cut short, or missing, sorts before a whole
  // one, and two of them tie.
  int Compare(const char *a, int alen, const char *b, int blen) const;

 private:
  // Finds where each of the first `span` schema columns starts inside
  // packed bytes; *cut is the first column not whole (span when all are):
  // it starts at at[*cut] and runs to the end of the bytes, and the
  // columns after it get null.
  void Locate(const char *p, int len, const char **at, int *cut) const;

  const DbRecord *schema;
  int span;  // schema columns to walk: one past the last key column
  int colIndex[kMaxFields];
};

enum DbKeyOp { DBK_NONE = 0, DBK_GE = 1, DBK_GT = 2, DBK_LE = 3, DBK_LT = 4, DBK_NE = 5 };

// Key pairs relating the columns of two schemas.
class DbRecordKey {
 public:
  static const int kMaxKeys = 5;

  DbRecordKey() : nkeys(0) {
    for (int &o : ops) o = 0;
  }

  // "LEFT[/RIGHT][=FLAGS],..."; the right schema defaults to the left.
  void SetOrder(const DbRecord *left, const DbRecord *right, const char *text);
  void AddKey(const DbField &l, const DbField &r, int dir, int op);

  int Compare(const void *l, const void *r) const {
    return DbRecord::Compare(left, l, r, right, ops);
  }

  int Count() const { return nkeys; }
  const DbRecord &Left() const { return left; }
  const DbRecord &Right() const { return right; }
  int Op(int i) const { return ops[i]; }

 private:
  DbRecord left;
  DbRecord right;
  int nkeys;
  int ops[kMaxKeys];
};

// Compares one column value of two records (a through fa, b through fb).
int DbCompareField(const DbField &fa, const void *a, const DbField &fb, const void *b);

// Schema faults are programming errors: report and end the process.
[[noreturn]] void DbSchemaFatal(const char *fmt, const char *a1, const char *a2 = nullptr,
                                const char *a3 = nullptr);
