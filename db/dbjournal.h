// Journals: one text record per table change; also checkpoints and dumps.
// See FORMAT-records.md for the syntax.
#pragma once

#include "error.h"
#include "filesys.h"
#include "strbuf.h"

class DbRecord;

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

  // The longest word read: the largest value a row can hold (a B-tree
  // value, less the version byte and the string's NUL). Longer words are
  // refused as they are read, never buffered whole.
  static const int kMaxWord = 0x7fffffff - 4096 - 2;

  virtual const char *Name() = 0;
  virtual int Line() = 0;

  // Readers: 1 on success, 0 at the end of input or on an error. A word
  // holding a NUL byte is refused as soon as the rest of its field has
  // been read (a little of it, not all): the message shows the word with
  // each NUL written as "\0".
  virtual int GetWord(StrBuf *out, int max, Error *e) = 0;
  // A word of at most kMaxWord bytes.
  int GetWord(StrBuf *out, Error *e) { return GetWord(out, kMaxWord, e); }
  virtual int GetOctets(int size, unsigned char *out, Error *e) = 0;
  virtual int GetNumber(int *out, Error *e) = 0;
  // Reads the white space that ends a record: 1 when it holds the record's
  // newline (or the next record follows on the same line), 0 when the
  // input ends first, and the record is torn.
  virtual int EndOfRecord(Error *) { return 1; }
  // Whether every byte of the input has been read, and whether the last
  // read stopped because of that (no word where one was due, or a word
  // cut short), rather than on bytes it refused.
  virtual int AtEnd() { return 0; }
  virtual int CutByEnd() { return 0; }

  // Writers append one item and its blank to the record being built.
  virtual void PutWord(const StrPtr &w, Error *e) = 0;
  // An unquoted word (opcodes).
  virtual void PutPlain(const StrPtr &w, Error *e) = 0;
  virtual void PutOctets(const unsigned char *p, int size, Error *e) = 0;
  virtual void PutNumber(int n, Error *e) = 0;
  // Ends the record and writes it whole.
  virtual void EndRecord(Error *e) = 0;

  // While buf is set, ended records are added to it instead of written
  // (a transaction's records, written together when it commits). 0 when
  // this journal writes its records as they end whatever is asked.
  virtual int Hold(StrBuf *) { return 0; }
  // Writes bytes (records held) as they are, with one write.
  virtual void WriteRaw(const char *, int, Error *) {}

  // Writes one record: opcode, version, table name and the columns.
  void PutRecord(const char *table, const DbRecord &schema, DbJournalOp op, const void *rec,
                 Error *e);
  // Reads the next opcode into *op: 1 read, 0 at the end of input or on a
  // bad opcode word (with e set).
  int GetOpcode(int *op, Error *e);

  // Appends w to out with each NUL written as "\0".
  static void Visible(const StrPtr &w, StrBuf *out);

 protected:
  // A word as read, NUL bytes kept (GetOpcode judges them itself); at
  // most max bytes. The default is GetWord.
  virtual int GetToken(StrBuf *out, int max, Error *e);
};

// A journal over a local file: reads in 1024-byte blocks through a
// tokenizer; builds each record in a buffer and writes it with one write.
//
// Files written whole (checkpoints, dumps, saved journals) go through
// OpenReplace and Commit, so that the name only ever holds a complete,
// synced file:
//
//   DbJournalFile j(FST_GZIP);   // or FST_TEXT
//   j.SetName(path);
//   j.OpenReplace(&e);           // a new temporary file beside path
//   set.Checkpoint(&j, &e);      // any records
//   j.Commit(&e);                // path is now the new file, on the disk
//
// What the name holds decides how it is written (DbOutputOf). A name that
// is free or a regular file: OpenReplace creates a new file in the
// directory of the name, exclusively and never through a symbolic link,
// mode 0600. Commit (whatever the error says) ends the write: with e clear
// it closes the file (gzip trailer included), syncs it, renames it over
// the name and syncs the directory; with e already set, or when any of
// these steps fails, it removes the temporary file and leaves whatever the
// name held before untouched, with e saying why. Closing, destroying the
// object or an interrupt before Commit also abandons the write and removes
// the temporary file. A FIFO or a device is a stream: it is written where
// it is, its mode untouched, and Commit closes it. A symbolic link is
// refused by OpenReplace ("%1 is a symbolic link ..."), nothing written.
// The name "-" is standard output, written directly.
class DbJournalFile : public DbJournal {
 public:
  // type: FST_TEXT, FST_GZIP, or FST_ATEXT (text appended under an
  // exclusive lock: the live journal).
  explicit DbJournalFile(FileSysType fileType);
  ~DbJournalFile() override;

