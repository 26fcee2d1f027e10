// The panes of the single-file page fed the way the client library feeds
// them, and the editor launch's check of the local name.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "testutil.h"
#include "web/webpage.h"
#include "zqwfilebrowserpanes.h"
#include "zqwfilebrowserview.h"

using webpage::Count;
using webpage::Has;
using webpage::Page;
using webpage::Record;

namespace {

// The names are borrowed pointers, so a caller that composes a name at run time must keep its
// storage alive until the record is filled; the values are owned strings. The order of the pairs
// is the order in which the variables are set.
typedef std::vector<std::pair<const char *, std::string>> Vars;

// The status pane's output for one fstat record, and its text flag.
std::string Status(const std::string &url, const Vars &vars, int *writeable = nullptr,
                   zqwAccess access = webpage::Access()) {
  Page p(url, access);
  {
    // The inner block ends the pane's life before p.Output() is read, so the string returned
    // covers all that the pane wrote, its destructor included. The page must outlive the pane,
    // which works on the page's view and request.
    zqwFileBrowserPane pane(p.V(), p.R());
    StrBufDict rec;
    for (auto &v : vars) rec.SetVar(v.first, v.second.c_str());
    pane.OutputStat(&rec);
    // Ends the command as the client library does after its last record. The text flag is read
    // after this and before the pane goes out of scope.
    pane.Finished();
    if (writeable) *writeable = pane.IsWriteable();
  }
  return p.Output();
}

const char kFile[] = "/@md=d@//depot/d/f.c?ac=104";

// Each case feeds one record and names the single sync line it must give. Without an action, a
// record lacking headRev counts as outside the client view; with headRev, a haveRev of 2 against a
// head of 3 needs a sync. Files opened for add or branch have no head to compare with and get no
// line.
TEST(FileStatusPane, SyncLinesByTheHaveAndHeadRevisions) {
  struct {
    Vars vars;
    const char *line;  // null: no sync line
  } cases[] = {
      {{{"haveRev", "3"}, {"headRev", "3"}}, nullptr},
      {{{"haveRev", "2"}, {"headRev", "3"}}, "Needs Sync"},
      {{{"headRev", "3"}}, "Needs Sync"},
      {{{"haveRev", "2"}}, "Not in Client View"},
      {{{"action", "edit"}}, "Not in Client View"},
      {{{"action", "add"}}, nullptr},
      {{{"action", "branch"}}, nullptr},
      {{{"headAction", "delete"}, {"headRev", "3"}, {"haveRev", "2"}}, "Needs Sync"},
      {{{"headAction", "delete"}, {"headRev", "3"}}, "Not in Workspace"},
  };
  for (auto &c : cases) {
    std::string out = Status(kFile, c.vars);
    // The counts of all three lines are added up, so a second, contradicting line fails the case
    // too: "Needs Sync" together with "Not in Workspace" would give 2 where 1 is expected.
    int lines = Count(out, "ALT=\"Needs Sync\"") + Count(out, "ALT=\"Not in Workspace\"") +
                Count(out, "ALT=\"Not in Client View\"");
    EXPECT_EQ(lines, c.line ? 1 : 0) << out;
    if (c.line) {
      EXPECT_TRUE(Has(out, std::string("ALT=\"") + c.line + "\"")) << out;
    }
  }
}

TEST(FileStatusPane, TheStateBlock) {
  // Neither 0 nor 1, so the check below fails if the flag is not written at all.
  int text = -1;
  // One record in which many states hold at once, to show their order and that none hides another.
  // The others who have the file open come as otherOpen0 and otherOpen1, with their number in
  // otherOpen.
  std::string out = Status(kFile,
                           {{"headType", "text"},
                            {"headRev", "3"},
                            {"haveRev", "2"},
                            {"action", "edit"},
                            {"otherLock", "bob@<x>"},
                            {"otherOpen0", "bob@<x>"},
                            {"otherOpen1", "carol@y"},
                            {"otherOpen", "2"},
                            {"unresolved", ""},
                            {"ourLock", ""}},
                           &text);
  EXPECT_EQ(text, 1);
  EXPECT_TRUE(Has(out, "<!-- BEGIN FILEBROWSER PANE -->\n<b><FONT SIZE=\"+1\">\n<A HREF=\""))
      << out;
  EXPECT_TRUE(Has(out,
                  ">d</A>/f.c</FONT></b>\n<BR>\n<FONT SIZE=\"-1\">\n"
                  "<b>Type:</b> text&nbsp; &nbsp;<b>Have:</b> #2&nbsp; &nbsp;"
                  "<b>Head:</b> #3<BR>\n"))
      << out;
  // Each line that holds, in the order of the table.
  const char *order[] = {"Opened for Edit", "Locked by You",      "Needs Sync",
                         "Needs Resolve",   "Locked by Other(s)", "Opened by Other(s)"};
  // The position of the line found last. Each search starts from the top of the output, so the
  // order is proved by the positions growing, not by the search itself.
  size_t at = 0;
  for (const char *alt : order) {
    size_t here = out.find(std::string("ALT=\"") + alt + "\">");
    // This check is needed beside the next one: npos is the largest size_t, so a missing line
    // would pass the test for a greater position.
    EXPECT_NE(here, std::string::npos) << alt;
    EXPECT_GT(here, at) << alt;
    at = here;
  }
  EXPECT_TRUE(Has(out, " locked by bob@&lt;x&gt;&nbsp; &nbsp; &nbsp;")) << out;
  EXPECT_TRUE(Has(out, " opened by bob@&lt;x&gt;\n, carol@y\n")) << out;
  EXPECT_TRUE(Has(out, "<BR><BR>\n</FONT>\n<!-- END FILEBROWSER PANE -->\n"));
  // The names of the other users come from the server and must appear as entities wherever they
  // are shown, in the lock line as in the opened line.
  EXPECT_FALSE(Has(out, "<x>"));

  // Opened for add: no revisions, no Have, no sync line; text for the
  // page whatever the type.
  std::string added = Status(kFile, {{"headType", "binary"}, {"action", "add"}}, &text);
  EXPECT_EQ(text, 1);
  EXPECT_FALSE(Has(added, "<b>Have:</b>")) << added;
  EXPECT_TRUE(Has(added, "ALT=\"Opened for Add\"> opened for add"));
  Status(kFile, {{"headType", "ubinary"}, {"headRev", "1"}}, &text);
  // The flag still held 1 from the call before, so a 0 here was written by this call. The symlink
  // after it turns the flag back to 1 in the same way.
  EXPECT_EQ(text, 0);
  Status(kFile, {{"headType", "symlink"}, {"headRev", "1"}}, &text);
  EXPECT_EQ(text, 1);

  // A head revision that is deleted and no haveRev: the Have field stays and reads #none, unlike
  // the file opened for add above, where the field is left out.
  std::string gone = Status(kFile, {{"headAction", "delete"}, {"headRev", "2"}});
  EXPECT_TRUE(Has(gone, "ALT=\"Deleted at Head Revison\"> deleted at head revision")) << gone;
  EXPECT_TRUE(Has(gone, "<b>Have:</b> #none&nbsp; &nbsp;"));
}

TEST(FileStatusPane, BrowseOnlyAndRewound) {
  zqwAccess viewer = webpage::Access(1, 1);
  // The record is full of facts about the viewer's own workspace, none of which a browse-only page
  // may show as such. The clientFile names a file that an ordinary Unix host has, so the missing
  // workspace line is due to the access and not to a missing file.
  std::string out = Status(kFile,
                           {{"headType", "text"},
                            {"headRev", "3"},
                            {"haveRev", "2"},
                            {"action", "edit"},
                            {"unresolved", ""},
                            {"ourLock", ""},
                            {"clientFile", "/etc/passwd"}},
                           nullptr, viewer);
  EXPECT_FALSE(Has(out, "<b>Have:</b>")) << out;
  EXPECT_FALSE(Has(out, "<b>Workspace:</b>"));
  for (const char *alt : {"Opened for Edit", "Locked by You", "Needs Sync", "Needs Resolve"})
    EXPECT_FALSE(Has(out, alt)) << alt;
  // The viewer's own opened file is another's to whoever browses.
  EXPECT_TRUE(Has(out, "ALT=\"Opened by Other(s)\"> opened by alice@ws\n")) << out;

  testutil::TempDir dir;
  std::string file = dir.P("f.c");
  // The local file really exists, so the absent workspace link in the snapshot below comes from
  // sr=5 in the address. The same record without sr gets the link at the end of the test.
  testutil::Spit(file, "x\n");
  std::string rewound = Status("/@md=d&sr=5@//depot/d/f.c?ac=22",
                               {{"headRev", "3"}, {"haveRev", "3"}, {"clientFile", file}});
  EXPECT_TRUE(Has(rewound, "<b>Head:</b> #3 (as of @5)<BR>\n")) << rewound;
  EXPECT_FALSE(Has(rewound, "<b>Workspace:</b>"));
  EXPECT_TRUE(Has(rewound, "<BR>Rewind Browsing is <i>on</i> -- click <A HREF=\"")) << rewound;
  // The link that turns it off keeps no sr.
  size_t link = rewound.find("Rewind Browsing");
  // Cuts out the text from the words "Rewind Browsing" to the end of the link's address, so that
  // an sr elsewhere on the page, as in the links of the path header, does not disturb the check.
  std::string href = rewound.substr(link, rewound.find("\">here</A>", link) - link);
  EXPECT_FALSE(Has(href, "sr=")) << href;
  EXPECT_TRUE(Has(href, "@//depot/d/f.c?ac=22")) << href;

  std::string here = Status(kFile, {{"headRev", "3"}, {"haveRev", "3"}, {"clientFile", file}});
  EXPECT_TRUE(Has(here, "<b>Workspace:</b> <A HREF=\"file://" + file + "\">" + file + "</A><BR>\n"))
      << here;
}

TEST(FileStatusPane, WorkspaceLinks) {
  testutil::TempDir dir;
  // A space, quotes, an ampersand and angle brackets are all legal in a POSIX file name, and each
  // needs its own treatment in an address and in page text.
  std::string full = dir.P("a \"b\"&<c>.txt"), empty = dir.P("empty");
  testutil::Spit(full, "x\n");
  testutil::Spit(empty, "");
  // The link depends on what is on the disk: a missing file gets no line, while a directory is
  // linked like a file with content.
  struct {
    std::string name;
    bool linked;
  } cases[] = {{full, true}, {empty, false}, {dir.P("missing"), false}, {dir.Path(), true}};
  for (auto &c : cases) {
    Page p(kFile);
    {
      zqwFileBrowserPane pane(p.V(), p.R());
      // Called directly, without a record or Finished, so the output holds nothing but what this
      // method writes.
      pane.OutputWorkspaceLink(StrRef(c.name.c_str()));
    }
    std::string out = p.Output();
    EXPECT_EQ(Has(out, "<b>Workspace:</b> "), c.linked) << c.name << out;
    EXPECT_FALSE(Has(out, "<c>"));
  }
  Page p(kFile);
  {
    zqwFileBrowserPane pane(p.V(), p.R());
    pane.OutputWorkspaceLink(StrRef(full.c_str()));
  }
  std::string out = p.Output();
  // The address is percent-encoded and then escaped for HTML: the space becomes %20, the quote %22
  // and the bracket %3C, while the ampersand is legal in a path and so is turned into &amp;. The
  // visible name in the next check is escaped for HTML alone.
  EXPECT_TRUE(Has(out, "%20%22b%22&amp;%3Cc%3E.txt\">")) << out;
  EXPECT_TRUE(Has(out, "a &quot;b&quot;&amp;&lt;c&gt;.txt</A>")) << out;
}

// Sets e to one message of that severity and generic code.
void Err(Error &e, ErrorSeverity sev, int generic, const char *text) {
  // An Error is set from a record that has to stay in place. A deque does not move its elements
  // when it grows at the end, so the earlier records keep their addresses; a vector would relocate
  // them.
  static std::deque<ErrorId> ids;
  // The severity goes into the bits from 28 up and the generic code into those from 16 up, so
  // generic 17 adds 0x110000. The shifts are done unsigned and the result is narrowed to int
  // afterwards, which keeps them clear of signed overflow.
  ids.push_back({(int)(((unsigned)sev << 28) | ((unsigned)generic << 16)), text});
  e.Set(ids.back());
}

TEST(FileStatusPane, AFileTheServerDoesNotKnowIsItsLocalLink) {
  testutil::TempDir dir;
  std::string file = dir.P("new.txt");
  testutil::Spit(file, "x\n");
  // A workspace address whose root is the temporary directory. With a directory /tmp/t it reads
  // /@md=w&wr=/tmp/t/@//tmp/t/new.txt?ac=22.
  std::string ws = "/@md=w&wr=" + dir.Path() + "/@/" + file + "?ac=22";
  // linked means that the message is replaced by a link to the local file, shown that the message
  // itself is written in red. A missing local file gets neither; an unfamiliar message, or a page
  // in depot mode, gets the message.
  struct {
    std::string url, message;
    bool linked, shown;
  } cases[] = {
      {ws, file + " - no such file(s).", true, false},
      {ws, file + " - file(s) not in client view.", true, false},
      {ws, dir.P("missing") + " - no such file(s).", false, false},
      {ws, file + " - something else.", false, true},
      {kFile, file + " - no such file(s).", false, true},
  };
  for (auto &c : cases) {
    Page p(c.url);
    {
      zqwFileBrowserPane pane(p.V(), p.R());
      Error e;
      Err(e, E_WARN, 17, c.message.c_str());
      pane.HandleError(&e);
      Error second;
      // A second error of another kind follows the first, to show that swallowing or replacing the
      // first one does not silence the pane for later ones.
      Err(second, E_FAILED, 5, "Second <error>.");
      pane.HandleError(&second);
      pane.Finished();
    }
    std::string out = p.Output();
    EXPECT_EQ(Has(out, "<b>Workspace:</b> <A HREF=\"file://" + file + "\">"), c.linked)
        << c.message << out;
    EXPECT_EQ(Has(out, "<FONT COLOR=red>" + c.message), c.shown) << c.message << out;
    // Every error of this pane is shown, under one path header.
    EXPECT_TRUE(Has(out, "<FONT COLOR=red>Second &lt;error&gt;.\n</FONT>")) << out;
    EXPECT_EQ(Count(out, "<b><FONT SIZE=\"+1\">"), 1) << out;
  }
}

// The file log pane's output for records of filelog -l.
std::string Log(const std::string &url, const std::vector<Vars> &records) {
  Page p(url);
  {
    zqwFilelogPane pane(p.V(), p.R());
    // Each record stands for one depot file with all its revisions in numbered fields. With no
    // records the loop does nothing and Finished alone has to produce the page.
    for (auto &r : records) {
      StrBufDict rec;
      for (auto &v : r) rec.SetVar(v.first, v.second.c_str());
      pane.OutputStat(&rec);
    }
    pane.Finished();
  }
  return p.Output();
}

// Fields carry the index of their revision, newest first: index 0 is #5, a delete, index 1 is #4,
// an edit, and index 2 is #1, the add. A second index counts the integrations of one revision, so
// how1,0 is the first one of #4.
const Vars kHistory = {
    {"depotFile", "//depot/d/f.gif"},
    {"rev0", "5"},
    {"change0", "9"},
    {"type0", "binary"},
    {"action0", "delete"},
    {"time0", "0"},
    {"user0", "bob"},
    {"client0", "b<ws>"},
    {"desc0", "Gone."},
    {"rev1", "4"},
    {"change1", "8"},
    {"type1", "binary"},
    {"action1", "edit"},
    {"time1", "86400"},
    {"user1", "alice"},
    {"client1", "ws"},
    {"desc1", "<b>bold</b>"},
    {"how1,0", "copy from"},
    {"file1,0", "//depot/other/f<1>.gif"},
    {"erev1,0", "#2,#3"},
    {"rev2", "1"},
    {"change2", "2"},
    {"type2", "binary"},
    {"action2", "add"},
    {"time2", "0"},
    {"user2", "alice"},
    {"client2", "ws"},
    {"desc2", "First."},
};

TEST(FilelogPane, TheLinksOfEachRevision) {
  std::string out = Log("/@md=d@//depot/d/f.gif?ac=22", {kHistory});
  EXPECT_TRUE(Has(out, "<!-- BEGIN FILELOG PANE -->\n<UL CLASS=none>\n<P><b>")) << out;
  // A delete: no link on the revision nor on the type.
  EXPECT_TRUE(Has(out, " <LI>#5 change <A HREF=\"")) << out;
  EXPECT_TRUE(Has(out, "@//9?ac=10\">9</A> delete on 1970/01/01 by bob@b&lt;ws&gt; (binary)\n"))
      << out;
  // A binary edit: its difference from the revision before.
  EXPECT_TRUE(Has(out,
                  "@//depot/d/f.gif\">#4</A> <A HREF=\"f.gif?ac=19&amp;rev1=3&amp;rev2=4\">"
                  "change</A> "))
      << out;
  // 86400 seconds are one day after the epoch, hence the second of January; the revisions with
  // time 0 show the first.
  EXPECT_TRUE(Has(out, "edit on 1970/01/02 by alice@ws (binary)\n"));
  EXPECT_TRUE(Has(out, "      <LI><FONT SIZE=\"-1\">&lt;b&gt;bold&lt;/b&gt;</FONT></LI>\n"));
  // Its integration links to the other file's log.
  EXPECT_TRUE(Has(out, "      <LI><i><FONT SIZE=\"-1\">copy from <A HREF=\"")) << out;
  EXPECT_TRUE(Has(out,
                  "@//depot/other/f%3C1%3E.gif?ac=22\">//depot/other/f&lt;1&gt;.gif</A>"
                  "#2,#3</FONT></i></LI>\n"))
      << out;
  // A binary add: the plain word.
  EXPECT_TRUE(Has(out, "@//depot/d/f.gif\">#1</A> change <A HREF=\"")) << out;
  EXPECT_TRUE(Has(out, "    </UL>\n  </LI>\n</UL>\n<!-- END FILELOG PANE -->\n"));
  // One list around the whole log and one under each of the three revisions, which holds the
  // description and the integrations.
  EXPECT_EQ(Count(out, "<UL CLASS=none>"), 4);
  // The revision link keeps the change as the snapshot, with no action.
  EXPECT_TRUE(Has(out, "&amp;sr=8&amp;")) << out;

  // Text revisions link their first text and their text.
  std::string text = Log("/@md=d@//depot/d/t.c?ac=22", {{{"depotFile", "//depot/d/t.c"},
                                                         {"rev0", "1"},
                                                         {"change0", "3"},
                                                         {"type0", "text"},
                                                         {"action0", "add"}}});
  // An add has no earlier revision to compare with, so its link has rev1 alone, under another
  // action than the difference link with rev1 and rev2.
  EXPECT_TRUE(Has(text, "\">#1</A> <A HREF=\"t.c?ac=18&amp;rev1=1\">change</A> ")) << text;
  EXPECT_TRUE(Has(text, "(<A HREF=\"t.c?ac=64&amp;rev1=1\">text</A>)\n")) << text;
}

TEST(FilelogPane, TwoFilesNoFileAndTheWorkspace) {
  Vars second = {{"depotFile", "//depot/e/g.c"},
                 {"rev0", "2"},
                 {"change0", "4"},
                 {"type0", "text"},
                 {"action0", "edit"}};
  std::string two = Log("/@md=d@//depot/d/f.gif?ac=22", {kHistory, second});
  // Each file gets its own path header, but the list around them and the pane's frame are closed
  // once.
  EXPECT_EQ(Count(two, "<P><b>"), 2);
  EXPECT_EQ(Count(two, "</UL>\n<!-- END FILELOG PANE -->"), 1);
  // The second file's links are on its own page.
  EXPECT_TRUE(Has(two, "@//depot/e/g.c?ac=19&amp;rev1=1&amp;rev2=2\">change</A>")) << two;

  std::string none = Log("/@md=d@//depot/d/f.gif?ac=22", {});
  EXPECT_EQ(none,
            "<!-- BEGIN FILELOG PANE -->\nFilelog not available.\n"
            "<!-- END FILELOG PANE -->\n");

  // In workspace mode an integration leads to the depot view.
  std::string ws = Log("/@md=w&wr=/ws/@/ws/d/f.gif?ac=22", {kHistory});
  size_t at = ws.find("copy from <A HREF=\"");
  // Stops the test here, since substr with npos as its start would throw.
  ASSERT_NE(at, std::string::npos) << ws;
  // The text searched for in "at" is 19 characters long, so the search for the closing quote
  // starts just behind the opening one. The piece cut out holds this one address and not its
  // neighbours.
  std::string href = ws.substr(at, ws.find("\">", at + 19) - at);
  EXPECT_TRUE(Has(href, "md=d")) << href;
  EXPECT_FALSE(Has(href, "wr=")) << href;
  EXPECT_TRUE(Has(href, "@//depot/other/")) << href;
}

// Twenty revisions with 300 bytes of description each make 6000 bytes of text, far beyond the
// limit set by pc=1, so the pane has to stop in the middle of one record.
TEST(FilelogPane, StopsAtTheContentLimit) {
  Vars many = {{"depotFile", "//depot/d/f.c"}};
  std::string desc(300, 'x');
  for (int n = 0; n < 20; n++) {
    std::string i = std::to_string(n);
    // Vars holds plain pointers to names, and these are composed here, so their strings need a
    // home that lasts until Log has read them. A deque keeps the strings in place as it grows; in
    // a vector, short names would move and the pointers would dangle.
    static std::deque<std::string> names;
    for (const char *v : {"rev", "change", "type", "action", "desc"}) names.push_back(v + i);
    // The index of the first of the five names just added. In the first run of the test the round
    // with n = 2 leaves 15 names, so b is 10 and names 10 to 14 belong to this revision.
    size_t b = names.size() - 5;
    many.push_back({names[b].c_str(), std::to_string(20 - n)});
    many.push_back({names[b + 1].c_str(), std::to_string(20 - n)});
    many.push_back({names[b + 2].c_str(), "text"});
    many.push_back({names[b + 3].c_str(), "edit"});
    many.push_back({names[b + 4].c_str(), desc});
  }
  std::string out = Log("/@md=d&pc=1@//depot/d/f.c?ac=22", {many});
  EXPECT_EQ(Count(out, "WARNING: page content limit exceeded"), 1) << out;
  // The count takes in the description items and the warning's own item as well, so staying under
  // 20 means that clearly fewer than 20 revisions were written.
  EXPECT_LT(Count(out, " <LI>"), 20);
  EXPECT_TRUE(Has(out, "  <LI><FONT COLOR=red>WARNING")) << out;
}

TEST(EditorLaunch, OnlyNamesInsideTheRootThatNoEditorReadsAsAnOption) {
  // The root must be absolute and end with a slash, and the name must lie below it without empty,
  // "." or ".." parts. The last part may not start with "-" or "+", which editors take for
  // options; a directory such as "-dir" in the middle is accepted because the argument as a whole
  // still starts with a slash.
  struct {
    const char *local, *root;
    int safe;
  } cases[] = {
      {"/ws/a.c", "/ws/", 1},
      {"/ws/sub/a b.c", "/ws/", 1},
      {"/ws/sub/-dir/a.c", "/ws/", 1},
      {"/ws/+!id", "/ws/", 0},
      {"/ws/-c", "/ws/", 0},
      {"/ws/sub/+10", "/ws/", 0},
      {"/ws2/a.c", "/ws/", 0},
      {"/ws", "/ws/", 0},
      {"/ws/", "/ws/", 0},
      {"/ws/../etc/passwd", "/ws/", 0},
      {"/ws/./a.c", "/ws/", 0},
      {"/ws//a.c", "/ws/", 0},
      {"ws/a.c", "ws/", 0},
      {"/etc/passwd", "/", 1},
      {"/ws/a.c", "/ws", 0},
  };
  for (auto &c : cases)
    EXPECT_EQ(zqwFileBrowserView::SafeToEdit(StrRef(c.local), c.root), c.safe) << c.local;
  // A name with a NUL inside is not the name it shows.
  EXPECT_EQ(zqwFileBrowserView::SafeToEdit(StrRef("/ws/a\0b", 7), "/ws/"), 0);
}

TEST(EditorLaunch, TheEditorSetting) {
  // Both variables are overridden here, so that the environment of whoever runs the test does not
  // decide the result; vi is the fallback.
  Enviro none;
  none.Update("ZQEDITOR", "");
  none.Update("EDITOR", "");
  EXPECT_EQ(zqwFileBrowserView::GetDefaultEditor(none), "vi");
  Enviro env;
  env.Update("EDITOR", "nano");
  EXPECT_EQ(zqwFileBrowserView::GetDefaultEditor(env), "nano");
  // EDITOR is still nano in this environment, so the answer shows that ZQEDITOR takes precedence
  // over it.
  env.Update("ZQEDITOR", "emacs");
  EXPECT_EQ(zqwFileBrowserView::GetDefaultEditor(env), "emacs");
}

}  // namespace
