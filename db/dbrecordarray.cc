// Record arrays: the result container of every query, and the schemas that query stages lay out at
// run time.

#include "dbrecordarray.h"

#include <cstdio>

#include "dbtable.h"

// Holds query results as a growing list of record pointers, and builds the schemas describing them
// by copying, appending or projecting columns. Layouts keep a running byte offset and round the
// record size up to the strictest column alignment. An array is its own schema, so it can
// allocate, copy and free its records. Find and the two-array walks count on records already
// sorted by the order they are given.
const ErrorId ErrDbArray::TooLarge = {ErrorOf(E_FAILED, 1, EV_NONE, 2, 0),
                                      "Request too large (over %s); see 'zq help maxresults'."};

// Works for any positive a, not just powers of two: 13 with 8 gives 20 / 8 * 8 = 16.
static inline int AlignUp(int n, int a) {
  return (n + a - 1) / a * a;
}

// DbRecordLayout

void DbRecordLayout::CopyOf(const DbRecord &src) {
  Clear();
  for (int i = 0; i < src.Count(); i++) AddField(src.Field(i));
  recordSize = src.RecordSize();
  version = src.Version();
  converter = src.Converter();
}

void DbRecordLayout::Append(const DbField &f, const char *name) {
  DbField g = f;
  g.name = name;
  // SetOffset advances off to the end of the new column. With a record size of 16, a 4-byte column
  // and alignment 8, off ends at 20 and the size becomes 24.
  int off = recordSize;
  g.SetOffset(&off);
  AddField(g);
  recordSize = AlignUp(off, MaxAlignment());
}

int DbRecordLayout::AppendRecord(const DbRecord &other) {
  int before = count;
  AddRec(other);
  return other.Count() ? fields[before].position - other.Field(0).position : recordSize;
}

void DbRecordLayout::Project(const DbRecord &src, const char *list) {
  Clear();
  int off = 0;
  const char *p = list;
  while (*p) {
    const char *end = p;
    while (*end && *end != ',') end++;
    StrBuf name;
    name.Set(p, (int)(end - p));
    // Empty names are passed over, so "A,,B," yields just A and B.
    if (name.Length()) {
      DbField g = *src.FindField(name.Text());
      g.SetOffset(&off);
      AddField(g);
    }
    p = *end ? end + 1 : end;
  }
  recordSize = AlignUp(off, MaxAlignment());
}

// DbRecordArray

DbRecordArray::DbRecordArray(const DbRecord *schema, int max) : maximum(max) {
  CopyOf(*schema);
}

DbRecordArray::~DbRecordArray() {
  Clear();
}

void DbRecordArray::Clear() {
  for (int i = 0; i < records.Count(); i++) Drop(records.Get(i));
  records.Clear();
}

void *DbRecordArray::New() {
  return records.Put(NewRecord());
}

void *DbRecordArray::New(Error *e) {
  // With a maximum of 3, a fourth record still goes in at count 3, the spare one a drain pops; the
  // call at count 4 is refused.
  if (maximum && records.Count() > maximum) {
    e->Set(ErrDbArray::TooLarge) << maximum;
    return nullptr;
  }
  return New();
}

void *DbRecordArray::Append(const void *rec) {
  void *r = New();
  CopyRecord(r, rec);
  return r;
}

void *DbRecordArray::Append(const void *rec, Error *e) {
  if (maximum && records.Count() >= maximum) {
    e->Set(ErrDbArray::TooLarge) << maximum;
    return nullptr;
  }
  return Append(rec);
}

void DbRecordArray::Pop() {
  int n = records.Count();
  if (!n) return;
  Drop(records.Get(n - 1));
  records.SetCount(n - 1);
}

int DbRecordArray::Get(void *rec, int i) const {
  void *r = records.Get(i);
  if (!r) return 0;
  CopyRecord(rec, r);
  return 1;
}

void DbRecordArray::Sort(const DbRecord &order) {
  DbSortRecords(records.Elems(), records.Count(), order);
}

