// A server command that asks the client for a terminal answer, an editor or
// a merge program gets an error from a page's pane: the console is zqweb
// host's, and a prompt or an editor there would hang the request.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "filesys.h"
#include "testutil.h"
#include "web/webpage.h"
#include "zqwpane.h"

namespace {

class PaneConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    marker = tmp.P("ran");
    std::string tool = tmp.P("tool.sh");
    testutil::Spit(tool, "#!/bin/sh\necho \"$@\" > " + marker + "\n");
    chmod(tool.c_str(), 0700);
    setenv("ZQEDITOR", tool.c_str(), 1);
    setenv("ZQMERGE", tool.c_str(), 1);
    // Standard input holds an answer: a pane must leave it unread.
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "y\n", 2), 2);
    close(fds[1]);
    savedIn = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
  }
  void TearDown() override {
    dup2(savedIn, 0);
    close(savedIn);
    unsetenv("ZQEDITOR");
    unsetenv("ZQMERGE");
  }
  std::string Unread() {
    char buf[8];
    ssize_t n = read(0, buf, sizeof buf);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
  }
  FileSys *File(const char *name) {
    FileSys *f = FileSys::Create(FST_TEXT);
    f->Set(StrRef(tmp.P(name).c_str()));
    testutil::Spit(tmp.P(name), "text\n");
    return f;
  }

  testutil::TempDir tmp;
  std::string marker;
  int fds[2];
  int savedIn = -1;
};

TEST_F(PaneConsole, PromptEditAndMergeFailWithoutTouchingTheConsole) {
  webpage::Page p("/@md=d@//depot/a/?ac=6");
  zqwPane pane(p.V(), p.R());
  StrBuf answer("old");
  Error pe;
  pane.Prompt(StrRef("Enter old password: "), answer, 1, &pe);
  EXPECT_TRUE(pe.Test());
  EXPECT_EQ(answer.Length(), 0);

  FileSys *a = File("a"), *b = File("b"), *c = File("c"), *r = File("r");
  Error ee;
  pane.Edit(a, &ee);
  EXPECT_TRUE(ee.Test());
  Error me;
  pane.Merge(a, b, c, r, &me);
  EXPECT_TRUE(me.Test());
  StrBuf text;
  me.Fmt(&text);
  EXPECT_NE(std::string(text.Text()).find("merge program"), std::string::npos) << text.Text();
  delete a;
  delete b;
  delete c;
  delete r;

  // A paused error waits for nobody.
  Error ce;
  pane.ErrorPause("Error in change specification.", &ce);
  EXPECT_FALSE(ce.Test());
  const char *const help[] = {"help line", nullptr};
  pane.Help(help);

  EXPECT_EQ(Unread(), "y\n");
  struct stat st;
  EXPECT_NE(stat(marker.c_str(), &st), 0) << testutil::Slurp(marker);
}

}  // namespace
