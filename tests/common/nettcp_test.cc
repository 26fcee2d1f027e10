#include "nettcp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/peerproc.h"
#include "netbuffer.h"
#include "netcmd.h"
#include "netport.h"

static std::string Str(const StrPtr *s) {
  return s ? std::string(s->Text(), s->Length()) : "<null>";
}

TEST(NetPortParser, AddressForms) {
  struct Case {
    const char *address;
    const char *host;  // dotted
    int port;
  } cases[] = {
      {"1666", "0.0.0.0", 1666},
      {":1666", "0.0.0.0", 1666},
      {"127.0.0.1:1666", "127.0.0.1", 1666},
      {"localhost:99", "127.0.0.1", 99},
      {"10.1.2.3:", "10.1.2.3", 0},
      {"", "0.0.0.0", 0},
  };
  for (auto &c : cases) {
    sockaddr_in sa;
    Error e;
    ASSERT_TRUE(NetPortParser::Parse(StrRef(c.address), &sa, &e)) << c.address;
    StrBuf text;
    NetPortParser::Format(sa, NAF_PORT, &text);
    EXPECT_EQ(Str(&text), std::string(c.host) + ":" + std::to_string(c.port)) << c.address;
  }
}

TEST(NetPortParser, ServiceNamesAndFailures) {
  servent *s = getservbyname("ssh", "tcp");
  if (s) {
    sockaddr_in sa;
    Error e;
    ASSERT_TRUE(NetPortParser::Parse(StrRef("127.0.0.1:ssh"), &sa, &e));
    EXPECT_EQ(sa.sin_port, s->s_port);
  }
  struct Case {
    const char *address;
    const char *message;
  } cases[] = {
      {"127.0.0.1:no-such-service-zq", "no-such-service-zq: service unknown."},
      {"1.2.3.x:1666", "1.2.3.x: host unknown."},
      {"no-such-host.invalid:1666", "no-such-host.invalid: host unknown."},
      {"70000", "70000: service unknown."},
  };
  for (auto &c : cases) {
    sockaddr_in sa;
    Error e;
    EXPECT_FALSE(NetPortParser::Parse(StrRef(c.address), &sa, &e)) << c.address;
    StrBuf msg;
    e.Fmt(&msg);
    EXPECT_EQ(Str(&msg), std::string(c.message) + "\n");
  }
}

TEST(NetEndPoint, CreateChoosesTheKind) {
  struct Case {
    const char *address;
    int single;
    const char *text;
  } cases[] = {
      {"1666", 0, "1666"},
      {"tcp:1666", 0, "1666"},
      {"tcp:host:1666", 0, "host:1666"},
      {"host:1666", 0, "host:1666"},
      {"rsh:zqd -i -r /x", 1, "zqd -i -r /x"},
      {"rsh", 1, "rsh"},
      {"tcpx:1", 0, "tcpx:1"},
  };
  for (auto &c : cases) {
    Error e;
    std::unique_ptr<NetEndPoint> p(NetEndPoint::Create(c.address, &e));
    ASSERT_TRUE(p) << c.address;
    EXPECT_EQ(p->IsSingle(), c.single) << c.address;
    EXPECT_EQ(Str(&p->GetAddressText()), c.text) << c.address;
  }
}

