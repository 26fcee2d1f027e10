// The process model: connections served in this process, in a forked child
// each, or by a daemon that forked itself into the background first.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <vector>

#include "error.h"

enum ThreadMode {
  ThreadSingle = 0,  // serve each connection in this process
  ThreadMulti = 1,   // fork per connection
  ThreadDaemon = 2,  // fork once into the background, then fork per connection
};

// One connection's work.
class Thread {
 public:
  virtual ~Thread();
  virtual void Run() = 0;
};

// Hooks of the program for its forked children and for a cancel.
class Process {
 public:
  virtual ~Process();
  // In a forked child, before its Thread runs (e.g. stop listening).
  virtual void Child() = 0;
  // In the leading process when the accept loop is cancelled (e.g. stop
  // listening, so that a blocked accept returns). May run in a signal handler.
  virtual void Cancel() = 0;
};

class Threader {
 public:
  Threader() : cancelled(0), process(nullptr) {}
  virtual ~Threader();

  // Runs t here and deletes it.
  virtual void Launch(Thread *t);
  // Marks the model cancelled and calls the Process's Cancel.
  virtual void Cancel();
  virtual void Reap() {}

  int GetCancelled() const { return cancelled; }

  volatile sig_atomic_t cancelled;
  Process *process;
};

class MultiThreader : public Threader {
 public:
  // Runs t in a forked child (in this process when fork fails); the
  // parent deletes its copy of t.
  void Launch(Thread *t) override;
  // In the group leader as Threader::Cancel. In a connection child it only
  // signals the leader, which then shuts down in order (it takes its locks
  // before it terminates the group), and ignores SIGTERM from then on.
  void Cancel() override;
  // Terminates the process group and waits for every child.
  void Reap() override;
};

class Threading {
 public:
  // Single: a plain Threader. Multi and daemon: a MultiThreader; daemon
  // forks first and the parent exits 0; then the process leads its own
  // process group and SIGTERM cancels. Makes the threader current.
  Threading(ThreadMode mode, Process *p);
  ~Threading();
  Threading(const Threading &) = delete;
  Threading &operator=(const Threading &) = delete;

  void Launch(Thread *t) { threader->Launch(t); }
  void Cancel() { threader->Cancel(); }
  void Reap() { threader->Reap(); }
  int GetCancelled() const { return threader->cancelled; }
  Threader *GetThreader() { return threader; }

  // Writes the reports the SIGCHLD handler left ("Process %1 exited on a
  // signal!"); Launch and Reap call it, a program may call it when idle.
  static void ReportExits();

  // The process's threader, for the signal handlers.
  static Threader *current;

 private:
  Threader *threader;
};

// While it lives, the calling thread takes no signals; threads made
// meanwhile inherit that mask, so signals stay with their maker.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;

 private:
  sigset_t old;
};

// Helper threads made once and kept for a run of jobs: each job runs
// work(i) for every i below its count, on the helpers and on the thread
// that waits for it. One job at a time; Post, Wait and the destructor are
// called by one thread, the owner. The helpers take no signals. Without
// helpers (none could be made) Wait runs the job alone.
class WorkPool {
 public:
  explicit WorkPool(int helpers) : want(helpers) {}
  ~WorkPool();
  WorkPool(const WorkPool &) = delete;
  WorkPool &operator=(const WorkPool &) = delete;

  // Starts the job (the helpers made on the first); `work` must outlive
  // the Wait and be safe to run at once.
  void Post(int count, const std::function<void(int)> &work);
  // Takes indices of the posted job until none is left, then returns once
  // every call has returned. Nothing posted: returns at once.
  void Wait();

 private:
  static void *Loop(void *pool);
  // With mu held: runs one index unlocked; 0 when none is left.
  int RunOne(std::unique_lock<std::mutex> &lock);

  int want;
  int made = 0;
  std::vector<pthread_t> threads;
  std::mutex mu;
  std::condition_variable posted, finished;
  const std::function<void(int)> *work = nullptr;
  int count = 0, taken = 0, done = 0, stop = 0;
};

struct ErrThreading {
  static const ErrorId ChildSignal;
};
