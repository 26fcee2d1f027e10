// Client: one connection to the server. It sends commands as "user-"
// calls, serves the server's "client-" calls through the ClientUser of the
// command being answered, and keeps the settings that say who is asking
// and from where.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clientcheck.h"
#include "enviro.h"
#include "handler.h"
#include "pathguard.h"
#include "rpc.h"
#include "strbuf.h"

class ClientUser;
class ClientMerger;

class Client : public Rpc {
 public:
  // Unconnected; loads the configuration file found from the current
  // directory upward and announces the protocol variables cmpfile and
  // client "51".
  Client();
  ~Client() override;
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // Connects to the port setting. Failure adds "Connect to server failed;
  // check $ZQPORT." over the transport's message.
  void Init(Error *e);

  // Sends "user-" cmd ("user-help" for null) with the connection variables
  // and whatever was set on the dictionary since the last command. With
  // four commands in flight it first waits for the oldest. A null ui gets
  // the console user.
  void RunTag(const char *cmd, ClientUser *ui);
  // Serves the server until the commands up to ui (all of them for null or
  // a ui not in flight) have ended, calling Finished on each in order.
  void WaitTag(ClientUser *ui = nullptr);
  void Run(const char *cmd, ClientUser *ui) {
    RunTag(cmd, ui);
    WaitTag();
  }
  // Waits for what is in flight, releases and disconnects. Copies the
  // connection's error into e when e is clear. Non-zero when e holds an
  // error or any error was reported to a ClientUser.
  int Final(Error *e);

  // Protocol variables to announce; effective before Init. A name set
  // again replaces its value.
  void SetProtocol(const char *name, const char *value);
  // "name=value" (no "=" gives an empty value).
  void SetProtocolV(const char *nameValue);

  // Adds a function table, searched before the earlier ones.
  void Dispatcher(const RpcDispatch *table) { GetService()->Dispatcher(table); }

  // The ClientUser of the command being served (the oldest in flight);
  // the console user when none is.
  ClientUser *GetUi();
  int GetErrors() const { return errors; }
  void SetError() { errors++; }
  // Sets client, cwd, host, os and user for the next call.
  void GetEnv();
  // Answers a server callback: the received variables go back with what
  // the handler set, as a call of func.
  void Confirm(const StrPtr *func);
  // Answers kept back until their files' digests are done; they go out
  // in order before any other call is handled or a receive waits.
  CheckAhead *Ahead();
  // When e holds an error: counts it, hands it to the current ClientUser
  // and clears it.
  void OutputError(Error *e);

  Handlers *GetHandlers() { return &handles; }
  ClientMerger *GetMerger() { return merger; }
  void SetMerger(ClientMerger *m) { merger = m; }
  void SetClosure(void *c) { closure = c; }
  void *GetClosure() { return closure; }
  Enviro *GetEnviro() { return enviro; }

  // Settings: computed on first use from an explicit Set, the settings
  // cache or the host, then kept. Each answers the Client's own buffer.
  StrPtr *GetClient();
  StrPtr *GetCwd();
  StrPtr *GetHost();
  StrPtr *GetOs();
  StrPtr *GetPort();
  StrPtr *GetUser();
  StrPtr *GetPassword();

  void SetClient(const char *c) { clientName.Set(c); }
  void SetClient(const StrPtr *c) { clientName.Set(c); }
  // Also reloads the configuration file from the new directory upward.
  void SetCwd(const StrPtr *c);
  // Only replaces the setting.
  void SetCwd(const char *c) { cwd.Set(c); }
  void SetHost(const char *c) { host.Set(c); }
  void SetHost(const StrPtr *c) { host.Set(c); }
  void SetPassword(const char *c) { password.Set(c); }
  void SetPassword(const StrPtr *c) { password.Set(c); }
  void SetPort(const char *c) { port.Set(c); }
  void SetPort(const StrPtr *c) { port.Set(c); }
  void SetUser(const char *c) { user.Set(c); }
  void SetUser(const StrPtr *c) { user.Set(c); }

  // Try to store the setting for good (not possible on this system: the
  // error says so), then set it for this process.
  void DefineClient(const char *c, Error *e);
  void DefineHost(const char *c, Error *e);
  void DefinePassword(const char *c, Error *e);
  void DefinePort(const char *c, Error *e);
  void DefineUser(const char *c, Error *e);

  // The directory tree the server may touch: every path of a file call must
  // lie inside it. It is the cwd setting unless a root was set here.
  void SetRoot(const StrPtr *root) { this->root.Set(root); }
  StrPtr *GetRoot();
  // Lets the server write exactly this path too (an output file the user
  // named); kept for the life of the Client.
  void AllowPath(const StrPtr *path) { guard.Allow(*path); }
  // Whether AllowPath let this path through (an output the user named).
  int IsAllowedPath(const StrPtr &path) { return guard.IsAllowed(path); }
  // Checks a path the server sent (see PathGuard::Check for the flags).
  int CheckPath(const StrPtr &path, int flags, Error *e);
  // The directory of a path the server sent for writing, held open (see
  // PathGuard::HeldDir); null for a path that takes CheckPath instead.
  DirRef HeldDir(const StrPtr &path, StrBuf *leaf, int make = 1);
  // Removes the empty directories above path, stopping below the root.
  void RmDir(const StrPtr &path);
  // Before the first file this Client writes in a directory:
  // removes the temporaries that writers killed there left
  // (FileSys::RemoveStaleTemps). Once a directory. With dir, the directory
  // is the one held open.
  void SweepTemps(const StrPtr &path, const DirRef &dir = nullptr);

  static const int kMaxTags = 4;

 protected:
  void BeforeCall(const StrPtr *func) override;

 private:
  static RpcService *NewService();

  Handlers handles;
  ClientMerger *merger;
  void *closure;
  ClientUser *uis[kMaxTags];
  int tail;
  int head;
  int errors;

  StrBuf clientName;
  StrBuf cwd;
  StrBuf host;
  StrBuf os;
  StrBuf port;
  StrBuf user;
  StrBuf password;

  Enviro *enviro;
  StrBuf root;
  PathGuard guard;

  std::set<std::string> swept;  // directories SweepTemps has done

  std::vector<std::pair<StrBuf, StrBuf>> protocol;
  int protocolSent;
  std::unique_ptr<CheckAhead> ahead;
};
