// A server that sends what it should not: missing variables, handles that
// do not exist or are of the wrong kind, malformed values, calls slipped in
// while the client answers, and paths that lead out of the workspace. The
// client must neither crash nor touch anything outside its root.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/fakeserver.h"
#include "client/scripted.h"
#include "client/testuser.h"
#include "clientapi.h"
#include "md5.h"

namespace {

// These are the protocol settings Run uses when a test names no others, as is the case throughout
// this file.
const std::vector<std::string> kProtocol = {"xfiles=4", "server=3", "server2=11"};

// Runs the command "test" in a workspace `ws` below a scratch directory,
// beside a directory `out` that the server must not reach.
class BadServerTest : public ::testing::Test {
 protected:
  // The two directories are siblings, so Root() + "/../out" is a real path. If out did not exist,
  // an escape could fail for want of a target instead of being refused.
  void SetUp() override {
    mkdir(Root().c_str(), 0755);
    mkdir(Out().c_str(), 0755);
  }

  // Each run starts with a fresh user (set ui's answers after this).
  void Fresh() { ui = TestUser(); }

  // The same ui serves each run and keeps what it gathered, while final and report are
  // overwritten. A test that runs several scripts therefore calls Fresh before each one, or
  // messages of the last case would count towards the next.
  void Run(FakeServer::Script script, const std::vector<std::string> &protocol = kProtocol) {
    ScriptedRun r;
    RunScripted(&ui, Root(), script, protocol, nullptr, &r);
    final = r.final;
    report = r.report;
  }

  std::string Root() const { return top.P("ws"); }
  std::string Out() const { return top.P("out"); }

  // Whether the client gave up with its fatal error, and the text of it.
  bool Fatal() const {
    // There must be exactly one handled message, and find answering 0 means that the text stands
    // at its very start. The specific cause may follow it, which is why callers search the same
    // message again for their own text.
    return ui.handled.size() == 1 &&
           ui.handled[0].find("Fatal client error; disconnecting.\n") == 0;
  }

