// Frames RPC messages on a buffered stream: a 5-byte header (a check byte,
// the XOR of the next four, then the body length, little-endian) and the body.
#pragma once

#include "netbuffer.h"

class RpcTransport : public NetBuffer {
 public:
  // Takes ownership of t.
  explicit RpcTransport(NetTransport *t)
      : NetBuffer(t), receiveLimit(kMaxBody - 1), refused(0), stallMs(0), stalled(0) {}

  // Bodies of this size and more are never sent nor accepted.
  static const uint32_t kMaxBody = 0x1FFFFFFF;
  // A body is read in pieces of at most this size, so that the buffer grows
  // with what actually arrives rather than with what the header announces.
  static const int kReadPiece = 64 * 1024;

  // Queues header and body (they go out at the next Flush or when the
  // buffer fills).
  void Send(const StrPtr *body, Error *e);
  // Appends one body to body. Returns 1 when a message was read, 0 when the
  // stream ended before a header (e stays clear), -1 with e set. A body
  // longer than the receive limit is refused by its header alone, before
  // any of it is read (Refused then tells its length).
  int Receive(StrBuf *body, Error *e);

  // The longest body Receive accepts (at most kMaxBody - 1, the default).
  void SetReceiveLimit(uint32_t n) { receiveLimit = n < kMaxBody ? n : kMaxBody - 1; }
  uint32_t GetReceiveLimit() const { return receiveLimit; }
  // The length of the body Receive refused last, 0 when none was.
  uint32_t Refused() const { return refused; }
  // Once a message has begun, the rest may pause for at most
  // `milliseconds`, or Receive fails and Stalled says so (0: no bound).
  // The wait for a message's first byte is not bounded by it.
  void SetStallLimit(int milliseconds) { stallMs = milliseconds > 0 ? milliseconds : 0; }
  int Stalled() const { return stalled; }
  int GetStallLimit() const { return stallMs; }
  // Reads the refused body and drops it, a piece at a time, so that the
  // partner can finish sending and then read the answer.
  void SkipRefused(Error *e);

  using NetBuffer::Receive;
  using NetBuffer::Send;

 private:
  int ReceiveRest(char *p, int n, Error *e);

  uint32_t receiveLimit;
  uint32_t refused;
  int stallMs;
  int stalled;
};
