// What a console program needs of its terminal: running a shell command
// line that shares the terminal, and reading a line without echo.
#pragma once

#include "strbuf.h"

// How a command run through the shell ended.
struct ShellStatus {
  int exitCode;  // the exit status, when it exited
  int signal;    // the signal that ended it, else 0
  int started;   // 0 when no shell could be started at all

  // The signal that ended the command: the shell's own, or the one the
  // shell reports for its child as 128 plus the number.
  int Signal() const {
    return signal ? signal : exitCode > 128 && exitCode < 128 + 65 ? exitCode - 128 : 0;
  }
  // The shell could not run the command (126, 127), the command was ended
  // by a signal, or there was no shell.
  int NotRun() const { return !started || Signal() || exitCode == 126 || exitCode == 127; }
};

// Runs command through /bin/sh with the caller's standard input, output and
// error, and waits for it.
ShellStatus RunShell(const char *command);

// Appends text to out as one single-quoted shell word (an embedded quote
// becomes '\'').
void ShellQuote(const StrPtr &text, StrBuf *out);

// Turns the echo of standard input off and back on. Restore is safe to
// call more than once and from an interrupt clean-up.
class TerminalEcho {
 public:
  TerminalEcho() : saved(0) {}
  ~TerminalEcho() { Restore(); }
  TerminalEcho(const TerminalEcho &) = delete;
  TerminalEcho &operator=(const TerminalEcho &) = delete;

  // Saves the modes and clears ECHO, ECHOE, ECHOK and ECHONL at once.
  // Does nothing when standard input is not a terminal.
  void Off();
  void Restore();
  int IsOff() const { return saved; }

 private:
  int saved;
  unsigned char modes[128];  // a struct termios, kept opaque here
};
