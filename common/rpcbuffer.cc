// The body of an RPC message: variables back to back, each a name, a NUL, a 4-byte little-endian
// value length, the value and a NUL.

#include "rpcbuffer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "debug.h"

// Builds and reads message bodies, and defines the RPC error messages. On the sending side MakeVar
// opens a variable with a length of zero, the value is appended straight to the buffer, and EndVar
// fills in the real length. On the receiving side NextVar checks the bounds and steps through the
// body; Parse uses it to build the lists that the lookups search. Those entries point into the
// buffer, so they hold only until its contents change. Copying and tracing walk the body with
// NextVar and need no Parse.
const ErrorId ErrRpc::NoPoss = {ErrorOf(E_FATAL, 0, EV_COMM, 3, 5),
                                "Required positional parameter missing!"};
const ErrorId ErrRpc::NotZQ = {ErrorOf(E_FATAL, 0, EV_COMM, 3, 6),
                               "RpcTransport: partner is not a Ostrand client/server."};
const ErrorId ErrRpc::Reconn = {ErrorOf(E_FATAL, 0, EV_COMM, 3, 9),
                                "Can't connect an existing connection!"};
const ErrorId ErrRpc::TooBig = {ErrorOf(E_FATAL, 0, EV_COMM, 3, 18), "Rpc buffer too big to send!"};
const ErrorId ErrRpc::UnReg = {ErrorOf(E_FATAL, 1, EV_COMM, 3, 19),
                               "Internal function '%1' unregistered!"};
const ErrorId ErrRpc::Unconn = {ErrorOf(E_FATAL, 0, EV_COMM, 3, 20),
                                "Connection attempt on unopened rpc!"};
const ErrorId ErrRpc::Closed = {ErrorOf(E_FAILED, 0, EV_COMM, 3, 1),
                                "Connection with partner closed unexpectedly."};
const ErrorId ErrRpc::Invoke = {ErrorOf(E_FAILED, 1, EV_COMM, 3, 2),
                                "Can't invoke remote operation '%1'."};
const ErrorId ErrRpc::Listen = {ErrorOf(E_FAILED, 1, EV_COMM, 3, 3), "Listen %1 failed."};
const ErrorId ErrRpc::Operat = {ErrorOf(E_FAILED, 1, EV_COMM, 3, 7), "Operation '%1' failed."};
const ErrorId ErrRpc::Read = {ErrorOf(E_FAILED, 0, EV_COMM, 3, 8),
                              "RpcTransport: partial message read"};
const ErrorId ErrRpc::Refused = {
    ErrorOf(E_FATAL, 2, EV_COMM, 3, 21),
    "RpcTransport: message of %1 bytes refused; messages may hold at most %2 bytes."};
const ErrorId ErrRpc::FirstLate = {
    ErrorOf(E_FATAL, 2, EV_COMM, 3, 22),
    "Connection from %1 closed: no complete message within %2 seconds."};
const ErrorId ErrRpc::Stalled = {
    ErrorOf(E_FATAL, 2, EV_COMM, 3, 23),
    "Connection from %1 closed: the rest of a message did not arrive within %2 seconds."};

static void PutLength(char *p, uint32_t v) {
  // Written byte by byte, so the host's byte order does not matter: 300 becomes 2c 01 00 00 in
  // hex.
  p[0] = (char)(v & 0xff);
  p[1] = (char)((v >> 8) & 0xff);
  p[2] = (char)((v >> 16) & 0xff);
  p[3] = (char)((v >> 24) & 0xff);
}

static uint32_t GetLength(const char *p) {
  // Read as unsigned: a byte of 0x80 or more in a signed char would extend its sign into the
  // higher bytes.
  const unsigned char *u = (const unsigned char *)p;
  return (uint32_t)u[0] | ((uint32_t)u[1] << 8) | ((uint32_t)u[2] << 16) | ((uint32_t)u[3] << 24);
}

// RpcSendBuffer

StrBuf *RpcSendBuffer::MakeVar(const StrPtr &name) {
  EndVar();
  buf.Append(name);
  // Room for the NUL after the name and the four length bytes, which stay zero until EndVar.
  char *p = buf.Alloc(5);
  p[0] = 0;
  PutLength(p + 1, 0);
  // Kept as an offset, because the buffer may move as the value grows. It is at least 5 here,
  // which leaves 0 free to mean that no variable is open.
  valueStart = buf.Length();
  return &buf;
}

void RpcSendBuffer::EndVar() {
  if (!valueStart) return;
  // The length sits in the four bytes before the value. In an empty buffer, func = flush1 puts the
  // value at 9, and the end at 15 gives a length of 6.
  PutLength(buf.Text() + valueStart - 4, (uint32_t)(buf.Length() - valueStart));
  buf.Append("", 1);  // the NUL after the value
  valueStart = 0;
}

void RpcSendBuffer::SetVar(const StrPtr &name, const StrPtr &value) {
  MakeVar(name);
  buf.Append(value);
  EndVar();
}

