// zqweb's page of one file (state, history, texts, diffs, raw bytes and the
// editor launch) through a real zqd and zqweb, with curl.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

int StatusLines(const std::string &response) {
  int n = 0;
  for (size_t at = response.find("HTTP/1.0 "); at != std::string::npos;
       at = response.find("HTTP/1.0 ", at + 1))
    if (at == 0 || response[at - 1] == '\n') n++;
  return n;
}

std::string Body(const std::string &response) {
  size_t end = response.find("\n\n");
  return end == std::string::npos ? "" : response.substr(end + 2);
}

const char kRev1[] = "one\n<two>\n";
const char kRev2[] = "one\n<three> & more\n";
const std::string kBinary("GIF89a\0\1\2<b>\n", 14);

// Two revisions of a text file and of a binary one, alice's workspace at
// the first text revision, and zqweb for alice in front of the server.
class ZqwebFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Started()) << server.Err();
    ws = server.Workspace("alice-ws");
    testutil::Spit(ws + "/a.c", kRev1);
    testutil::Spit(ws + "/b.bin", kBinary);
    Submit({"add", "a.c", "b.bin"}, "First <version>.");
    Submit({"edit", "a.c", "b.bin"}, "Second & last.", [&] {
      testutil::Spit(ws + "/a.c", kRev2);
      testutil::Spit(ws + "/b.bin", kBinary + "x");
    });
    ASSERT_EQ(server.Zq("alice", {"sync", "//depot/a.c#1"}).status, 0);
  }
  void TearDown() override {
    if (web) {
      EXPECT_EQ(web->Stop(), 0);
    }
    EXPECT_EQ(server.Stop(), 0);
  }
  void Submit(std::vector<std::string> open, const std::string &desc,
              std::function<void()> change = nullptr) {
    zqsys::Result r = server.Zq("alice", open);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    if (change) change();
    r = server.Zq(
        "alice", {"submit", "-i"},
        "Change: new\n\nDescription:\n\t" + desc + "\n\nFiles:\n\t//depot/a.c\n\t//depot/b.bin\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  void StartWeb(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    WebOptions o;
    o.server = server.Address();
    o.args = args;
    o.env = env;
    web.reset(new ZqWeb(o));
    ASSERT_TRUE(web->Started()) << web->Out();
    web->Get("/?ac=79");  // the first request's challenge
  }
  std::string Get(const std::string &url) { return web->Get(url, {"-u", "alice:"}); }

  zqsys::ZqServer server;
  std::unique_ptr<ZqWeb> web;
  std::string ws;
};

