// zqweb's command forms through a real zqd and zqweb: the Run menu's forms,
// the processor pages that run them, the pending changelist and submit
// pages, the list and form pages and the redirects, with the server's
// state checked through zq after each step.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "system/zqfixture.h"
#include "system/zqweb_browser.h"
#include "system/zqweb_fixture.h"
#include "testutil.h"

namespace {

using zqwebsys::WebOptions;
using zqwebsys::ZqWeb;

bool Has(const std::string &s, const std::string &part) {
  return s.find(part) != std::string::npos;
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The text between a pane's BEGIN and END comments (any case).
std::string Pane(const std::string &page, const std::string &name) {
  size_t b = page.find("<!-- BEGIN " + name + " PANE -->");
  size_t e = page.find("<!-- END " + name + " PANE -->");
  if (b == std::string::npos) return "<no " + name + " pane>";
  return page.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

std::string Status(const std::string &response) {
  return response.substr(0, response.find('\n'));
}

// The server's standard fixture with //depot/dir/a.c and b.c submitted
// by alice, and zqweb for alice without authentication in front of it.
class ZqwebForms : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Started()) << server.Err();
    std::string ws = server.Workspace("alice-ws");
    mkdir((ws + "/dir").c_str(), 0700);
    testutil::Spit(ws + "/dir/a.c", "a\n");
    testutil::Spit(ws + "/dir/b.c", "b\n");
    Zq({"add", "dir/a.c", "dir/b.c"});
    Zq({"submit", "-i"},
       "Change: new\n\nDescription:\n\tTwo "
       "files.\n\nFiles:\n\t//depot/dir/a.c\n\t//depot/dir/b.c\n");
    WebOptions o;
    o.server = server.Address();
    o.args = {"-a"};
    // zqweb runs from its own directory, outside the workspace: the
    // files it sends and writes are bounded by the client's root.
    web.reset(new ZqWeb(o));
    ASSERT_TRUE(web->Started()) << web->Out();
  }
  void TearDown() override {
    if (web) {
      EXPECT_EQ(web->Stop(), 0);
    }
    EXPECT_EQ(server.Stop(), 0);
  }

  // zq as alice on alice-ws; the test fails when it does.
  std::string Zq(const std::vector<std::string> &args, const std::string &input = "") {
    zqsys::Result r = server.Zq("alice", args, input);
    EXPECT_EQ(r.status, 0) << zqsys::Join(args) << ": " << r.out << r.err;
    return r.out + r.err;
  }
  std::string Get(const std::string &url, const std::vector<std::string> &more = {}) {
    return web->Get(url, more);
  }
  // A form post of body (already encoded).
  std::string Post(const std::string &url, const std::string &body,
                   const std::vector<std::string> &more = {}) {
    std::vector<std::string> args = {"-H", "Content-Type: application/x-www-form-urlencoded",
                                     "--data-binary", body};
    args.insert(args.end(), more.begin(), more.end());
    return web->Get(url, args);
  }

  static constexpr const char *kDir = "/@md=d&cd=//depot/dir/@//depot/dir/";
  static constexpr const char *kFile = "/@md=d&cd=//depot/dir/@//depot/dir/a.c";
  zqsys::ZqServer server;
  std::unique_ptr<ZqWeb> web;
};

