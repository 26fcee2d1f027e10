// zqweb in front of a real zqd: each page opens its own connection to the
// server and closes it again, and the server address moves only where
// zqweb lets it.

#include <gtest/gtest.h>

#include <string>

#include "system/zqfixture.h"
#include "system/zqweb_fixture.h"
#include "testutil.h"

namespace {

using zqwebsys::WebOptions;
using zqwebsys::ZqWeb;

bool Has(const std::string &s, const std::string &part) {
  return s.find(part) != std::string::npos;
}

std::string Status(const std::string &response) {
  return response.substr(0, response.find('\n'));
}

TEST(ZqwebServer, PagesConnectToTheServerAndLetGo) {
  zqsys::ZqServer server;
  ASSERT_TRUE(server.Started()) << server.Err();
  WebOptions o;
  o.server = server.Address();
  ZqWeb w(o);
  ASSERT_TRUE(w.Started()) << w.Out();
  EXPECT_TRUE(Has(w.Out(), "Port: " + server.Address() + "\n"));
  w.Get("/?ac=30");  // the first request's challenge
  for (const char *url : {"/?ac=30", "/@md=d&cd=//depot/@//depot/?ac=22", "/?ac=100&arg=x"}) {
    std::string page = w.Get(url, {"-u", "alice:"});
    EXPECT_EQ(Status(page), "HTTP/1.0 200 OK") << url;
    EXPECT_FALSE(Has(page, "Connect to server failed")) << page;
    // Nothing followed the page: the connection ended well.
    EXPECT_EQ(page.substr(page.size() - 8), "</HTML>\n") << page;
  }
  // Codes outside the table are served as 0: a bare directory URL goes
  // to its directory page.
  std::string none = w.Get("/?ac=0", {"-u", "alice:"});
  std::string beyond = w.Get("/?ac=200", {"-u", "alice:"});
  for (const std::string &r : {none, beyond}) {
    EXPECT_EQ(Status(r), "HTTP/1.0 301 OK") << r;
    EXPECT_TRUE(Has(r, "@//?ac=83\n")) << r;
  }
  // The server is left with no connection of zqweb's: a connection the
  // leader has not forked for yet counts only a moment later, so the count
  // must stay down for a while.
  for (int i = 0, calm = 0; i < 1000 && calm < 20; i++) {
    calm = server.Processes().size() > 1 ? 0 : calm + 1;
    usleep(10000);
  }
  EXPECT_EQ(server.Processes().size(), 1u);
  EXPECT_EQ(w.Stop(), 0);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_TRUE(server.NoneLeft());
}

TEST(ZqwebServer, TheServerAddressMovesOnlyWithoutAuthentication) {
  zqsys::ZqServer server;
  ASSERT_TRUE(server.Started()) << server.Err();
  std::string url = "/@md=d&pt=" + server.Address() + "@//?ac=30";
  // zqweb itself points nowhere; the URL names the server.
  ZqWeb open({"-a"});
  ASSERT_TRUE(open.Started()) << open.Out();
  std::string moved = open.Get(url);
  EXPECT_EQ(Status(moved), "HTTP/1.0 200 OK");
  EXPECT_FALSE(Has(moved, "Connect to server failed")) << moved;
  EXPECT_TRUE(Has(moved, "&amp;pt=127.0.0.1:")) << moved;  // carried on in the base
  // A page of another site cannot point it at a server: not by a link the
  // browser follows, nor by the state of its own URL in the Referer.
  std::string led = open.Get(url, {"-H", "Sec-Fetch-Site: cross-site"});
  EXPECT_TRUE(Has(led, "Connect to server failed")) << led;
  EXPECT_FALSE(Has(led, "pt=")) << led;
  std::string referred =
      open.Get("/", {"-L", "--max-redirs", "1", "-H", "Referer: http://evil.example" + url});
  EXPECT_TRUE(Has(referred, "Connect to server failed")) << referred;
  EXPECT_FALSE(Has(referred, "pt=")) << referred;
  std::string attack = open.P("attack.html");
  testutil::Spit(attack, "<html><body>wait<script>location.replace('" + open.Url(url) +
                             "')</script></body></html>");
  zqwebsys::Result dom = open.Chromium("file://" + attack);
  ASSERT_EQ(dom.status, 0) << dom.err;
  EXPECT_TRUE(Has(dom.out, "Connect to server failed")) << dom.out;
  EXPECT_EQ(open.Stop(), 0);

  for (const char *mode : {"-b", ""}) {
    WebOptions o;
    if (*mode) o.args = {mode};
    ZqWeb w(o);
    ASSERT_TRUE(w.Started()) << w.Out();
    w.Get("/?ac=79");
    std::string page = w.Get(url, {"-u", "alice:"});
    EXPECT_TRUE(Has(page, "Connect to server failed")) << mode << page;
    EXPECT_FALSE(Has(page, "pt=")) << mode;
    EXPECT_EQ(w.Stop(), 0);
  }
  EXPECT_EQ(server.Stop(), 0);
}

// Without authentication zqweb works as the user it was started for: a
// user named in the URL, from this host or another, acts as nobody else.
TEST(ZqwebServer, WithoutAuthenticationOnlyTheStartUserActs) {
  zqsys::ZqServer server;
  ASSERT_TRUE(server.Started()) << server.Err();
  testutil::Spit(server.Workspace("alice-ws") + "/a.c", "a\n");
  ASSERT_EQ(server.Zq("alice", {"add", "a.c"}).status, 0);
  ASSERT_EQ(server
                .Zq("alice", {"submit", "-i"},
                    "Change: new\n\nDescription:\n\tOne.\n\n"
                    "Files:\n\t//depot/a.c\n")
                .status,
            0);
  WebOptions o;
  o.server = server.Address();
  o.args = {"-a"};
  ZqWeb w(o);
  ASSERT_TRUE(w.Started()) << w.Out();
  const struct {
    const char *from;
    const char *user;
  } cases[] = {{"127.0.0.1", "bob"}, {"127.0.0.2", "bob"}, {"127.0.0.2", "carol"}};
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " u=" + c.user);
    std::string state = std::string("/@md=d&u=") + c.user + "&cd=//depot/@//depot/";
    std::string form = w.Get(state + "?ac=17", {"--interface", c.from});
    EXPECT_TRUE(Has(form, "<B>User</A>:</B></TD>\n    <TD>alice</TD>")) << form;
    EXPECT_FALSE(Has(form, std::string("u=") + c.user)) << form;
    std::string edit = w.Get(state + "?ac=87", {"--interface", c.from, "-H",
                                                "Content-Type: application/x-www-form-urlencoded",
                                                "--data-binary", "File=%2F%2Fdepot%2Fa.c"});
    EXPECT_TRUE(Has(edit, "//depot/a.c#1 - opened for edit")) << edit;
    zqsys::Result opened = server.Zq("admin", {"opened", "-a"});
    EXPECT_EQ(opened.out, "//depot/a.c#1 - edit default change (text) by alice@alice-ws\n")
        << opened.err;
    ASSERT_EQ(server.Zq("alice", {"revert", "//depot/a.c"}).status, 0);
  }
  EXPECT_EQ(w.Stop(), 0);
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
