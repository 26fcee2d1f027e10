// The accept loop: every accepted connection becomes one Rh served by the
// process model (a forked child per connection unless single), and a
// cancel (SIGTERM or admin stop) ends in an orderly shutdown.

#include "rhserve.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "datetime.h"
#include "dbtables.h"
#include "dbtableset.h"
#include "debug.h"
#include "dmprotect.h"
#include "ident.h"
#include "rh.h"
#include "rhdbmaint.h"
#include "rhmsg.h"
#include "rhservice.h"
#include "threading.h"

namespace {

// One connection to serve; owns its Rh.
class RhThread : public Thread {
 public:
  explicit RhThread(Rh *r) : rh(r) {}
  ~RhThread() override { delete rh; }
  void Run() override { rh->Run(); }

 private:
  Rh *rh;
};

RhHandshakeCount handshakes;

const ErrorId kStarting = {ErrorOf(E_INFO, 1, 0, 7, 0), "%1"};

ThreadMode ModeOf(const RhSettings &s, RhService &service) {
  if (service.IsSingle()) return ThreadSingle;
  switch (s.threadMode) {
    case RhSettings::kSingle:
      return ThreadSingle;
    case RhSettings::kDaemon:
      return ThreadDaemon;
    default:
      return ThreadMulti;
  }
}

// A database this server cannot serve as it is ends the start here.
void CheckDatabase(const char *journal, const RhSettings &s, Error *e) {
  CheckUpgrade(journal, s.quiet, e);
  e->Abort();
  // While no protections are set, everyone may do everything: say so.
  DbTableSet set(dbTables(), DBT_NTABLES);
  DmWarnUnprotected(&set, e);
  e->Abort();
}

void Say(const RhSettings &s, const char *line) {
  if (s.quiet) return;
  fputs(line, stdout);
  fflush(stdout);
}

// With server tracing on, the log gets the time and pid of the start.
void LogStart(const RhSettings &s) {
  if (zqdebug.GetLevel(DT_SERVER) <= 0 || s.inetd) return;
  DateTime now;
  now.SetNow();
  char buf[DateTime::kBufSize];
  now.Fmt(buf);
  StrBuf line;
  line << buf << " pid " << (int)getpid() << " server starting";
  Error info;
  info.Set(kStarting) << line;
  info.Report();
}

// Accepts connections and hands each to the process model until cancelled
// (or after the one connection of a single server).
void AcceptLoop(RhService &service, Threading &threading) {
  for (;;) {
    Rh *rh = new Rh(&service);
    Error ce;
    rh->Connect(&ce);
    if (threading.GetCancelled()) {
      delete rh;
      break;
    }
    if (ce.Test() || !rh->IsConnected()) {
      ce.Set(MsgServer::Handshake);
      rh->LogError(&ce);
      // Only accepts that fail count: a peer gone before its greeting
      // (one reset after another) says nothing of the listener.
      if (rh->IsConnected())
        handshakes.Succeeded();
      else if (handshakes.Failed())
        exit(1);
      delete rh;
      if (service.IsSingle()) break;
      continue;
    }
    handshakes.Succeeded();
    threading.Launch(new RhThread(rh));
    if (threading.GetCancelled() || service.IsSingle()) break;
  }
}

// Waits until no server process writes any table, then ends them all.
void ShutDown(RhService &service, Threading &threading, Error *e) {
  if (!threading.GetCancelled() || service.IsSingle()) return;
  DbTableSet set(service.GetTables(), DBT_NTABLES);
  DbLockHolder locks(&set);
  locks.LockAll(1, e);
  e->Abort();
  threading.Reap();
  locks.Release(e);
  e->Abort();
}

}  // namespace

int RhServe(RhSettings &s, Error *e) {
  e->Abort();
  if (s.hasLog) Error::SetLog(s.log.Text());

  const char *journal = s.hasJournal ? s.journal.Text() : nullptr;
  CheckDatabase(journal, s, e);

  RhService service(dbTables(), &ident, s.root, journal);
  if (s.firstWait > 0) service.SetFirstMessageWait(s.firstWait);
  service.SetEndpoint(s.port.Text(), e);
  e->Abort();
  service.Listen(e);
  e->Abort();

  Say(s, "Ostrand Server starting...\n");
  service.Setup();
  LogStart(s);

  ThreadMode mode = ModeOf(s, service);
  RhProcess process(&service);
  Threading threading(mode, &process);
  service.SetThreading(&threading, mode);

  AcceptLoop(service, threading);
  ShutDown(service, threading, e);

  Say(s, "Ostrand Server stopped...\n");
  return 0;
}
