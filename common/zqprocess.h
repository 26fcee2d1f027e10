// Starting other programs from the web front end: with three pipes, or in
// a terminal window of their own.
#pragma once

#include <sys/types.h>

#include <cstdio>

#include "error.h"
#include "strbuf.h"
#include "strdict.h"

// A started program.
class ZQBasicProcess {
 public:
  ZQBasicProcess(pid_t pid, const char *commandLine);
  // Collects the child without blocking; a child still running goes on.
  virtual ~ZQBasicProcess();
  ZQBasicProcess(const ZQBasicProcess &) = delete;
  ZQBasicProcess &operator=(const ZQBasicProcess &) = delete;

  // 0 while the child runs; else 1 with its exit status (128 plus the
  // signal number for a child ended by a signal).
  int GetReturnValue(long *status);
  void WaitUntilFinished();
  const char *GetEquivalentCommandLine() const { return commandLine; }

 protected:
  void Collect(int status);

  char *commandLine;  // owned, or null
  pid_t pid;          // 0 once collected
  long exitStatus;
};

// A started program with pipes to its standard input, output and error.
class ZQProcess : public ZQBasicProcess {
 public:
  ZQProcess(pid_t pid, const char *commandLine, int in, int out, int err);
  ~ZQProcess() override;

  // Each hands its descriptor to a stdio stream once (the caller closes
  // the stream); null afterwards.
  FILE *GetStdIn();
  FILE *GetStdOut();
  FILE *GetStdErr();

 private:
  int inFd;
  int outFd;
  int errFd;
};

class ZQProcessMaker {
 public:
  // program: a name looked up on the search path, or a path.
  explicit ZQProcessMaker(const char *program);

  // Runs the program with the arguments argv[0..argc-1]; the caller owns
  // the result. Null with e set on failure.
  ZQProcess *Run(unsigned argc, const char **argv, Error *e);
  // Runs it in a terminal window: "<terminal> -e program args" with the
  // terminal set below, else "xterm -e ..." when DISPLAY is set, else
  // directly. No shell reads the words.
  ZQBasicProcess *RunInNewConsole(unsigned argc, const char **argv, Error *e);
  // The terminal program of RunInNewConsole; null or empty for the default.
  void SetTerminal(const char *t) { terminal.Set(t ? t : ""); }
  // One more variable of the started program's environment.
  void SetEnv(const char *name, const char *value);

  // One text of words, those with a blank in double quotes, separated by
  // one blank.
  static void CommandLine(unsigned argc, const char *const *argv, StrBuf *out);

 private:
  StrBuf program;
  StrBuf terminal;
  StrBufDict env;
};
