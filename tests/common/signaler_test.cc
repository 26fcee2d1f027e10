#include "signaler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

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

// Threads that register and remove clean-ups at once (files made and
// dropped by digest threads) keep the list whole: after them an interrupt
// runs exactly the clean-ups still registered, each once.
TEST(SignalerTest, ThreadsRegisterAtOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    out = fds[1];
    signaler.Catch();
    static char kept[] = "abcdef";
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++)
      threads.emplace_back([t] {
        char mine[64];
        for (int i = 0; i < 20000; i++) {
          signaler.OnIntr(Put, &mine[i % 64]);
          signaler.DeleteOnIntr(&mine[i % 64]);
        }
        signaler.OnIntr(Put, &kept[t]);
      });
    for (std::thread &th : threads) th.join();
    kill(getpid(), SIGINT);
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[64];
  ssize_t r;
  while ((r = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, (size_t)r);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, "abcdef");
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

}  // namespace
