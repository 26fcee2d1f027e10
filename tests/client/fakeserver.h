// A scripted server for client tests: it listens on 127.0.0.1 at a free
// port, and a forked child accepts one connection and runs a script that
// calls the client's functions and checks its answers. The child's
// failed checks come back to the test as a report.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rpc.h"
#include "testutil.h"

// One message the server received.
struct FakeMsg {
  std::string func;
  std::vector<std::pair<std::string, std::string>> vars;  // in message order
  std::vector<std::string> args;

  // The first variable of that name, or null.
  const std::string *Get(const char *name) const {
    for (auto &v : vars)
      if (v.first == name) return &v.second;
    return nullptr;
  }
  std::string Value(const char *name) const {
    const std::string *v = Get(name);
    return v ? *v : std::string("<unset>");
  }
  int Count(const char *name) const {
    int n = 0;
    for (auto &v : vars) n += v.first == name;
    return n;
  }
  std::vector<std::string> All(const char *name) const {
    std::vector<std::string> out;
    for (auto &v : vars)
      if (v.first == name) out.push_back(v.second);
    return out;
  }
};

typedef std::vector<std::pair<std::string, std::string>> FakeVars;

class FakeServer {
 public:
  typedef std::function<void(FakeServer &)> Script;

  FakeServer() {}
  ~FakeServer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (reportFd >= 0) close(reportFd);
  }

  // Listens, then forks the child that serves one connection with the
  // protocol variables given ("name=value").
  void Start(Script script,
             std::vector<std::string> protocol = {"xfiles=4", "server=3", "server2=11"}) {
    RpcService *service = new RpcService;
    for (auto &p : protocol) service->SetProtocolV(p.c_str());
    Error e;
    service->SetEndpoint("127.0.0.1:0", &e);
    service->Listen(&e);
    if (e.Test()) {
      StrBuf t;
      e.Fmt(&t);
      fprintf(stderr, "fake server cannot listen: %s", t.Text());
      abort();
    }
    port = service->GetEndPoint()->GetListenAddress(NAF_PORT)->Text();

    int fds[2];
    if (pipe(fds) < 0) abort();
    fflush(stdout);
    fflush(stderr);
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      RunChild(service, script, fds[1]);
    }
    close(fds[1]);
    reportFd = fds[0];
    delete service;  // the parent's copy of the listening socket
  }

  const char *Port() const { return port.c_str(); }

  // Waits for the child; answers its report, empty when every check held.
  std::string Finish() {
    std::string report;
    char buf[4096];
    ssize_t n;
    while ((n = read(reportFd, buf, sizeof buf)) > 0) report.append(buf, (size_t)n);
    close(reportFd);
    reportFd = -1;
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
    if (WIFSIGNALED(st)) report += "server child ended by signal " + std::to_string(WTERMSIG(st));
    return report;
  }

  // The script's side (in the child).

  // The next message from the client other than the built-in functions;
  // func is empty when the connection ended first.
  FakeMsg Next() {
    while (queue.empty()) {
      if (rpc->Dropped()) return FakeMsg();
      rpc->DispatchOne();
    }
    FakeMsg m = queue.front();
    queue.erase(queue.begin());
    return m;
  }

  FakeMsg Expect(const char *func) {
    FakeMsg m = Next();
    // zq asks info for the client root before commands that touch
    // files; this server knows no client, as a server without one says.
    if (m.func == "user-info" && strcmp(func, "user-info") != 0) {
      rpc->Release();
      m = Next();
    }
    Check(m.func == func, std::string("expected ") + func + ", got '" + m.func + "'");
    return m;
  }

  void Call(const char *func, const FakeVars &vars, const std::vector<std::string> &args = {}) {
    for (auto &v : vars)
      rpc->SetVar(StrRef(v.first.c_str()), StrRef(v.second.data(), (int)v.second.size()));
    for (auto &a : args) rpc->SetVar(StrRef(), StrRef(a.data(), (int)a.size()));
    rpc->Invoke(func);
  }

  // Asks for `path` (of `type` when given) under `handle`: the client
  // answers lbr-Open, an lbr-Write for each piece, then lbr-Done or lbr-Abort.
  void CallSendFile(const std::string &path, const std::string &handle,
                    const char *type = nullptr) {
    FakeVars v = {{"path", path}};
    if (type) v.push_back({"type", type});
    v.insert(v.end(), {{"handle", handle},
                       {"open", "lbr-Open"},
                       {"write", "lbr-Write"},
                       {"confirm", "lbr-Done"},
                       {"decline", "lbr-Abort"}});
    Call("client-SendFile", v);
  }

  void Release() { rpc->Invoke("release"); }

  void Check(bool ok, const std::string &what) {
    if (!ok) report += "FAIL: " + what + "\n";
  }
  void CheckEq(const std::string &want, const std::string &got, const std::string &what) {
    Check(want == got, what + ": want '" + want + "', got '" + got + "'");
  }

  // A client that gives up: it ends the command with release2, then hangs
  // up without another word.
  void ExpectHangUp() {
    Expect("release2");
    Check(Next().func.empty(), "the client hangs up");
  }

  // After the script: anything but the client's closing release2 and the
  // end of the connection is unexpected.
  void DrainUntilClosed() {
    for (int releases = 0;;) {
      FakeMsg m = Next();
      if (m.func.empty()) return;
      if (m.func == "release2" && !releases++) continue;
      report += "FAIL: unexpected message " + m.func + "\n";
    }
  }

  Rpc *rpc = nullptr;

 private:
  static FakeServer *&Current() {
    static FakeServer *s = nullptr;
    return s;
  }

  static void Record(Rpc *r, Error *) {
    FakeMsg m;
    StrRef n, v;
    for (int i = 0; r->GetVar(i, n, v); i++) {
      std::string name(n.Text(), (size_t)n.Length());
      std::string value(v.Text(), (size_t)v.Length());
      if (name == "func") m.func = value;
      m.vars.emplace_back(name, value);
    }
    for (int i = 0; i < r->GetArgc(); i++) {
      StrPtr *a = r->GetArgi(i);
      m.args.emplace_back(a->Text(), (size_t)a->Length());
    }
    Current()->queue.push_back(m);
  }

  [[noreturn]] void RunChild(RpcService *service, Script &script, int fd) {
    alarm(60);  // a client that never answers must not hang the suite
    // release2 is recorded too: the script may wait for it.
    static const RpcDispatch table[] = {
        {"funcHandler", Record}, {"release2", Record}, {nullptr, nullptr}};
    service->Dispatcher(table);
    Current() = this;
    Error e;
    Rpc r(service);
    r.Connect(&e);
    service->Unlisten();
    if (e.Test()) {
      report += "FAIL: accept failed\n";
    } else {
      rpc = &r;
      script(*this);
      DrainUntilClosed();
    }
    r.Disconnect();
    if (!report.empty() && write(fd, report.data(), report.size()) < 0) _exit(3);
    close(fd);
    _exit(0);
  }

  std::string port;
  pid_t pid = -1;
  int reportFd = -1;
  std::string report;
  std::vector<FakeMsg> queue;
};

using testutil::Slurp;
using testutil::Spit;
using testutil::TempDir;

inline bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