// The journey of a user in a real browser, each step checked by what the
// page shows and by the server's state afterwards.
TEST_F(ZqwebForms, BrowserJourney) {
  // zqweb with authentication: the browser signs in.
  WebOptions o;
  o.server = server.Address();
  ZqWeb signedIn(o);
  ASSERT_TRUE(signedIn.Started()) << signedIn.Out();
  zqwebsys::Browser b(signedIn.Dir());
  ASSERT_TRUE(b.Ready());
  std::string host = "127.0.0.1:" + std::to_string(signedIn.Port());
  ASSERT_TRUE(b.Open("http://alice:pw@" + host + kDir + "?ac=83")) << b.Title();
  ASSERT_TRUE(b.WaitTitle("Path Browser")) << b.Title() << Pane(b.Body(), "STATUS");
  EXPECT_TRUE(Has(b.Body(), "a.c")) << b.Body();

  // Browse to the file and back.
  b.Eval("Array.from(document.links).find(l => /a\\.c\\?ac=22/.test(l.href)).click()");
  ASSERT_TRUE(b.WaitTitle("File Browser")) << b.Body();
  EXPECT_TRUE(Has(b.Eval("location.href"), "//depot/dir/a.c?ac=22")) << b.Eval("location.href");
  EXPECT_TRUE(Has(b.Body(), "Two files.")) << b.Body();
  b.Eval("history.back()");
  ASSERT_TRUE(b.WaitTitle("Path Browser")) << b.Body();

  // Run "Open files for edit" from the Run menu; tick a.c alone and submit.
  b.Eval("document.querySelector('select[name=runValue]').value = '33'");
  ASSERT_TRUE(b.Press("input[name=run]", "Open files for edit"))
      << b.Title() << Pane(b.Body(), "STATUS");
  b.Eval("document.querySelector('input[name=Files][value=selected]').checked = true");
  b.Eval("document.querySelector('input[name=File][value=\"//depot/dir/b.c\"]').checked = false");
  ASSERT_TRUE(b.Press("input[value=\"Open for edit\"]", "Edit Result")) << Pane(b.Body(), "STATUS");
  EXPECT_TRUE(Has(b.Body(), "<!-- BEGIN STATUS PANE -->")) << Pane(b.Body(), "STATUS");
  EXPECT_TRUE(Has(b.Body(), "//depot/dir/a.c#1 - opened for edit")) << Pane(b.Body(), "STATUS");
  EXPECT_EQ(Zq({"opened"}), "//depot/dir/a.c#1 - edit default change (text)\n");

  // A changelist with a description, then submitted.
  testutil::Spit(server.Workspace("alice-ws") + "/dir/a.c", "a2\n");
  ASSERT_TRUE(b.Open("http://" + host + kDir + "?ac=12")) << b.Title();
  ASSERT_TRUE(b.WaitTitle("Pending Changelist")) << Pane(b.Body(), "STATUS");
  b.Eval("document.querySelector('textarea[name=Description]').value = 'From the browser.'");
  ASSERT_TRUE(b.Press("input[name=change]", "change Result")) << Pane(b.Body(), "STATUS");
  std::string pending = Zq({"changes", "-s", "pending"});
  EXPECT_TRUE(Has(pending, "Change 2 on ")) << pending << Pane(b.Body(), "STATUS");
  EXPECT_TRUE(Has(pending, "'From the browser. '")) << pending;
  ASSERT_TRUE(b.Open("http://" + host + kDir + "?ac=12&arg=2")) << b.Title();
  ASSERT_TRUE(b.WaitTitle("Pending Changelist")) << Pane(b.Body(), "STATUS");
  ASSERT_TRUE(b.Press("input[name=submit]", "submit Result")) << Pane(b.Body(), "STATUS");
  EXPECT_TRUE(Has(Zq({"filelog", "//depot/dir/a.c"}), "... #2 change "))
      << Pane(b.Body(), "STATUS");
  EXPECT_EQ(Zq({"opened"}), "File(s) not opened on this client.\n");

  // Sync with a preview, then for real.
  Zq({"sync", "//depot/dir/a.c#1"});
  ASSERT_TRUE(b.Open("http://" + host + kDir + "?ac=31")) << b.Title();
  ASSERT_TRUE(b.WaitTitle("Sync")) << Pane(b.Body(), "STATUS");
  ASSERT_TRUE(b.Press("input[name=preview]", "Sync Preview Result")) << Pane(b.Body(), "STATUS");
  EXPECT_TRUE(Has(b.Body(), "//depot/dir/a.c#2 - updating")) << Pane(b.Body(), "STATUS");
  EXPECT_TRUE(Has(Zq({"have", "//depot/dir/a.c"}), "//depot/dir/a.c#1 - "))
      << Pane(b.Body(), "STATUS");
  b.Eval("history.back()");
  ASSERT_TRUE(b.WaitFor("document.querySelector('input[name=sync]')")) << Pane(b.Body(), "STATUS");
  ASSERT_TRUE(b.Press("input[name=sync]", "Sync Result")) << Pane(b.Body(), "STATUS");
  EXPECT_TRUE(Has(Zq({"have", "//depot/dir/a.c"}), "//depot/dir/a.c#2 - "))
      << Pane(b.Body(), "STATUS");

  // A new file added through the add selection.
  testutil::Spit(server.Workspace("alice-ws") + "/dir/new.c", "new\n");
  ASSERT_TRUE(b.Open("http://" + host + kDir + "?ac=34")) << b.Title();
  ASSERT_TRUE(b.WaitTitle("Select files to add")) << Pane(b.Body(), "STATUS");
  ASSERT_TRUE(b.Press("input[name=submitFiles]", "Open files for add")) << Pane(b.Body(), "STATUS");
  std::string local = server.Workspace("alice-ws") + "/dir/new.c";
  EXPECT_TRUE(Has(b.Body(), "value=\"" + local + "\"")) << Pane(b.Body(), "STATUS");
  ASSERT_TRUE(b.Press("input[value=\"Open for add\"]", "Add Result")) << Pane(b.Body(), "STATUS");
  EXPECT_EQ(Zq({"opened"}), "//depot/dir/new.c#1 - add default change (text)\n");

  // Delete.
  ASSERT_TRUE(b.Open("http://" + host + kDir + "?ac=35")) << b.Title();
  ASSERT_TRUE(b.WaitTitle("Open files for delete")) << Pane(b.Body(), "STATUS");
  b.Eval("document.querySelector('input[name=Files][value=selected]').checked = true");
  b.Eval("document.querySelector('input[name=File][value=\"//depot/dir/a.c\"]').checked = false");
  ASSERT_TRUE(b.Press("input[value=\"Open for delete\"]", "Delete Result"))
      << Pane(b.Body(), "STATUS");
  std::string opened = Zq({"opened"});
  EXPECT_TRUE(Has(opened, "//depot/dir/b.c#1 - delete default change")) << opened;
  EXPECT_FALSE(Has(opened, "a.c")) << opened;

  // Revert the delete.
  ASSERT_TRUE(b.Open("http://" + host + kDir + "?ac=42")) << b.Title();
  ASSERT_TRUE(b.WaitTitle("Revert")) << b.Body();
  b.Eval("document.querySelector('input[name=Files][value=selected]').checked = true");
  b.Eval("document.querySelector('input[name=File][value=\"//depot/dir/new.c\"]').checked = false");
  ASSERT_TRUE(b.Press("input[value=Revert]", "Revert Result")) << Pane(b.Body(), "STATUS");
  EXPECT_EQ(Zq({"opened"}), "//depot/dir/new.c#1 - add default change (text)\n");

  // Lock and unlock a file opened for edit.
  Zq({"edit", "//depot/dir/a.c"});
  ASSERT_TRUE(b.Open("http://" + host + kDir + "?ac=40")) << b.Title();
  ASSERT_TRUE(b.WaitTitle("Lock")) << b.Body();
  b.Eval("document.querySelector('input[name=Files][value=selected]').checked = true");
  b.Eval("document.querySelector('input[name=File][value=\"//depot/dir/new.c\"]').checked = false");
  ASSERT_TRUE(b.Press("input[value=Lock]", "Lock Result")) << Pane(b.Body(), "STATUS");
  EXPECT_TRUE(Has(Zq({"opened", "//depot/dir/a.c"}), "*locked*")) << Pane(b.Body(), "STATUS");
  ASSERT_TRUE(b.Open("http://" + host + kDir + "?ac=41")) << b.Title();
  ASSERT_TRUE(b.WaitTitle("Unlock")) << b.Body();
  EXPECT_TRUE(Has(Pane(b.Body(), "UNLOCK"), "value=\"//depot/dir/a.c\"")) << b.Body();
  b.Eval("document.querySelector('input[name=Files][value=selected]').checked = true");
  ASSERT_TRUE(b.Press("input[value=Unlock]", "Unlock Result")) << Pane(b.Body(), "STATUS");
  EXPECT_FALSE(Has(Zq({"opened", "//depot/dir/a.c"}), "*locked*")) << Pane(b.Body(), "STATUS");
  Zq({"revert", "//depot/dir/a.c"});
  Zq({"submit", "-i"},
     "Change: new\n\nDescription:\n\tThe new file.\n\nFiles:\n\t//depot/dir/new.c\n");

  // Integrate the directory to a branch, and submit it.
  ASSERT_TRUE(b.Open("http://" + host + kDir + "?ac=38")) << b.Title();
  ASSERT_TRUE(b.WaitTitle("Integrate")) << b.Body();
  b.Eval("document.querySelector('input[name=DestDir][value=from]').checked = true");
  b.Eval("document.querySelector('input[name=Path2]').value = '//depot/rel/'");
  ASSERT_TRUE(b.Press("input[name=integrate]", "Integrate Result")) << Pane(b.Body(), "STATUS");
  opened = Zq({"opened"});
  EXPECT_TRUE(Has(opened, "//depot/rel/a.c#1 - branch default change")) << opened;
  Zq({"submit", "-i"},
     "Change: new\n\nDescription:\n\tBranched.\n\nFiles:\n\t//depot/rel/a.c\n"
     "\t//depot/rel/b.c\n\t//depot/rel/new.c\n");

  // Changes on the source, integrated again: resolved from the browser,
  // one file accepting theirs, one merged, then submitted.
  Zq({"edit", "//depot/dir/a.c", "//depot/dir/b.c"});
  testutil::Spit(server.Workspace("alice-ws") + "/dir/a.c", "a3\n");
  testutil::Spit(server.Workspace("alice-ws") + "/dir/b.c", "b2\n");
  Zq({"submit", "-i"},
     "Change: new\n\nDescription:\n\tMore.\n\nFiles:\n\t//depot/dir/a.c\n\t//depot/dir/b.c\n");
  ASSERT_TRUE(b.Open("http://" + host + kDir + "?ac=38")) << b.Title();
  ASSERT_TRUE(b.WaitTitle("Integrate")) << b.Body();
  b.Eval("document.querySelector('input[name=DestDir][value=from]').checked = true");
  b.Eval("document.querySelector('input[name=Path2]').value = '//depot/rel/'");
  ASSERT_TRUE(b.Press("input[name=integrate]", "Integrate Result")) << Pane(b.Body(), "STATUS");
  const std::string kRel = "/@md=d&cd=//depot/rel/@//depot/rel/";
  ASSERT_TRUE(b.Open("http://" + host + kRel + "?ac=39")) << b.Title();
  ASSERT_TRUE(b.WaitTitle("Resolve")) << b.Body();
  EXPECT_TRUE(Has(Pane(b.Body(), "RESOLVE"), "value=\"//depot/rel/b.c\"")) << b.Body();
  b.Eval("document.querySelector('input[name=Option][value=automatic]').checked = true");
  b.Eval("document.querySelector('select[name=OptionRes]').value = '-at'");
  b.Eval("document.querySelector('input[name=Files][value=selected]').checked = true");
  b.Eval("document.querySelector('input[name=File][value=\"//depot/rel/a.c\"]').checked = false");
  ASSERT_TRUE(b.Press("input[name=resolve]", "Resolve Result")) << Pane(b.Body(), "STATUS");
  std::string resolved = Zq({"resolved"});
  EXPECT_TRUE(Has(resolved, "rel/b.c - copy from //depot/dir/b.c#2"))
      << resolved << Pane(b.Body(), "STATUS");
  ASSERT_TRUE(b.Open("http://" + host + kRel + "?ac=39")) << b.Title();
  ASSERT_TRUE(b.WaitTitle("Resolve")) << b.Body();
  b.Eval("document.querySelector('input[name=Option][value=automatic]').checked = true");
  b.Eval("document.querySelector('select[name=OptionRes]').value = '-am'");
  ASSERT_TRUE(b.Press("input[name=resolve]", "Resolve Result")) << Pane(b.Body(), "STATUS");
  resolved = Zq({"resolved"});
  // The merge found only their change: it resolves as theirs.
  EXPECT_TRUE(Has(Pane(b.Body(), "STATUS"), "rel/a.c - merging //depot/dir/a.c#3"))
      << Pane(b.Body(), "STATUS");
  EXPECT_TRUE(Has(resolved, "rel/a.c - copy from //depot/dir/a.c#3")) << resolved;
  ASSERT_TRUE(b.Open("http://" + host + kRel + "?ac=12")) << b.Title();
  ASSERT_TRUE(b.WaitTitle("Pending Changelist")) << b.Body();
  b.Eval("document.querySelector('textarea[name=Description]').value = 'Integrated.'");
  ASSERT_TRUE(b.Press("input[name=submit]", "submit Result")) << Pane(b.Body(), "STATUS");
  EXPECT_EQ(Zq({"opened"}), "File(s) not opened on this client.\n");
  EXPECT_EQ(testutil::Slurp(server.Workspace("alice-ws") + "/rel/a.c"), "a3\n");
  EXPECT_TRUE(Has(Zq({"filelog", "//depot/rel/b.c"}), "... #2 change "))
      << Pane(b.Body(), "STATUS");
}

