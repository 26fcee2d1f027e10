// Archive type 2: each revision is one record of the table "tiny.db" in
// the server root, keyed by the archive file, "/" and the revision.
#pragma once

#include "lbr.h"

// Every operation opens the table, locks it for its one get, put or
// delete, unlocks and closes it; nothing is held between operations.
// Errors are the table layer's ("Database open error on %1!" and the
// get, put and delete errors with the table name).
class LbrDb : public Lbr {
 public:
  LbrDb(const StrPtr &file, const StrPtr &rev);
  ~LbrDb() override;
  // Reading a revision that is not in the table gives no bytes.
  void Open(int mode, Error *e) override;
  void Write(const char *buf, int len, Error *e) override;
  int Read(char *buf, int len, Error *e) override;
  void Close(Error *e) override;
  // The table keeps each value as NUL-terminated text: content holding a
  // NUL byte is refused rather than cut short.
  void CheckIn(Error *e) override;
  void Delete(Error *e) override;

  // The table's file name, in the server root.
  static const char *TableName() { return "tiny.db"; }

 private:
  // op 0 get, 1 put, 2 delete.
  void Run(int op, Error *e);

  StrBuf key;
  StrBuf value;
  int pos;
};
