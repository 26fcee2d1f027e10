// Function tables of the RPC layer.

#include "rpcdispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rpc.h"

// Maps function names to handlers for the RPC layer. Most built-in handlers only pass the call on
// to a method of the Rpc, while echo and exit act on the process itself. Find walks the tables
// from the last added to the first, and each table down to its null-named row, so a row in a later
// table takes the place of a built-in of the same name.
static void RpcServerCompress1(Rpc *rpc, Error *e) {
  rpc->GotSendCompressed(e);
}
static void RpcServerCompress2(Rpc *rpc, Error *e) {
  rpc->GotRecvCompressed(e);
}

static void RpcServerEcho(Rpc *rpc, Error *) {
  StrPtr *arg = rpc->GetVar("arg");
  if (arg) fwrite(arg->Text(), 1, arg->Length(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

static void RpcServerExit(Rpc *, Error *) {
  exit(1);
}

static void RpcServerFlush1(Rpc *rpc, Error *) {
  rpc->CopyVars();
  rpc->Invoke("flush2");
}

static void RpcServerFlush2(Rpc *rpc, Error *) {
  rpc->GotFlushed();
}
static void RpcServerProtocol(Rpc *rpc, Error *) {
  rpc->GotProtocol();
}
static void RpcServerRelease(Rpc *rpc, Error *) {
  rpc->GotReleased();
}

const RpcDispatch RpcDispatcher::builtins[] = {
    {"compress1", RpcServerCompress1}, {"compress2", RpcServerCompress2},
    {"echo", RpcServerEcho},           {"exit", RpcServerExit},
    {"flush1", RpcServerFlush1},       {"flush2", RpcServerFlush2},
    {"protocol", RpcServerProtocol},   {"release", RpcServerRelease},
    {"release2", RpcServerRelease},    {nullptr, nullptr},
};

RpcDispatcher::RpcDispatcher() {}

const RpcDispatch *RpcDispatcher::Find(const StrPtr &name) const {
  // Length and bytes must both agree. A received name of "echo", a NUL and "x" has length 6, so it
  // fails against the row "echo" with length 4.
  size_t n = (size_t)name.Length();
  // The first letter rules out most rows before their length is taken.
  char first = n ? name.Text()[0] : '\0';
  for (int i = tables.Count() - 1; i >= 0; i--)
    for (const RpcDispatch *d = (const RpcDispatch *)tables.Get(i); d->name; d++)
      if (d->name[0] == first && strlen(d->name) == n && !memcmp(d->name, name.Text(), n)) return d;
  return nullptr;
}
