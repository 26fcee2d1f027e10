// The process model with real processes. Anything that changes signal
// actions or process groups runs in a forked "leader" so that the test
// program itself stays as it was.
#include "threading.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "common/peerproc.h"
#include "nettcp.h"

namespace {

struct Hooks : Process {
  int children = 0, cancels = 0;
  void Child() override { children++; }
  void Cancel() override { cancels++; }
};

int deleted = 0;
struct Inline : Thread {
  pid_t ranIn = 0;
  pid_t *out;
  explicit Inline(pid_t *o) : out(o) {}
  ~Inline() override { deleted++; }
  void Run() override { *out = getpid(); }
};

TEST(Threading, SingleRunsInThisProcess) {
  Hooks hooks;
  Threading t(ThreadSingle, &hooks);
  EXPECT_EQ(Threading::current, t.GetThreader());
  pid_t ran = 0;
  deleted = 0;
  t.Launch(new Inline(&ran));
  EXPECT_EQ(ran, getpid());
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(t.GetCancelled(), 0);
  t.Cancel();
  EXPECT_EQ(t.GetCancelled(), 1);
  EXPECT_EQ(hooks.cancels, 1);
  EXPECT_EQ(hooks.children, 0);
}

// Writes one byte to fd after it may read one from wait (-1: no wait).
struct Step : Thread {
  int wait, fd;
  char c;
  int ack;
  Step(int w, int f, char ch, int a = -1) : wait(w), fd(f), c(ch), ack(a) {}
  void Run() override {
    char x;
    if (wait >= 0 && read(wait, &x, 1) != 1) return;
    if (write(fd, &c, 1) != 1) return;
    if (ack >= 0 && write(ack, &c, 1) != 1) return;
  }
};

struct Canceller : Thread {
  void Run() override { Threading::current->Cancel(); }
};

// A connection child that cancels must not take its siblings down with
// it: only the leader is signalled, and it decides when the group ends.
TEST(Threading, ChildCancelSignalsOnlyTheLeader) {
  int res[2], go[2], ack[2];
  ASSERT_EQ(pipe(res), 0);
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ack), 0);
  pid_t leader = fork();
  if (leader == 0) {
    close(res[0]);
    Hooks hooks;
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &old);
    Threading t(ThreadMulti, &hooks);
    t.Launch(new Step(go[0], res[1], 'S', ack[1]));  // a sibling, busy until told
    t.Launch(new Canceller);
    while (!t.GetCancelled()) sigsuspend(&old);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    char c = 'L';
    if (write(res[1], &c, 1) != 1) _exit(2);
    if (write(go[1], "g", 1) != 1) _exit(2);
    close(ack[1]);
    if (read(ack[0], &c, 1) != 1) _exit(3);  // the sibling finished its work
    t.Reap();
    _exit(hooks.cancels == 1 && hooks.children == 0 ? 0 : 4);
  }
  close(res[1]);
  close(go[0]);
  close(go[1]);
  close(ack[0]);
  close(ack[1]);
  EXPECT_EQ(peertest::ReadAll(res[0]), "LS");
  close(res[0]);
  int st;
  waitpid(leader, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

struct Unlistener : Process {
  NetTcpEndPoint *ep = nullptr;
  void Child() override { ep->Unlisten(); }
  void Cancel() override { ep->Unlisten(); }
};

// SIGTERM in a leader blocked in accept: the handler is a real sigaction
// handler without restart, the model is cancelled, and the accept returns
// with no failure to report.
TEST(Threading, SigtermCancelsABlockedAccept) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t leader = fork();
  if (leader == 0) {
    NetTcpEndPoint ep("127.0.0.1:0");
    Unlistener hooks;
    hooks.ep = &ep;
    Error e;
    ep.Listen(&e);
    Threading t(ThreadMulti, &hooks);
    struct sigaction sa;
    sigaction(SIGTERM, nullptr, &sa);
    if (sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN || (sa.sa_flags & SA_RESTART))
      _exit(5);
    if (e.Test() || write(ready[1], "r", 1) != 1) _exit(2);
    NetTransport *conn = ep.Accept(&e);
    _exit(conn ? 3 : e.Test() ? 4 : !t.GetCancelled() ? 6 : 0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_TRUE(peertest::WaitUntilAsleep(leader));
  kill(leader, SIGTERM);
  int st;
  waitpid(leader, &st, 0);
  EXPECT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

struct Forever : Thread {
  void Run() override {
    for (;;) pause();
  }
};

// Reap ends every child and waits for all of them; the leader survives.
TEST(Threading, ReapTerminatesAndCollectsTheGroup) {
  pid_t leader = fork();
  if (leader == 0) {
    Hooks hooks;
    Threading t(ThreadMulti, &hooks);
    for (int i = 0; i < 3; i++) t.Launch(new Forever);
    t.Reap();
    // No child is left, reaped or not.
    _exit(waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? 0 : 1);
  }
  int st;
  waitpid(leader, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace

namespace {

// A pool runs every index of each job once, on helpers kept from job to
// job, with the owner taking part; with no helper the owner runs it alone.
TEST(Threading, WorkPoolRunsEachIndexOncePerJob) {
  sigset_t before, after;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  for (int helpers : {0, 3}) {
    WorkPool pool(helpers);
    pool.Wait();  // nothing posted
    for (int count : {0, 1, 2, 128, 7}) {
      std::vector<std::atomic<int>> runs((size_t)count);
      std::function<void(int)> work = [&](int i) { runs[(size_t)i]++; };
      pool.Post(count, work);
      pool.Wait();
      for (int i = 0; i < count; i++) EXPECT_EQ(runs[(size_t)i].load(), 1) << helpers << " " << i;
    }
  }
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int s = 1; s < NSIG; s++) EXPECT_EQ(sigismember(&before, s), sigismember(&after, s)) << s;
}

}  // namespace
