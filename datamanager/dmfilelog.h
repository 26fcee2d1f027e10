// History reports: each file's revisions with their changes and the
// integrations that lead into them (filelog), and the integration
// records of target files (integrated).
#pragma once

#include <memory>
#include <vector>

#include "dmquery.h"
#include "dmrows.h"

class DbPipe;
class DbPipeDb;
class DbTable;
class DmRemoteReadAhead;

struct ErrDmFilelog {
  static const ErrorId NoChange;  // fatal "Can't find %1!"
};

struct DmpFilelog {
  DmrRev rev;
  int first = 0;
  int end = 0;
};

struct DmpFilelogRev {
  DmrRev rev;
  DmrChange change;
  int firstInteg = 0;
  int endInteg = 0;
  int remote = 0;
};

// What filelog reads.
struct DmFilelogOptions {
  int most = 0;            // revisions per file; 0: all
  bool follow = false;     // go on into the file a file was branched from
  bool longDescs = false;  // NextRev reads full descriptions
};

// Streamed for a depot argument: a window of 1,000 selected files at a
// time, each with its whole history. A client argument (whose files come
// in client order) or one at a label, #have or @client is read in one
// window.
class DmFilelog : public DmQuery {
 public:
  DmFilelog(DmPathMaps *maps, const DmFilelogOptions &o, Error *e);
  ~DmFilelog() override;
  // The next file (reading the next window when this one is used up), or
  // null at the end or once e is set.
  const DmpFilelog *NextFile(Error *e);
  // With long descriptions reads the full one (Description()); null with
  // the error set when it is missing.
  const DmpFilelogRev *NextRev(Error *e);
  const DmrInteged *NextInteg();
  const StrPtr &Description() const { return desc.DEdesc; }

  void Format(const void *rec, StrBuf *out) const override {
    FormatFile((const DmpFilelog *)rec, out);
  }
  void FormatFile(const DmpFilelog *f, StrBuf *out) const;
  // Uses the full description read by the last NextRev with long
  // descriptions.
  void FormatRev(const DmpFilelogRev *r, StrBuf *out) const;
  void FormatInteg(const DmrInteged *i, StrBuf *out) const;
  void CheckEmpty(const StrPtr *arg, Error *e) override;

 private:
  // The scans ReadFile reads through.
  struct Scans {
    std::unique_ptr<DbPipe> rev;
    DbPipeDb *change = nullptr;
    DbPipeDb *integ = nullptr;
  };
  int ReadFile(Scans &scans, const DmFilelogOptions &o, DmrRev *at, Error *e);
  void ReadWindow(Error *e) override;
  // The window's files and their histories; with counting, only counted.
  void Walk(DbTable *const *t, Error *e);

  DmPathMaps *maps;
  DmFilelogOptions options;
  int longDesc;
  std::unique_ptr<DmRemoteReadAhead> ahead;
  int counting = 0;
  int counted = 0;
  std::vector<DmpFilelog> files;
  std::vector<DmpFilelogRev> revs;
  std::vector<DmrInteged> integs;
  int nextFile = 0, nextRev = 0, endRev = 0, nextInteg = 0, endInteg = 0;
  DmrDesc desc;
};

// db.integed rows whose target the argument names, in key order,
// streamed a window of target files at a time: read them with Next(e).
class DmInteged : public DmQuery {
 public:
  DmInteged(DmPathMaps *maps, Error *e);
  // "TARGET#RANGE - HOW SOURCE#RANGE".
  void Format(const void *rec, StrBuf *out) const override;

 private:
  void ReadWindow(Error *e) override;
  DbPipe *Chain(DbTable *integed);

  DmPathMaps *maps;
};
