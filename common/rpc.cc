// One RPC connection.

#include "rpc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "debug.h"

// Carries calls both ways over one transport. Variables gather in sendBuffer until InvokeOne ships
// them under a function name; DispatchOne receives a message, parses it and runs the handler found
// for its func. Connect must come first: without a transport an invoke drops its variables and a
// dispatch only sets the receive error. DispatchDuplex joins the two directions, counting
// unacknowledged bytes and serving incoming calls while too many are outstanding. Send and receive
// failures are held apart, so messages can still be handled after sending has failed.
Rpc::Rpc(RpcService *s)
    : service(s),
      transport(nullptr),
      sendBuffer(new RpcSendBuffer),
      recvBuffer(new RpcRecvBuffer),
      protocolVars(new RpcRecvBuffer),
      duplexFsend(0),
      duplexFrecv(0),
      duplexRsend(0),
      duplexRrecv(0),
      dispatchingDuplex(0),
      endDispatch(0),
      firstDeadlineMs(0),
      firstSince(0),
      ioErrorReported(0) {}

Rpc::~Rpc() {
  Disconnect();
  delete sendBuffer;
  delete recvBuffer;
  delete protocolVars;
}

StrPtr *Rpc::VGetVar(const StrPtr &name) {
  return recvBuffer->GetVar(name);
}

void Rpc::VSetVar(const StrPtr &name, const StrPtr &value) {
  sendBuffer->SetVar(name, value);
}

int Rpc::VGetVarX(int i, StrRef &name, StrRef &value) {
  return recvBuffer->GetVarX(i, name, value);
}

void Rpc::Connect(Error *e) {
  if (e->Test()) return;
  if (transport) {
    e->Set(ErrRpc::Reconn);
    return;
  }
  // An Rpc may connect again after Disconnect. A send error left from the previous connection
  // would make InvokeOne discard every message, and old counters would wait for acknowledgements
  // that cannot come.
  sendBuffer->Clear();
  duplexFsend = duplexFrecv = duplexRsend = duplexRrecv = 0;
  dispatchingDuplex = endDispatch = 0;
  firstDeadlineMs = ioErrorReported = 0;
  sendError.Clear();
  recvError.Clear();

  NetEndPoint *ep = service->GetEndPoint();
  NetTransport *t = nullptr;
  if (ep && service->GetMode() == RpcService::ListenMode)
    t = ep->Accept(e);
  else if (ep && service->GetMode() == RpcService::ConnectMode)
    t = ep->Connect(e);
  else
    e->Set(ErrRpc::Unconn);

  // Both errors are set, so that later invokes drop their message and the dispatch loops end at
  // once.
  if (e->Test()) {
    delete t;
    recvError = *e;
    sendError = *e;
    return;
  }
  if (!t) {
    // The end point stopped listening (a cancel): no connection and no
    // failure to report, but nothing may use this Rpc.
    recvError.Set(ErrRpc::Unconn);
    sendError.Set(ErrRpc::Unconn);
    return;
  }

  transport = new RpcTransport(t);
  transport->SetReceiveLimit(service->GetReceiveLimit());
  if (coalesceSends) transport->FlushBeforeWait(&sendError);
  // The service's prepared variables go in as a ready-made body; Invoke then adds func behind
  // them.
  sendBuffer->AppendBody(*service->GetProtocolBuffer()->GetBuffer());
  Invoke("protocol");
  transport->Flush(&sendError);
  if (sendError.Test()) *e = sendError;
}

void Rpc::Disconnect() {
  if (!transport) return;
  // Messages may still sit in the transport's send buffer, so they are flushed before the close.
  transport->Flush(&sendError);
  transport->Close();
  delete transport;
  transport = nullptr;
}

StrPtr *Rpc::GetAddress(int flags) {
  return transport ? transport->GetAddress(flags) : nullptr;
}

StrPtr *Rpc::GetPeerAddress(int flags) {
  return transport ? transport->GetPeerAddress(flags) : nullptr;
}

StrBuf *Rpc::MakeVar(const char *name) {
  return sendBuffer->MakeVar(StrRef(name));
}

