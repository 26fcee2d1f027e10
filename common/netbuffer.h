// Buffered byte stream over any transport (16 KB out, 64 KB in), with an
// optional raw deflate stream in either direction.
#pragma once

#include "nettcp.h"

struct z_stream_s;

class NetBuffer : public NetTransport {
 public:
  // Takes ownership of t.
  explicit NetBuffer(NetTransport *t);
  ~NetBuffer() override;
  NetBuffer(const NetBuffer &) = delete;
  NetBuffer &operator=(const NetBuffer &) = delete;

  StrPtr *GetAddress(int flags) override { return transport->GetAddress(flags); }
  StrPtr *GetPeerAddress(int flags) override { return transport->GetPeerAddress(flags); }
  // Bytes may wait in the buffer until Flush.
  void Send(const char *buf, int len, Error *e) override;
  // Reads exactly len bytes: returns len, 0 when the stream ended first, or
  // -1 with e set.
  int Receive(char *buf, int len, Error *e) override;
  void Close() override { transport->Close(); }
  void SetDeadline(int milliseconds) override { transport->SetDeadline(milliseconds); }
  void SetReadStall(int milliseconds) override { transport->SetReadStall(milliseconds); }
  int ReadStalled() const override { return transport->ReadStalled(); }
  int Readable() override { return Buffered() || transport->Readable(); }

  void Flush(Error *e);
  // Plain input already read ahead and not yet taken.
  int Buffered() const { return inflater ? 0 : recvEnd - recvPos; }
  // Bytes buffered for sending go out (errors to e) whenever a receive has
  // to wait for the transport, and only then or when the buffer is full:
  // answers to messages that arrived together leave in one write. Null, the
  // default, leaves flushing to the caller. e must outlive this buffer.
  // Set before anything is sent: the buffer then holds kAnswerSize bytes.
  void FlushBeforeWait(Error *e) {
    waitFlush = e;
    sendSize = e ? kAnswerSize : kBufSize;
  }

  // From now on output is one raw deflate stream, flushed in full at each
  // Flush; plain bytes still buffered go out first.
  void SendCompression(Error *e);
  // From now on input is a raw inflate stream, starting with whatever is
  // still unread in the receive buffer.
  void RecvCompression(Error *e);

  // Bytes sent a write: several 4 KB files, and far below the stream
  // window, so that a receiver is never kept waiting for a buffer to fill.
  static const int kBufSize = 16384;
  // With FlushBeforeWait: a full buffer of answers (about a hundred
  // files' checks) leaves in one write; fewer leave as soon as a receive
  // has to wait, so that the partner never waits for the buffer to fill.
  static const int kAnswerSize = 16384;
  // Received bytes are taken as they come, up to this many a read: one read
  // then brings the calls for many small files, and their answers leave
  // together (FlushBeforeWait).
  static const int kRecvSize = 65536;

 private:
  int ReceiveExactly(char *buf, int len, Error *e);
  int Fill(Error *e);
  void WriteOut(const char *p, int n, Error *e);

  NetTransport *transport;
  int sendCount;            // bytes waiting in sendBuf (plain mode)
  int sendSize = kBufSize;  // of sendBuf, in use
  int pending;              // compressed mode: input fed since the last flush
  int recvPos;
  int recvEnd;
  char sendBuf[kBufSize];
  char recvBuf[kRecvSize];
  z_stream_s *inflater;
  z_stream_s *deflater;
  Error *waitFlush = nullptr;
};

struct ErrZlib {
  static const ErrorId Deflate;
  static const ErrorId DeflateEnd;
  static const ErrorId DeflateInit;
  static const ErrorId Inflate;
  static const ErrorId InflateInit;
};
