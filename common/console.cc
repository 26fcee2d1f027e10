// What a console program needs of its terminal: running a shell command line that shares the
// terminal, and reading a line without echo.

#include "console.h"

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Runs commands through the C library's system(), quotes words for a shell, and switches echo by
// keeping the modes of descriptor 0 in a raw byte buffer, which must have room for a termios.
static_assert(sizeof(termios) <= 128, "termios does not fit");

ShellStatus RunShell(const char *command) {
  ShellStatus s = {0, 0, 1};
  // Buffered output has to go out first, or it could appear after the command's own.
  fflush(stdout);
  fflush(stderr);
  int st = system(command);
  if (st == -1) {
    s.started = 0;
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  } else if (WIFEXITED(st)) {
    s.exitCode = WEXITSTATUS(st);
  } else {
    s.started = 0;
  }
  return s;
}

void ShellQuote(const StrPtr &text, StrBuf *out) {
  out->Append("'");
  const char *p = text.Text();
  const char *end = text.End();
  // Each quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  while (p < end) {
    const char *q = (const char *)memchr(p, '\'', (size_t)(end - p));
    if (!q) q = end;
    out->Append(p, (int)(q - p));
    if (q < end) out->Append("'\\''");
    p = q + 1;
  }
  out->Append("'");
}

void TerminalEcho::Off() {
  // A second call would save the modes without echo over the original ones.
  if (saved) return;
  termios t;
  if (tcgetattr(0, &t) < 0) return;
  memcpy(modes, &t, sizeof t);
  t.c_lflag &= ~(tcflag_t)(ECHO | ECHOE | ECHOK | ECHONL);
  if (tcsetattr(0, TCSANOW, &t) < 0) return;
  saved = 1;
}

void TerminalEcho::Restore() {
  if (!saved) return;
  termios t;
  memcpy(&t, modes, sizeof t);
  tcsetattr(0, TCSANOW, &t);
  saved = 0;
}
