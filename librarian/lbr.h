// One revision of one archive file, whatever its storage: RCS deltas, a
// full or gzip copy per revision, a record of the small-revision table or a
// single file holding only the latest content.
#pragma once

#include "error.h"
#include "strbuf.h"

class FileSys;

struct ErrLbr {
  static const ErrorId Unsupported;  // "Unsupported librarian file type %1!"
  static const ErrorId BadName;      // archive names stay below their depot
  static const ErrorId NulByte;      // table-held revisions are text
};

// Archive types: the low four bits of a revision's file type.
enum LbrType {
  LBR_RCS = 0,
  LBR_BINARY = 1,
  LBR_TINY = 2,
  LBR_COMPRESS = 3,
  LBR_TEMPOBJ = 4,
};

// The caller's order is Open, any number of Write or Read calls, Close,
// and for a written revision CheckIn. Every operation does nothing useful
// once `e` holds an error; callers test it after each step.
class Lbr {
 public:
  virtual ~Lbr();
  // mode 0 reading, 1 writing.
  virtual void Open(int mode, Error *e) = 0;
  virtual void Write(const char *buf, int len, Error *e) = 0;
  // Answers the bytes delivered, 0 at the end.
  virtual int Read(char *buf, int len, Error *e) = 0;
  virtual void Close(Error *e) = 0;
  // Makes the content written and closed the stored revision. Until then
  // the archive holds what it held before.
  virtual void CheckIn(Error *e) = 0;
  // Removes the revision from the archive.
  virtual void Delete(Error *e) = 0;

  // The storage of archive type 0 to 4 (LbrType), owned by the caller;
  // null with a fatal error for any other type or for an archive name
  // that would leave its depot (see CheckName).
  static Lbr *Create(int type, const StrPtr &file, const StrPtr &rev, Error *e);
  // A revision over a new global temporary file, removed with the object.
  static Lbr *CreateTemp(int binary);

  // Digest of the content: 32 upper-case hex digits, or 16 raw bytes.
  void Digest(StrBuf *digest, Error *e);
  void Digest(unsigned char *digest, Error *e);
  // Copies `source` into this revision and checks it in; nothing is
  // checked in after an error.
  void CopyFrom(Lbr *source, Error *e);
  // Writes the content into `file`.
  void CopyToFile(FileSys *file, Error *e);
  // The content's size in bytes, as decimal text.
  void FileSize(StrBuf *size, Error *e);

  const StrPtr &GetFile() const { return file; }
  const StrPtr &GetRev() const { return rev; }

  // Directories left empty by a Delete are removed up to, not including,
  // this directory. It defaults to the first component of the archive
  // file (the depot's directory); for a file without a directory it is
  // "." (the server root itself, which stays).
  void SetRoot(const StrPtr &r) { root = r; }
  const StrPtr &GetRoot() const { return root; }

  // Sets ErrLbr::BadName unless `name` is relative, not empty and free of
  // empty, "." and ".." components. Answers whether it was good.
  static int CheckName(const StrPtr &name, Error *e);

 protected:
  Lbr(const StrPtr &file, const StrPtr &rev);

  StrBuf file;
  StrBuf rev;
  StrBuf root;
};
