// rpcpeer: a small RPC peer for tests. It speaks the protocol through the
// common library's Rpc, RpcService and Threading, and prints what it
// receives in a canonical form, one line per message.
//
// Usage:
//   rpcpeer [options] ADDRESS [ACTION ...]
//
// Options:
//   -l          listen on ADDRESS and serve connections (default: connect to it)
//   -m MODE     listening process model: single (default), multi, daemon
//   -n COUNT    listening: stop after COUNT connections (default: until SIGTERM)
//   -P NAME=VAL announce a protocol variable (repeatable; "-P NAME" for an empty value)
//   -r FUNC:NAME=VAL[,NAME=VAL...]
//               on receiving FUNC, copy its variables back, add these and invoke
//               the function named by its "confirm" variable (repeatable)
//   -q          do not print the received "protocol" message
//   -c PASSWORD answer client-Crypto as a client with this password does:
//               token = MD5(token + MD5(PASSWORD)) (PASSWORD as is when it
//               is 32 characters long; an empty token for an empty one) to
//               the function named by "confirm", after any -r reply to it
//   -C ANSWER   answer client-Crypto with ANSWER as it is (a replayed answer)
//
// Actions run in order on each connection (the connecting side, or every
// accepted connection when listening; a listener without actions runs
// "dispatch"):
//   set NAME=VALUE  a variable of the next message (VALUE may contain '=')
//   setx NAME=HEX   a variable whose value is the bytes given in hexadecimal
//   big NAME=N      a variable of N bytes "0123456789" repeated, through MakeVar
//   arg VALUE       a positional argument of the next message
//   invoke FUNC     Rpc::Invoke            duplex FUNC     Rpc::InvokeDuplex
//   duplexrev FUNC  Rpc::InvokeDuplexRev   flush           Rpc::FlushDuplex
//   dispatch        Rpc::Dispatch          one             Rpc::DispatchOne
//   release         Rpc::Release           release2        Rpc::ReleaseFinal
//   compress        Rpc::StartCompression
//   protocol NAME   print the partner's protocol variable NAME
// A connecting peer that closes while the greeting is still unread resets
// the connection, which can destroy calls the partner has not read yet:
// begin with "one" (or dispatch at some point) when that matters.
//
// Output on standard output (flushed after every line):
//   listening ADDR:PORT                  once the listener is ready
//   daemon pid=P pgid=G                  in daemon mode, from the daemon
//   conn pid=P                           at the start of each connection
//   recv NAME=VALUE ...                  each received message: the named variables
//                                        in body order, then the positional
//                                        arguments as "=VALUE"; bytes outside
//                                        0x21-0x7e and the backslash as \xHH
//   protocol NAME=VALUE | protocol NAME (none)
//   ioerror LINE                         each line of the connection's I/O error
//   error LINE                           each line of other errors
//   done                                 end of a connection's actions
//   stopped                              the listener's loop ended
//
// Functions served besides the built-in ones (any other function is printed
// by the funcHandler row):
//   peer-Kill     the serving process kills itself with SIGKILL
//   peer-Cancel   Threader::Cancel on the current process model
//   peer-Exit     the serving process exits with status 3
//   client-Crypto with -c, answered as above (and printed)
//   peer-Stream   InvokeDuplex "w" (a body of 300 bytes) as often as the
//                 variable "n" says, then prints the peer-Stream message
//
// Exit status: 0, or 2 on a usage error, or 1 when connecting failed.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "md5.h"
#include "rpc.h"
#include "threading.h"

static std::vector<const char *> actions;
static std::vector<const char *> replies;
static int quietProtocol = 0;
static const char *cryptoPassword = nullptr;
static const char *cryptoAnswer = nullptr;

static void PrintEscaped(const StrPtr &s) {
  for (int i = 0; i < s.Length(); i++) {
    unsigned char c = (unsigned char)s[i];
    if (c > 0x20 && c < 0x7f && c != '\\')
      putchar(c);
    else
      printf("\\x%02x", c);
  }
}

static void PrintError(const char *tag, const Error &e) {
  if (!e.Test()) return;
  StrBuf text;
  e.Fmt(&text);
  char *p = text.Text();
  while (*p) {
    char *nl = strchr(p, '\n');
    if (nl) *nl = 0;
    printf("%s %s\n", tag, p);
    if (!nl) break;
    p = nl + 1;
  }
  fflush(stdout);
}

static void PrintMessage(Rpc *rpc) {
  StrRef func("?");
  if (StrPtr *f = rpc->GetVar("func")) func.Set(f);
  if (quietProtocol && func == "protocol") return;
  printf("recv");
  // Named variables in order; positional arguments after them.
  StrRef name, value;
  for (int i = 0; rpc->GetVar(i, name, value); i++) {
    printf(" ");
    PrintEscaped(name);
    printf("=");
    PrintEscaped(value);
  }
  for (int i = 0; i < rpc->GetArgc(); i++) {
    printf(" =");
    PrintEscaped(*rpc->GetArgi(i));
  }
  printf("\n");
  fflush(stdout);
}

