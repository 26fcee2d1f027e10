// The page frame, the error, challenge and help pages, and the built-in
// icons.

#include "zqwview.h"

#include <gtest/gtest.h>

#include <cstring>

#include "web/helptopics.h"
#include "web/webpage.h"
#include "zqwerrorview.h"
#include "zqwhelpview.h"
#include "zqwiconview.h"

using webpage::Count;
using webpage::Has;
using webpage::Page;

namespace {

// A view that notes which parts the frame called, in order.
class TraceView : public zqwView {
 public:
  explicit TraceView(zqwRequest &r) : zqwView(r) {}
  // The frame asks for the title twice, in full for the TITLE element and in brief for the banner.
  // Two different marks show which form went where.
  void RenderTitle(bool brief) override {
    request << (brief ? "[brief title]"_html : "[title]"_html);
  }
  int RenderUpdateOK() override {
    request << "[updates]\n"_html;
    return 1;
  }
  void RenderContent() override { request << "[content]\n"_html; }
};

// A missing part is reported here, but the test goes on. The result is then npos, the largest
// size_t, so an order check that uses it means nothing once this one has failed.
size_t At(const std::string &s, const std::string &part) {
  size_t at = s.find(part);
  EXPECT_NE(at, std::string::npos) << part;
  return at;
}

TEST(PageFrame, AViewThatOverridesNothingIsTheWholeFrame) {
  Page p("/@md=d@//depot/a/?ac=77");
  p.V().Render();
  std::string out = p.Output();
  // rfind with position 0 can match only at the very start, which makes this a "begins with"
  // check. Nothing may come before the status line.
  EXPECT_EQ(out.rfind("HTTP/1.0 200 OK\nServer: ZQWeb/2001.1/LINUX24X86/25842\n"
                      "Content-Type: text/html\n\n<!DOCTYPE",
                      0),
            0u)
      << out;
  EXPECT_EQ(Count(out, "HTTP/1.0 200 OK\n"), 1) << out;
  EXPECT_TRUE(Has(out, "  <TITLE>ZQWeb - </TITLE>\n"));
  EXPECT_TRUE(Has(out, "  <BASE HREF=\"http://webhost:8080/"));
  // Banner, mini menu, footer in order with nothing between them.
  size_t info = At(out, "<!-- END INFO PANE -->\n");
  size_t menu = At(out, "<!-- BEGIN MENU BAR PANE -->");
  size_t menuEnd = At(out, "<!-- END MENU BAR PANE -->\n");
  size_t foot = At(out, "<P>\n  <HR WIDTH=\"100%\" SIZE=\"1\">");
  // The end of one marker is the start of the next, so the default hooks wrote nothing between
  // them. A search for each marker alone would not show this.
  EXPECT_EQ(info + strlen("<!-- END INFO PANE -->\n"), menu);
  EXPECT_EQ(menuEnd + strlen("<!-- END MENU BAR PANE -->\n"), foot);
  EXPECT_TRUE(Has(out, "</P>\n</BODY>\n</HTML>\n"));
  // The mini menu's help is the path browser's.
  EXPECT_TRUE(Has(out, "pathbrowser?ac=21"));
}

TEST(PageFrame, PartsComeInOrderAndRecentActivityOnlyWhenAskedFor) {
  {
    // "ra=s" in the state section is what turns the updates part on; the second page below differs
    // only in lacking it.
    Page p("/@md=d&ra=s@//depot/?ac=77");
    // The view writes through the page's request, so the page is declared first and outlives it.
    TraceView v(p.R());
    v.Render();
    std::string out = p.Output();
    EXPECT_TRUE(Has(out, "<TITLE>ZQWeb - [title]</TITLE>"));
    EXPECT_TRUE(Has(out, "[brief title]"));  // in the banner
    size_t info = At(out, "<!-- END INFO PANE -->"), upd = At(out, "[updates]"),
           menu = At(out, "<!-- BEGIN MENU BAR PANE -->"), content = At(out, "[content]"),
           foot = At(out, "<HR WIDTH");
    EXPECT_LT(info, upd);
    EXPECT_LT(upd, menu);
    EXPECT_LT(menu, content);
    EXPECT_LT(content, foot);
  }
  {
    Page p("/@md=d@//depot/?ac=77");
    TraceView v(p.R());
    v.Render();
    // TraceView writes its mark whenever it is called, so a missing mark shows that the frame did
    // not call RenderUpdateOK.
    EXPECT_FALSE(Has(p.Output(), "[updates]"));
  }
}

TEST(PageFrame, ErrorsAreRedAndEscaped) {
  Page p("/?ac=77");
  // RenderError is called without Render, so the output is the message line alone, with neither
  // header nor frame around it.
  p.V().RenderError("a<b");
  EXPECT_EQ(p.Output(), "<FONT COLOR=red>a&lt;b</FONT>\n");
  EXPECT_TRUE(zqwView::HasDirPattern("//depot/..."));
  EXPECT_TRUE(zqwView::HasDirPattern("*.c"));
  EXPECT_FALSE(zqwView::HasDirPattern("//depot/a"));
}

TEST(PageFrame, TheBannerNamesTheModeAndEscapesItsValues) {
  {
    Page p("/?ac=77");
    // The client is set before Render, because the banner takes its values while it is being
    // written.
    p.api.SetClient("w<s>");
    p.V().Render();
    std::string out = p.Output();
    EXPECT_TRUE(Has(out, "ZQWeb Helper</FONT>"));
    EXPECT_TRUE(Has(out, "User         </FONT><br>"));
    EXPECT_TRUE(Has(out, ">alice</FONT>"));
    EXPECT_TRUE(Has(out, ">w&lt;s&gt;</FONT>"));
    EXPECT_FALSE(Has(out, "w<s>"));
    EXPECT_TRUE(Has(out, ">127.0.0.1:1666</FONT>"));
    EXPECT_TRUE(Has(out, "/logoIcon?ac=20\" HEIGHT=\"29\" WIDTH=\"150\" BORDER=\"0\""));
  }
  {
    Page p("/?ac=77", webpage::Access(1, 1));
    p.V().Render();
    std::string out = p.Output();
    EXPECT_TRUE(Has(out, "ZQWeb Viewer</FONT>"));
    // The blanks are part of the banner's label, so this check looks for that label and not for
    // the word "User" elsewhere on the page.
    EXPECT_FALSE(Has(out, "User         "));
  }
}

TEST(ErrorPages, BarePagesHaveOnlyTheMessage) {
  // The frame is expected exactly when the page is not bare. Comparing Has with this flag checks
  // both directions with the same lines: a bare page must lack the panes and a framed one must
  // have them.
  struct {
    bool bare;
    bool frame;
  } cases[] = {{false, true}, {true, false}};
  for (auto &c : cases) {
    Page p("/?ac=100");
    zqwErrorView v(p.R(), StrRef("no <way> & back"), c.bare);
    v.Render();
    std::string out = p.Output();
    EXPECT_TRUE(Has(out, "<TITLE>ZQWeb - Error</TITLE>"));
    // The message is given with raw "<", ">" and "&" and must arrive escaped once, inside the
    // content table, for bare and framed pages alike.
    EXPECT_TRUE(Has(out,
                    "<!-- BEGIN ERROR CONTENT -->\n<TABLE BORDER=\"0\">\n  <TR>\n    <TD>\n"
                    "<FONT COLOR=red>no &lt;way&gt; &amp; back</FONT>    </TD>\n"));
    EXPECT_EQ(Has(out, "INFO PANE"), c.frame);
    EXPECT_EQ(Has(out, "MENU BAR PANE"), c.frame);
    EXPECT_EQ(Has(out, "<HR WIDTH"), c.frame);
    if (c.frame) {
      EXPECT_TRUE(Has(out, "trouble?ac=21"));
    }
  }
}

TEST(ErrorPages, AHelpTopicAddsItsPageWithoutTheNavigationBar) {
  Page p("/?ac=100");
  // The fourth argument names a help topic whose text follows the message. A name without a page,
  // as in the second half, is itself written there, escaped.
  zqwErrorView v(p.R(), StrRef("x"), true, "auth");
  v.Render();
  std::string out = p.Output();
  EXPECT_TRUE(Has(out, "<H2>Signing in</H2>"));
  EXPECT_FALSE(Has(out, "[<A HREF=\"quickstart?ac=21\">Getting Started</A>]"));

  Page q("/?ac=100");
  zqwErrorView w(q.R(), StrRef("x"), true, "no<such>");
  w.Render();
  EXPECT_TRUE(Has(q.Output(), "<!-- END ERROR CONTENT -->\nno&lt;such&gt;"));
}

TEST(ErrorPages, TheChallengeHasTheRealmAndNoFrame) {
  Page p("/?ac=99");
  zqwAuthView v(p.R());
  v.Render();
  std::string out = p.Output();
  // The status and the WWW-Authenticate line are what make a browser ask for a name and password.
  // They have to stand in the header, before the blank line that starts the body.
  EXPECT_EQ(out.rfind("HTTP/1.0 401 Authenticate\nWWW-Authenticate: Basic realm=\"ZQWeb\"\n"
                      "Content-Type: text/html\n\n<HTML>\n",
                      0),
            0u);
  EXPECT_TRUE(Has(out,
                  "    Please enter your Ostrand user name and password.\n"
                  "    If you have no Ostrand password, you may leave it\n    blank.\n"));
  EXPECT_FALSE(Has(out, "INFO PANE"));
}

// The icons with their sizes and exact lengths.
const struct {
  const char *name;
  // The length is the exact number of bytes. A change to an icon's data has to be repeated here,
  // or the length check fails.
  int width, height, length;
} kIcons[] = {
    {"addIcon", 9, 12, 104},         {"bangIcon", 8, 8, 61},
    {"deleteIcon", 9, 12, 106},      {"editIcon", 9, 12, 107},
    {"headdeletedIcon", 9, 12, 110}, {"lockedIcon", 9, 12, 106},
    {"resolveIcon", 9, 12, 106},     {"subdirIcon", 9, 12, 100},
    {"syncIcon", 9, 12, 107},        {"syncedIcon", 9, 12, 101},
    {"theiropenIcon", 9, 12, 108},   {"theirlockIcon", 9, 12, 109},
    {"branchIcon", 9, 12, 107},      {"integIcon", 9, 12, 105},
    {"syncednoneIcon", 9, 12, 106},  {"unmappedIcon", 9, 12, 842},
    {"blankIcon", 1, 1, 85},         {"logoIcon", 150, 29, 2052},
    {"runsyncnIcon", 24, 20, 118},   {"runresolveIcon", 24, 20, 161},
    {"runsubmitIcon", 24, 20, 137},  {"runlockIcon", 24, 20, 159},
    {"runrevertIcon", 24, 20, 161},  {"hidefilesIcon", 24, 20, 120},
    {"showfilesIcon", 24, 20, 137},  {"hiderecentIcon", 24, 20, 144},
    {"showrecentIcon", 24, 20, 164}, {"editclientIcon", 24, 20, 161},
    {"runsyncIcon", 24, 20, 130},    {"returnIcon", 24, 20, 165},
    {"runeditIcon", 24, 20, 159},    {"rundeleteIcon", 24, 20, 152},
    {"rundiffIcon", 24, 20, 159},    {"showtextIcon", 24, 20, 144},
    {"rununlockIcon", 24, 20, 159},  {"showfilelogIcon", 24, 20, 172},
    {"showextlogIcon", 24, 20, 190}, {"showviewIcon", 24, 20, 170},
    {"launcheditIcon", 24, 20, 988},
};

// Walks a GIF's blocks: answers whether it is one well-formed GIF89a image
// that ends exactly at its trailer.
bool WellFormedGif(const unsigned char *d, int n, int *w, int *h) {
  // The signature takes 6 bytes and the screen descriptor 7, and at least the trailer must follow.
  // This check comes first because bytes up to d[10] are read right after it.
  if (n < 14 || memcmp(d, "GIF89a", 6)) return false;
  *w = d[6] | d[7] << 8;
  *h = d[8] | d[9] << 8;
  // The top bit of d[10] says that a colour table follows, and the low three bits give its size: 2
  // << n colours of 3 bytes each. With n = 1 that is 12 bytes, so the first block starts at 25.
  int i = 13 + ((d[10] & 0x80) ? 3 * (2 << (d[10] & 7)) : 0);
  int images = 0;
  while (i < n) {
    // The trailer must be the last byte, so both bytes left over behind it and a second image make
    // the answer false.
    if (d[i] == 0x3b) return i + 1 == n && images == 1;
    if (d[i] == 0x21) {
      // Steps over the introducer and the label of an extension. What follows is a chain of data
      // sub-blocks, skipped by the loop that images share.
      i += 2;
    } else if (d[i] == 0x2c) {
      // An image descriptor is 10 bytes long and one byte with the code size follows it. All 11
      // must be there before they are read.
      if (i + 11 > n) return false;
      // The image has to be as large as the whole screen.
      if ((d[i + 5] | d[i + 6] << 8) != *w || (d[i + 7] | d[i + 8] << 8) != *h) return false;
      i += 11;
      images++;
    } else {
      return false;
    }
    while (i < n && d[i]) i += d[i] + 1;
    // Each sub-block starts with its length, and a length of zero ends the chain. This steps over
    // that zero to the next block.
    i++;
  }
  // The data ran out before a trailer was met, as happens with a table entry that was cut short.
  return false;
}

TEST(Icons, EveryIconIsAGifOfItsSizeAndExactLength) {
  for (auto &c : kIcons) {
    const zqwIcon *icon = zqwIconView::Find(StrRef(c.name));
    ASSERT_NE(icon, nullptr) << c.name;
    EXPECT_EQ(icon->length, c.length) << c.name;
    int w, h;
    EXPECT_TRUE(WellFormedGif(icon->bytes, icon->length, &w, &h)) << c.name;
    EXPECT_EQ(w, c.width) << c.name;
    EXPECT_EQ(h, c.height) << c.name;
  }
  // The loop above finds only icons that are listed here. The count also catches one that was
  // added to the view but not to this table.
  EXPECT_EQ(zqwIconView::kIconCount, (int)(sizeof kIcons / sizeof kIcons[0]));
  EXPECT_EQ(zqwIconView::Find(StrRef("ADDICON")), nullptr);
  EXPECT_EQ(zqwIconView::Find(StrRef("addicon")), nullptr);
}

TEST(Icons, TheAnswerCarriesTheBytesWithTheirLength) {
  Page p("/runsyncIcon?ac=20");
  zqwIconView v(p.R());
  v.Render();
  std::string out = p.Output();
  std::string head = "HTTP/1.0 200 OK\nContent-Type: image/gif\nContent-Length: 130\n\n";
  ASSERT_EQ(out.rfind(head, 0), 0u) << out.substr(0, 80);
  // The total size shows that nothing was added after the image, no newline and no page footer.
  // The output is counted as a std::string, so NUL bytes in the image do not shorten it.
  EXPECT_EQ(out.size(), head.size() + 130);
  EXPECT_EQ(out.substr(head.size(), 6), "GIF89a");
}

TEST(Icons, AnUnknownNameIsNotFound) {
  // A name in the wrong case, an unknown name and an empty one are all treated alike.
  for (const char *url : {"/RunsyncIcon?ac=20", "/nothing?ac=20", "/?ac=20"}) {
    Page p(url);
    zqwIconView v(p.R());
    v.Render();
    std::string out = p.Output();
    EXPECT_EQ(out.rfind("HTTP/1.0 404 Not Found\n", 0), 0u) << url;
    // A second status line would mean that a normal answer was begun as well.
    EXPECT_EQ(Count(out, "HTTP/1.0"), 1);
  }
}

using webtest::kHelpTopics;

TEST(Help, EveryTopicHasItsPageWithTheNavigationBar) {
  const char *nav =
      "[<A HREF=\"quickstart?ac=21\">Getting Started</A>] [<A HREF=\"howto?ac=21\">How "
      "To...</A>] [<A HREF=\"tips?ac=21\">Browser Tips</A>] [<A "
      "HREF=\"defs?ac=21\">Glossary</A>] [<A HREF=\"roadmap?ac=21\">Road Map</A>]";
  for (const char *t : kHelpTopics) {
    StrRef topic(t);
    const char *text = zqwHelpView::GetHelpText(&topic);
    ASSERT_NE(text, nullptr) << t;
    EXPECT_TRUE(Has(text, nav)) << t;
    // The navigation bar is the first line.
    EXPECT_LT(std::string(text).find(nav), std::string(text).find('\n')) << t;
    std::string url = std::string("/") + t + "?ac=21";
    Page p(url);
    zqwHelpView v(p.R());
    v.Render();
    std::string out = p.Output();
    EXPECT_TRUE(Has(out, "<!-- BEGIN HELP CONTENT -->\n" + std::string(text)));
    EXPECT_FALSE(Has(out, "Internal help file missing")) << t;
    EXPECT_TRUE(Has(out, "<TITLE>ZQWeb - Help</TITLE>"));
    // The help pages' menu has no Help button.
    EXPECT_FALSE(Has(out, "&nbsp;Help&nbsp;")) << t;
  }
  // The loop checks that each listed topic has a page; the equal count shows that the view has no
  // page the list lacks.
  EXPECT_EQ(zqwHelpView::kTopicCount, (int)(sizeof kHelpTopics / sizeof kHelpTopics[0]));
}

TEST(Help, EveryLinkOfAHelpPageLeadsToATopic) {
  // This goes through the view's own table, so the links of a newly added page are checked without
  // a change here.
  for (int i = 0; i < zqwHelpView::kTopicCount; i++) {
    std::string text = zqwHelpView::kTopics[i].text;
    for (size_t at = text.find("HREF=\""); at != std::string::npos;
         at = text.find("HREF=\"", at + 1)) {
      // Each link must end in "?ac=21" and a quote. One of another form either finds no such end,
      // or runs on to the next link's and gives a name that no topic has.
      size_t end = text.find("?ac=21\"", at);
      ASSERT_NE(end, std::string::npos) << zqwHelpView::kTopics[i].topic;
      // Six is the length of HREF=" and so the offset of the name: HREF="tips?ac=21" gives "tips".
      std::string name = text.substr(at + 6, end - at - 6);
      StrRef topic(name.c_str());
      EXPECT_NE(zqwHelpView::GetHelpText(&topic), nullptr) << name;
    }
  }
}

TEST(Help, AnUnknownTopicShowsTheMissingLine) {
  // The name comes from the URL and is decoded before it is escaped for the page: "%3Cb%3E"
  // becomes "<b>" and is shown as "&lt;b&gt;". An empty name still gives the line, with nothing
  // after the colon.
  struct {
    const char *url, *line;
  } cases[] = {
      {"/Auth?ac=21", "<FONT COLOR=red>Internal help file missing for: Auth</FONT>"},
      {"/trouble?ac=21", "<FONT COLOR=red>Internal help file missing for: trouble</FONT>"},
      {"/?ac=21", "<FONT COLOR=red>Internal help file missing for: </FONT>"},
      {"/%3Cb%3E?ac=21", "<FONT COLOR=red>Internal help file missing for: &lt;b&gt;</FONT>"},
  };
  for (auto &c : cases) {
    Page p(c.url);
    zqwHelpView v(p.R());
    v.Render();
    EXPECT_TRUE(Has(p.Output(), c.line)) << c.url;
  }
  EXPECT_EQ(zqwHelpView::GetHelpText(nullptr), nullptr);
}

}  // namespace