  TempDir top;
  TestUser ui;
  std::string report;
  // The -1 stands until a run stores its result.
  int final = -1;
};

// After each of these the client stops serving the command.
TEST_F(BadServerTest, MissingRequiredVariablesAreFatal) {
  // The variables a row supplies decide which missing one gets reported: client-SendFile is given
  // five, so that 'decline' is the one left to complain about. The last row differs, since its
  // function does not exist at all and the message need only contain that name.
  struct Case {
    const char *func;
    FakeVars vars;
    const char *message;
  } cases[] = {
      {"client-OpenFile", {{"handle", "h"}}, "Required parameter 'path' not set!"},
      {"client-OpenDiff", {{"path", "f"}}, "Required parameter 'handle' not set!"},
      {"client-WriteFile", {{"handle", "h"}}, "Required parameter 'data' not set!"},
      {"client-CloseFile", {}, "Required parameter 'handle' not set!"},
      {"client-DeleteFile", {{"handle", "h"}}, "Required parameter 'path' not set!"},
      {"client-ChmodFile", {{"path", "f"}}, "Required parameter 'perms' not set!"},
      {"client-CheckFile", {{"path", "f"}}, "Required parameter 'confirm' not set!"},
      {"client-OpenMerge3", {{"path", "f"}}, "Required parameter 'handle' not set!"},
      {"client-WriteMerge", {{"data", "x"}}, "Required parameter 'handle' not set!"},
      {"client-CloseMerge", {{"mergeConfirm", "dm-Y"}}, "Required parameter 'handle' not set!"},
      {"client-SendFile",
       {{"path", "f"}, {"handle", "h"}, {"open", "o"}, {"write", "w"}, {"confirm", "c"}},
       "Required parameter 'decline' not set!"},
      {"client-EditData", {{"confirm", "dm-Y"}}, "Required parameter 'data' not set!"},
      {"client-InputData", {}, "Required parameter 'confirm' not set!"},
      {"client-ScanDir", {{"confirm", "dm-Y"}}, "Required parameter 'dir' not set!"},
      {"client-Prompt", {{"data", "Q? "}}, "Required parameter 'confirm' not set!"},
      {"client-ErrorPause", {}, "Required parameter 'data' not set!"},
      {"client-HandleError", {}, "Required parameter 'data' not set!"},
      {"client-OutputError", {{"warning", ""}}, "Required parameter 'data' not set!"},
      {"client-OutputInfo", {{"level", "1"}}, "Required parameter 'data' not set!"},
      {"client-OutputData", {}, "Required parameter 'data' not set!"},
      {"client-OutputText", {}, "Required parameter 'data' not set!"},
      {"client-OutputBinary", {}, "Required parameter 'data' not set!"},
      {"client-Ack", {{"decline", "dm-N"}}, "Required parameter 'confirm' not set!"},
      {"client-Crypto", {{"confirm", "crypto"}}, "Required parameter 'token' not set!"},
      {"client-SetPassword", {}, "Required parameter 'data' not set!"},
      {"client-NoSuchCall", {}, "client-NoSuchCall"},
  };
  for (auto &c : cases) {
    Fresh();
    // The OutputInfo is a probe queued behind the bad call. If the client went on serving after
    // its error, "after" would turn up in ui.Infos(), which has to stay empty.
    Run([&](FakeServer &s) {
      s.Call(c.func, c.vars);
      s.Call("client-OutputInfo", {{"data", "after"}});
      s.ExpectHangUp();
    });
    EXPECT_EQ("", report) << c.func;
    // This has to be an ASSERT, because the next line reads handled[0], which does not exist when
    // nothing was handled.
    ASSERT_TRUE(Fatal()) << c.func << ": " << ::testing::PrintToString(ui.handled);
    EXPECT_NE(std::string::npos, ui.handled[0].find(c.message)) << ui.handled[0];
    EXPECT_EQ("", ui.Infos()) << c.func;
    // A fatal error still has to finish the command, exactly once, and leave a non-zero result.
    EXPECT_EQ(1, ui.finished) << c.func;
    EXPECT_NE(0, final) << c.func;
  }
}

TEST_F(BadServerTest, HandlesThatAreMissingOrOfAnotherKindAreFatal) {
  // Here f exists and g does not. The file cases open g, so anything they leave behind shows up as
  // a new name, while the merge cases work on f, whose content must survive.
  std::string f = Root() + "/f", g = Root() + "/g";
  Spit(f, "mine\n");
  const FakeVars openFile = {{"path", g}, {"handle", "h"}};
  const FakeVars openMerge = {{"path", f}, {"handle", "h"}};
  struct Case {
    const char *name;
    // The calls are sent in order, and it is the last of them that must fail. In "a fourth
    // handle", a, b and c are opened and d is refused, so three may be open together. In "closed
    // twice" the name is still known after the first close, hence a message other than "no such
    // handle". Reusing h for a merge and then writing file data shows that a handle is found only
    // by calls of its own kind.
    std::vector<std::pair<const char *, FakeVars>> calls;
    const char *message;
  } cases[] = {
      {"write to nothing",
       {{"client-WriteFile", {{"handle", "h"}, {"data", "x"}}}},
       "h: no such handle!"},
      {"merge chunk to nothing",
       {{"client-WriteMerge", {{"handle", "h"}, {"data", "x"}}}},
       "h: no such handle!"},
      {"close of nothing", {{"client-CloseMerge", {{"handle", "h"}}}}, "h: no such handle!"},
      {"file data to a merge",
       {{"client-OpenMerge3", openMerge}, {"client-WriteFile", {{"handle", "h"}, {"data", "x"}}}},
       "h: no such handle!"},
      {"merge close of a file",
       {{"client-OpenFile", openFile}, {"client-CloseMerge", {{"handle", "h"}}}},
       "h: no such handle!"},
      {"file close of a merge",
       {{"client-OpenMerge2", openMerge}, {"client-CloseFile", {{"handle", "h"}}}},
       "h: no such handle!"},
      {"closed twice",
       {{"client-OpenFile", openFile},
        {"client-CloseFile", {{"handle", "h"}}},
        {"client-CloseFile", {{"handle", "h"}}}},
       "h: deleted handled!"},
      {"a fourth handle",
       {{"client-OpenFile", {{"path", Root() + "/a"}, {"handle", "a"}}},
        {"client-OpenFile", {{"path", Root() + "/b"}, {"handle", "b"}}},
        {"client-OpenMerge3", {{"path", f}, {"handle", "c"}}},
        {"client-OpenFile", {{"path", Root() + "/d"}, {"handle", "d"}}}},
       "d: too many handles!"},
  };
  for (auto &c : cases) {
    Fresh();
    Run([&](FakeServer &s) {
      for (auto &call : c.calls) s.Call(call.first, call.second);
      s.ExpectHangUp();
    });
    EXPECT_EQ("", report) << c.name;
    ASSERT_TRUE(Fatal()) << c.name << ": " << ::testing::PrintToString(ui.handled);
    EXPECT_NE(std::string::npos, ui.handled[0].find(c.message)) << ui.handled[0];
    // Nothing half-written stays behind, and the workspace file is intact.
    for (const char *n : {"/a", "/b", "/d", "/g"}) EXPECT_FALSE(Exists(Root() + n)) << c.name;
    EXPECT_EQ("mine\n", Slurp(f)) << c.name;
    // The listing catches leftovers of whatever name, such as temporaries, where the loop above
    // knows just the target names. The -A option includes dot files, and the sole entry allowed is
    // f itself.
    EXPECT_EQ("f\n", [&] {
      std::string out;
      FILE *p = popen(("ls -A " + Root()).c_str(), "r");
      char buf[256];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
      return out;
    }()) << c.name;
  }
}

// Values no sane server sends; the command goes on.
TEST_F(BadServerTest, MalformedValuesAreSurvived) {
  std::string f = Root() + "/f";
  // This is 1 << 20 = 1048576 bytes, passed below as message text, as a token and as a prompt.
  std::string big(1 << 20, 'b');
  // The std::string with length 4 is deliberate: built from the literal alone it would end at the
  // first NUL and send just "4". The bits values cover a negative number, one too large for 32
  // bits and one that is no number.
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, FakeVars>> calls;
  } cases[] = {
      {"malformed errors",
       {{"client-HandleError", {{"data", ""}}},
        {"client-HandleError", {{"data", "garbage"}}},
        {"client-HandleError", {{"data", "3 0 9 1 2"}}},
        {"client-HandleError", {{"data", std::string("4\0\0\0", 4)}}}}},
      {"odd chunk bits",
       {{"client-OpenMerge3", {{"path", f}, {"handle", "m"}}},
        {"client-WriteMerge", {{"handle", "m"}, {"data", "a\n"}, {"bits", "-1"}}},
        {"client-WriteMerge", {{"handle", "m"}, {"data", "b\n"}, {"bits", "99999999999999"}}},
        {"client-WriteMerge", {{"handle", "m"}, {"data", "c\n"}, {"bits", "x"}}},
        {"client-WriteMerge", {{"handle", "m"}, {"data", ""}, {"bits", "16"}}},
        {"client-CloseMerge", {{"handle", "m"}, {"mergeConfirm", "dm-Y"}, {"mergeAuto", "?"}}}}},
      {"odd type codes",
       {{"client-OpenFile", {{"path", f}, {"handle", "h"}, {"type", "ZZ"}}},
        {"client-CloseFile", {{"handle", "h"}}},
        {"client-OpenFile", {{"path", f}, {"handle", "h"}, {"type", "\xff\x01"}}},
        {"client-CloseFile", {{"handle", "h"}}},
        {"client-OpenFile", {{"path", f}, {"handle", "h"}, {"type", "94"}, {"time", "-7"}}},
        {"client-CloseFile", {{"handle", "h"}}},
        {"client-ChmodFile", {{"path", f}, {"perms", ""}, {"time", "soon"}}},
        {"client-CheckFile", {{"path", f}, {"type", ""}, {"confirm", "dm-C"}, {"digest", ""}}}}},
      {"huge values",
       {{"client-OutputInfo", {{"data", big}, {"level", ""}}},
        {"client-OutputText", {{"data", big}}},
        {"client-Crypto", {{"token", big}, {"confirm", "crypto"}}},
        {"client-Prompt", {{"data", big}, {"confirm", "dm-P"}}}}},
  };
  for (auto &c : cases) {
    // The cases open, merge into and chmod the same f, so it is written anew to give each of them
    // the same 9000 bytes to start from.
    Spit(f, std::string(9000, 'f'));
    Fresh();
    // This must come after Fresh, which replaces the whole user and would discard the answer. The
    // client-Prompt of the last case needs one.
    ui.answers = {"answer"};
    Run([&](FakeServer &s) {
      for (auto &call : c.calls) s.Call(call.first, call.second);
      // Still serving: an acknowledgement comes back.
      s.Call("client-Ack", {{"confirm", "dm-Alive"}});
      // The calls above may send replies of their own, such as dm-Y or dm-P, and these are skipped
      // until dm-Alive arrives. An empty func means that the connection has ended. dm-Alive can
      // then no longer come, so without the break the loop would have no way to stop.
      for (FakeMsg m = s.Next(); m.func != "dm-Alive"; m = s.Next())
        if (m.func.empty()) {
          s.Check(false, "the client hung up");
          break;
        }
    });
    EXPECT_EQ("", report) << c.name;
    EXPECT_FALSE(Fatal()) << c.name << ": " << ::testing::PrintToString(ui.handled);
  }
}

