// Clean-ups run when the process is interrupted (SIGINT), newest first.
#pragma once

#include <atomic>
#include <mutex>

typedef void (*SignalFunc)(void *object);

class Signaler {
 public:
  // Catches SIGINT, unless the program installed a handler of its own.
  Signaler();
  ~Signaler();
  Signaler(const Signaler &) = delete;
  Signaler &operator=(const Signaler &) = delete;

  // Installs the SIGINT handler again; a handler the program installed
  // before (other than the default or ignore actions) is put back instead.
  void Catch();
  // Ignores SIGINT.
  void Block();

  // Registers a clean-up of `object`, run before those registered earlier.
  void OnIntr(SignalFunc f, void *object);
  // Removes the newest clean-up registered for `object`.
  void DeleteOnIntr(void *object);

  // Restores the SIGINT action in force before Catch, then runs every
  // clean-up, newest first. The SIGINT handler calls this and exits.
  void Intr();

 private:
  // Each change of the list is one store of a link, so the handler,
  // which may run between any two instructions, sees it linked or not,
  // never half-linked; no signal mask (two system calls) is needed.
  // Changes are made under `change`: threads that make and drop files
  // at once each change the list. The handler takes no lock.
  struct Record {
    std::atomic<Record *> next;
    SignalFunc func;
    void *object;
  };
  std::atomic<Record *> list;
  std::mutex change;
  // Set while the handler runs the clean-ups: the list is left as it is.
  std::atomic<int> running{0};
};

extern Signaler signaler;
