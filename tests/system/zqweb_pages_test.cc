// zqweb's built-in icons and help pages, and depot files shown as text,
// through a real zqd and zqweb, with curl and headless Chromium.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "system/zqfixture.h"
#include "system/zqweb_fixture.h"
#include "testutil.h"
#include "web/helptopics.h"

namespace {

using zqwebsys::WebOptions;
using zqwebsys::ZqWeb;

// The search is case-sensitive, which matters for tags: zqweb's own pages are checked for <TITLE>,
// while Chromium's serialized DOM is checked for lower-case <title>.
bool Has(const std::string &s, const std::string &part) {
  return s.find(part) != std::string::npos;
}

// Without a newline, find gives npos and the whole response is returned. A carriage return before
// the newline would stay in the result, so comparing with a plain literal also checks that the
// line ends in a bare newline.
std::string Status(const std::string &response) {
  return response.substr(0, response.find('\n'));
}

// The header lines and the body of a response.
void Split(const std::string &response, std::string *head, std::string *body) {
  // The head keeps the newline of its last line and the body starts after the blank line:
  // "A\nB\n\nxyz" has end = 3, giving "A\nB\n" and "xyz". With no blank line everything is head
  // and the body is empty.
  size_t end = response.find("\n\n");
  *head = response.substr(0, end == std::string::npos ? response.size() : end + 1);
  *body = end == std::string::npos ? "" : response.substr(end + 2);
}

// Counts "HTTP/1.0 " where it begins the response or a line, so the same words inside a line of
// text don't count. A result above 1 means a second answer was written after the first, for
// instance an error page after a header had already gone out.
int StatusLines(const std::string &response) {
  int n = 0;
  for (size_t at = response.find("HTTP/1.0 "); at != std::string::npos;
       at = response.find("HTTP/1.0 ", at + 1))
    if (at == 0 || response[at - 1] == '\n') n++;
  return n;
}

// A server with one submitted file, and zqweb for alice in front of it.
class ZqwebPages : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves SetUp at once; gtest then skips the test body but still runs
  // TearDown, so web may still be null there.
  void SetUp() override {
    ASSERT_TRUE(server.Started()) << server.Err();
    testutil::Spit(server.Workspace("alice-ws") + "/page.html", kPage);
    zqsys::Result add = server.Zq("alice", {"add", "page.html"});
    ASSERT_EQ(add.status, 0) << add.out << add.err;
    // The form's Files section names the file the add above opened, so the add has to come first.
    // This submit makes revision 1 of page.html, which the tests below expect as #1.
    zqsys::Result sub =
        server.Zq("alice", {"submit", "-i"},
                  "Change: new\n\nDescription:\n\tA page.\n\nFiles:\n\t//depot/page.html\n");
    ASSERT_EQ(sub.status, 0) << sub.out << sub.err;
    WebOptions o;
    o.server = server.Address();
    web.reset(new ZqWeb(o));
    ASSERT_TRUE(web->Started()) << web->Out();
    web->Get("/?ac=79");  // the first request's challenge
  }
  void TearDown() override {
    // zqweb is stopped before the server it connects to. The null check covers a SetUp that failed
    // before web was made.
    if (web) {
      EXPECT_EQ(web->Stop(), 0);
    }
    EXPECT_EQ(server.Stop(), 0);
  }
  // Sends alice with an empty password. It counts on SetUp having used up the challenge that meets
  // the first request; the icon test calls web->Get directly to send no credentials.
  std::string Get(const std::string &url) { return web->Get(url, {"-u", "alice:"}); }

  // The script would change the title to "ran" if a browser ever ran it, and the tags and the
  // entity show whether a page escapes the text or passes it on byte for byte.
  static constexpr const char *kPage =
      "<html><body><script>document.title='ran'</script>"
      "<b>a &amp; b</b></body></html>\n";
  zqsys::ZqServer server;
  // Declared after server, so it is destroyed first, in the same order as TearDown stops them.
  std::unique_ptr<ZqWeb> web;
};

