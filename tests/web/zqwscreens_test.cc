// What a person sees: the directory page, the file page, a changelist and a
// client spec of a real zqd drawn by headless Chromium. Each picture is
// saved in the test's directory (and in $ZQ_KEEP_SHOTS when set), and the
// text Chromium shows holds no markup that was escaped twice or not meant
// as text.
//
// The changelist and client pages are laid out here from their panes the
// way their views do, on a request whose base is the running zqweb, so
// that their icons and links load from it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "system/zqfixture.h"
#include "system/zqweb_fixture.h"
#include "testutil.h"
#include "web/webpeer.h"
#include "zqwchangepanes.h"
#include "zqwformpanes.h"
#include "zqwmenupane.h"
#include "zqwrequest.h"
#include "zqwview.h"

namespace {

bool Has(const std::string &s, const std::string &part) {
  return s.find(part) != std::string::npos;
}

// A page of one pane, as the views of forms and changelists make it.
class PaneView : public zqwView {
 public:
  typedef std::function<void(zqwView &, zqwRequest &)> Body;
  PaneView(zqwRequest &r, const char *t, const char *h, Body b)
      : zqwView(r), title(t), topic(h), body(b) {}
  void RenderTitle(bool) override { request << title; }
  void RenderMenu() override {
    zqwMenuPane menu(*this, request, MT_MINI, topic);
    menu.Render(nullptr);
  }
  void RenderContent() override { body(*this, request); }

 private:
  const char *title, *topic;
  Body body;
};

class ZqwebScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Started()) << server.Err();
    std::string ws = server.Workspace("alice-ws");
    mkdir((ws + "/src").c_str(), 0700);
    testutil::Spit(ws + "/src/main.c", "int main() {\n  return 1 < 2 && 2 > 1;\n}\n");
    testutil::Spit(ws + "/src/notes & <ideas>.txt", "one\n");
    testutil::Spit(ws + "/src/logo.bin", std::string("\0\1\2", 3));
    ASSERT_EQ(
        server.Zq("alice", {"add", "src/main.c", "src/notes & <ideas>.txt", "src/logo.bin"}).status,
        0);
    Submit("First import of <src> & friends.",
           {"//depot/src/main.c", "//depot/src/notes & <ideas>.txt", "//depot/src/logo.bin"});
    ASSERT_EQ(server.Zq("alice", {"edit", "src/main.c"}).status, 0);
    testutil::Spit(ws + "/src/main.c", "int main() {\n  return 2 < 1;\n}\n");
    Submit("Main returns \"0\" now.", {"//depot/src/main.c"});
    ASSERT_EQ(server.Zq("alice", {"edit", "src/notes & <ideas>.txt"}).status, 0);
    zqwebsys::WebOptions o;
    o.server = server.Address();
    web.reset(new zqwebsys::ZqWeb(o));
    ASSERT_TRUE(web->Started()) << web->Out();
    web->Get("/?ac=79");  // the first request's challenge
  }
  void TearDown() override {
    if (web) {
      EXPECT_EQ(web->Stop(), 0);
    }
    EXPECT_EQ(server.Stop(), 0);
  }
  void Submit(const std::string &desc, const std::vector<std::string> &files) {
    std::string form = "Change: new\n\nDescription:\n\t" + desc + "\n\nFiles:\n";
    for (auto &f : files) form += "\t" + f + "\n";
    zqsys::Result r = server.Zq("alice", {"submit", "-i"}, form);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // The HTML of a page made from one pane, its base on the running zqweb.
  std::string PanePage(const std::string &url, const char *title, const char *topic,
                       PaneView::Body body) {
    WebPeer peer(false);
    ClientApi api;
    api.SetUser("alice");
    api.SetClient("alice-ws");
    api.SetPort(server.Address().c_str());
    api.SetProtocol("tag", "");
    api.SetProtocol("specstring", "");
    Error e;
    api.Init(&e);
    EXPECT_FALSE(e.Test());
    std::string host = "127.0.0.1:" + std::to_string(web->Port());
    peer.Send("GET " + url + " HTTP/1.0\r\nHost: " + host +
                  "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/120\r\n\r\n",
              true);
    {
      Web822 msg(peer.Transport());
      msg.LoadHeader();
      zqwAccess access;
      access.startUser.Set("alice");
      zqwRequest req(api, &msg, access, host.c_str());
      PaneView view(req, title, topic, body);
      view.Render();
    }
    Error fe;
    api.Final(&fe);
    std::string response = peer.Response();
    size_t end = response.find("\n\n");
    return end == std::string::npos ? "" : response.substr(end + 2);
  }

  // Draws the page and checks the text Chromium makes of it; answers the
  // document Chromium made.
  std::string Look(const std::string &name, const std::string &url) {
    std::string shot = web->P("shot-" + name + ".png");
    zqwebsys::Result r = web->Chromium(url, {"--screenshot=" + shot, "--window-size=1100,900"});
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_GT(testutil::Slurp(shot).size(), 5000u) << name;
    if (const char *keep = getenv("ZQ_KEEP_SHOTS"))
      testutil::Spit(std::string(keep) + "/shot-" + name + ".png", testutil::Slurp(shot));
    zqwebsys::Result dom = web->Chromium(url);
    EXPECT_EQ(dom.status, 0) << name << dom.err;
    std::string lower = dom.out;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // Markup as text: a tag escaped once too often, or an entity twice.
    for (const char *raw : {"&lt;td", "&lt;tr", "&lt;/", "&lt;a ", "&lt;br", "&lt;font", "&lt;img",
                            "&lt;b&gt;", "&lt;table", "&lt;input", "&amp;lt;", "&amp;gt;",
                            "&amp;amp;", "&amp;nbsp;", "&amp;quot;", "&amp;#"})
      EXPECT_FALSE(Has(lower, raw)) << name << ": " << raw << "\n" << dom.out;
    EXPECT_TRUE(Has(dom.out, "</body></html>")) << name;
    return dom.out;
  }
  std::string Browse(const std::string &path) {
    std::string u = web->Url(path);
    u.insert(7, "alice:@");
    return u;
  }

  zqsys::ZqServer server;
  std::unique_ptr<zqwebsys::ZqWeb> web;
};

