// The console defaults of ClientUser.

#include "clientuser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "client/fakeserver.h"
#include "clientmsg.h"

namespace {

// Sends one of the standard streams to a file for the life of the object.
class Redirect {
 public:
  // Points fd at the file and keeps a duplicate of the old target so that the destructor can put
  // it back. Objects for different descriptors can be nested.
  Redirect(int fd, const std::string &path, bool input = false) : fd(fd) {
    // Text still buffered for the old target must leave before the descriptor changes, or it would
    // land in the file.
    fflush(stdout);
    fflush(stderr);
    saved = dup(fd);
    int f = input ? open(path.c_str(), O_RDONLY)
                  : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(f, fd);
    close(f);
    // The stream remembers an earlier end of file, which would make reads from the new input fail
    // at once.
    if (input) clearerr(stdin);
  }
  ~Redirect() {
    // Flushing before the descriptor is restored sends the buffered output to the file, not to the
    // real stream.
    fflush(stdout);
    fflush(stderr);
    dup2(saved, fd);
    close(saved);
    clearerr(stdin);
  }

 private:
  int fd;
  int saved;
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings inherited from the developer's shell would otherwise pick the programs that run.
    for (const char *v :
         {"ZQEDITOR", "EDITOR", "ZQDIFF", "DIFF", "ZQPAGER", "PAGER", "ZQMERGE", "MERGE"})
      unsetenv(v);
  }
  // A user with a fresh settings cache, so that variables set by the test
  // are seen.
  ClientUser *User() {
    // This destroys the settings the previous call handed to ui, so SetClient must follow at once
    // with the new ones.
    env.reset(new Enviro);
    ui.SetClient(nullptr, env.get());
    return &ui;
  }
  // Returns what f writes to standard output. The inner block ends the redirection, and so flushes
  // the output, before the file is read.
  std::string Out(const std::function<void()> &f) {
    {
      Redirect r(1, dir.P("out"));
      f();
    }
    return Slurp(dir.P("out"));
  }
  // The fixture owns the object, so tests can pass the pointer on without deleting it.
  FileSys *File(FileSysType t, const std::string &path) {
    FileSys *f = FileSys::Create(t);
    f->Set(path.c_str());
    files.emplace_back(f);
    return f;
  }

  TempDir dir;
  ClientUser ui;
  std::unique_ptr<Enviro> env;
  std::vector<std::unique_ptr<FileSys>> files;
};

TEST_F(ConsoleTest, OutputInfoAndOutputStat) {
  StrBufDict rec;
  rec.SetVar("func", "client-FstatInfo");
  rec.SetVar("depotFile", "//depot/f");
  rec.SetVar("otherOpen0", "bob@ws");
  std::string out = Out([&] {
    User()->OutputInfo('0', "x");
    User()->OutputInfo('1', "one");
    User()->OutputInfo('2', "two");
    User()->OutputStat(&rec);
  });
  // Level '0' has no prefix and each level above adds one "... ". The func variable is left out,
  // otherOpen0 is indented twice, and a blank line ends the record.
  EXPECT_EQ("x\n... one\n... ... two\n... depotFile //depot/f\n... ... otherOpen0 bob@ws\n\n", out);
}

TEST_F(ConsoleTest, TextBinaryHelpAndErrors) {
  const char *help[] = {"first", "second", nullptr};
  std::string out = Out([&] {
    User()->OutputText("t\0x", 3);
    User()->OutputBinary("\x01", 1);
    User()->Help(help);
  });
  // The literal is split because "\x01f" would be read as one hex escape. The length is explicit
  // because of the embedded null: 3 + 1 + 6 + 7 = 17.
  EXPECT_EQ(std::string("t\0x\x01"
                        "first\nsecond\n",
                        17),
            out);

  Error e;
  e.Set(ErrClient::Clobber) << "/ws/f";
  {
    Redirect r(2, dir.P("err"));
    User()->HandleError(&e);
  }
  EXPECT_EQ("Can't clobber writable file /ws/f\n", Slurp(dir.P("err")));
}

