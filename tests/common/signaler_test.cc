#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "signaler.h"

namespace {

// Clean-ups run newest first when SIGINT arrives; a removed one does not.
TEST(SignalerTest, InterruptRunsCleanupsNewestFirst) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    static int out;
    out = fds[1];
    static char a = 'A', b = 'B', c = 'C';
    auto put = [](void *o) { (void)!write(out, o, 1); };
    signaler.Catch();
    signaler.OnIntr(put, &a);
    signaler.OnIntr(put, &c);
    signaler.OnIntr(put, &b);
    signaler.DeleteOnIntr(&c);
    kill(getpid(), SIGINT);
    _exit(0);
  }
  close(fds[1]);
  char buf[8] = {0};
  int n = 0, r;
  while ((r = (int)read(fds[0], buf + n, sizeof buf - 1 - n)) > 0) n += r;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_STREQ(buf, "BA");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

}  // namespace
