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
  int inetd = 0;  // -i: one connection on standard input and output
  // Seconds a new connection has to send its first whole message (ZQFIRSTWAIT);
  // 0 for the service's default.
  int firstWait = 0;
};

// Handshake failures in a row (a failed accept): the twelfth ends the
// server; an accepted connection starts the count again.
class RhHandshakeCount {
 public:
  // Counts one failure; 1 when it is the one that ends the server.
  int Failed() { return count++ >= kTolerated; }
  void Succeeded() { count = 0; }

  static const int kTolerated = 11;

 private:
  int count = 0;
};

// Runs the server with the root already the current directory: opens the
// log, listens, accepts until cancelled and shuts down in order. Answers
// the process's exit status; an error at an abort point ends the process
// with status 255 after its report.
int RhServe(RhSettings &s, Error *e);
