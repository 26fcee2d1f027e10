// The request thread: refusals, the 401 challenge, Basic authentication,
// the gates of the viewer modes and the dispatch, run in this process on
// one connection each, with no server or a scripted one.

#include "zqwthread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base64.h"
#include "client/fakeserver.h"
#include "web/challenge.h"
#include "web/webpeer.h"

namespace {

std::string B64(const std::string &s) {
  char out[512];
  int n = Base64Encode((const unsigned char *)s.data(), (int)s.size(), out, sizeof out);
  return n > 0 ? std::string(out, (size_t)n - 1) : "<too long>";
}

// A command line for the connection objects; the words must outlive it.
class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> w) : words(std::move(w)) {
    for (auto &s : words) argv.push_back(&s[0]);
    int argc = (int)argv.size();
    char **a = argv.data();
    Error e;
    opts.Parse(argc, a, "?abc:hH:J:lp:P:u:v:Vz:Z:w:", OPT_NONE, nullptr, &e);
    EXPECT_FALSE(e.Test());
  }
  Options opts;

 private:
  std::vector<std::string> words;
  std::vector<char *> argv;
};

const std::vector<std::string> kNoServer = {"-u", "alice",       "-c", "ws",
                                            "-p", "127.0.0.1:1", "-H", "webhost"};

