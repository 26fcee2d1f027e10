// A browser's end of a connection for the web engine's tests: a socket
// pair whose one end becomes the engine's transport, while the test writes
// the request into the other (from a thread, for requests larger than the
// socket's buffer) and reads the response back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "nettcp.h"

class WebPeer {
 public:
  // A socket pair has no addresses, so the request is never local; over
  // loopback TCP it is.
  explicit WebPeer(bool loopback = false) {
    if (!loopback) {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) abort();
      browser = sv[0];
      server = sv[1];
      return;
    }
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (l < 0 || bind(l, (sockaddr *)&sa, sizeof sa) < 0 || listen(l, 1) < 0 ||
        getsockname(l, (sockaddr *)&sa, &len) < 0)
      abort();
    browser = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (browser < 0 || connect(browser, (sockaddr *)&sa, sizeof sa) < 0) abort();
    server = accept(l, nullptr, nullptr);
    close(l);
    if (server < 0) abort();
  }
  ~WebPeer() {
    Join();
    if (browser >= 0) close(browser);
    if (server >= 0) close(server);
  }
  WebPeer(const WebPeer &) = delete;
  WebPeer &operator=(const WebPeer &) = delete;

  // The engine's end; the caller's object owns it from now on.
  NetTransport *Transport() {
    NetTransport *t = new NetTcpTransport(server);
    server = -1;
    return t;
  }

  // Sends the request; with close the browser's sending side ends after it.
  // An engine that stops reading ends the sending, never the test: no
  // SIGPIPE.
  void Send(const std::string &request, bool closeAfter = false) {
    Join();
    writer = std::thread([this, request, closeAfter] {
      size_t off = 0;
      while (off < request.size()) {
        ssize_t n = send(browser, request.data() + off, request.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += (size_t)n;
      }
      if (closeAfter) shutdown(browser, SHUT_WR);
    });
  }
  // Waits until the request is all in the socket.
  void WaitSent() { Join(); }
  void CloseSending() {
    Join();
    shutdown(browser, SHUT_WR);
  }

  // Everything the engine sent until it closed its end.
  std::string Response() {
    Join();
    shutdown(browser, SHUT_WR);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(browser, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    return out;
  }

 private:
  void Join() {
    if (writer.joinable()) writer.join();
  }

  int browser = -1;
  int server = -1;
  std::thread writer;
};