StrPtr *Rpc::GetArgi(int i, Error *e) {
  StrPtr *p = recvBuffer->GetArgi(i);
  if (!p && !e->Test()) e->Set(ErrRpc::NoPoss);
  return p;
}

void Rpc::CopyVars() {
  sendBuffer->CopyVars(recvBuffer);
}

StrPtr *Rpc::GetProtocol(const char *name) {
  return protocolVars->GetVar(StrRef(name));
}

int Rpc::InvokeOne(const char *func) {
  if (sendError.Test() || recvError.Test() || !transport) {
    // The variables of a call that cannot be sent are dropped, or they would turn up in the next
    // message.
    sendBuffer->Clear();
    return 0;
  }
  if (zqdebug.GetLevel(DT_RPC) > 0) printf("Rpc invoking %s\n", func);
  // Added after the arguments: CopyVars stops at func, so a variable placed behind it would not be
  // copied by a receiver.
  sendBuffer->SetVar(StrRef("func"), StrRef(func));
  sendBuffer->Trace();
  transport->Send(sendBuffer->GetBuffer(), &sendError);
  int n = sendBuffer->GetBuffer()->Length();
  sendBuffer->Clear();
  // A failed send answers 0, so the duplex counters do not grow by bytes that will not be
  // acknowledged.
  if (sendError.Test()) {
    sendError.Set(ErrRpc::Invoke) << func;
    return 0;
  }
  return n;
}

void Rpc::Invoke(const char *func) {
  int n = InvokeOne(func);
  // A plain call is counted only while bytes are still expected back from an InvokeDuplexRev.
  if (duplexRrecv) DispatchDuplex(n, 0, kFlushAt, kWindow, kWindow);
}

void Rpc::InvokeDuplex(const char *func) {
  DispatchDuplex(InvokeOne(func), 0, kFlushAt, kWindow, kWindow);
}

void Rpc::InvokeDuplexStream(const char *func) {
  DispatchDuplex(InvokeOne(func), 0, kFlushAt, kStreamWindow, kStreamResume);
}

void Rpc::InvokeDuplexRev(const char *func) {
  int n = InvokeOne(func);
  DispatchDuplex(n, n, kFlushAt, kWindow, kWindow);
}

void Rpc::FlushDuplex() {
  // The one byte counted here exceeds the flush limit of 0, so a flush1 goes out even when nothing
  // else was pending, and the loop then serves calls until the partner has acknowledged
  // everything.
  DispatchDuplex(1, 0, 0, 0, 0);
}

// The counters take numbers from the partner (flush2): they saturate
// rather than overflow.
static void Count(int &counter, int64_t n) {
  int64_t v = (int64_t)counter + n;
  counter = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
}

