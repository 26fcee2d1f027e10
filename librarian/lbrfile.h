// Storages that keep one local file per revision: full copies, gzip
// copies, the single latest copy, and temporary files.
#pragma once

#include "filesys.h"
#include "lbr.h"

// An Lbr over one FileSys. A written revision goes to a temporary file in
// the final file's directory and replaces the final file only at CheckIn,
// so a failed or abandoned write leaves the previous content readable.
class LbrFile : public Lbr {
 public:
  ~LbrFile() override;
  void Open(int mode, Error *e) override;
  void Write(const char *buf, int len, Error *e) override;
  int Read(char *buf, int len, Error *e) override;
  void Close(Error *e) override;
  void CheckIn(Error *e) override;
  void Delete(Error *e) override;

  // The local file of the revision.
  const StrPtr &GetPath() const { return path; }

 protected:
  LbrFile(const StrPtr &file, const StrPtr &rev, FileSysType type);

  FileSysType type;
  StrBuf path;
  FileSys *fs;  // owned
  int writing;  // fs names a temporary that CheckIn renames onto path
};

// Archive type 1: FILE,d/REV, binary.
class LbrBinary : public LbrFile {
 public:
  LbrBinary(const StrPtr &file, const StrPtr &rev);
};

// Archive type 3: FILE,d/REV.gz, gzip.
class LbrCompress : public LbrFile {
 public:
  LbrCompress(const StrPtr &file, const StrPtr &rev);
};

// Archive type 4: FILE,t for every revision.
class LbrTempobj : public LbrFile {
 public:
  LbrTempobj(const StrPtr &file, const StrPtr &rev);
};

// A new global temporary file, text or binary, removed with the object.
// It is written in place: it has no previous content to keep.
class LbrTemp : public LbrFile {
 public:
  explicit LbrTemp(int binary);
  void Open(int mode, Error *e) override;
  void CheckIn(Error *e) override;
  void Delete(Error *e) override;
};
