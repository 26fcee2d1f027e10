// TCP end points and transports (IPv4).

#include "nettcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "debug.h"
#include "netport.h"

int NetWriteAll(int fd, const char *buf, int len) {
  while (len > 0) {
    ssize_t n = write(fd, buf, (size_t)len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    buf += n;
    len -= (int)n;
  }
  return 0;
}

int NetReadSome(int fd, char *buf, int len) {
  for (;;) {
    ssize_t n = read(fd, buf, (size_t)len);
    if (n < 0 && errno == EINTR) continue;
    return (int)n;
  }
}

void NetFormatSocket(int fd, int peer, int flags, StrBuf *out) {
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  int r = peer ? getpeername(fd, (sockaddr *)&sa, &len) : getsockname(fd, (sockaddr *)&sa, &len);
  if (fd < 0 || r < 0 || sa.sin_family != AF_INET) {
    out->Set("unknown");
    return;
  }
  NetPortParser::Format(sa, flags, out);
}

// NetTcpEndPoint

NetTcpEndPoint::NetTcpEndPoint(const char *a) : listenFd(-1) {
  address.Set(a);
}

NetTcpEndPoint::~NetTcpEndPoint() {
  Unlisten();
}

StrPtr *NetTcpEndPoint::GetListenAddress(int flags) {
  NetFormatSocket(listenFd, 0, flags, &listenAddress);
  return &listenAddress;
}

void NetTcpEndPoint::Listen(Error *e) {
  if (e->Test()) return;
  sockaddr_in sa;
  if (!NetPortParser::Parse(address, &sa, e)) return;
  // Programs started from a connection must not hold our sockets.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    e->Net("socket", "socket");
    e->Set(ErrNet::TcpListen) << address;
    return;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, (sockaddr *)&sa, sizeof sa) < 0) {
    e->Net("bind", address.Text());
    e->Set(ErrNet::TcpListen) << address;
    close(fd);
    return;
  }
  if (listen(fd, SOMAXCONN) < 0) {
    e->Net("listen", address.Text());
    e->Set(ErrNet::TcpListen) << address;
    close(fd);
    return;
  }
  signal(SIGPIPE, SIG_IGN);
  listenFd = fd;
  if (zqdebug.GetLevel(DT_NET) > 0)
    printf("NetTcpEndPoint %s listening\n", GetListenAddress(NAF_PORT)->Text());
}

void NetTcpEndPoint::Unlisten() {
  int fd = listenFd;
  listenFd = -1;
  if (fd >= 0) close(fd);
}

// A failed accept is a warning: the caller decides whether to go on
// listening, so no single failure ends an accept loop by itself.
static void SetAcceptWarning(Error *e, const char *addr) {
  const char *msg = strerror(errno);
  e->Set(ErrorOf(E_WARN, 3, ErrSys::Net.Generic(), 0, 0), ErrSys::Net.fmt)
      << "accept" << addr << msg;
  e->Set(ErrorOf(E_WARN, 0, ErrNet::TcpAccept.Generic(), ErrNet::TcpAccept.Subsystem(),
                 ErrNet::TcpAccept.SubCode()),
         ErrNet::TcpAccept.fmt);
}

NetTransport *NetTcpEndPoint::Accept(Error *e) {
  if (e->Test()) return nullptr;
  for (;;) {
    int lfd = listenFd;
    if (lfd < 0) {
      errno = EBADF;
      SetAcceptWarning(e, address.Text());
      return nullptr;
    }
    if (zqdebug.GetLevel(DT_NET) > 4) printf("NetTcpEndpoint accept on %d\n", (int)lfd);
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
      // Messages are gathered in our own buffer and sent whole: holding
      // back the tail of one until the peer acknowledges the last (which
      // it may delay by 40 ms) only stalls a peer that pipelines.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return new NetTcpTransport(fd);
    }
    // Closed under us by Unlisten (a cancel in a signal handler): not a failure.
    if (listenFd < 0) return nullptr;
    if (errno == EINTR) continue;
    SetAcceptWarning(e, address.Text());
    return nullptr;
  }
}