TEST_F(ZqwebPages, EveryIconByNameWithItsExactLength) {
  const struct {
    const char *name;
    int length;
  } icons[] = {
      {"addIcon", 104},        {"bangIcon", 61},         {"deleteIcon", 106},
      {"editIcon", 107},       {"headdeletedIcon", 110}, {"lockedIcon", 106},
      {"resolveIcon", 106},    {"subdirIcon", 100},      {"syncIcon", 107},
      {"syncedIcon", 101},     {"theiropenIcon", 108},   {"theirlockIcon", 109},
      {"branchIcon", 107},     {"integIcon", 105},       {"syncednoneIcon", 106},
      {"unmappedIcon", 842},   {"blankIcon", 85},        {"logoIcon", 2052},
      {"runsyncnIcon", 118},   {"runresolveIcon", 161},  {"runsubmitIcon", 137},
      {"runlockIcon", 159},    {"runrevertIcon", 161},   {"hidefilesIcon", 120},
      {"showfilesIcon", 137},  {"hiderecentIcon", 144},  {"showrecentIcon", 164},
      {"editclientIcon", 161}, {"runsyncIcon", 130},     {"returnIcon", 165},
      {"runeditIcon", 159},    {"rundeleteIcon", 152},   {"rundiffIcon", 159},
      {"showtextIcon", 144},   {"rununlockIcon", 159},   {"showfilelogIcon", 172},
      {"showextlogIcon", 190}, {"showviewIcon", 170},    {"launcheditIcon", 988},
  };
  for (auto &i : icons) {
    // Icons need no credentials: a page's images never ask for them.
    std::string r = web->Get(std::string("/") + i.name + "?ac=20");
    std::string head, body;
    Split(r, &head, &body);
    // The whole head is compared, so an extra, missing or reordered header line fails too. For
    // addIcon the last line must be "Content-Length: 104"; the final newline is the one Split
    // leaves on the head.
    EXPECT_EQ(head, "HTTP/1.0 200 OK\nContent-Type: image/gif\nContent-Length: " +
                        std::to_string(i.length) + "\n")
        << i.name;
    // The received bytes are counted apart from the header, so a body cut short or padded fails
    // even when Content-Length is right.
    EXPECT_EQ(body.size(), (size_t)i.length) << i.name;
    EXPECT_EQ(body.substr(0, 6), "GIF89a") << i.name;
  }
  // The first two differ from addIcon in case alone: icon names must match exactly.
  for (const char *wrong : {"/AddIcon?ac=20", "/addicon?ac=20", "/nosuch?ac=20"}) {
    std::string r = web->Get(wrong);
    EXPECT_EQ(Status(r), "HTTP/1.0 404 Not Found") << wrong;
    // The 404 must be the sole status line, not one that follows a 200 already sent.
    EXPECT_EQ(StatusLines(r), 1);
  }
}

TEST_F(ZqwebPages, EveryHelpTopicWithItsNavigation) {
  for (const char *t : webtest::kHelpTopics) {
    std::string r = Get(std::string("/") + t + "?ac=21");
    EXPECT_EQ(Status(r), "HTTP/1.0 200 OK") << t;
    EXPECT_EQ(StatusLines(r), 1) << t;
    EXPECT_TRUE(Has(r, "<TITLE>ZQWeb - Help</TITLE>")) << t;
    EXPECT_TRUE(Has(r, "[<A HREF=\"quickstart?ac=21\">Getting Started</A>]")) << t;
    EXPECT_TRUE(Has(r, "[<A HREF=\"roadmap?ac=21\">Road Map</A>]")) << t;
    // This is the message an unknown topic gets, as the request after the loop shows, so a listed
    // topic without its text fails here.
    EXPECT_FALSE(Has(r, "Internal help file missing")) << t;
    EXPECT_TRUE(Has(r, "<!-- END HELP CONTENT -->\n")) << t;
  }
  // The URL's %3C and %3E decode to angle brackets, which must come back escaped when the page
  // repeats the name.
  std::string missing = Get("/Trouble%3Cx%3E?ac=21");
  EXPECT_TRUE(Has(missing, "<FONT COLOR=red>Internal help file missing for: Trouble&lt;x&gt;"))
      << missing;
}

