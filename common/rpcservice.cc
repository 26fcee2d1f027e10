// What a program sets up once for all its connections: the end point, the function tables and the
// protocol variables announced on connect.

#include "rpcservice.h"

#include <cstring>

// Gathers the settings that a program's connections share, and owns the dispatcher, the end point
// and the protocol variables until it is destroyed. SetEndpoint must succeed before Listen can,
// since the end point starts out null.
RpcService::RpcService()
    : mode(ConnectMode),
      dispatcher(new RpcDispatcher),
      endPoint(nullptr),
      protocol(new RpcSendBuffer),
      receiveLimit(RpcTransport::kMaxBody - 1) {
  dispatcher->Add(RpcDispatcher::builtins);
}

RpcService::~RpcService() {
  delete dispatcher;
  delete endPoint;
  delete protocol;
}

void RpcService::SetEndpoint(const char *address, Error *e) {
  if (e->Test()) return;
  // The new end point is created before the old one is deleted, so a failing address leaves the
  // earlier end point in place.
  NetEndPoint *p = NetEndPoint::Create(address, e);
  if (e->Test()) return;
  delete endPoint;
  endPoint = p;
}

void RpcService::Listen(Error *e) {
  if (e->Test()) return;
  mode = ListenMode;
  if (!endPoint) {
    e->Set(ErrRpc::Unconn);
    e->Set(ErrRpc::Listen) << "";
    mode = None;
    return;
  }
  endPoint->Listen(e);
  if (e->Test()) {
    e->Set(ErrRpc::Listen) << endPoint->GetAddressText();
    mode = None;
  }
}

void RpcService::Unlisten() {
  if (endPoint) endPoint->Unlisten();
}

void RpcService::SetProtocol(const char *name) {
  protocol->SetVar(StrRef(name), StrRef());
}

void RpcService::SetProtocol(const char *name, const char *value) {
  protocol->SetVar(StrRef(name), StrRef(value ? value : ""));
}

void RpcService::SetProtocolV(const char *text) {
  const char *eq = strchr(text, '=');
  if (!eq) {
    SetProtocol(text);
    return;
  }
  // For "a=b=c" the name is the one byte before the first '=' and the value is "b=c".
  protocol->SetVar(StrRef(text, (int)(eq - text)), StrRef(eq + 1));
}
