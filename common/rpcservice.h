// What a program sets up once for all its connections: the end point, the
// function tables and the protocol variables announced on connect.
#pragma once

#include "nettransport.h"
#include "rpcbuffer.h"
#include "rpcdispatch.h"
#include "rpctrans.h"

class RpcService {
 public:
  enum Mode { None = 0, ListenMode = 1, ConnectMode = 2 };

  // Starts in connect mode with the built-in table.
  RpcService();
  virtual ~RpcService();
  RpcService(const RpcService &) = delete;
  RpcService &operator=(const RpcService &) = delete;

  void SetEndpoint(const char *address, Error *e);
  // A later table is searched before earlier ones (and the built-ins).
  void Dispatcher(const RpcDispatch *table) { dispatcher->Add(table); }
  // Listens; on failure adds "Listen %1 failed." and goes back to mode None.
  void Listen(Error *e);
  // Stops listening; a blocked accept then returns (safe in a signal handler).
  void Unlisten();

  void SetProtocol(const char *name);
  void SetProtocol(const char *name, const char *value);
  // "name=value", split at the first '='; without one the value is empty.
  void SetProtocolV(const char *text);

  // The longest message body its connections accept; a longer one is
  // refused by its header (RpcTransport::kMaxBody - 1 by default).
  void SetReceiveLimit(uint32_t n) { receiveLimit = n; }
  uint32_t GetReceiveLimit() const { return receiveLimit; }

  int IsSingle() { return endPoint ? endPoint->IsSingle() : 0; }
  int GetMode() const { return mode; }
  NetEndPoint *GetEndPoint() { return endPoint; }
  RpcDispatcher *GetDispatcher() { return dispatcher; }
  RpcSendBuffer *GetProtocolBuffer() { return protocol; }

 private:
  int mode;
  RpcDispatcher *dispatcher;
  NetEndPoint *endPoint;
  RpcSendBuffer *protocol;
  uint32_t receiveLimit;
};
