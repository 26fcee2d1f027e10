// Runs a command line through the shell and collects its standard output.
#pragma once

#include "error.h"
#include "strbuf.h"

// Returns the status pclose gives (-1 with e set when the command cannot be
// started). The output loses one trailing newline; a failing command with
// no output yields "no error message".
int RunCommand(const StrPtr &command, StrBuf &output, Error *e);
