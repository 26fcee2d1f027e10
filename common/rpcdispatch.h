// Function tables of the RPC layer.
#pragma once

#include "strdict.h"

class Rpc;

// One row: a function name and its handler. A table ends with a row whose
// name is null.
struct RpcDispatch {
  const char *name;
  void (*function)(Rpc *rpc, Error *e);
};

// The tables of a service, searched newest first.
class RpcDispatcher {
 public:
  RpcDispatcher();

  void Add(const RpcDispatch *table) { tables.Put((void *)table); }
  // The first row of that exact name, newest table first; null when none.
  const RpcDispatch *Find(const char *name) const { return Find(StrRef(name)); }
  // As above for a received name, which may hold NULs: they never match.
  const RpcDispatch *Find(const StrPtr &name) const;

  // The table every service answers: compress1, compress2, echo, exit,
  // flush1, flush2, protocol, release, release2.
  static const RpcDispatch builtins[];

 private:
  VarArray tables;
};
