// zqweb over HTTP without a server behind it: the 401 challenge and Basic
// authentication, the viewer modes, and hostile requests, through curl,
// raw sockets and headless Chromium.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "system/zqweb_fixture.h"
#include "web/challenge.h"

namespace {

using zqwebsys::BasicAuth;
using zqwebsys::Raw;
using zqwebsys::WebOptions;
using zqwebsys::ZqWeb;

bool Has(const std::string &s, const std::string &part) {
  return s.find(part) != std::string::npos;
}

using webchallenge::kChallenge;

// Action 79 (settings) is served without a server connection.
const char kSettings[] = "/?ac=79";

std::string Status(const std::string &response) {
  return response.substr(0, response.find('\n'));
}

TEST(ZqwebAuth, ChallengeFirstThenTheStartUpUsersCredentials) {
  ZqWeb w;
  ASSERT_TRUE(w.Started()) << w.Out();
  // The first request is challenged even with good credentials.
  EXPECT_EQ(w.Get(kSettings, {"-H", BasicAuth("alice:pw")}), kChallenge);
  struct {
    std::vector<std::string> curl;
    const char *status;
  } cases[] = {
      {{"-u", "alice:pw"}, "HTTP/1.0 200 OK"},
      {{"-u", "ALICE:"}, "HTTP/1.0 200 OK"},
      {{"-u", "bob:pw"}, "HTTP/1.0 401 Authenticate"},
      {{"-H", "Authorization:"}, "HTTP/1.0 401 Authenticate"},
      {{"-H", "Authorization: Basic"}, "HTTP/1.0 401 Authenticate"},
      {{"-H", "Authorization: Basic %%%"}, "HTTP/1.0 401 Authenticate"},
      {{"-H", "Authorization: Bearer abc"}, "HTTP/1.0 401 Authenticate"},
      {{}, "HTTP/1.0 401 Authenticate"},
  };
  for (auto &c : cases) {
    std::string page = w.Get(kSettings, c.curl);
    EXPECT_EQ(Status(page), c.status) << (c.curl.empty() ? "" : c.curl.back());
    if (Status(page) == "HTTP/1.0 401 Authenticate") {
      EXPECT_EQ(page, kChallenge);
    }
  }
  // Credentials pass on to the server: without one the page says so.
  std::string dir = w.Get("/?ac=30", {"-u", "alice:pw"});
  EXPECT_TRUE(Has(dir, "Connect to server failed; check $ZQPORT.")) << dir;
  EXPECT_EQ(w.Stop(), 0);
  EXPECT_TRUE(w.NoneLeft());
}

TEST(ZqwebAuth, ViewerAndOpenModesNeverChallenge) {
  for (const char *mode : {"-b", "-a"}) {
    ZqWeb w({mode});
    ASSERT_TRUE(w.Started()) << w.Out();
    EXPECT_EQ(Status(w.Get(kSettings)), "HTTP/1.0 200 OK") << mode;
    EXPECT_EQ(w.Stop(), 0);
  }
}

TEST(ZqwebAuth, BrowseOnlyRefusesChangesAndLocalFiles) {
  ZqWeb w({"-b"});
  ASSERT_TRUE(w.Started()) << w.Out();
  for (const char *url : {"/?ac=85", "/?ac=1", "/?ac=101", "/@md=w&cd=/etc/@//etc/?ac=104"}) {
    std::string page = w.Get(url);
    EXPECT_TRUE(Has(page, "<FONT COLOR=red>Operation not allowed in browse-only mode.</FONT>"))
        << url << page;
  }
  // A browsing code goes on to the server.
  EXPECT_TRUE(Has(w.Get("/?ac=30"), "Connect to server failed"));
  EXPECT_EQ(w.Stop(), 0);
}

TEST(ZqwebHostile, MalformedAndOversizedRequestsGetBadRequest) {
  ZqWeb w({"-a"});
  ASSERT_TRUE(w.Started()) << w.Out();
  std::string big(70 * 1024, 'x');
  static const char binary[] = "GET /\0\x01\xff HTTP/1.0 \x7f\r\n\r\n";
  struct {
    std::string request;
    const char *status;
  } cases[] = {
      {"GET /x HTTP/1.0\r\n:colon first\r\n\r\n", "HTTP/1.0 400 Bad Request"},
      {"GET /x HTTP/1.0\r\nX-Long: " + big + "\r\n\r\n", "HTTP/1.0 400 Bad Request"},
      {"GET x HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request"},
      {"Host: h\r\n\r\n", "HTTP/1.0 400 Bad Request"},
      {std::string(binary, sizeof binary - 1), "HTTP/1.0 400 Bad Request"},
      {"POST /?ac=85 HTTP/1.0\r\nContent-Length: -4\r\n\r\n", "HTTP/1.0 400 Bad Request"},
      {"POST /?ac=85 HTTP/1.0\r\nContent-Length: 5000000\r\n\r\nx", "HTTP/1.0 400 Bad Request"},
      {"GET /x HTTP/1.0\r\nHost: h\r\n", "HTTP/1.0 400 Bad Request"},
      {"DELETE /?ac=85 HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented"},
  };
  for (auto &c : cases) {
    std::string r = Raw(w.Port(), c.request);
    EXPECT_EQ(Status(r), c.status) << c.request.substr(0, 40);
    // Every answer is a whole header before its body.
    EXPECT_TRUE(Has(r, "\nContent-Type: text/html\n\n")) << r;
  }
  // curl sends the oversized things the ordinary way.
  std::string header = w.Get(kSettings, {"-H", "X-Big: " + big});
  EXPECT_EQ(Status(header), "HTTP/1.0 400 Bad Request");
  testutil::Spit(w.P("body"), std::string(5 * 1024 * 1024, 'a'));
  std::string body = w.Get("/?ac=85", {"--data-binary", "@" + w.P("body")});
  EXPECT_EQ(Status(body), "HTTP/1.0 400 Bad Request");
  // A connection closed at once gets nothing.
  EXPECT_EQ(Raw(w.Port(), ""), "");
  // zqweb goes on serving.
  EXPECT_EQ(Status(w.Get(kSettings)), "HTTP/1.0 200 OK");
  EXPECT_EQ(w.Stop(), 0);
  EXPECT_TRUE(w.NoneLeft());
}

TEST(ZqwebHostile, AStalledBrowserIsCutOffAndOthersAreServedMeanwhile) {
  ZqWeb w({"-a"});
  ASSERT_TRUE(w.Started()) << w.Out();
  int fd = peertest::RawConnect(w.Port());
  ASSERT_GE(fd, 0);
  peertest::WriteAll(fd, "GET /?ac=79 HTTP/1.0\r\nHost: h\r\n");
  // Others are served while it hangs.
  EXPECT_EQ(Status(w.Get(kSettings)), "HTTP/1.0 200 OK");
  // Only zqweb's own deadline ends the wait with an answer: however slow
  // the machine, it comes long before this side would give up.
  std::string r = peertest::ReadAll(fd, 5 * 60 * 1000);
  close(fd);
  EXPECT_EQ(Status(r), "HTTP/1.0 400 Bad Request") << r;
  EXPECT_EQ(w.Stop(), 0);
  EXPECT_TRUE(w.NoneLeft());
}

TEST(ZqwebHostile, LineEndsInTheStateNeverReachAHeader) {
  ZqWeb w({"-a"});
  ASSERT_TRUE(w.Started()) << w.Out();
  // A bare URL takes its state from the referer and is redirected.
  std::string r = w.Get("/", {"-H",
                              "Referer: http://x/@md=d&cd=//a%0D%0ASet-Cookie:%20evil=1%0A"
                              "Location:%20http://evil.example/%00@//a/"});
  ASSERT_EQ(Status(r), "HTTP/1.0 301 OK") << r;
  std::string head = r.substr(0, r.find("\n\n"));
  EXPECT_FALSE(Has(head, "\nSet-Cookie")) << head;
  EXPECT_EQ(head.find("\nLocation"), std::string::npos) << head;
  size_t loc = head.find("\nLOCATION: ");
  ASSERT_NE(loc, std::string::npos) << head;
  std::string target = head.substr(loc + 11);
  EXPECT_EQ(target.substr(0, 7 + 10), "http://127.0.0.1:") << target;
  for (char c : target) EXPECT_TRUE(c > ' ' && c < 0x7f) << target;
  // curl follows it to a page of the same zqweb.
  std::string followed =
      w.Get("/", {"-L", "--max-redirs", "1", "-H", "Referer: http://x/@md=d&cd=//a%0Ab/@//a/"});
  EXPECT_TRUE(Has(followed, "HTTP/1.0 200 OK")) << followed;
  EXPECT_EQ(w.Stop(), 0);
}

// Script in every dynamic field of the URL.
const std::string kScript = "%3Cscript%3Edocument.title%3D%27PWNED%27%3C/script%3E";
const std::string kImg = "%22%3E%3Cimg%20src=x%20onerror=%22document.title=%27PWNED%27%22%3E";

std::string HostileUrl(int code) {
  return "/@md=d&cd=//depot/" + kScript + "/&cl=" + kImg + "&u=" + kScript + "&sr=" + kScript +
         "&pat=" + kImg + "&cdf=" + kImg + "@//depot/" + kScript + "/" + kImg +
         "?ac=" + std::to_string(code) + "&arg=" + kScript + "&fl=" + kImg + "&rev1=" + kImg;
}

TEST(ZqwebHostile, ScriptInTheUrlIsShownNeverRun) {
  ZqWeb w({"-a"});
  ASSERT_TRUE(w.Started()) << w.Out();
  for (int code : {79, 100, 30}) {
    std::string page = w.Get(HostileUrl(code));
    ASSERT_EQ(Status(page), "HTTP/1.0 200 OK") << page;
    EXPECT_FALSE(Has(page, "<script")) << page;
    EXPECT_FALSE(Has(page, "<img")) << page;
    EXPECT_FALSE(Has(page, "onerror=\"")) << page;
  }
  std::string settings = w.Get(HostileUrl(79));
  EXPECT_TRUE(Has(settings, "&lt;script&gt;document.title='PWNED'&lt;/script&gt;")) << settings;

  // A browser runs none of it: the title stays the page's own.
  for (int code : {79, 100}) {
    zqwebsys::Result dom = w.Chromium(w.Url(HostileUrl(code)));
    ASSERT_EQ(dom.status, 0) << dom.err;
    EXPECT_FALSE(Has(dom.out, "PWNED</title>")) << dom.out;
    EXPECT_FALSE(Has(dom.out, "<script>document")) << dom.out;
    EXPECT_TRUE(
        Has(dom.out, code == 79 ? "<title>ZQWeb - Settings</title>" : "<title>ZQWeb - Error"))
        << dom.out;
  }
  EXPECT_EQ(w.Stop(), 0);
}

// The HTML-escaped value of an attribute, unescaped again.
std::string Attribute(const std::string &page, const std::string &start) {
  size_t b = page.find(start);
  if (b == std::string::npos) return "<none>";
  b += start.size();
  std::string v = page.substr(b, page.find('"', b) - b);
  for (size_t p; (p = v.find("&amp;")) != std::string::npos;) v.replace(p, 5, "&");
  return v;
}

TEST(ZqwebHostile, StateSurvivesFromPageToPage) {
  ZqWeb w({"-a"});
  ASSERT_TRUE(w.Started()) << w.Out();
  // A workspace and a label name with every character that has a meaning
  // in a URL, and bytes beyond ASCII.
  std::string odd = "a%40b%26c%23d%3Fe%25f%2Fg%E9%20h";
  std::string first = w.Get("/@md=d&cd=//depot/&cl=" + odd + "&sr=" + odd + "@//depot/?ac=79");
  std::string base = Attribute(first, "<BASE HREF=\"");
  ASSERT_EQ(base.substr(0, 7), "http://") << first;
  // The page's base carries the state on: a link made from it shows the
  // same values again.
  std::string path = base.substr(base.find('/', 7));
  std::string second = w.Get(path + "?ac=79");
  // The settings form shows both again, as they were given.
  for (const char *field :
       {"NAME=\"Client\" SIZE=32 VALUE=\"", "name=\"atVal\" size=\"20\" value=\""})
    EXPECT_TRUE(Has(second, std::string(field) + "a@b&amp;c#d?e%f/g&#233; h\"")) << field << second;
  EXPECT_EQ(Attribute(second, "<BASE HREF=\"").substr(0, base.find("&c=")),
            base.substr(0, base.find("&c=")));
  EXPECT_EQ(w.Stop(), 0);
}

TEST(ZqwebHostile, CrossSiteRequestsForChangesAreRefused) {
  ZqWeb w;
  ASSERT_TRUE(w.Started()) << w.Out();
  w.Get(kSettings);  // the first request's challenge
  std::vector<std::string> auth = {"-u", "alice:"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), auth.begin(), auth.end());
    return more;
  };
  std::string refused = "Operation refused: the request came from a page of another site.";
  std::string post =
      w.Get("/?ac=85",
            with({"-H", "Origin: http://evil.example", "--data", "Files=//depot/a&Options=-n"}));
  EXPECT_TRUE(Has(post, refused)) << post;
  std::string get = w.Get("/?ac=1", with({"-H", "Sec-Fetch-Site: cross-site"}));
  EXPECT_TRUE(Has(get, refused)) << get;
  // From its own pages, or typed in, they go on (here to the missing
  // server); browsing pages are never refused.
  std::string own = w.Get("/?ac=85", with({"-H", "Origin: " + w.Url(""), "--data", "x=1"}));
  EXPECT_FALSE(Has(own, refused));
  EXPECT_TRUE(Has(own, "Connect to server failed"));
  EXPECT_FALSE(Has(w.Get("/?ac=30", with({"-H", "Sec-Fetch-Site: cross-site"})), refused));

  // A page of another site that posts a form to zqweb when it loads.
  std::string attack = w.P("attack.html");
  testutil::Spit(attack,
                 "<html><body><form id=f method=POST action=\"" + w.Url("/?ac=85") +
                     "\"><input name=Files value=//depot/x></form>"
                     "<script>document.getElementById('f').submit()</script></body></html>");
  zqwebsys::Result dom = w.Chromium("file://" + attack);
  ASSERT_EQ(dom.status, 0) << dom.err;
  EXPECT_TRUE(Has(dom.out, refused)) << dom.out;
  EXPECT_FALSE(Has(dom.out, "Connect to server failed")) << dom.out;
  EXPECT_EQ(w.Stop(), 0);
}

