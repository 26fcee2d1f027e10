// A flag shared with forked children: whoever takes it first, parent or
// child, is the only one that sees it set.

#include "sharedflag.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Forks a child that takes the flag; answers what it saw.
int TakeInChild(SharedFlag &f) {
  pid_t pid = fork();
  if (pid == 0) _exit(f.Take() ? 1 : 0);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(SharedFlag, TakenOnceAcrossForks) {
  SharedFlag f(1);
  EXPECT_EQ(TakeInChild(f), 1);
  EXPECT_FALSE(f.IsSet());
  EXPECT_EQ(TakeInChild(f), 0);
  EXPECT_EQ(f.Take(), 0);
  f.Set(1);
  EXPECT_EQ(f.Take(), 1);
  EXPECT_EQ(TakeInChild(f), 0);
  SharedFlag clear(0);
  EXPECT_EQ(TakeInChild(clear), 0);
}

}  // namespace
