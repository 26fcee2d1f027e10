// Clean-ups run when the process is interrupted (SIGINT), newest first.

#include "signaler.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

struct sigaction earlierAction;
int haveEarlier = 0;

extern "C" void OnSigInt(int) {
  signaler.Intr();
  _exit(-1);
}

}  // namespace

Signaler signaler;

Signaler::Signaler() : list(nullptr) {
  Catch();
}

Signaler::~Signaler() {
  while (Record *r = list.load()) {
    list.store(r->next.load());
    delete r;
  }
}

void Signaler::Catch() {
  struct sigaction ours, old;
  memset(&ours, 0, sizeof ours);
  ours.sa_handler = OnSigInt;
  sigemptyset(&ours.sa_mask);
  if (sigaction(SIGINT, &ours, &old) != 0) return;
  int programOwn =
      (old.sa_flags & SA_SIGINFO)
          ? old.sa_sigaction != nullptr
          : (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN && old.sa_handler != OnSigInt);
  if (programOwn) {
    sigaction(SIGINT, &old, nullptr);
    return;
  }
  if (old.sa_handler != OnSigInt || (old.sa_flags & SA_SIGINFO)) {
    earlierAction = old;
    haveEarlier = 1;
  }
}

void Signaler::Block() {
  signal(SIGINT, SIG_IGN);
}

void Signaler::OnIntr(SignalFunc f, void *object) {
  if (running.load()) return;
  Record *r = new Record{{nullptr}, f, object};
  std::lock_guard<std::mutex> l(change);
  r->next.store(list.load());
  list.store(r);
}

void Signaler::DeleteOnIntr(void *object) {
  // A clean-up that unregisters itself: the handler holds no lock and may
  // have interrupted a thread that does.
  if (running.load()) return;
  Record *gone = nullptr;
  {
    std::lock_guard<std::mutex> l(change);
    for (std::atomic<Record *> *p = &list; Record *r = p->load(); p = &r->next) {
      if (r->object == object) {
        // Unlinked before it is freed: the handler never reaches it again.
        p->store(r->next.load());
        gone = r;
        break;
      }
    }
  }
  delete gone;
}

void Signaler::Intr() {
  running.store(1);
  if (haveEarlier) sigaction(SIGINT, &earlierAction, nullptr);
  // A clean-up may unregister its own record; take the next one first.
  for (Record *r = list.load(), *next; r; r = next) {
    next = r->next.load();
    r->func(r->object);
  }
}