TEST_F(ZqwebPages, DepotFilesAsTextAndInsideAPage) {
  // Code 106 returns the file itself, so the body must equal kPage exactly. The text/plain type
  // with nosniff keeps a browser from treating it as HTML, and the sandbox policy restricts it
  // further.
  std::string raw = Get("/@md=d@//depot/page.html?ac=106");
  std::string head, body;
  Split(raw, &head, &body);
  EXPECT_EQ(StatusLines(raw), 1);
  EXPECT_TRUE(Has(head, "HTTP/1.0 200 OK\nContent-Type: text/plain\n")) << head;
  EXPECT_TRUE(Has(head, "X-Content-Type-Options: nosniff\n"));
  EXPECT_TRUE(Has(head, "Content-Security-Policy: sandbox"));
  EXPECT_EQ(body, kPage);

  // Code 18 puts the same file inside an HTML page, so here its markup must arrive escaped. The
  // revision from rev1=1 appears in the heading as #1.
  std::string page = Get("/@md=d@//depot/page.html?ac=18&rev1=1");
  EXPECT_TRUE(Has(page, "<TITLE>ZQWeb - Print //depot/page.html</TITLE>")) << page;
  EXPECT_TRUE(Has(page, "<b>Print //depot/page.html#1:</b><BR><BR>\n"));
  EXPECT_TRUE(Has(page,
                  "<!-- BEGIN PRINT PANE -->\n<TABLE BORDER=\"0\">\n  <TR>\n    <TD>\n"
                  "      <PRE>&lt;html&gt;&lt;body&gt;&lt;script&gt;"))
      << page;
  EXPECT_FALSE(Has(page, "<script>"));
  EXPECT_TRUE(Has(page, "filebrowser?ac=21"));

  // A file that doesn't exist must give its error within a single response, without a second
  // header in the middle of it.
  std::string none = Get("/@md=d@//depot/none.txt?ac=106");
  EXPECT_EQ(StatusLines(none), 1);
  EXPECT_TRUE(Has(none, "<FONT COLOR=red>")) << none;
}

