// Web822: the HTTP/1.0 side of one browser connection.

#include "web822.h"

#include <cstring>

#include "zqwstrbuf.h"

namespace {

// Character classes and parser states of the header.
enum { C_OTHER, C_COLON, C_BLANK, C_EOL };
enum { S_START, S_NAME, S_NAMEBLANK, S_COLON, S_COLONBLANK, S_VALUE, S_EOL, S_CONT, S_FAIL, S_END };

// Next state by state and class. An end of line right after the colon is a
// header with an empty value, which is legal, not a failure.
const unsigned char kNext[8][4] = {
    /* S_START      */ {S_NAME, S_FAIL, S_FAIL, S_END},
    /* S_NAME       */ {S_NAME, S_COLON, S_NAMEBLANK, S_FAIL},
    /* S_NAMEBLANK  */ {S_VALUE, S_COLON, S_NAMEBLANK, S_FAIL},
    /* S_COLON      */ {S_VALUE, S_VALUE, S_COLONBLANK, S_EOL},
    /* S_COLONBLANK */ {S_VALUE, S_VALUE, S_COLONBLANK, S_EOL},
    /* S_VALUE      */ {S_VALUE, S_VALUE, S_VALUE, S_EOL},
    /* S_EOL        */ {S_NAME, S_FAIL, S_CONT, S_END},
    /* S_CONT       */ {S_VALUE, S_VALUE, S_CONT, S_FAIL},
};

int Classify(char c) {
  switch (c) {
    case ':':
      return C_COLON;
    case ' ':
    case '\t':
      return C_BLANK;
    case '\n':
    case '\r':
      return C_EOL;
    default:
      return C_OTHER;
  }
}

}  // namespace

Web822::Web822(NetTransport *t, int deadlineMs)
    : buffer(new NetBuffer(t)),
      bodyRead(0),
      headerBytes(0),
      requestLine(0),
      lastLineEnd(0),
      failure(WF_NONE) {
  buffer->SetDeadline(deadlineMs);
}

Web822::~Web822() {
  Flush();
  delete buffer;
}

void Web822::Flush() {
  if (outgoing.Length()) buffer->Send(outgoing.Text(), outgoing.Length(), &sendError);
  outgoing.Clear();
  buffer->Flush(&sendError);
}

int Web822::Next(char *c) {
  int n = buffer->Receive(c, 1, &error);
  if (n == 1) return 1;
  if (n < 0) failure = WF_TIMEOUT;
  return 0;
}

int Web822::LoadHeader() {
  Flush();
  received.Clear();
  toSend.Clear();
  body.Clear();
  bodyRead = 0;
  headerBytes = 0;
  requestLine = 0;
  lastLineEnd = 0;
  failure = WF_NONE;

  StrBuf name, value;
  int state = S_START;
  int lines = 0;
  int lineKind = 0;
  char prevEol = 0;  // the line end just taken, to pair CR LF and LF CR
  for (;;) {
    char c;
    if (!Next(&c)) {
      if (failure == WF_NONE) failure = headerBytes ? WF_MALFORMED : WF_CLOSED;
      return 0;
    }
    if (++headerBytes > kMaxHeader) {
      failure = WF_TOOBIG;
      return 0;
    }
    if (c == 0) continue;
    if ((c == '\n' && prevEol == '\r') || (c == '\r' && prevEol == '\n')) {
      prevEol = 0;
      continue;
    }
    int cls = Classify(c);
    prevEol = cls == C_EOL ? c : 0;
    int next = kNext[state][cls];
    if (state == S_EOL && next != S_CONT) {
      StrOps::Lower(name);
      if (!lines++) requestLine = lineKind == 2;
      received.SetVar(name, value);
      name.Clear();
      value.Clear();
      lineKind = 0;
    }
    // How the line's name ended: at a colon (1) or at a blank followed by
    // the value (2, a request line).
    if (!lineKind && next == S_COLON) lineKind = 1;
    if (!lineKind && state == S_NAMEBLANK && next == S_VALUE) lineKind = 2;
    if (next == S_NAME) name.Append(&c, 1);
    if (next == S_VALUE) value.Append(&c, 1);
    state = next;
    if (state == S_END) {
      lastLineEnd = c;
      return 1;
    }
    if (state == S_FAIL) {
      failure = WF_MALFORMED;
      return 0;
    }
  }
}

