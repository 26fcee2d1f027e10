// The body of an RPC message: variables back to back, each
//   name, NUL, 4-byte little-endian value length, value, NUL
// (an empty name marks a positional argument).
#pragma once

#include <vector>

#include "error.h"
#include "strbuf.h"
#include "strdict.h"

class RpcRecvBuffer;

// Builds one body.
class RpcSendBuffer {
 public:
  RpcSendBuffer() : valueStart(0) {}

  // Opens a variable (closing an open one) and returns the body, to which
  // the caller appends the value.
  StrBuf *MakeVar(const StrPtr &name);
  // Closes the open variable, if any.
  void EndVar();
  void SetVar(const StrPtr &name, const StrPtr &value);
  // Appends the received variables in order, leaving out every "data" and
  // stopping at the first "func".
  void CopyVars(RpcRecvBuffer *recv);
  // Appends a whole body built elsewhere (its variables must be closed).
  void AppendBody(const StrPtr &body);
  // Traces every variable (rpc level 3 and up), secrets hidden.
  void Trace();

  // The body so far (call EndVar first to close the last variable).
  StrBuf *GetBuffer() { return &buf; }
  void Clear() {
    buf.Clear();
    valueStart = 0;
  }

 private:
  StrBuf buf;
  int valueStart;  // where the open variable's value starts; 0 when none is open
};

// Holds one received body and views into it.
class RpcRecvBuffer {
 public:
  RpcRecvBuffer() {}
  RpcRecvBuffer(const RpcRecvBuffer &) = delete;
  RpcRecvBuffer &operator=(const RpcRecvBuffer &) = delete;

  StrBuf *GetBuffer() { return &buf; }
  // Indexes the body: named variables and positional arguments. Stops at a
  // variable that would run past the end; what was parsed stays. Every
  // value is left NUL-terminated in place.
  void Parse();
  void Clear() {
    buf.Clear();
    vars.clear();
    args.clear();
  }
  // Copies another buffer's body and parses it.
  void CopyFrom(RpcRecvBuffer *other);

  // The first variable of that name, or null.
  StrPtr *GetVar(const StrPtr &name);
  int GetVarX(int i, StrRef &name, StrRef &value);
  int GetArgc() const { return (int)args.size(); }
  StrPtr *GetArgv() { return args.empty() ? nullptr : args.data(); }
  StrPtr *GetArgi(int i) { return i >= 0 && i < GetArgc() ? &args[i] : nullptr; }
  // Every variable, named or positional, in body order: start with pos 0;
  // returns 0 after the last one.
  int NextVar(int &pos, StrRef &name, StrRef &value);

 private:
  struct Var {
    StrRef name;
    StrRef value;
  };

  StrBuf buf;
  // Views into buf. These grow geometrically: a partner may send a body of
  // millions of tiny variables before anything is authenticated, and
  // growing by a fixed step would make parsing it quadratic.
  std::vector<Var> vars;
  std::vector<StrRef> args;
};

struct ErrRpc {
  static const ErrorId NoPoss;
  static const ErrorId NotZQ;
  static const ErrorId Reconn;
  static const ErrorId TooBig;
  static const ErrorId UnReg;
  static const ErrorId Unconn;
  static const ErrorId Closed;
  static const ErrorId Invoke;
  static const ErrorId Listen;
  static const ErrorId Operat;
  static const ErrorId Read;
  static const ErrorId Refused;
  static const ErrorId FirstLate;
  static const ErrorId Stalled;
};