// Each processor page with missing, repeated or hostile posted fields
// answers with its error line and runs nothing.
TEST_F(ZqwebForms, BadPostedFieldsRunNothing) {
  const std::string invalid = "Requested URL is invalid in this context.";
  // A link in the workspace to a directory outside it.
  std::string outside = server.P("outside");
  mkdir(outside.c_str(), 0700);
  testutil::Spit(outside + "/o.txt", "o\n");
  ASSERT_EQ(symlink(outside.c_str(), (server.Workspace("alice-ws") + "/outlink").c_str()), 0);
  const struct {
    int code;
    std::string body;  // empty: a GET without a body
    std::string error;
  } cases[] = {
      {85, "", invalid},
      {86, "", invalid},
      {87, "", invalid},
      {88, "", invalid},
      {89, "", invalid},
      {90, "", invalid},
      {91, "", invalid},
      {92, "", invalid},
      {95, "", invalid},
      {96, "", invalid},
      {101, "", invalid},
      // Missing.
      {87, "Files=selected", "Error: No files were selected."},
      {88, "Files=entered&LocalPath=%2Ftmp%2F&File=", "Error: No files were selected."},
      // Outside the client's root, or leaving it: not scanned.
      {101, "Files=inAdd&LocalPath=%2Fnonexistent%2F", invalid},
      {101, "Files=inAdd&LocalPath=%2Fetc%2F", invalid},
      {101, "Files=inAdd&LocalPath=" + server.Workspace("alice-ws") + "%2F..%2F", invalid},
      {101, "Files=inAdd&LocalPath=" + server.Workspace("alice-ws") + "%2Foutlink%2F", invalid},
      {101, "Files=inAdd&LocalPath=" + server.Workspace("alice-ws") + "x%2F", invalid},
      {101, "Files=inAdd&LocalPath=" + server.Workspace("alice-ws") + "%2Fnone%2F",
       "Error: no files available to add in " + server.Workspace("alice-ws") + "/none/"},
      {95, "formActions=integrate&integrate=1&Use=p&integType=1&Path1=%2F%2Fdepot%2Fdir%2F",
       "Error: Required path argument is missing."},
      {95, "formActions=integrate&integrate=1&Use=p&integType=0&Path2=x",
       "Error: Required file argument is missing."},
      {95, "formActions=integrate&integrate=1&Use=b&integType=2",
       "Error: Required branch argument is missing."},
      {95, "formActions=integrate&integrate=1&Use=b&integType=1",
       "Error: Required path or branch argument is missing."},
      // Repeated.
      {87, "OptionChg=1&changelistVal=default&changelistVal=7&File=%2F%2Fdepot%2Fdir%2Fa.c",
       invalid},
      {90, "Files=in&Files=all&Path=%2F%2Fdepot%2Fdir%2F", invalid},
      // Hostile: values that would act as options.
      {87, "File=-c&File=12", invalid},
      {88, "Files=selected&File=-n", invalid},
      {90, "Files=in&Path=-a", invalid},
      {96, "filetypeVal=-x&File=%2F%2Fdepot%2Fdir%2Fa.c", invalid},
      {85, "Files=entered&LocalPath=-d&File=x", invalid},
      {87, "OptionChg=1&changelistVal=-d&File=%2F%2Fdepot%2Fdir%2Fa.c", invalid},
      {95,
       "formActions=integrate&integrate=1&Use=p&integType=1&Path1=%2F%2Fdepot%2Fdir%2F&Path2=-"
       "n",
       invalid},
      {95, "formActions=integrate&integrate=1&Use=p&integType=1&Path1=a&Path2=b&fl=-d&fl=-z",
       invalid},
      {89, "formActions=resolve&resolve=1&Option=automatic&OptionRes=-ay%20-f", invalid},
  };
  for (auto &c : cases) {
    std::string url = std::string(kDir) + "?ac=" + std::to_string(c.code);
    std::string page = c.body.size() ? Post(url, c.body) : Get(url);
    SCOPED_TRACE(std::to_string(c.code) + " " + (c.body.size() ? c.body : "GET"));
    EXPECT_EQ(Status(page), "HTTP/1.0 200 OK") << page;
    EXPECT_TRUE(Has(page, "<FONT COLOR=red>" + c.error + "</FONT>")) << page;
    EXPECT_FALSE(Has(page, "<!-- BEGIN STATUS PANE -->")) << page;
  }
  // The three forms with buttons title a post without a body "Error ".
  for (int code : {86, 89, 95})
    EXPECT_TRUE(Has(Get(std::string(kDir) + "?ac=" + std::to_string(code)),
                    "<TITLE>ZQWeb - Error </TITLE>"));
  EXPECT_EQ(Zq({"opened"}), "File(s) not opened on this client.\n");
}

