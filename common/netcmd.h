// The stdio end point: serves one connection on standard input and output,
// or connects by starting a command whose standard input and output are one
// end of a socket pair.
#pragma once

#include "nettcp.h"

class NetStdioEndPoint : public NetTcpEndPoint {
 public:
  // command: the command line to start on Connect.
  explicit NetStdioEndPoint(const char *command);
  ~NetStdioEndPoint() override;

  StrPtr *GetListenAddress(int flags) override;
  // Keeps what the program prints away from the protocol stream: standard
  // output becomes a copy of standard error.
  void Listen(Error *e) override;
  void Unlisten() override {}
  // Starts the command; the child is not waited for.
  NetTransport *Connect(Error *e) override;
  // A transport over descriptors 0 (read) and 1 (write) as saved by Listen.
  NetTransport *Accept(Error *e) override;
  int IsSingle() override { return 1; }

 private:
  StrBuf words;  // the command split into words
  int outFd;     // the original standard output, once Listen moved it
};

class NetStdioTransport : public NetTcpTransport {
 public:
  NetStdioTransport(int readFd, int writeFd);
  ~NetStdioTransport() override;

  StrPtr *GetAddress(int flags) override;
  StrPtr *GetPeerAddress(int flags) override;
  void Send(const char *buf, int len, Error *e) override;
  int Receive(char *buf, int len, Error *e) override;
  void Close() override;

 private:
  int rfd;
  int wfd;
};
