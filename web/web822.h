// Web822: the HTTP/1.0 side of one browser connection. It reads the
// request line and the header lines into a dictionary with lower-cased
// names (the request line under its lower-cased method: "GET /x HTTP/1.0"
// is `get` = "/x HTTP/1.0"), reads the body on demand, and carries the
// response through a buffered stream that is flushed when the object goes.
//
// A browser cannot make it wait or grow for ever: the header is at most
// kMaxHeader bytes, the body at most kMaxBody, and reading the whole request
// must end within the deadline given at construction.
#pragma once

#include "error.h"
#include "netbuffer.h"
#include "strdict.h"

class Web822 : public StrDict {
 public:
  static const int kMaxHeader = 64 * 1024;
  static const int kMaxBody = 4 * 1024 * 1024;
  static const int kRequestTimeout = 20 * 1000;  // milliseconds

  // Why reading the request stopped short.
  enum Failure {
    WF_NONE = 0,
    WF_CLOSED,     // the connection ended before any byte arrived
    WF_MALFORMED,  // a header the parser refuses, or one cut short
    WF_TOOBIG,     // header or body over its limit, or a bad Content-Length
    WF_TIMEOUT,    // the deadline passed
  };

  // Takes ownership of the transport; reading must end within deadlineMs.
  explicit Web822(NetTransport *t, int deadlineMs = kRequestTimeout);
  // Flushes the response, then closes the connection.
  ~Web822() override;
  Web822(const Web822 &) = delete;
  Web822 &operator=(const Web822 &) = delete;

  // 1 when the header ended with an empty line; 0 on a parse failure, when
  // the connection ended first, or over a limit (GetFailure says which).
  int LoadHeader();
  // The body, read on first use; null when there is none. A body cut short
  // by the browser yields what arrived; one refused (see GetFailure) is
  // null.
  const StrPtr *GetBodyData();
  // Reads the body now; the number of bytes read.
  int LoadBody();
  Failure GetFailure() const { return failure; }
  // The number of header bytes received.
  int HeaderBytes() const { return headerBytes; }
  // Whether the first header line was a request line (a method word, a
  // blank and the rest), not a "name: value" line.
  int HasRequestLine() const { return requestLine; }

  // Bytes of the response, as they are.
  Web822 &operator<<(const StrPtr &s);
  void Send(const char *p, int n);
  // "HTTP/1.0 " status "\r\n", each header set on this dictionary as
  // name ": " value "\r\n", then "\r\n".
  void SendHeader(const StrPtr *status);
  // Debugging aids: the received or the to-send headers as text lines,
  // values HTML-escaped.
  void SendRecvHeaders();
  void SendSendHeaders();
  void Flush();

  // Local and peer address of the connection (flags 0: dotted numbers).
  StrPtr *GetAddress(int flags) { return buffer->GetAddress(flags); }
  StrPtr *GetPeerAddress(int flags) { return buffer->GetPeerAddress(flags); }

  // The transport's errors; they are not shown to the browser. A failed
  // read does not stop the answer to it.
  const Error &GetError() const { return error; }
  const Error &GetSendError() const { return sendError; }

 protected:
  // Looks up the received headers.
  StrPtr *VGetVar(const StrPtr &name) override;
  // Sets a header for SendHeader.
  void VSetVar(const StrPtr &name, const StrPtr &value) override;
  int VGetVarX(int i, StrRef &name, StrRef &value) override;

 private:
  // One byte; 0 at the end or on failure.
  int Next(char *c);
  void NoteReadFailure();
  void SendDict(const char *title, const char *end, StrBufDict &d);

  static const int kSendChunk = 64 * 1024;

  NetBuffer *buffer;
  StrBuf outgoing;  // what Send gathered, at most kSendChunk
  StrBufDict received;
  StrBufDict toSend;
  StrBuf body;
  int bodyRead;
  int headerBytes;
  int requestLine;
  char lastLineEnd;  // the byte that ended the header, or 0
  Failure failure;
  Error error;
  Error sendError;
};
