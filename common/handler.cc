// Named handles: objects that live across several RPC calls of one connection, and the record of
// whether anything failed on them.

#include "handler.h"

#include <cstdio>

#include "debug.h"

const ErrorId ErrHandler::TooMany = {ErrorOf(E_FATAL, 1, EV_FAULT, 0, 0), "%1: too many handles!"};
const ErrorId ErrHandler::Deleted = {ErrorOf(E_FATAL, 1, EV_FAULT, 0, 0), "%1: deleted handled!"};
const ErrorId ErrHandler::NoSuch = {ErrorOf(E_FATAL, 1, EV_FAULT, 0, 0), "%1: no such handle!"};

static int Tracing() {
  return zqdebug.GetLevel(DT_HANDLE) > 0;
}

LastChance::~LastChance() {
  if (!handler) return;
  if (Tracing()) printf("finish handle %s\n", handler->name.Text());
  handler->lc = nullptr;
  handler->anyError |= isError;
}

void LastChance::Install(Handler *h) {
  handler = h;
  h->lc = this;
}

Handlers::~Handlers() {
  for (auto &h : table) delete h->lc;
}

void Handlers::Install(const StrPtr *name, LastChance *lc, Error *e) {
  if (Tracing()) printf("set handle %.*s\n", name->Length(), name->Text());
  if (e->Test()) return;

  int live = 0;
  for (auto &h : table) live += h->lc != nullptr;
  if (live >= kMaxHandlers) {
    e->Set(ErrHandler::TooMany) << *name;
    return;
  }
  // A dead entry of the same name keeps its recorded failure for the new
  // object. A dead entry of another name is taken only when it has no
  // failure left to report, so that none is lost or moved to a new name;
  // otherwise the table grows.
  Handler *h = nullptr;
  for (auto &t : table)
    if (!h && !t->lc && t->name == *name) h = t.get();
  for (auto &t : table)
    if (!h && !t->lc && !t->anyError) h = t.get();
  if (!h) {
    table.push_back(std::unique_ptr<Handler>(new Handler));
    h = table.back().get();
  }
  h->name.Set(*name);
  lc->Install(h);
}

Handler *Handlers::Find(const StrPtr *name, Error *e) {
  for (auto &h : table)
    if (h->name == *name) return h.get();
  if (e) e->Set(ErrHandler::NoSuch) << *name;
  return nullptr;
}

LastChance *Handlers::Get(const StrPtr *name, Error *e) {
  if (Tracing()) printf("get handle %.*s\n", name->Length(), name->Text());
  Handler *h = Find(name, e);
  if (!h) return nullptr;
  if (!h->lc) {
    h->anyError++;
    e->Set(ErrHandler::Deleted) << *name;
    return nullptr;
  }
  return h->lc;
}

int Handlers::AnyErrors(const StrPtr *name) {
  Handler *h = Find(name);
  int n = h ? h->anyError : 0;
  if (Tracing()) printf("anyError handle %.*s = %d\n", name->Length(), name->Text(), n);
  if (h) h->anyError = 0;
  return n;
}