std::vector<std::string> With(std::vector<std::string> extra,
                              const std::vector<std::string> &base = kNoServer) {
  std::vector<std::string> all = base;
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

// Serves one request as a child of zqweb would; answers the response.
// The first-request flag is left as it is.
std::string ServeNext(const std::string &request, const std::vector<std::string> &words = kNoServer,
                      bool local = false) {
  CommandLine cl(words);
  WebPeer peer(local);
  peer.Send(request, true);
  zqwThread *t = new zqwThread(peer.Transport(), &cl.opts, "listener:8", &zqwPageSet);
  t->Run();
  delete t;
  return peer.Response();
}

std::string Serve(const std::string &request, const std::vector<std::string> &words = kNoServer,
                  bool first = false, bool local = false) {
  zqwThread::firstConnectionFlag.Set(first);
  return ServeNext(request, words, local);
}

std::string Get(const std::string &url, const std::string &headers = "") {
  return "GET " + url + " HTTP/1.0\r\nHost: h:1\r\n" + headers + "\r\n";
}

std::string Auth(const std::string &credentials) {
  return "Authorization: Basic " + B64(credentials) + "\r\n";
}

bool Has(const std::string &page, const std::string &text) {
  return page.find(text) != std::string::npos;
}

using webchallenge::kChallenge;

// Action 79 needs no server connection: it shows whether a request got
// through.
const std::string kSettings = "/?ac=79";

TEST(Authentication, FirstRequestIsChallengedEvenWithCredentials) {
  EXPECT_EQ(Serve(Get(kSettings, Auth("alice:pw")), kNoServer, true), kChallenge);
  std::string second = Serve(Get(kSettings, Auth("alice:pw")));
  EXPECT_EQ(second.substr(0, 16), "HTTP/1.0 200 OK\n");
  EXPECT_TRUE(Has(second, "<TITLE>ZQWeb - Settings</TITLE>"));
}

TEST(Authentication, TheChallengeWaitsForTheFirstRequest) {
  // A probe of the port (a connection closed at once), a request refused
  // as malformed, one that needs no authentication: none takes it.
  zqwThread::firstConnectionFlag.Set(1);
  EXPECT_EQ(ServeNext(""), "");
  EXPECT_EQ(ServeNext("GET x HTTP/1.0\r\n\r\n").substr(0, 24), "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(ServeNext(Get(kSettings), With({"-a"})).substr(0, 16), "HTTP/1.0 200 OK\n");
  EXPECT_TRUE(zqwThread::firstConnectionFlag.IsSet());
  EXPECT_EQ(ServeNext(Get(kSettings, Auth("alice:pw"))), kChallenge);
  EXPECT_FALSE(zqwThread::firstConnectionFlag.IsSet());
  EXPECT_EQ(ServeNext(Get(kSettings, Auth("alice:pw"))).substr(0, 16), "HTTP/1.0 200 OK\n");
}

TEST(Authentication, OnlyTheStartUpUserPasses) {
  struct {
    std::string header;
    bool passes;
  } cases[] = {
      {Auth("alice:pw"), true},
      {Auth("ALICE:"), true},  // any case; no password is a random one
      {Auth("alice"), true},
      {Auth("bob:pw"), false},
      {Auth(":pw"), false},
      {Auth(""), false},
      {"Authorization: Basic\r\n", false},
      {"Authorization: Basic!" + B64("alice:pw") + "\r\n", false},
      {"Authorization: Basic YWxp*2U6cHc=\r\n", false},
      {"Authorization: Digest " + B64("alice:pw") + "\r\n", false},
      {"Authorization: Basic " + B64("alice:" + std::string(200, 'p')) + "\r\n", false},
      {"Authorization: Basic " + B64("alice:" + std::string(121, 'p')) + "\r\n", true},
      {"Authorization: Basic " + B64("alice:" + std::string(122, 'p')) + "\r\n", false},
      {"Authorization: Basic " + B64(std::string("alice\0x:pw", 10)) + "\r\n", false},
      {"", false},
  };
  for (auto &c : cases) {
    std::string page = Serve(Get(kSettings, c.header));
    EXPECT_EQ(page == kChallenge, !c.passes) << c.header;
  }
  // The URL cannot choose the user whose credentials are checked.
  EXPECT_EQ(Serve(Get("/@md=d&u=bob@//?ac=79", Auth("bob:pw"))), kChallenge);
}

TEST(Authentication, ViewersAndOpenModesNeverChallenge) {
  for (const char *flag : {"-a", "-b"}) {
    std::string page = Serve(Get(kSettings), With({flag}), true);
    EXPECT_EQ(page.substr(0, 16), "HTTP/1.0 200 OK\n") << flag;
  }
}

TEST(Gates, BrowseOnlyServesOnlyBrowsingCodes) {
  std::string add = Serve(Get("/?ac=85"), With({"-b"}));
  EXPECT_TRUE(Has(add, "<FONT COLOR=red>Operation not allowed in browse-only mode.</FONT>"));
  // A browsing code goes on to the server.
  std::string dir = Serve(Get("/?ac=30"), With({"-b"}));
  EXPECT_TRUE(Has(dir, "Connect to server failed; check $ZQPORT.")) << dir;
  // The viewer never looks at local files.
  std::string ws = Serve(Get("/@md=w&cd=/etc/@//etc/passwd?ac=104"), With({"-b"}));
  EXPECT_TRUE(Has(ws, "Operation not allowed in browse-only mode."));
  EXPECT_FALSE(Has(ws, "root:"));
}

TEST(Gates, LocalOnlyRefusesOtherHosts) {
  std::string far = Serve(Get(kSettings), With({"-a", "-l"}));
  EXPECT_TRUE(Has(far, "Error: This ZQWeb is restricted to local access from webhost."));
  std::string near = Serve(Get(kSettings), With({"-a", "-l"}), false, true);
  EXPECT_TRUE(Has(near, "<TITLE>ZQWeb - Settings</TITLE>"));
}

TEST(Gates, CrossSiteRequestsForChangesAreRefused) {
  struct {
    std::string url, headers;
    bool refused;
  } cases[] = {
      {"/?ac=85", "Origin: http://evil.example\r\n", true},
      {"/?ac=85", "Origin: null\r\n", true},
      {"/?ac=85", "Sec-Fetch-Site: cross-site\r\n", true},
      {"/?ac=85", "Sec-Fetch-Site: same-site\r\n", true},
      {"/?ac=1", "Sec-Fetch-Site: cross-site\r\n", true},
      {"/?ac=85", "Origin: http://h:1\r\nSec-Fetch-Site: same-origin\r\n", false},
      {"/?ac=85", "Sec-Fetch-Site: none\r\n", false},
      {"/?ac=85", "", false},
      {"/?ac=79", "Origin: http://evil.example\r\n", false},
  };
  for (auto &c : cases) {
    std::string page = Serve(Get(c.url, Auth("alice:pw") + c.headers), With({}));
    EXPECT_EQ(Has(page, zqwThread::kCrossSite), c.refused) << c.url << " " << c.headers;
    EXPECT_EQ(page.substr(0, 16), "HTTP/1.0 200 OK\n");
  }
}

TEST(Requests, MalformedRequestsGetBadRequest) {
  std::string bad = zqwThread::kBadRequest;
  struct {
    std::string request, answer;
  } cases[] = {
      {"GET /x HTTP/1.0\r\n:bad\r\n\r\n", bad},
      {"GET /x HTTP/1.0\r\nHost: h\r\n", bad},
      {"Host: h\r\n\r\n", bad},
      {"GET x HTTP/1.0\r\n\r\n", bad},
      {"GET /x HTTP/1.0 junk\r\n\r\n", bad},
      {"GET /x y\r\n\r\n", bad},
      {"POST /?ac=85 HTTP/1.0\r\nContent-Length: abc\r\n\r\n", bad},
      {"POST /?ac=85 HTTP/1.0\r\nContent-Length: 99999999999\r\n\r\n", bad},
      {"GET /x HTTP/1.0\r\nX: " + std::string(70000, 'x') + "\r\n\r\n", bad},
      {"HEAD / HTTP/1.0\r\n\r\n", zqwThread::kNotImplemented},
      {"", ""},
  };
  for (auto &c : cases) EXPECT_EQ(Serve(c.request), c.answer) << c.request.substr(0, 50);
  // Without a version the URL still counts.
  std::string page = Serve("GET /?ac=79\r\n" + Auth("alice:pw") + "\r\n");
  EXPECT_TRUE(Has(page, "<TITLE>ZQWeb - Settings</TITLE>"));
}

// Serves a request with a scripted server that takes the connection and
// expects no command.
std::string ServeConnected(const std::string &request, std::vector<std::string> extra = {}) {
  FakeServer srv;
  srv.Start([](FakeServer &) {});
  std::vector<std::string> words = {"-u", "alice", "-c", "ws", "-p", srv.Port()};
  words.insert(words.end(), extra.begin(), extra.end());
  std::string page = Serve(request, words);
  EXPECT_EQ(srv.Finish(), "");
  return page;
}

TEST(Dispatch, CodesAndTheirPages) {
  std::string auth = Auth("alice:pw");
  EXPECT_TRUE(Has(ServeConnected(Get("/?ac=100&arg=annotate", auth)),
                  "<FONT COLOR=red>Command annotate currently not supported.</FONT>"));
  EXPECT_TRUE(Has(ServeConnected(Get("/?ac=100", auth)), "Command  currently not supported."));
  EXPECT_EQ(ServeConnected(Get("/?ac=99"), {"-a"}), kChallenge);
  // Codes outside the table are served as 0: the bare directory URL goes
  // to its directory page.
  for (const char *code : {"200", "0", "-4"}) {
    std::string page = ServeConnected(Get(std::string("/?ac=") + code), {"-a"});
    EXPECT_EQ(page.substr(0, 16), "HTTP/1.0 301 OK\n") << code << page;
    EXPECT_TRUE(Has(page, "@//?ac=83\n")) << code << page;
  }
  // The files-matching form without a body goes to the directory page.
  EXPECT_TRUE(Has(ServeConnected(Get("/?ac=94"), {"-a"}), "@//?ac=30\n"));
  // Without a server every page but the settings says so.
  EXPECT_TRUE(Has(Serve(Get("/?ac=30"), With({"-a"})), "Connect to server failed"));
  // A bare URL whose state came from the referer is sent to the URL with it.
  std::string moved = Serve(Get("/", auth + "Referer: http://h:1/@md=d&cd=//a/@//a/f\r\n"));
  EXPECT_EQ(moved.substr(0, 36), "HTTP/1.0 301 OK\nLOCATION: http://h:1");
  EXPECT_TRUE(Has(moved, "/@md=d&cd=//a/&c="));
  EXPECT_EQ(moved.substr(moved.size() - 2), "\n\n");
}

TEST(Dispatch, PagesEscapeEveryPieceOfTheUrl) {
  std::string script = "%3Cscript%3Ealert(1)%3C/script%3E";
  std::string url = "/@md=d&cd=//" + script + "/&cl=" + script + "&u=alice&sr=" + script +
                    "&pat=%22%3E%3Cimg%20src=x%20onerror=alert(1)%3E@//depot/" + script +
                    "?ac=79&arg=" + script + "&fl=%27%22%3E";
  std::string page = Serve(Get(url, Auth("alice:pw")));
  EXPECT_FALSE(Has(page, "<script")) << page;
  EXPECT_FALSE(Has(page, "<img")) << page;
  // The pattern travels on in the page's base, encoded.
  EXPECT_TRUE(Has(page, "pat=%22%3E%3Cimg")) << page;
  EXPECT_TRUE(Has(page, "&lt;script&gt;alert(1)&lt;/script&gt;"));
  // The base is one attribute value, quoted, with nothing that ends it.
  size_t b = page.find("<BASE HREF=\"");
  ASSERT_NE(b, std::string::npos);
  std::string tag = page.substr(b, page.find('\n', b) - b);
  EXPECT_EQ(std::count(tag.begin(), tag.end(), '"'), 2) << tag;
  EXPECT_FALSE(Has(tag, "<script")) << tag;
}

TEST(PasswordProbe, ARefusedPasswordIsChallengedAgain) {
  FakeServer srv;
  srv.Start([](FakeServer &s) {
    FakeMsg m = s.Expect("user-groups");
    s.CheckEq("alice", m.Value("user"), "user");
    s.Call("client-OutputError", {{"data", "Ostrand password (ZQPASSWD) invalid or unset.\n"}});
    s.Release();
  });
  std::string page =
      Serve(Get("/?ac=79&pw", Auth("alice:wrong")), {"-u", "alice", "-c", "ws", "-p", srv.Port()});
  EXPECT_EQ(page, kChallenge);
  EXPECT_EQ(srv.Finish(), "");
}

TEST(PasswordProbe, AnAcceptedPasswordGoesOnToThePage) {
  FakeServer srv;
  srv.Start([](FakeServer &s) {
    s.Expect("user-groups");
    s.Call("client-OutputInfo", {{"data", "staff"}});
    s.Release();
  });
  std::string page =
      Serve(Get("/?ac=79&pw", Auth("alice:right")), {"-u", "alice", "-c", "ws", "-p", srv.Port()});
  EXPECT_TRUE(Has(page, "<TITLE>ZQWeb - Settings</TITLE>")) << page;
  EXPECT_EQ(srv.Finish(), "");
}

TEST(ServerConnection, EveryPageRunsOnItsOwnConnection) {
  // The scripted server sees the protocol variables of a web request and
  // the release at the end.
  FakeServer srv;
  srv.Start([](FakeServer &) {});
  // A page that runs no command of its own.
  std::string page =
      Serve(Get("/quickstart?ac=21"), {"-a", "-c", "ws", "-p", srv.Port(), "-Z", "app=web"});
  EXPECT_TRUE(Has(page, "<TITLE>ZQWeb - Help</TITLE>")) << page;
  EXPECT_EQ(srv.Finish(), "");
}

}  // namespace