void Rpc::DispatchDuplex(int sent, int back, int flushAt, int window, int resume) {
  Count(duplexFrecv, sent);
  Count(duplexFsend, sent);
  Count(duplexRrecv, back);
  Count(duplexRsend, back);

  // A handler inside the loop below invoked again: the loop accounts for it.
  if (dispatchingDuplex) return;
  dispatchingDuplex = 1;
  if (zqdebug.GetLevel(DT_RPC) > 4)
    printf(">>> Dispatch Duplex %d/%d %d/%d\n", duplexFsend, duplexFrecv, duplexRsend, duplexRrecv);

  RpcRecvBuffer *outer = nullptr;
  while (!recvError.Test() && !endDispatch) {
    // With the standard limits, a first call of 800 bytes passes 700 and sends flush1 with fseq
    // 800, but returns without waiting, as 800 is within 2000. A third such call with no
    // acknowledgement yet makes 2400 outstanding, and calls are served until one brings the count
    // to 2000 or less.
    if (duplexFsend > flushAt && !sendError.Test()) {
      if (zqdebug.GetLevel(DT_RPC) > 4) printf("Rpc flush %d bytes\n", duplexFsend);
      RpcSendBuffer flush;
      if (duplexFsend) flush.SetVar(StrRef("fseq"), StrNum(duplexFsend));
      if (duplexRsend) flush.SetVar(StrRef("rseq"), StrNum(duplexRsend));
      flush.SetVar(StrRef("func"), StrRef("flush1"));
      flush.Trace();
      if (transport) transport->Send(flush.GetBuffer(), &sendError);
      if (sendError.Test()) sendError.Set(ErrRpc::Invoke) << "flush1";
      duplexFsend = duplexRsend = 0;
      continue;
    }
    // After a failed send this no longer ends the loop: messages are served until the receive side
    // fails or a release arrives.
    if (duplexFrecv <= window && !sendError.Test()) break;
    // From the first wait on the lower limit counts: a stream that passed 65536 bytes is served
    // down to 49152.
    window = resume;
    // Keep the variables of the message being answered readable by the
    // caller once the loop is done.
    if (!outer) {
      outer = recvBuffer;
      recvBuffer = new RpcRecvBuffer;
    }
    DispatchOne();
  }
  dispatchingDuplex = 0;
  if (zqdebug.GetLevel(DT_RPC) > 4)
    printf("<<< Dispatch Duplex %d/%d %d/%d\n", duplexFsend, duplexFrecv, duplexRsend, duplexRrecv);
  if (outer) {
    delete recvBuffer;
    recvBuffer = outer;
  }
}

void Rpc::DispatchOne() {
  if (!transport) {
    if (!recvError.Test()) recvError.Set(ErrRpc::Unconn);
    return;
  }
  if (!transport->Buffered()) BeforeCall(nullptr);
  // The partner may be waiting for these bytes before it sends anything, so they must leave before
  // a receive that can block. With coalescing, the transport was told at Connect to flush before
  // it waits.
  if (!coalesceSends) transport->Flush(&sendError);

  recvBuffer->Clear();
  // A big message's room goes back before the next wait: a session idle
  // between commands holds no more than after a small one.
  if (recvBuffer->GetBuffer()->BufSize() > kKeepRoom) {
    StrBuf none;
    recvBuffer->GetBuffer()->Swap(none);
  }
  // Inside a duplex loop a kept message stays queued; taking it there would hand it straight back
  // to the handler that set it aside.
  if (!dispatchingDuplex && !deferred.empty()) {
    recvBuffer->GetBuffer()->Swap(deferred.front());
    deferred.pop_front();
  } else if (transport->Receive(recvBuffer->GetBuffer(), &recvError) <= 0) {
    ReceiveFailed();
    return;
  }
  // The message is complete, so the deadline is lifted before its handler runs and does not limit
  // the handler's own traffic.
  if (firstDeadlineMs) {
    firstDeadlineMs = 0;
    transport->SetDeadline(0);
  }
  recvBuffer->Parse();
  StrPtr *f = GetVar("func", &recvError);
  if (!f) return;
  // A handler may dispatch again and reuse the receive buffer.
  StrBuf func(*f);

  if (zqdebug.GetLevel(DT_RPC) > 0) printf("Rpc dispatch %s\n", func.Text());
  dispatchError.Clear();
  BeforeCall(&func);
  RpcDispatcher *d = service->GetDispatcher();
  const RpcDispatch *row = d->Find(func);
  if (!row) row = d->Find("funcHandler");
  if (!row) {
    dispatchError.Set(ErrRpc::UnReg) << func;
  } else {
    row->function(this, &dispatchError);
    if (!dispatchError.Test()) return;
    if (dispatchError.IsFatal()) dispatchError.Set(ErrRpc::Operat) << func;
  }
  // Reached for an unregistered function as well as for a handler that set an error.
  const RpcDispatch *eh = d->Find("errorHandler");
  if (eh)
    eh->function(this, &dispatchError);
  else
    dispatchError.Report();
}

static int64_t NowMs() {
  timespec ts;
  // The monotonic clock keeps a change of the system time from shortening or stretching the
  // deadline.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void Rpc::SetFirstMessageDeadline(int milliseconds) {
  if (!transport) return;
  firstDeadlineMs = milliseconds > 0 ? milliseconds : 0;
  firstSince = NowMs();
  transport->SetDeadline(firstDeadlineMs);
}