TEST_F(ZqwebFile, TheFilelogWithItsLinks) {
  StartWeb();
  std::string page = Get("/@md=d@//depot/a.c?ac=22");
  EXPECT_EQ(StatusLines(page), 1);
  EXPECT_TRUE(Has(page, "<TITLE>ZQWeb - File Browser </TITLE>")) << page;
  EXPECT_TRUE(Has(page, "&amp;cdf=//depot/a.c&amp;")) << page;
  for (const char *pane : {"INFO", "MENU BAR", "FILEBROWSER", "FILELOG"}) {
    EXPECT_TRUE(Has(page, std::string("<!-- BEGIN ") + pane + " PANE -->\n")) << pane;
    EXPECT_TRUE(Has(page, std::string("<!-- END ") + pane + " PANE -->\n")) << pane;
  }
  // The state block.
  EXPECT_TRUE(Has(page,
                  "<b>Type:</b> text&nbsp; &nbsp;<b>Have:</b> #1&nbsp; &nbsp;"
                  "<b>Head:</b> #2<BR>\n"))
      << page;
  EXPECT_TRUE(
      Has(page, "<b>Workspace:</b> <A HREF=\"file://" + ws + "/a.c\">" + ws + "/a.c</A><BR>\n"))
      << page;
  EXPECT_TRUE(Has(page, "ALT=\"Needs Sync\"> needs sync")) << page;
  // The history, newest first: each revision links to the file as of its
  // change, its difference or first text, its change and its text.
  EXPECT_TRUE(Has(page,
                  "<b>Filelog:</b><BR><BR>\n<!-- BEGIN FILELOG PANE -->\n"
                  "<UL CLASS=none>\n<P>"))
      << page;
  EXPECT_TRUE(Has(page, "&amp;sr=2&amp;c="));
  EXPECT_TRUE(Has(page,
                  "@//depot/a.c\">#2</A> <A HREF=\"a.c?ac=19&amp;rev1=1&amp;"
                  "rev2=2\">change</A> <A HREF=\""))
      << page;
  EXPECT_TRUE(Has(page, "&amp;sr=1&amp;c="));
  EXPECT_TRUE(Has(page,
                  "@//depot/a.c\">#1</A> <A HREF=\"a.c?ac=18&amp;rev1=1\">"
                  "change</A>"))
      << page;
  EXPECT_TRUE(Has(page, "@//2?ac=10\">2</A> edit on ")) << page;
  EXPECT_TRUE(Has(page, " by alice@alice-ws (<A HREF=\"a.c?ac=64&amp;rev1=2\">text</A>)\n"))
      << page;
  EXPECT_TRUE(Has(page, "<LI><FONT SIZE=\"-1\">Second &amp; last.")) << page;
  EXPECT_TRUE(Has(page, "<LI><FONT SIZE=\"-1\">First &lt;version&gt;.")) << page;
  EXPECT_TRUE(Has(page, "</UL>\n<!-- END FILELOG PANE -->\n"));
  EXPECT_EQ(page.substr(page.size() - 8), "</HTML>\n");

  // A binary file's first revision has no text to link; its edit has a
  // difference.
  std::string bin = Get("/@md=d@//depot/b.bin?ac=22");
  EXPECT_TRUE(Has(bin, "#1</A> change <A HREF=")) << bin;
  EXPECT_TRUE(Has(bin, "b.bin?ac=19&amp;rev1=1&amp;rev2=2\">change</A>")) << bin;
  EXPECT_TRUE(Has(bin, " (ubinary)\n")) << bin;

  std::string ext = Get("/@md=d@//depot/a.c?ac=22&fl=-i");
  EXPECT_TRUE(Has(ext, "<b>Extended Filelog:</b><BR><BR>\n<!-- BEGIN FILELOG PANE -->")) << ext;
  EXPECT_TRUE(Has(ext, "First &lt;version&gt;."));

  // Rewind browsing: the state block says as of what, and how to stop.
  std::string rewound = Get("/@md=d&sr=1@//depot/a.c?ac=22");
  EXPECT_TRUE(Has(rewound, "<b>Head:</b> #1 (as of @1)<BR>\n")) << rewound;
  EXPECT_FALSE(Has(rewound, "<b>Workspace:</b>"));
  EXPECT_TRUE(Has(rewound, "<BR>Rewind Browsing is <i>on</i> -- click <A HREF=\"")) << rewound;
  EXPECT_TRUE(Has(rewound, "\">here</A> to turn it off."));

  std::string many = Get("/@md=d@//depot/*.c?ac=22");
  EXPECT_TRUE(Has(many, " not available for multiple files.</FONT>")) << many;
  EXPECT_FALSE(Has(many, "FILELOG PANE"));

  std::string none = Get("/@md=d@//depot/nosuch.c?ac=22");
  EXPECT_TRUE(Has(none, "Filelog not available.\n")) << none;
  EXPECT_TRUE(Has(none, "<FONT COLOR=red>")) << none;
}