TEST_F(ConsoleTest, PromptReadsOneLineAndReportsEndOfInput) {
  // An overlong line is cut, and its rest is not taken as the next answer.
  std::string overlong = std::string(1500, 'x') + "at";
  // The long line has 1502 characters. The prompt keeps 1023, and the other 479 must be dropped
  // for "next" to be the third answer.
  Spit(dir.P("in"), "answer\n" + overlong + "\nnext\n");
  StrBuf a, b, c, d;
  Error e1, e2, e3, e4;
  std::string out = Out([&] {
    Redirect in(0, dir.P("in"), true);
    User()->Prompt(StrRef("Name: "), a, 0, &e1);
    User()->Prompt(StrRef("Long: "), b, 0, &e2);
    // With the flag set to 1 a newline follows the prompt in the expected output; the other
    // prompts get none.
    User()->Prompt(StrRef("Secret: "), c, 1, &e3);
    User()->Prompt(StrRef("More: "), d, 0, &e4);
  });
  EXPECT_STREQ("answer", a.Text());
  EXPECT_EQ(overlong.substr(0, 1023), b.Text());
  EXPECT_STREQ("next", c.Text());
  EXPECT_FALSE(e1.Test() || e2.Test() || e3.Test());
  ASSERT_TRUE(e4.Test());
  EXPECT_TRUE(e4.CheckId(ErrClient::Eof));
  EXPECT_EQ("Name: Long: Secret: \nMore: ", out);
}

TEST_F(ConsoleTest, InputDataReadsAllOfStandardInput) {
  // Long input with an inner newline and none at the end shows that reading stops only at end of
  // file; "stale" must be replaced.
  std::string big(10000, 'f');
  Spit(dir.P("in"), big + "\nend");
  StrBuf buf("stale");
  Error e;
  {
    Redirect in(0, dir.P("in"), true);
    User()->InputData(&buf, &e);
  }
  EXPECT_EQ(big + "\nend", std::string(buf.Text(), (size_t)buf.Length()));
}

TEST_F(ConsoleTest, EditRunsTheEditorOnTextOnly) {
  std::string log = dir.P("log");
  std::string editor = dir.P("ed");
  // The script logs its first argument without a newline, so the log must equal the path exactly.
  Spit(editor, "#!/bin/sh\nprintf '%s' \"$1\" > " + log + "\n", 0755);
  setenv("ZQEDITOR", editor.c_str(), 1);

  // A name that would run a command if it were not quoted.
  std::string tricky = dir.P("it's; touch PWNED; echo '");
  Spit(tricky, "text\n");
  Error e;
  User()->Edit(File(FST_TEXT, tricky), &e);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(tricky, Slurp(log));
  // An unquoted name would run touch with a relative path, creating the file in the working
  // directory.
  EXPECT_FALSE(Exists("PWNED"));
  EXPECT_FALSE(Exists(dir.P("PWNED")));

  for (FileSysType t : {FST_BINARY, FST_SYMLINK}) {
    Error be;
    User()->Edit(File(t, dir.P("bin")), &be);
    StrBuf msg;
    be.Fmt(&msg);
    EXPECT_EQ(dir.P("bin") + " - can't edit this type of file!\n", msg.Text());
  }
}

TEST_F(ConsoleTest, EditorThatCannotRunFailsTheEdit) {
  Spit(dir.P("f"), "text\n");
  struct Case {
    const char *editor;
    bool fails;
  } cases[] = {
      {"/nonexistent/editor", true},  // 127
      {"sh -c 'exit 126'", true},
      {"sh -c 'kill -TERM $$'", true},  // reported by the shell as 143
      {"kill -KILL $$ #", true},        // the shell itself
      {"false", false},                 // the editor's own verdict is its business
      {"true", false},
  };
  // Exit 126, 127 and 143 (128 + signal 15) fail the edit, as does a killed shell, while the plain
  // exit 1 of "false" does not. In the KILL case the "#" comments out whatever follows the
  // command.
  for (auto &c : cases) {
    setenv("ZQEDITOR", c.editor, 1);
    Error e;
    {
      Redirect err(2, dir.P("err"));
      User()->Edit(File(FST_TEXT, dir.P("f")), &e);
    }
    EXPECT_EQ(c.fails, e.Test() != 0) << c.editor;
  }
}