const StrPtr *Web822::GetBodyData() {
  if (!bodyRead) LoadBody();
  return body.Length() ? &body : nullptr;
}

// A Content-Length: decimal digits (trailing blanks allowed), at most max;
// -1 when it is not a length, -2 when it is over the limit.
static long long ParseLength(const StrPtr &v, long long max) {
  const char *p = v.Text();
  const char *end = v.End();
  while (end > p && (end[-1] == ' ' || end[-1] == '\t')) end--;
  if (p == end) return -1;
  long long n = 0;
  for (; p < end; p++) {
    if (*p < '0' || *p > '9') return -1;
    n = n * 10 + (*p - '0');
    if (n > max) return -2;
  }
  return n;
}

int Web822::LoadBody() {
  Flush();
  body.Clear();
  bodyRead = 1;
  StrPtr *cl = received.GetVar("content-length");
  if (!cl) return 0;
  long long want = ParseLength(*cl, kMaxBody);
  if (want < 0) {
    failure = want == -1 ? WF_MALFORMED : WF_TOOBIG;
    return 0;
  }
  // The line end of the header's last line may have a partner byte left.
  char pair = lastLineEnd == '\r' ? '\n' : lastLineEnd == '\n' ? '\r' : 0;
  lastLineEnd = 0;
  body.Reserve(want < 65536 ? (int)want : 65536);
  while (body.Length() < want) {
    char c;
    if (!Next(&c)) break;
    if (pair && !body.Length() && c == pair) {
      pair = 0;
      continue;
    }
    pair = 0;
    body.Append(&c, 1);
  }
  if (failure != WF_NONE) body.Clear();
  body.Terminate();
  return body.Length();
}

Web822 &Web822::operator<<(const StrPtr &s) {
  Send(s.Text(), s.Length());
  return *this;
}

void Web822::Send(const char *p, int n) {
  if (n <= 0) return;
  // A page goes out in pieces of kSendChunk: each write to a socket costs
  // about as much as the bytes it carries.
  if (outgoing.Length() + n > kSendChunk) {
    if (outgoing.Length()) buffer->Send(outgoing.Text(), outgoing.Length(), &sendError);
    outgoing.Clear();
  }
  if (n >= kSendChunk)
    buffer->Send(p, n, &sendError);
  else
    outgoing.Append(p, n);
}

void Web822::SendHeader(const StrPtr *status) {
  Send("HTTP/1.0 ", 9);
  if (status) *this << *status;
  Send("\r\n", 2);
  StrRef n, v;
  for (int i = 0; toSend.GetVar(i, n, v); i++) {
    *this << n;
    Send(": ", 2);
    *this << v;
    Send("\r\n", 2);
  }
  Send("\r\n", 2);
}

void Web822::SendDict(const char *title, const char *end, StrBufDict &d) {
  Send(title, (int)strlen(title));
  StrRef n, v;
  for (int i = 0; d.GetVar(i, n, v); i++) {
    zqwStrBuf line;
    line << n << ": "_html << v << "\r\n"_html;
    *this << line;
  }
  Send(end, (int)strlen(end));
}

void Web822::SendRecvHeaders() {
  SendDict("Receive headers:\r\n", "End Receive headers\r\n", received);
}

void Web822::SendSendHeaders() {
  SendDict("Send headers:\r\n", "End Send headers\r\n", toSend);
}

StrPtr *Web822::VGetVar(const StrPtr &name) {
  return received.GetVar(name);
}

void Web822::VSetVar(const StrPtr &name, const StrPtr &value) {
  toSend.SetVar(name, value);
}

int Web822::VGetVarX(int i, StrRef &name, StrRef &value) {
  return received.GetVar(i, name, value);
}