void Rpc::ReceiveFailed() {
  if (transport->Refused()) {
    // The partner gets the refusal rather than a reset: the rest of its
    // message is read and dropped first, for a bounded time, then the
    // error handler answers it.
    Error refused;
    // Set aside so that recvError can show whether the skipping itself failed; only if it did not
    // is the partner answered.
    refused = recvError;
    recvError.Clear();
    firstDeadlineMs = 0;
    transport->SetDeadline(kSkipMs);
    transport->SkipRefused(&recvError);
    if (!recvError.Test()) {
      dispatchError = refused;
      const RpcDispatch *eh = service->GetDispatcher()->Find("errorHandler");
      if (eh)
        eh->function(this, &dispatchError);
      else
        dispatchError.Report();
      transport->Flush(&sendError);
      ioErrorReported = 1;
    }
    // Put back in either case, which ends the loops that test recvError.
    recvError = refused;
    return;
  }
  if (firstDeadlineMs && NowMs() - firstSince >= firstDeadlineMs) {
    StrBuf peer(*transport->GetPeerAddress(NAF_PORT));
    // Rounds up to whole seconds: 1500 ms is reported as 2, not 1.
    recvError.Set(ErrRpc::FirstLate) << peer << StrNum((firstDeadlineMs + 999) / 1000);
    return;
  }
  if (transport->Stalled()) {
    StrBuf peer(*transport->GetPeerAddress(NAF_PORT));
    recvError.Set(ErrRpc::Stalled) << peer << StrNum((transport->GetStallLimit() + 999) / 1000);
    return;
  }
  recvError.Set(ErrRpc::Closed);
}

int Rpc::Defer() {
  if ((int)deferred.size() >= kMaxDeferred) return 0;
  // Keeps a copy of the raw body, since the next DispatchOne clears recvBuffer; it is parsed again
  // when its turn comes.
  deferred.emplace_back(*recvBuffer->GetBuffer());
  return 1;
}

void Rpc::Dispatch() {
  while (!recvError.Test() && !endDispatch) DispatchOne();
  // Reset so that a later Dispatch does not end at once on the release just handled.
  endDispatch = 0;
}

void Rpc::StartCompression(Error *e) {
  if (e->Test() || !transport) return;
  // Must precede the switch: the partner starts decompressing only when it handles compress1.
  Invoke("compress1");
  transport->SendCompression(e);
  if (e->Test()) sendError = *e;
}

int Rpc::Dropped() {
  return recvError.Test() || (duplexFrecv <= 0 && sendError.Test());
}

void Rpc::GotProtocol() {
  // Copied because the next received message replaces the contents of recvBuffer.
  protocolVars->CopyFrom(recvBuffer);
}

// An acknowledgement takes back at most what is outstanding: a partner
// cannot drive the counters below zero (which would make every later
// invoke serve its calls).
static void Acknowledge(int &counter, StrPtr *ack) {
  if (!ack) return;
  int64_t n = ack->Atoi();
  if (n < 0) n = 0;
  // With 500 outstanding, an acknowledgement of 800 takes back 500 and leaves 0.
  if (n > counter) n = counter > 0 ? counter : 0;
  Count(counter, -n);
}

void Rpc::GotFlushed() {
  Acknowledge(duplexFrecv, GetVar("fseq"));
  Acknowledge(duplexRrecv, GetVar("rseq"));
}

void Rpc::GotSendCompressed(Error *e) {
  if (!transport) return;
  // Invoked before output compression is turned on, because the partner decompresses only once
  // compress2 has reached its GotRecvCompressed.
  Invoke("compress2");
  transport->RecvCompression(e);
  if (e->Test()) {
    recvError = *e;
    return;
  }
  transport->SendCompression(e);
  if (e->Test()) sendError = *e;
}

void Rpc::GotRecvCompressed(Error *e) {
  if (!transport) return;
  transport->RecvCompression(e);
  if (e->Test()) recvError = *e;
}
