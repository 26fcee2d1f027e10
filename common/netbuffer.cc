// Buffered byte stream over any transport, 16 KB out and 64 KB in, with an
// optional raw deflate stream in either direction.

#include "netbuffer.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "debug.h"

// Buffers a byte stream in both directions on top of a transport, and can switch either direction
// to raw deflate in mid-stream. Plain output gathers in sendBuf until it is full or flushed; once
// SendCompression has run, the same buffer holds the deflater's output. Input passes through
// recvBuf, which the inflater reads from after RecvCompression. The two ends must switch at the
// same point of the stream, since nothing here marks the change. A Send may stay buffered until
// Flush.
const ErrorId ErrZlib::Deflate = {ErrorOf(E_FATAL, 0, EV_FAULT, 1, 0), "Deflate failed!"};
const ErrorId ErrZlib::DeflateEnd = {ErrorOf(E_FATAL, 0, EV_FAULT, 1, 0), "DeflateEnd failed!"};
const ErrorId ErrZlib::DeflateInit = {ErrorOf(E_FATAL, 0, EV_FAULT, 1, 0), "DeflateInit failed!"};
const ErrorId ErrZlib::Inflate = {ErrorOf(E_FATAL, 0, EV_FAULT, 1, 0), "Inflate failed!"};
const ErrorId ErrZlib::InflateInit = {ErrorOf(E_FATAL, 0, EV_FAULT, 1, 0), "InflateInit failed!"};

NetBuffer::NetBuffer(NetTransport *t)
    : transport(t),
      sendCount(0),
      pending(0),
      recvPos(0),
      recvEnd(0),
      inflater(nullptr),
      deflater(nullptr) {}

// Owns the transport and deletes it. Nothing is flushed here, so output still buffered is dropped
// unless Flush was called before.
NetBuffer::~NetBuffer() {
  if (inflater) {
    inflateEnd(inflater);
    delete inflater;
  }
  if (deflater) {
    deflateEnd(deflater);
    delete deflater;
  }
  delete transport;
}

void NetBuffer::WriteOut(const char *p, int n, Error *e) {
  if (n > 0) transport->Send(p, n, e);
}

void NetBuffer::Send(const char *buf, int len, Error *e) {
  if (e->Test() || len <= 0) return;
  // Only the size: the bytes carry passwords and challenge answers, and
  // the message layer traces the rest with those hidden.
  if (zqdebug.GetLevel(DT_NET) > 3) printf("NetBuffer snd %d\n", len);
  if (deflater) {
    deflater->next_in = (Bytef *)buf;
    deflater->avail_in = (uInt)len;
    while (deflater->avail_in && !e->Test()) {
      if (deflate(deflater, Z_NO_FLUSH) == Z_STREAM_ERROR) {
        e->Set(ErrZlib::Deflate);
        return;
      }
      if (!deflater->avail_out) {
        WriteOut(sendBuf, sendSize, e);
        deflater->next_out = (Bytef *)sendBuf;
        deflater->avail_out = sendSize;
      }
    }
    // Input taken by deflate may still sit inside zlib with nothing in sendBuf, so a flag, not a
    // byte count, tells Flush that there is work.
    pending = 1;
    return;
  }
  while (len > 0 && !e->Test()) {
    // A full buffer is written only when more bytes follow, or by Flush.
    if (sendCount == sendSize) {
      WriteOut(sendBuf, sendCount, e);
      sendCount = 0;
    } else if (!sendCount && len >= sendSize) {
      // Whole buffers' worth straight from the caller, in one write.
      int n = len - len % sendSize;
      // sendCount is 0 here, so no earlier bytes are overtaken. With a 16384-byte buffer and len
      // 40000, 32768 go out directly and 7232 are copied.
      WriteOut(buf, n, e);
      buf += n;
      len -= n;
    } else {
      int n = sendSize - sendCount;
      if (n > len) n = len;
      memcpy(sendBuf + sendCount, buf, n);
      sendCount += n;
      buf += n;
      len -= n;
    }
  }
}

void NetBuffer::Flush(Error *e) {
  if (e->Test()) return;
  if (zqdebug.GetLevel(DT_NET) > 4 && (deflater ? pending : sendCount)) printf("NetBuffer flush\n");
  if (deflater) {
    // Without new input a flush would only add empty marker data to the stream.
    if (!pending) return;
    for (;;) {
      if (deflate(deflater, Z_FULL_FLUSH) == Z_STREAM_ERROR) {
        e->Set(ErrZlib::Deflate);
        return;
      }
      // Space left over means that zlib has handed out everything; a full buffer may mean more is
      // to come, so it is written and deflate called again.
      if (deflater->avail_out) break;
      WriteOut(sendBuf, sendSize, e);
      deflater->next_out = (Bytef *)sendBuf;
      deflater->avail_out = sendSize;
      if (e->Test()) return;
    }
    WriteOut(sendBuf, sendSize - (int)deflater->avail_out, e);
    deflater->next_out = (Bytef *)sendBuf;
    deflater->avail_out = sendSize;
    pending = 0;
    return;
  }
  if (!sendCount) return;
  WriteOut(sendBuf, sendCount, e);
  sendCount = 0;
}

