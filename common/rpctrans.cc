// Frames RPC messages on a buffered stream: a 5-byte header (a check byte, the XOR of the next
// four, then the body length, little-endian) and the body.

#include "rpctrans.h"

#include "rpcbuffer.h"

void RpcTransport::Send(const StrPtr *body, Error *e) {
  if (e->Test()) return;
  uint32_t len = (uint32_t)body->Length();
  if (len >= kMaxBody) {
    e->Set(ErrRpc::TooBig);
    return;
  }
  char h[5];
  h[1] = (char)(len & 0xff);
  h[2] = (char)((len >> 8) & 0xff);
  h[3] = (char)((len >> 16) & 0xff);
  h[4] = (char)((len >> 24) & 0xff);
  h[0] = (char)(h[1] ^ h[2] ^ h[3] ^ h[4]);
  NetBuffer::Send(h, 5, e);
  if (!e->Test()) NetBuffer::Send(body->Text(), body->Length(), e);
}

int RpcTransport::Receive(StrBuf *body, Error *e) {
  if (e->Test()) return -1;
  unsigned char h[5];
  stalled = 0;
  int n = NetBuffer::Receive((char *)h, 1, e);
  if (n > 0) n = ReceiveRest((char *)h + 1, 4, e);
  if (n <= 0) return n < 0 ? -1 : 0;
  if ((unsigned char)(h[1] ^ h[2] ^ h[3] ^ h[4]) != h[0]) {
    e->Set(ErrRpc::NotZQ);
    return -1;
  }
  uint32_t len =
      (uint32_t)h[1] | ((uint32_t)h[2] << 8) | ((uint32_t)h[3] << 16) | ((uint32_t)h[4] << 24);
  if (len >= kMaxBody) {
    e->Set(ErrRpc::NotZQ);
    return -1;
  }
  if (len > receiveLimit) {
    refused = len;
    e->Set(ErrRpc::Refused) << StrNum((int)len) << StrNum((int)receiveLimit);
    return -1;
  }
  int start = body->Length();
  uint32_t got = 0;
  while (got < len) {
    int piece = len - got > (uint32_t)kReadPiece ? kReadPiece : (int)(len - got);
    // One byte more keeps room for the terminator.
    char *p = body->Alloc(piece + 1);
    body->SetLength(body->Length() - 1);
    n = ReceiveRest(p, piece, e);
    if (n <= 0) {
      body->SetLength(start);
      body->Terminate();
      e->Set(ErrRpc::Read);
      return -1;
    }
    got += (uint32_t)piece;
  }
  body->Terminate();
  return 1;
}

// The rest of a message that has begun: under a stall limit, what is not
// read ahead already may not pause for longer than the limit.
int RpcTransport::ReceiveRest(char *p, int n, Error *e) {
  if (!stallMs || Buffered() >= n) return NetBuffer::Receive(p, n, e);
  SetReadStall(stallMs);
  int r = NetBuffer::Receive(p, n, e);
  if (r < 0 && ReadStalled()) stalled = 1;
  SetReadStall(0);
  return r;
}

void RpcTransport::SkipRefused(Error *e) {
  char piece[kReadPiece];
  while (refused && !e->Test()) {
    int n = refused > (uint32_t)kReadPiece ? kReadPiece : (int)refused;
    if (NetBuffer::Receive(piece, n, e) <= 0) {
      if (!e->Test()) e->Set(ErrRpc::Read);
      return;
    }
    refused -= (uint32_t)n;
  }
}
