// zqweb's command forms through a real zqd and zqweb: the Run menu's forms,
// the processor pages that run them, the pending changelist and submit
// pages, the list and form pages and the redirects, with the server's
// state checked through zq after each step.

#include <gtest/gtest.h>
#include <sys/stat.h>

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
    // The client library guards the files it writes and sends by its
    // working directory: zqweb works from the workspace, as a user would
    // start it.
    o.env = {"PWD=" + ws};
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
  o.env = {"PWD=" + server.Workspace("alice-ws")};
  ZqWeb signedIn(o);
  ASSERT_TRUE(signedIn.Started()) << signedIn.Out();
  zqwebsys::Browser b(signedIn.Dir());
  ASSERT_TRUE(b.Ready());
  std::string host = "127.0.0.1:" + std::to_string(signedIn.Port());
  ASSERT_TRUE(b.Open("http://alice:pw@" + host + kDir + "?ac=83")) << b.Title();
  ASSERT_TRUE(b.WaitTitle("Path Browser")) << b.Title() << Pane(b.Body(), "STATUS");
  EXPECT_TRUE(Has(b.Body(), "a.c")) << Pane(b.Body(), "STATUS");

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

}  // namespace
