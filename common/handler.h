// Named handles: objects that live across several RPC calls of one
// connection, and the record of whether anything failed on them.
#pragma once

#include <memory>
#include <vector>

#include "error.h"
#include "strbuf.h"

class LastChance;

// One entry of a Handlers table.
struct Handler {
  StrBuf name;
  int anyError = 0;
  LastChance *lc = nullptr;  // null once the object has been destroyed
};

// Base of every handle object. Its destructor detaches it from its entry
// and leaves its error flag behind there.
class LastChance {
 public:
  LastChance() : handler(nullptr), isError(0) {}
  virtual ~LastChance();
  LastChance(const LastChance &) = delete;
  LastChance &operator=(const LastChance &) = delete;

  void SetError() { isError = 1; }
  void SetError(Error *e) {
    if (e->Test()) isError = 1;
  }
  int IsError() const { return isError; }

  // Links object and entry both ways.
  void Install(Handler *h);

 private:
  Handler *handler;
  int isError;
};

class Handlers {
 public:
  Handlers() {}
  // Deletes every object still installed.
  ~Handlers();
  Handlers(const Handlers &) = delete;
  Handlers &operator=(const Handlers &) = delete;

  // Installs lc under name; the table then owns lc until lc is deleted
  // (by its user or by the table's destructor). Fails with "%1: too many
  // handles!" when kMaxHandlers objects are installed already. A failure
  // left by a destroyed object stays on record under its name, however
  // many other names come and go, until AnyErrors collects it.
  void Install(const StrPtr *name, LastChance *lc, Error *e);

  // The object installed under name, or null with "%1: no such handle!"
  // or, when the object is gone, "%1: deleted handled!" (which also
  // counts as a failure on that name).
  LastChance *Get(const StrPtr *name, Error *e);

  // The failures recorded under name since the last call; resets them.
  int AnyErrors(const StrPtr *name);

  // The entry of that name; when absent, null, and "%1: no such handle!"
  // if e is given.
  Handler *Find(const StrPtr *name, Error *e = nullptr);

  // Objects installed at once.
  static const int kMaxHandlers = 3;

 private:
  // Entries stay where they are (objects point at theirs): only the
  // pointers move as the table grows. An entry is in use while it holds
  // an object or an uncollected failure; others are taken again.
  std::vector<std::unique_ptr<Handler>> table;
};

struct ErrHandler {
  static const ErrorId TooMany;  // "%1: too many handles!"
  static const ErrorId Deleted;  // "%1: deleted handled!"
  static const ErrorId NoSuch;   // "%1: no such handle!"
};