TEST(NetTcp, ListenAcceptConnectExchange) {
  Error e;
  NetTcpEndPoint server("127.0.0.1:0");
  server.Listen(&e);
  ASSERT_FALSE(e.Test());
  std::string listen = Str(server.GetListenAddress(NAF_PORT));
  ASSERT_EQ(listen.compare(0, 10, "127.0.0.1:"), 0);

  NetTcpEndPoint client(listen.c_str());
  std::unique_ptr<NetTransport> c(client.Connect(&e));
  ASSERT_TRUE(c);
  std::unique_ptr<NetTransport> s(server.Accept(&e));
  ASSERT_TRUE(s);
  EXPECT_EQ(Str(s->GetAddress(NAF_PORT)), listen);
  EXPECT_EQ(Str(s->GetPeerAddress(0)), "127.0.0.1");
  EXPECT_EQ(Str(c->GetPeerAddress(NAF_PORT)), listen);

  c->Send("hello", 5, &e);
  char buf[16];
  EXPECT_EQ(s->Receive(buf, sizeof buf, &e), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  c->Close();
  EXPECT_EQ(s->Receive(buf, sizeof buf, &e), 0);
  EXPECT_FALSE(e.Test());
  s->Close();
  EXPECT_EQ(Str(s->GetAddress(0)), "unknown");
}

// Readable says whether a receive would wait: not before anything is
// sent, once bytes have arrived (in the buffer or on the socket), and at
// the end of the stream; not once everything sent has been taken.
TEST(NetTcp, ReadableTellsWhetherAReceiveWouldWait) {
  Error e;
  NetTcpEndPoint server("127.0.0.1:0");
  server.Listen(&e);
  ASSERT_FALSE(e.Test());
  NetTcpEndPoint client(Str(server.GetListenAddress(NAF_PORT)).c_str());
  std::unique_ptr<NetTransport> c(client.Connect(&e));
  ASSERT_TRUE(c);
  NetBuffer b(server.Accept(&e));
  ASSERT_FALSE(e.Test());
  EXPECT_FALSE(b.Readable());
  c->Send("0123456789", 10, &e);
  char buf[16];
  // Waits for the bytes, taking only two: the rest is read ahead.
  ASSERT_EQ(b.Receive(buf, 2, &e), 2);
  EXPECT_TRUE(b.Readable());
  ASSERT_EQ(b.Receive(buf, 8, &e), 8);
  EXPECT_FALSE(b.Readable());
  c->Send("ab", 2, &e);
  while (!b.Readable()) usleep(1000);
  ASSERT_EQ(b.Receive(buf, 2, &e), 2);
  EXPECT_EQ(std::string(buf, 2), "ab");
  c->Close();
  while (!b.Readable()) usleep(1000);
  EXPECT_EQ(b.Receive(buf, 1, &e), 0);
  EXPECT_FALSE(e.Test());
}

// Both ends send small messages at once: a request and its answer never
// wait for the partner's delayed acknowledgement.
TEST(NetTcp, BothEndsSendWithoutDelay) {
  Error e;
  NetTcpEndPoint server("127.0.0.1:0");
  server.Listen(&e);
  ASSERT_FALSE(e.Test());
  std::string listen = Str(server.GetListenAddress(NAF_PORT));
  int port = atoi(listen.c_str() + listen.rfind(':') + 1);
  NetTcpEndPoint client(listen.c_str());
  std::unique_ptr<NetTransport> c(client.Connect(&e));
  std::unique_ptr<NetTransport> s(server.Accept(&e));
  ASSERT_TRUE(c && s);
  // The two connected sockets of this port, whichever fds they have.
  int ends = 0;
  for (int fd = 0; fd < 1024; fd++) {
    sockaddr_in mine, peer;
    socklen_t ml = sizeof mine, pl = sizeof peer;
    if (getsockname(fd, (sockaddr *)&mine, &ml) || getpeername(fd, (sockaddr *)&peer, &pl) ||
        mine.sin_family != AF_INET)
      continue;
    if (ntohs(mine.sin_port) != port && ntohs(peer.sin_port) != port) continue;
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_NE(on, 0) << (ntohs(mine.sin_port) == port ? "accepted end" : "connecting end");
    ends++;
  }
  EXPECT_EQ(ends, 2);
}

TEST(NetTcp, ConnectAndListenFailures) {
  int port;
  int fd = peertest::RawListen(&port);
  std::string addr = "127.0.0.1:" + std::to_string(port);
  Error e;
  NetTcpEndPoint busy(addr.c_str());
  busy.Listen(&e);  // the port is taken
  EXPECT_TRUE(e.CheckId(ErrNet::TcpListen));
  close(fd);

  Error e2;
  NetTcpEndPoint nobody(addr.c_str());  // now nothing listens there
  EXPECT_EQ(nobody.Connect(&e2), nullptr);
  StrBuf msg;
  e2.Fmt(&msg);
  EXPECT_NE(std::string(msg.Text()).find("TCP connect to " + addr + " failed."), std::string::npos);
  EXPECT_NE(std::string(msg.Text()).find("connect: " + addr + ": "), std::string::npos);
}

// Accept failures are warnings (a listening loop can go on); an accept
// that returns because Unlisten closed the socket is no failure at all.
TEST(NetTcp, AcceptFailureIsAWarning) {
  NetTcpEndPoint never("127.0.0.1:0");
  Error e;
  EXPECT_EQ(never.Accept(&e), nullptr);
  EXPECT_TRUE(e.IsWarning());
  EXPECT_TRUE(e.CheckId(ErrorId{ErrorOf(E_WARN, 0, EV_COMM, 3, 11), ErrNet::TcpAccept.fmt}));
  StrBuf msg;
  e.Fmt(&msg);
  EXPECT_EQ(std::string(msg.Text()).substr(0, 30), "TCP connection accept failed.\n");
}

static NetTcpEndPoint *signalled;
static void UnlistenOnSignal(int) {
  signalled->Unlisten();
}

// In a child blocked in accept, a signal whose handler stops listening
// (as a cancel does) ends the accept: null and no error. The handler is
// installed without SA_RESTART, as the process model installs SIGTERM.
TEST(NetTcp, UnlistenFromASignalEndsABlockedAccept) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    NetTcpEndPoint ep("127.0.0.1:0");
    Error e;
    ep.Listen(&e);
    signalled = &ep;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = UnlistenOnSignal;
    sigaction(SIGUSR1, &sa, nullptr);
    if (e.Test() || write(ready[1], "r", 1) != 1) _exit(2);
    NetTransport *t = ep.Accept(&e);
    _exit(t ? 3 : e.Test() ? 4 : 0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_TRUE(peertest::WaitUntilAsleep(pid));
  kill(pid, SIGUSR1);
  int st;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(NetTcp, ShortWritesAreCompleted) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int small = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string big(1 << 20, 'w');
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    std::string got = peertest::ReadAll(sv[1]);
    _exit(got == big ? 0 : 1);
  }
  close(sv[1]);
  NetTcpTransport t(sv[0]);
  Error e;
  t.Send(big.data(), (int)big.size(), &e);
  EXPECT_FALSE(e.Test());
  t.Close();
  int st;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

static void Tick(int) {}

// A connect interrupted by a signal goes on in the background; the end
// point must wait for it instead of calling connect again (which only
// says that it is under way). The listener's queue is kept full so that
// the connect blocks until the test makes room.
TEST(NetTcp, InterruptedConnectCompletes) {
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lfd, (sockaddr *)&sa, sizeof sa), 0);
  ASSERT_EQ(listen(lfd, 0), 0);
  socklen_t len = sizeof sa;
  getsockname(lfd, (sockaddr *)&sa, &len);
  int port = ntohs(sa.sin_port);
  int queued = peertest::RawConnect(port);  // fills the queue
  ASSERT_GE(queued, 0);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    struct sigaction tick;
    memset(&tick, 0, sizeof tick);
    tick.sa_handler = Tick;
    sigaction(SIGUSR1, &tick, nullptr);
    NetTcpEndPoint ep(("127.0.0.1:" + std::to_string(port)).c_str());
    Error e;
    if (write(ready[1], "r", 1) != 1) _exit(2);
    NetTransport *t = ep.Connect(&e);
    _exit(t && !e.Test() ? 0 : 1);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_TRUE(peertest::WaitUntilAsleep(pid));
  kill(pid, SIGUSR1);
  // Room for the child's connection: it gets in on its next attempt.
  int first = accept(lfd, nullptr, nullptr);
  int st;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  close(first);
  close(queued);
  close(lfd);
}

