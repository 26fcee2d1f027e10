// ClientApi: what programs use to run commands against the server. It owns
// one Client and forwards to it. As a dictionary it reads the variables
// of the message being served and sets those of the next command, so
// SetArgv on it supplies the next command's arguments.
#pragma once

#include "client.h"
#include "clientmerge.h"
#include "clientuser.h"
#include "strdict.h"

class ClientApi : public StrDict {
 public:
  ClientApi() : client(new Client), ui(nullptr) {}
  explicit ClientApi(ClientUser *u) : client(new Client), ui(u) {}
  ~ClientApi() override { delete client; }
  ClientApi(const ClientApi &) = delete;
  ClientApi &operator=(const ClientApi &) = delete;

  void SetUi(ClientUser *u) { ui = u; }
  void SetMerger(ClientMerger *m) { client->SetMerger(m); }

  // Connects; see Client::Init.
  void Init(Error *e) { client->Init(e); }
  // Runs one command to completion with the default ClientUser.
  void Run(const char *cmd) { Run(cmd, ui); }
  void Run(const char *cmd, ClientUser *u) { client->Run(cmd, u); }
  // Sends a command without waiting; at most three stay in flight.
  void RunTag(const char *cmd, ClientUser *u) { client->RunTag(cmd, u); }
  // Waits for the commands up to u, or for all of them.
  void WaitTag(ClientUser *u = nullptr) { client->WaitTag(u); }
  // Releases and disconnects; non-zero when anything failed.
  int Final(Error *e) { return client->Final(e); }
  int Dropped() { return client->Dropped(); }

  void SetCwd(const char *c) { client->SetCwd(c); }
  void SetCwd(const StrPtr *c) { client->SetCwd(c); }
  void SetClient(const char *c) { client->SetClient(c); }
  void SetClient(const StrPtr *c) { client->SetClient(c); }
  void SetHost(const char *c) { client->SetHost(c); }
  void SetHost(const StrPtr *c) { client->SetHost(c); }
  void SetPassword(const char *c) { client->SetPassword(c); }
  void SetPassword(const StrPtr *c) { client->SetPassword(c); }
  void SetPort(const char *c) { client->SetPort(c); }
  void SetPort(const StrPtr *c) { client->SetPort(c); }
  void SetUser(const char *c) { client->SetUser(c); }
  void SetUser(const StrPtr *c) { client->SetUser(c); }

  void DefineClient(const char *c, Error *e) { client->DefineClient(c, e); }
  void DefineHost(const char *c, Error *e) { client->DefineHost(c, e); }
  void DefinePassword(const char *c, Error *e) { client->DefinePassword(c, e); }
  void DefinePort(const char *c, Error *e) { client->DefinePort(c, e); }
  void DefineUser(const char *c, Error *e) { client->DefineUser(c, e); }

  StrPtr *GetCwd() { return client->GetCwd(); }
  StrPtr *GetClient() { return client->GetClient(); }
  StrPtr *GetHost() { return client->GetHost(); }
  StrPtr *GetOs() { return client->GetOs(); }
  StrPtr *GetPassword() { return client->GetPassword(); }
  StrPtr *GetPort() { return client->GetPort(); }
  StrPtr *GetUser() { return client->GetUser(); }

  // Effective only before Init; a name set again replaces its value.
  void SetProtocol(const char *name, const char *value) { client->SetProtocol(name, value); }
  void SetProtocolV(const char *nameValue) { client->SetProtocolV(nameValue); }
  // A protocol variable the server announced, or null.
  StrPtr *GetProtocol(const char *name) { return client->GetProtocol(name); }

  // The directory tree the server may touch (the cwd setting by default),
  // and single files outside it that the user named.
  void SetRoot(const StrPtr *root) { client->SetRoot(root); }
  void AllowPath(const StrPtr *path) { client->AllowPath(path); }

  Client *GetClientObject() { return client; }

 protected:
  StrPtr *VGetVar(const StrPtr &name) override { return client->GetVar(name); }
  void VSetVar(const StrPtr &name, const StrPtr &value) override { client->SetVar(name, value); }

 private:
  Client *client;
  ClientUser *ui;
};