// Links and the pending changelist form run only what the pages offer.
TEST_F(ZqwebForms, CommandPagesRunOnlyWhatThePagesOffer) {
  Zq({"change", "-i"}, "Change: new\n\nDescription:\n\tEmpty.\n");
  const std::string invalid = "<FONT COLOR=red>Requested URL is invalid in this context.</FONT>";
  // A flag the command's links never post, an argument that is an option,
  // a form post to a command that takes no form.
  for (const std::string &url :
       {std::string("/@md=d&cd=//@//?ac=5&fl=-d&arg=2"), std::string(kFile) + "?ac=1&fl=-k",
        std::string(kFile) + "?ac=25&arg=-c", std::string(kFile) + "?ac=29&fl=-c",
        // A form command without its form would hand the form to an editor.
        std::string("/@md=d&cd=//@//alice-ws?ac=7"), std::string("/@md=d&cd=//@//2?ac=5"),
        std::string("/@md=d&cd=//@//alice?ac=8")}) {
    std::string page = Get(url);
    EXPECT_TRUE(Has(page, invalid)) << url << page;
    EXPECT_FALSE(Has(page, "<!-- BEGIN STATUS PANE -->")) << url;
  }
  EXPECT_TRUE(Has(Post(std::string(kFile) + "?ac=25", "x=1"), invalid));
  // Any other action name of the pending changelist form runs nothing.
  for (const char *body : {"formActions=triggers&triggers=1", "formActions=protect&protect=1",
                           "formActions=delete&delete=1&Change=-f"})
    EXPECT_TRUE(Has(Post("/?ac=6", body), invalid)) << body;
  EXPECT_TRUE(Has(Zq({"changes", "-s", "pending"}), "Change 2 on ")) << "refused";
  EXPECT_EQ(Zq({"opened"}), "File(s) not opened on this client.\n");
  // What the pages do offer runs: a sync link with -f, the delete button.
  std::string sync = Get(std::string(kFile) + "?ac=24&fl=-f");
  EXPECT_TRUE(Has(sync, "<TITLE>ZQWeb - sync -f //depot/dir/a.c Result</TITLE>")) << sync;
  EXPECT_TRUE(Has(sync, "<DD>sync -f //depot/dir/a.c\n")) << sync;
  std::string del = Post("/?ac=6", "formActions=delete&delete=1&Change=2");
  EXPECT_TRUE(Has(del, "Change 2 deleted.")) << Pane(del, "STATUS");
  EXPECT_FALSE(Has(Zq({"changes", "-s", "pending"}), "Change 2 on "));
}

// Edits on both sides of an integration, merged from the resolve form and
// submitted from the changelist form, with zqweb outside the workspace.
TEST_F(ZqwebForms, AThreeWayMergeKeepsBothSides) {
  std::string ws = server.Workspace("alice-ws");
  Zq({"edit", "//depot/dir/a.c"});
  testutil::Spit(ws + "/dir/a.c", "1\n2\n3\n4\n5\n");
  Zq({"submit", "-i"}, "Change: new\n\nDescription:\n\tL.\n\nFiles:\n\t//depot/dir/a.c\n");
  Zq({"integrate", "//depot/dir/a.c", "//depot/rel/a.c"});
  Zq({"submit", "-i"}, "Change: new\n\nDescription:\n\tB.\n\nFiles:\n\t//depot/rel/a.c\n");
  Zq({"edit", "//depot/dir/a.c"});
  testutil::Spit(ws + "/dir/a.c", "1 theirs\n2\n3\n4\n5\n");
  Zq({"submit", "-i"}, "Change: new\n\nDescription:\n\tT.\n\nFiles:\n\t//depot/dir/a.c\n");
  Zq({"integrate", "//depot/dir/a.c", "//depot/rel/a.c"});
  testutil::Spit(ws + "/rel/a.c", "1\n2\n3\n4\n5 yours\n");
  const std::string kRel = "/@md=d&cd=//depot/rel/@//depot/rel/";
  const std::string form =
      "formActions=preview&formActions=resolve&Option=automatic&OptionRes=-am&Files=all";
  std::string preview = Post(kRel + "?ac=89", form + "&preview=1");
  EXPECT_TRUE(Has(preview, "<DD>Resolve -n -am //... \n")) << Pane(preview, "STATUS");
  EXPECT_EQ(testutil::Slurp(ws + "/rel/a.c"), "1\n2\n3\n4\n5 yours\n");
  std::string merged = Post(kRel + "?ac=89", form + "&resolve=1");
  EXPECT_TRUE(Has(merged, "<DD>Diff chunks: 1 yours + 1 theirs + 0 both + 0 conflicting\n"))
      << Pane(merged, "STATUS");
  EXPECT_EQ(testutil::Slurp(ws + "/rel/a.c"), "1 theirs\n2\n3\n4\n5 yours\n");
  EXPECT_TRUE(Has(Zq({"resolved"}), "rel/a.c - merge from //depot/dir/a.c#3"));
  std::string sub = Post(kRel + "?ac=6",
                         "formActions=submit&submit=1&Change=new&Description=Merged%0Aboth&"
                         "Files=%2F%2Fdepot%2Frel%2Fa.c");
  EXPECT_TRUE(Has(sub, "<DD>Change 5 submitted.\n")) << Pane(sub, "STATUS");
  EXPECT_EQ(Zq({"print", "-q", "//depot/rel/a.c"}), "1 theirs\n2\n3\n4\n5 yours\n");
  EXPECT_TRUE(Has(Zq({"describe", "-s", "5"}), "\tMerged\n\tboth\n"))
      << Zq({"describe", "-s", "5"});
}

