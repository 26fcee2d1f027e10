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

class DmFilelog : public DmQuery {
 public:
  DmFilelog(DmPathMaps *maps, const DmFilelogOptions &o, Error *e);
  const DmpFilelog *NextFile();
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

  DmPathMaps *maps;
  int longDesc;
  std::vector<DmpFilelog> files;
  std::vector<DmpFilelogRev> revs;
  std::vector<DmrInteged> integs;
  int nextFile = 0, nextRev = 0, endRev = 0, nextInteg = 0, endInteg = 0;
  DmrDesc desc;
};

// db.integed rows whose target the argument names, in key order.
class DmInteged : public DmQuery {
 public:
  DmInteged(DmPathMaps *maps, Error *e);
  // "TARGET#RANGE - HOW SOURCE#RANGE".
  void Format(const void *rec, StrBuf *out) const override;
};
