// The command forms' panes fed the way the Run menu's page feeds them:
// pending changelists first, then the candidate files, errors between.

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "web/webpage.h"
#include "zqwfileformpanes.h"
#include "zqwpendingpanes.h"
#include "zqwselectpanes.h"

using webpage::Count;
using webpage::Has;
using webpage::Page;
using webpage::Record;

namespace {

// Drives the command forms' panes by hand and searches the HTML they wrote. Feed passes a tagged
// record and Fail an error, while Finished ends one command's output, so in panes fed by several
// commands the number of Finished calls so far decides how the next record is read. The URL given
// to Page supplies the directory or file the form is about. Each pane lives in an inner block that
// ends before Page::Output, which destroys the request's objects and returns the bytes written.
void Err(Error &e, ErrorSeverity sev, int generic, const char *text) {
  // Static, and a deque rather than a vector: push_back leaves the existing elements where they
  // are, so an Error that still refers to an earlier id stays valid.
  static std::deque<ErrorId> ids;
  // The severity goes into the bits from 28 up and the generic code into those from 16 up; 17
  // becomes 0x110000. The shifts are done unsigned so that a large severity cannot overflow a
  // signed int.
  ids.push_back({(int)(((unsigned)sev << 28) | ((unsigned)generic << 16)), text});
  e.Set(ids.back());
}

// The defaults are the user and client that Page sets, so Change("12") is a changelist of the
// page's own user and workspace. Tests override one of them to get a changelist the form should
// leave out.
StrBufDict Change(const char *n, const char *user = "alice", const char *client = "ws") {
  return Record({{"change", n}, {"user", user}, {"client", client}});
}

// Takes the record by value so that a temporary can be passed, although the pane wants a pointer
// to a modifiable one.
void Feed(zqwPane &pane, StrBufDict r) {
  pane.OutputStat(&r);
}

void Fail(zqwPane &pane, ErrorSeverity sev, int generic, const char *text) {
  Error e;
  Err(e, sev, generic, text);
  pane.HandleError(&e);
}

// The trailing slash makes this a directory page. The tests build their pane themselves, so the ac
// code does not pick it: the edit and the delete form both use this URL.
const char kDir[] = "/@md=d@//depot/a/?ac=33";
const char kFile[] = "/@md=d@//depot/a/f.c?ac=46";

TEST(EditForm, ChangelistsOfTheUserOnThisClientInTheServersOrder) {
  Page p(kDir);
  {
    zqwEditPane pane(p.V(), p.R(), false);
    // 12 is fed before 7 and must stay before it, which rules out sorting by number. 9 belongs to
    // another user and 5 to another client, so neither may become an option.
    Feed(pane, Change("12"));
    Feed(pane, Change("9", "bob"));
    Feed(pane, Change("7"));
    Feed(pane, Change("5", "alice", "other"));
    // Ends the changelists; the records after it are candidate files.
    pane.Finished();
    // Only this record qualifies. It has no action, so it isn't open, and its name holds < and &
    // to exercise the escaping.
    Feed(pane, Record({{"depotFile", "//depot/a/x<&.c"}, {"haveRev", "1"}}));
    Feed(pane, Record({{"depotFile", "//depot/a/open.c"}, {"action", "edit"}}));
    Feed(pane, Record({{"depotFile", "//depot/a/gone.c"}, {"headAction", "delete"}}));
    pane.Finished();
  }
  std::string out = p.Output();
  EXPECT_TRUE(Has(out,
                  "    <SELECT NAME=changelistVal>\n      <OPTION>default\n      <OPTION>12\n"
                  "      <OPTION>7\n    </SELECT>\n"))
      << out;
  EXPECT_TRUE(Has(out, "ACTION=\"?ac=87\">")) << out;
  EXPECT_TRUE(Has(out,
                  "  <DD><INPUT TYPE=radio checked NAME=Files VALUE=\"in\">Files in "
                  "//depot/a/\n"));
  // Opened files and files deleted at the head that the workspace lacks are
  // no candidates; names are escaped in the value and the text.
  EXPECT_TRUE(Has(out,
                  "<INPUT TYPE=checkbox checked NAME=File VALUE=\"//depot/a/x&lt;&amp;.c\">"
                  "//depot/a/x&lt;&amp;.c\n"))
      << out;
  EXPECT_FALSE(Has(out, "open.c"));
  EXPECT_FALSE(Has(out, "gone.c"));
  EXPECT_EQ(Count(out, "<!-- BEGIN EDIT PANE -->"), 1);
  EXPECT_TRUE(Has(out, "    </DL>\n</DL>\n</FORM>\n<!-- END EDIT PANE -->\n"));
}

TEST(EditForm, NoChangelistAndEveryFileOpen) {
  Page p(kDir);
  {
    zqwEditPane pane(p.V(), p.R(), false);
    // Ending the changelists without a record leaves "default" with nothing beside it to choose
    // from, so the OptionChg control must not appear.
    pane.Finished();
    Feed(pane, Record({{"depotFile", "//depot/a/open.c"}, {"action", "edit"}}));
    pane.Finished();
  }
  std::string out = p.Output();
  EXPECT_FALSE(Has(out, "OptionChg")) << out;
  EXPECT_FALSE(Has(out, "</SELECT>\n  <DT><b>Files:")) << out;
  EXPECT_FALSE(Has(out, "Selected Files"));
  // With its only file already open, the form has no file section, yet its list and form tags must
  // still be closed.
  EXPECT_TRUE(Has(out, "</SELECT>\n</DL>\n</FORM>\n")) << out;
}

TEST(EditForm, SingleFileWithAnErrorStillNamesTheFile) {
  Page p(kFile);
  {
    zqwEditPane pane(p.V(), p.R(), true);
    pane.Finished();
    // The warning arrives in the file phase in place of a record. The form must show it and still
    // carry the file in a hidden field, taken from the page's URL, since no depotFile was fed.
    Fail(pane, E_WARN, 17, "//depot/a/f.c - no such file(s).");
    pane.Finished();
  }
  std::string out = p.Output();
  EXPECT_TRUE(Has(out, "no such file(s).")) << out;
  EXPECT_TRUE(Has(out,
                  "      <DD><INPUT TYPE=hidden NAME=File VALUE=\"//depot/a/f.c\">\n    </DL>\n"
                  "</DL>\n"))
      << out;
  EXPECT_FALSE(Has(out, "NAME=Files"));
}

TEST(EditForm, AFatalErrorOfTheChangelistsClosesTheForm) {
  Page p(kDir);
  {
    zqwDeletePane pane(p.V(), p.R(), false);
    // Comes before the first Finished, so it strikes while changelists are expected. No file phase
    // follows, and the single Finished has to close every tag that is open.
    Fail(pane, E_FAILED, 33, "Connect to server failed.");
    pane.Finished();
    // The error must still be reported after Finished, once the form has been closed.
    EXPECT_TRUE(pane.FatalError());
  }
  std::string out = p.Output();
  EXPECT_TRUE(Has(out, "Open for delete")) << out;
  EXPECT_TRUE(Has(out, "</DL>\n</FORM>\n<!-- END DELETE PANE -->\n")) << out;
}

TEST(LockForms, LockListsTheUnlockedAndUnlockTheLocked) {
  for (bool unlock : {false, true}) {
    Page p("/@md=d@//depot/a/?ac=40");
    {
      // The casts give both branches of the conditional a common type; two pointers to different
      // pane classes would not convert to each other.
      std::unique_ptr<zqwPane> pane(unlock ? (zqwPane *)new zqwUnlockPane(p.V(), p.R())
                                           : (zqwPane *)new zqwLockPane(p.V(), p.R()));
      pane->Finished();
      // The lock is marked by the presence of ourLock, whose value is empty. A test of the value
      // instead would take this file for unlocked.
      Feed(*pane, Record({{"depotFile", "//depot/a/mine.c"}, {"ourLock", ""}}));
      Feed(*pane, Record({{"depotFile", "//depot/a/free.c"}}));
      pane->Finished();
    }
    std::string out = p.Output();
    SCOPED_TRACE(unlock);
    // No pending changelist: the changelist choice offers "default" alone.
    EXPECT_TRUE(Has(out, "VALUE=\"changelist\">" + std::string(unlock ? "Unlock" : "Lock") +
                             " files in changelist\n    <SELECT NAME=changelistVal>\n"
                             "      <OPTION>default\n    </SELECT>\n"))
        << out;
    EXPECT_TRUE(Has(out, "  <DD><INPUT TYPE=radio NAME=Files VALUE=\"in\">Files in //depot/a/\n"));
    // Comparing with the flag checks both directions at once: the unlock form must list mine.c and
    // leave out free.c, and the lock form the reverse.
    EXPECT_EQ(Has(out, "VALUE=\"//depot/a/mine.c\""), unlock) << out;
    EXPECT_EQ(Has(out, "VALUE=\"//depot/a/free.c\""), !unlock) << out;
  }
}

TEST(SyncForm, CandidatesOfTheNormalAndTheRemoveForm) {
  for (bool remove : {false, true}) {
    Page p("/@md=d@//depot/a/?ac=31");
    {
      // This pane gets no changelists, so its records are candidate files from the start and one
      // Finished ends it.
      zqwSyncPane pane(p.V(), p.R(), false, remove);
      // Open for add and without a haveRev, so there is nothing to sync or remove: neither form
      // may offer it.
      Feed(pane, Record({{"depotFile", "//depot/a/added.c"}, {"action", "add"}}));
      Feed(pane, Record({{"depotFile", "//depot/a/have.c"}, {"haveRev", "2"}}));
      Feed(pane, Record({{"depotFile", "//depot/a/edit.c"}, {"haveRev", "1"}, {"action", "edit"}}));
      Feed(pane, Record({{"depotFile", "//depot/a/new.c"}}));
      pane.Finished();
    }
    std::string out = p.Output();
    SCOPED_TRACE(remove);
    EXPECT_FALSE(Has(out, "added.c"));
    EXPECT_TRUE(Has(out, "VALUE=\"//depot/a/have.c\""));
    // The remove form takes only files the workspace has and that are not open. That drops edit.c,
    // which is open, and new.c, which has no haveRev; have.c passes in both forms.
    EXPECT_EQ(Has(out, "edit.c"), !remove);
    EXPECT_EQ(Has(out, "new.c"), !remove);
    EXPECT_EQ(Has(out, "VALUE=\"all\">All Files"), !remove);
    // Removing leaves no revision to choose, so the form sends "none" in a hidden field where the
    // normal form offers a choice starting with the head revision.
    EXPECT_EQ(Has(out, "<INPUT TYPE=hidden NAME=\"revVal\" VALUE=\"none\">"), remove);
    EXPECT_EQ(Has(out,
                  "  <DD><INPUT TYPE=radio checked NAME=Option VALUE=\"default\">Head "
                  "Revision\n"),
              !remove);
    EXPECT_TRUE(Has(out, "</DL>\n</FORM>\n<!-- END SYNC PANE -->\n"));
  }
}

TEST(AddForm, WarningsAreCandidatesAndLiveFilesAreNot) {
  Page p("/@md=d@//depot/a/?ac=101");
  {
    zqwAddPane pane(p.V(), p.R(), false);
    pane.Finished();
    // For this form the warnings are the input: a file the server doesn't know is one that can be
    // added. The name is the text before the message.
    Fail(pane, E_WARN, 17, "/ws/a/n1.c - no such file(s).");
    Fail(pane, E_WARN, 17, "/ws/a/n2 - file(s) not in client view.");
    // Both message texts occur here, so the name must end at the first of them; cutting at the
    // second would leave "/ws/a/both - no such file(s)".
    Fail(pane, E_WARN, 17, "/ws/a/both - no such file(s) - file(s) not in client x");
    // A live head revision means the file already exists, so it is no candidate. dead.c differs
    // only in being deleted at the head, which makes it one again even though it has a haveRev.
    Feed(pane, Record({{"clientFile", "/ws/a/live.c"}, {"headAction", "edit"}, {"haveRev", "1"}}));
    Feed(pane,
         Record({{"clientFile", "/ws/a/dead.c"}, {"headAction", "delete"}, {"haveRev", "1"}}));
    pane.Finished();
  }
  std::string out = p.Output();
  for (const char *n : {"/ws/a/n1.c", "/ws/a/n2", "/ws/a/both", "/ws/a/dead.c"})
    EXPECT_TRUE(
        Has(out, std::string("    <DD><INPUT TYPE=checkbox checked NAME=\"File\" VALUE=\"") + n +
                     "\">" + n + "\n"))
        << n << out;
  EXPECT_FALSE(Has(out, "live.c"));
  EXPECT_FALSE(Has(out, "No new files found"));
  EXPECT_FALSE(Has(out, "no such file")) << "warnings are candidates, not errors";
}

TEST(AddForm, NothingToAdd) {
  for (bool single : {false, true}) {
    Page p(single ? "/@md=d@//depot/a/f.c?ac=105" : "/@md=d@//depot/a/?ac=101");
    {
      zqwAddPane pane(p.V(), p.R(), single);
      // Two empty phases, changelists and then files. What is reported depends on the form: a
      // single file is said to exist already, a directory to hold no new files.
      pane.Finished();
      pane.Finished();
    }
    std::string out = p.Output();
    EXPECT_TRUE(Has(out, single ? "//depot/a/f.c: can't add existing file."
                                : "No new files found in //depot/a/."))
        << out;
  }
}

TEST(AddSelection, WhereLinesAndTheDirectoryFound) {
  const struct {
    const char *path;
    std::vector<const char *> lines;
    const char *local;  // null: the typed-names form
  } cases[] = {
      {"//depot/a/", {"//depot/a/... //ws/a/... /home/u/ws/a/..."}, "/home/u/ws/a/"},
      {"//depot/b/", {"//depot/a/... //ws/a/... /home/u/ws/a/..."}, nullptr},
      {"//depot/a/", {"-//depot/a/... //ws/a/... /home/u/ws/a/..."}, nullptr},
      {"//depot/a/", {"//Depot/A/... //ws/a/... /home/u/ws/a/..."}, nullptr},
      {"//depot/a/",
       {"//depot/a/... //ws/a/... /one/...", "//depot/a/... //ws/b/... /two/..."},
       "/two/"},
  };
  // Each line holds a depot, a client and a local pattern. If the depot side covers the page's
  // directory, the local side without its "..." is the answer, as in "/home/u/ws/a/". An excluding
  // line that starts with "-" or a difference in case yields no path, and of two matching lines
  // the later one wins, giving "/two/".
  for (auto &c : cases) {
    Page p(std::string("/@md=d@") + c.path + "?ac=34");
    {
      zqwAddSelectPane pane(p.V(), p.R());
      for (const char *l : c.lines) pane.OutputInfo('0', l);
      pane.Finished();
    }
    std::string out = p.Output();
    SCOPED_TRACE(c.lines[0]);
    if (c.local) {
      EXPECT_TRUE(Has(out, std::string("NAME=\"LocalPath\" VALUE=\"") + c.local + "\">")) << out;
      EXPECT_TRUE(Has(out, "VALUE=\"inAdd\">")) << out;
    } else {
      // With no local directory found, the page's depot path takes its place in LocalPath, and the
      // text explains why names must be typed.
      EXPECT_TRUE(Has(out, std::string("NAME=\"LocalPath\" VALUE=\"") + c.path + "\">")) << out;
      EXPECT_TRUE(Has(out, "No single workspace path could be found")) << out;
    }
  }
}

TEST(AddSelection, OutsideTheClientViewOnlyTheMessage) {
  Page p("/@md=d@//depot/x/?ac=34");
  {
    zqwAddSelectPane pane(p.V(), p.R());
    // The warning comes instead of any mapping line. It is shown as an error and no form is
    // started, unlike the unmapped cases above, which fall back to typed names.
    Fail(pane, E_WARN, 17, "//depot/x/... - file(s) not in client view.");
    pane.Finished();
  }
  std::string out = p.Output();
  EXPECT_TRUE(Has(out, "<FONT COLOR=red>//depot/x/... - file(s) not in client view.\n</FONT>"))
      << out;
  EXPECT_FALSE(Has(out, "<FORM")) << out;
}

TEST(IntegrateForm, FileAndDirectoryFormsAndErrorsOutsideTheList) {
  for (bool file : {true, false}) {
    Page p(file ? "/@md=d@//depot/a/f.c?ac=50" : "/@md=d@//depot/a/?ac=38");
    {
      zqwIntegPane pane(p.V(), p.R(), file);
      // The errors follow this option directly, while the changelist's SELECT is still open. The
      // list has to be closed before their text is written.
      Feed(pane, Change("4"));
      Fail(pane, E_FAILED, 0x11, "one");
      Fail(pane, E_FAILED, 0x11, "two");
      pane.Finished();
    }
    std::string out = p.Output();
    SCOPED_TRACE(file);
    EXPECT_EQ(Has(out, "Current file:"), file);
    EXPECT_EQ(Has(out, "NAME=In VALUE"), !file);
    EXPECT_EQ(Has(out, "VALUE=\"...\">"), !file);
    EXPECT_TRUE(Has(out, std::string("NAME=\"integType\" VALUE=\"") + (file ? "0" : "1") + "\">"));
    EXPECT_TRUE(Has(out, "      <OPTION>default\n      <OPTION>4\n    </SELECT>\n  <DD>"));
    // One closing tag belongs to the changelists and one to the form's other list. A third would
    // mean that the second error or Finished had closed the changelists again.
    EXPECT_EQ(Count(out, "    </SELECT>\n"), 2) << out;
    EXPECT_EQ(Count(out, "NAME=\"integrate\" VALUE=\"Integrate\">"), 2);
  }
}

TEST(ResolveForm, OnlyFilesWaitingToBeResolved) {
  Page p("/@md=d@//depot/a/?ac=39");
  {
    zqwResolvePane pane(p.V(), p.R(), false);
    Feed(pane, Record({{"depotFile", "//depot/a/done.c"}}));
    // As with ourLock, presence alone counts: unresolved is empty here and still marks the file as
    // waiting.
    Feed(pane, Record({{"depotFile", "//depot/a/todo.c"}, {"unresolved", ""}}));
    pane.Finished();
  }
  std::string out = p.Output();
  EXPECT_FALSE(Has(out, "done.c"));
  EXPECT_TRUE(Has(out,
                  "VALUE=\"selected\">Selected Files\n    <DL>\n      <DD><INPUT "
                  "TYPE=checkbox checked NAME=File VALUE=\"//depot/a/todo.c\">"));
  EXPECT_TRUE(Has(out, "<INPUT TYPE=radio name=\"Option\" value=\"interactive\" checked>"));
  EXPECT_TRUE(Has(out, "      <OPTION VALUE=-as>Accept safe (unilateral) changes\n"));
}

// The changelist form's text as the server sends it.
StrBufDict Form(const char *change, const char *user) {
  // specdef declares the fields and data fills them in. Jobs and Files are declared but left out
  // of data, so the files a page shows come from the records fed afterwards. The description
  // carries &, < and > to test the escaping.
  return Record({{"specdef",
                  "Change;code:201;rq;ro;fmt:L;len:10;;"
                  "User;code:203;ro;fmt:R;len:32;;"
                  "Description;code:206;type:text;rq;;"
                  "Jobs;code:209;type:wlist;words:2;len:32;;"
                  "Files;code:210;type:llist;len:64;;"},
                 {"data", std::string("Change:\t") + change + "\n\nUser:\t" + user +
                              "\n\nDescription:\n\tText & <more>.\n"}});
}

TEST(PendingChangelist, TheDefaultChangelistWithFiles) {
  Page p("/@md=d@//depot/a/?ac=12");
  {
    zqwChangePendingEditPane pane(p.V(), p.R(), false);
    // This pane reads three outputs in turn, each ended by Finished: the changelist's form, its
    // opened files, and the pending changelists that files could be moved to. The number "new"
    // stands for the default changelist.
    Feed(pane, Form("new", "alice"));
    pane.Finished();
    Feed(pane, Record({{"depotFile", "//depot/a/f.c"},
                       {"rev", "1"},
                       {"type", "text"},
                       {"action", "edit"},
                       {"user", "alice"}}));
    pane.Finished();
    Feed(pane, Change("8"));
    // Belongs to another user, so only 8 may be offered as a target.
    Feed(pane, Change("9", "bob"));
    pane.Finished();
  }
  std::string out = p.Output();
  EXPECT_TRUE(Has(out, "ACTION=\"?ac=6\">")) << out;
  EXPECT_TRUE(Has(out, "<TEXTAREA NAME=\"Description\" ROWS=10 COLS=72>Text &amp; &lt;more&gt;."))
      << out;
  EXPECT_TRUE(Has(out, "<INPUT TYPE=checkbox checked NAME=\"Files\" VALUE=\"//depot/a/f.c\">"));
  // The file's history on its own path, wherever the page is.
  EXPECT_TRUE(Has(out, "@//depot/a/f.c?ac=22\">//depot/a/f.c</A>#1 text edit<BR>\n")) << out;
  EXPECT_TRUE(Has(out, "<A HREF=\"/@md=d&amp;cd=//depot/a/&amp;c=")) << out;
  EXPECT_TRUE(Has(out, " VALUE=\"Create Changelist\">"));
  EXPECT_TRUE(Has(out, "NAME=\"submit\" VALUE=\"Submit\">"));
  EXPECT_TRUE(Has(out, "<SELECT NAME=changelistVal>\n          <OPTION>8\n        </SELECT>\n"))
      << out;
  // The files are in the default changelist already, so it is no target to move them to.
  EXPECT_FALSE(Has(out, "<OPTION>default"));
  EXPECT_TRUE(Has(out, "VALUE=\"unchanged\">only if unchanged"));
  EXPECT_EQ(Count(out, "<!-- END CHANGEPENDINGEDIT PANE -->"), 1);
}

TEST(PendingChangelist, AnEmptyNumberedChangelistCanBeDeleted) {
  Page p("/@md=d@//depot/a/?ac=12&arg=5");
  {
    zqwChangePendingEditPane pane(p.V(), p.R(), false);
    Feed(pane, Form("5", "alice"));
    pane.Finished();
    // Ends the files without a record, which makes the changelist empty. That takes away the
    // submit button and brings the delete button, whose hidden field carries the number 5.
    pane.Finished();
    pane.Finished();
  }
  std::string out = p.Output();
  EXPECT_TRUE(Has(out, " VALUE=\"Update Changelist\">"));
  EXPECT_FALSE(Has(out, "NAME=\"submit\""));
  EXPECT_TRUE(Has(out,
                  "NAME=\"delete\" VALUE=\"Delete Changelist\">\n"
                  "        <INPUT TYPE=hidden NAME=\"changelistVal\" VALUE=\"5\">\n"))
      << out;
}

TEST(PendingChangelist, AnotherUsersChangelistIsReadOnlyButNotOnTheSubmitPage) {
  for (bool submit : {false, true}) {
    Page p("/@md=d@//depot/a/?ac=12&arg=5");
    {
      // The owner is bob while the page's user is alice. The submit flag alone decides whether the
      // description can still be edited and whether bob's file is listed.
      zqwChangePendingEditPane pane(p.V(), p.R(), submit);
      Feed(pane, Form("5", "bob"));
      pane.Finished();
      Feed(pane, Record({{"depotFile", "//depot/a/f.c"},
                         {"rev", "1"},
                         {"type", "text"},
                         {"action", "edit"},
                         {"user", "bob"}}));
      pane.Finished();
      pane.Finished();
    }
    std::string out = p.Output();
    SCOPED_TRACE(submit);
    EXPECT_EQ(Has(out, "<TEXTAREA NAME=\"Description\""), submit) << out;
    EXPECT_TRUE(Has(out, "<TEXTAREA NAME=\"Jobs\" ROWS=6"));
    EXPECT_EQ(Has(out, "NAME=\"change\""), submit);
    // Another user's files: listed without checkboxes on the changelist
    // page; the submit page lists only the user's own.
    EXPECT_EQ(Has(out, "//depot/a/f.c</A>#1 text edit<BR>"), !submit) << out;
    EXPECT_FALSE(Has(out, "NAME=\"Files\""));
  }
}

TEST(SubmitSelection, DirectoryAndFilePages) {
  Page dir("/@md=d@//depot/a/?ac=32");
  {
    zqwSubmitDefPane pane(dir.V(), dir.R(), false);
    // The directory page needs no server output: its choices come from the path alone, so nothing
    // is fed and Finished isn't called.
    pane.RenderPathOnly();
  }
  std::string d = dir.Output();
  EXPECT_TRUE(Has(d, "VALUE=\"all\">All opened files\n"));
  EXPECT_TRUE(Has(d, "VALUE=\"in\">Files in //depot/a/\n"));
  EXPECT_FALSE(Has(d, "VALUE=\"file\""));
  // The %3C in the URL decodes to <, giving the same name as the record fed below. On output it
  // must appear as &lt;, neither raw nor still URL-encoded.
  Page file("/@md=d@//depot/a/f%3Cx.c?ac=45");
  {
    zqwSubmitDefPane pane(file.V(), file.R(), true);
    Feed(pane, Record({{"depotFile", "//depot/a/f<x.c"}}));
    pane.Finished();
  }
  std::string f = file.Output();
  // The file page still sends a directory: Path is the file's path up to and including its last
  // slash.
  EXPECT_TRUE(Has(f, "<INPUT TYPE=hidden NAME=\"Path\" VALUE=\"//depot/a/\">")) << f;
  EXPECT_TRUE(Has(f, "<DD><INPUT TYPE=hidden NAME=File VALUE=\"//depot/a/f&lt;x.c\">")) << f;
}

}  // namespace