void RpcSendBuffer::AppendBody(const StrPtr &body) {
  // An open variable is closed first, or the appended body would be counted as part of its value.
  EndVar();
  buf.Append(body);
}

void RpcSendBuffer::CopyVars(RpcRecvBuffer *recv) {
  StrRef name, value;
  for (int pos = 0; recv->NextVar(pos, name, value);) {
    if (name == "func") break;
    if (name == "data") continue;
    SetVar(name, value);
  }
}

// Traces the variables of a body as "TAG name = value". Values of 110
// bytes and more show as "<big>". Passwords, digests and challenge answers
// must not reach a trace: values of secret names, and every value of a
// message about passwords or of a prompt that hides its input, are hidden.
static int IsSecretName(const StrPtr &n) {
  static const char *const names[] = {"token",       "password",    "passwd",
                                      "oldPassword", "newPassword", nullptr};
  for (int i = 0; names[i]; i++)
    if (n == names[i]) return 1;
  return 0;
}

static int HasSecrets(RpcRecvBuffer &r) {
  StrRef n, v;
  for (int pos = 0; r.NextVar(pos, n, v);) {
    if (n == "noecho") return 1;
    // The first letter is left out so that both password and Password match.
    if (n == "func" && (v.Contains(StrRef("assw")) || v.Contains(StrRef("rypto")))) return 1;
  }
  return 0;
}

static void TraceVars(const char *tag, RpcRecvBuffer &r) {
  int hideAll = HasSecrets(r);
  StrRef n, v;
  for (int pos = 0; r.NextVar(pos, n, v);) {
    int hide = (hideAll && n != "func") || IsSecretName(n);
    // Printed by count, not up to a NUL, as the body need not have been parsed; 8 and 5 are the
    // lengths of the two substitutes.
    printf("%s %.*s = %.*s\n", tag, n.Length(), n.Text(),
           hide                ? 8
           : v.Length() >= 110 ? 5
                               : v.Length(),
           hide                ? "<hidden>"
           : v.Length() >= 110 ? "<big>"
                               : v.Text());
  }
}

void RpcSendBuffer::Trace() {
  if (zqdebug.GetLevel(DT_RPC) < 3) return;
  EndVar();
  RpcRecvBuffer view;
  view.GetBuffer()->Set(buf);
  TraceVars("RpcSendBuffer", view);
}

// RpcRecvBuffer

int RpcRecvBuffer::NextVar(int &pos, StrRef &name, StrRef &value) {
  const char *base = buf.Text();
  int len = buf.Length();
  if (pos < 0 || pos >= len) return 0;
  const char *p = base + pos;
  const char *end = base + len;
  const char *nul = (const char *)memchr(p, 0, end - p);
  // A body cut off inside a variable ends the walk here; the variables before it remain usable.
  if (!nul || end - (nul + 1) < 4) return 0;
  uint32_t vlen = GetLength(nul + 1);
  const char *v = nul + 5;
  // Compared in 64 bits before any narrowing: a claimed length of 0xffffffff would turn negative
  // as an int. Past this test the value lies inside the buffer.
  if ((uint64_t)vlen > (uint64_t)(end - v)) return 0;
  name.Set(p, (int)(nul - p));
  value.Set(v, (int)vlen);
  const char *next = v + vlen;
  // The separator after the value doubles as its terminator; the last one
  // may be missing, and then the buffer's own terminator serves.
  pos = (int)(next < end ? next + 1 - base : len);
  return 1;
}

StrPtr *RpcRecvBuffer::GetVar(const StrPtr &name) {
  // When a name is repeated, the first one sent wins.
  for (Var &v : vars)
    if (v.name == name) return &v.value;
  return nullptr;
}

int RpcRecvBuffer::GetVarX(int i, StrRef &name, StrRef &value) {
  if (i < 0 || i >= (int)vars.size()) return 0;
  name.Set(vars[i].name);
  value.Set(vars[i].value);
  return 1;
}

void RpcRecvBuffer::Parse() {
  vars.clear();
  args.clear();
  // The last value may lack its separator, and its terminator is then written one byte past the
  // contents. The room is made before the walk, since growing the buffer later could leave the
  // stored references pointing at old memory.
  if (buf.BufSize() <= buf.Length()) buf.Reserve(buf.Length() + 1);
  buf.Terminate();
  StrRef name, value;
  for (int pos = 0; NextVar(pos, name, value);) {
    // Overwrites whatever separator the partner sent, so that the value can be read as a C string.
    value.Text()[value.Length()] = 0;
    if (name.Length())
      vars.push_back(Var{name, value});
    else
      args.push_back(value);
  }
  if (zqdebug.GetLevel(DT_RPC) > 2) TraceVars("RpcRecvBuffer", *this);
}

void RpcRecvBuffer::CopyFrom(RpcRecvBuffer *other) {
  buf.Set(*other->GetBuffer());
  // Parsed afresh so that the references point into this buffer and not into the other's.
  Parse();
}