TEST_F(ZqwebFile, TextsDiffsAndRawBytes) {
  StartWeb();
  std::string head = Get("/@md=d@//depot/a.c?ac=64");
  EXPECT_TRUE(Has(head, "<b>File text at head revision:</b><BR><BR>\n<!-- BEGIN PRINT PANE -->"))
      << head;
  EXPECT_TRUE(Has(head, "<PRE>one\n&lt;three&gt; &amp; more\n")) << head;
  std::string first = Get("/@md=d@//depot/a.c?ac=64&rev1=1");
  EXPECT_TRUE(Has(first, "<b>File text //depot/a.c#1:</b><BR><BR>\n")) << first;
  EXPECT_TRUE(Has(first, "<PRE>one\n&lt;two&gt;\n"));
  // A binary file is shown only at a named revision.
  std::string bin = Get("/@md=d@//depot/b.bin?ac=64");
  EXPECT_TRUE(Has(bin, "Operation not allowed on non-text file")) << bin;
  EXPECT_FALSE(Has(bin, "PRINT PANE"));
  EXPECT_TRUE(Has(Get("/@md=d@//depot/b.bin?ac=64&rev1=2"), "<!-- BEGIN PRINT PANE -->"));

  // Have (#1) against head (#2): the difference, escaped, in PRE.
  std::string diff = Get("/@md=d@//depot/a.c?ac=67");
  EXPECT_TRUE(Has(diff, "<b>Client vs head rev diffs:</b><BR><BR>\n<!-- BEGIN DIFF PANE -->"))
      << diff;
  EXPECT_TRUE(Has(diff, "<PRE>")) << diff;
  EXPECT_TRUE(Has(diff, "&lt; &lt;two&gt;\n---\n&gt; &lt;three&gt; &amp; more\n")) << diff;
  EXPECT_FALSE(Has(diff, "<two>"));
  // As of change 1 the have and the snapshot are the same revision.
  std::string same = Get("/@md=d@//depot/a.c?ac=67&sr=1");
  EXPECT_TRUE(Has(same, "No differences found.\n<!-- END DIFF PANE -->")) << same;

  // The workspace copy against have and head.
  testutil::Spit(ws + "/a.c", "one\n<local>\n");
  std::string local = Get("/@md=d@//depot/a.c?ac=65");
  EXPECT_TRUE(Has(local, "<b>File text (local file):</b><BR><BR>\n<!-- BEGIN READ LOCAL PANE -->"))
      << local;
  EXPECT_TRUE(Has(local, "<PRE>one\n&lt;local&gt;\n")) << local;
  std::string wsHave = Get("/@md=d@//depot/a.c?ac=66");
  EXPECT_TRUE(Has(wsHave, "<b>Workspace vs client rev diffs:</b>")) << wsHave;
  EXPECT_TRUE(Has(wsHave, "&lt; &lt;two&gt;\n---\n&gt; &lt;local&gt;\n")) << wsHave;
  std::string wsHead = Get("/@md=d@//depot/a.c?ac=68");
  EXPECT_TRUE(Has(wsHead, "&lt; &lt;three&gt; &amp; more\n---\n&gt; &lt;local&gt;\n")) << wsHead;
  // The workspace copy is read through no link that leads out of the
  // client root; one inside it is followed.
  std::string outside = server.P("outside.txt");
  testutil::Spit(outside, "not yours\n");
  testutil::Spit(ws + "/inner.txt", "inner\n");
  ASSERT_EQ(rename((ws + "/a.c").c_str(), (ws + "/a.c.kept").c_str()), 0);
  for (const std::string &target : {outside, std::string("inner.txt")}) {
    ASSERT_EQ(symlink(target.c_str(), (ws + "/a.c").c_str()), 0);
    std::string linked = Get("/@md=d@//depot/a.c?ac=65");
    EXPECT_EQ(Has(linked, "inner\n"), target == "inner.txt") << linked;
    EXPECT_FALSE(Has(linked, "not yours")) << linked;
    EXPECT_TRUE(Has(linked, "<!-- END READ LOCAL PANE -->")) << linked;
    ASSERT_EQ(unlink((ws + "/a.c").c_str()), 0);
  }
  ASSERT_EQ(rename((ws + "/a.c.kept").c_str(), (ws + "/a.c").c_str()), 0);

  // The state block alone.
  std::string status = Get("/@md=d@//depot/a.c?ac=104");
  EXPECT_TRUE(Has(status, "<!-- END FILEBROWSER PANE -->\n")) << status;
  EXPECT_FALSE(Has(status, "FILELOG PANE"));
  EXPECT_FALSE(Has(status, "<PRE>"));

  // Raw bytes: as plain text, and bare at a typed revision, exactly.
  std::string text = Get("/@md=d@//depot/b.bin?ac=106");
  EXPECT_EQ(StatusLines(text), 1);
  EXPECT_TRUE(Has(text, "Content-Type: text/plain\n")) << text;
  EXPECT_EQ(Body(text), kBinary + "x");
  std::string bare = Get("/@md=d&rev1=1@//depot/a.c");
  EXPECT_EQ(StatusLines(bare), 1) << bare;
  EXPECT_TRUE(Has(bare,
                  "HTTP/1.0 200 OK\nContent-Type: text/plain\nX-Content-Type-Options: "
                  "nosniff\nContent-Security-Policy: sandbox"))
      << bare;
  EXPECT_EQ(Body(bare), kRev1);
  std::string asOf = Get("/@md=d&sr=2@//depot/b.bin?ac=98");
  EXPECT_TRUE(Has(asOf, "Content-Type: application/octet-stream\n")) << asOf;
  EXPECT_EQ(Body(asOf), kBinary + "x");
}

