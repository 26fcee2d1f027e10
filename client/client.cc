// Client: one connection to the server.

#include "client.h"

#include <cstring>

#include "clientmerge.h"
#include "clientmsg.h"
#include "clientservice.h"
#include "clientuser.h"
#include "filesys.h"
#include "pathsys.h"
#include "zqtag.h"

RpcService *Client::NewService() {
  return new RpcService;
}

Client::Client()
    : Rpc(NewService()),
      merger(ClientMerger::Default()),
      closure(nullptr),
      tail(0),
      head(0),
      errors(0),
      enviro(new Enviro),
      protocolSent(0) {
  for (auto &u : uis) u = nullptr;
  enviro->Config(*GetCwd());
  Dispatcher(clientDispatch);
  // A sync answers every file: the answers go out together.
  SetCoalesceSends(1);
  SetProtocol(ZQTag::p_cmpfile, "");
  SetProtocol("client", "51");
}

Client::~Client() {
  // The console user outlives every Client: it must not keep our settings.
  ClientUser *console = ClientUser::Console();
  if (console->GetClient() == this) console->SetClient(nullptr, nullptr);
  Disconnect();
  delete enviro;
  delete GetService();
}

// Protocol

void Client::SetProtocol(const char *name, const char *value) {
  if (!value) value = "";
  for (auto &p : protocol) {
    if (p.first == name) {
      p.second.Set(value);
      return;
    }
  }
  protocol.emplace_back(StrBuf(name), StrBuf(value));
}

void Client::SetProtocolV(const char *nameValue) {
  const char *eq = strchr(nameValue, '=');
  if (!eq) {
    SetProtocol(nameValue, "");
    return;
  }
  StrBuf name(StrRef(nameValue, (int)(eq - nameValue)));
  SetProtocol(name.Text(), eq + 1);
}

// Connection and command queue

void Client::Init(Error *e) {
  if (e->Test()) return;
  // The service's own list only appends, so it is filled once, from ours.
  if (!protocolSent) {
    for (auto &p : protocol) GetService()->SetProtocol(p.first.Text(), p.second.Text());
    protocolSent = 1;
  }
  GetService()->SetEndpoint(GetPort()->Text(), e);
  if (!e->Test()) Connect(e);
  if (e->Test()) e->Set(ErrClient::Connect);
}

void Client::RunTag(const char *cmd, ClientUser *ui) {
  if (!ui) ui = ClientUser::Console();
  uis[head] = ui;
  ui->SetClient(this, enviro);

  StrBuf func("user-");
  func.Append(cmd ? cmd : "help");
  GetEnv();
  Invoke(func.Text());

  int next = (head + 1) % kMaxTags;
  if (next == tail) WaitTag(uis[tail]);
  head = next;
}

void Client::WaitTag(ClientUser *ui) {
  while (head != tail) {
    Dispatch();
    ClientUser *done = uis[tail];
    done->Finished();
    tail = (tail + 1) % kMaxTags;
    if (done == ui) break;
  }
}

int Client::Final(Error *e) {
  WaitTag();
  ReleaseFinal();
  Disconnect();
  if (!e->Test()) {
    if (GetSendError().Test())
      *e = GetSendError();
    else if (GetRecvError().Test())
      *e = GetRecvError();
  }
  return e->Test() || errors;
}

void Client::GetEnv() {
  SetVar(ZQTag::v_client, GetClient());
  SetVar(ZQTag::v_cwd, GetCwd());
  SetVar(ZQTag::v_host, GetHost());
  SetVar(ZQTag::v_os, GetOs());
  SetVar(ZQTag::v_user, GetUser());
}

CheckAhead *Client::Ahead() {
  if (!ahead)
    ahead.reset(new CheckAhead(
        this, [this](FileSys *f, const StrPtr &path, const StrPtr &type, const StrPtr &digest) {
          return ClientCheckByName(this, f, path, type, &digest);
        }));
  return ahead.get();
}

// Kept answers go before any other call's, and before a wait: the
// server may be waiting for them. A check and a flush take their turn,
// and so does a receive that will not wait: the server is still sending,
// and the answers leave as their digests are done.
void Client::BeforeCall(const StrPtr *func) {
  if (!ahead || !ahead->Pending()) return;
  if (func && (*func == ZQTag::c_CheckFile || *func == ZQTag::f_flush1)) return;
  if (!func && InputWaiting()) return;
  ahead->Drain();
}

