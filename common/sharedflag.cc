// A flag that a process shares with the children it forks afterwards: the one process that takes it
// first sees it set, every other sees it clear.

#include "sharedflag.h"

#include <sys/mman.h>

SharedFlag::SharedFlag(int set) : cell(&own), own(0) {
  void *p = mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) cell = static_cast<int *>(p);
  Set(set);
}

SharedFlag::~SharedFlag() {
  if (cell != &own) munmap(cell, sizeof(int));
}

int SharedFlag::Take() {
  return __atomic_exchange_n(cell, 0, __ATOMIC_SEQ_CST);
}

void SharedFlag::Set(int set) {
  __atomic_store_n(cell, set ? 1 : 0, __ATOMIC_SEQ_CST);
}

int SharedFlag::IsSet() const {
  return __atomic_load_n(cell, __ATOMIC_SEQ_CST);
}