TEST(ZqwebHostile, ChromiumAcceptsEveryKindOfAnswer) {
  // The browser meets the challenge, answers it with the URL's
  // credentials, and shows the page; another user's are refused.
  ZqWeb w;
  ASSERT_TRUE(w.Started()) << w.Out();
  std::string at = "@127.0.0.1:" + std::to_string(w.Port());
  zqwebsys::Result ok = w.Chromium("http://alice:pw" + at + kSettings);
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(Has(ok.out, "<title>ZQWeb - Settings</title>")) << ok.out;
  zqwebsys::Result refused = w.Chromium("http://bob:pw" + at + kSettings);
  EXPECT_FALSE(Has(refused.out, "ZQWeb - Settings")) << refused.out;
  EXPECT_EQ(w.Stop(), 0);

  ZqWeb open({"-a"});
  ASSERT_TRUE(open.Started()) << open.Out();
  zqwebsys::Result page = open.Chromium(open.Url("/@md=d&cd=//depot/@//depot/?ac=79"));
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_TRUE(Has(page.out, "<title>ZQWeb - Settings</title>")) << page.out;
  EXPECT_TRUE(Has(page.out, "name=\"contentLimit\"")) << page.out;
  zqwebsys::Result bad = open.Chromium(open.Url("/?ac=100&arg=annotate"));
  EXPECT_TRUE(Has(bad.out, "Connect to server failed")) << bad.out;
  EXPECT_EQ(open.Stop(), 0);
}

}  // namespace
