// The HTTP request reader and the response stream.

#include "web822.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "web/webpeer.h"

namespace {

// Feeds raw request bytes through a socket pair into a Web822, then checks the headers, body and
// failure it reports and the response bytes it leaves behind. Load runs the whole cycle for the
// table tests: the peer sends and closes, LoadHeader parses, GetBodyData follows if asked, and
// everything is copied into a Loaded before the reader goes. The deadline and response tests drive
// the peer and the reader themselves, because they need the browser's side left open or the reader
// destroyed at a chosen moment.
std::string S(const StrPtr *s) {
  return s ? std::string(s->Text(), (size_t)s->Length()) : "<none>";
}

struct Loaded {
  int ok;
  Web822::Failure failure;
  std::map<std::string, std::string> headers;
  std::string body;
  int requestLine;
};

// A deadline no machine, however loaded, comes near in these tests: the
// browser's side closes after its request, so none waits it out.
const int kPatient = 5 * 60 * 1000;

// Feeds the request (closing the browser's side after it) and loads it.
Loaded Load(const std::string &request, bool withBody = false, int deadline = kPatient) {
  // Declared before the reader and so destroyed after it. When an oversized request is refused
  // unread, the writer thread may still be blocked in send; closing the engine's end makes that
  // send fail, and the join in the peer's destructor can return.
  WebPeer peer;
  peer.Send(request, true);
  Web822 m(peer.Transport(), deadline);
  Loaded r;
  r.ok = m.LoadHeader();
  r.requestLine = m.HasRequestLine();
  // The body is read before GetFailure, so that the one failure field covers both the header and
  // the body.
  if (withBody) r.body = S(m.GetBodyData());
  r.failure = m.GetFailure();
  StrRef n, v;
  for (int i = 0; m.GetVar(i, n, v); i++)
    r.headers.emplace(std::string(n.Text(), n.Length()), std::string(v.Text(), v.Length()));
  return r;
}

TEST(Web822, RequestLineAndHeaders) {
  Loaded r = Load("GET /a HTTP/1.0\r\nHost: h\r\n\r\n");
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.requestLine, 1);
  EXPECT_EQ(r.headers, (std::map<std::string, std::string>{{"get", "/a HTTP/1.0"}, {"host", "h"}}));

  // The array keeps the NUL inside the value, which a plain C string would cut short. Taking
  // sizeof minus one drops only the terminator.
  static const char withNul[] = "GET / HTTP/1.0\r\nX-Nul: a\0b\r\n\r\n";
  struct {
    std::string request;
    const char *name, *value;
  } cases[] = {
      {"GET / HTTP/1.0\r\nUser-Agent: A\r\n  B\r\n\r\n", "user-agent", "AB"},
      {"GET / HTTP/1.0\nAuthorization: Basic x y\n\n", "authorization", "Basic x y"},
      {"GET / HTTP/1.0\n\rHOST: h\n\r\n\r", "host", "h"},
      {"GET / HTTP/1.0\r\nX-Empty:\r\nHost: h\r\n\r\n", "x-empty", ""},
      {"GET / HTTP/1.0\r\nX-Blank:   \r\n\r\n", "x-blank", ""},
      {std::string(withNul, sizeof withNul - 1), "x-nul", "ab"},
      {"GET / HTTP/1.0\r\nX-Inner: a: b  c \r\n\r\n", "x-inner", "a: b  c "},
      {"POST /x?ac=97 HTTP/1.0\r\n\r\n", "post", "/x?ac=97 HTTP/1.0"},
  };
  // The rows fix the reader's tolerance: a bare \n or \n\r ends a line as \r\n does, a
  // continuation line is joined without its leading blanks ("A" and "  B" give "AB"), an embedded
  // NUL is dropped, and trailing blanks stay in a value that has text.
  for (auto &c : cases) {
    Loaded l = Load(c.request);
    EXPECT_EQ(l.ok, 1) << c.request;
    EXPECT_EQ(l.headers[c.name], c.value) << c.request;
  }
}

