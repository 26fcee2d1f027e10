// The client's side of the server's "client-" calls: the function table a
// Client registers, the file handles, and the file type codes.
#pragma once

#include "filesys.h"
#include "handler.h"
#include "rpcdispatch.h"
#include "strbuf.h"

class Client;

// The rows of every "client-" function and the errorHandler row.
extern const RpcDispatch clientDispatch[];

// A workspace file being written under a handle.
class ClientFile : public LastChance {
 public:
  ClientFile() : file(nullptr), indirectFile(nullptr), isDiff(0) {}
  // Deletes both file objects; a file still marked delete-on-close goes
  // with its object.
  ~ClientFile() override;

  FileSys *file;
  FileSys *indirectFile;  // the real file when writing goes to a temporary beside it
  int isDiff;
  StrBuf diffName;
  StrBuf diffFlags;
};

// The FileSysType of a server type code: two hex digits, the first the
// kind with bit 1 for executable, the second the line-end handling. A
// missing code is text.
FileSysType ClientLookupType(const StrPtr *type);

// The status client-CheckFile answers for a file checked by name (not
// through a held directory, or a link): "exists", "missing" or, when its
// content has `digest`, "same"; null, with the error given to the user,
// for a path that may not be followed.
const char *ClientCheckByName(Client *c, FileSys *f, const StrPtr &path, const StrPtr &type,
                              const StrPtr *digest);

// The challenge answer for token: MD5 of token and the password's digest
// (the password itself when it is 32 characters long already); empty for
// an empty password.
void ClientCryptoAnswer(const StrPtr &token, const StrPtr &password, StrBuf *out);