void Client::Confirm(const StrPtr *func) {
  StrPtr *server2 = GetProtocol(ZQTag::p_server2);
  if (!server2 || server2->Atoi() <= 5) GetEnv();
  CopyVars();
  // The name may live in the received message; keep it past the send.
  StrBuf name(*func);
  Invoke(name.Text());
}

ClientUser *Client::GetUi() {
  return head == tail ? ClientUser::Console() : uis[tail];
}

void Client::OutputError(Error *e) {
  if (!e->Test()) return;
  errors++;
  GetUi()->HandleError(e);
  e->Clear();
}

// Settings

StrPtr *Client::GetClient() {
  if (!clientName.Length()) {
    const char *v = enviro->Get("ZQCLIENT");
    if (v) {
      clientName.Set(v);
    } else {
      StrPtr *h = GetHost();
      const char *dot = (const char *)memchr(h->Text(), '.', (size_t)h->Length());
      clientName.Set(h->Text(), dot ? (int)(dot - h->Text()) : h->Length());
    }
  }
  return &clientName;
}

StrPtr *Client::GetCwd() {
  if (!cwd.Length()) {
    HostEnv h;
    h.GetCwd(cwd);
  }
  return &cwd;
}

StrPtr *Client::GetHost() {
  if (!host.Length()) {
    const char *v = enviro->Get("ZQHOST");
    HostEnv h;
    if (v) {
      host.Set(v);
    } else if (!h.GetHost(host) || !host.Length()) {
      StrPtr *a = GetAddress(NAF_HOSTNAME);
      host.Set(a && a->Length() ? a->Text() : "nohost");
    }
  }
  return &host;
}

StrPtr *Client::GetOs() {
  if (!os.Length()) os.Set(PathSys::GetOS());
  return &os;
}

StrPtr *Client::GetPort() {
  if (!port.Length()) {
    const char *v = enviro->Get("ZQPORT");
    port.Set(v ? v : "localhost:1666");
  }
  return &port;
}

StrPtr *Client::GetUser() {
  if (!user.Length()) {
    const char *v = enviro->Get("ZQUSER");
    HostEnv h;
    if (v)
      user.Set(v);
    else if (!h.GetUser(user) || !user.Length())
      user.Set("nouser");
  }
  // A blank would split the name wherever the server parses words.
  for (char *p = user.Text(); *p; p++)
    if (*p == ' ') *p = '_';
  return &user;
}

StrPtr *Client::GetPassword() {
  if (!password.Length()) {
    const char *v = enviro->Get("ZQPASSWD");
    if (v) password.Set(v);
  }
  return &password;
}

void Client::SetCwd(const StrPtr *c) {
  cwd.Set(c);
  enviro->Config(cwd);
}

void Client::DefineClient(const char *c, Error *e) {
  enviro->Set("ZQCLIENT", c, e);
  SetClient(c);
}

void Client::DefineHost(const char *c, Error *e) {
  enviro->Set("ZQHOST", c, e);
  SetHost(c);
}

void Client::DefinePassword(const char *c, Error *e) {
  enviro->Set("ZQPASSWD", c, e);
  SetPassword(c);
}

void Client::DefinePort(const char *c, Error *e) {
  enviro->Set("ZQPORT", c, e);
  SetPort(c);
}

void Client::DefineUser(const char *c, Error *e) {
  enviro->Set("ZQUSER", c, e);
  SetUser(c);
}

// The workspace boundary

StrPtr *Client::GetRoot() {
  return root.Length() ? &root : GetCwd();
}

int Client::CheckPath(const StrPtr &path, int flags, Error *e) {
  guard.SetRoot(*GetRoot());
  return guard.Check(path, flags, e);
}

DirRef Client::HeldDir(const StrPtr &path, StrBuf *leaf, int make) {
  guard.SetRoot(*GetRoot());
  return guard.HeldDir(path, leaf, make);
}

void Client::RmDir(const StrPtr &path) {
  guard.SetRoot(*GetRoot());
  guard.RmDir(path);
}

void Client::SweepTemps(const StrPtr &path, const DirRef &held) {
  // The temporaries' names are the client's own, so the directory of an
  // output file the user named, wherever it is, is swept as well.
  if (path == "-") return;
  const char *slash = strrchr(path.Text(), '/');
  std::string dir = slash ? std::string(path.Text(), slash == path.Text() ? 1 : slash - path.Text())
                          : std::string();
  if (!swept.insert(dir).second) return;
  FileSys::RemoveStaleTemps(StrRef(dir.c_str(), (int)dir.size()), held ? held->Fd() : -1);
}