// A timer interrupts the transfers again and again (no SA_RESTART): each
// interrupted or short write and read must be completed, not reported.
TEST(NetTcp, SignalsDoNotBreakTransfers) {
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = Tick;
  sigaction(SIGALRM, &sa, &old);
  itimerval every = {{0, 300}, {0, 300}}, off = {{0, 0}, {0, 0}};
  std::string data(4 << 20, 0);
  for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 131 >> 3);

  for (int receiving = 0; receiving < 2; receiving++) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, receiving ? SO_RCVBUF : SO_SNDBUF, &small, sizeof small);
    pid_t pid = fork();
    if (pid == 0) {
      // The other end, in small pieces with pauses, so that our side blocks.
      close(sv[0]);
      std::string got;
      for (size_t off = 0; off < data.size(); off += 8192) {
        if (receiving) {
          peertest::WriteAll(sv[1], data.substr(off, 8192));
        } else {
          got += peertest::ReadN(sv[1], 8192);
        }
        if (off % (256 << 10) == 0) usleep(2000);
      }
      _exit(receiving || got == data ? 0 : 1);
    }
    close(sv[1]);
    NetTcpTransport t(sv[0]);
    Error e;
    setitimer(ITIMER_REAL, &every, nullptr);
    std::string got;
    if (receiving) {
      std::vector<char> buf(65536);
      while (got.size() < data.size()) {
        int n = t.Receive(buf.data(), (int)buf.size(), &e);
        if (n <= 0) break;
        got.append(buf.data(), n);
      }
    } else {
      t.Send(data.data(), (int)data.size(), &e);
    }
    setitimer(ITIMER_REAL, &off, nullptr);
    EXPECT_FALSE(e.Test()) << (receiving ? "receive" : "send");
    if (receiving) {
      EXPECT_TRUE(got == data);
    }
    t.Close();
    int st;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << (receiving ? "receive" : "send");
  }
  sigaction(SIGALRM, &old, nullptr);
}