TEST_F(ConsoleTest, DiffOfNonTextFilesOnlySaysWhetherTheyDiffer) {
  Spit(dir.P("a"), std::string("\x01\x02", 2));
  Spit(dir.P("b"), std::string("\x01\x02", 2));
  Spit(dir.P("c"), std::string("\x01\x03", 2));
  Error e;
  EXPECT_EQ("", Out([&] {
              User()->Diff(File(FST_BINARY, dir.P("a")), File(FST_BINARY, dir.P("b")), 0, "", &e);
            }));
  EXPECT_EQ("(... files differ ...)\n", Out([&] {
              User()->Diff(File(FST_BINARY, dir.P("a")), File(FST_BINARY, dir.P("c")), 0, "", &e);
            }));
  EXPECT_FALSE(e.Test());
}

TEST_F(ConsoleTest, DiffOfTextFilesUsesTheProgramOrTheBuiltIn) {
  Spit(dir.P("a"), "one\ntwo\n");
  Spit(dir.P("b"), "one\nthree\n");
  Error e;
  std::string builtin =
      Out([&] { User()->Diff(File(FST_TEXT, dir.P("a")), File(FST_TEXT, dir.P("b")), 0, "", &e); });
  EXPECT_EQ("2c2\n< two\n---\n> three\n", builtin);

  // Seen by the next call because User() builds fresh settings each time.
  setenv("ZQDIFF", "diff", 1);
  std::string gnu =
      Out([&] { User()->Diff(File(FST_TEXT, dir.P("a")), File(FST_TEXT, dir.P("b")), 0, "", &e); });
  EXPECT_EQ(builtin, gnu);
  std::string unified = Out(
      [&] { User()->Diff(File(FST_TEXT, dir.P("a")), File(FST_TEXT, dir.P("b")), 1, "u0", &e); });
  // Only the hunk is matched, since the header lines before it depend on the files' paths and
  // times.
  EXPECT_NE(std::string::npos, unified.find("@@ -2 +2 @@\n-two\n+three\n")) << unified;

  // The built-in diff through a pager.
  unsetenv("ZQDIFF");
  // The prefix on each line proves that the output went through the pager.
  setenv("ZQPAGER", "sed 's/^/| /'", 1);
  std::string paged =
      Out([&] { User()->Diff(File(FST_TEXT, dir.P("a")), File(FST_TEXT, dir.P("b")), 1, "", &e); });
  EXPECT_EQ("| 2c2\n| < two\n| ---\n| > three\n", paged);
  EXPECT_FALSE(e.Test());
}

TEST_F(ConsoleTest, MergeNeedsAProgram) {
  Error e;
  FileSys *f = File(FST_TEXT, dir.P("f"));
  User()->Merge(f, f, f, f, &e);
  EXPECT_TRUE(e.CheckId(ErrClient::NoMerge));

  std::string log = dir.P("log");
  // Logs the argument count, the first and the fourth argument. The space in "b a" and the quote
  // in "r'x" must survive, so that exactly 4 arguments arrive.
  Spit(dir.P("m"), "#!/bin/sh\necho \"$#:$1:$4\" > " + log + "\n", 0755);
  setenv("MERGE", dir.P("m").c_str(), 1);
  Error e2;
  User()->Merge(File(FST_TEXT, "b a"), File(FST_TEXT, "t"), File(FST_TEXT, "y"),
                File(FST_TEXT, "r'x"), &e2);
  EXPECT_FALSE(e2.Test());
  EXPECT_EQ("4:b a:r'x\n", Slurp(log));
}

TEST(ClientUserFile, MakesTheTypeAsked) {
  ClientUser u;
  std::unique_ptr<FileSys> f(u.File(FST_BINARY | FST_M_EXEC));
  EXPECT_EQ(FST_BINARY | FST_M_EXEC, f->GetType());
}

}  // namespace
