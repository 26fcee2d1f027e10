// The RCS metadata dump: the history of existing RCS files as journal
// records of "@"-quoted fields and numbers, one per change, revision, label
// and integration, for an outside conversion tool to load.
#pragma once

#include <cstdio>
#include <unordered_set>

#include "error.h"
#include "rcsarchive.h"

class FileSys;
class Lbr;

struct ErrRcsImport {
  static const ErrorId DumpFailed;  // "%1: metadata dump failed"
};

// Where the dump's lines go, one whole line (with its LF) a call. An
// output may hold lines back; Flush sends them on, and a failure to send
// is kept: every later call fails with it, so that no line is lost without
// a failure told for it.
class RcsDumpOut {
 public:
  virtual ~RcsDumpOut();
  virtual void WriteLine(const StrPtr &line, Error *e) = 0;
  // Bytes of lines held back.
  virtual int Held() const { return 0; }
  virtual void Flush(Error *) {}
};

// Lines on standard output, sent in large writes.
class RcsDumpStdout : public RcsDumpOut {
 public:
  RcsDumpStdout();
  ~RcsDumpStdout() override;
  void WriteLine(const StrPtr &line, Error *e) override;
  int Held() const override { return buf.Length(); }
  void Flush(Error *e) override;

  // Sent once this much is held even inside one archive's dump.
  enum { kHoldMost = 1 << 20 };

 private:
  FileSys *file;
  StrBuf buf;
  Error failed;  // the first failed write
};

class RcsImport {
 public:
  // `name` is the archive file without ",v"; records go to `out`, skipped
  // revisions are told on `err`.
  RcsImport(RcsArchive *archive, const StrPtr &name, RcsDumpOut *out, FILE *err);

  // Writes the trunk from the head, with every branch below it.
  void Dump(Error *e);

 private:
  enum { ADD = 0, EDIT = 1, DELETE = 2, BRANCH = 3 };
  struct Line {
    const char *line;  // the branch: "main" or a symbol name
    RcsRev *rev;
    int number;
    int newest;
    int action;
  };

  void Lines(Line &l, Error *e);
  void Branches(RcsRev *rev, const char *line, int number, Error *e);
  void DepotPath(StrBuf *out, const char *first, const char *line, const StrPtr &file);
  void Text(const StrPtr &s);
  void Text(const char *s) { Text(StrRef(s)); }
  void Number(int64_t n);
  void Log(const StrPtr &stored);
  void EndLine();

  RcsArchive *archive;
  RcsDumpOut *out;
  StrBuf line;  // the record being built
  FILE *err;
  StrBuf name;                              // as passed in
  StrBuf depotName;                         // without its first "Attic/"
  StrBuf importPath;                        // the archive's depot path under IMPORT
  StrBuf path, stored, quoted, sym, label;  // scratch of Lines, kept to save allocations
  int inAttic;
  Error werr;  // the first failed write
  std::unordered_set<const RcsRev *> walked;
};

// Dumps the RCS archive of `lbr` (its file names the archive without
// ",v") to standard output.
void RcsMetadataDump(Lbr *lbr, Error *e);
void RcsMetadataDump(Lbr *lbr, RcsDumpOut *out, FILE *err, Error *e);

// The server's metadata dump mode over its remaining arguments: each an
// archive name with or without ",v". A failure is reported on the error
// log with "%1: metadata dump failed" and the next name follows; so is a
// failure to send lines held back, for every archive whose lines it lost.
// The answer is the exit status: 0 when every archive was dumped, 1 when
// any failed (the others are still dumped).
int DumpRcsMetadata(int argc, const char *const *argv, Error *e);
int DumpRcsMetadata(int argc, const char *const *argv, RcsDumpOut *out, FILE *err, Error *e);
