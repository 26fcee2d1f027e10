// A flag that a process shares with the children it forks afterwards: the
// one process that takes it first sees it set, every other sees it clear.
// Where shared memory cannot be had it is a flag of this process alone.
#pragma once

class SharedFlag {
 public:
  explicit SharedFlag(int set);
  ~SharedFlag();
  SharedFlag(const SharedFlag &) = delete;
  SharedFlag &operator=(const SharedFlag &) = delete;

  // Clears the flag; 1 when it was set.
  int Take();
  void Set(int set);
  int IsSet() const;

 private:
  int *cell;  // shared, or &own
  int own;
};