TEST(Web822, MalformedHeadersAndLimits) {
  struct {
    std::string request;
    Web822::Failure failure;
  } cases[] = {
      {":x\r\n\r\n", Web822::WF_MALFORMED},
      {" GET /\r\n\r\n", Web822::WF_MALFORMED},
      {"GET / HTTP/1.0\r\nName\r\n\r\n", Web822::WF_MALFORMED},
      {"GET / HTTP/1.0\r\nA: b\r\n \r\n\r\n", Web822::WF_MALFORMED},
      {"GET / HTTP/1.0\r\nHost: h\r\n", Web822::WF_MALFORMED},
      {"", Web822::WF_CLOSED},
      {"GET / HTTP/1.0\r\nX: " + std::string(Web822::kMaxHeader, 'a') + "\r\n\r\n",
       Web822::WF_TOOBIG},
  };
  // Input that stops before the blank line is malformed, while no input at all counts as closed.
  // In the last row the value alone is kMaxHeader long, so the header as a whole exceeds the
  // limit.
  for (auto &c : cases) {
    Loaded l = Load(c.request);
    EXPECT_EQ(l.ok, 0) << c.request.substr(0, 40);
    EXPECT_EQ(l.failure, c.failure) << c.request.substr(0, 40);
  }
  // A header line that is not a request line is parsed but flagged.
  Loaded l = Load("Host: h\r\n\r\n");
  EXPECT_EQ(l.ok, 1);
  EXPECT_EQ(l.requestLine, 0);
  l = Load("GET: / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(l.requestLine, 0);
}

TEST(Web822, Bodies) {
  struct {
    std::string request, body;
    Web822::Failure failure;
  } cases[] = {
      {"POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\na=1&bXYZ", "a=1&b", Web822::WF_NONE},
      {"POST / HTTP/1.0\nContent-Length: 3\n\n\nab", "\nab", Web822::WF_NONE},
      {"POST / HTTP/1.0\r\nContent-Length: 9\r\n\r\nshort", "short", Web822::WF_NONE},
      {"POST / HTTP/1.0\r\nContent-Length: 4 \r\n\r\nabcd", "abcd", Web822::WF_NONE},
      {"POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "<none>", Web822::WF_NONE},
      {"POST / HTTP/1.0\r\n\r\nignored", "<none>", Web822::WF_NONE},
      {"POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\nx", "<none>", Web822::WF_MALFORMED},
      {"POST / HTTP/1.0\r\nContent-Length: 12x\r\n\r\nx", "<none>", Web822::WF_MALFORMED},
      {"POST / HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\nx", "<none>",
       Web822::WF_TOOBIG},
      {"POST / HTTP/1.0\r\nContent-Length: " + std::to_string(Web822::kMaxBody + 1) + "\r\n\r\nx",
       "<none>", Web822::WF_TOOBIG},
  };
  // Content-Length decides what is read: 5 takes "a=1&b" and leaves "XYZ". A browser that closes
  // early yields the part that came, without a failure. A bad or excessive length still lets
  // LoadHeader return 1 and shows only once the body is asked for.
  for (auto &c : cases) {
    Loaded l = Load(c.request, true);
    EXPECT_EQ(l.ok, 1) << c.request;
    EXPECT_EQ(l.body, c.body) << c.request;
    EXPECT_EQ(l.failure, c.failure) << c.request;
  }
  // The largest body allowed arrives whole.
  std::string big(Web822::kMaxBody, 'b');
  Loaded l = Load(
      "POST / HTTP/1.0\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, true);
  EXPECT_EQ(l.failure, Web822::WF_NONE);
  EXPECT_EQ(l.body.size(), big.size());
  // One past it is refused unread while the browser is still sending it.
  std::string over(Web822::kMaxBody + 1, 'o');
  Loaded o =
      Load("POST / HTTP/1.0\r\nContent-Length: " + std::to_string(over.size()) + "\r\n\r\n" + over,
           true);
  EXPECT_EQ(o.failure, Web822::WF_TOOBIG);
  EXPECT_EQ(o.body, "<none>");
}

TEST(Web822, AStalledBrowserRunsIntoTheDeadline) {
  // The header never ends.
  WebPeer peer;
  peer.Send("GET / HTTP/1.0\r\nHost: h\r\n");
  {
    // The peer did not close its side, so the reader sees no end of input and only the deadline
    // can end the wait.
    Web822 m(peer.Transport(), 100);
    EXPECT_EQ(m.LoadHeader(), 0);
    EXPECT_EQ(m.GetFailure(), Web822::WF_TIMEOUT);
  }
  // The body never comes: the header, there already, is read first, and
  // then the deadline ends the wait. A machine too busy to read even the
  // header in time gets a longer deadline.
  for (int deadline = 100;; deadline *= 10) {
    WebPeer peer2;
    peer2.Send("POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc");
    // All bytes are in the socket before the reader exists, so its deadline is not spent waiting
    // for the writer thread.
    peer2.WaitSent();
    Web822 m(peer2.Transport(), deadline);
    if (!m.LoadHeader()) {
      EXPECT_EQ(m.GetFailure(), Web822::WF_TIMEOUT);
      // The tries use 100, 1000, 10000, 100000 and 1000000; the last is above kPatient, so a
      // header still unread then fails the test instead of looping on.
      ASSERT_LT(deadline, kPatient) << "the header was never read";
      continue;
    }
    // Three of ten bytes came, yet no part is handed out: a timeout differs from an early close,
    // which yields the short body.
    EXPECT_EQ(m.GetBodyData(), nullptr);
    EXPECT_EQ(m.GetFailure(), Web822::WF_TIMEOUT);
    break;
  }
}

TEST(Web822, ResponsesLeaveWhenTheObjectGoes) {
  WebPeer peer;
  peer.Send("GET / HTTP/1.0\r\n\r\n", true);
  {
    // The inner block destroys the reader before Response is called, which reads until the
    // engine's end closes and would otherwise wait forever.
    Web822 m(peer.Transport());
    ASSERT_EQ(m.LoadHeader(), 1);
    m.SetVar("Content-Type", "text/plain");
    m.SetVar("X-Two", "2");
    StrRef status("200 OK");
    m.SendHeader(&status);
    m << StrRef("body");
    EXPECT_EQ(S(m.GetVar("content-type")), "<none>");  // lookups read the request
  }
  EXPECT_EQ(peer.Response(), "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nX-Two: 2\r\n\r\nbody");

  WebPeer peer2;
  peer2.Send("GET / HTTP/1.0\r\nX-A: <b>\r\n\r\n", true);
  {
    Web822 m(peer2.Transport());
    ASSERT_EQ(m.LoadHeader(), 1);
    m.SendRecvHeaders();
  }
  EXPECT_EQ(peer2.Response(),
            "Receive headers:\r\nget: / HTTP/1.0\r\nx-a: &lt;b&gt;\r\nEnd Receive headers\r\n");
}

}  // namespace
