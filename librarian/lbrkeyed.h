// Keyword expansion: a filter Lbr that rewrites "$Name$" and
// "$Name: value $" spans in the bytes passing through it, in either
// direction, with the values a dictionary gives.
#pragma once

#include "lbr.h"
#include "strbuf.h"

class StrDict;

class LbrKeyed : public Lbr {
 public:
  // Takes ownership of `lbr` and `keywords`.
  LbrKeyed(Lbr *lbr, StrDict *keywords);
  ~LbrKeyed() override;

  void Open(int mode, Error *e) override;
  void Write(const char *buf, int len, Error *e) override;
  int Read(char *buf, int len, Error *e) override;
  // When writing, a span still being collected goes out unchanged.
  void Close(Error *e) override;
  void CheckIn(Error *e) override;
  void SetBatch(LbrBatch *b) override;
  void SetSeries(LbrSeries *s) override;
  void Delete(Error *e) override;
  void Withdraw(Error *e) override;

  enum { kBufSize = 4096 };
  // A span longer than this is given up and passes unchanged, so that a
  // line without a closing "$" cannot fill memory.
  enum { kMaxSpan = 65536 };

 private:
  // Rewrites from the input window into the output window while input
  // remains (or replacement text is pending) and the output has room.
  void Step();
  void FlushOut(Error *e);

  Lbr *lbr;
  StrDict *dict;
  int mode;
  int state;  // 0 copying, 1 collecting a span, 2 delivering replacement
  int eof;
  StrBuf pending;
  int pendPos;
  StrBuf name;
  const char *in;
  int inLen;
  char *out;
  int outRoom;
  char buf[kBufSize];
};
