// One RPC connection. As a dictionary it reads the variables the partner
// sent with the message being handled (GetVar) and collects those of the
// next outgoing message (SetVar).
#pragma once

#include <cstdint>
#include <deque>

#include "rpcbuffer.h"
#include "rpcdispatch.h"
#include "rpcservice.h"
#include "rpctrans.h"

class Rpc : public StrDict {
 public:
  explicit Rpc(RpcService *service);
  ~Rpc() override;
  Rpc(const Rpc &) = delete;
  Rpc &operator=(const Rpc &) = delete;

  // Accepts (listen mode) or connects (connect mode), then sends the
  // service's protocol variables as "protocol". On failure the Rpc stays
  // unconnected and later invokes and dispatches do nothing. When the end
  // point stopped listening during the accept (a cancel) the Rpc stays
  // unconnected with e clear: callers test the cancel first.
  void Connect(Error *e);
  // Flushes (errors go to the send error) and closes.
  void Disconnect();
  int IsConnected() const { return transport != nullptr; }
  // The partner's next message has begun to arrive: a receive would not
  // wait for it.
  int InputWaiting() { return transport && transport->Readable(); }

  // Addresses as text (NetAddrFlags); null when not connected.
  StrPtr *GetAddress(int flags);
  StrPtr *GetPeerAddress(int flags);

  // Opens a variable of the next message and returns the body for the
  // caller to append the value to; the next variable or the send closes it.
  StrBuf *MakeVar(const char *name);

  int GetArgc() { return recvBuffer->GetArgc(); }
  StrPtr *GetArgv() { return recvBuffer->GetArgv(); }
  StrPtr *GetArgi(int i) { return recvBuffer->GetArgi(i); }
  // As GetArgi, setting "Required positional parameter missing!" when absent.
  StrPtr *GetArgi(int i, Error *e);

  // Copies the received variables into the next message, leaving out
  // "data" and stopping at "func".
  void CopyVars();
  // A variable of the partner's "protocol" message, or null.
  StrPtr *GetProtocol(const char *name);

  // Sends the variables set so far as a call of func.
  void Invoke(const char *func);
  // As Invoke, counting the message for duplex flow control.
  void InvokeDuplex(const char *func);
  // As InvokeDuplex, also counting it as bytes expected back.
  void InvokeDuplexRev(const char *func);
  // As InvokeDuplex, with the same flushes, but incoming calls are served
  // only past kStreamWindow unacknowledged bytes: for a stream of files,
  // so that the partner stores one while the next is being read.
  void InvokeDuplexStream(const char *func);
  // Handles incoming calls until everything sent in duplex is acknowledged.
  void FlushDuplex();

  // Answers (and other calls) made while received messages wait in the
  // buffer leave together, when a receive has to wait or the send buffer
  // fills, instead of before each message is handled: fewer, fuller writes
  // of the same bytes. Off by default; takes effect at Connect.
  void SetCoalesceSends(int on) { coalesceSends = on; }

  // Handles incoming calls until the receive error is set or a release
  // arrives.
  void Dispatch();
  void DispatchOne();
  // Called by a handler: sets the message being handled aside, to be
  // handled by the first DispatchOne outside every duplex loop, before
  // anything more is read (kept messages go in the order they were kept).
  // A program that serves one request at a time thus lets a request that
  // arrives while it waits for callbacks wait its turn. Answers 0, keeping
  // nothing, once kMaxDeferred messages wait.
  int Defer();
  static const int kMaxDeferred = 16;
  void Release() { Invoke("release"); }
  void ReleaseFinal() { Invoke("release2"); }
  // Invokes compress1 and compresses all output after it.
  void StartCompression(Error *e);

  // True once the receive side failed, or the send side failed with no
  // duplex bytes outstanding.
  int Dropped();
  // The send error if set, else the receive error.
  Error *IoError() { return sendError.Test() ? &sendError : &recvError; }
  const Error &GetSendError() const { return sendError; }
  const Error &GetRecvError() const { return recvError; }

  // The first message must arrive whole within `milliseconds` of this
  // call, or the connection fails with "no complete message"; the bound
  // goes once it has arrived (0: none).
  void SetFirstMessageDeadline(int milliseconds);
  // Once a message has begun, the rest may pause for at most
  // `milliseconds` or the connection fails (0: none); the wait for the
  // first byte of a message between commands is not bounded by it.
  void SetStallLimit(int milliseconds) {
    if (transport) transport->SetStallLimit(milliseconds);
  }
  // The receive error has been delivered to the partner and logged (a
  // message refused for its size).
  int IoErrorReported() const { return ioErrorReported; }

  // Bounds the waiting of later receives (and sends) of this connection:
  // they fail once `milliseconds` have passed from this call; 0 for none.
  void SetDeadline(int milliseconds) {
    if (transport) transport->SetDeadline(milliseconds);
  }

  // The built-in functions' actions.
  void GotReleased() { endDispatch = 1; }
  void GotProtocol();
  void GotFlushed();
  void GotSendCompressed(Error *e);  // compress1 arrived
  void GotRecvCompressed(Error *e);  // compress2 arrived

  void Unlisten() { service->Unlisten(); }
  RpcService *GetService() { return service; }

  // Flow-control limits of the standard duplex calls.
  static const int kFlushAt = 700;
  static const int kWindow = 2000;
  // Room for received messages kept from one to the next; more is freed.
  static const int kKeepRoom = 1 << 20;
  // How long the rest of a refused message may take to arrive.
  static const int kSkipMs = 60000;
  // Far below what the socket buffers hold, so that neither side can be
  // kept waiting to send while the other is too.
  static const int kStreamWindow = 65536;
  // A stream that reached its window takes answers until a quarter of it
  // is free: its writes then carry several files each, and the partner,
  // whose answers come a few files at a time, still has files in hand
  // when sending resumes.
  static const int kStreamResume = kStreamWindow - kStreamWindow / 4;

 protected:
  // Called before each received call is handled (func its name), and
  // before a receive that finds nothing read ahead and may wait (func
  // null): a program that keeps answers back sends them here.
  virtual void BeforeCall(const StrPtr *func) { (void)func; }

  StrPtr *VGetVar(const StrPtr &name) override;
  void VSetVar(const StrPtr &name, const StrPtr &value) override;
  int VGetVarX(int i, StrRef &name, StrRef &value) override;

 private:
  int InvokeOne(const char *func);
  // Past `window` unacknowledged bytes, incoming calls are served until
  // no more than `resume` are.
  void DispatchDuplex(int sent, int back, int flushAt, int window, int resume);
  void ReceiveFailed();

  RpcService *service;
  RpcTransport *transport;
  RpcSendBuffer *sendBuffer;
  RpcRecvBuffer *recvBuffer;
  RpcRecvBuffer *protocolVars;
  int coalesceSends = 0;

  int duplexFsend;  // S: bytes sent since the last flush1
  int duplexFrecv;  // U: bytes sent and not yet acknowledged
  int duplexRsend;  // R: bytes expected back since the last flush1
  int duplexRrecv;  // B: bytes expected back and not yet acknowledged
  int dispatchingDuplex;
  int endDispatch;
  int firstDeadlineMs;  // set while the first message is awaited
  int64_t firstSince;   // monotonic milliseconds
  int ioErrorReported;
  std::deque<StrBuf> deferred;

  Error sendError;
  Error recvError;
  Error dispatchError;
};