static void Reply(Rpc *rpc, const char *func) {
  for (const char *r : replies) {
    const char *colon = strchr(r, ':');
    if (!colon || strncmp(r, func, colon - r) || func[colon - r]) continue;
    StrPtr *confirm = rpc->GetVar("confirm");
    if (!confirm) return;
    StrBuf target(*confirm);
    rpc->CopyVars();
    StrBuf list(colon + 1);
    char *save = nullptr;
    for (char *item = strtok_r(list.Text(), ",", &save); item; item = strtok_r(nullptr, ",", &save))
      rpc->SetVarV(item);
    rpc->Invoke(target.Text());
    return;
  }
}

static void AnyFunction(Rpc *rpc, Error *) {
  PrintMessage(rpc);
  StrPtr *f = rpc->GetVar("func");
  if (f) Reply(rpc, f->Text());
}

static void Protocol(Rpc *rpc, Error *) {
  PrintMessage(rpc);
  rpc->GotProtocol();
}

static void Kill(Rpc *, Error *) {
  fflush(stdout);
  raise(SIGKILL);
}

static void Cancel(Rpc *rpc, Error *) {
  PrintMessage(rpc);
  if (Threading::current) Threading::current->Cancel();
}

// Streams "n" duplex calls "w" of 300 bytes each, then prints its own
// message: the variables must still be those of peer-Stream.
static void Stream(Rpc *rpc, Error *) {
  StrPtr *n = rpc->GetVar("n");
  for (int i = 0, count = n ? n->Atoi() : 0; i < count; i++) {
    StrBuf *b = rpc->MakeVar("data");
    for (int j = 0; j < 279; j++) b->Append("d", 1);
    rpc->InvokeDuplex("w");
  }
  PrintMessage(rpc);
}

static void Crypto(Rpc *rpc, Error *) {
  PrintMessage(rpc);
  // A -r reply for client-Crypto goes first: an answer before the answer.
  Reply(rpc, "client-Crypto");
  StrPtr *token = rpc->GetVar("token");
  StrPtr *confirm = rpc->GetVar("confirm");
  if (!(cryptoPassword || cryptoAnswer) || !token || !confirm) return;
  StrBuf answer;
  StrBuf target(*confirm);
  if (cryptoAnswer) {
    rpc->SetVar("token", cryptoAnswer);
    rpc->Invoke(target.Text());
    return;
  }
  // No password: an empty answer, as a client without one sends.
  if (!*cryptoPassword) {
    rpc->SetVar("token", answer);
    rpc->Invoke(target.Text());
    return;
  }
  StrBuf secret(cryptoPassword);
  if (secret.Length() != 32) {
    MD5 m;
    m.Update(StrRef(cryptoPassword));
    m.Final(secret);
  }
  MD5 m;
  m.Update(*token);
  m.Update(secret);
  m.Final(answer);
  rpc->SetVar("token", answer);
  rpc->Invoke(target.Text());
}

static void ExitPeer(Rpc *, Error *) {
  fflush(stdout);
  _exit(3);
}

static void ErrorHandler(Rpc *, Error *e) {
  PrintError("error", *e);
}

static const RpcDispatch peerTable[] = {
    {"funcHandler", AnyFunction}, {"errorHandler", ErrorHandler}, {"protocol", Protocol},
    {"peer-Kill", Kill},          {"peer-Cancel", Cancel},        {"peer-Exit", ExitPeer},
    {"peer-Stream", Stream},      {"client-Crypto", Crypto},      {nullptr, nullptr},
};

static void BigValue(Rpc *rpc, const char *spec) {
  const char *eq = strchr(spec, '=');
  if (!eq) return;
  StrBuf name(StrRef(spec, (int)(eq - spec)));
  int n = atoi(eq + 1);
  StrBuf *b = rpc->MakeVar(name.Text());
  for (int i = 0; i < n; i++) b->Append(&"0123456789"[i % 10], 1);
}

