// The server's RPC service and the process hooks of its accept loop.
#pragma once

#include "ident.h"
#include "rpcservice.h"
#include "strbuf.h"
#include "threading.h"

struct DbTableDesc;

// What every connection of the server shares: the end point, the dispatch
// tables, the protocol variables, and the settings a connection needs.
class RhService : public RpcService {
 public:
  // journal: the journal setting, or null (the file "journal" in the root,
  // only when it exists). Nothing is copied but the texts.
  RhService(DbTableDesc *tables, const Ident *ident, const StrPtr &root, const char *journal);
  ~RhService() override;

  DbTableDesc *GetTables() const { return tables; }
  const Ident *GetIdent() const { return ident; }
  const StrPtr &GetRoot() const { return root; }
  // Null when no journal was named.
  const char *GetJournal() const { return hasJournal ? journal.Text() : nullptr; }

  // The process model of the accept loop, set once it exists; admin stop
  // cancels it. Null in programs that only build a service (tests).
  void SetThreading(Threading *t, ThreadMode m) {
    threading = t;
    mode = m;
  }
  Threading *GetThreading() const { return threading; }
  // Connections are served one after another in the server process
  // itself, so whatever ends this process ends the server.
  int ServesInProcess() const { return threading && mode == ThreadSingle; }

  // The longest message a client may send: far above any real command's
  // (forms, and files in pieces), far below what would let many
  // connections exhaust memory.
  static const uint32_t kMaxMessage = 64 * 1024 * 1024;
  // How long a new connection may take to send its first whole message.
  static const int kFirstMessageSeconds = 60;
  void SetFirstMessageWait(int seconds) { firstWait = seconds; }
  int GetFirstMessageWait() const { return firstWait; }

  // Registers the four dispatch tables and announces the protocol
  // variables (xfiles 4, server 3, server2 11).
  void Setup();

 private:
  DbTableDesc *tables;
  const Ident *ident;
  StrBuf root;
  StrBuf journal;
  int hasJournal;
  Threading *threading;
  ThreadMode mode;
  int firstWait;
};

// The process hooks: a forked child and a cancel both stop listening.
class RhProcess : public Process {
 public:
  explicit RhProcess(RhService *s) : service(s) {}
  void Child() override { service->Unlisten(); }
  void Cancel() override { service->Unlisten(); }

 private:
  RhService *service;
};
