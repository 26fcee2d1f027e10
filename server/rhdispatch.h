// The server's four dispatch tables, registered after the library's
// built-in one in this order, so that a name is sought first among the
// remote depot functions, then the archive service, the special
// functions, the server commands, and last the built-ins.
#pragma once

#include "rpcdispatch.h"

extern const RpcDispatch rhServerCommands[];
extern const RpcDispatch rhSpecialFunctions[];
extern const RpcDispatch rhArchiveService[];
extern const RpcDispatch rhRemoteService[];