// Forms and the links of these codes from another site's page are refused
// before anything runs.
TEST_F(ZqwebForms, CrossSiteRequestsRunNothing) {
  const std::string refused = "Operation refused: the request came from a page of another site.";
  std::string post = Post(std::string(kDir) + "?ac=87", "File=%2F%2Fdepot%2Fdir%2Fa.c",
                          {"-H", "Origin: http://evil.example"});
  EXPECT_TRUE(Has(post, refused)) << post;
  std::string link = Get(std::string(kFile) + "?ac=25", {"-H", "Sec-Fetch-Site: cross-site"});
  EXPECT_TRUE(Has(link, refused)) << link;
  std::string change =
      Post("/?ac=6", "formActions=delete&delete=1&Change=1", {"-H", "Origin: http://evil.example"});
  EXPECT_TRUE(Has(change, refused)) << change;
  // A link on another site's page, from a browser that sends only the
  // Referer.
  Zq({"sync", "//depot/dir/a.c#0"});
  for (const char *referer : {"http://evil.example/", "http://evil.example/@md=d@//depot/dir/a.c",
                              "https://127.0.0.1.evil.example/"}) {
    std::string sync =
        Get(std::string(kFile) + "?ac=24&fl=-f", {"-H", std::string("Referer: ") + referer});
    EXPECT_TRUE(Has(sync, refused)) << referer << sync;
  }
  EXPECT_EQ(Zq({"have"}), "//depot/dir/b.c#1 - " + server.Workspace("alice-ws") + "/dir/b.c\n");
  std::string ownLink = Get(std::string(kFile) + "?ac=24", {"-H", "Referer: " + web->Url(kDir)});
  EXPECT_TRUE(Has(ownLink, "//depot/dir/a.c#1 - added as")) << ownLink;
  EXPECT_EQ(Zq({"opened"}), "File(s) not opened on this client.\n");
  // The same form from this zqweb's own page runs.
  std::string own = Post(std::string(kDir) + "?ac=87", "File=%2F%2Fdepot%2Fdir%2Fa.c",
                         {"-H", "Origin: " + web->Url("")});
  EXPECT_TRUE(Has(own, "//depot/dir/a.c#1 - opened for edit")) << own;
}

// Every entry of the Run menu shows its form, or runs at once.
TEST_F(ZqwebForms, EveryRunMenuEntryShowsItsForm) {
  Zq({"edit", "//depot/dir/b.c"});
  const struct {
    int code;
    bool file;
    const char *shows;
  } entries[] = {
      {31, false, "<!-- BEGIN SYNC PANE -->"},
      {32, false, "<!-- BEGIN SUBMITDEF PANE -->"},
      {33, false, "<!-- BEGIN EDIT PANE -->"},
      {34, false, "<!-- BEGIN ADD SELECT PANE -->"},
      {35, false, "<!-- BEGIN DELETE PANE -->"},
      {36, false, "<!-- BEGIN FILE TYPE PANE -->"},
      {37, false, "<INPUT TYPE=submit NAME=\"sync\" VALUE=\"Remove\">"},
      {38, false, "<!-- BEGIN INTEG PANE -->"},
      {39, false, "<!-- BEGIN RESOLVE PANE -->"},
      {40, false, "<!-- BEGIN LOCK PANE -->"},
      {41, false, "<!-- BEGIN UNLOCK PANE -->"},
      {42, false, "<!-- BEGIN REVERT PANE -->"},
      {44, true, "<!-- BEGIN SYNC PANE -->"},
      {45, true, "<!-- BEGIN SUBMITDEF PANE -->"},
      {46, true, "<!-- BEGIN EDIT PANE -->"},
      {47, true, "<!-- BEGIN DELETE PANE -->"},
      {48, true, "<!-- BEGIN FILE TYPE PANE -->"},
      {49, true, "<DD>Sync //depot/dir/a.c#none\n"},
      {50, true, "Current file:"},
      {51, true, "<!-- BEGIN RESOLVE PANE -->"},
      {52, true, "<DD>Lock //depot/dir/a.c\n"},
      {53, true, "<DD>Unlock //depot/dir/a.c\n"},
      {54, true, "<DD>Revert -a //depot/dir/a.c\n"},
      {55, true, "<DD>Revert //depot/dir/a.c\n"},
      {61, false, "<!-- BEGIN MATCH PANE -->"},
      {63, false, "<FONT COLOR=red>Pending integrations currently not supported.</FONT><BR>"},
      {74, false, "<!-- BEGIN CHANGES PANE -->"},
      {79, false, "NAME=\"contentLimit\""},
      {105, true, "<!-- BEGIN ADD PANE -->"},
  };
  for (auto &e : entries) {
    std::string page = Get(std::string(e.file ? kFile : kDir) + "?ac=" + std::to_string(e.code));
    SCOPED_TRACE(e.code);
    EXPECT_EQ(Status(page), "HTTP/1.0 200 OK");
    EXPECT_TRUE(Has(page, e.shows)) << page;
    EXPECT_FALSE(Has(page, "<!-- BEGIN UPDATE PANE -->"));
  }
  // The forms list the files they act on.
  std::string edit = Get(std::string(kDir) + "?ac=33");
  EXPECT_TRUE(Has(edit, "NAME=File VALUE=\"//depot/dir/a.c\">//depot/dir/a.c")) << edit;
  EXPECT_FALSE(Has(edit, "VALUE=\"//depot/dir/b.c\"")) << "opened already";
  std::string submit = Get(std::string(kDir) + "?ac=32");
  EXPECT_TRUE(Has(submit, "VALUE=\"in\">Files in //depot/dir/")) << submit;
  std::string fileSubmit = Get("/@md=d&cd=//depot/dir/@//depot/dir/b.c?ac=45");
  EXPECT_TRUE(Has(fileSubmit, "<DD><INPUT TYPE=hidden NAME=File VALUE=\"//depot/dir/b.c\">"))
      << fileSubmit;
  // The remove entry of a file page synced it to #none at once.
  EXPECT_FALSE(Exists(server.Workspace("alice-ws") + "/dir/a.c"));
}

