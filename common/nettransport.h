// Byte-stream connections and the end points that make them.
#pragma once

#include "error.h"
#include "strbuf.h"

// Flags of the address formatting operations.
enum NetAddrFlags {
  NAF_HOSTNAME = 1,  // reverse lookup of the host name, dotted address as fallback
  NAF_PORT = 2,      // append ":" and the port
};

// One connection. Send writes all of the bytes or sets an error; Receive
// returns what one read gave: bytes, 0 at end of stream, -1 with e set.
class NetTransport {
 public:
  virtual ~NetTransport();
  // The returned text is owned by the transport and valid until the next call.
  virtual StrPtr *GetAddress(int flags) = 0;
  virtual StrPtr *GetPeerAddress(int flags) = 0;
  virtual void Send(const char *buf, int len, Error *e) = 0;
  virtual int Receive(char *buf, int len, Error *e) = 0;
  virtual void Close() = 0;
  // Bounds the waiting of every later Receive (and Send) of a connection
  // whose partner may stall: once `milliseconds` have passed since this
  // call, they fail with a timeout. 0 removes the bound. Transports that
  // cannot wait for ever ignore it.
  virtual void SetDeadline(int milliseconds) { (void)milliseconds; }
  // While set (0: not), a Receive that finds no data at hand waits at most
  // `milliseconds` for some, and ReadStalled then tells that it gave up.
  virtual void SetReadStall(int milliseconds) { (void)milliseconds; }
  virtual int ReadStalled() const { return 0; }
  // Bytes have arrived and wait to be read: a Receive now would not wait
  // (0 when the transport cannot tell).
  virtual int Readable() { return 0; }
};

// Listens and accepts, or connects out. Connect and Accept return a new
// transport owned by the caller, or null with e set (Accept may also return
// null with e clear: the end point stopped listening while it waited).
class NetEndPoint {
 public:
  virtual ~NetEndPoint();

  // Builds the end point for an address text; the caller owns it.
  //   "rsh" or "rsh:command"  a connection over standard input/output or a command
  //   "tcp:host:port", "host:port", "port"  TCP
  static NetEndPoint *Create(const char *address, Error *e);

  const StrPtr &GetAddressText() const { return address; }

  virtual StrPtr *GetListenAddress(int flags) = 0;
  virtual void Listen(Error *e) = 0;
  virtual void Unlisten() = 0;
  virtual NetTransport *Connect(Error *e) = 0;
  virtual NetTransport *Accept(Error *e) = 0;
  virtual int IsSingle() = 0;

 protected:
  StrBuf address;
};

struct ErrNet {
  static const ErrorId TcpAccept;
  static const ErrorId TcpConnect;
  static const ErrorId TcpHost;
  static const ErrorId TcpListen;
  static const ErrorId TcpRecv;
  static const ErrorId TcpSend;
  static const ErrorId TcpService;
};
