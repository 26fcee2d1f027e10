// Serving: everything zqd does after start-up when no maintenance mode was
// asked for.
#pragma once

#include "error.h"
#include "strbuf.h"

// The start-up settings held by main for the life of the process.
struct RhSettings {
  enum ThreadMode { kFork = 0, kDaemon = 1, kSingle = 2 };

  StrBuf root{"."};
  StrBuf port{"1666"};
  StrBuf journal;
  int hasJournal = 0;
  StrBuf log;
  int hasLog = 0;
  int threadMode = kFork;
  int quiet = 0;
};

// Runs the server with the root already the current directory; answers
// the process's exit status.
int RhServe(RhSettings &s, Error *e);