static void RunActions(Rpc *rpc) {
  printf("conn pid=%d\n", (int)getpid());
  fflush(stdout);
  std::vector<const char *> list = actions;
  if (list.empty()) list.push_back("dispatch");
  for (size_t i = 0; i < list.size(); i++) {
    const char *a = list[i];
    const char *arg = i + 1 < list.size() ? list[i + 1] : "";
    int takes = 1;
    if (!strcmp(a, "set")) {
      rpc->SetVarV(arg);
    } else if (!strcmp(a, "setx")) {
      // NAME=HEX: a value of any bytes, such as a packed row.
      const char *eq = strchr(arg, '=');
      if (eq) {
        StrBuf v;
        for (const char *h = eq + 1; h[0] && h[1]; h += 2) {
          char pair[3] = {h[0], h[1], 0};
          char c = (char)strtol(pair, nullptr, 16);
          v.Append(&c, 1);
        }
        rpc->SetVar(StrRef(arg, (int)(eq - arg)), v);
      }
    } else if (!strcmp(a, "big")) {
      BigValue(rpc, arg);
    } else if (!strcmp(a, "arg")) {
      rpc->SetVar(StrRef(), StrRef(arg));
    } else if (!strcmp(a, "invoke")) {
      rpc->Invoke(arg);
    } else if (!strcmp(a, "duplex")) {
      rpc->InvokeDuplex(arg);
    } else if (!strcmp(a, "duplexrev")) {
      rpc->InvokeDuplexRev(arg);
    } else if (!strcmp(a, "protocol")) {
      StrPtr *v = rpc->GetProtocol(arg);
      if (v) {
        printf("protocol %s=", arg);
        PrintEscaped(*v);
        printf("\n");
      } else {
        printf("protocol %s (none)\n", arg);
      }
      fflush(stdout);
    } else {
      takes = 0;
      if (!strcmp(a, "flush"))
        rpc->FlushDuplex();
      else if (!strcmp(a, "dispatch"))
        rpc->Dispatch();
      else if (!strcmp(a, "one"))
        rpc->DispatchOne();
      else if (!strcmp(a, "release"))
        rpc->Release();
      else if (!strcmp(a, "release2"))
        rpc->ReleaseFinal();
      else if (!strcmp(a, "compress")) {
        Error e;
        rpc->StartCompression(&e);
        PrintError("error", e);
      } else {
        printf("error unknown action %s\n", a);
      }
    }
    i += takes;
  }
  rpc->Disconnect();
  PrintError("ioerror", *rpc->IoError());
  printf("done\n");
  fflush(stdout);
}

class PeerThread : public Thread {
 public:
  explicit PeerThread(Rpc *r) : rpc(r) {}
  ~PeerThread() override { delete rpc; }
  void Run() override { RunActions(rpc); }

 private:
  Rpc *rpc;
};

class PeerProcess : public Process {
 public:
  explicit PeerProcess(RpcService *s) : service(s) {}
  void Child() override { service->Unlisten(); }
  void Cancel() override { service->Unlisten(); }

 private:
  RpcService *service;
};

static int Usage() {
  fprintf(stderr,
          "usage: rpcpeer [-l] [-m single|multi|daemon] [-n count] [-P name=value] "
          "[-r func:name=value] [-q] [-c password] [-C answer] address [action ...]\n");
  return 2;
}

int main(int argc, char **argv) {
  int listen = 0, count = -1;
  ThreadMode mode = ThreadSingle;
  RpcService service;
  int opt;
  while ((opt = getopt(argc, argv, "+lm:n:P:r:qc:C:")) != -1) {
    switch (opt) {
      case 'l':
        listen = 1;
        break;
      case 'm':
        if (!strcmp(optarg, "single"))
          mode = ThreadSingle;
        else if (!strcmp(optarg, "multi"))
          mode = ThreadMulti;
        else if (!strcmp(optarg, "daemon"))
          mode = ThreadDaemon;
        else
          return Usage();
        break;
      case 'n':
        count = atoi(optarg);
        break;
      case 'P':
        service.SetProtocolV(optarg);
        break;
      case 'r':
        replies.push_back(optarg);
        break;
      case 'q':
        quietProtocol = 1;
        break;
      case 'c':
        cryptoPassword = optarg;
        break;
      case 'C':
        cryptoAnswer = optarg;
        break;
      default:
        return Usage();
    }
  }
  if (optind >= argc) return Usage();
  const char *address = argv[optind++];
  for (int i = optind; i < argc; i++) actions.push_back(argv[i]);

  Error e;
  service.Dispatcher(peerTable);
  service.SetEndpoint(address, &e);

  if (!listen) {
    Rpc rpc(&service);
    rpc.Connect(&e);
    if (e.Test()) {
      PrintError("error", e);
      return 1;
    }
    RunActions(&rpc);
    return 0;
  }

  service.Listen(&e);
  if (e.Test()) {
    PrintError("error", e);
    return 1;
  }
  printf("listening %s\n", service.GetEndPoint()->GetListenAddress(NAF_PORT)->Text());
  fflush(stdout);

  if (service.IsSingle()) mode = ThreadSingle;
  PeerProcess process(&service);
  Threading threading(mode, &process);
  if (mode == ThreadDaemon) {
    printf("daemon pid=%d pgid=%d\n", (int)getpid(), (int)getpgrp());
    fflush(stdout);
  }

  for (int served = 0; count < 0 || served < count;) {
    Rpc *rpc = new Rpc(&service);
    rpc->Connect(&e);
    if (threading.GetCancelled()) {
      e.Clear();
      delete rpc;
      break;
    }
    if (e.Test() || !rpc->IsConnected()) {
      PrintError("error", e);
      e.Clear();
      delete rpc;
      if (service.IsSingle()) break;
      continue;
    }
    served++;
    threading.Launch(new PeerThread(rpc));
    if (threading.GetCancelled() || service.IsSingle()) break;
  }
  if (threading.GetCancelled()) {
    threading.Reap();
  } else {
    // Let the children finish on their own.
    while (wait(nullptr) > 0 || errno == EINTR) {
    }
  }
  Threading::ReportExits();
  printf("stopped\n");
  fflush(stdout);
  return 0;
}
