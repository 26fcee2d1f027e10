// The pane framework and the panes of fixed blocks, form records and plain
// output, fed the way the client library feeds them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "client/fakeserver.h"
#include "testutil.h"
#include "web/webpage.h"
#include "zqwchangepanes.h"
#include "zqwfilepane.h"
#include "zqwformpanes.h"
#include "zqwinfopane.h"
#include "zqwlistpanes.h"
#include "zqwmenupane.h"
#include "zqwpane.h"
#include "zqwspecpane.h"
#include "zqwtextpanes.h"

using webpage::Count;
using webpage::Has;
using webpage::Page;
using webpage::Record;

namespace {

// A pane that notes its steps.
class StepPane : public zqwPane {
 public:
  // The name given to the base class is the one that appears in the frame comments, as in BEGIN
  // STEP PANE.
  StepPane(zqwView &v, zqwRequest &r) : zqwPane(v, r, "STEP") {}
  void Begin() override { request << "[begin]"_html; }
  void End() override { request << "[end]"_html; }
  // The literals marked _html go out as they are, while the plain pointer is escaped by the
  // request. That is why "a<b" comes out as a&lt;b between unescaped brackets.
  void RenderText(const char *t) override { request << "[text:"_html << t << "]"_html; }
};

// Sets e to one message of that severity and generic code; the message
// records stay for the test program's life.
void Err(Error &e, ErrorSeverity sev, int generic, const char *text) {
  // The records are kept in a deque because its elements stay where they are when it grows at the
  // end, and Set is handed a reference to the newest one.
  static std::deque<ErrorId> ids;
  // Severity sits above bit 28 and the generic code above bit 16: generic 33 adds 0x210000. The
  // test cases below choose the pane's reaction through these two fields alone.
  ids.push_back({(int)(((unsigned)sev << 28) | ((unsigned)generic << 16)), text});
  e.Set(ids.back());
}

// A pane begins with its first output, or in Finished if there was none, and Finished makes it
// ready for another command. Two calls of Finished therefore give two complete frames, the second
// without text.
TEST(PaneFramework, StepsAndFrameComments) {
  Page p("/?ac=77");
  {
    StepPane pane(p.V(), p.R());
    pane.OutputText("", 0);  // Begin, no text
    pane.OutputText("a<b", 3);
    pane.Finished();
    pane.Finished();  // a command with no output still begins and ends
  }
  EXPECT_EQ(p.Output(),
            "<!-- BEGIN STEP PANE -->\n[begin][text:a&lt;b][end]<!-- END STEP PANE -->\n"
            "<!-- BEGIN STEP PANE -->\n[begin][end]<!-- END STEP PANE -->\n");
}

TEST(PaneFramework, ErrorsBySeverityAndGenericCode) {
  struct {
    // A quiet pane drops information and warnings but not failures. The error is fatal for the
    // page when its severity is E_FATAL or when a failure has generic code 33, 36 or 38; a failure
    // with generic code 0 writes nothing even when the pane is not quiet.
    ErrorSeverity sev;
    int generic;
    bool quiet;
    const char *shown;  // null: nothing written
    int fatal;
  } cases[] = {
      {E_FAILED, 0, false, nullptr, 0},
      {E_FAILED, 5, false, "bad &lt;x&gt;", 0},
      {E_FAILED, 33, false, "bad &lt;x&gt;", 1},
      {E_FAILED, 38, false, "bad &lt;x&gt;", 1},
      {E_FAILED, 36, false, "bad &lt;x&gt;", 1},
      {E_FATAL, 5, true, "bad &lt;x&gt;", 1},
      {E_WARN, 17, false, "bad &lt;x&gt;", 0},
      {E_WARN, 17, true, nullptr, 0},
      {E_INFO, 0, true, nullptr, 0},
  };
  for (auto &c : cases) {
    Page p("/?ac=77");
    int fatal;
    {
      zqwPane pane(p.V(), p.R());
      Error e;
      Err(e, c.sev, c.generic, "bad <x>");
      pane.DoHandleError(&e, c.quiet);
      // Taken while the pane still exists, since the flag belongs to the pane and the output is
      // read after it is gone.
      fatal = pane.FatalError();
    }
    std::string out = p.Output();
    // The whole output is compared, not a part of it, so stray markup around the message or around
    // a dropped one would fail the case.
    if (c.shown)
      EXPECT_EQ(out, "<BR>\n<FONT COLOR=red>" + std::string(c.shown) + "\n</FONT><BR>\n")
          << c.generic;
    else
      EXPECT_EQ(out, "") << c.generic;
    EXPECT_EQ(fatal, c.fatal) << c.generic;
  }
}

// An ordinary pane writes its first error and drops those that follow, whichever of the two
// methods brings them. The command pane shows them all, each as an entry of its own in the
// definition list.
TEST(PaneFramework, OnlyTheFirstErrorUnlessThePaneShowsAll) {
  Page p("/?ac=77");
  {
    zqwPane pane(p.V(), p.R());
    pane.RenderError("one", true);
    pane.RenderError("two", true);
    pane.RenderErrorList("three", true);
  }
  EXPECT_EQ(p.Output(), "<BR>\n<FONT COLOR=red>one</FONT><BR>\n");
  Page q("/?ac=7");
  {
    // The status pane has to report everything a command said, as one command can fail for several
    // files, so here the second error must survive.
    zqwCmdPane pane(q.V(), q.R(), "client -i");
    pane.RenderError("one", true);
    pane.RenderError("two", true);
  }
  std::string out = q.Output();
  EXPECT_TRUE(Has(out, "  <DD><FONT COLOR=red>one</FONT>\n  <DD><FONT COLOR=red>two</FONT>\n"));
}

TEST(PaneFramework, TheMissingClientLinksToItsForm) {
  Page p("/@md=d@//depot/a/?ac=30");
  {
    zqwPane pane(p.V(), p.R());
    Error e;
    // The part of the message after the dash, advice for a command line, is replaced by a link to
    // the client form. The client's name contains brackets to show that it is escaped although the
    // link beside it is real markup.
    Err(e, E_FAILED, 2, "Client 'x<y>' unknown - use 'client' command to create it.");
    pane.DoHandleError(&e, true);
  }
  std::string out = p.Output();
  EXPECT_TRUE(Has(out, "<FONT COLOR=red>Client 'x&lt;y&gt;' unknown - click <A HREF=\"/@"));
  EXPECT_TRUE(Has(out, "@//?ac=75\">here</A> to create it.</FONT>")) << out;
}

TEST(PaneFramework, APasswordFailureIsShownEvenWithoutAuthentication) {
  // The same message goes through both halves of the test, so the differences in the output come
  // from the access alone.
  const char *msg = "Ostrand password (ZQPASSWD) invalid or unset.";
  {
    Page p("/@md=d@//depot/a?ac=22");
    int fatal;
    {
      zqwPane pane(p.V(), p.R());
      Error e;
      Err(e, E_FAILED, 36, msg);
      pane.DoHandleError(&e, true);
      fatal = pane.FatalError();
    }
    std::string out = p.Output();
    EXPECT_EQ(fatal, 1);
    // The retry link is the page's own address with pw added, so that a successful login leads
    // back to the page that was asked for. A second link leads to the help on authentication.
    EXPECT_TRUE(Has(out,
                    "invalid or unset.\nClick <A HREF=\"a?ac=22&amp;pw\">here</A> to "
                    "re-enter username and password, or click <A HREF=\"/@"))
        << out;
    EXPECT_TRUE(Has(out, "@//auth?ac=21\">here</A> for help.</FONT>")) << out;
  }
  // With the second access flag set, browse-only or not, the failure is still shown but is not
  // fatal, and there is no offer to enter another password.
  for (int browse : {0, 1}) {
    Page p("/?ac=30", webpage::Access(browse, 1));
    int fatal;
    {
      zqwPane pane(p.V(), p.R());
      Error e;
      Err(e, E_FAILED, 36, msg);
      pane.DoHandleError(&e, true);
      fatal = pane.FatalError();
    }
    std::string out = p.Output();
    EXPECT_EQ(fatal, 0);
    EXPECT_TRUE(Has(out, "<FONT COLOR=red>Ostrand password (ZQPASSWD) invalid or unset."));
    EXPECT_FALSE(Has(out, "re-enter"));
  }
}

// The amount written is counted for the whole request, while the note that the warning was given
// belongs to one pane. Each pane that meets the limit therefore warns once for itself.
TEST(PaneFramework, TheContentWarningOncePerPane) {
  Page p("/@pc=1@//depot/?ac=30");
  {
    zqwPane first(p.V(), p.R());
    EXPECT_EQ(first.CheckContentLimit(), 0);
    // 1100 bytes are more than the one K byte that pc=1 allows. They are written straight to the
    // request, past the pane, and the pane's check still sees them.
    std::string big(1100, 'x');
    p.R() << big.c_str();
    EXPECT_EQ(first.CheckContentLimit(), 1);
    // The answer is again 1, so the caller keeps stopping, but no second warning is written.
    EXPECT_EQ(first.CheckContentLimit(), 1);
    zqwPane second(p.V(), p.R());
    EXPECT_EQ(second.CheckContentLimit(), 1);
  }
  std::string out = p.Output();
  // Three checks reported the limit, two by the first pane and one by the second, and that makes
  // two warnings.
  EXPECT_EQ(Count(out,
                  "WARNING: page content limit exceeded: data on this page has been "
                  "truncated!<BR>Click <A HREF=\""),
            2);
  EXPECT_TRUE(Has(out, "@//?ac=79\">here</A> to change the page content limit."));
}

TEST(PaneFramework, OldServersAreNamed) {
  // The two values lie on either side of the boundary: a server that announces 7 is refused as too
  // old, one that announces 8 is served.
  for (const char *server2 : {"7", "8"}) {
    FakeServer srv;
    // The script waits for the command, sends one error text to the client and then releases it.
    // The protocol levels in the list are what the fake server announces, and they are what the
    // pane judges by.
    srv.Start(
        [](FakeServer &s) {
          s.Expect("user-x");
          s.Call("client-OutputError", {{"data", "x<"}});
          s.Release();
        },
        {"server=3", std::string("server2=") + server2});
    Page p("/?ac=77");
    // The port must be set before Init, which opens the connection.
    p.api.SetPort(srv.Port());
    Error e;
    p.api.Init(&e);
    ASSERT_FALSE(e.Test());
    int fatal;
    {
      zqwPane pane(p.V(), p.R());
      // The command is started with the pane as its receiver, and zqWait lets it run to its end.
      // Both must happen inside the block: the replies go to the pane, and its fatal flag has its
      // final value after the wait.
      p.R().zq("x", 0, nullptr, &pane);
      p.R().zqWait();
      fatal = pane.FatalError();
    }
    p.api.Final(&e);
    std::string out = p.Output();
    // From the old server the page shows the fixed notice and the error is fatal. From the newer
    // one the text of the error itself appears, escaped, and the page can go on.
    if (!strcmp(server2, "7")) {
      EXPECT_TRUE(Has(out, zqwPane::kOldServer));
      EXPECT_EQ(fatal, 1);
    } else {
      EXPECT_TRUE(Has(out, "<FONT COLOR=red>x&lt;</FONT>"));
      EXPECT_EQ(fatal, 0);
    }
  }
}

// The first case compares the complete header. The others check its parts, because their links to
// higher directories carry the encoded settings of the page.
TEST(PaneFramework, DepotPathHeaders) {
  struct {
    const char *url, *path;
    bool isFile;
    const char *want;
  } cases[] = {
      {"/@md=d@//?ac=83", "//", false, "<b><A HREF=\"?ac=83\">//</A>...</b>\n"},
      {"/@md=d@//depot/a/?ac=83", "//depot/a/", false, nullptr},
      {"/@md=d&cdf=//depot/a/f@//depot/a/f?ac=22", "//depot/a/f<x>", true, nullptr},
  };
  for (auto &c : cases) {
    Page p(c.url);
    {
      zqwPane pane(p.V(), p.R());
      // The path comes from the argument and not from the address, which lets the file case add
      // "<x>" to the name and see it escaped. The last part of a file's path is plain text, not a
      // link.
      pane.OutputDirectoryHeader(c.path, c.isFile, false);
    }
    std::string out = p.Output();
    if (c.want) {
      EXPECT_EQ(out, c.want);
      continue;
    }
    EXPECT_TRUE(Has(out, ">//</A>")) << out;
    EXPECT_TRUE(Has(out, "?ac=83\">depot</A>/")) << out;
    if (c.isFile) {
      EXPECT_TRUE(Has(out, "?ac=83\">a</A>/f&lt;x&gt;</b>\n")) << out;
      // Every directory of a file is a link with its own path.
      EXPECT_TRUE(Has(out, "@//depot/a/?ac=83\">a</A>")) << out;
    } else {
      // The page's own directory is linked by its query alone: a relative address that starts with
      // a question mark keeps the path of the current page.
      EXPECT_TRUE(Has(out, "<A HREF=\"?ac=83\">a</A>/...</b>\n")) << out;
    }
  }
}

TEST(PaneFramework, WorkspaceHeaders) {
  {
    Page p("/@md=w&wr=/ws/@/ws/src/lib/?ac=83");
    {
      zqwPane pane(p.V(), p.R());
      // The root is a single link, however many directories it has, and each directory below it
      // gets its own: /ws/ first, then src and lib.
      pane.OutputRootedDirectoryHeader("/ws/src/lib/", false, false);
    }
    std::string out = p.Output();
    EXPECT_TRUE(Has(out, "\">/ws/</A>")) << out;
    EXPECT_TRUE(Has(out, "\">src</A>/")) << out;
    EXPECT_TRUE(Has(out, "\">lib</A>/...</b>\n")) << out;
  }
  {
    Page p("/@md=w&wr=/ws/@/elsewhere/x/?ac=83");
    {
      zqwPane pane(p.V(), p.R());
      // A path outside the root /ws/ gets no links, as there is no root to start them from. It is
      // written as escaped text, followed by the message about the root.
      pane.OutputRootedDirectoryHeader("/elsewhere/<x>/", false, false);
    }
    EXPECT_EQ(p.Output(),
              "<b>/elsewhere/&lt;x&gt;/</b><BR>\n<BR>\n<FONT COLOR=red>Workspace root is unset or "
              "not in current path!</FONT><BR>\n");
  }
}

// Menus

TEST(MenuBar, LabelsOfTheCodes) {
  // A code has one label, or two where a browse-only page words it differently: 83 is "Path &
  // opened files" for a user with a workspace and "Path files" for a viewer. Codes without a menu
  // entry, 0 and 100 among them, give the fixed text and not a null pointer.
  struct {
    int code;
    bool browse;
    const char *label;
  } cases[] = {
      {83, false, "Path & opened files"},  {83, true, "Path files"},
      {100, false, "Unknown command"},     {31, false, "Sync..."},
      {70, false, "Launch editor"},        {43, false, "Submitted changelists"},
      {69, true, "Submitted changelists"}, {78, false, "Server Info"},
      {105, false, "Open for add..."},     {0, false, "Unknown command"},
  };
  for (auto &c : cases)
    EXPECT_STREQ(zqwMenuPane::GetMenuItem((AllCommands)c.code, c.browse), c.label) << c.code;
  EXPECT_FALSE(zqwMenuPane::FromFileBrowser((AllCommands)56));
  EXPECT_FALSE(zqwMenuPane::FromFileBrowser((AllCommands)104));
  EXPECT_TRUE(zqwMenuPane::FromFileBrowser((AllCommands)98));
  EXPECT_TRUE(zqwMenuPane::FromFileBrowser((AllCommands)105));
}

// A view of a file page or of a directory page.
class KindView : public zqwView {
 public:
  // The flag is set directly in the constructor, so a test can pick the kind of page without
  // building one of the real views and their commands.
  KindView(zqwRequest &r, int file) : zqwView(r) { fromFileBrowser = file; }
};

std::string Menu(const std::string &url, int file, MenuType type,
                 zqwAccess access = webpage::Access()) {
  Page p(url, access);
  {
    KindView v(p.R(), file);
    // The last argument is the page that the help link starts from, as the mini menu shows with
    // pathbrowser?ac=21.
    zqwMenuPane menu(v, p.R(), type, "pathbrowser");
    // The menu runs no server command, so it is rendered at once, with no record and no Finished.
    menu.Render(nullptr);
  }
  return p.Output();
}

TEST(MenuBar, FullMenuOfTheDirectoryPage) {
  std::string out = Menu("/@md=d@//depot/a/?ac=30", 0, MT_FULL);
  EXPECT_TRUE(Has(out, "<!-- BEGIN MENU BAR PANE -->\n<TABLE CELLPADDING"));
  EXPECT_TRUE(
      Has(out, "<SELECT NAME=runValue SIZE=1>\n                <OPTION VALUE=31>Sync...\n"));
  // The directory page is asked for with ac=30, yet entry 61 is the one selected. On the file page
  // and in the mini menu below, the selected entry is the action in the address.
  EXPECT_TRUE(Has(out, "<OPTION VALUE=61 SELECTED>Files matching..."));
  EXPECT_TRUE(Has(out, "ACTION=\"?ac=84\">"));
  // The preview differs from the real sync by the flag -n in the link, and the ampersand in front
  // of it is escaped because the address stands in an attribute.
  EXPECT_TRUE(Has(out,
                  "\"...?ac=1&amp;fl=-n\"><IMG SRC=\"/runsyncnIcon?ac=20\" HEIGHT=\"20\" "
                  "WIDTH=\"24\" BORDER=\"0\" ALT=\"Preview sync to head revisions\">"))
      << out;
  EXPECT_TRUE(Has(out, "ALT=\"Hide files in current path\""));
  EXPECT_TRUE(Has(out, "&nbsp;Help&nbsp;"));
  EXPECT_TRUE(Has(out, "<FONT class=f2>TestBrowser/1.0 HTTP/1.0</FONT>"));
  EXPECT_TRUE(Has(out, "<!-- END MENU BAR PANE -->\n"));
}

// The viewer's menu is checked from both sides: the run menu, the icons of commands that write and
// the reports on a workspace are gone, while the reports a viewer may use remain.
TEST(MenuBar, BrowseOnlyOffersNothingThatWrites) {
  std::string out = Menu("/@md=d@//depot/a/?ac=30", 0, MT_FULL, webpage::Access(1, 1));
  EXPECT_FALSE(Has(out, "runValue"));
  for (const char *icon : {"runsyncIcon", "runsubmitIcon", "editclientIcon", "runlockIcon"})
    EXPECT_FALSE(Has(out, icon)) << icon;
  EXPECT_TRUE(Has(out, "<OPTION VALUE=83>Path files"));
  EXPECT_FALSE(Has(out, "<OPTION VALUE=56>"));  // not browsable
  EXPECT_TRUE(Has(out, "<OPTION VALUE=62>"));
  EXPECT_FALSE(Has(out, "<OPTION VALUE=75>"));
  EXPECT_TRUE(Has(out, "<OPTION VALUE=80>"));
}

TEST(MenuBar, FilePageOffersAddOnlyInWorkspaceMode) {
  // Here the page shows a file, so the view is marked as one and cdf repeats the file's path. In
  // depot mode there is no local file that could be added, hence no entry 105.
  std::string depot = Menu("/@md=d&cdf=//depot/f@//depot/f?ac=22", 1, MT_FULL);
  EXPECT_FALSE(Has(depot, "<OPTION VALUE=105>"));
  EXPECT_TRUE(Has(depot, "<OPTION VALUE=22 SELECTED>Filelog"));
  EXPECT_TRUE(Has(depot, "ALT=\"Return to file browser\""));
  EXPECT_TRUE(Has(depot, "\"f?ac=22&amp;fl=-i\">"));
  std::string ws = Menu("/@md=w&wr=/ws/&cdf=/ws/f@/ws/f?ac=104", 1, MT_FULL);
  EXPECT_TRUE(Has(ws, "<OPTION VALUE=105>Open for add..."));
  // A snapshot hides the run menu and the workspace reports.
  std::string snap = Menu("/@md=d&sr=5@//depot/f?ac=22", 1, MT_FULL);
  EXPECT_FALSE(Has(snap, "runValue"));
  // Entry 65 is tied to the workspace and disappears in a snapshot, while 64 reads from the depot
  // and stays.
  EXPECT_FALSE(Has(snap, "<OPTION VALUE=65>"));
  EXPECT_TRUE(Has(snap, "<OPTION VALUE=64>"));
}

TEST(MenuBar, MiniMenus) {
  std::string mini = Menu("/@md=d@//depot/?ac=77", 0, MT_MINI);
  EXPECT_TRUE(Has(mini, "BORDER=\"0\" WIDTH=\"100%\" >"));
  EXPECT_TRUE(Has(mini, "<OPTION VALUE=77 SELECTED>Label List"));
  EXPECT_FALSE(Has(mini, "runValue"));
  EXPECT_TRUE(Has(mini, "ALT=\"Return to path browser\""));
  EXPECT_TRUE(Has(mini, "pathbrowser?ac=21\">&nbsp;Help&nbsp;</A></FONT></TD>"));
  // The help page uses the variant without the Help link, since the link would lead back to the
  // page itself.
  std::string help = Menu("/@md=d@/help?ac=21", 0, MT_NOHELP);
  EXPECT_FALSE(Has(help, "&nbsp;Help&nbsp;"));
}

// Forms

const char kClientDef[] =
    "Client;code:301;rq;ro;len:32;;Update;code:302;type:date;ro;len:20;;"
    "Owner;code:304;len:32;;Description;code:306;type:text;len:128;;"
    "Root;code:305;rq;type:line;len:64;;Options;code:309;type:line;len:64;;"
    "LineEnd;code:310;type:select;len:12;val:local/unix/mac/win;;"
    "View;code:311;type:wlist;words:2;len:64;;";

// Root and options vary between the tests and the other fields are fixed. The owner and the
// description contain brackets and ampersands, so each form built from this also tests the
// escaping.
std::string ClientForm(const std::string &root, const std::string &options) {
  // The text form of a spec: a field name with a colon, a tab and the value, with a blank line
  // between fields. Values of several lines, such as the view, follow on lines that start with a
  // tab.
  return "Client:\tws2\n\nUpdate:\t2001/07/09 10:11:12\n\nOwner:\ta<b>&c\n\n"
         "Description:\n\tCreated by <me> & you.\n\nRoot:\t" +
         root + "\n\nOptions:\t" + options +
         "\n\nLineEnd:\tunix\n\nView:\n\t//depot/... //ws2/...\n";
}

template <class P>
std::string Feed(const std::string &url, StrBufDict rec, zqwAccess access = webpage::Access()) {
  // The record is taken by value because OutputStat wants a pointer it may write through, and the
  // callers pass temporaries.
  Page p(url, access);
  {
    P pane(p.V(), p.R());
    pane.OutputStat(&rec);
    pane.Finished();
  }
  return p.Output();
}

// The form of another client than the page's own ws, shown for reading. The specdef in the record
// says which fields exist and how each is drawn, and the data holds their values.
TEST(SpecPanes, TheClientFormReadOnly) {
  std::string out = Feed<zqwClientPane>(
      "/@md=d@//ws2?ac=15", Record({{"specdef", kClientDef},
                                    {"data", ClientForm("/home/a b",
                                                        "noallwrite clobber nocompress crlf locked "
                                                        "nomodtime")}}));
  EXPECT_TRUE(Has(out, "<!-- BEGIN SPEC PANE -->\n<TABLE BORDER=\"0\">\n"));
  // The seconds are cut off: 10:11:12 is shown as 10:11.
  EXPECT_TRUE(Has(out, "    <TD><B>Update</A>:</B></TD>\n    <TD>2001/07/09 10:11</TD>\n"));
  EXPECT_TRUE(Has(out, "<TD>a&lt;b&gt;&amp;c</TD>"));
  EXPECT_TRUE(Has(out, "Created by &lt;me&gt; &amp; you."));
  // Options are shown as sentences, and just those that change something: clobber and locked each
  // give one, while noallwrite, nocompress and nomodtime give none.
  EXPECT_TRUE(Has(out,
                  "    <TD>Sync overwrites writable unopened files<BR>Client spec "
                  "write-protected<BR>    </TD>\n"))
      << out;
  EXPECT_TRUE(Has(out, "//depot/... //ws2/...<BR>\n"));
  // ws2 is not the client the page works with, so a row offers to switch to it.
  EXPECT_TRUE(Has(out, "Switch to client <A HREF=\"ws2?ac=102\">ws2</A></TD>\n"));
  EXPECT_TRUE(Has(out, "</TABLE>\n<!-- END SPEC PANE -->\n"));
  // The own client has no switch row; after a switch it says so.
  std::string own = Feed<zqwClientPane>(
      "/@md=d@//ws?ac=15", Record({{"specdef", kClientDef}, {"data", ClientForm("/r", "")}}));
  EXPECT_FALSE(Has(own, "Switch"));
  std::string after = Feed<zqwClientPane>(
      "/@md=d@//ws?ac=103", Record({{"specdef", kClientDef}, {"data", ClientForm("/r", "")}}));
  EXPECT_TRUE(Has(after, "<TD COLSPAN=2>Switched to client ws.</TD>"));
}

// The same definition as an edit form. Each field type has its own control: a text box for a word,
// a text area for text and lists, a choice for LineEnd and check boxes for Options.
TEST(SpecPanes, TheClientFormToEdit) {
  std::string out = Feed<zqwClientEditPane>(
      "/@md=d@//?ac=75",
      Record({{"specdef", kClientDef},
              {"data", ClientForm("/r",
                                  "noallwrite noclobber nocompress nocrlf locked "
                                  "nomodtime")}}));
  EXPECT_TRUE(Has(out,
                  "<!-- BEGIN SPEC EDIT PANE -->\n<FORM METHOD=\"POST\" "
                  "ENCTYPE=\"application/x-www-form-urlencoded\" ACTION=\"?ac=7\">\n"));
  // A read-only required field is shown and carried back.
  EXPECT_TRUE(Has(out,
                  "      <TD>ws2</TD>\n    </TR>\n      <INPUT TYPE=hidden NAME=\"Client\" "
                  "VALUE=\"ws2\">\n"))
      << out;
  EXPECT_TRUE(Has(out, "NAME=\"Owner\" SIZE=32 VALUE=\"a&lt;b&gt;&amp;c\">"));
  EXPECT_TRUE(Has(out,
                  "<TEXTAREA NAME=\"Description\" ROWS=10 COLS=72>Created by &lt;me&gt; "
                  "&amp; you.\n"))
      << out;
  // The choices come from the definition, val:local/unix/mac/win, and the current value of the
  // form is the one marked as selected.
  EXPECT_TRUE(Has(out,
                  "          <OPTION>local\n          <OPTION SELECTED>unix\n"
                  "          <OPTION>mac\n"));
  // One box for each option, all with the field name Options, so the browser posts a list of the
  // checked ones.
  EXPECT_EQ(Count(out, "NAME=Options VALUE="), 7);
  EXPECT_TRUE(Has(out, "checked NAME=Options VALUE=\"locked\">"));
  EXPECT_TRUE(Has(out, "checked NAME=Options VALUE=\"nocrlf\">"));
  // Of the options in the form, locked and nocrlf are the ones whose boxes are checked; the others
  // are in their plain state and leave their boxes clear.
  EXPECT_EQ(Count(out, "checked "), 2);
  EXPECT_TRUE(Has(out, "<TEXTAREA NAME=\"View\" ROWS=6 COLS=72>//depot/... //ws2/...\n"));
  EXPECT_TRUE(Has(out, "<INPUT TYPE=submit VALUE=\"Save\">"));
  std::string six = Feed<zqwClientEditPane>(
      "/@md=d@//?ac=75", Record({{"specdef", kClientDef}, {"data", ClientForm("/r", "allwrite")}}));
  // These options have no word about crlf, and the form has six boxes; with nocrlf among the
  // options above there were seven.
  EXPECT_EQ(Count(six, "NAME=Options VALUE="), 6);
  EXPECT_EQ(Count(six, "        </TR>\n        <TR>\n"), 3);
}

// A generic edit form to test the framework's rules.
class PlainEditPane : public zqwSpecEditPane {
 public:
  PlainEditPane(zqwView &v, zqwRequest &r) : zqwSpecEditPane(v, r) {}
  // A nonzero answer keeps the field off the visible form. A required one such as Secret is then
  // still carried as a hidden input, since the server would miss it in the form that comes back.
  int IgnoreField(const char *t) override { return !strcmp(t, "Secret"); }
  // Zero means that the pane did not draw the field itself, which leaves the drawing to the rules
  // of the framework that this test is about.
  int CustomField(const char *, int, StrDict *) override { return 0; }
  void GetAction(StrBuf &title, StrBuf &url) override {
    title.Set("Plain");
    url.Set("?ac=8");
  }
};

TEST(SpecPanes, EditFormRules) {
  // Each field stands for one rule: a length above the widest box, no length at all, read-only
  // with no value, read-only but required, ignored but required, a list with no value and a
  // choice.
  const char *def =
      "Wide;len:100;;Open;;Fixed;ro;;Kept;ro;rq;;Secret;rq;;Empty;type:wlist;;"
      "Pick;type:select;val:a/b/c;;";
  std::string out = Feed<PlainEditPane>(
      "/?ac=76",
      Record({{"specdef", def}, {"data", "Wide:\tw\n\nKept:\tk<&\n\nSecret:\ts><\n\nPick:\tb\n"}}));
  // The box is no wider than 72 characters, though the definition allows 100. A field without a
  // length gets the same 72.
  EXPECT_TRUE(Has(out, "NAME=\"Wide\" SIZE=72 VALUE=\"w\">"));
  EXPECT_TRUE(Has(out, "NAME=\"Open\" SIZE=72 VALUE=\"\">"));
  EXPECT_FALSE(Has(out, "Fixed"));  // read-only and empty
  EXPECT_TRUE(Has(out, "<INPUT TYPE=hidden NAME=\"Kept\" VALUE=\"k&lt;&amp;\">"));
  // Hidden values are escaped too; the browser posts them back as they were.
  EXPECT_TRUE(Has(out, "<INPUT TYPE=hidden NAME=\"Secret\" VALUE=\"s&gt;&lt;\">")) << out;
  // A list without a value still gets its text area, as the user must be able to fill it in.
  EXPECT_TRUE(Has(out, "<TEXTAREA NAME=\"Empty\" ROWS=6 COLS=72></TEXTAREA>"));
  EXPECT_TRUE(Has(out, "<OPTION>a\n          <OPTION SELECTED>b\n          <OPTION>c\n"));

  // An error after the form was drawn, as when the server rejects it: the error takes its place in
  // the list, the Save button is left out, and table and form are still closed so that the rest of
  // the page stays whole.
  Page p("/?ac=76");
  {
    PlainEditPane pane(p.V(), p.R());
    StrBufDict rec = Record({{"specdef", def}, {"data", "Wide:\tw\n"}});
    pane.OutputStat(&rec);
    pane.RenderError("rejected <form>", true);
    pane.Finished();
  }
  std::string failed = p.Output();
  EXPECT_TRUE(Has(failed, "  <DD><FONT COLOR=red>rejected &lt;form&gt;</FONT>\n"));
  EXPECT_FALSE(Has(failed, "Save"));
  EXPECT_TRUE(Has(failed, "  </TABLE>\n</FORM>\n<!-- END SPEC EDIT PANE -->\n"));
}

// Fields are separated by two semicolons and the attributes inside a field by one. Reviews is
// defined here but gets no value in the test data, and Email and FullName hold characters that
// need escaping.
const char kUserDef[] =
    "User;code:651;rq;ro;len:32;;Email;code:652;rq;len:32;;Update;code:653;type:date;ro;len:20;;"
    "FullName;code:655;rq;type:line;len:32;;Password;code:656;len:32;;"
    "Reviews;code:657;type:wlist;len:64;;";

TEST(SpecPanes, TheUserForms) {
  const char *data =
      "User:\talice\n\nEmail:\ta&b@x.org\n\nFullName:\tAlice <A>\n\nPassword:\t******\n";
  std::string shown =
      Feed<zqwUserPane>("/@md=d@//alice?ac=17", Record({{"specdef", kUserDef}, {"data", data}}));
  EXPECT_TRUE(Has(shown, "<TD><A HREF=\"mailTo:a&amp;b@x.org\">a&amp;b@x.org</TD>"));
  // The page for reading leaves the password field out altogether. The edit form below keeps it as
  // a password box with the masked value, so an unchanged form posts the mask back.
  EXPECT_FALSE(Has(shown, "Password"));
  EXPECT_FALSE(Has(shown, "Reviews"));  // a list without values
  std::string edit =
      Feed<zqwUserEditPane>("/@md=d@//?ac=76", Record({{"specdef", kUserDef}, {"data", data}}));
  EXPECT_TRUE(Has(edit, "ACTION=\"?ac=8\""));
  EXPECT_TRUE(Has(edit, "<TD><INPUT TYPE=password NAME=Password SIZE=32 VALUE=\"******\"></TD>"));
  EXPECT_TRUE(Has(edit, "VALUE=\"Alice &lt;A&gt;\""));
}

// A changelist form sends back everything the server needs: what may not be edited is shown and
// repeated in hidden inputs, and the description is edited in place.
TEST(SpecPanes, TheChangelistFormToEdit) {
  const char *def =
      "Change;code:201;rq;ro;len:10;;Date;code:202;type:date;ro;len:20;;"
      "Client;code:203;ro;len:32;;User;code:204;ro;len:32;;Status;code:205;ro;len:10;;"
      "Description;code:206;type:text;rq;;Jobs;code:209;type:wlist;len:32;;"
      "Files;code:210;type:llist;len:64;;";
  const char *data =
      "Change:\t12\n\nClient:\tws\n\nUser:\talice\n\nStatus:\tsubmitted\n\n"
      "Description:\n\tFix <it>.\n\nJobs:\n\tjob1\n\tjob2\n\nFiles:\n\t//depot/a\n";
  std::string out =
      Feed<zqwChangeEditPane>("/@md=d@/12?ac=11", Record({{"specdef", def}, {"data", data}}));
  EXPECT_TRUE(Has(out, "ACTION=\"12?ac=5&amp;fl=-f\""));
  // Status is read-only, so the visible text alone would be lost when the form is posted; the
  // hidden input in front of the row carries it.
  EXPECT_TRUE(Has(out,
                  "    <INPUT TYPE=hidden NAME=\"Status\" VALUE=\"submitted\">\n    <TR>\n"
                  "      <TD VALIGN=top><B>Status</A>:</B></TD>\n      <TD>submitted</TD>\n"));
  // The jobs travel in one hidden value, one job on each line, each line ended by a newline. The
  // file list is not carried at all, as the next check shows.
  EXPECT_TRUE(Has(out, "<INPUT TYPE=hidden NAME=\"Jobs\" VALUE=\"job1\njob2\n\">"));
  EXPECT_FALSE(Has(out, "//depot/a"));
  EXPECT_TRUE(Has(out, "Fix &lt;it&gt;."));
}

TEST(SpecPanes, TheWorkspaceRoot) {
  struct {
    // The root is normalised for use as a prefix of paths: quotes are removed and a slash is added
    // where it is missing, so "/ws" becomes "/ws/" and "/ws/" stays as it is.
    const char *root, *want;
  } cases[] = {{"\"/home/a b\"", "/home/a b/"}, {"/ws/", "/ws/"}, {"/ws", "/ws/"}};
  for (auto &c : cases) {
    Page p("/?ac=73");
    std::string root;
    {
      zqwWorkspacePane pane(p.V(), p.R());
      StrBufDict rec = Record({{"specdef", kClientDef}, {"data", ClientForm(c.root, "")}});
      pane.OutputStat(&rec);
      // This pane is there to fetch the root and must stay silent, so even an error leaves the
      // output untouched.
      pane.RenderError("never shown", true);
      pane.Finished();
      // Must stop the test when it fails, because building a std::string from a null pointer is
      // undefined. The value is copied while the pane still exists.
      ASSERT_NE(pane.GetRoot(), nullptr);
      root = pane.GetRoot();
    }
    EXPECT_EQ(root, c.want);
    EXPECT_EQ(p.Output(), "");
  }
  Page p("/?ac=73");
  zqwWorkspacePane pane(p.V(), p.R());
  // Without a record there is no root to give, and callers have to expect the null pointer.
  EXPECT_EQ(pane.GetRoot(), nullptr);
}

TEST(SpecPanes, TheSettingsForm) {
  struct {
    // The address decides which settings make sense: deleted files and rewinding belong to the
    // depot view, so the workspace address offers neither. The port is not offered in these cases,
    // whatever the access.
    const char *url;
    zqwAccess access;
    bool port, deleted, rewind;
  } cases[] = {
      {"/@md=d@//?ac=79", webpage::Access(0, 0), false, true, true},
      {"/@md=w&wr=/ws/@/ws/?ac=79", webpage::Access(0, 0), false, false, false},
      {"/@md=d@//?ac=79", webpage::Access(1, 1), false, true, true},
  };
  for (auto &c : cases) {
    Page p(c.url, c.access);
    {
      zqwConfigPane pane(p.V(), p.R());
      // The settings come from the request and not from the server, so the form is rendered
      // without a record.
      pane.Render(nullptr);
    }
    std::string out = p.Output();
    EXPECT_TRUE(Has(out, "ACTION=\"?ac=97\"")) << out;
    EXPECT_TRUE(Has(out, "NAME=\"Client\" SIZE=32 VALUE=\"ws\">"));
    EXPECT_EQ(Has(out, "NAME=\"Port\""), c.port) << c.url;
    EXPECT_EQ(Has(out, "NAME=\"showDel\""), c.deleted) << c.url;
    EXPECT_EQ(Has(out, "rwbRadio"), c.rewind) << c.url;
    // The addresses of these cases have no pc, so the field shows the default of 1024 K bytes.
    EXPECT_TRUE(Has(out, "NAME=\"contentLimit\" SIZE=6 VALUE=\"1024\">K bytes"));
    EXPECT_TRUE(Has(out, "<INPUT TYPE=submit VALUE=\"Save\">"));
  }
}

// Plain output

TEST(TextPanes, CommandStatus) {
  Page p("/?ac=1");
  {
    // The command is given as text for display and is escaped like the output of the server, since
    // it contains file names.
    zqwCmdPane pane(p.V(), p.R(), "sync //depot/<a>");
    pane.OutputInfo('0', "//depot/a#1 - added as /ws/a & more");
    pane.Finished();
  }
  EXPECT_EQ(p.Output(),
            "<!-- BEGIN STATUS PANE -->\n<DL>\n  <DT><b>Command:</b>\n  <DD>sync "
            "//depot/&lt;a&gt;\n  <DT><b>Result:</b>\n  <DD>//depot/a#1 - added as /ws/a &amp; "
            "more\n</DL>\n<!-- END STATUS PANE -->\n");
  // A command that says nothing still gets its heading and a closed list, so the user sees that it
  // ran.
  Page q("/?ac=1");
  {
    zqwCmdPane pane(q.V(), q.R(), "sync");
    pane.Finished();
  }
  EXPECT_TRUE(Has(q.Output(), "<DT><b>Result:</b>\n</DL>\n"));
}

// The same pane compares text and binary files: text differences are written escaped inside a PRE
// block, binary ones are just reported. The first two files have equal contents and the third
// differs in its second line.
TEST(TextPanes, Diffs) {
  testutil::TempDir dir;
  std::string a = dir.Path() + "/a", b = dir.Path() + "/b", c = dir.Path() + "/c";
  testutil::Spit(a, "one\n<two>\n");
  testutil::Spit(b, "one\n<two>\n");
  testutil::Spit(c, "one\n<three>\n");
  // Makes a fresh page for each comparison, so a result such as "No differences found." cannot
  // come from an earlier run.
  auto run = [&](const std::string &x, const std::string &y, FileSysType t) {
    Page p("/?ac=66");
    {
      zqwDiffPane pane(p.V(), p.R());
      FileSys *f1 = FileSys::Create(t), *f2 = FileSys::Create(t);
      f1->Set(x.c_str());
      f2->Set(y.c_str());
      Error e;
      pane.Diff(f1, f2, 0, "", &e);
      EXPECT_FALSE(e.Test());
      // The pane knows here whether the comparison wrote anything, and adds the note about no
      // differences if it did not.
      pane.Finished();
      // Create hands the objects to the caller, and the pane does not take them over, so they are
      // deleted here after Finished.
      delete f1;
      delete f2;
    }
    return p.Output();
  };
  std::string same = run(a, b, FST_TEXT);
  EXPECT_EQ(same, "<!-- BEGIN DIFF PANE -->\nNo differences found.\n<!-- END DIFF PANE -->\n");
  std::string differ = run(a, c, FST_TEXT);
  EXPECT_TRUE(Has(differ, "<PRE>"));
  EXPECT_TRUE(Has(differ, "&lt;two&gt;"));
  EXPECT_FALSE(Has(differ, "<two>"));
  EXPECT_FALSE(Has(differ, "No differences"));
  std::string binary = run(a, c, FST_BINARY);
  EXPECT_TRUE(Has(binary, "(... files differ ...)"));
  EXPECT_FALSE(Has(binary, "<PRE>"));
}

TEST(TextPanes, PrintedAndLocalFiles) {
  Page p("/?ac=64");
  {
    zqwPrintPane pane(p.V(), p.R());
    pane.Finished();
  }
  EXPECT_EQ(p.Output(),
            "<!-- BEGIN PRINT PANE -->\nFile not found, or file is empty.\n<!-- END PRINT PANE "
            "-->\n");
  testutil::TempDir dir;
  std::string f = dir.Path() + "/f";
  testutil::Spit(f, "x < y & z\n");
  // The existing file and a missing one go through the same steps. The missing one gives the plain
  // note that nothing was found and no error in red.
  for (std::string path : {f, dir.Path() + "/missing"}) {
    Page q("/?ac=65");
    {
      // The last argument is the directory the local file has to lie under; both paths in the loop
      // are below it.
      zqwReadLocalPane pane(q.V(), q.R(), dir.Path().c_str());
      StrBufDict rec = Record({{"clientFile", path}});
      pane.OutputStat(&rec);
      pane.Finished();
    }
    std::string out = q.Output();
    if (path == f)
      EXPECT_TRUE(Has(out, "      <PRE>x &lt; y &amp; z\n      </PRE>\n"));
    else
      EXPECT_TRUE(Has(out, "<!-- BEGIN READ LOCAL PANE -->\nFile not found, or file is empty.\n"));
    EXPECT_FALSE(Has(out, "COLOR=red"));
  }
}

TEST(TextPanes, ALocalFileStopsAtThePageLimit) {
  testutil::TempDir dir;
  std::string f = dir.Path() + "/big";
  // Three megabytes against a limit of one K byte. The bound of 64 K on the output shows that
  // reading really stops early, and not that the warning is written after the whole file.
  testutil::Spit(f, std::string(3 * 1024 * 1024, 'a'));
  Page p("/@pc=1@/?ac=65");
  {
    zqwReadLocalPane pane(p.V(), p.R(), dir.Path().c_str());
    StrBufDict rec = Record({{"clientFile", f}});
    pane.OutputStat(&rec);
    pane.Finished();
  }
  std::string out = p.Output();
  EXPECT_LT(out.size(), 64u * 1024);
  EXPECT_TRUE(Has(out, "WARNING: page content limit exceeded"));
  // The block is closed even when the file was cut short; otherwise the rest of the page would be
  // shown as preformatted text.
  EXPECT_TRUE(Has(out, "</PRE>"));
}

TEST(TextPanes, RawContentHasOneHeaderAndTheExactBytes) {
  // The explicit length is needed because the bytes include a NUL, where a plain C string would
  // end. 27 is the 24 characters of markup, the NUL, the byte 0xff and the literal's own closing
  // NUL.
  std::string bytes("<html><script>x</script>\0\xff", 27);
  Page p("/@md=d@//depot/f.html");
  {
    zqwMimeContentPane pane(p.V(), p.R(), "text/html");
    pane.OutputBinary(bytes.data(), (int)bytes.size());
    // An error that arrives after the content has started must not be written, as it would become
    // part of the file the browser receives.
    pane.RenderError("late", true);
    pane.Finished();
  }
  // The exact header, sent once in front of the bytes. The sandbox policy keeps a browser from
  // running the script in a depot file, and nosniff keeps it from guessing another type than the
  // one declared.
  std::string head =
      "HTTP/1.0 200 OK\nContent-Type: text/html\nX-Content-Type-Options: nosniff\n"
      "Content-Security-Policy: sandbox; default-src 'none'\n\n";
  EXPECT_EQ(p.Output(), head + bytes);

  Page q("/@md=d@//depot/missing");
  {
    // No content type is given here, and the error comes before any content, so the header for an
    // HTML page is written first and the message follows it.
    zqwMimeContentPane pane(q.V(), q.R());
    pane.RenderError("//depot/missing - no such file(s).", true);
    pane.Finished();
  }
  std::string out = q.Output();
  // rfind with position 0 can match at the very start only, which makes it a test for the
  // beginning of the output.
  EXPECT_EQ(out.rfind("HTTP/1.0 200 OK\nContent-Type: text/html\n", 0), 0u);
  EXPECT_EQ(Count(out, "HTTP/1.0"), 1);
  EXPECT_TRUE(Has(out, "no such file(s)."));
  // The error already explains the missing content, so the note about an empty file is not added
  // to it. With neither content nor error, as in the last part, the note is all there is.
  EXPECT_FALSE(Has(out, "File not found"));

  Page e("/@md=d@//depot/empty");
  {
    zqwMimeContentPane pane(e.V(), e.R());
    pane.Finished();
  }
  std::string empty = e.Output();
  EXPECT_EQ(Count(empty, "HTTP/1.0"), 1);
  EXPECT_TRUE(Has(empty, "File not found, or file is empty."));
}

// The probe runs a command just to learn whether the password is accepted. Neither the error nor
// the line of output may reach the page, whose real content is still to come.
TEST(TextPanes, TheProbeWritesNothing) {
  Page p("/?ac=30&pw");
  int refused;
  {
    zqwPasswdTestPane pane(p.V(), p.R());
    Error e;
    Err(e, E_FAILED, 36, "Ostrand password (ZQPASSWD) invalid or unset.");
    pane.HandleError(&e);
    pane.OutputInfo('0', "group1");
    pane.Finished();
    // The refusal is remembered past the later output and the end of the command, so it can be
    // asked for when everything is done.
    refused = pane.HadPasswordError();
  }
  EXPECT_EQ(p.Output(), "");
  EXPECT_EQ(refused, 1);
}

// Lists

template <class P>
std::string List(std::vector<StrBufDict> records, const char *error = nullptr) {
  Page p("/@md=d@//?ac=80");
  {
    P pane(p.V(), p.R());
    // The records are fed first and the error, if there is one, after them, followed by the end of
    // the command.
    for (auto &r : records) pane.OutputStat(&r);
    if (error) {
      Error e;
      Err(e, E_FAILED, 5, error);
      pane.HandleError(&e);
    }
    pane.Finished();
  }
  return p.Output();
}

TEST(ListPanes, EmptyLists) {
  EXPECT_EQ(List<zqwBranchesPane>({}),
            "<!-- BEGIN BRANCHES PANE -->\n<!-- END BRANCHES PANE -->\n");
  EXPECT_EQ(List<zqwLabelsPane>({}), "<!-- BEGIN LABELS PANE -->\n<!-- END LABELS PANE -->\n");
  EXPECT_EQ(List<zqwClientsPane>({}),
            "<!-- BEGIN CLIENTS PANE -->\n</UL>\n<!-- END CLIENTS PANE -->\n");
  EXPECT_EQ(List<zqwUsersPane>({}), "<!-- BEGIN USERS PANE -->\n<!-- END USERS PANE -->\n");
  std::string failed = List<zqwClientsPane>({}, "no <luck>");
  EXPECT_EQ(failed,
            "<!-- BEGIN CLIENTS PANE -->\n<BR>\n<FONT COLOR=red>no &lt;luck&gt;\n</FONT><BR>\n"
            "<!-- END CLIENTS PANE -->\n");
}

TEST(ListPanes, EntriesLinkToTheirPagesAndEscapeEverything) {
  std::string branches = List<zqwBranchesPane>({Record({{"branch", "b<1>"},
                                                        {"Update", "0"},
                                                        {"Owner", "bob"},
                                                        {"Description", "Fix <it> & more"}})});
  // The same name is treated in two ways: percent-encoded in the address, b%3C1%3E, and as
  // entities in the visible text, b&lt;1&gt;.
  EXPECT_TRUE(Has(branches,
                  "<UL CLASS=none>\n  <LI><A HREF=\"b%3C1%3E?ac=14\">b&lt;1&gt;</A>"
                  " updated 1970/01/01 owner <A HREF=\"bob?ac=17\">bob</A>\n"))
      << branches;
  EXPECT_TRUE(Has(branches,
                  "      <LI><FONT SIZE=\"-1\">Fix &lt;it&gt; &amp; more</FONT></LI>\n"
                  "    </UL>\n  </LI>\n</UL>\n<!-- END BRANCHES PANE -->\n"));
  std::string clients =
      List<zqwClientsPane>({Record({{"client", "ws"}, {"Update", "0"}, {"Root", "/r<"}}),
                            Record({{"client", "http:evil"}, {"Root", "/x"}})});
  // The page's own client needs no name in its link, and neither does the user alice further down;
  // the query alone is enough. Other clients and users are named in the address.
  EXPECT_TRUE(Has(clients, "  <LI><A HREF=\"?ac=15\">ws</A> updated 1970/01/01 root /r&lt;\n"));
  // A colon in the first part of a relative address would make the browser read "http" as a
  // scheme. The leading "./" keeps the name a path below the current page.
  EXPECT_TRUE(Has(clients, "<A HREF=\"./http:evil?ac=15\">http:evil</A>"));
  std::string users = List<zqwUsersPane>(
      {Record({{"User", "alice"}, {"Access", "0"}, {"FullName", "A <a>"}, {"Email", "a@x"}}),
       Record({{"User", "bob"}, {"FullName", "B"}, {"Email", "b&c@x"}})});
  EXPECT_TRUE(Has(users, "<A HREF=\"?ac=17\">alice</A> accessed 1970/01/01\n"));
  // A record without an Access field still gives an entry; the place of the date simply stays
  // blank.
  EXPECT_TRUE(Has(users, "<A HREF=\"bob?ac=17\">bob</A> accessed \n"));
  EXPECT_TRUE(Has(users, "B <A HREF=\"mailTo:b&amp;c@x\">b&amp;c@x</A>"));
  EXPECT_TRUE(Has(users, "A &lt;a&gt; <A HREF"));
}

// Each entry has 600 bytes of name, so the first stays below one K byte and the second passes it.
// The limit is looked at between entries, so u1 is still written whole, and u3 is not reached.
TEST(ListPanes, TheContentLimitStopsTheEntries) {
  Page p("/@pc=1@//?ac=80");
  {
    zqwUsersPane pane(p.V(), p.R());
    std::string big(600, 'd');
    for (int i = 0; i < 5; i++) {
      StrBufDict r = Record({{"User", "u" + std::to_string(i)}, {"FullName", big}});
      pane.OutputStat(&r);
    }
    pane.Finished();
  }
  std::string out = p.Output();
  EXPECT_TRUE(Has(out, "u1?ac=17"));
  EXPECT_FALSE(Has(out, "u3?ac=17"));
  EXPECT_EQ(Count(out, "WARNING: page content limit exceeded"), 1);
  EXPECT_FALSE(Has(out, "</UL>\n<!-- END USERS PANE -->"));
}

// The directory listing

// Feeds a listing pane the way the directory page's commands do: the
// directory's files, then its subdirectories, then (for reports) the
// report and the files it named.
std::string Listing(const std::string &url, AllCommands ac, std::vector<StrBufDict> files,
                    std::vector<StrBufDict> dirs, std::vector<std::string> reportLines = {},
                    zqwAccess access = webpage::Access()) {
  Page p(url, access);
  {
    // The action decides the phase the pane starts in, and each Finished moves it on. The calls
    // below ask for the phase instead of assuming it, so one helper serves plain listings and
    // reports.
    zqwFilePane pane(p.V(), p.R(), ac);
    if (pane.GetPhase() == zqwFilePane::PH_FILES) {
      for (auto &f : files) pane.OutputStat(&f);
      pane.Finished();
    }
    for (auto &d : dirs) pane.OutputStat(&d);
    pane.Finished();
    if (pane.GetPhase() == zqwFilePane::PH_REPORT) {
      for (auto &l : reportLines) pane.OutputInfo('0', l.c_str());
      pane.Finished();
      // The report gives names alone, so their states are fetched with a second round of file
      // records. With no names there is nothing to fetch and the round is left out.
      if (!pane.ReportFiles().empty()) {
        for (auto &f : files) pane.OutputStat(&f);
        pane.Finished();
      }
    } else if (pane.GetPhase() == zqwFilePane::PH_LISTING) {
      pane.Finished();
    }
  }
  return p.Output();
}

// Each case adds its variables to the same basic record and names one icon that must appear.
// Several icons can belong to one file: a deleted head without a have revision is both "Not in
// Workspace" and "Deleted at Head Revision".
TEST(FilePane, IconsOfTheFileStates) {
  struct {
    std::vector<std::pair<const char *, std::string>> vars;
    const char *icon;
  } cases[] = {
      {{{"headRev", "2"}, {"haveRev", "2"}}, "ALT=\"In Sync\""},
      {{{"headRev", "2"}, {"haveRev", "1"}}, "ALT=\"Needs Sync\""},
      {{{"headRev", "2"}, {"haveRev", "2"}, {"action", "edit"}}, "ALT=\"Opened for Edit\""},
      {{{"headRev", "2"}, {"action", "add"}}, "ALT=\"Opened for Add\""},
      {{{"haveRev", "1"}}, "ALT=\"Not in Client View\""},
      {{{"headRev", "2"}, {"headAction", "delete"}}, "ALT=\"Not in Workspace\""},
      {{{"headRev", "2"}, {"headAction", "delete"}}, "ALT=\"Deleted at Head Revision\""},
      {{{"headRev", "1"}, {"otherOpen", ""}}, "ALT=\"Opened by other(s)\""},
      {{{"headRev", "1"}, {"otherLock", ""}}, "ALT=\"Locked by other(s)\""},
      {{{"headRev", "1"}, {"haveRev", "1"}, {"action", "edit"}, {"ourLock", ""}},
       "ALT=\"Locked by You\""},
      {{{"headRev", "1"}, {"haveRev", "1"}, {"action", "edit"}, {"unresolved", ""}},
       "ALT=\"Needs Resolve\""},
  };
  for (auto &c : cases) {
    StrBufDict rec = Record({{"depotFile", "//depot/d/f.c"}, {"headType", "text"}});
    for (auto &v : c.vars) rec.SetVar(v.first, v.second.c_str());
    // df=s in the address shows deleted files too; without it the cases with a deleted head could
    // have no row to look at.
    std::string out = Listing("/@md=d&df=s@//depot/d/?ac=83", AC_DIRBROWSER, {std::move(rec)}, {});
    EXPECT_TRUE(Has(out, c.icon)) << c.icon << out;
    // A row has six icon places whatever the state of the file, so the names behind them line up
    // from row to row.
    EXPECT_EQ(Count(out, "HEIGHT=\"12\" WIDTH=\"9\""), 6) << c.icon;
  }
}

TEST(FilePane, RowsOfTheDirectory) {
  std::vector<StrBufDict> files;
  files.push_back(Record({{"depotFile", "//depot/d/<f>.c"},
                          {"headRev", "3"},
                          {"haveRev", "2"},
                          {"headType", "text"}}));
  files.push_back(Record({{"depotFile", "//depot/d/gone"},
                          {"headRev", "2"},
                          {"headAction", "delete"},
                          {"headType", "text"}}));
  std::vector<StrBufDict> dirs;
  dirs.push_back(Record({{"dir", "//depot/d/Zeta"}}));
  dirs.push_back(Record({{"dir", "//depot/d/alpha"}}));
  std::string out =
      Listing("/@md=d&df=s@//depot/d/?ac=83", AC_DIRBROWSER, std::move(files), std::move(dirs));
  EXPECT_TRUE(Has(out, "<FONT SIZE=\"-1\">Showing depot path with opened files:</FONT><BR>\n"));
  // #2/3 is the have revision over the head revision. The file name is percent-encoded in the link
  // and escaped in the text.
  EXPECT_TRUE(Has(out,
                  "<A HREF=\"%3Cf%3E.c?ac=22\">&lt;f&gt;.c</A><FONT class=f2> #2/3 text "
                  "</FONT><BR>\n"))
      << out;
  EXPECT_TRUE(Has(out, ">gone</A>"));
  // Case-sensitive order without nocase: "Zeta/" before "alpha/".
  EXPECT_LT(out.find(">Zeta/</A>"), out.find(">alpha/</A>"));
  EXPECT_TRUE(Has(out, "<!-- END FILE PANE -->\n"));

  // Deleted files hidden; browse-only shows the head revision only.
  std::vector<StrBufDict> f2;
  // The same two files for a viewer: df=h hides the deleted one, and since a viewer has no
  // workspace the other shows #3 in place of #2/3.
  f2.push_back(Record(
      {{"depotFile", "//depot/d/a"}, {"headRev", "3"}, {"haveRev", "2"}, {"headType", "text"}}));
  f2.push_back(Record({{"depotFile", "//depot/d/gone"},
                       {"headRev", "2"},
                       {"headAction", "delete"},
                       {"headType", "text"}}));
  std::string viewer = Listing("/@md=d&df=h@//depot/d/?ac=83", AC_DIRBROWSER, std::move(f2), {}, {},
                               webpage::Access(1, 1));
  EXPECT_TRUE(Has(viewer, ">a</A><FONT class=f2> #3 text </FONT><BR>")) << viewer;
  EXPECT_FALSE(Has(viewer, ">gone</A>")) << viewer;
  EXPECT_TRUE(Has(viewer, "Showing depot path:"));
}

TEST(FilePane, ReportsWithAndWithoutResults) {
  std::vector<StrBufDict> found;
  // The file lies two levels below the page's directory, so the report has to build the entry for
  // "deeper" itself; the server names just "sub" as a subdirectory.
  found.push_back(Record({{"depotFile", "//depot/d/sub/deeper/x.c"},
                          {"headRev", "2"},
                          {"haveRev", "1"},
                          {"headType", "text"}}));
  std::string out = Listing("/@md=d@//depot/d/?ac=56", (AllCommands)56, std::move(found),
                            {Record({{"dir", "//depot/d/sub"}})},
                            {"//depot/d/sub/deeper/x.c#2 - updating /ws/d/sub/deeper/x.c"});
  EXPECT_TRUE(Has(out, "Showing unsynced files:")) << out;
  EXPECT_TRUE(Has(out, ">sub/</A></b><BR>\n"));
  // The link is relative to the page's directory and so needs the whole way down, sub/deeper/,
  // though only the last part is shown.
  EXPECT_TRUE(Has(out, "<A HREF=\"sub/deeper/?ac=83\">deeper</A> /")) << out;
  EXPECT_TRUE(Has(out, ">x.c</A><FONT class=f2> #1/2 text</FONT><BR>")) << out;
  EXPECT_FALSE(Has(out, "No files found."));

  std::string none = Listing("/@md=d@//depot/d/?ac=56", (AllCommands)56, {}, {}, {});
  // Finished runs more than once for one listing, yet the note and the end of the frame are
  // written a single time.
  EXPECT_EQ(Count(none, "No files found.\n"), 1) << none;
  EXPECT_EQ(Count(none, "<!-- END FILE PANE -->"), 1);
}

// Changelists

TEST(ChangePanes, PendingChangelists) {
  std::vector<StrBufDict> recs;
  recs.push_back(Record(
      {{"change", "7"}, {"time", "0"}, {"user", "alice"}, {"client", "ws"}, {"desc", "Mine <b>"}}));
  recs.push_back(Record({{"change", "8"}, {"user", "bob"}, {"client", "other"}, {"desc", "His"}}));
  // Both settings are combined, which gives four pages from the same two records. One record
  // belongs to the page's user and client, the other to somebody else.
  for (bool own : {true, false}) {
    for (int browse : {0, 1}) {
      Page p("/@md=d@//?ac=74", webpage::Access(browse, browse));
      {
        zqwChangesPane pane(p.V(), p.R(), own);
        for (auto &r : recs) pane.OutputStat(&r);
        pane.Finished();
      }
      std::string out = p.Output();
      // A viewer has no default changelist to submit, so its entry is plain text, and a number
      // leads to the description of the changelist. With a workspace both lead to the submit page
      // instead.
      if (browse) {
        EXPECT_TRUE(Has(out, "  <LI>Default Changelist</LI>\n"));
        EXPECT_TRUE(Has(out, "  <LI><A HREF=\"7?ac=10\">7</A> on 01/01/1970 by alice@ws\n")) << out;
      } else {
        EXPECT_TRUE(Has(out, "  <LI><A HREF=\"?ac=12\">Default Changelist</A></LI>\n")) << out;
        EXPECT_TRUE(Has(out, "<A HREF=\"?ac=12&amp;arg=7\">7</A>")) << out;
      }
      EXPECT_TRUE(Has(out, "<LI><FONT SIZE=\"-1\">Mine &lt;b&gt;</FONT></LI>"));
      // Restricted to the own changelists, the pane leaves out bob's entry; unrestricted, it shows
      // both.
      EXPECT_EQ(Has(out, "His"), !own);
      EXPECT_TRUE(Has(out, "</UL>\n<!-- END CHANGES PANE -->\n"));
    }
  }
}

TEST(ChangePanes, SubmittedChangelistsOfAFileAndADirectory) {
  // The mx value decodes to a quote and a closing bracket, which would end the attribute of the
  // input field if it were written back as it is. The revision range is from 3 to 7.
  Page p("/@md=d&cdf=//depot/f@//depot/f?ac=69&rev1=3&rev2=7&mx=%22%3E");
  {
    zqwSubmittedChangesPane pane(p.V(), p.R(), true);
    StrBufDict r = Record(
        {{"change", "7"}, {"time", "0"}, {"user", "a<b"}, {"client", "ws"}, {"desc", "d&d"}});
    pane.OutputStat(&r);
    pane.Finished();
  }
  std::string out = p.Output();
  EXPECT_TRUE(Has(out, "<FONT SIZE=\"-1\">Depot view file:</FONT><BR>\n"));
  // The heading writes the range as #3,7, while the input field below holds it as #3,#7, the form
  // that is posted back.
  EXPECT_TRUE(Has(out, "<BR><BR><b>Submitted changelists for //depot/f#3,7:</b><BR>\n"));
  EXPECT_TRUE(Has(out, "NAME=\"UpToVal\" VALUE=\"#3,#7\">"));
  EXPECT_TRUE(Has(out, "NAME=\"Max\" VALUE=\"&quot;&gt;\">")) << out;
  EXPECT_TRUE(Has(out, "ACTION=\"f?ac=93\">"));
  EXPECT_TRUE(Has(out, "\">7</A> on 1970/01/01 by <A HREF=\"")) << out;
  EXPECT_TRUE(Has(out, "a%3Cb?ac=17\">a&lt;b</A>@<A HREF=\"")) << out;
  EXPECT_TRUE(Has(out, "'d&amp;d'\n"));
  // The hidden field tells the page that receives the form that the path is a file, as the last
  // argument of the pane said here.
  EXPECT_TRUE(Has(out, "<INPUT TYPE=hidden NAME=\"IsFile\" VALUE=\"yes\">\n</FORM>\n"));

  Page q("/@md=d@//depot/?ac=43");
  {
    zqwSubmittedChangesPane pane(q.V(), q.R(), false);
    // No records: the heading names the directory, and a note stands where the entries would be.
    pane.Finished();
  }
  std::string none = q.Output();
  EXPECT_TRUE(Has(none, "Showing submitted changelists for //depot/:</FONT><BR>\n"));
  EXPECT_TRUE(Has(none, "No submitted changelists found.\n<BR>\n</FORM>\n"));
  EXPECT_FALSE(Has(none, "<FORM"));
}

TEST(ChangePanes, OneChangelistWithItsFiles) {
  Page p("/@md=d@/12?ac=10");
  {
    zqwDescribePane pane(p.V(), p.R());
    // One record holds the whole changelist. Its files are in fields numbered from 0, and
    // depotFile, rev and action with the same number belong together.
    StrBufDict r = Record({{"change", "12"},
                           {"time", "0"},
                           {"client", "ws"},
                           {"user", "alice"},
                           {"desc", "Fix <it>\n"},
                           {"depotFile0", "//depot/a<1>"},
                           {"rev0", "2"},
                           {"action0", "edit"},
                           {"depotFile1", "//depot/b"},
                           {"rev1", "1"},
                           {"action1", "add"}});
    pane.OutputStat(&r);
    pane.Finished();
  }
  std::string out = p.Output();
  EXPECT_TRUE(Has(out, "    <TD><B>Date:</B></TD>\n    <TD>01/01/1970 00:00</TD>\n"));
  // The description stands in a PRE block, so its line breaks survive, and it is escaped all the
  // same.
  EXPECT_TRUE(Has(out, "<TD><PRE>Fix &lt;it&gt;\n</PRE></TD>"));
  // The links are relative to the page /12, whose last part the browser replaces, so they start
  // with "depot/" and have no leading slashes, while the visible text keeps the full depot path.
  EXPECT_TRUE(Has(out,
                  "<A HREF=\"depot/a%3C1%3E?ac=22\">//depot/a&lt;1&gt;</A>#2 edit<BR>\n"
                  "<A HREF=\"depot/b?ac=22\">//depot/b</A>#1 add<BR>\n"))
      << out;
  EXPECT_TRUE(Has(out, "</TABLE>\n<!-- END DESCRIBE PANE -->\n"));
}

}  // namespace
