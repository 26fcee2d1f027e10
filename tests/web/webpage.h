// One request for the tests of views and panes: the browser's request, the
// engine's objects made from it, a plain view to hand to panes, and the
// bytes the page wrote once they are gone.
#pragma once

#include <memory>
#include <string>

#include "web/webpeer.h"
#include "zqwrequest.h"
#include "zqwview.h"

namespace webpage {

inline zqwAccess Access(int browseOnly = 0, int noAuth = 0) {
  zqwAccess a;
  a.browseOnly = browseOnly;
  a.noAuth = noAuth;
  a.startUser.Set("alice");
  return a;
}

// A record of tagged output as the client library hands it to a pane.
inline StrBufDict Record(std::initializer_list<std::pair<const char *, std::string>> vars) {
  StrBufDict d;
  for (auto &v : vars) d.SetVar(StrRef(v.first), StrRef(v.second.data(), (int)v.second.size()));
  return d;
}

class Page {
 public:
  // url: the request's URL ("/@md=d@//depot/a/?ac=30").
  explicit Page(const std::string &url, zqwAccess access = Access(),
                const std::string &headers = "User-Agent: TestBrowser/1.0\r\n")
      : peer(false) {
    api.SetUser("alice");
    api.SetPort("127.0.0.1:1666");
    api.SetClient("ws");
    peer.Send("GET " + url + " HTTP/1.0\r\nHost: webhost:8080\r\n" + headers + "\r\n", true);
    msg.reset(new Web822(peer.Transport()));
    msg->LoadHeader();
    req.reset(new zqwRequest(api, msg.get(), access, "listener:8"));
    view.reset(new zqwView(*req));
  }
  zqwRequest &R() { return *req; }
  zqwView &V() { return *view; }
  // Everything written, once the objects are gone.
  std::string Output() {
    view.reset();
    req.reset();
    msg.reset();
    return peer.Response();
  }

  WebPeer peer;
  ClientApi api;
  std::unique_ptr<Web822> msg;
  std::unique_ptr<zqwRequest> req;
  std::unique_ptr<zqwView> view;
};

inline bool Has(const std::string &s, const std::string &part) {
  return s.find(part) != std::string::npos;
}

inline int Count(const std::string &s, const std::string &part) {
  int n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) n++;
  return n;
}

}  // namespace webpage