// One read into the receive buffer; returns what the transport returned.
int NetBuffer::Fill(Error *e) {
  // Our own buffered output goes out before waiting for input, as the other side may need it
  // before it answers. A failure of that flush lands in waitFlush, not in e.
  if (waitFlush) Flush(waitFlush);
  int n = transport->Receive(recvBuf, kRecvSize, e);
  recvPos = 0;
  recvEnd = n > 0 ? n : 0;
  return n;
}

int NetBuffer::Receive(char *buf, int len, Error *e) {
  int n = ReceiveExactly(buf, len, e);
  if (n > 0 && zqdebug.GetLevel(DT_NET) >= 4) printf("NetBuffer rcv %d\n", n);
  return n;
}

// Returns len, 0 if the input ends first, or -1 on failure. Bytes placed in buf before an early
// end are not reported.
int NetBuffer::ReceiveExactly(char *buf, int len, Error *e) {
  if (e->Test()) return -1;
  if (len <= 0) return 0;
  if (inflater) {
    inflater->next_out = (Bytef *)buf;
    inflater->avail_out = (uInt)len;
    while (inflater->avail_out) {
      if (!inflater->avail_in) {
        int n = Fill(e);
        if (n <= 0) return n < 0 ? -1 : 0;
        inflater->next_in = (Bytef *)recvBuf;
        inflater->avail_in = (uInt)n;
        recvPos = recvEnd;  // all of it now belongs to the inflater
      }
      int r = inflate(inflater, Z_NO_FLUSH);
      if (r == Z_STREAM_END) return 0;
      if (r != Z_OK && r != Z_BUF_ERROR) {
        e->Set(ErrZlib::Inflate);
        return -1;
      }
    }
    return len;
  }
  int got = 0;
  while (got < len) {
    if (recvPos < recvEnd) {
      int n = recvEnd - recvPos;
      if (n > len - got) n = len - got;
      memcpy(buf + got, recvBuf + recvPos, n);
      recvPos += n;
      got += n;
    } else if (len - got >= kRecvSize) {
      if (waitFlush) Flush(waitFlush);
      // Skips the copy through recvBuf while at least a whole buffer is wanted, so the read cannot
      // overrun buf. Smaller remainders go through Fill, which may read ahead and keep the surplus
      // for later calls.
      int n = transport->Receive(buf + got, kRecvSize, e);
      if (n <= 0) return n < 0 ? -1 : 0;
      got += n;
    } else {
      int n = Fill(e);
      if (n <= 0) return n < 0 ? -1 : 0;
    }
  }
  return len;
}

void NetBuffer::SendCompression(Error *e) {
  if (e->Test() || deflater) return;
  // Plain bytes must leave before the deflater takes over sendBuf; otherwise its output would
  // overwrite them.
  Flush(e);
  if (e->Test()) return;
  if (zqdebug.GetLevel(DT_NET) > 4) printf("NetBuffer send compressing\n");
  deflater = new z_stream_s;
  memset(deflater, 0, sizeof *deflater);
  if (deflateInit2(deflater, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    delete deflater;
    deflater = nullptr;
    e->Set(ErrZlib::DeflateInit);
    return;
  }
  deflater->next_out = (Bytef *)sendBuf;
  deflater->avail_out = sendSize;
  pending = 0;
}

void NetBuffer::RecvCompression(Error *e) {
  if (e->Test() || inflater) return;
  if (zqdebug.GetLevel(DT_NET) > 4) printf("NetBuffer recv compressing\n");
  inflater = new z_stream_s;
  memset(inflater, 0, sizeof *inflater);
  if (inflateInit2(inflater, -15) != Z_OK) {
    delete inflater;
    inflater = nullptr;
    e->Set(ErrZlib::InflateInit);
    return;
  }
  // Bytes already received beyond recvPos belong to the compressed stream. With recvPos 100 and
  // recvEnd 300, the inflater starts on those 200 bytes, and recvPos moves up so that they are not
  // read twice.
  inflater->next_in = (Bytef *)recvBuf + recvPos;
  inflater->avail_in = (uInt)(recvEnd - recvPos);
  recvPos = recvEnd;
}
