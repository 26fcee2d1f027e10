// The zq command against a scripted server, run as a real process.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "client/fakeserver.h"
#include "md5.h"

namespace {

// ZQ_BINARY_DIR has to be a string literal supplied by the build, since it is joined to the rest
// of the path at compile time.
const char kZq[] = ZQ_BINARY_DIR "/client/zq";

// What one run of zq leaves behind. The status stays -1 when the shell did not exit normally, and
// an empty report means that no check on the server side failed.
struct ZqRun {
  int status = -1;
  std::string out, err, report;
};

// Run connects the three members: zq works inside ws, its output is captured in tmp so that it
// does not appear in the workspace, and server plays the script. A test may call Run several
// times, as each call starts and finishes the server anew.
class ZqTest : public ::testing::Test {
 protected:
  // Runs zq with args in the workspace directory, input as its standard
  // input and env as extra environment assignments.
  ZqRun Run(FakeServer::Script script, const std::string &args, const std::string &input = "",
            const std::string &env = "",
            std::vector<std::string> protocol = {"xfiles=4", "server=3", "server2=11"}) {
    // The server has to be up before the command is put together, because server.Port() goes into
    // it.
    server.Start(script, protocol);
    Spit(ws.P(".in"), input);
    // ZQ settings of the surrounding environment are removed first, so they cannot change the
    // result; env comes after that and can set them again. The shell splits args and env into
    // words, so a caller must quote whatever has to stay together.
    std::string cmd = "cd '" + ws.Path() + "' && env -u ZQCONFIG -u ZQPASSWD -u ZQEDITOR PWD='" +
                      ws.Path() + "' " + env + " " + kZq + " -p " + server.Port() + " " + args +
                      " < .in > '" + tmp.P("out") + "' 2> '" + tmp.P("err") + "'";
    ZqRun r;
    // system blocks until zq has ended, so the script has to be played while this call waits.
    int st = system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = Slurp(tmp.P("out"));
    r.err = Slurp(tmp.P("err"));
    r.report = server.Finish();
    return r;
  }

