// Runs a command line through the shell and collects its standard output.

#include "runcommand.h"

#include <csignal>
#include <cstdio>

int RunCommand(const StrPtr &command, StrBuf &output, Error *e) {
  output.Clear();
  if (e->Test()) return -1;

  // A SIGCHLD reaper must not collect the shell before pclose does.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGCHLD);
  sigprocmask(SIG_BLOCK, &block, &old);

  fflush(stdout);
  FILE *f = popen(command.Text(), "r");
  if (!f) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    e->Sys("popen", command.Text());
    return -1;
  }
  char piece[1024];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, f)) > 0) output.Append(piece, (int)n);
  int status = pclose(f);
  sigprocmask(SIG_SETMASK, &old, nullptr);

  if (status && !output.Length()) output.Set("no error message");
  if (output.Length() && output[output.Length() - 1] == '\n') {
    output.SetLength(output.Length() - 1);
    output.Terminate();
  }
  return status;
}
