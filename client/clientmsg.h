// Message records of the client library.
#pragma once

#include "error.h"

struct ErrClient {
  static const ErrorId Connect;      // "Connect to server failed; check $ZQPORT."
  static const ErrorId Fatal;        // "Fatal client error; disconnecting."
  static const ErrorId Clobber;      // "Can't clobber writable file %1"
  static const ErrorId MkDir;        // "can't create directory for %1"
  static const ErrorId Eof;          // "EOF reading terminal."
  static const ErrorId CantEdit;     // "%1 - can't edit this type of file!"
  static const ErrorId NoMerge;      // "No merge program specified with $ZQMERGE or $MERGE."
  static const ErrorId UnknownFlag;  // "Unknown flag.  Try ? for help."
  static const ErrorId NotRun;       // "Command %1 could not be run (exit status %2)."
  static const ErrorId Killed;       // "Command %1 was ended by signal %2."
};
