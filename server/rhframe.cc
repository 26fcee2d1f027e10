// The command frame: how a row of the dispatch tables reaches its handler, and the shared steps of
// every command handler.

#include "rhframe.h"

#include <cassert>
#include <cstring>

#include "debug.h"
#include "dmclient.h"
#include "dmhandle.h"
#include "dmpathmaps.h"
#include "rhmsg.h"
#include "rhservice.h"
#include "spec.h"

// Rows

void RhRunCommand(Rh *rh, RhFunc f, int variant, Error *e) {
  StrBuf func;
  if (StrPtr *v = rh->GetVar(ZQTag::v_func)) func.Set(v);

  // A command that arrives while a handler waits for its callbacks (a
  // client with several commands in flight) would replace the client
  // context under it: it waits its turn, or, past the bound of waiting
  // messages, is answered and never run.
  if (rh->HandlerDepth() > 0 && rh->Defer()) return;
  if (rh->HandlerDepth() > 0) {
    Error r;
    r.Set(MsgServer::NestedCommand) << func;
    rh->SendError(&r);
    rh->Release();
    return;
  }

  rh->StartCommand(func, variant);
  rh->EnterHandler();
  f(rh, e);
  rh->LeaveHandler();
}

void RhRunCallback(Rh *rh, RhFunc f, int variant, Error *e) {
  StrBuf func;
  if (StrPtr *v = rh->GetVar(ZQTag::v_func)) func.Set(v);
  rh->CheckCallback(func, e);
  if (e->Test()) {
    // Inside a running handler the refusal must not end that command.
    if (rh->HandlerDepth() > 0) rh->SendError(e);
    return;
  }
  // A callback may run inside a handler that a callback runs.
  int outer = rh->CallbackVariant();
  rh->SetCallbackVariant(variant);
  rh->EnterHandler();
  f(rh, e);
  rh->LeaveHandler();
  rh->SetCallbackVariant(outer);
}

// Rows sent back to callbacks

const ErrorId kRhRowRefused = {ErrorOf(E_FAILED, 1, 1, 7, 9),
                               "File '%1' refused: not a file of this command."};

// A depot or client path: "//" and then components none of which is
// empty, "." or "..".
static int SoundPath(const StrPtr &p) {
  const char *s = p.Text();
  int n = p.Length();
  if (n < 3 || s[0] != '/' || s[1] != '/') return 0;
  int start = 2;
  for (int i = 2; i <= n; i++) {
    if (i < n && s[i] != '/') continue;
    int len = i - start;
    if (len == 0) return 0;
    if (len == 1 && s[start] == '.') return 0;
    if (len == 2 && s[start] == '.' && s[start + 1] == '.') return 0;
    start = i + 1;
  }
  return 1;
}

void RhCheckCallbackFile(Rh *rh, const StrPtr *cfile, const StrPtr &dfile, Error *e) {
  if (e->Test()) return;
  DmPathMaps *maps = rh->CommandMaps();
  int ok = maps && rh->CommandRunning() && SoundPath(dfile) && (!cfile || SoundPath(*cfile)) &&
           maps->AccessMap()->Check(0, dfile) >= 0;
  if (ok && cfile) {
    StrBuf prefix("//");
    prefix << rh->CommandClient() << "/";
    StrBuf mapped;
    ok = cfile->Length() > prefix.Length() &&
         !strncmp(cfile->Text(), prefix.Text(), prefix.Length()) &&
         maps->ClientMap()->Translate(0, dfile, &mapped) >= 0 && mapped == *cfile;
  }
  if (!ok) e->Set(kRhRowRefused) << (cfile ? *cfile : dfile);
}

void RhServeConfirmations(Rh *rh, Error *e) {
  Error failed;
  failed = *e;
  e->Clear();
  rh->FlushDuplex();
  *e = failed;
}

void RhCheckFormNames(Rh *rh, Error *e) {
  DmClient *client = rh->GetClient();
  Spec::CheckFormValue(client->UserName(), e);
  Spec::CheckFormValue(client->ClientName(), e);
}

// Special functions

void rhErrorHandler(Rh *rh, Error *e) {
  rh->SendError(e);
  // A handler running nested in another ends nothing: the outer command
  // sends the one release its client waits for.
  if (rh->HandlerDepth() == 0) rh->EndCommand();
}

void rhFuncHandler(Rh *rh, Error *e) {
  e->Set(MsgServer::UnknownCommand);
  rhErrorHandler(rh, e);
}

void rhDmAbortCommand(Rh *rh, Error *e) {
  e->Set(MsgServer::AbortCommand);
  rh->SendError(e);
  rh->EndCommand();
}

