// The context of one command: who asks, for which client workspace, from
// where (the client's current directory, operating system and network
// address); and the translator between a client's two path syntaxes,
// client syntax (//client/dir/file) and the client machine's local syntax.
#pragma once

#include "dbrows.h"
#include "error.h"
#include "strbuf.h"

class DmHandle;
class PathSys;

struct ErrDmClient {
  static const ErrorId BadName;         // "Invalid user (ZQUSER) or client (ZQCLIENT) name."
  static const ErrorId LockedClient;    // "Locked client '%1' can only be used by owner '%2'."
  static const ErrorId HostClient;      // "Client '%1' can only be used from host '%2'."
  static const ErrorId NoClient;        // "%1 - can't translate to local path -- no client!"
  static const ErrorId NotUnderRoot;    // "Path '%1' is not under client's root '%2'."
  static const ErrorId NotUnderClient;  // "Path '%1' is not under client '%2'."
};

// The mode of a client context: whether the command needs the workspace.
enum DmClientMode {
  DMC_ANY = 0,       // a missing client is no error
  DMC_EXISTING = 2,  // the client must exist; locked and host checks apply
};

// Client options the command handlers read (DOoptions bits).
enum { DMC_OPT_LOCKED = 0x08, DMC_OPT_COMPRESS = 0x20 };

// Translates between client syntax and local syntax for one client.
//
// Neither direction lets a path leave the client root: a rest below the
// root with an empty, "." or ".." component (on VMS also "-", its parent
// directory) is refused with NotUnderRoot, whichever way it is translated. (Leading "." and ".." of
// a relative local path are resolved against the cwd first, as the path syntax does.)
class DmClientPath {
 public:
  // The path syntax is made for `os` ("UNIX", "NT", "Mac", "vms"); an
  // unknown name sets the path syntax's fatal error on e, and every later
  // translation then fails the same way.
  DmClientPath(const StrPtr &os, const StrPtr &client, const StrPtr &cwd, const StrPtr &root,
               Error *e);
  ~DmClientPath();
  DmClientPath(const DmClientPath &) = delete;
  DmClientPath &operator=(const DmClientPath &) = delete;

  // True for depot or client syntax (a leading "//").
  static int IsDoubleSlash(const StrPtr &path);

  // local (absolute, or relative to the cwd) -> //client/rest.
  void LocalToClient(const StrPtr &local, StrBuf *out, Error *e);
  // //client[/rest] -> the root joined with rest in local syntax. A path
  // of another client, //c12/a for client c1 included: NotUnderClient.
  void ClientToLocal(const StrPtr &client, StrBuf *out, Error *e);

  const StrPtr &Prefix() const { return prefix; }  // "//" + client name
  const StrPtr &Root() const { return root; }
  const StrPtr &Cwd() const { return cwd; }

 private:
  PathSys *path;  // null when the os was unknown
  Error osError;  // why it is null
  int vms;        // "-" is a parent directory there
  StrBuf prefix;
  StrBuf root;
  StrBuf cwd;
};

class DmClient {
 public:
  // Builds the context of one command. `mode` is a DmClientMode. `host`
  // may be null (not sent). The handler passes the peer address as the
  // client name when the client sent an empty one.
  //
  // The peer address is kept in its IPv4 form: "::ffff:a.b.c.d" (a
  // dual-stack socket's view of an IPv4 peer) becomes "a.b.c.d", so that
  // host patterns of the protections match it.
  //
  // On error the context is still safe to read and destroy; it then has
  // no client path and the handler runs no command.
  DmClient(DmHandle *h, int mode, const StrPtr &client, const StrPtr &cwd, const StrPtr *host,
           const StrPtr &os, const StrPtr &user, const StrPtr &peer, int maxResults, Error *e);
  ~DmClient();
  DmClient(const DmClient &) = delete;
  DmClient &operator=(const DmClient &) = delete;

  // Through the client path; without a workspace: fatal NoClient.
  void ClientToLocal(const StrPtr &path, StrBuf *out, Error *e);

  // Present only when the client workspace exists.
  DmClientPath *GetClientPath() const { return clientPath; }
  int ClientExists() const { return clientPath != nullptr; }

  // The db.domain row: DOname always, the rest when the client exists.
  const DmrDomain &ClientRow() const { return client; }
  // The db.user row: USuser always; the rest once the handler's password
  // check has read it (DmHandle::UpdateUserAccess fills it in place).
  DmrUser *UserRow() { return &user; }
  const StrPtr &ClientName() const { return client.DOname; }
  const StrPtr &UserName() const { return user.USuser; }
  const StrPtr &PeerAddress() const { return peer; }
  // The client's maxResults variable, 0 when not sent.
  int MaxResults() const { return maxResults; }

 private:
  DmClientPath *clientPath;
  int maxResults;
  StrBuf peer;
  DmrDomain client;
  DmrUser user;
};

// The IPv4 form of a peer address: an IPv4-mapped IPv6 address
// ("::ffff:a.b.c.d", any case) loses its prefix; anything else is copied.
void DmPeerIPv4(const StrPtr &peer, StrBuf *out);

// Names of new clients, labels, branches and depots may not hold "/": the
// domain "a" would share the path prefix of "a/b" (//a/... covers
// //a/b/...). Sets the identifier message for slashes. Rows already stored
// are read as they are; only creating a domain checks this.
void DmCheckNewDomainName(const StrPtr &name, Error *e);
