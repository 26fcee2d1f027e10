// The fault plan every low-level write of a file or a page goes through, so that tests can make a
// write fail, fall short, find the disk full or end the process.

#include "faultsim.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// Writes may come from several threads: the plan is kept in atomics. The
// countdown reaches 0 at the armed write and goes on below it afterwards,
// so a fault fires once; a full disk stays full until disarmed.
std::atomic<long> writes{0};
std::atomic<long> countdown{0};
std::atomic<int> kind{FK_NONE};
std::atomic<int> fired{0};
std::atomic<int> full{0};

// The plan of syncs: a countdown to the failing one (0 none armed).
std::atomic<long> syncs{0};
std::atomic<long> syncCountdown{0};
std::atomic<int> syncFired{0};

// A write after the one that filled the disk.
const int kStillFull = 100;

// What this write does: FK_NONE for a plain write.
int Decide() {
  writes.fetch_add(1, std::memory_order_relaxed);
  int k = kind.load();
  if (k == FK_NONE) return FK_NONE;
  if (full.load()) return kStillFull;
  if (countdown.fetch_sub(1) != 1) return FK_NONE;
  fired.store(1);
  if (k == FK_FULL) full.store(1);
  return k;
}

void Die() {
  kill(getpid(), SIGKILL);
  for (;;) pause();
}

}  // namespace

ssize_t FaultSim::Write(int fd, const void *buf, size_t len) {
  return PWrite(fd, buf, len, (off_t)-1);
}

// off < 0: an ordinary write at the file offset.
ssize_t FaultSim::PWrite(int fd, const void *buf, size_t len, off_t off) {
  auto put = [&](size_t n) -> ssize_t {
    return off < 0 ? write(fd, buf, n) : pwrite(fd, buf, n, off);
  };
  switch (Decide()) {
    case FK_NONE:
      return put(len);
    case FK_FAIL:
      errno = EIO;
      return -1;
    case FK_SHORT:
      return put(len > 1 ? len / 2 : len);
    case FK_FULL:
      // What still fitted is stored.
      if (len > 1) return put(len / 2);
      errno = ENOSPC;
      return -1;
    case kStillFull:
      errno = ENOSPC;
      return -1;
    case FK_KILL:
      Die();
      break;
    case FK_TORN:
      if (len > 1) put(len / 2);
      Die();
      break;
  }
  errno = EIO;
  return -1;
}

long FaultSim::Writes() {
  return writes.load();
}

int FaultSim::Fired() {
  return fired.load() != 0;
}

int FaultSim::Fsync(int fd) {
  syncs.fetch_add(1, std::memory_order_relaxed);
  if (syncCountdown.load() > 0 && syncCountdown.fetch_sub(1) == 1) {
    syncFired.store(1);
    errno = EIO;
    return -1;
  }
  return fsync(fd);
}

long FaultSim::Syncs() {
  return syncs.load();
}

FaultSyncScope::FaultSyncScope(long nth)
    : savedCountdown(syncCountdown.load()), savedFired(syncFired.load()) {
  syncFired.store(0);
  syncCountdown.store(nth > 0 ? nth : 0);
}

FaultSyncScope::~FaultSyncScope() {
  syncCountdown.store(savedCountdown);
  syncFired.store(savedFired);
}

int FaultSyncScope::Fired() const {
  return syncFired.load() != 0;
}

FaultScope::FaultScope(long nth, FaultKind k)
    : savedCountdown(countdown.load()),
      savedKind(kind.load()),
      savedFired(fired.load()),
      savedFull(full.load()) {
  kind.store(FK_NONE);
  fired.store(0);
  full.store(0);
  if (nth < 1 || k == FK_NONE) return;
  countdown.store(nth);
  kind.store(k);
}

FaultScope::~FaultScope() {
  kind.store(FK_NONE);
  countdown.store(savedCountdown);
  fired.store(savedFired);
  full.store(savedFull);
  kind.store(savedKind);
}

int FaultScope::Fired() const {
  return FaultSim::Fired();
}
