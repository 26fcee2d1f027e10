// TCP end points and transports (IPv4).
#pragma once

#include <csignal>
#include <cstdint>

#include "nettransport.h"

class NetTcpEndPoint : public NetEndPoint {
 public:
  // address: "host:port" or "port" (see NetPortParser).
  explicit NetTcpEndPoint(const char *address);
  ~NetTcpEndPoint() override;

  StrPtr *GetListenAddress(int flags) override;
  void Listen(Error *e) override;
  // Closes the listening socket. Safe to call from a signal handler: a
  // blocked Accept then returns null without an error.
  void Unlisten() override;
  NetTransport *Connect(Error *e) override;
  // A failure after which accepting can go on is set with warning severity.
  NetTransport *Accept(Error *e) override;
  int IsSingle() override { return 0; }

 protected:
  volatile sig_atomic_t listenFd;
  StrBuf listenAddress;
};

class NetTcpTransport : public NetTransport {
 public:
  // Takes over the connected socket fd.
  explicit NetTcpTransport(int fd);
  ~NetTcpTransport() override;

  StrPtr *GetAddress(int flags) override;
  StrPtr *GetPeerAddress(int flags) override;
  // Writes everything, going on after short writes and interruptions.
  void Send(const char *buf, int len, Error *e) override;
  int Receive(char *buf, int len, Error *e) override;
  void Close() override;
  void SetDeadline(int milliseconds) override;
  void SetReadStall(int milliseconds) override { readStall = milliseconds > 0 ? milliseconds : 0; }
  int ReadStalled() const override { return stalled; }
  int Readable() override;

  // How long Close waits for the partner to close first.
  static const int kCloseWaitMs = 5000;

 protected:
  NetTcpTransport() : fd(-1), lastRead(0), deadline(0), readStall(0), stalled(0) {}

  // Waits until fd is ready for `events` or the deadline passes; 0 when it
  // passed (errno ETIMEDOUT).
  int WaitReady(short events);
  int ReadWithin(char *buf, int len);

  int fd;
  StrBuf address;
  StrBuf peerAddress;
  int lastRead;
  int64_t deadline;  // monotonic milliseconds, 0 for none
  int readStall;
  int stalled;
};

// Writes all of buf to fd, retrying after EINTR and short writes. Returns 0
// on success, -1 with errno set.
int NetWriteAll(int fd, const char *buf, int len);
// One read, retried after EINTR.
int NetReadSome(int fd, char *buf, int len);
// Formats the local (peer 0) or the partner's (peer 1) address of a socket;
// "unknown" when it cannot be read.
void NetFormatSocket(int fd, int peer, int flags, StrBuf *out);