TEST_F(ZqwebFile, WorkspaceModeShowsLocalFiles) {
  StartWeb();
  std::string mode = "/@md=w&wr=" + ws + "/@/" + ws;
  std::string page = Get(mode + "/a.c?ac=22");
  EXPECT_TRUE(Has(page, "<b>Type:</b> text")) << page;
  EXPECT_TRUE(Has(page, "<!-- BEGIN FILELOG PANE -->"));
  // A local file the depot does not know is its local link.
  testutil::Spit(ws + "/new <x>.txt", "new\n");
  std::string fresh = Get(mode + "/new%20%3Cx%3E.txt?ac=104");
  EXPECT_TRUE(Has(fresh, "<b>Workspace:</b> <A HREF=\"file://" + ws + "/new%20%3Cx%3E.txt\">" + ws +
                             "/new &lt;x&gt;.txt</A><BR>\n"))
      << fresh;
  EXPECT_FALSE(Has(fresh, "no such file")) << fresh;
}

TEST_F(ZqwebFile, LocalFilesAndDiffsStopAtTheContentLimit) {
  StartWeb();
  // Four megabytes of lines in the workspace copy.
  std::string big;
  for (int i = 0; big.size() < (4u << 20); i++) big += "line <" + std::to_string(i) + ">\n";
  testutil::Spit(ws + "/a.c", big);
  // At 1 KB the page is full before the text begins; at 40 KB the limit is
  // reached in the middle of the text.
  for (const char *limit : {"1", "40"})
    for (const char *code : {"65", "66", "68"}) {
      std::string page = Get(std::string("/@md=d&pc=") + limit + "@//depot/a.c?ac=" + code);
      EXPECT_TRUE(Has(page,
                      "WARNING: page content limit exceeded: data on this page has been "
                      "truncated!"))
          << limit << " " << code << page.substr(0, 3000) << web->Err();
      EXPECT_LT(page.size(), 100000u) << code;
      EXPECT_EQ(page.substr(page.size() < 8 ? 0 : page.size() - 8), "</HTML>\n") << code;
    }
}

TEST_F(ZqwebFile, APasswordFailureIsShownWithoutAuthentication) {
  ASSERT_EQ(server.Zq("alice", {"passwd", "-P", "pw"}).status, 0);
  for (const char *mode : {"-a", "-b"}) {
    StartWeb({mode});
    for (const char *url : {"/@md=d@//depot/a.c?ac=22", "/@md=d@//depot/?ac=83"}) {
      std::string page = web->Get(url);
      EXPECT_TRUE(Has(page, "<FONT COLOR=red>Ostrand password (ZQPASSWD) invalid or unset."))
          << mode << " " << url << "\n"
          << page;
      EXPECT_FALSE(Has(page, "re-enter"));
    }
    EXPECT_EQ(web->Stop(), 0);
    web.reset();
  }
}