NetTransport *NetTcpEndPoint::Connect(Error *e) {
  if (e->Test()) return nullptr;
  sockaddr_in sa;
  if (!NetPortParser::Parse(address, &sa, e)) return nullptr;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    e->Net("socket", "socket");
    e->Set(ErrNet::TcpConnect) << address;
    return nullptr;
  }
  if (zqdebug.GetLevel(DT_NET) > 4) printf("NetTcpEndpoint connect on %d\n", fd);
  int r = connect(fd, (sockaddr *)&sa, sizeof sa);
  if (r < 0 && errno == EINTR) {
    // The connection goes on in the background; calling connect again
    // would only report that it is under way.
    pollfd pf = {fd, POLLOUT, 0};
    while ((r = poll(&pf, 1, -1)) < 0 && errno == EINTR) {
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (r > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0) {
      r = err ? -1 : 0;
      if (err) errno = err;
    } else {
      r = -1;
    }
  }
  if (r < 0) {
    e->Net("connect", address.Text());
    e->Set(ErrNet::TcpConnect) << address;
    close(fd);
    return nullptr;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  signal(SIGPIPE, SIG_IGN);
  return new NetTcpTransport(fd);
}

// NetTcpTransport

static int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

NetTcpTransport::NetTcpTransport(int f)
    : fd(f), lastRead(0), deadline(0), readStall(0), stalled(0) {
  if (zqdebug.GetLevel(DT_NET) > 0) {
    StrBuf local(*GetAddress(NAF_PORT));
    printf("NetTcpTransport %s connected to %s\n", local.Text(), GetPeerAddress(NAF_PORT)->Text());
  }
}

NetTcpTransport::~NetTcpTransport() {
  Close();
}

StrPtr *NetTcpTransport::GetAddress(int flags) {
  NetFormatSocket(fd, 0, flags, &address);
  return &address;
}

StrPtr *NetTcpTransport::GetPeerAddress(int flags) {
  NetFormatSocket(fd, 1, flags, &peerAddress);
  return &peerAddress;
}

void NetTcpTransport::Send(const char *buf, int len, Error *e) {
  if (e->Test()) return;
  lastRead = 0;
  if (zqdebug.GetLevel(DT_NET) > 4) printf("NetTcpTransport send %d bytes\n", len);
  if (NetWriteAll(fd, buf, len) < 0) {
    e->Net("write", "socket");
    e->Set(ErrNet::TcpSend);
  }
}

void NetTcpTransport::SetDeadline(int milliseconds) {
  deadline = milliseconds > 0 ? NowMs() + milliseconds : 0;
  // A write blocks inside the kernel, so sends get the same wait per write.
  timeval tv = {milliseconds / 1000, (milliseconds % 1000) * 1000};
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int NetTcpTransport::WaitReady(short events) {
  if (!deadline) return 1;
  for (;;) {
    int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd pf = {fd, events, 0};
    int r = poll(&pf, 1, left > 1000000 ? 1000000 : (int)left);
    if (r > 0 || (r < 0 && errno != EINTR)) return 1;
  }
  errno = ETIMEDOUT;
  return 0;
}

// A read under the read stall (and the deadline, when nearer): data at hand
// costs one call, as a plain read does.
int NetTcpTransport::ReadWithin(char *buf, int len) {
  stalled = 0;
  int64_t until = 0;
  int byDeadline = 0;
  for (;;) {
    ssize_t n = recv(fd, buf, (size_t)len, MSG_DONTWAIT);
    if (n >= 0) return (int)n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    int64_t now = NowMs();
    if (!until) {
      until = now + readStall;
      byDeadline = deadline && deadline <= until;
      if (byDeadline) until = deadline;
    }
    if (now >= until) {
      stalled = !byDeadline;
      errno = ETIMEDOUT;
      return -1;
    }
    int64_t left = until - now;
    pollfd pf = {fd, POLLIN, 0};
    if (poll(&pf, 1, left > 1000000 ? 1000000 : (int)left) < 0 && errno != EINTR) return -1;
  }
}

int NetTcpTransport::Readable() {
  if (fd < 0) return 0;
  pollfd pf = {fd, POLLIN, 0};
  return poll(&pf, 1, 0) > 0 && (pf.revents & POLLIN);
}

int NetTcpTransport::Receive(char *buf, int len, Error *e) {
  if (e->Test()) return -1;
  lastRead = 1;
  int n = readStall ? ReadWithin(buf, len) : WaitReady(POLLIN) ? NetReadSome(fd, buf, len) : -1;
  if (zqdebug.GetLevel(DT_NET) >= 5) printf("NetTcpTransport recv %d bytes\n", n);
  if (n < 0) {
    e->Net("read", "socket");
    e->Set(ErrNet::TcpRecv);
  }
  return n;
}

void NetTcpTransport::Close() {
  if (fd < 0) return;
  if (zqdebug.GetLevel(DT_NET) > 0) {
    StrBuf local(*GetAddress(NAF_PORT));
    printf("NetTcpTransport %s closing %s\n", local.Text(), GetPeerAddress(NAF_PORT)->Text());
  }
  if (zqdebug.GetLevel(DT_NET) > 4) printf("NetTcpTransport lastRead=%d\n", lastRead);
  if (lastRead) {
    // Let the partner close first, so that our close cannot reset data it
    // has not yet read; our own end of output tells it to.
    shutdown(fd, SHUT_WR);
    // A partner that never closes must not hold this end: wait a while.
    int64_t until = NowMs() + kCloseWaitMs;
    if (!deadline || deadline > until) deadline = until;
    char c;
    if (WaitReady(POLLIN)) NetReadSome(fd, &c, 1);
  }
  close(fd);
  fd = -1;
}
