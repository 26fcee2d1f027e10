// The program's build identification and its version message.
#pragma once

#include "strbuf.h"

class Ident {
 public:
  // program names the program in the identification string
  // "@(#)program/platform/release/build".
  explicit Ident(const char *program);

  // Renames the program (each program sets its own name at start).
  void SetProgram(const char *program);
  // Takes a whole identification record: text "@(#)program/platform/
  // release/build" and build date "YYYY/MM/DD".
  void Set(const char *identText, const char *buildDate);

  // "@(#)" followed by program, platform, release and build, '/'-separated.
  const StrPtr &GetIdent() const { return id; }
  // The build date, "YYYY/MM/DD".
  const StrPtr &GetDate() const { return date; }

  // Sets out to the version message: two lines naming the program, its
  // platform, release and build, then "Rev. ", the identification without
  // "@(#)", " (", the build date and ").\n".
  void GetMessage(StrBuf *out) const;

 private:
  StrBuf program;
  StrBuf platform;
  StrBuf release;
  StrBuf build;
  StrBuf id;
  StrBuf date;
};

// The process-wide identification.
extern Ident ident;
