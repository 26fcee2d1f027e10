// Leading single-letter flags of an argument list, and the check of how
// many arguments remain.
#pragma once

#include "error.h"
#include "strbuf.h"

// Argument-count rules: OR together the counts that are allowed.
enum OptionArgs {
  OPT_ONE = 0x01,      // exactly one
  OPT_TWO = 0x02,      // exactly two
  OPT_THREE = 0x04,    // exactly three
  OPT_MORE = 0x08,     // four or more
  OPT_NONE = 0x10,     // none; a leftover argument is "Unexpected arguments."
  OPT_MAKEONE = 0x20,  // none, made into one absent argument

  OPT_ANY = OPT_ONE | OPT_TWO | OPT_THREE | OPT_MORE | OPT_MAKEONE,  // 47
  OPT_OPT = OPT_NONE | OPT_ONE | OPT_TWO | OPT_THREE | OPT_MORE,     // 31
  OPT_SOME = OPT_ONE | OPT_TWO | OPT_THREE | OPT_MORE,               // 15
};

class Options {
 public:
  Options() : optc(0) {}

  // Consumes the leading options of argv against the flag string opts and
  // leaves argc/argv at the remaining arguments, then checks their number
  // against flags (OptionArgs). usage may be null. Values are views into
  // the arguments, which must outlive this object.
  //
  // Flag string: a letter alone is a switch (value "true"); "x:" takes a
  // value attached or as the next argument; "x." takes the rest of the
  // same argument, possibly empty.
  //
  // When no argument is left and OPT_MAKEONE is set, argc becomes 1 and
  // the argument is absent: argv points at a list holding one null
  // pointer (command line) or is null (RPC arguments).
  void Parse(int &argc, char **&argv, const char *opts, int flags, const char *usage, Error *e);
  void Parse(int &argc, StrPtr *&argv, const char *opts, int flags, const char *usage, Error *e);

  // The value of the n-th (from 0) occurrence of letter, or null.
  StrPtr *GetValue(char letter, int n);
  StrPtr *operator[](char letter) { return GetValue(letter, 0); }

  int Count() const { return optc; }

  static const int kMaxOptions = 20;

 private:
  // Parses the options of args[0..n) and returns how many arguments they
  // took.
  int ParseOpts(int n, const StrRef *args, const char *opts, const char *usage, Error *e);
  void CheckCount(int n, int flags, const char *usage, Error *e);

  int optc;
  char flag[kMaxOptions];
  StrRef value[kMaxOptions];
};

struct ErrOptions {
  static const ErrorId TooMany;   // "Too many options on command!"
  static const ErrorId Invalid;   // "Invalid option: -%1."
  static const ErrorId NeedsArg;  // "Option: -%1 needs argument."
  static const ErrorId ExtraArg;  // "Unexpected arguments."
  static const ErrorId WrongArg;  // "Missing/wrong number of arguments."
  static const ErrorId Usage;     // "Usage: %1"
};