// Typed URLs, the menu selectors, the files-matching form, the settings and
// the client switch answer with redirects that carry the new state.
TEST_F(ZqwebForms, RedirectsCarryTheNewState) {
  auto Location = [](const std::string &r) {
    size_t at = r.find("LOCATION: ");
    return at == std::string::npos ? "<none>" : r.substr(at + 10, r.find('\n', at) - at - 10);
  };
  const struct {
    std::string url;
    const char *body;
    std::vector<std::string> parts;
  } cases[] = {
      {"/depot/dir/*.c", nullptr, {"pat=*.c", "@//depot/dir/?ac=30"}},
      {"/depot/dir/a.c%233", nullptr, {"rev1=3", "@//depot/dir/a.c"}},
      {"/depot/dir/a.c%233,%235", nullptr, {"@//depot/dir/a.c?ac=69&rev1=3&rev2=5"}},
      {"/depot/dir/@rel1", nullptr, {"sr=rel1", "@//depot/dir/?ac=83"}},
      {"/depot/dir/", nullptr, {"@//depot/dir/?ac=83"}},
      {std::string(kDir) + "?ac=84", "formActions=run&run=1&runValue=33", {"dir/?ac=33"}},
      {std::string(kDir) + "?ac=84", "formActions=show&show=1&showValue=43", {"dir/?ac=43&mx=50"}},
      {std::string(kDir) + "?ac=84", "formActions=goto&goto=1&gotoValue=80", {"@//?ac=80"}},
      {std::string(kFile) + "?ac=84", "", {"dir/a.c?ac=22"}},
      {std::string(kDir) + "?ac=94", "Pattern=*.h%40rel1", {"pat=*.h%40rel1", "?ac=30&sr=rel1"}},
      {std::string(kDir) + "?ac=93", "Max=10&UpToVal=%40l1,%40l2", {"?ac=43&mx=10&sr=l1&sr2=l2"}},
      {std::string(kDir) + "?ac=97", "contentLimit=50", {"pc=50", "?ac=79"}},
      {std::string(kDir) + "?ac=97", "rwbRadio=on&atVal=%40rel2", {"sr=rel2", "?ac=79"}},
      {std::string(kDir) + "?ac=97", "Client=bob-ws", {"cl=bob-ws", "?ac=79"}},
      {"/@md=d&cd=//@//bob-ws?ac=102", nullptr, {"cl=bob-ws", "?ac=103"}},
  };
  for (auto &c : cases) {
    std::string r = c.body ? Post(c.url, c.body) : Get(c.url);
    SCOPED_TRACE(c.url + " " + (c.body ? c.body : ""));
    EXPECT_EQ(Status(r), "HTTP/1.0 301 OK") << r;
    for (auto &p : c.parts) EXPECT_TRUE(Has(Location(r), p)) << Location(r);
  }
  // Depot view from workspace mode: back to the depot's root, no node.
  std::string ws = server.Workspace("alice-ws");
  std::string depot =
      Post("/@md=w&wr=" + ws + "/&cd=" + ws + "/@/" + ws + "/dir/?ac=97", "pBrowserView=showDepot");
  EXPECT_TRUE(Has(Location(depot), "/@md=d&cd=//&")) << Location(depot);
  EXPECT_FALSE(Has(Location(depot), "wr=")) << Location(depot);
  EXPECT_EQ(Location(depot).substr(Location(depot).size() - 9), "@//?ac=79") << Location(depot);
  // The settings form with the limit unchanged takes pc away again.
  std::string same = Post("/@md=d&cd=//depot/dir/&pc=50@//depot/dir/?ac=97", "contentLimit=50");
  EXPECT_FALSE(Has(Location(same), "pc=")) << Location(same);
  // The client switched through the settings form stays in the URL state:
  // the next page works on that client.
  std::string to = Location(Post(std::string(kDir) + "?ac=97", "Client=bob-ws"));
  std::string next = to.substr(to.find('/', 7));
  next = next.substr(0, next.find('?')) + "?ac=74";
  std::string page = Get(next);
  EXPECT_TRUE(Has(page, "<FONT COLOR=\"#eeeeee\" SIZE=\"-1\">bob-ws</FONT>")) << page;
  std::string edit = Get(next.substr(0, next.find('?')) + "?ac=33");
  EXPECT_TRUE(Has(edit, "<FONT COLOR=\"#eeeeee\" SIZE=\"-1\">bob-ws</FONT>")) << edit;
  EXPECT_EQ(Zq({"opened"}), "File(s) not opened on this client.\n");
}

// The interactive resolve starts zq in the terminal program of ZQTERMINAL,
// without a shell, its password in its environment only.
TEST_F(ZqwebForms, InteractiveResolveStartsTheClientInATerminal) {
  std::string bin = server.Workspace("bin");
  mkdir(bin.c_str(), 0700);
  std::string record = bin + "/terminal.out";
  std::string script = bin + "/term.sh";
  testutil::Spit(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"arg $a\"; done > " + record +
                             ".tmp\necho \"ZQPASSWD=$ZQPASSWD\" >> " + record + ".tmp\nmv " +
                             record + ".tmp " + record + "\n");
  chmod(script.c_str(), 0700);
  web->Stop();
  WebOptions o;
  o.server = server.Address();
  o.env = {"ZQTERMINAL=" + script};
  web.reset(new ZqWeb(o));
  ASSERT_TRUE(web->Started()) << web->Out();
  web->Get("/?ac=79");  // the first request's challenge
  auto Wait = [&](const std::string &file) {
    for (int i = 0; i < 500 && !Exists(file); i++) usleep(10000);
    return testutil::Slurp(file);
  };
  // A branch with a change waiting to be resolved.
  Zq({"integrate", "//depot/dir/...", "//depot/rel/..."});
  Zq({"submit", "-i"},
     "Change: new\n\nDescription:\n\tB.\n\nFiles:\n\t//depot/rel/a.c\n\t//depot/rel/b.c\n");
  Zq({"edit", "//depot/dir/a.c"});
  testutil::Spit(server.Workspace("alice-ws") + "/dir/a.c", "a9\n");
  Zq({"submit", "-i"}, "Change: new\n\nDescription:\n\tC.\n\nFiles:\n\t//depot/dir/a.c\n");
  Zq({"integrate", "//depot/dir/...", "//depot/rel/..."});

  std::vector<std::string> auth = {"-u", "alice:s3cret"};
  const std::string kRel = "/@md=d&cd=//depot/rel/@//depot/rel/";
  std::string page =
      Post(kRel + "?ac=89",
           "formActions=preview&formActions=resolve&resolve=1&Option=interactive&OptionFrc=1&"
           "Files=selected&File=%2F%2Fdepot%2Frel%2Fa.c",
           auth);
  EXPECT_TRUE(Has(page, "<P>Interactive resolve was launched for \n<B>//depot/rel/a.c</B></P>"))
      << page;
  std::string argv = Wait(record);
  EXPECT_EQ(argv, "arg -e\narg zq\narg -c\narg alice-ws\narg -p\narg " + server.Address() +
                      "\narg -u\narg alice\narg resolve\narg -f\narg //depot/rel/a.c\n"
                      "ZQPASSWD=s3cret\n");
  // Nothing to resolve: nothing starts.
  unlink(record.c_str());
  std::string none = Post("/@md=d&cd=//depot/dir/@//depot/dir/?ac=89",
                          "formActions=resolve&resolve=1&Option=interactive&Files=selected&"
                          "File=%2F%2Fdepot%2Fdir%2Fb.c",
                          auth);
  EXPECT_TRUE(Has(none, "<P>No resolve needed for \n<B>//depot/dir/b.c</B></P>")) << none;
  // A file value that is an option, or a changelist that becomes one, never
  // reaches the client's argument vector.
  for (const char *body : {"formActions=resolve&resolve=1&Option=interactive&File=-p",
                           "formActions=resolve&resolve=1&Option=interactive&Files=changelist&"
                           "changelistVal=1"}) {
    std::string bad = Post(kRel + "?ac=89", body, auth);
    EXPECT_TRUE(Has(bad, "Requested URL is invalid in this context.")) << bad;
  }
  // The resolve link of the page: interactive without a flag.
  std::string link = web->Get("/@md=d&cd=//depot/rel/@//depot/rel/a.c?ac=2", auth);
  EXPECT_TRUE(Has(link, "Interactive resolve was launched for \n<B>//depot/rel/a.c</B>")) << link;
  EXPECT_TRUE(Has(Wait(record), "arg resolve\narg //depot/rel/a.c\n"));
  // A link that only forces accepts the safe changes: nothing asks this
  // host's console.
  std::string forced = web->Get("/@md=d&cd=//depot/rel/@//depot/rel/a.c?ac=2&fl=-f", auth);
  EXPECT_TRUE(Has(forced, "<DD>Resolve -f -as //depot/rel/a.c \n")) << forced;
  usleep(100000);
  EXPECT_FALSE(Exists(record + ".tmp"));
}

