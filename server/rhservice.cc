// The server's RPC service and the process hooks of its accept loop.

#include "rhservice.h"

#include "rhdispatch.h"
#include "zqtag.h"

RhService::RhService(DbTableDesc *t, const Ident *i, const StrPtr &r, const char *j)
    : tables(t),
      ident(i),
      root(r),
      journal(j ? j : ""),
      hasJournal(j != nullptr),
      threading(nullptr),
      mode(ThreadSingle),
      firstWait(kFirstMessageSeconds) {
  SetReceiveLimit(kMaxMessage);
}

RhService::~RhService() {}

void RhService::Setup() {
  // The last registered is searched first.
  Dispatcher(rhServerCommands);
  Dispatcher(rhSpecialFunctions);
  Dispatcher(rhArchiveService);
  Dispatcher(rhRemoteService);
  SetProtocol(ZQTag::p_xfiles, "4");
  SetProtocol(ZQTag::p_server, "3");
  SetProtocol(ZQTag::p_server2, "11");
}
