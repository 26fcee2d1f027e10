// The stdio end point: serves one connection on standard input and output, or connects by starting
// a command whose standard input and output are one end of a socket pair.

#include "netcmd.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "debug.h"

// Serves or starts a peer over plain descriptors. Listen moves the real standard output to outFd,
// and Accept hands that descriptor and descriptor 0 to a transport; Connect forks and keeps one
// end of a socket pair for both directions. The returned NetStdioTransport owns what it was given,
// and the end point closes outFd only if no Accept took it.
NetStdioEndPoint::NetStdioEndPoint(const char *command) : NetTcpEndPoint(command), outFd(-1) {}

NetStdioEndPoint::~NetStdioEndPoint() {
  if (outFd >= 0) close(outFd);
}

StrPtr *NetStdioEndPoint::GetListenAddress(int) {
  return &address;
}

void NetStdioEndPoint::Listen(Error *e) {
  if (e->Test()) return;
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  // Text still in the stdio buffer has to go out before descriptor 1 changes, or it would end up
  // on standard error.
  fflush(stdout);
  // The protocol keeps using the real standard output through outFd.
  if (outFd < 0) outFd = dup(1);
  dup2(2, 1);
}

NetTransport *NetStdioEndPoint::Accept(Error *e) {
  if (e->Test()) return nullptr;
  int w = outFd >= 0 ? outFd : 1;
  outFd = -1;  // the transport owns it now
  return new NetStdioTransport(0, w);
}

NetTransport *NetStdioEndPoint::Connect(Error *e) {
  if (e->Test()) return nullptr;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) < 0) {
    e->Sys("socketpair", "");
    return nullptr;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    e->Sys("fork", "");
    close(sv[0]);
    close(sv[1]);
    return nullptr;
  }
  if (pid == 0) {
    close(sv[0]);
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    // An end that is already 0 or 1 is in use after the dup2 calls and must stay open.
    if (sv[1] > 1) close(sv[1]);
    StrBuf cmd(address);
    char *argv[1025];
    int n = StrOps::Words(cmd, argv, 1024);
    argv[n] = nullptr;
    if (n > 0) execvp(argv[0], argv);
    // Reached when the command has no words or execvp failed; the parent then reads end of stream.
    _exit(-1);
  }
  // While this copy stayed open, the parent would never read end of stream after the command
  // exits.
  close(sv[1]);
  signal(SIGPIPE, SIG_IGN);
  return new NetStdioTransport(sv[0], sv[0]);
}

// NetStdioTransport

NetStdioTransport::NetStdioTransport(int r, int w) : rfd(r), wfd(w) {}

NetStdioTransport::~NetStdioTransport() {
  Close();
}

StrPtr *NetStdioTransport::GetAddress(int flags) {
  NetFormatSocket(rfd, 0, flags, &address);
  return &address;
}

StrPtr *NetStdioTransport::GetPeerAddress(int flags) {
  NetFormatSocket(rfd, 1, flags, &peerAddress);
  return &peerAddress;
}

void NetStdioTransport::Send(const char *buf, int len, Error *e) {
  if (e->Test()) return;
  if (zqdebug.GetLevel(DT_NET) > 4) printf("NetStdioTransport send %d bytes\n", len);
  if (NetWriteAll(wfd, buf, len) < 0) {
    e->Net("write", "stdio");
    e->Set(ErrNet::TcpSend);
  }
}

int NetStdioTransport::Receive(char *buf, int len, Error *e) {
  if (e->Test()) return -1;
  int n = NetReadSome(rfd, buf, len);
  if (zqdebug.GetLevel(DT_NET) >= 5) printf("NetStdioTransport recv %d bytes\n", n);
  if (n < 0) {
    e->Net("read", "stdio");
    e->Set(ErrNet::TcpRecv);
  }
  return n;
}

void NetStdioTransport::Close() {
  if (rfd >= 0) close(rfd);
  // Connect passes one descriptor for both directions, which must be closed only once.
  if (wfd >= 0 && wfd != rfd) close(wfd);
  rfd = wfd = -1;
}
