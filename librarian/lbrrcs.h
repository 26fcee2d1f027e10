// Archive type 0: revisions of a text file as an RCS file FILE,v.
#pragma once

#include "lbr.h"

class FileSys;
class RcsCkout;
class RcsHandle;

class LbrRcs : public Lbr {
 public:
  LbrRcs(const StrPtr &file, const StrPtr &rev);
  ~LbrRcs() override;
  // Reading parses the archive and checks the revision out, or has the
  // series set do it (see LbrSeries); writing collects the content in a
  // temporary file until CheckIn.
  void Open(int mode, Error *e) override;
  void Write(const char *buf, int len, Error *e) override;
  int Read(char *buf, int len, Error *e) override;
  void Close(Error *e) override;
  // Checks the content in with an empty log, author "zq", state "Exp",
  // writes the archive anew beside the old one and renames it over it.
  void CheckIn(Error *e) override;
  void Delete(Error *e) override;
  void Withdraw(Error *e) override;

 private:
  // Delete (whole 0) or Withdraw (whole 1).
  void Remove(int whole, Error *e);

  FileSys *temp;
  RcsCkout *ckout;
  RcsHandle *handle;
  RcsCkout *shared;  // the series' checkout while reading through it
};