TEST_F(ZqwebScreens, DirectoryFileChangelistAndClientPages) {
  std::string dir = Look("directory", Browse("/@md=d&ra=s@//depot/src/?ac=83"));
  EXPECT_TRUE(Has(dir, ">main.c</a>")) << dir;
  EXPECT_TRUE(Has(dir, ">notes &amp; &lt;ideas&gt;.txt</a>")) << dir;
  EXPECT_TRUE(Has(dir, "First import of &lt;src&gt; &amp; friends")) << dir;

  std::string file = Look("file", Browse("/@md=d@//depot/src/main.c?ac=22"));
  EXPECT_TRUE(Has(file, "<title>ZQWeb - File Browser </title>")) << file;
  EXPECT_TRUE(Has(file, "Main returns \"0\" now.")) << file;
  EXPECT_TRUE(Has(file, ">#2</a>")) << file;
  std::string diff = Look("file-diff", Browse("/@md=d@//depot/src/main.c?ac=67&sr=1"));
  EXPECT_TRUE(Has(diff, "&gt;   return 1 &lt; 2 &amp;&amp; 2 &gt; 1;")) << diff;
  std::string text = Look("file-text", Browse("/@md=d@//depot/src/main.c?ac=64&rev1=1"));
  EXPECT_TRUE(Has(text, "return 1 &lt; 2 &amp;&amp; 2 &gt; 1;")) << text;

  std::string change =
      PanePage("/@md=d@//1?ac=10", "Changelist #1", "describe", [](zqwView &v, zqwRequest &r) {
        zqwDescribePane pane(v, r);
        const char *argv[] = {"-s", "1"};
        r.zq("describe", 2, argv, &pane);
        r.zqWait();
      });
  EXPECT_TRUE(Has(change, "<!-- END DESCRIBE PANE -->")) << change;
  testutil::Spit(web->P("change.html"), change);
  std::string cdom = Look("changelist", "file://" + web->P("change.html"));
  EXPECT_TRUE(Has(cdom, "First import of &lt;src&gt; &amp; friends.")) << cdom;
  EXPECT_TRUE(Has(cdom, "notes &amp; &lt;ideas&gt;.txt")) << cdom;

  std::string client = PanePage("/@md=d@//alice-ws?ac=15", "Client alice-ws", "client",
                                [](zqwView &v, zqwRequest &r) {
                                  zqwClientPane pane(v, r);
                                  const char *argv[] = {"-o", "alice-ws"};
                                  r.zq("client", 2, argv, &pane);
                                  r.zqWait();
                                });
  EXPECT_TRUE(Has(client, "alice-ws")) << client;
  testutil::Spit(web->P("client.html"), client);
  std::string sdom = Look("client", "file://" + web->P("client.html"));
  EXPECT_TRUE(Has(sdom, server.Workspace("alice-ws"))) << sdom;
}

}  // namespace
