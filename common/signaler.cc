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

// Keeps SIGINT away while the list is changed, so the handler never walks
// a half-linked record.
class IntrGuard {
 public:
  IntrGuard() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGINT);
    sigprocmask(SIG_BLOCK, &s, &saved);
  }
  ~IntrGuard() { sigprocmask(SIG_SETMASK, &saved, nullptr); }

 private:
  sigset_t saved;
};

}  // namespace

Signaler signaler;

Signaler::Signaler() : list(nullptr) {
  Catch();
}

Signaler::~Signaler() {
  IntrGuard g;
  while (list) {
    Record *r = list;
    list = r->next;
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
  Record *r = new Record{nullptr, f, object};
  IntrGuard g;
  r->next = list;
  list = r;
}

void Signaler::DeleteOnIntr(void *object) {
  IntrGuard g;
  for (Record **p = &list; *p; p = &(*p)->next) {
    if ((*p)->object == object) {
      Record *r = *p;
      *p = r->next;
      delete r;
      return;
    }
  }
}

void Signaler::Intr() {
  if (haveEarlier) sigaction(SIGINT, &earlierAction, nullptr);
  // A clean-up may unregister its own record; take the next one first.
  for (Record *r = list, *next; r; r = next) {
    next = r->next;
    r->func(r->object);
  }
}
