// Journals: one text record per table change; also checkpoints and dumps.
// See FORMAT-records.md for the syntax.
#pragma once

#include "error.h"
#include "strbuf.h"

class DbRecord;
class FileSys;

enum DbJournalOp {
  DBJ_PUT = 0,      // "pv" (and "rv", read as 0)
  DBJ_OPUT = 1,     // "put": old form without a version
  DBJ_REPLACE = 2,  // "rv", written only
  DBJ_DEL = 3,      // "dv"
  DBJ_ODEL = 4,     // "del": old form without a version
  DBJ_VERIFY = 5,   // "vv"
  DBJ_OVER = 6,     // "ver": old table-version marker
};

class DbJournal {
 public:
  virtual ~DbJournal() {}

  virtual const char *Name() = 0;
  virtual int Line() = 0;

  // Readers: 1 on success, 0 at the end of input or on an error.
  virtual int GetWord(StrBuf *out, Error *e) = 0;
  virtual int GetOctets(int size, unsigned char *out, Error *e) = 0;
  virtual int GetNumber(int *out, Error *e) = 0;

  // Writers append one item and its blank to the record being built.
  virtual void PutWord(const StrPtr &w, Error *e) = 0;
  // An unquoted word (opcodes).
  virtual void PutPlain(const StrPtr &w, Error *e) = 0;
  virtual void PutOctets(const unsigned char *p, int size, Error *e) = 0;
  virtual void PutNumber(int n, Error *e) = 0;
  // Ends the record and writes it whole.
  virtual void EndRecord(Error *e) = 0;

  // Writes one record: opcode, version, table name and the columns.
  void PutRecord(const char *table, const DbRecord &schema, int op, const void *rec, Error *e);
  // Reads the next opcode into *op: 1 read, 0 at the end of input or on a
  // bad opcode word (with e set).
  int GetOpcode(int *op, Error *e);
};

// A journal over a local file: reads in 1024-byte blocks through a
// tokenizer; builds each record in a buffer and writes it with one write.
class DbJournalFile : public DbJournal {
 public:
  // type: 1 text, 3 gzip, 4 text appended under an exclusive lock.
  explicit DbJournalFile(int fileType);
  ~DbJournalFile() override;

  void SetName(const StrPtr &name);
  void SetName(const char *name);
  // Permissions applied on close (0 read-only, 1 read-write).
  void Perms(int perm);
  // mode 0 read, 1 write. A new file is made mode 0600.
  void Open(int mode, Error *e);
  void Close(Error *e);
  int Stat();
  void Truncate(Error *e);
  // Copies this journal's file into another journal's file.
  void Copy(DbJournalFile *to, Error *e);
  FileSys *File() { return file; }

  const char *Name() override;
  int Line() override { return line; }

  int GetWord(StrBuf *out, Error *e) override;
  int GetOctets(int size, unsigned char *out, Error *e) override;
  int GetNumber(int *out, Error *e) override;

  void PutWord(const StrPtr &w, Error *e) override;
  void PutPlain(const StrPtr &w, Error *e) override;
  void PutOctets(const unsigned char *p, int size, Error *e) override;
  void PutNumber(int n, Error *e) override;
  void EndRecord(Error *e) override;

 protected:
  // Byte source and sink; the file by default. Fill answers the bytes read
  // (0 at the end), Flush writes all bytes given.
  virtual int Fill(char *buf, int len, Error *e);
  virtual void Flush(const char *buf, int len, Error *e);

  // For subclasses that do their own I/O.
  DbJournalFile();

 private:
  // Reads the next word into out; 1 read, 0 at the end or on error.
  int Word(StrBuf *out, Error *e);
  int NextChar(Error *e);

  FileSys *file;
  StrBuf name;
  int line;
  char rbuf[1024];
  int rpos, rlen, eof;
  StrBuf record;
  StrBuf scratch;  // numbers and octets as read
};

// A journal written on standard output, opened at construction and
// closed by the destructor.
class DbJournalStdio : public DbJournalFile {
 public:
  DbJournalStdio();
  ~DbJournalStdio() override;

 private:
  Error err;
};

struct ErrJournal {
  static const ErrorId BadOpcode;
  static const ErrorId BadQuoting;
  static const ErrorId EndOfInput;
  static const ErrorId WordTooBig;
  static const ErrorId OctetsTooLong;
  static const ErrorId OctetsMismatch;
  static const ErrorId BadNumber;
  static const ErrorId NulInWord;
};