// The posted fields become the command's options and file arguments, as
// the result page's command line shows.
TEST_F(ZqwebForms, PostedFieldsBecomeTheCommandLine) {
  std::string ws = server.Workspace("alice-ws");
  const struct {
    int code;
    std::string body;
    std::string command;
  } cases[] = {
      {86, "formActions=preview&formActions=sync&preview=1&Files=all&Option=rev&revVal=1",
       "Sync -n #1 "},
      {86, "formActions=preview&formActions=sync&preview=1&Force=1&Files=all", "Sync -n -f "},
      {86, "formActions=preview&formActions=sync&sync=1&Files=all", "Sync "},
      {86,
       "formActions=preview&formActions=sync&preview=1&Files=selected&File=%2F%2Fdepot%2Fdir%2Fa.c"
       "&Option=at&atVal=2",
       "Sync -n //depot/dir/a.c@2"},
      {86,
       "formActions=preview&formActions=sync&preview=1&Files=in&Path=%2F%2Fdepot%2Fdir%2F&dirVal="
       "and+subdirectories&Option=rev&revVal=%231",
       "Sync -n //depot/dir/...#1 "},
      {90, "Files=all&Option=rev&revVal=%235", "Revert //...#5 "},
      {90, "OptionUnch=1&Files=in&Path=%2F%2Fdepot%2Fdir%2F&dirVal=at+this+level+only",
       "Revert -a //depot/dir/* "},
      {87, "OptionChg=1&changelistVal=12&File=%2F%2Fdepot%2Fdir%2Fa.c&File=%2F%2Fdepot%2Fdir%2Fb.c",
       "Edit -c 12 //depot/dir/a.c //depot/dir/b.c"},
      {91, "Path=%2F%2Fdepot%2Fdir%2F", "Lock "},
      {96, "filetypeVal=&File=%2F%2Fdepot%2Fdir%2Fa.c", "Reopen -t  //depot/dir/a.c"},
      // Posted names are text on the page.
      {87, "File=%2F%2Fdepot%2Fdir%2F%3Cb%3Ex%26%22.c&Option=rev&revVal=%3Ci%3E",
       "Edit //depot/dir/&lt;b&gt;x&amp;&quot;.c#&lt;i&gt;"},
  };
  for (auto &c : cases) {
    std::string page = Post(std::string(kDir) + "?ac=" + std::to_string(c.code), c.body);
    SCOPED_TRACE(c.body);
    EXPECT_TRUE(Has(page, "<DT><b>Command:</b>\n  <DD>" + c.command + "\n"))
        << Pane(page, "STATUS");
  }
  EXPECT_TRUE(Has(Post(std::string(kDir) + "?ac=86",
                       "formActions=preview&formActions=sync&preview=1&Files=all"),
                  "<TITLE>ZQWeb - Sync Preview Result </TITLE>"));

  // Typed names under a local directory, an empty line skipped.
  testutil::Spit(ws + "/dir/n1.c", "1\n");
  testutil::Spit(ws + "/dir/n2.c", "2\n");
  std::string entered = Post(std::string(kDir) + "?ac=85",
                             "Files=entered&LocalPath=" + ws + "/dir/&File=n1.c%0A%0An2.c");
  EXPECT_TRUE(Has(entered, "//depot/dir/n1.c#1 - opened for add")) << Pane(entered, "STATUS");
  EXPECT_TRUE(Has(entered, "//depot/dir/n2.c#1 - opened for add")) << Pane(entered, "STATUS");
  // The page's own words for the files are markup; the directory is text.
  EXPECT_TRUE(Has(entered, "<DD>Add <i>entered files</i>\n")) << Pane(entered, "STATUS");
  std::string revert =
      Post("/?ac=6", "formActions=revert&revert=1&Change=default&Files=%2F%2Fdepot%2Fdir%2Fn1.c");
  EXPECT_TRUE(Has(revert, "<DD>revert -c default <i>selected files</i>\n"))
      << Pane(revert, "STATUS");
  EXPECT_TRUE(Has(revert, "//depot/dir/n1.c#1 - was add, abandoned")) << Pane(revert, "STATUS");
  Zq({"revert", "//depot/dir/n2.c"});
  // The scan of a directory at this level only: its files in name order,
  // the subdirectory's left out.
  mkdir((ws + "/dir/sub").c_str(), 0700);
  testutil::Spit(ws + "/dir/sub/s.c", "s\n");
  std::string scan = Post(std::string(kDir) + "?ac=101",
                          "Files=inAdd&LocalPath=" + ws + "/dir/&dirVal=at+this+level+only");
  std::string form = Pane(scan, "ADD");
  size_t n1 = form.find("VALUE=\"" + ws + "/dir/n1.c\"");
  size_t n2 = form.find("VALUE=\"" + ws + "/dir/n2.c\"");
  EXPECT_NE(n1, std::string::npos) << form;
  EXPECT_LT(n1, n2) << form;
  EXPECT_FALSE(Has(form, "a.c\"")) << "in the depot already";
  EXPECT_FALSE(Has(form, "sub/s.c")) << form;
  // Links to directories are not followed: one out of the root, one back
  // up into the scan.
  std::string outside = server.Workspace("outside");
  mkdir(outside.c_str(), 0700);
  testutil::Spit(outside + "/secret.c", "s\n");
  ASSERT_EQ(symlink(outside.c_str(), (ws + "/dir/out").c_str()), 0);
  ASSERT_EQ(symlink("..", (ws + "/dir/sub/up").c_str()), 0);
  std::string deep = Post(std::string(kDir) + "?ac=101",
                          "Files=inAdd&LocalPath=" + ws + "/dir/&dirVal=and+subdirectories");
  EXPECT_TRUE(Has(Pane(deep, "ADD"), "VALUE=\"" + ws + "/dir/sub/s.c\"")) << Pane(deep, "ADD");
  EXPECT_FALSE(Has(deep, "secret.c")) << Pane(deep, "ADD");
  EXPECT_FALSE(Has(deep, "/up/")) << Pane(deep, "ADD");
  // The scan into a named changelist: the look-up of the root takes none
  // of the add's options.
  Zq({"change", "-i"}, "Change: new\n\nDescription:\n\tEmpty.\n");
  std::string into =
      Post(std::string(kDir) + "?ac=85", "OptionChg=1&changelistVal=2&Files=inAdd&LocalPath=" + ws +
                                             "/dir/&dirVal=at+this+level+only");
  EXPECT_TRUE(Has(into, "<DD>Add -c 2 " + ws + "/dir/a.c ")) << Pane(into, "STATUS") << into;
  EXPECT_TRUE(Has(Zq({"opened"}), "//depot/dir/n1.c#1 - add change 2 (text)")) << Zq({"opened"});
}

