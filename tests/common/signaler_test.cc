#include "signaler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

int out = -1;  // the pipe the child reports on
char a = 'A', b = 'B', c = 'C';

void Put(void *o) {
  (void)!write(out, o, 1);
}

extern "C" void ProgramHandler(int) {
  (void)!write(out, "P", 1);
  _exit(3);
}

enum IntrSetup { kPlain, kProgramHandler, kBlocked };

// Runs `setup` in a child that registers clean-ups and interrupts itself;
// answers what the child wrote and sets its exit status.
std::string Interrupt(IntrSetup setup, int *status) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe";
  pid_t pid = fork();
  if (pid < 0) return "fork";
  if (pid == 0) {
    close(fds[0]);
    out = fds[1];
    if (setup == kProgramHandler) {
      struct sigaction sa = {};
      sa.sa_handler = ProgramHandler;
      sigaction(SIGINT, &sa, nullptr);
    }
    signaler.Catch();
    if (setup == kBlocked) signaler.Block();
    signaler.OnIntr(Put, &a);
    signaler.OnIntr(Put, &c);
    signaler.OnIntr(Put, &b);
    signaler.DeleteOnIntr(&c);
    kill(getpid(), SIGINT);
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[8];
  ssize_t r;
  while ((r = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, (size_t)r);
  close(fds[0]);
  waitpid(pid, status, 0);
  return got;
}

TEST(SignalerTest, Interrupts) {
  struct {
    IntrSetup setup;
    const char *wrote;
    int exitCode;
  } cases[] = {
      // Clean-ups run newest first; a removed one does not run.
      {kPlain, "BA", 255},
      // The program's own handler wins over ours.
      {kProgramHandler, "P", 3},
      // Blocked: the interrupt is ignored and nothing is cleaned up.
      {kBlocked, "", 0},
  };
  for (auto &k : cases) {
    int status = 0;
    EXPECT_EQ(Interrupt(k.setup, &status), k.wrote) << k.setup;
    ASSERT_TRUE(WIFEXITED(status)) << k.setup;
    EXPECT_EQ(WEXITSTATUS(status), k.exitCode) << k.setup;
  }
}

}  // namespace
