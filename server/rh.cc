// Rh: one client connection of the server.

#include "rh.h"

#include <unistd.h>

#include <cassert>

#include "datetime.h"
#include "debug.h"
#include "dmclient.h"
#include "dmdepotmap.h"
#include "dmhandle.h"
#include "rhmsg.h"
#include "rhservice.h"

// Info reports of the log lines: the text is the whole message, so that
// what a peer sent is never taken for placeholders.
static const ErrorId kLogLine = {ErrorOf(E_INFO, 1, 0, 7, 0), "%1"};

static void LogInfo(const StrPtr &text) {
  Error e;
  e.Set(kLogLine) << text;
  e.Report();
}

// "YYYY/MM/DD hh:mm:ss pid N"
static void DatePid(StrBuf *out) {
  DateTime now;
  now.SetNow();
  char buf[DateTime::kBufSize];
  now.Fmt(buf);
  out->Append(buf);
  out->Append(" pid ");
  *out << (int)getpid();
}

Rh::Rh(RhService *s)
    : Rpc(s),
      client(nullptr),
      clientLevel(0),
      tagged(0),
      handle(nullptr),
      depotMap(nullptr),
      compressing(0),
      challenging(0),
      authenticated(0),
      rhService(s),
      depth(0),
      finished(0) {}

// The completed line needs the received variables, so it is written before anything is torn down.
// depotMap was built on handle and is therefore freed before it. Deleting null is harmless, which
// covers a connection that never reached Run.
Rh::~Rh() {
  if (GetVar(v_func) && zqdebug.GetLevel(DT_SERVER) >= 2) LogCompleted();
  delete client;
  delete depotMap;
  delete handle;
  Disconnect();
}

void Rh::Run() {
  Error e;
  // A connection that never completes a message holds a process: bound
  // the wait for its first one.
  SetFirstMessageDeadline(rhService->GetFirstMessageWait() * 1000);
  // Nor may a message once begun stop arriving.
  SetStallLimit(rhService->GetFirstMessageWait() * 1000);
  handle = new DmHandle(rhService->GetTables());
  handle->OpenJournal(rhService->GetJournal(), &e);
  // The depot map is built only when the journal opened, so e holds the first failure of the two.
  // Either one is sent to the client and followed by a release before the connection closes, and
  // no message is dispatched.
  if (!e.Test()) depotMap = new DmDepotMap(handle, &e);
  if (e.Test()) {
    SendError(&e);
    EndCommand();
    Disconnect();
    return;
  }

  while (!finished && !GetRecvError().Test()) Dispatch();
  Disconnect();

  if (IoError()->Test() && !IoErrorReported()) {
    // LogError adds its operation and date messages to the error it is given, so it works on a
    // copy and the transport's own error stays as it was.
    Error le;
    le = *IoError();
    LogError(&le);
  }
}

// Commands and callbacks

void Rh::StartCommand(const StrPtr &func, int variant) {
  assert(depth == 0);
  ClearCommand();
  command.running = 1;
  command.func.Set(func);
  command.variant = variant;
}

// Resets all that belongs to one command, including the password dialogue and any outstanding
// challenge. authenticated, authUser and authDigest are left alone, so a user who has proved
// themselves stays so for the next command.
void Rh::ClearCommand() {
  command.running = 0;
  command.right = 0;
  command.func.Clear();
  command.variant = 0;
  command.callbacks.clear();
  command.bound = 0;
  command.client.Clear();
  command.user.Clear();
  command.held.clear();
  command.states.clear();
  dialogue.active = 0;
  dialogue.user.Clear();
  dialogue.state = 0;
  challenging = 0;
  expected.Clear();
}

int Rh::TakeOutput(const StrPtr &row, HeldOutput *o) {
  for (auto i = command.held.begin(); i != command.held.end(); ++i) {
    if (!(i->row == row)) continue;
    *o = *i;
    // Erasing invalidates i, so the function returns at once. If the same row was held twice, the
    // first call takes the older output and a second call takes the other.
    command.held.erase(i);
    return 1;
  }
  return 0;
}

// Notes callback names on their way out, which is the list CheckCallback later searches. Names set
// while no command runs are passed on but not noted.
void Rh::VSetVar(const StrPtr &name, const StrPtr &value) {
  // An upload's open and write functions are callbacks too.
  if (command.running && (name == v_confirm || name == v_decline || name == v_mergeConfirm ||
                          name == v_mergeDecline || name == v_open || name == v_write)) {
    // A name sent with many files is stored once, which keeps the search in CheckCallback short.
    int known = 0;
    for (const StrBuf &c : command.callbacks) known |= c == value;
    if (!known) command.callbacks.push_back(StrBuf(value));
  }
  Rpc::VSetVar(name, value);
}

// An error already in e is kept. With no command running the search is skipped, so every name is
// refused.
void Rh::CheckCallback(const StrPtr &func, Error *e) {
  if (e->Test()) return;
  assert(command.running || command.callbacks.empty());
  if (command.running)
    for (const StrBuf &c : command.callbacks)
      if (c == func) return;
  e->Set(MsgServer::NoCallback) << func;
}

int Rh::ProtocolLevel() {
  StrPtr *level = GetProtocol(v_client);
  return level ? level->Atoi() : 0;
}

// Log lines

// Values of these options are passwords: the command line never shows them.
static int IsPasswordCommand(const StrPtr &func) {
  return func == "user-passwd" || func == "user-password";
}

void Rh::LogCommand() {
  StrBuf line;
  DatePid(&line);
  StrPtr *user = GetVar(v_user);
  StrPtr *clientName = GetVar(v_client);
  StrPtr *peer = GetPeerAddress(0);
  StrPtr *func = GetVar(v_func);
  line << " " << (user ? user->Text() : "unknown") << "@"
       << (clientName ? clientName->Text() : "unknown") << " " << (peer ? peer->Text() : "unknown")
       << " '" << (func ? func->Text() : "unknown");

  int mask = func && IsPasswordCommand(*func);
  int hideNext = 0;
  // With mask set, "-Oabc" is logged as "-O******". A bare "-O" sets hideNext instead, so "-O abc"
  // is logged as "-O ******", and the hidden argument is not itself examined as an option.
  for (int i = 0; i < GetArgc(); i++) {
    StrPtr *a = GetArgi(i);
    line << " ";
    if (hideNext) {
      line << "******";
      hideNext = 0;
    } else if (mask && a->Length() >= 2 && (*a)[0] == '-' && ((*a)[1] == 'O' || (*a)[1] == 'P')) {
      line.Append(a->Text(), 2);
      if (a->Length() > 2)
        line << "******";
      else
        hideNext = 1;
    } else {
      line << *a;
    }
  }
  line << "'";
  LogInfo(line);
}

void Rh::LogCompleted() {
  StrBuf line;
  DatePid(&line);
  line << " completed";
  LogInfo(line);
}

void Rh::LogError(Error *e) {
  if (StrPtr *func = GetVar(v_func)) e->Set(MsgServer::Operation) << *func;
  DateTime now;
  now.SetNow();
  char buf[DateTime::kBufSize];
  now.Fmt(buf);
  e->Set(MsgServer::Date) << buf;
  e->Report();
}