// The spec form, list and changelist pages.
TEST_F(ZqwebForms, ListFormAndChangelistPages) {
  const struct {
    std::string url;
    std::vector<std::string> shows;
  } pages[] = {
      {"/@md=d&cd=//@//?ac=80", {"<TITLE>ZQWeb - Client List</TITLE>", "bob-ws"}},
      {"/@md=d&cd=//@//?ac=81", {"<TITLE>ZQWeb - User List</TITLE>", "bob"}},
      {"/@md=d&cd=//@//?ac=82", {"<TITLE>ZQWeb - Branch List</TITLE>"}},
      {"/@md=d&cd=//@//?ac=77", {"<TITLE>ZQWeb - Label List</TITLE>"}},
      {"/@md=d&cd=//@//bob-ws?ac=15",
       {"<TITLE>ZQWeb - Client bob-ws</TITLE>", "Workspace of bob."}},
      {"/@md=d&cd=//@//bob-ws?ac=103",
       {"<TITLE>ZQWeb - Switch to Client bob-ws</TITLE>", "Workspace of bob."}},
      {"/@md=d&cd=//@//alice-ws?ac=75",
       {"<TITLE>ZQWeb - Edit Client Spec alice-ws</TITLE>", "<!-- BEGIN SPEC EDIT PANE -->"}},
      {"/@md=d&cd=//@//1?ac=10", {"<TITLE>ZQWeb - Changelist #1</TITLE>", "Two files."}},
      {"/@md=d&cd=//@//mypending?ac=13", {"<TITLE>ZQWeb - My Pending Changelists</TITLE>"}},
      {"/@md=d&cd=//@//?ac=13", {"<TITLE>ZQWeb - Changelists</TITLE>"}},
      {std::string(kDir) + "?ac=43", {"<TITLE>ZQWeb - Path Browser</TITLE>", "Two files."}},
      {std::string(kFile) + "?ac=69", {"<TITLE>ZQWeb - File Browser</TITLE>", "Two files."}},
      {std::string(kFile) + "?ac=19&rev1=1&rev2=1",
       {"<B>Diff2 //depot/dir/a.c#1 //depot/dir/a.c#1:</B><BR><BR>"}},
      {std::string(kFile) + "?ac=19&rev1=1",
       {"<FONT COLOR=red>Requested URL is invalid in this context.</FONT>"}},
      {"/@md=d&cd=//@//-o?ac=10",
       {"<FONT COLOR=red>Requested URL is invalid in this context.</FONT>"}},
      {std::string(kDir) + "?ac=43&mx=-f",
       {"<FONT COLOR=red>Requested URL is invalid in this context.</FONT>"}},
  };
  for (auto &p : pages) {
    std::string page = Get(p.url);
    SCOPED_TRACE(p.url);
    EXPECT_EQ(Status(page), "HTTP/1.0 200 OK");
    for (auto &s : p.shows) EXPECT_TRUE(Has(page, s)) << page;
  }
  // The pending changelist page from a file page lists only that file; the
  // submit page posted from a directory's selection lists what it chose.
  Zq({"edit", "//depot/dir/a.c", "//depot/dir/b.c"});
  std::string one = Get(std::string(kFile) + "?ac=12");
  EXPECT_TRUE(Has(one, "VALUE=\"//depot/dir/a.c\">")) << one;
  EXPECT_FALSE(Has(one, "VALUE=\"//depot/dir/b.c\">")) << one;
  std::string all = Post("/@md=d&cd=//depot/dir/@//?ac=23",
                         "Path=%2F%2Fdepot%2Fdir%2F&Files=in&dirVal=and+subdirectories");
  EXPECT_TRUE(Has(all, "VALUE=\"//depot/dir/a.c\">")) << all;
  EXPECT_TRUE(Has(all, "VALUE=\"//depot/dir/b.c\">")) << all;
  EXPECT_TRUE(Has(all, "<TITLE>ZQWeb - Pending Changelist</TITLE>")) << all;
  std::string file = Post("/@md=d&cd=//depot/dir/@//?ac=23",
                          "Path=%2F%2Fdepot%2Fdir%2F&Files=file&File=%2F%2Fdepot%2Fdir%2Fb.c");
  EXPECT_FALSE(Has(file, "VALUE=\"//depot/dir/a.c\">")) << file;
  EXPECT_TRUE(Has(file, "VALUE=\"//depot/dir/b.c\">")) << file;
}

// A client form saved in workspace mode moves the workspace browser to the
// new root.
TEST_F(ZqwebForms, ASavedClientRootMovesTheWorkspaceBrowser) {
  std::string ws = server.Workspace("alice-ws");
  std::string moved = server.Workspace("moved");
  mkdir(moved.c_str(), 0700);
  std::string url = "/@md=w&wr=" + ws + "/&cd=" + ws + "/@/" + ws + "/?ac=7";
  std::string form = "Client=alice-ws&Owner=alice&Root=" + moved +
                     "&Options=nomodtime+normdir&View=%2F%2Fdepot%2F...+%2F%2Falice-ws%2F...";
  std::string page = Post(url, form);
  EXPECT_TRUE(Has(page, "Client alice-ws saved.")) << Pane(page, "STATUS");
  EXPECT_TRUE(Has(page, "<BASE HREF=\"http://127.0.0.1:" + std::to_string(web->Port()) +
                            "/@md=w&amp;cd=" + moved + "/&amp;"))
      << page;
  EXPECT_TRUE(Has(page, "&amp;wr=" + moved + "/")) << page;
  EXPECT_TRUE(Has(Zq({"client", "-o"}), "Root:\t" + moved + "\n"));
  // The same root again changes nothing.
  std::string same = Post("/@md=w&wr=" + moved + "/&cd=" + moved + "/@/" + moved + "/?ac=7", form);
  EXPECT_TRUE(Has(same, "&amp;wr=" + moved + "/")) << same;
}

}  // namespace