TEST(NetStdio, ConnectStartsACommand) {
  Error e;
  std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create("rsh:cat", &e));
  std::unique_ptr<NetTransport> t(ep->Connect(&e));
  ASSERT_TRUE(t);
  t->Send("round trip", 10, &e);
  char buf[32];
  int got = 0;
  while (got < 10) {
    int n = t->Receive(buf + got, sizeof buf - got, &e);
    if (n <= 0) break;
    got += n;
  }
  EXPECT_EQ(std::string(buf, got), "round trip");
  t->Close();
  while (wait(nullptr) > 0) {
  }
}

TEST(NetStdio, ListenKeepsOutputOffTheStream) {
  // In a child: stdin/stdout are a socket; after Listen, printf goes to
  // stderr and the transport still writes the real stdout.
  int sv[2], err[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    dup2(err[1], 2);
    close(sv[0]);
    Error e;
    NetStdioEndPoint ep("rsh");
    ep.Listen(&e);
    NetTransport *t = ep.Accept(&e);
    printf("noise\n");
    fflush(stdout);
    t->Send("proto", 5, &e);
    delete t;
    _exit(e.Test() ? 1 : 0);
  }
  close(sv[1]);
  close(err[1]);
  EXPECT_EQ(peertest::ReadAll(sv[0]), "proto");
  EXPECT_EQ(peertest::ReadAll(err[0]), "noise\n");
  int st;
  waitpid(pid, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  close(sv[0]);
  close(err[0]);
}

// A failed accept leaves the end point listening: the next accept serves
// the connection that was waiting.
TEST(NetTcp, ListeningResumesAfterAFailedAccept) {
  NetTcpEndPoint ep("127.0.0.1:0");
  Error e;
  ep.Listen(&e);
  ASSERT_FALSE(e.Test());
  std::string addr = Str(ep.GetListenAddress(NAF_PORT));
  int client = peertest::RawConnect(atoi(addr.c_str() + addr.rfind(':') + 1));
  ASSERT_GE(client, 0);

  rlimit saved;
  getrlimit(RLIMIT_NOFILE, &saved);
  int next = dup(0);  // the lowest free descriptor
  close(next);
  rlimit low = saved;
  low.rlim_cur = (rlim_t)next;  // no descriptor left for accept
  setrlimit(RLIMIT_NOFILE, &low);
  NetTransport *t = ep.Accept(&e);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(t, nullptr);
  EXPECT_TRUE(e.IsWarning());
  StrBuf msg;
  e.Fmt(&msg);
  EXPECT_NE(std::string(msg.Text()).find("accept: 127.0.0.1:0: "), std::string::npos) << msg.Text();

  Error e2;
  std::unique_ptr<NetTransport> ok(ep.Accept(&e2));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(e2.Test());
  close(client);
}

// Every socket this process holds, by whether it is closed on exec.
static void SocketCloexecFlags(int *withFlag, int *without) {
  *withFlag = *without = 0;
  for (int fd = 0; fd < 1024; fd++) {
    char link[64], target[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (strncmp(target, "socket:", 7)) continue;
    (fcntl(fd, F_GETFD) & FD_CLOEXEC ? *withFlag : *without) += 1;
  }
}

// A connected pair over 127.0.0.1, errors in e: c connects, s is the
// accepted end.
struct TcpPair {
  explicit TcpPair(Error *e) {
    server.Listen(e);
    client.reset(new NetTcpEndPoint(Str(server.GetListenAddress(NAF_PORT)).c_str()));
    c.reset(client->Connect(e));
    s.reset(server.Accept(e));
  }
  NetTcpEndPoint server{"127.0.0.1:0"};
  std::unique_ptr<NetTcpEndPoint> client;
  std::unique_ptr<NetTransport> c, s;
};

TEST(NetTcp, SocketsAreClosedOnExec) {
  Error e;
  int withFlag, without;
  SocketCloexecFlags(&withFlag, &without);
  int before = without;
  TcpPair p(&e);
  ASSERT_FALSE(e.Test());
  ASSERT_TRUE(p.c && p.s);
  SocketCloexecFlags(&withFlag, &without);
  EXPECT_GE(withFlag, 3);
  EXPECT_EQ(without, before);
}

TEST(NetTcp, DeadlineEndsTheWaitForAStalledPartner) {
  Error e;
  TcpPair p(&e);
  ASSERT_TRUE(p.c && p.s);
  NetTransport *c = p.c.get(), *s = p.s.get();

  // Bytes that arrive in time are read as usual.
  s->SetDeadline(5000);
  c->Send("ab", 2, &e);
  char buf[8];
  EXPECT_EQ(s->Receive(buf, sizeof buf, &e), 2);
  EXPECT_FALSE(e.Test());

  // A partner that sends nothing more makes the read fail, not hang.
  s->SetDeadline(50);
  EXPECT_EQ(s->Receive(buf, sizeof buf, &e), -1);
  EXPECT_TRUE(e.Test());
  StrBuf t;
  e.Fmt(&t);
  EXPECT_NE(strstr(t.Text(), "timed out"), nullptr) << t.Text();

  // Without a bound the read waits for the partner again.
  e.Clear();
  s->SetDeadline(0);
  c->Send("c", 1, &e);
  EXPECT_EQ(s->Receive(buf, sizeof buf, &e), 1);
  EXPECT_FALSE(e.Test());
  c->Close();
}

// Close after a read waits for the partner to close first, but a partner
// that never does holds it only a while; what was sent reaches the
// partner whole, then the end of the stream.
TEST(NetTcp, CloseDoesNotWaitForeverForThePartner) {
  Error e;
  TcpPair p(&e);
  ASSERT_TRUE(p.c && p.s);
  NetTransport *c = p.c.get(), *s = p.s.get();
  s->Send("xy", 2, &e);
  c->Send("q", 1, &e);
  char buf[8];
  EXPECT_EQ(s->Receive(buf, 1, &e), 1);
  std::atomic<bool> closed(false);
  std::thread closer([&] {
    s->Close();
    closed = true;
  });
  // Far longer than the wait, so that only a wait for ever fails here.
  for (int i = 0; i < 600 && !closed; i++) usleep(100000);
  EXPECT_TRUE(closed);
  if (closed) {
    EXPECT_EQ(c->Receive(buf, sizeof buf, &e), 2);
    EXPECT_EQ(std::string(buf, 2), "xy");
    EXPECT_EQ(c->Receive(buf, sizeof buf, &e), 0);
  }
  c->Close();
  closer.join();
  EXPECT_FALSE(e.Test());
}