TEST_F(ZqwebPages, ChromiumShowsHelpAndPrintPages) {
  for (const char *url : {"/quickstart?ac=21", "/@md=d@//depot/page.html?ac=18"}) {
    // The second character of the URL picks the name: 'q' of quickstart gives shot-help.png, '@'
    // gives shot-print.png.
    std::string shot = web->P(std::string("shot") + (url[1] == 'q' ? "-help" : "-print") + ".png");
    std::string u = web->Url(url);
    u.insert(7, "alice:@");
    zqwebsys::Result r = web->Chromium(u, {"--screenshot=" + shot, "--window-size=1000,700"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Shows that a picture of some size was written, not what it shows; the DOM is checked below.
    EXPECT_GT(testutil::Slurp(shot).size(), 1000u) << url;
    // ZQ_KEEP_SHOTS names a directory to copy the pictures to, under the part of the path after
    // its last slash.
    if (getenv("ZQ_KEEP_SHOTS")) {
      std::string keep =
          std::string(getenv("ZQ_KEEP_SHOTS")) + "/" + shot.substr(shot.rfind('/') + 1);
      testutil::Spit(keep, testutil::Slurp(shot));
    }
    zqwebsys::Result dom = web->Chromium(u);
    EXPECT_EQ(dom.status, 0) << dom.err;
    // The file's script is shown, never run.
    EXPECT_FALSE(Has(dom.out, "<title>ran</title>")) << url;
  }
}

TEST_F(ZqwebPages, TheDirectoryPageInEachMode) {
  // More files: a subdirectory, a name to escape, and one opened for edit.
  std::string ws = server.Workspace("alice-ws");
  mkdir((ws + "/sub").c_str(), 0700);
  testutil::Spit(ws + "/sub/deep.c", "int x;\n");
  testutil::Spit(ws + "/a&b.txt", "amp\n");
  ASSERT_EQ(server.Zq("alice", {"add", "sub/deep.c", "a&b.txt"}).status, 0);
  ASSERT_EQ(server
                .Zq("alice", {"submit", "-i"},
                    "Change: new\n\nDescription:\n\tMore <files>.\n\nFiles:\n"
                    "\t//depot/sub/deep.c\n\t//depot/a&b.txt\n")
                .status,
            0);
  // Has to follow the submits: page.html stays open from here on, so its row reads "Opened for
  // Edit" while the other files read "In Sync".
  ASSERT_EQ(server.Zq("alice", {"edit", "page.html"}).status, 0);

  for (const char *mode : {"d", "c"}) {
    std::string url = std::string("/@md=") + mode + "@//depot/?ac=83";
    std::string page = Get(url);
    EXPECT_EQ(Status(page), "HTTP/1.0 200 OK") << url;
    EXPECT_EQ(StatusLines(page), 1);
    EXPECT_TRUE(Has(page, "<TITLE>ZQWeb - Path Browser</TITLE>")) << page;
    EXPECT_TRUE(Has(page, "  <BASE HREF=\"http://127.0.0.1:")) << page;
    // The base ends in the directory, so relative links in the rows, such as page.html?ac=22,
    // resolve inside it and keep the state.
    EXPECT_TRUE(Has(page, "@//depot/\">")) << page;
    for (const char *pane : {"INFO", "MENU BAR"}) {
      EXPECT_TRUE(Has(page, std::string("<!-- BEGIN ") + pane + " PANE -->\n")) << pane;
      EXPECT_TRUE(Has(page, std::string("<!-- END ") + pane + " PANE -->\n")) << pane;
    }
    EXPECT_TRUE(Has(page, "<!-- END FILE PANE -->\n")) << page;
    EXPECT_TRUE(Has(page, std::string("Showing ") + (*mode == 'd' ? "depot " : "client view ") +
                              "path with opened files:"));
    // One row per file, linked to its page, with its state.
    EXPECT_TRUE(Has(page,
                    "<A HREF=\"page.html?ac=22\">page.html</A><FONT class=f2> #1/1 "
                    "text </FONT><BR>\n"))
        << page;
    EXPECT_TRUE(Has(page, "ALT=\"Opened for Edit\""));
    EXPECT_TRUE(Has(page, "<A HREF=\"a&amp;b.txt?ac=22\">a&amp;b.txt</A>")) << page;
    EXPECT_TRUE(Has(page, "ALT=\"In Sync\""));
    EXPECT_TRUE(Has(page, "<B><A HREF=\"sub/?ac=83\">sub/</A></b><BR>\n")) << page;
    // Recent activity is asked for with ra=s.
    EXPECT_FALSE(Has(page, "UPDATE PANE"));
  }
  std::string recent = Get("/@md=d&ra=s@//depot/?ac=83");
  EXPECT_TRUE(Has(recent, "<!-- BEGIN UPDATE PANE -->"));
  // The description of the second submit held <files>, which must be escaped here.
  EXPECT_TRUE(Has(recent, "More &lt;files&gt;.")) << recent;

  // The depot root lists the depots (or shows why it cannot) and is a
  // whole page either way.
  for (const char *mode : {"d", "c"}) {
    std::string root = Get(std::string("/@md=") + mode + "@//?ac=83");
    EXPECT_TRUE(Has(root, "<B><A HREF=\"depot/?ac=83\">depot/</A></b><BR>") ||
                Has(root, "<FONT COLOR=red>"))
        << root;
    EXPECT_TRUE(Has(root, "<!-- END FILE PANE -->\n"));
    EXPECT_EQ(root.substr(root.size() - 8), "</HTML>\n");
  }

  // Workspace mode lists the local directory.
  std::string local = Get("/@md=w&wr=" + ws + "/@/" + ws + "/?ac=83");
  EXPECT_TRUE(Has(local, "Showing workspace path:")) << local;
  EXPECT_TRUE(Has(local, ">page.html</A>")) << local;
  EXPECT_TRUE(Has(local, ">sub/</A>")) << local;
  EXPECT_TRUE(Has(local, "<!-- END FILE PANE -->"));
  // A local directory of files the depot does not know: their rows come
  // below the heading, as every other row does.
  mkdir((ws + "/new").c_str(), 0700);
  testutil::Spit(ws + "/new/fresh.txt", "new\n");
  std::string fresh = Get("/@md=w&wr=" + ws + "/@/" + ws + "/new/?ac=83");
  size_t heading = fresh.find("Showing workspace path:");
  size_t row = fresh.find(">fresh.txt</A><BR>");
  // Both must be found before they are compared: npos is the largest size_t, so a missing row
  // would pass the order check.
  ASSERT_NE(heading, std::string::npos) << fresh;
  ASSERT_NE(row, std::string::npos) << fresh;
  EXPECT_LT(heading, row) << fresh;
  EXPECT_LT(fresh.find("<!-- END MENU BAR PANE -->"), fresh.find("ALT=\"\"><IMG")) << fresh;

  // Only directories of the client's workspace are listed, whatever root
  // the URL claims and whatever ".." it holds.
  std::string outside = server.P("outside");
  // This directory lies beside the workspace, which the ".." URLs and the relative link sub/far
  // below depend on. Both entries contain "secret", so one search finds either, and the word is in
  // none of the four URLs that a page might repeat.
  mkdir(outside.c_str(), 0700);
  mkdir((outside + "/secretdir").c_str(), 0700);
  testutil::Spit(outside + "/secret.txt", "s\n");
  for (const std::string &url :
       {"/@md=w&wr=" + outside + "/@/" + outside + "/?ac=83", "/@md=w&wr=/@/" + outside + "/?ac=83",
        "/@md=w&wr=" + ws + "/@/" + ws + "/../outside/?ac=83",
        "/@md=w&wr=" + ws + "/@/" + ws + "/./../outside/?ac=83"}) {
    std::string page = Get(url);
    EXPECT_FALSE(Has(page, "secret")) << url << "\n" << page;
    EXPECT_TRUE(Has(page, "<!-- END FILE PANE -->\n")) << url;
  }
  // Nor through a symbolic link that leads out of it: a link inside the
  // workspace is listed and followed, one that leaves it is neither.
  testutil::Spit(outside + "/secretdir/inner.txt", "i\n");
  // outlink leaves the workspace by an absolute path, inlink stays inside it, and sub/far climbs
  // from sub to the workspace's parent and into outside.
  ASSERT_EQ(symlink(outside.c_str(), (ws + "/outlink").c_str()), 0);
  ASSERT_EQ(symlink("sub", (ws + "/inlink").c_str()), 0);
  ASSERT_EQ(symlink("../../outside", (ws + "/sub/far").c_str()), 0);
  // /inlink/far/ passes through a permitted link before one that leaves. As /outlink/secretdir/
  // itself contains "secretdir", the search is for the text of a listed row, "secretdir/</A>", not
  // the bare word.
  for (const char *dir : {"/outlink/", "/outlink/secretdir/", "/inlink/far/", "/sub/far/"}) {
    std::string page = Get("/@md=w&wr=" + ws + "/@/" + ws + dir + "?ac=83");
    for (const char *name : {"secret.txt", "secretdir/</A>", "inner.txt"})
      EXPECT_FALSE(Has(page, name)) << dir << " " << name << "\n" << page;
    EXPECT_TRUE(Has(page, "<!-- END FILE PANE -->\n")) << dir;
  }
  std::string linked = Get("/@md=w&wr=" + ws + "/@/" + ws + "/?ac=83");
  EXPECT_TRUE(Has(linked, ">inlink/</A>")) << linked;
  EXPECT_FALSE(Has(linked, "outlink")) << linked;
  EXPECT_FALSE(Has(Get("/@md=w&wr=" + ws + "/@/" + ws + "/sub/?ac=83"), "far"));
  std::string within = Get("/@md=w&wr=" + ws + "/@/" + ws + "/inlink/?ac=83");
  EXPECT_TRUE(Has(within, "Showing workspace path:")) << within;

  // A long listing stops at the page-content limit with one warning line.
  std::string limited = Get("/@md=d&pc=1@//depot/?ac=83");
  EXPECT_TRUE(Has(limited,
                  "WARNING: page content limit exceeded: data on this page has been "
                  "truncated!"))
      << limited;

  std::string shot = web->P("shot-dir.png");
  std::string u = web->Url("/@md=d&ra=s@//depot/?ac=83");
  u.insert(7, "alice:@");
  zqwebsys::Result r = web->Chromium(u, {"--screenshot=" + shot, "--window-size=1000,700"});
  EXPECT_EQ(r.status, 0) << r.err;
  if (getenv("ZQ_KEEP_SHOTS"))
    testutil::Spit(std::string(getenv("ZQ_KEEP_SHOTS")) + "/shot-dir.png", testutil::Slurp(shot));
}

}  // namespace
