// Starting other programs from the web front end: with three pipes, or in a terminal window of
// their own.

#include "zqprocess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// ZQBasicProcess

ZQBasicProcess::ZQBasicProcess(pid_t p, const char *cl)
    : commandLine(cl ? strdup(cl) : nullptr), pid(p), exitStatus(0) {}

// Does not block: a child that has already ended is collected, and one still running is left to
// run.
ZQBasicProcess::~ZQBasicProcess() {
  free(commandLine);
  if (pid > 0) {
    int status;
    waitpid(pid, &status, WNOHANG);
  }
}

void ZQBasicProcess::Collect(int status) {
  // An exit code is kept as it is, and death by a signal becomes 128 plus its number, so signal 9
  // gives 137. Setting pid to 0 then marks the child as collected, so that no later call waits on
  // a number the system may have reused.
  exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid = 0;
}

// Polls without blocking: 0 while the child runs, 1 once it is over. After the first 1 the stored
// status is returned again on each call, and status may be null.
int ZQBasicProcess::GetReturnValue(long *status) {
  if (pid > 0) {
    int st;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == 0) return 0;
    if (r == pid)
      Collect(st);
    else
      pid = 0;  // not ours to wait for any more
  }
  if (status) *status = exitStatus;
  return 1;
}

void ZQBasicProcess::WaitUntilFinished() {
  while (pid > 0) {
    int st;
    pid_t r = waitpid(pid, &st, 0);
    // An interrupted wait is tried again; another failure clears pid, which ends the loop and
    // leaves exitStatus unchanged.
    if (r == pid)
      Collect(st);
    else if (r < 0 && errno != EINTR)
      pid = 0;
  }
}

// ZQProcess

ZQProcess::ZQProcess(pid_t p, const char *cl, int in, int out, int err)
    : ZQBasicProcess(p, cl), inFd(in), outFd(out), errFd(err) {}

ZQProcess::~ZQProcess() {
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
}

static FILE *HandOver(int &fd, const char *mode) {
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, mode);
  // The descriptor now belongs to the FILE, which the caller must close. Setting it to -1 keeps
  // the destructor from closing it a second time and makes a repeated call return null. If fdopen
  // fails, the object keeps the descriptor.
  if (f) fd = -1;
  return f;
}

FILE *ZQProcess::GetStdIn() {
  return HandOver(inFd, "w");
}
FILE *ZQProcess::GetStdOut() {
  return HandOver(outFd, "r");
}
FILE *ZQProcess::GetStdErr() {
  return HandOver(errFd, "r");
}

// ZQProcessMaker

ZQProcessMaker::ZQProcessMaker(const char *p) : program(p) {}

// Builds the text kept with the process object. The program itself is started from the argument
// vector, so the quotes added here around words with spaces never reach it.
void ZQProcessMaker::CommandLine(unsigned argc, const char *const *argv, StrBuf *out) {
  out->Clear();
  for (unsigned i = 0; i < argc; i++) {
    if (i) out->Append(" ");
    int quote = strchr(argv[i], ' ') != nullptr;
    if (quote) out->Append("\"");
    out->Append(argv[i]);
    if (quote) out->Append("\"");
  }
}

// The argument vector: prefix words, the program, then the arguments.
static const char **MakeArgv(const char *const *prefix, int np, const char *program, unsigned argc,
                             const char **argv) {
  // The two extra slots are for the program and the closing null: 2 prefix words and 3 arguments
  // take 7. Only pointers are copied, so the caller frees the vector but not the strings.
  const char **v = (const char **)malloc(sizeof(char *) * (np + argc + 2));
  int n = 0;
  for (int i = 0; i < np; i++) v[n++] = prefix[i];
  v[n++] = program;
  for (unsigned i = 0; i < argc; i++) v[n++] = argv[i];
  v[n] = nullptr;
  return v;
}

static void CloseBoth(int *p) {
  if (p[0] >= 0) close(p[0]);
  if (p[1] >= 0) close(p[1]);
}

ZQProcess *ZQProcessMaker::Run(unsigned argc, const char **argv, Error *e) {
  if (e->Test()) return nullptr;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe(in) < 0) {
    e->Sys("Run", "can not create in pipe");
    return nullptr;
  }
  if (pipe(out) < 0) {
    e->Sys("Run", "can not create out pipe");
    CloseBoth(in);
    return nullptr;
  }
  if (pipe(err) < 0) {
    e->Sys("Run", "can not create err pipe");
    CloseBoth(in);
    CloseBoth(out);
    return nullptr;
  }
  const char **v = MakeArgv(nullptr, 0, program.Text(), argc, argv);
  StrBuf line;
  CommandLine(argc + 1, v, &line);
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    e->Sys("Run", "can not fork");
    CloseBoth(in);
    CloseBoth(out);
    CloseBoth(err);
    free(v);
    return nullptr;
  }
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The pipe ends now have copies at 0, 1 and 2. A leftover in[1] would keep the child from ever
    // seeing the end of its own input. The test spares the standard streams.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      if (fd > 2) close(fd);
    execvp(v[0], (char *const *)v);
    // Reached only when execvp fails, which the parent sees as exit status 1. _exit skips the exit
    // handlers and stdio buffers copied from the parent.
    _exit(1);
  }
  free(v);
  close(in[0]);
  // While the parent held this write end, reading the child's output would never reach end of
  // file.
  close(out[1]);
  close(err[1]);
  // Programs started later must not hold these open.
  fcntl(in[1], F_SETFD, FD_CLOEXEC);
  fcntl(out[0], F_SETFD, FD_CLOEXEC);
  fcntl(err[0], F_SETFD, FD_CLOEXEC);
  return new ZQProcess(pid, line.Text(), in[1], out[0], err[0]);
}

ZQBasicProcess *ZQProcessMaker::RunInNewConsole(unsigned argc, const char **argv, Error *e) {
  if (e->Test()) return nullptr;
  const char *term[] = {terminal.Length() ? terminal.Text() : "xterm", "-e"};
  // A configured terminal is used even without DISPLAY, and xterm only when DISPLAY is set. With
  // neither, the program runs directly, without a window.
  bool inTerminal = terminal.Length() || getenv("DISPLAY");
  const char **v = inTerminal ? MakeArgv(term, 2, program.Text(), argc, argv)
                              : MakeArgv(nullptr, 0, program.Text(), argc, argv);
  // Counts the words in v: the program, its arguments and, in a terminal, the two prefix words.
  unsigned n = argc + 1 + (inTerminal ? 2 : 0);
  StrBuf line;
  CommandLine(n, v, &line);
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    free(v);
    e->Sys("RunInConsole", "fork failed");
    return nullptr;
  }
  if (pid == 0) {
    // The program talks to its own window, never to whatever our
    // standard streams lead to.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      for (int fd = 0; fd <= 2; fd++) dup2(null, fd);
      // If open returned 0, 1 or 2, that descriptor is itself a standard stream and must stay
      // open.
      if (null > 2) close(null);
    }
    StrRef name, value;
    // Runs after the fork, so our own environment is unchanged. Existing variables are
    // overwritten, and for a repeated name the later entry wins. Run does not apply these
    // settings.
    for (int i = 0; env.GetVar(i, name, value); i++) setenv(name.Text(), value.Text(), 1);
    execvp(v[0], (char *const *)v);
    _exit(1);
  }
  free(v);
  return new ZQBasicProcess(pid, line.Text());
}

void ZQProcessMaker::SetEnv(const char *name, const char *value) {
  env.SetVar(name, value);
}
