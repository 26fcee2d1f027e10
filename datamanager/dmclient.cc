// The context of one command (who asks, for which workspace, from where) and the translator between
// a client's two path syntaxes.

#include "dmclient.h"

#include "dbfmt.h"
#include "dmhandle.h"

// Sets up who is asking and for which workspace before a command runs. The constructor checks the
// names, looks up the client row, builds the path translator and then applies the lock and host
// rules if the mode demands an existing client. Whether clientPath is null carries the outcome: it
// is set only for an existing client that passed everything, and both ClientExists and
// ClientToLocal depend on it.
#define CLIENT_ERR(sev, argc, generic) ErrorOf(sev, argc, generic, 6, 0)

const ErrorId ErrDmClient::BadName = {CLIENT_ERR(E_FAILED, 0, 0x24),
                                      "Invalid user (ZQUSER) or client (ZQCLIENT) name."};
const ErrorId ErrDmClient::LockedClient = {CLIENT_ERR(E_FAILED, 2, 6),
                                           "Locked client '%1' can only be used by owner '%2'."};
const ErrorId ErrDmClient::HostClient = {CLIENT_ERR(E_FAILED, 2, 6),
                                         "Client '%1' can only be used from host '%2'."};
const ErrorId ErrDmClient::NoClient = {CLIENT_ERR(E_FATAL, 1, EV_FAULT),
                                       "%1 - can't translate to local path -- no client!"};

DmClient::DmClient(DmHandle *h, int mode, const StrPtr &clientName, const StrPtr &cwd,
                   const StrPtr *host, const StrPtr &os, const StrPtr &userName,
                   const StrPtr &peerAddress, int max, Error *e)
    : clientPath(nullptr), maxResults(max) {
  if (e->Test()) return;
  const int flags = IDF_NAME | IDF_BLANK_TO_UNDERSCORE;
  client.DOname.Set(clientName);
  user.USuser.Set(userName);
  DmPeerIPv4(peerAddress, &peer);
  CheckIdentifier(client.DOname, flags, e);
  if (!e->Test()) CheckIdentifier(user.USuser, flags, e);
  if (!e->Test()) CheckIdentifier(peer, flags, e);
  if (e->Test()) {
    e->Set(ErrDmClient::BadName);
    return;
  }

  // The lookup writes into client, the row that holds the name, so the name is passed from a copy
  // that can also restore it below.
  StrBuf name(client.DOname);
  int exists = h->GetDomain(DMD_CLIENT, name, &client, mode, e);
  if (e->Test()) return;
  if (!exists) {
    // Keep only the name of a client that does not exist.
    client = DmrDomain();
    client.DOname.Set(name);
    return;
  }
  clientPath = new DmClientPath(os, client.DOname, cwd, client.DOmount, e);
  // Other modes skip both rules. The host is compared only when the row names one and the caller
  // sent one.
  if (!e->Test() && mode == DMC_EXISTING) {
    if ((client.DOoptions & DMC_OPT_LOCKED) && client.DOowner != user.USuser)
      e->Set(ErrDmClient::LockedClient) << client.DOname << client.DOowner;
    else if (client.DOhost.Length() && host && host->Length() && *host != client.DOhost)
      e->Set(ErrDmClient::HostClient) << client.DOname << client.DOhost;
  }
  if (e->Test()) {
    // The handler runs no command: no translation either.
    delete clientPath;
    // The pointer must be null after the delete, since the destructor deletes it again and
    // ClientToLocal tests it.
    clientPath = nullptr;
  }
}

DmClient::~DmClient() {
  delete clientPath;
}

void DmClient::ClientToLocal(const StrPtr &path, StrBuf *out, Error *e) {
  if (e->Test()) return;
  if (!clientPath) {
    e->Set(ErrDmClient::NoClient) << path;
    return;
  }
  clientPath->ClientToLocal(path, out, e);
}