TEST_F(ZqwebFile, EveryCodeAnswersWithOneStatusLine) {
  // The editor launch's terminal does nothing here.
  StartWeb({}, {"ZQTERMINAL=true"});
  for (int code = 0; code <= 107; code++) {
    for (const char *url : {"/@md=d@//depot/a.c?ac=", "/@md=d@//depot/?ac="}) {
      std::string u = url + std::to_string(code);
      std::string got = Get(u);
      EXPECT_EQ(got.compare(0, 9, "HTTP/1.0 "), 0) << u << "\n" << got.substr(0, 300);
      EXPECT_EQ(StatusLines(got), 1) << u;
      std::string posted = web->Get(u, {"-u", "alice:", "-X", "POST", "-d", ""});
      EXPECT_EQ(posted.compare(0, 9, "HTTP/1.0 "), 0) << u << "\n" << posted.substr(0, 300);
      EXPECT_EQ(StatusLines(posted), 1) << u;
    }
  }
}

// The editor is started through the terminal program of ZQTERMINAL, a
// script here that notes its arguments.
class ZqwebEditor : public ZqwebFile {
 protected:
  void SetUp() override {
    ZqwebFile::SetUp();
    bin = server.Workspace("bin");
    mkdir(bin.c_str(), 0700);
    noted = bin + "/argv";
    testutil::Spit(bin + "/noteterm",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + noted +
                       ".tmp\nmv " + noted + ".tmp " + noted + "\n",
                   0700);
  }
  std::vector<std::string> Env() {
    return {"PATH=" + bin + ":/usr/bin:/bin", "ZQTERMINAL=noteterm", "ZQEDITOR=myedit"};
  }
  // The terminal's arguments once it has run, or "" when it did not.
  std::string Noted(bool expectRun) {
    for (int i = 0; i < (expectRun ? 500 : 50); i++) {
      if (access(noted.c_str(), F_OK) == 0) {
        std::string s = testutil::Slurp(noted);
        unlink(noted.c_str());
        return s;
      }
      usleep(10000);
    }
    return "";
  }
  std::string bin, noted;
};

TEST_F(ZqwebEditor, StartsTheEditorOnTheLocalFileWithoutAShell) {
  StartWeb({}, Env());
  std::string page = Get("/@md=d@//depot/a.c?ac=70");
  EXPECT_EQ(StatusLines(page), 1);
  EXPECT_FALSE(Has(page, "<FONT COLOR=red>")) << page;
  EXPECT_EQ(Noted(true), "-e\nmyedit\n" + ws + "/a.c\n");

  // Not a text file; not in the workspace's root; a name an editor would
  // take for an option: nothing starts.
  struct {
    std::string url, message;
  } refused[] = {
      {"/@md=d@//depot/b.bin?ac=70", "File: //depot/b.bin is not a text file."},
      {"/@md=w&wr=" + ws + "/@//etc/passwd?ac=70",
       "File: /etc/passwd is not a file the editor may be started on."},
      {"/@md=w&wr=" + ws + "/@/" + ws + "/+%21id?ac=70",
       "File: " + ws + "/+!id is not a file the editor may be started on."},
      {"/@md=w&wr=" + ws + "/@/" + ws + "/-c?ac=70",
       "File: " + ws + "/-c is not a file the editor may be started on."},
  };
  for (auto &c : refused) {
    std::string r = Get(c.url);
    EXPECT_TRUE(Has(r, "<FONT COLOR=red>" + c.message + "</FONT>")) << c.url << "\n" << r;
  }
  // Another site's page cannot make the browser start it.
  std::string foreign =
      web->Get("/@md=d@//depot/a.c?ac=70", {"-u", "alice:", "-H", "Sec-Fetch-Site: cross-site"});
  EXPECT_FALSE(Has(foreign, "<TITLE>ZQWeb - File Browser")) << foreign;
  EXPECT_EQ(Noted(false), "");
  // A file not yet in the depot opens from its workspace path.
  testutil::Spit(ws + "/fresh.txt", "x\n");
  Get("/@md=w&wr=" + ws + "/@/" + ws + "/fresh.txt?ac=70");
  EXPECT_EQ(Noted(true), "-e\nmyedit\n" + ws + "/fresh.txt\n");
}

TEST_F(ZqwebEditor, NeverForAnUnauthenticatedViewer) {
  StartWeb({"-a"}, Env());
  std::string page = web->Get("/@md=d@//depot/a.c?ac=70");
  EXPECT_TRUE(Has(page, "The editor is started only for the user ZQWeb was started for")) << page;
  EXPECT_EQ(Noted(false), "");
}

}  // namespace
