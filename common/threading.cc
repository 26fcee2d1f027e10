// The process model: connections served in this process, in a forked child each, or by a daemon
// that forked itself into the background first.

#include "threading.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

const ErrorId ErrThreading::ChildSignal = {ErrorOf(E_FATAL, 1, EV_FAULT, 4, 1),
                                           "Process %1 exited on a signal!"};

Threader *Threading::current = nullptr;

Thread::~Thread() {}
Process::~Process() {}
Threader::~Threader() {}

// Children ended by a signal, noted by the SIGCHLD handler and reported
// later from ordinary code (the handler may not use stdio or allocate).
static const int kMaxNoted = 256;
static volatile pid_t noted[kMaxNoted];
static volatile sig_atomic_t notedCount = 0;
static volatile sig_atomic_t notedLost = 0;

static void OnChild(int) {
  int saved = errno;
  int status;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    if (!WIFSIGNALED(status)) continue;
    if (notedCount < kMaxNoted)
      noted[notedCount++] = pid;
    else
      notedLost++;
  }
  errno = saved;
}

static void OnTerm(int) {
  int saved = errno;
  if (Threading::current) Threading::current->Cancel();
  errno = saved;
}

// SIGTERM must break a blocked accept, so it does not restart calls.
// SIGCHLD does: a child ending must not make the leader's other calls (its
// table locks during shutdown) fail with EINTR.
static void Install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa;
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

static void Default(int sig) {
  Install(sig, SIG_DFL, 0);
}
static void Ignore(int sig) {
  Install(sig, SIG_IGN, 0);
}

void Threading::ReportExits() {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGCHLD);
  sigprocmask(SIG_BLOCK, &block, &old);
  int n = notedCount;
  pid_t pids[kMaxNoted];
  for (int i = 0; i < n; i++) pids[i] = noted[i];
  int lost = notedLost;
  notedCount = 0;
  notedLost = 0;
  sigprocmask(SIG_SETMASK, &old, nullptr);

  for (int i = 0; i < n; i++) {
    Error e;
    e.Set(ErrThreading::ChildSignal) << (int)pids[i];
    e.Report();
  }
  if (lost) {
    Error e;
    e.Set(ErrThreading::ChildSignal) << "(unrecorded)";
    e.Report();
  }
}

// Threader

void Threader::Launch(Thread *t) {
  t->Run();
  delete t;
}

void Threader::Cancel() {
  cancelled = 1;
  if (process) process->Cancel();
}

// MultiThreader

void MultiThreader::Launch(Thread *t) {
  Install(SIGCHLD, OnChild, SA_RESTART | SA_NOCLDSTOP);
  Threading::ReportExits();
  fflush(stdout);
  fflush(stderr);
  // Until the child has its default SIGTERM action, a SIGTERM must wait:
  // the inherited handler would only cancel, and the child would outlive
  // the leader's Reap.
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &old);
  pid_t pid = fork();
  if (pid == 0) {
    notedCount = notedLost = 0;
    if (process) process->Child();
    Default(SIGTERM);
    Default(SIGCHLD);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    t->Run();
    delete t;
    exit(0);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) t->Run();
  delete t;
}

void MultiThreader::Cancel() {
  if (getpgrp() != getpid()) {
    // Only the leader may end the group: it first waits for the writers.
    // This process outlives the group's end, so that the command that
    // asked for the cancel can still answer its client.
    Ignore(SIGTERM);
    kill(getpgrp(), SIGTERM);
    return;
  }
  Threader::Cancel();
}

void MultiThreader::Reap() {
  Ignore(SIGTERM);
  Threading::ReportExits();
  // The wait below collects the children; the handler must not take them.
  Default(SIGCHLD);
  // Never signal a group this process does not lead (its parent's).
  if (getpgrp() == getpid()) kill(0, SIGTERM);
  for (;;) {
    int status;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid > 0 || (pid < 0 && errno == EINTR)) continue;
    break;
  }
}

// Threading

Threading::Threading(ThreadMode mode, Process *p) {
  if (mode == ThreadSingle) {
    threader = new Threader;
  } else {
    threader = new MultiThreader;
    if (mode == ThreadDaemon) {
      fflush(stdout);
      fflush(stderr);
      pid_t pid = fork();
      if (pid > 0) _exit(0);
    }
    setpgid(0, getpid());
    Install(SIGTERM, OnTerm, 0);
  }
  threader->process = p;
  current = threader;
}

Threading::~Threading() {
  ReportExits();
  if (current == threader) current = nullptr;
  delete threader;
}

// WorkPool

WorkPool::~WorkPool() {
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = 1;
  }
  posted.notify_all();
  for (pthread_t t : threads) pthread_join(t, nullptr);
}

void WorkPool::Post(int n, const std::function<void(int)> &w) {
  if (!made) {
    made = 1;
    SignalsHeld held;
    for (int k = 0; k < want; k++) {
      pthread_t t;
      if (pthread_create(&t, nullptr, Loop, this) != 0) break;
      threads.push_back(t);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    work = &w;
    count = n;
    taken = done = 0;
  }
  posted.notify_all();
}

int WorkPool::RunOne(std::unique_lock<std::mutex> &lock) {
  if (!work || taken >= count) return 0;
  int i = taken++;
  const std::function<void(int)> *w = work;
  lock.unlock();
  (*w)(i);
  lock.lock();
  if (++done == count) finished.notify_all();
  return 1;
}

void *WorkPool::Loop(void *pool) {
  WorkPool *p = static_cast<WorkPool *>(pool);
  std::unique_lock<std::mutex> lock(p->mu);
  for (;;) {
    if (p->RunOne(lock)) continue;
    if (p->stop) return nullptr;
    p->posted.wait(lock);
  }
}

void WorkPool::Wait() {
  std::unique_lock<std::mutex> lock(mu);
  while (RunOne(lock)) {
  }
  finished.wait(lock, [this] { return done >= count; });
  work = nullptr;
}
