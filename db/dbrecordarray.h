// Record arrays: the result container of every query, and the schemas
// that query stages lay out at run time.
#pragma once

#include "dbrecord.h"
#include "error.h"
#include "strdict.h"

// A schema built at run time (a projection, a join, a copy with an extra
// column). Column names are not copied: they must outlive the schema.
class DbRecordLayout : public DbRecord {
 public:
  DbRecordLayout() {}

  // Every column of src at the same positions, with its size, version and
  // converter, so records of either schema are interchangeable.
  void CopyOf(const DbRecord &src);
  // Appends a copy of f under `name`, laid out after the current columns.
  void Append(const DbField &f, const char *name);
  // Appends the other schema's columns shifted past the current ones and
  // returns the shift: a record of `other` lives at that offset inside a
  // record of this schema.
  int AppendRecord(const DbRecord &other);
  // The columns of src named in "COL,COL...", in list order, laid out
  // afresh. An unknown name ends the process.
  void Project(const DbRecord &src, const char *list);
};

struct ErrDbArray {
  static const ErrorId TooLarge;  // "Request too large (over %s); see 'zq help maxresults'."
};

// A growing array of records of one schema, with an optional maximum
// count. The array is itself a schema (a copy of the one it was made for)
// and owns every record in it.
//
// Count, Clear and Dump here are about records; through a DbRecord
// reference they keep their schema meaning (columns).
class DbRecordArray : public DbRecordLayout {
 public:
  explicit DbRecordArray(const DbRecord *schema, int maximum = 0);
  ~DbRecordArray();
  DbRecordArray(const DbRecordArray &) = delete;
  DbRecordArray &operator=(const DbRecordArray &) = delete;

  // Appends a new empty record. The form with an error first refuses when
  // a maximum is set and the array already holds more than the maximum:
  // the drain loop appends one record before each read and pops the last
  // one, so a drained array ends with at most the maximum.
  void *New();
  void *New(Error *e);
  // A new record holding a copy of rec (a record of this schema). The form
  // with an error refuses once the array holds the maximum: a finished
  // record is never popped again, so a result of exactly the maximum
  // succeeds and the record after it is refused, as for a drained array.
  // On refusal the array is unchanged and null is returned.
  void *Append(const void *rec);
  void *Append(const void *rec, Error *e);
  // Frees the last record; nothing when empty.
  void Pop();

  // Null outside [0, Count()).
  void *Get(int i) const { return records.Get(i); }
  // Copies record i into rec: 1, or 0 outside the array.
  int Get(void *rec, int i) const;
  int Count() const { return records.Count(); }
  int Maximum() const { return maximum; }
  void Clear();

  // Set operations; every comparison uses `order` on both sides. Both
  // arrays must hold records of the same schema.
  void Sort(const DbRecord &order);
  // Drops records equal to the record kept before them.
  void Uniq(const DbRecord &order);
  // Index of the first record not below the key (Count() when none);
  // REQUIRES sorted by order.
  int Find(const void *key, const DbRecord &order) const;
  // Merge walks over two arrays sorted by order. RemoveCommon frees each
  // pair of equal records (one to one). Intersect keeps in this array the
  // records both hold and leaves in the other the records this one lacks.
  // Merge takes into this array copies of the other's records it lacks,
  // in order; the other array is not changed.
  void RemoveCommon(DbRecordArray *other, const DbRecord &order);
  void Intersect(DbRecordArray *other, const DbRecord &order);
  void Merge(const DbRecordArray *other, const DbRecord &order);

  // Prints "title:" and every record (a debugging aid).
  void Dump(const char *title) const;
  using DbRecord::Dump;

 private:
  void Drop(void *rec) const { FreeRecord(rec); }

  VarArray records;
  int maximum;
};
