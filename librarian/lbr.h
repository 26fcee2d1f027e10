// One revision of one archive file, whatever its storage: RCS deltas, a
// full or gzip copy per revision, a record of the small-revision table or a
// single file holding only the latest content.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "filesys.h"
#include "strbuf.h"

class LbrBatch;
class LbrSeries;
class RcsCkout;
class RcsHandle;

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
  // Takes out a revision that was checked in but never recorded (a
  // submit refused after its uploads): as Delete, except that the newest
  // revision of an RCS trunk goes whole and the one below it becomes the
  // head again, as if the check-in had never been.
  virtual void Withdraw(Error *e) { Delete(e); }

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

  // Check-ins made while a batch is set are completed by the batch
  // (see LbrBatch); none is the default, each check-in then on its own.
  virtual void SetBatch(LbrBatch *b) { batch = b; }
  // Reads made while a series is set share its archive (see LbrSeries);
  // none is the default.
  virtual void SetSeries(LbrSeries *s) { series = s; }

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
  LbrBatch *batch;
  LbrSeries *series;
};

// Check-ins of many archives that share one sync. Each archive is written
// in full beside the old one as it is checked in; Flush then forces all
// the new files to the disk at once, renames each over its archive and
// syncs the directories. Every archive thus holds either its old content
// or its new content, both whole, after a crash at any moment. Until
// Flush the archives keep what they held, and their locks are held; an
// archive checked in again, or a batch grown to kMaxPending, is flushed
// first. A batch destroyed without a Flush leaves every archive as it was.
class LbrBatch {
 public:
  LbrBatch();
  ~LbrBatch();
  LbrBatch(const LbrBatch &) = delete;
  LbrBatch &operator=(const LbrBatch &) = delete;

  // Takes a handle prepared for its commit (RcsFile::Prepare).
  void Hold(RcsHandle *h, Error *e);
  // Flushes first when `archive` has a pending check-in.
  void Before(const StrPtr &archive, Error *e);
  // The first failure is returned; the check-ins after it are dropped,
  // and every later Flush fails with it again.
  void Flush(Error *e);
  int Pending() const { return (int)pending.size(); }

  // Each pending check-in holds a descriptor and its archive's lock; each
  // flush syncs its new texts together, then their directories.
  enum { kMaxPending = 512 };

 private:
  void FlushPending(Error *e);

  std::vector<std::unique_ptr<RcsHandle>> pending;
  std::unique_ptr<FileSyncer> syncer;  // the pending new texts', then the directories'
  Error failed;
};

// Reads of one archive's revisions in turn: an RCS archive read through a
// series is parsed once for as long as the revisions read are its own,
// and its trunk revisions read from the head down are checked out in one
// walk of its deltas. Other storage reads as without a series. The series
// holds one archive at a time (mapped, with a table of pieces over it),
// and an archive that could not be parsed holds its error, given again to
// each of its revisions without reading it again. An archive written while
// the series holds it is read as it was when the series first read it.
class LbrSeries {
 public:
  LbrSeries();
  ~LbrSeries();
  LbrSeries(const LbrSeries &) = delete;
  LbrSeries &operator=(const LbrSeries &) = delete;

  // Checks revision `rev` of RCS archive `file` (without ",v") out; the
  // checkout is the series' own and read until the next call.
  RcsCkout *Checkout(const StrPtr &file, const StrPtr &rev, Error *e);
  // Lets the archive go.
  void Drop();

 private:
  StrBuf file;
  RcsHandle *handle;
  RcsCkout *ckout;
  Error failed;
};

// Private temporary files that outlive their use: taking one from the
// pool and giving it back costs no file creation and no removal (creating
// a file soon after removing others is slow on some file systems). A file
// is taken closed and named, and given back closed; the pool removes the
// files it keeps when the process ends or is interrupted.
FileSys *LbrTakeScratch(FileSysType type);
void LbrGiveScratch(FileSys *f);
// Removes the files the pool keeps now.
void LbrDropScratch();