static inline int Cmp(const DbRecord &order, const void *a, const void *b) {
  return DbRecord::Compare(order, a, b, order, nullptr);
}

void DbRecordArray::Uniq(const DbRecord &order) {
  int n = records.Count();
  if (n < 2) return;
  void **r = records.Elems();
  int kept = 1;
  for (int i = 1; i < n; i++) {
    // Compares with the last record kept, because slot i - 1 may already be freed. Equal records
    // that are not neighbours both stay.
    if (Cmp(order, r[i], r[kept - 1]))
      r[kept++] = r[i];
    else
      Drop(r[i]);
  }
  records.SetCount(kept);
}

int DbRecordArray::Find(const void *key, const DbRecord &order) const {
  int low = 0, high = records.Count();
  while (low < high) {
    int mid = (low + high) / 2;
    // With one slot left, mid equals low, and low must jump to high or the loop would never end.
    // Key 25 in 10, 20, 30 narrows 0-3 to 1-3, then 1-2, and returns 2.
    if (Cmp(order, key, records.Get(mid)) > 0)
      low = mid == low ? high : mid;
    else
      high = mid;
  }
  return low;
}

void DbRecordArray::RemoveCommon(DbRecordArray *other, const DbRecord &order) {
  void **a = records.Elems(), **b = other->records.Elems();
  int na = records.Count(), nb = other->records.Count();
  int i = 0, j = 0, ka = 0, kb = 0;
  // ka and kb never pass i and j, so both arrays compact in place without overwriting unread
  // pointers. With 1, 2, 2 here and 2, 3 in other, 1, 2 and 3 remain.
  while (i < na && j < nb) {
    int c = Cmp(order, a[i], b[j]);
    if (c < 0) {
      a[ka++] = a[i++];
    } else if (c > 0) {
      b[kb++] = b[j++];
    } else {
      Drop(a[i++]);
      other->Drop(b[j++]);
    }
  }
  while (i < na) a[ka++] = a[i++];
  while (j < nb) b[kb++] = b[j++];
  records.SetCount(ka);
  other->records.SetCount(kb);
}

void DbRecordArray::Intersect(DbRecordArray *other, const DbRecord &order) {
  void **a = records.Elems(), **b = other->records.Elems();
  int na = records.Count(), nb = other->records.Count();
  int i = 0, j = 0, ka = 0, kb = 0;
  while (i < na && j < nb) {
    int c = Cmp(order, a[i], b[j]);
    if (c < 0) {
      // Nothing further on in b can equal this record, since b only rises.
      Drop(a[i++]);
    } else if (c > 0) {
      b[kb++] = b[j++];
    } else {
      a[ka++] = a[i++];
      other->Drop(b[j++]);
    }
  }
  while (i < na) Drop(a[i++]);
  while (j < nb) b[kb++] = b[j++];
  records.SetCount(ka);
  other->records.SetCount(kb);
}

void DbRecordArray::Merge(const DbRecordArray *other, const DbRecord &order) {
  int na = records.Count(), nb = other->records.Count();
  VarArray merged;
  int i = 0, j = 0;
  auto copy = [&](const void *r) {
    void *n = NewRecord();
    CopyRecord(n, r);
    merged.Put(n);
  };
  while (i < na && j < nb) {
    void *ra = records.Get(i);
    const void *rb = other->records.Get(j);
    int c = Cmp(order, ra, rb);
    if (c <= 0) {
      merged.Put(ra);
      i++;
      if (!c) j++;
    } else {
      copy(rb);
      j++;
    }
  }
  while (i < na) merged.Put(records.Get(i++));
  while (j < nb) copy(other->records.Get(j++));
  // Forgets the pointers without freeing the records, which merged still refers to; the array's
  // own Clear would free them.
  records.Clear();
  for (int k = 0; k < merged.Count(); k++) records.Put(merged.Get(k));
}

void DbRecordArray::Dump(const char *title) const {
  printf("%s:\n", title);
  for (int i = 0; i < records.Count(); i++) DbRecord::Dump(records.Get(i));
}
