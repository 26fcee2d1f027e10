// The one fault plan that every low-level write of a file or a page goes
// through, so that tests can make the nth write fail, store only part of
// its bytes, find the disk full, or end the process.
//
// Only tests arm it; an unarmed plan costs one counter increment a write.
#pragma once

#include <sys/types.h>

enum FaultKind {
  FK_NONE = 0,
  FK_FAIL = 1,   // that one write fails (EIO); later writes go through
  FK_SHORT = 2,  // that one write stores only the first half of its bytes
                 // and answers that count; a writer that retries succeeds
  FK_FULL = 3,   // the disk fills during that write: it stores the first
                 // half, and every later write fails with ENOSPC
  FK_KILL = 4,   // the process is killed (SIGKILL) instead of that write
  FK_TORN = 5,   // that write stores its first half, then the process is
                 // killed: what a crash in the middle of a write leaves
};

class FaultSim {
 public:
  // write(2) and pwrite(2) through the plan: same arguments and answers,
  // EINTR included. Callers keep their own retry loops.
  static ssize_t Write(int fd, const void *buf, size_t len);
  static ssize_t PWrite(int fd, const void *buf, size_t len, off_t off);

  // Low-level writes since the process started, armed or not (for tests
  // that count how many writes an operation makes).
  static long Writes();
  // Whether the armed fault has been met since it was armed.
  static int Fired();

  // fsync(2) through the plan of syncs (FaultSyncScope), which is apart
  // from the plan of writes: same answers.
  static int Fsync(int fd);
  // Syncs through Fsync since the process started.
  static long Syncs();
};

// Arms the plan for its lifetime: the nth low-level write from now (1 is
// the next one) of any file or page in this process misbehaves as `kind`
// says. The destructor restores the plan that was armed before, so a test
// that returns early (a failed ASSERT) never leaves a fault behind.
// A kind of FK_NONE, or nth < 1, arms nothing.
class FaultScope {
 public:
  FaultScope(long nth, FaultKind kind);
  ~FaultScope();
  FaultScope(const FaultScope &) = delete;
  FaultScope &operator=(const FaultScope &) = delete;

  // Whether this scope's fault has been met.
  int Fired() const;

 private:
  long savedCountdown;
  int savedKind;
  int savedFired;
  int savedFull;
};

// Arms the plan of syncs for its lifetime: the nth FaultSim::Fsync from now
// (1 is the next one), from any thread, fails with EIO; the others go
// through. The destructor restores the plan armed before.
class FaultSyncScope {
 public:
  explicit FaultSyncScope(long nth);
  ~FaultSyncScope();
  FaultSyncScope(const FaultSyncScope &) = delete;
  FaultSyncScope &operator=(const FaultSyncScope &) = delete;

  // Whether this scope's fault has been met.
  int Fired() const;

 private:
  long savedCountdown;
  int savedFired;
};