  void SetName(const StrPtr &name);
  void SetName(const char *name);
  // Permissions applied on close.
  void Perms(FilePerm perm);
  // Opens the file itself; a file made for writing is mode 0600.
  void Open(FileOpenMode mode, Error *e);
  void Close(Error *e);
  // A replacing write; see above.
  void OpenReplace(Error *e);
  void Commit(Error *e);
  int Stat();
  void Truncate(Error *e);
  // Copies this journal's file (read through its type) into another
  // journal's name as a replacing write, committed when complete.
  void Copy(DbJournalFile *to, Error *e);
  FileSys *File() { return file; }

  const char *Name() override;
  int Line() override { return line; }

  using DbJournal::GetWord;
  int GetWord(StrBuf *out, int max, Error *e) override;
  int GetOctets(int size, unsigned char *out, Error *e) override;
  int GetNumber(int *out, Error *e) override;
  int EndOfRecord(Error *e) override;
  int AtEnd() override;
  int CutByEnd() override { return endCut; }

  void PutWord(const StrPtr &w, Error *e) override;
  void PutPlain(const StrPtr &w, Error *e) override;
  void PutOctets(const unsigned char *p, int size, Error *e) override;
  void PutNumber(int n, Error *e) override;
  void EndRecord(Error *e) override;
  int Hold(StrBuf *buf) override {
    held = buf;
    return 1;
  }
  void WriteRaw(const char *p, int len, Error *e) override;

 protected:
  // Byte source and sink; the file by default. Fill answers the bytes read
  // (0 at the end), Flush writes all bytes given.
  virtual int Fill(char *buf, int len, Error *e);
  virtual void Flush(const char *buf, int len, Error *e);

  // For subclasses that do their own I/O.
  DbJournalFile();

  int GetToken(StrBuf *out, int max, Error *e) override;

 private:
  enum { kWordEnd, kWordOk, kWordNul, kWordLong, kWordFailed };
  // Reads the next word into out: kWordOk; kWordEnd at the end of the
  // input before a word; kWordNul for a word holding a NUL (out has it,
  // and at most kNulTail bytes of the field after it); kWordLong once out
  // would pass max bytes; kWordFailed with e set.
  int Word(StrBuf *out, int max, Error *e);
  int NulTail(StrBuf *out, int quoted, Error *e);
  // The word as an error shows it.
  StrBuf &Shown(const StrBuf &w);
  int NextChar(Error *e);
  void Reset();

  FileSys *file;
  StrBuf name;
  int replacing;  // open for a replacing write, not yet committed
  int line;
  char rbuf[1024];
  int rpos, rlen, eof;
  int readFailed;  // the input ended on a failed read
  int lastEnd;     // the white space that ended the last word, or -1
  int nulMore;     // the field of a NUL word went on beyond what was kept
  int endCut;      // the last word read ran into the end of the input
  StrBuf record;
  StrBuf *held = nullptr;
  StrBuf scratch;  // numbers and octets as read
  StrBuf shown;
};

// How a named output (a dump, checkpoint, saved journal or copied table)
// is written, by what its name holds now.
enum DbOutputKind {
  DBO_REPLACE,  // nothing, a regular file or a directory: a new file renamed over it
  DBO_STREAM,   // a FIFO, a device or a socket: written in place
  DBO_LINK,     // a symbolic link: refused, the file itself must be named
};
DbOutputKind DbOutputOf(FileSys *named);

struct ErrDbOutput {
  static const ErrorId NamedLink;  // "%1 is a symbolic link ..."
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
  static const ErrorId WordTooLong;
};