// Acknowledgements of bytes never sent make every answer of the client
// serve the calls that follow before it returns; the handler answering
// must not find its handle gone under it.
TEST_F(BadServerTest, CallsSlippedInWhileAnsweringAMerge) {
  std::string f = Root() + "/f.txt";
  Spit(f, "a\n");
  // The script sends this close twice. The second arrives while the first is still waiting on its
  // own answer, so both work on handle m.
  const FakeVars close = {
      {"handle", "m"}, {"mergeConfirm", "dm-Y"}, {"mergeDecline", "dm-N"}, {"mergeAuto", "auto"}};
  Run([&](FakeServer &s) {
    s.Call("flush2", {{"fseq", "-100000"}, {"rseq", "-1"}});
    s.Call("client-OpenMerge3", {{"path", f}, {"handle", "m"}});
    s.Call("client-WriteMerge", {{"handle", "m"}, {"data", "a\n"}, {"bits", "15"}});
    s.Call("client-CloseMerge", close);
    s.Call("client-CloseMerge", close);
    // The name m is used again, now for a file, while the merge that owned it may still be in the
    // middle of its answer.
    s.Call("client-OpenFile", {{"path", f}, {"handle", "m"}});
    s.Call("client-CloseFile", {{"handle", "m"}});
    s.Call("client-Ack", {{"confirm", "dm-Alive"}});
    // Whatever the client answers is accepted, and so is a hang-up, since the second close names a
    // handle that may already be gone. The loop just drains messages until one or the other
    // happens.
    for (FakeMsg m = s.Next(); !m.func.empty() && m.func != "dm-Alive"; m = s.Next()) {
    }
  });
  EXPECT_EQ("", report);
  // The merge chunk and the file hold the same text, so "a\n" is right whichever way the merge
  // ended. The later open of the same path, closed without a commit, must not have emptied the
  // file.
  EXPECT_EQ("a\n", Slurp(f));
}