void rhNotServed(Rh *rh, Error *e) {
  StrPtr *func = rh->GetVar(ZQTag::v_func);
  e->Set(MsgServer::NotServed) << (func ? func->Text() : "unknown");
}

void rhExit(Rh *rh, Error *e) {
  // In a single-process server this process is the server.
  if (rh->GetRhService()->ServesInProcess()) {
    e->Set(MsgServer::ExitRefused);
    return;
  }
  rh->Finish();
}

void rhEcho(Rh *, Error *) {}

void rhRelease2(Rh *rh, Error *) {
  rh->Finish();
}

// Prologue and epilogue

void Rh::BeginCommand(int checkClient, Error *e) {
  if (e->Test()) return;
  StrPtr *clientName = GetVar(v_client, e);
  StrPtr *cwd = GetVar(v_cwd, e);
  StrPtr *os = GetVar(v_os, e);
  StrPtr *user = GetVar(v_user, e);
  StrPtr *host = GetVar(v_host);
  StrPtr *tag = GetVar(v_tag);
  StrPtr *maxResults = GetVar(v_maxResults);
  StrPtr *protocolTag = GetProtocol(v_tag);
  if (e->Test()) return;

  clientLevel = ProtocolLevel();
  tagged = tag || protocolTag;

  StrBuf peer;
  if (StrPtr *p = GetPeerAddress(0)) peer.Set(p);
  StrBuf name(*clientName);
  if (!name.Length()) name.Set(peer);

  // A callback that runs a prologue of its own acts for the client and
  // user of the command that asked for it, never for others it names.
  if (command.running && command.bound && (!(name == command.client) || !(*user == command.user))) {
    StrPtr *func = GetVar(v_func);
    e->Set(MsgServer::NoCallback) << (func ? func->Text() : "unknown");
    return;
  }
  if (command.running && !command.bound) {
    command.bound = 1;
    command.client.Set(name);
    command.user.Set(*user);
  }

  delete client;
  client = new DmClient(handle, checkClient ? DMC_EXISTING : DMC_ANY, name, *cwd, host, *os, *user,
                        peer, maxResults ? maxResults->Atoi() : 0, e);
  if (e->Test()) return;

  if (zqdebug.GetLevel(DT_SERVER) >= 1) LogCommand();
  // The stream is compressed once per connection, from the first command
  // whose client asks for it.
  if (!compressing && (client->ClientRow().DOoptions & DMC_OPT_COMPRESS) && clientLevel > 5) {
    compressing = 1;
    StartCompression(e);
  }
}

void Rh::EndCommand() {
  Error e;
  if (handle) handle->FlushLogger(&e);
  SendError(&e);
  ClearCommand();
  Release();
}

// The frame of one handler

RhFrame::RhFrame(Rh *r, const RhCommandDef &d)
    : rh(r), def(d), argc(0), argv(nullptr), maps(nullptr) {}

RhFrame::~RhFrame() {
  if (maps && rh->CommandMaps() == maps) rh->SetCommandMaps(outerMaps);
  delete maps;
}

void RhFrame::Parse(Error *e) {
  if (e->Test()) return;
  argc = rh->GetArgc();
  argv = rh->GetArgv();
  opts.Parse(argc, argv, def.flags, def.argRule, def.usage, e);
}

void RhFrame::ParseRest(Options &o, const char *flags, int argRule, const char *usage, int &restc,
                        StrPtr *&restv, Error *e) {
  restc = argc > 0 ? argc - 1 : 0;
  restv = argc > 1 && argv ? argv + 1 : nullptr;
  if (e->Test()) return;
  o.Parse(restc, restv, flags, argRule, usage, e);
}

int RhFrame::ListArgument(int i, int *files, Error *e) {
  StrPtr *arg = Argv(i);
  *files = arg && arg->Length();
  if (!*files) return 1;
  maps->SetArgument(arg, DRA_UPTO, e);
  if (!e->Test()) return 1;
  rh->SendError(e);
  return 0;
}

int RhFrame::NarrowTo(int i, int how) {
  Error ae;
  maps->SetArgument(Argv(i), how, &ae);
  if (!ae.Test()) return 1;
  rh->SendError(&ae);
  return 0;
}

void RhFrame::Begin(Error *e, int challenge, int right) {
  rh->BeginCommand(def.checkClient, e);
  if (e->Test()) return;
  if (!right) right = def.right;
  maps = new DmPathMaps(rh->GetHandle(), rh->GetDepotMap(), rh->GetClient(), right, e);
  if (!e->Test()) rh->SetCommandRight(right);
  outerMaps = rh->CommandMaps();
  rh->SetCommandMaps(maps);
  if (challenge) rh->CheckPassword(e);
}