  TempDir ws;
  TempDir tmp;
  FakeServer server;
};

TEST_F(ZqTest, SendsTheCommandWithItsSettingsAndPrintsTheOutput) {
  ZqRun r = Run(
      [](FakeServer &s) {
        FakeMsg m = s.Expect("user-files");
        s.Check(m.args == std::vector<std::string>({"-a", "//depot/..."}), "arguments");
        s.CheckEq("ws1", m.Value("client"), "client");
        s.CheckEq("bob", m.Value("user"), "user");
        s.CheckEq("box", m.Value("host"), "host");
        s.CheckEq("51", s.rpc->GetProtocol("client")->Text(), "protocol level");
        s.Call("client-OutputInfo", {{"data", "//depot/f#1 - add"}});
        // The level turns into a prefix: "detail" at level 1 is printed as "... detail", while the
        // line without a level is printed bare.
        s.Call("client-OutputInfo", {{"data", "detail"}, {"level", "1"}});
        s.Call("client-OutputText", {{"data", "raw text"}});
        s.Release();
      },
      "-c ws1 -u bob -H box files -a //depot/...");
  EXPECT_EQ("", r.report);
  EXPECT_EQ(0, r.status);
  // Info lines gain a newline each, but text is passed through as it came, so the output ends
  // right after "raw text".
  EXPECT_EQ("//depot/f#1 - add\n... detail\nraw text", r.out);
  EXPECT_EQ("", r.err);
}

TEST_F(ZqTest, ExitStatusFollowsTheErrors) {
  // Both cases send the same message and both print it to standard error; the presence of the
  // warning variable alone makes the difference between exit status 0 and 1.
  struct Case {
    bool warning;
    int status;
  } cases[] = {{true, 0}, {false, 1}};
  for (auto &c : cases) {
    ZqRun r = Run(
        [&](FakeServer &s) {
          s.Expect("user-sync");
          FakeVars v = {{"data", "file(s) up-to-date.\n"}};
          if (c.warning) v.push_back({"warning", ""});
          s.Call("client-OutputError", v);
          s.Release();
        },
        "sync");
    EXPECT_EQ("", r.report);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("file(s) up-to-date.\n", r.err);
  }
}

TEST_F(ZqTest, NoCommandAsksForHelpAndCwdComesFromDashD) {
  // The arguments hold a global option but no command word, and zq then runs help. The cwd it
  // reports is the directory given with -d, not the one it was started in.
  ZqRun r = Run(
      [&](FakeServer &s) {
        FakeMsg m = s.Expect("user-help");
        s.CheckEq(tmp.Path(), m.Value("cwd"), "cwd");
        s.Release();
      },
      "-d " + tmp.Path());
  EXPECT_EQ("", r.report);
  EXPECT_EQ(0, r.status);
}

TEST_F(ZqTest, EditsAFormAndAnswersTheChallenge) {
  std::string editor = tmp.P("ed.sh");
  Spit(editor, "#!/bin/sh\necho 'Description: from zq' >> \"$1\"\n", 0755);
  ZqRun r = Run(
      [](FakeServer &s) {
        s.Expect("user-change");
        s.Call("client-Crypto", {{"token", "T"}, {"confirm", "crypto"}});
        // The expected answer is worked out here on its own: the digest of the password is
        // appended to the token "T", and the digest of that is what the client must send. The
        // password itself is not in the answer.
        MD5 pw;
        pw.Update(StrRef("sekrit"));
        StrBuf pwd;
        pw.Final(pwd);
        MD5 a;
        a.Update(StrRef("T"));
        a.Update(pwd);
        StrBuf want;
        a.Final(want);
        s.CheckEq(want.Text(), s.Expect("crypto").Value("token"), "challenge answer");
        s.Call("client-EditData", {{"data", "Change: new\n"},
                                   {"confirm", "dm-UpdateChangeSpec"},
                                   {"decline", "dm-AbortCommand"}});
        // The edited form comes back under the name given as confirm. It must hold the line that
        // was sent plus the one the script added, which shows that the file was read again after
        // the editor ended.
        FakeMsg m = s.Expect("dm-UpdateChangeSpec");
        s.CheckEq("Change: new\nDescription: from zq\n", m.Value("data"), "form");
        s.Call("client-OutputInfo", {{"data", "Change 1 created."}});
        s.Release();
      },
      "-P sekrit change", "", "ZQEDITOR=" + editor);
  EXPECT_EQ("", r.report);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Change 1 created.\n", r.out);
}

TEST_F(ZqTest, FormIsDeclinedWhenTheEditorCannotRun) {
  // The three ways an editor can fail: the shell cannot find it (127), it exits with 126 itself,
  // or a signal ends it. The message has to tell a signal from an exit status.
  struct Case {
    const char *editor;
    const char *message;
  } cases[] = {
      {"/nonexistent/editor", "could not be run (exit status 127)"},
      {"sh -c 'exit 126'", "could not be run (exit status 126)"},
      {"sh -c 'kill -KILL \\$\\$'", "was ended by signal 9"},  // $$ left to the inner shell
  };
  for (auto &c : cases) {
    ZqRun r = Run(
        [](FakeServer &s) {
          s.Expect("user-change");
          s.Call("client-EditData", {{"data", "Change: new\n"},
                                     {"confirm", "dm-UpdateChangeSpec"},
                                     {"decline", "dm-AbortCommand"}});
          // The form must be answered through decline; a confirm would submit text that nobody
          // edited.
          s.Expect("dm-AbortCommand");
          s.Release();
        },
        "change", "", std::string("ZQEDITOR=\"") + c.editor + "\"");
    EXPECT_EQ("", r.report) << c.editor;
    EXPECT_EQ(1, r.status) << c.editor;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
}

TEST_F(ZqTest, FileNamesReachTheDiffProgramAsOneWord) {
  // The quote in the name would close a plain single-quoted argument, and the shell would then run
  // touch PWNED in the workspace. The file's absence at the end shows that the name stayed one
  // word.
  std::string name = ws.P("it's; touch PWNED; echo '");
  Spit(name, "mine\n");
  ZqRun r = Run(
      [&](FakeServer &s) {
        s.Expect("user-diff");
        s.Call("client-OpenDiff", {{"path", name}, {"handle", "diff"}});
        s.Call("client-WriteDiff", {{"handle", "diff"}, {"data", "theirs\n"}});
        s.Call("client-CloseDiff", {{"handle", "diff"}});
        s.Release();
      },
      "diff", "", "ZQDIFF=diff");
  EXPECT_EQ("", r.report);
  // diff exits with 1 when files differ, yet zq reports success, because a difference is not an
  // error of the command.
  EXPECT_EQ(0, r.status) << r.err;
  // The server's text is the first file and the workspace file the second, hence "< theirs" and ">
  // mine".
  EXPECT_EQ("1c1\n< theirs\n---\n> mine\n", r.out);
  EXPECT_FALSE(Exists(ws.P("PWNED")));
}

TEST_F(ZqTest, ChangesTheClientCannotMakeAreDeclined) {
  // Outside the workspace, and a directory where a file should be: the
  // server is told, so it keeps its record of the file.
  std::string outside = tmp.P("victim");
  Spit(outside, "precious\n");
  mkdir(ws.P("dir").c_str(), 0755);
  Spit(ws.P("dir/inside"), "x");
  ZqRun r = Run(
      [&](FakeServer &s) {
        s.Expect("user-sync");
        // The second path starts with the workspace's own path but climbs out to the same victim
        // file. substr(5) strips "/tmp/", so /tmp/W and /tmp/T give /tmp/W/../T/victim; this needs
        // both temporary directories directly below /tmp.
        for (const std::string &p :
             {outside, ws.Path() + "/../" + tmp.Path().substr(5) + "/victim", ws.P("dir")}) {
          s.Call("client-DeleteFile", {{"path", p}, {"handle", "sync"}});
          // The deletion failed under the handle "sync", and the acknowledgement for that handle
          // must therefore choose decline. The loop waits for each answer before it sends the next
          // path.
          s.Call("client-Ack", {{"handle", "sync"}, {"confirm", "dm-Yes"}, {"decline", "dm-No"}});
          s.Expect("dm-No");
        }
        s.Release();
      },
      "sync");
  EXPECT_EQ("", r.report);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("precious\n", Slurp(outside));
  EXPECT_TRUE(Exists(ws.P("dir/inside")));
}

TEST_F(ZqTest, PasswordFromTheEnvironment) {
  ZqRun r = Run(
      [](FakeServer &s) {
        s.Expect("user-info");
        s.Call("client-Crypto", {{"token", "T"}, {"confirm", "crypto"}});
        // It is enough here that an answer arrives without -P on the command line; how the answer
        // is computed is checked with the editor test above.
        s.Check(!s.Expect("crypto").Value("token").empty(), "an answer from ZQPASSWD");
        s.Release();
      },
      "info", "", "ZQPASSWD=fromenv");
  EXPECT_EQ("", r.report);
}

TEST_F(ZqTest, InteractiveResolveReadsAnswersFromTheTerminal) {
  std::string f = ws.P("f.txt");
  Spit(f, "a\nmine\nb\nc\n");
  ZqRun r = Run(
      [&](FakeServer &s) {
        s.Expect("user-resolve");
        // No text is sent with the opening call; the chunks below bring the merge, and path names
        // the workspace file that the result replaces.
        s.Call("client-OpenMerge3", {{"path", f},
                                     {"handle", "r"},
                                     {"baseName", "//d/f#1"},
                                     {"theirName", "//d/f#2"},
                                     {"yourName", f}});
        const char *chunks[][2] = {
            {"a\n", "15"}, {"mine\n", "12"}, {"b\n", "15"}, {"theirs\n", "10"}, {"c\n", "15"}};
        for (auto &c : chunks)
          s.Call("client-WriteMerge", {{"handle", "r"}, {"data", c[0]}, {"bits", c[1]}});
        s.Call("client-CloseMerge", {{"handle", "r"},
                                     {"mergeConfirm", "dm-Resolved"},
                                     {"mergeDecline", "dm-AbortCommand"}});
        // The answers are used up in order: "bogus" is refused with a message, "at" takes their
        // version, and "y" confirms it, because that drops the line "mine". The server then learns
        // the choice as "theirs".
        s.CheckEq("theirs", s.Expect("dm-Resolved").Value("mergeHow"), "mergeHow");
        s.Release();
      },
      "resolve", "bogus\nat\ny\n");
  EXPECT_EQ("", r.report);
  EXPECT_EQ(0, r.status);
  // The chunk "mine" is gone and "theirs" has come in, while the three common lines stay in order.
  EXPECT_EQ("a\nb\ntheirs\nc\n", Slurp(f));
  EXPECT_NE(std::string::npos,
            r.out.find("Diff chunks: 1 yours + 1 theirs + 0 both + 0 conflicting\n"));
  EXPECT_NE(std::string::npos, r.out.find("[am]: "));
  EXPECT_NE(std::string::npos, r.out.find("This overrides your changes: confirm accept (y/n)? "));
  EXPECT_EQ("Unknown flag.  Try ? for help.\n", r.err);
}

TEST_F(ZqTest, PrintOutputGoesOnlyWhereTheUserAsked) {
  // Named absolutely, and relative to the workspace (the server may send
  // either form of a relative name).
  std::string asked = tmp.P("printed.txt");
  // Leads from the workspace up and into the other temporary directory: with /tmp/T it is
  // ../T/rel.txt. Like the path in the deletion test, it relies on both directories lying directly
  // below /tmp.
  std::string relative = "../" + tmp.Path().substr(5) + "/rel.txt";
  std::string other = tmp.P("other.txt");
  for (bool rel : {false, true}) {
    // In the relative case the server sends the workspace path joined to the relative name, with
    // the ".." still in it, while the command line has the short form. Both must be recognised as
    // the same file.
    std::string sent = rel ? ws.Path() + "/" + relative : asked;
    ZqRun r = Run(
        [&](FakeServer &s) {
          s.Expect("user-print");
          // The first file is the one named with -o and must be written; the second was not asked
          // for and must be refused without spoiling the first.
          for (const std::string &p : {sent, other}) {
            s.Call("client-OpenFile", {{"path", p}, {"handle", "print"}});
            s.Call("client-WriteFile", {{"handle", "print"}, {"data", "revision text\n"}});
            s.Call("client-CloseFile", {{"handle", "print"}, {"commit", ""}});
          }
          s.Release();
        },
        "print -q -o " + (rel ? relative : asked) + " //depot/f");
    EXPECT_EQ("", r.report);
    EXPECT_EQ("revision text\n", Slurp(rel ? tmp.P("rel.txt") : asked));
    EXPECT_FALSE(Exists(other));
    // One refused file is enough for a failing exit status, although the requested file was
    // written.
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("refused"));
  }
}

TEST_F(ZqTest, ConnectFailureIsReported) {
  // No scripted server is started here. The test counts on nothing listening on port 1 of the
  // local machine, so that the connection is refused.
  std::string cmd = std::string(kZq) + " -p 127.0.0.1:1 info > '" + tmp.P("out") + "' 2> '" +
                    tmp.P("err") + "' < /dev/null";
  int st = system(cmd.c_str());
  EXPECT_EQ(1, WEXITSTATUS(st));
  // Comparing the position with 0 demands that the message opens the error output; a missing
  // message gives npos and fails too.
  EXPECT_EQ(0u, Slurp(tmp.P("err")).find("Connect to server failed; check $ZQPORT.\n"));
}

TEST_F(ZqTest, BadGlobalOptionShowsUsage) {
  // The bad option stands before the command word and must be rejected while the options are read,
  // so no server address is needed.
  std::string cmd = std::string(kZq) + " -x info 2> '" + tmp.P("err") + "' < /dev/null";
  int st = system(cmd.c_str());
  EXPECT_EQ(1, WEXITSTATUS(st));
  std::string err = Slurp(tmp.P("err"));
  EXPECT_NE(std::string::npos, err.find("Invalid option: -x.")) << err;
  EXPECT_NE(std::string::npos, err.find("Usage: zq ")) << err;
}

}  // namespace