// The same, with the end of the command slipped into a file upload: the
// upload still completes, and the command ends there.
TEST_F(BadServerTest, ReleaseSlippedIntoAnUpload) {
  std::string f = Root() + "/f";
  std::string content(9000, 'f');
  Spit(f, content);
  Run([&](FakeServer &s) {
    s.Call("flush2", {{"fseq", "-100000"}, {"rseq", "-1"}});
    s.CallSendFile(f, "h");
    // The release goes out right behind the upload request, before the script reads a single
    // reply, so the client meets it while it is still sending the file.
    s.Release();
    s.Expect("lbr-Open");
    std::string got;
    // The content may be split over any number of lbr-Write messages, so the pieces are joined.
    // The message that ends the loop stays in m and is the one checked for lbr-Done.
    FakeMsg m;
    while ((m = s.Next()).func == "lbr-Write") got += m.Value("data");
    s.CheckEq("lbr-Done", m.func, "the upload ends");
    s.Check(got == content, "every byte arrives");
  });
  EXPECT_EQ("", report);
  EXPECT_FALSE(Fatal());
  // The release was served from inside the upload, yet the command must finish once and not a
  // second time when the upload returns.
  EXPECT_EQ(1, ui.finished);
}

// Every call that takes a path, with every way out of the workspace.
TEST_F(BadServerTest, PathsOutOfTheWorkspaceAreRefused) {
  std::string victim = Out() + "/victim";
  // The content and the mode 0644 are both compared again after each escape, so they have to be
  // exactly these.
  Spit(victim, "precious\n", 0644);
  // The three links lead to an outside directory, to an outside file and back to the root. They
  // cover a link in the middle of a path, a link as its last part, and a second name for the root.
  symlink(Out().c_str(), (Root() + "/link").c_str());
  symlink(victim.c_str(), (Root() + "/leak").c_str());
  symlink(Root().c_str(), (Root() + "/self").c_str());
  // The digest is the correct one for the victim, so a client that did read the file would find a
  // match and have something to answer.
  const std::string digest = [] {
    MD5 m;
    m.Update(StrRef("precious\n"));
    StrBuf d;
    m.Final(d);
    return std::string(d.Text());
  }();

  // In link/victim the link sits in the middle, so even a delete would act outside, and linkOnly
  // is false. With leak the link is the last part: reading through it escapes, but replacing or
  // deleting it stays inside the workspace. The path link/new/deeper does not exist, so writing
  // there would mean creating a directory outside. The root flag exists because scanning the root
  // is legitimate.
  struct Escape {
    std::string path;
    bool linkOnly;  // an escape only for calls that follow the last link
    bool root;      // names the root itself
  } escapes[] = {
      {Root() + "/../out/victim", false, false},
      {victim, false, false},
      {Root() + "/link/victim", false, false},
      {Root() + "/link/new/deeper", false, false},
      {Root() + "/leak", true, false},
      {Root(), false, true},
      {Root() + "/", false, true},
      {Root() + "/.", false, true},
      {Root() + "/self", true, true},
  };

  for (auto &x : escapes) {
    const std::string &p = x.path;
    Fresh();
    Run([&](FakeServer &s) {
      // Calls that read or follow the file.
      s.CallSendFile(p, "up");
      // The upload must be opened and then aborted, with no lbr-Write in between that would carry
      // the file's bytes.
      s.Expect("lbr-Open");
      s.Expect("lbr-Abort");
      // Each path is checked with a type and digest and then with neither. The loop variable is a
      // copy, and v.empty() tells the two apart only as long as it is tested before path and
      // confirm are inserted.
      for (FakeVars v : {FakeVars{{"type", "0"}, {"digest", digest}}, FakeVars{}}) {
        if (x.linkOnly && v.empty()) continue;  // without a type the link itself is judged
        v.insert(v.end(), {{"path", p}, {"confirm", "dm-Check"}});
        s.Call("client-CheckFile", v);
      }
      // "ro" and time 1 are chosen to leave traces: if the call got through, the mode would no
      // longer be 0644 or 0755, or the modification time would be 1. Both are looked at after the
      // run.
      s.Call("client-ChmodFile", {{"path", p}, {"perms", "ro"}, {"time", "1"}});
      // The diff calls send nothing back that could be awaited here, so their refusal is seen
      // afterwards, in ui.diffs staying empty.
      s.Call("client-OpenDiff", {{"path", p}, {"handle", "d"}});
      s.Call("client-WriteDiff", {{"handle", "d"}, {"data", "theirs\n"}});
      s.Call("client-CloseDiff", {{"handle", "d"}});
      for (const char *open : {"client-OpenMerge3", "client-OpenMerge2"}) {
        s.Call(open, {{"path", p}, {"handle", "m"}});
        s.Call("client-WriteMerge", {{"handle", "m"}, {"data", "theirs\n"}, {"bits", "10"}});
        s.Call("client-CloseMerge", {{"handle", "m"},
                                     {"mergeConfirm", "dm-Merged"},
                                     {"mergeDecline", "dm-No"},
                                     {"mergeAuto", "force"}});
        // Even with mergeAuto set to "force" the refused open must end in the decline, so the
        // server never takes the merge as done.
        s.Expect("dm-No");
      }
      if (!x.root) {
        s.Call("client-ScanDir", {{"dir", p}, {"confirm", "dm-Dir"}});
        FakeMsg m = s.Expect("dm-Dir");
        // A refused scan is still answered, so that the server is not left waiting. No file and
        // just the one dir variable count as an empty listing.
        s.Check(!m.Get("file") && m.Count("dir") == 1, "no entries from outside");
      }
      // Calls that replace or remove the link itself are fine for a link.
      if (!x.linkOnly) {
        // This part runs for the root's own paths too, so neither writing over the root nor
        // removing it may succeed.
        s.Call("client-OpenFile", {{"path", p}, {"handle", "w"}});
        s.Call("client-WriteFile", {{"handle", "w"}, {"data", "overwritten\n"}});
        s.Call("client-CloseFile", {{"handle", "w"}, {"commit", ""}});
        // The Ack names the handle, so the failure recorded under w decides between the two
        // replies. Without the handle it could not tell that the earlier calls had been refused.
        s.Call("client-Ack", {{"handle", "w"}, {"confirm", "dm-Yes"}, {"decline", "dm-No"}});
        s.Expect("dm-No");
        // No call opened x. The delete records its failure under that name, for the Ack that
        // follows to pick up.
        s.Call("client-DeleteFile", {{"path", p}, {"handle", "x"}, {"rmdir", ""}});
        s.Call("client-Ack", {{"handle", "x"}, {"confirm", "dm-Yes"}, {"decline", "dm-No"}});
        s.Expect("dm-No");
      }
      // No answer to the checks came before this one.
      s.Call("client-Ack", {{"confirm", "dm-Last"}});
      s.Expect("dm-Last");
    });
    EXPECT_EQ("", report) << p;
    EXPECT_FALSE(Fatal()) << p;
    EXPECT_TRUE(ui.diffs.empty()) << p;
    // Without this check an empty list would pass the loop below without testing anything. The
    // loop in turn insists on the word "refused", so that an error for some other reason, such as
    // a missing file, does not count as protection.
    EXPECT_FALSE(ui.handled.empty()) << p;
    for (auto &h : ui.handled) EXPECT_NE(std::string::npos, h.find("refused")) << p << ": " << h;

    EXPECT_EQ("precious\n", Slurp(victim)) << p;
    struct stat st;
    ASSERT_EQ(0, stat(victim.c_str(), &st));
    EXPECT_EQ(0644, (int)(st.st_mode & 0777)) << p;
    EXPECT_NE(1, (long)st.st_mtime) << p;
    // stat follows links, but Root() is the real directory, so this sees a chmod that reached it
    // through self as well as one by its own path.
    ASSERT_EQ(0, stat(Root().c_str(), &st));
    EXPECT_EQ(0755, (int)(st.st_mode & 0777)) << p;
    // Nothing new beside the root or outside it: no temporaries either.
    auto ls = [](const std::string &d) {
      std::string out;
      FILE *pp = popen(("ls -A '" + d + "'").c_str(), "r");
      char buf[256];
      while (fgets(buf, sizeof buf, pp)) out += buf;
      pclose(pp);
      return out;
    };
    // The lists are exact. A stray temporary beside the root, inside it or in out would show, and
    // so would the loss of any of the three links, which later escapes in the loop still need.
    EXPECT_EQ("out\nws\n", ls(top.Path())) << p;
    EXPECT_EQ("victim\n", ls(Out())) << p;
    EXPECT_EQ("leak\nlink\nself\n", ls(Root())) << p;
  }
}

}  // namespace
