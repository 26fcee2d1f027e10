// The tokenizer of form text: a cursor over character classes (SpecChar)
// driven by a state table (SpecParse).
#pragma once

#include "error.h"
#include "strbuf.h"

// Character classes of the tokenizer.
enum SpecClass {
  cSP = 0,  // blank, tab, carriage return
  cNL = 1,  // newline
  cCOLON = 2,
  cHASH = 3,
  cQUOTE = 4,
  cOTHER = 5,
  cEOS = 6,  // the terminating NUL
  kSpecClasses = 7
};

// A cursor over NUL-terminated text that never moves past the NUL.
class SpecChar {
 public:
  explicit SpecChar(char *text) : p(text), line(1) { Classify(); }

  char *Ptr() const { return p; }
  int Class() const { return cls; }
  int Line() const { return line; }

  void Advance() {
    if (cls == cEOS) return;
    if (cls == cNL) line++;
    p++;
    Classify();
  }

  static const char *ClassName(int c);

 private:
  void Classify();

  char *p;
  int cls;
  int line;  // from 1; counted when the cursor leaves a newline
};

enum SpecState {
  sSTART = 0,
  sTAG = 1,
  sTAGV = 2,
  sVAL = 3,
  sQUOTE = 4,
  sBVAL = 5,
  sLOOK = 6,
  sIND = 7,
  sBIND = 8,
  kSpecStates = 9
};

class SpecParse {
 public:
  // Tokens returned by GetToken.
  enum { tEOS = 0, tTAG = 1, tVAL = 2, tENDVALUES = 3 };

  // text must stay valid, ended by a NUL, while tokens are read.
  explicit SpecParse(char *text);

  // The next token. A tag or value is copied into token. In text mode (the
  // value of a text or bulk field) the whole indented block is one value.
  // A syntax error sets e and returns tEOS.
  int GetToken(int textMode, StrBuf *token, Error *e);
  // Adds "Error detected at line %1." with the line reached.
  void ErrorLine(Error *e) const;

  int State() const { return state; }

  static const char *StateName(int s);
  static const char *ActionName(int a);

 private:
  SpecChar c;
  int state;
  int blankLines;  // pending blank lines of a text block
  char *start;     // the current token runs from start to end
  char *end;
};
