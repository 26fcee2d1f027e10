// The client's side of the server's client- calls, driven by a scripted
// server over real TCP.

#include "clientservice.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "client/fakeserver.h"
#include "client/scripted.h"
#include "client/testuser.h"
#include "clientapi.h"
#include "md5.h"

namespace {

// The digest as text, the form in which tests send it as a variable or hash it again behind a
// token. The length is passed on, so a NUL in the data does not cut it short.
std::string Md5(const std::string &s) {
  MD5 m;
  m.Update(StrRef(s.data(), (int)s.size()));
  StrBuf out;
  m.Final(out);
  return out.Text();
}

// The fixture plays both ends of a connection: Run drives a real ClientApi with dir as its
// workspace, while the script acts as the server. The script's checks come back as text in report,
// so a test must expect report to be empty or failures on the server's side go unseen. What
// reached the user is collected in ui, and outside is a second directory for paths that leave the
// workspace.
class ServiceTest : public ::testing::Test {
 protected:
  // Runs the command "test" against the script; the script's first message
  // is user-test and it ends with release.
  void Run(FakeServer::Script script,
           std::vector<std::string> protocol = {"xfiles=4", "server=3", "server2=11"},
           std::function<void(ClientApi &)> setup = nullptr) {
    ScriptedRun r;
    RunScripted(
        &ui, dir.Path(), script, protocol,
        [&](ClientApi &api) {
          api.SetUser("tester");
          api.SetClient("ws");
          api.SetHost("box");
          // The setup runs after the default names are set, so it can replace them.
          if (setup) setup(api);
        },
        &r);
    final = r.final;
    errors = r.errors;
    report = r.report;
  }

  std::string Path(const std::string &name) { return dir.P(name); }

  TempDir dir;
  TempDir outside;
  TestUser ui;
  std::string report;
  int final = -1;
  int errors = -1;
};

// Asks for the outcome of the work done under the handle "sync": dm-Yes if it went well, dm-No if
// not. Waiting for the answer also proves that the client has handled the calls sent before it,
// which several scripts rely on before they look at or change the disk.
const FakeVars kAck = {{"handle", "sync"}, {"confirm", "dm-Yes"}, {"decline", "dm-No"}};

// Both files go through the same open and write, and the commit variable on the close decides
// their fate. Closing without it discards the file but is no failure: the Ack that follows still
// gets dm-Yes. The first path also needs two directories that do not exist yet.
TEST_F(ServiceTest, FileWrittenInPiecesIsKeptOnlyWithCommit) {
  std::string kept = Path("sub/deep/new.txt");
  std::string dropped = Path("gone.txt");
  Run([&](FakeServer &s) {
    s.Call("client-OpenFile", {{"path", kept},
                               {"handle", "sync"},
                               {"type", "0"},
                               {"perms", "ro"},
                               {"time", "1000000000"}});
    s.Call("client-WriteFile", {{"handle", "sync"}, {"data", "hello "}});
    s.Call("client-WriteFile", {{"handle", "sync"}, {"data", "world\n"}});
    s.Call("client-CloseFile", {{"handle", "sync"}, {"commit", ""}});
    s.Call("client-OpenFile", {{"path", dropped}, {"handle", "sync"}});
    s.Call("client-WriteFile", {{"handle", "sync"}, {"data", "x"}});
    s.Call("client-CloseFile", {{"handle", "sync"}});
    s.Call("client-Ack", kAck);
    s.Expect("dm-Yes");
  });
  EXPECT_EQ("", report);
  EXPECT_EQ("hello world\n", Slurp(kept));
  struct stat st;
  ASSERT_EQ(0, stat(kept.c_str(), &st));
  EXPECT_EQ(0, (int)(st.st_mode & 0222));
  EXPECT_EQ(1000000000, (long)st.st_mtime);
  EXPECT_FALSE(Exists(dropped));
  EXPECT_EQ(0, final);
}

// The names in a directory, sorted.
std::vector<std::string> Entries(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  while (dirent *ent = d ? readdir(d) : nullptr)
    if (strcmp(ent->d_name, ".") && strcmp(ent->d_name, "..")) names.push_back(ent->d_name);
  if (d) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// A new file is written under a temporary name beside it and takes its
// real name, in its final mode, only at the commit; a temporary that a
// killed writer left in the directory goes first, and the user's own files
// stay, also one named as the temporaries of other programs are.
TEST_F(ServiceTest, NewFileTakesItsNameOnlyWhenWholeAndCommitted) {
  // The child exits at once and is reaped, which yields the number of a process that no longer
  // runs. A temporary named after it counts as left behind by a dead writer.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  int st;
  waitpid(gone, &st, 0);
  std::string stale = ".zqtmp." + std::to_string(gone) + ".0";
  std::string mine = "tmp." + std::to_string(gone) + ".0";
  mkdir(Path("sub").c_str(), 0755);
  Spit(Path("sub/" + stale), "cut sh");
  Spit(Path("sub/" + mine), "my notes\n");
  Spit(Path("sub/tmp.list"), "mine\n");
  std::string real = Path("sub/new.txt");
  // The mask can be read only by setting it, so it is put back straight away.
  mode_t um = umask(0);
  umask(um);
  Run([&](FakeServer &s) {
    s.Call("client-OpenFile", {{"path", real}, {"handle", "sync"}, {"perms", "ro"}});
    s.Call("client-WriteFile", {{"handle", "sync"}, {"data", "hello\n"}});
    // The file is still open here. The answer tells that the open and the write are done, so the
    // directory can be inspected before the commit.
    s.Call("client-Ack", kAck);
    s.Expect("dm-Yes");
    // The script runs in a process of its own: it looks while the client
    // waits for its next call.
    std::vector<std::string> names = Entries(Path("sub"));
    s.CheckEq("3", std::to_string(names.size()), "a temporary beside the user's files");
    if (names.size() == 3) {
      // The sorted order is fixed: a leading dot comes before "t", and the digits of the process
      // number come before "list".
      s.Check(FileSys::IsTempFileName(names[0].c_str()) && names[0] != stale, "a new temporary");
      s.CheckEq(mine, names[1], "the user's file named like a temporary");
      s.CheckEq("tmp.list", names[2], "the user's file");
      struct stat ts;
      // The mode is compared before the commit, so a file made writable first and restricted later
      // would fail. With a mask of 022 the expected mode is 0444, with 077 it is 0400.
      s.Check(!lstat(Path("sub/" + names[0]).c_str(), &ts) && (ts.st_mode & 0777) == (0444 & ~um),
              "made in its final mode");
    }
    s.Call("client-CloseFile", {{"handle", "sync"}, {"commit", ""}});
    s.Call("client-Ack", kAck);
    s.Expect("dm-Yes");
  });
  EXPECT_EQ("", report);
  // After the commit the temporary is gone and the real name is there. The count of three stays
  // the same, so the names themselves must be compared.
  EXPECT_EQ(std::vector<std::string>({"new.txt", mine, "tmp.list"}), Entries(Path("sub")));
  EXPECT_EQ("hello\n", Slurp(real));
  EXPECT_EQ("my notes\n", Slurp(Path("sub/" + mine)));
  struct stat rs;
  ASSERT_EQ(0, stat(real.c_str(), &rs));
  EXPECT_EQ(0444u & ~um, rs.st_mode & 0777);
  EXPECT_EQ(0, final);
}

// The type code decides line ends and the executable bit of what is
// written; the line-end digit combines with the kind's own bits.
TEST_F(ServiceTest, TypeCodesDecideHowTheFileIsWritten) {
  // In "B3" the B stands for text with LF and the executable bit, and the 3 asks for CRLF. The
  // file then gets CRLF line ends and stays executable. Code "1" is binary and writes the bytes as
  // they came.
  struct Case {
    const char *code;
    const char *disk;
    bool exec;
  } cases[] = {
      {"0", "a\nb\n", false},     {"2", "a\nb\n", true},       {"01", "a\nb\n", false},
      {"02", "a\rb\r", false},    {"03", "a\r\nb\r\n", false}, {"93", "a\r\nb\r\n", false},
      {"B3", "a\r\nb\r\n", true}, {"1", "a\nb\n", false},      {"81", "a\nb\n", false},
  };
  Run([&](FakeServer &s) {
    for (auto &c : cases) {
      // Each file is named after its code, and all share the handle "h", so a close has to free
      // the handle for the next open.
      s.Call("client-OpenFile", {{"path", Path(c.code)}, {"handle", "h"}, {"type", c.code}});
      s.Call("client-WriteFile", {{"handle", "h"}, {"data", "a\nb\n"}});
      s.Call("client-CloseFile", {{"handle", "h"}, {"commit", ""}});
    }
  });
  EXPECT_EQ("", report);
  for (auto &c : cases) {
    EXPECT_EQ(c.disk, Slurp(Path(c.code))) << c.code;
    struct stat st;
    ASSERT_EQ(0, stat(Path(c.code).c_str(), &st));
    EXPECT_EQ(c.exec, (st.st_mode & 0100) != 0) << c.code;
  }
}

// A read-only file counts as unedited and is replaced, though its mode forbids writing. A writable
// one under noclobber is kept. The server does not wait to hear of the refused open and sends the
// write and the close anyway; they must add no errors of their own, hence exactly one handled
// message.
TEST_F(ServiceTest, ReadOnlyFileIsReplacedButNoclobberKeepsWritableOne) {
  std::string ro = Path("ro.txt"), rw = Path("rw.txt");
  Spit(ro, "old\n", 0444);
  Spit(rw, "mine\n", 0644);
  Run([&](FakeServer &s) {
    s.Call("client-OpenFile", {{"path", ro}, {"handle", "sync"}, {"perms", "rw"}});
    s.Call("client-WriteFile", {{"handle", "sync"}, {"data", "new\n"}});
    s.Call("client-CloseFile", {{"handle", "sync"}, {"commit", ""}});
    s.Call("client-Ack", kAck);
    s.Expect("dm-Yes");
    s.Call("client-OpenFile", {{"path", rw}, {"handle", "sync"}, {"noclobber", ""}});
    s.Call("client-WriteFile", {{"handle", "sync"}, {"data", "theirs\n"}});
    s.Call("client-CloseFile", {{"handle", "sync"}, {"commit", ""}});
    s.Call("client-Ack", kAck);
    s.Expect("dm-No");
  });
  EXPECT_EQ("", report);
  EXPECT_EQ("new\n", Slurp(ro));
  EXPECT_EQ("mine\n", Slurp(rw));
  ASSERT_EQ(1u, ui.handled.size());
  EXPECT_EQ("Can't clobber writable file " + rw + "\n", ui.handled[0]);
  EXPECT_NE(0, final);
}

// The pieces "the" and "irs\n" are gathered in a temporary, and the diff against the workspace
// file runs at the close, with the flags given at the open.
TEST_F(ServiceTest, DiffOfADepotRevisionAgainstTheWorkspaceFile) {
  Spit(Path("f"), "mine\n");
  std::string temp;
  Run([&](FakeServer &s) {
    s.Call("client-OpenDiff", {{"path", Path("f")}, {"handle", "diff"}, {"diffFlags", "u"}});
    s.Call("client-WriteDiff", {{"handle", "diff"}, {"data", "the"}});
    s.Call("client-WriteDiff", {{"handle", "diff"}, {"data", "irs\n"}});
    s.Call("client-CloseDiff", {{"handle", "diff"}});
  });
  EXPECT_EQ("", report);
  ASSERT_EQ(1u, ui.diffs.size());
  std::string d = ui.diffs[0];
  // The recorded diff starts with the name of the temporary, which ends at the first space.
  temp = d.substr(0, d.find(' '));
  EXPECT_EQ(" " + Path("f") + " 0 u", d.substr(d.find(' ')));
  // The temporary is gone by now, so its text has to come from what the ui kept while the diff
  // ran.
  EXPECT_EQ("theirs\n", ui.diffTexts[0]);
  EXPECT_NE(0u, temp.find(dir.Path()));  // a global temporary, not in the workspace
  EXPECT_FALSE(Exists(temp));
  EXPECT_EQ("mine\n", Slurp(Path("f")));
}

// An answer is built from the call's own variables, so the server can pass state through the
// client. Only data is held back here, and with server2 at 11 the client adds no connection
// variables. The escape \x01 ends before "row" because r is no hex digit.
TEST_F(ServiceTest, ConfirmCarriesBackEveryReceivedVariable) {
  Run([&](FakeServer &s) {
    s.Call("client-Ack",
           {{"confirm", "dm-Back"}, {"haveRec", "packed\x01row"}, {"data", "dropped"}});
    FakeMsg m = s.Expect("dm-Back");
    s.CheckEq("packed\x01row", m.Value("haveRec"), "haveRec");
    s.Check(!m.Get("data"), "data is not copied back");
    s.Check(!m.Get("client"), "no connection variables for server2 11");
  });
  EXPECT_EQ("", report);
}

// With server2 at 5 the answer also names the client, the user and the system. The first two are
// the values that Run sets on the api.
TEST_F(ServiceTest, OldServersGetTheConnectionVariablesWithEachAnswer) {
  Run(
      [&](FakeServer &s) {
        s.Call("client-Ack", {{"confirm", "dm-Back"}});
        FakeMsg m = s.Expect("dm-Back");
        s.CheckEq("ws", m.Value("client"), "client");
        s.CheckEq("tester", m.Value("user"), "user");
        s.CheckEq("UNIX", m.Value("os"), "os");
      },
      {"xfiles=4", "server2=5"});
  EXPECT_EQ("", report);
}

// Removing the file empties a/b, and removing that empties a. The root is then empty as well, so
// the climb has to stop there by rule and not because a directory is still in use.
TEST_F(ServiceTest, DeleteFileRemovesEmptyParentsButNeverTheRoot) {
  mkdir(Path("a").c_str(), 0755);
  mkdir(Path("a/b").c_str(), 0755);
  Spit(Path("a/b/f"), "x");
  Run([&](FakeServer &s) {
    s.Call("client-DeleteFile", {{"path", Path("a/b/f")}, {"rmdir", ""}, {"handle", "sync"}});
    s.Call("client-Ack", kAck);
    s.Expect("dm-Yes");
  });
  EXPECT_EQ("", report);
  EXPECT_FALSE(Exists(Path("a")));
  EXPECT_TRUE(Exists(dir.Path()));
}

TEST_F(ServiceTest, DeleteFileFailures) {
  // A missing file is already deleted; a directory in the way cannot be
  // unlinked, so the server must not drop its record of it.
  mkdir(Path("dir").c_str(), 0755);
  Spit(Path("dir/inside"), "x");
  Spit(Path("mine"), "x", 0644);
  Run([&](FakeServer &s) {
    s.Call("client-DeleteFile", {{"path", Path("nothing")}, {"handle", "sync"}});
    s.Call("client-Ack", kAck);
    s.Expect("dm-Yes");
    // The directory gets a handle of its own. Its failure stays apart from "sync", and the last
    // dm-No can come only from the noclobber refusal.
    s.Call("client-DeleteFile", {{"path", Path("dir")}, {"handle", "del"}});
    s.Call("client-Ack", {{"handle", "del"}, {"confirm", "dm-Yes"}, {"decline", "dm-No"}});
    s.Expect("dm-No");
    s.Call("client-DeleteFile", {{"path", Path("mine")}, {"handle", "sync"}, {"noclobber", ""}});
    s.Call("client-Ack", kAck);
    s.Expect("dm-No");
  });
  EXPECT_EQ("", report);
  EXPECT_TRUE(Exists(Path("dir/inside")));
  EXPECT_TRUE(Exists(Path("mine")));
  // The directory and the writable file count as errors, the missing file does not.
  EXPECT_EQ(2, errors);
}

// The call names no handle and gets no answer, so the effect is checked on disk after the run.
TEST_F(ServiceTest, ChmodFileSetsPermissionsAndTime) {
  Spit(Path("f"), "x", 0644);
  Run([&](FakeServer &s) {
    s.Call("client-ChmodFile", {{"path", Path("f")}, {"perms", "ro"}, {"time", "12345"}});
  });
  EXPECT_EQ("", report);
  struct stat st;
  ASSERT_EQ(0, stat(Path("f").c_str(), &st));
  EXPECT_EQ(0, (int)(st.st_mode & 0222));
  EXPECT_EQ(12345, (long)st.st_mtime);
}

TEST_F(ServiceTest, CheckFileWithTypeAnswersStatus) {
  Spit(Path("f"), "content\n");
  symlink("f", Path("in").c_str());
  Spit(outside.P("secret"), "top secret\n");
  symlink(outside.P("secret").c_str(), Path("leak").c_str());
  // A case with an empty digest sends no digest variable at all. Nothing can be compared then, and
  // a file that is there is reported as "exists", not "same".
  struct Case {
    std::string path, digest, status;
  } cases[] = {
      {Path("f"), Md5("content\n"), "same"},
      {Path("f"), Md5("other\n"), "exists"},
      {Path("f"), "", "exists"},
      {Path("none"), Md5("content\n"), "missing"},
      {Path("sub/none"), Md5("content\n"), "missing"},
      {Path("in"), Md5("content\n"), "same"},  // a link that stays inside is followed
  };
  Run([&](FakeServer &s) {
    for (auto &c : cases) {
      FakeVars v = {{"path", c.path}, {"type", "0"}, {"confirm", "server-DiffFile"}};
      if (!c.digest.empty()) v.push_back({"digest", c.digest});
      s.Call("client-CheckFile", v);
      FakeMsg m = s.Expect("server-DiffFile");
      s.CheckEq(c.status, m.Value("status"), c.path + " " + c.digest);
      s.CheckEq("0", m.Value("type"), "type comes back");
    }
    // One leading outside gets no answer, only an error for the user.
    s.Call("client-CheckFile", {{"path", Path("leak")},
                                {"type", "0"},
                                {"digest", Md5("top secret\n")},
                                {"confirm", "server-DiffFile"}});
    // The Ack works as a fence: had the check of the outside link been answered, that message
    // would arrive before dm-Yes.
    s.Call("client-Ack", {{"confirm", "dm-Yes"}});
    s.CheckEq("dm-Yes", s.Next().func, "nothing said of a file outside");
  });
  EXPECT_EQ("", report);
  EXPECT_EQ(1, errors);
  // Asking about a file in a missing directory must not create the directory.
  EXPECT_FALSE(Exists(Path("sub")));
}

// Checks sent together are answered in their order, each answer the
// plain copy of its call with the status, whatever call comes between
// them; the digests are compared on other threads meanwhile. A link on
// the way is checked by name in its turn: one that stays inside is
// followed, one that leads outside gets no answer.
TEST_F(ServiceTest, ChecksSentTogetherAreAnsweredInOrder) {
  const int n = 60;
  for (int i = 0; i < n; i++) Spit(Path("f" + std::to_string(i)), "file " + std::to_string(i));
  symlink("f14", Path("l14").c_str());
  // The outside file holds the very text whose digest is sent for check 13. If the link were
  // followed the answer would be "same", so silence proves that it was not.
  Spit(outside.P("secret"), "file 13");
  symlink(outside.P("secret").c_str(), Path("leak").c_str());
  // The rule for missing wins over the other two: 10 % 7 is 3, so check 10 is "missing". For 9 the
  // remainders are 2 and 0, which gives "exists" through a wrong digest. For 14 they are 0 and 2,
  // which gives "same", reached through the link l14.
  auto status = [](int i) { return i % 7 == 3 ? "missing" : i % 3 ? "same" : "exists"; };
  Run([&](FakeServer &s) {
    // All the checks are sent before the first answer is read, so the client has many of them in
    // hand together.
    for (int i = 0; i < n; i++) {
      std::string f = Path(status(i)[0] == 'm' ? "none" : "f" + std::to_string(i));
      if (i == 13) f = Path("leak");
      if (i == 14) f = Path("l14");
      std::string d = Md5(i % 3 ? "file " + std::to_string(i) : "other");
      s.Call("client-CheckFile", {{"path", f},
                                  {"type", "0"},
                                  {"digest", d},
                                  {"message", "m" + std::to_string(i)},
                                  {"confirm", "server-CmpFile"}});
      // This call is answered without a file comparison, yet its answer must come after that of
      // check 30 and before that of check 31.
      if (i == 30) s.Call("client-Ack", {{"confirm", "dm-Between"}});
    }
    for (int i = 0; i < n; i++) {
      if (i == 13) continue;
      FakeMsg m = s.Expect("server-CmpFile");
      s.CheckEq(status(i), m.Value("status"), "status " + std::to_string(i));
      s.CheckEq("m" + std::to_string(i), m.Value("message"), "order");
      s.CheckEq("status", m.vars.empty() ? "" : m.vars[0].first, "status first");
      s.CheckEq("0", m.Value("type"), "type comes back");
      if (i == 30) s.Expect("dm-Between");
    }
  });
  EXPECT_EQ("", report);
  EXPECT_EQ(1, errors);
}

// The name does double duty: it is the file's name and it selects what the test puts there. A name
// without a branch in the test, "missing", creates nothing.
struct KindCase {
  const char *name;
  std::string protocol;  // xfiles announcement, or empty
  const char *forceType;
  const char *type;  // answered type, or null for no answer
  const char *line;  // the line printed after the path, or empty
};

class CheckKindTest : public ServiceTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(CheckKindTest, ClassifiesTheFile) {
  const KindCase &k = GetParam();
  std::string p = Path(k.name);
  if (!strcmp(k.name, "text")) Spit(p, "plain text\n");
  if (!strcmp(k.name, "xtext")) Spit(p, "#!/bin/sh\n", 0755);
  // The length is given because a plain C string would end at the NUL and leave out the last two
  // bytes.
  if (!strcmp(k.name, "binary")) Spit(p, std::string("\x01\x02\x00\x03", 4));
  // No file named "text" exists in this test's directory, so the link dangles and must be
  // classified as a link, not by its target.
  if (!strcmp(k.name, "symlink")) symlink("text", p.c_str());
  if (!strcmp(k.name, "directory")) mkdir(p.c_str(), 0755);
  // The first byte is a literal of its own because E is a hex digit: written together, the escape
  // would swallow it.
  if (!strcmp(k.name, "xbinary"))
    Spit(p,
         std::string("\x7f"
                     "ELF\x02\x01",
                     6),
         0755);
  if (!strcmp(k.name, "ubinary")) Spit(p, std::string("GIF89a\x01\x00", 8));
  if (!strcmp(k.name, "empty")) Spit(p, "");
  // Opening a fifo for reading blocks while it has no writer, so a check that opened the file to
  // look at its contents would hang here.
  if (!strcmp(k.name, "special")) mkfifo(p.c_str(), 0644);
  std::vector<std::string> protocol = {"server2=11"};
  if (!k.protocol.empty()) protocol.push_back(k.protocol);
  Run(
      [&](FakeServer &s) {
        FakeVars v = {{"path", p}, {"confirm", "dm-OpenFile"}, {"workRec", "w"}};
        if (k.forceType) v.push_back({"forceType", k.forceType});
        s.Call("client-CheckFile", v);
        if (k.type) {
          FakeMsg m = s.Expect("dm-OpenFile");
          s.CheckEq(k.type, m.Value("type"), "type");
          s.CheckEq("exists", m.Value("status"), "status");
          s.CheckEq("w", m.Value("workRec"), "workRec");
        }
      },
      protocol);
  EXPECT_EQ("", report);
  std::string want = *k.line ? "0:" + p + k.line + "\n" : "";
  EXPECT_EQ(want, ui.Infos());
  // A file that can't be added gets no answer, and that counts as one error. A type that is merely
  // replaced by a simpler one prints its line without an error.
  EXPECT_EQ(k.type ? 0 : 1, errors);
}

// The xfiles level decides which types the server can take. Announcing 0 is not the same as
// announcing nothing: an executable binary stays xbinary at 0 but becomes binary without the
// announcement. A symlink is refused at 0 and accepted at 1, and ubinary falls back to binary at 2
// and passes at 3. A forced type also replaces the assumption made for missing and empty files.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CheckKindTest,
    ::testing::Values(
        KindCase{"text", "", nullptr, "text", ""},
        KindCase{"xtext", "", nullptr, "text", " - using text instead of xtext"},
        KindCase{"xtext", "xfiles=4", nullptr, "xtext", ""},
        KindCase{"binary", "xfiles=4", nullptr, "binary", ""},
        KindCase{"text", "xfiles=4", "ktext", "ktext", ""},
        KindCase{"symlink", "", nullptr, nullptr, " - symlink file can't be added."},
        KindCase{"symlink", "xfiles=1", nullptr, "symlink", ""},
        KindCase{"directory", "xfiles=4", nullptr, nullptr, " - directory file can't be added."},
        KindCase{"missing", "xfiles=4", nullptr, "text", " - missing, assuming text."},
        KindCase{"missing", "xfiles=4", "binary", "binary", " - missing, assuming binary."},
        KindCase{"xbinary", "", nullptr, "binary", " - using binary instead of xbinary"},
        KindCase{"xbinary", "xfiles=0", nullptr, "xbinary", ""},
        KindCase{"ubinary", "xfiles=2", nullptr, "binary", " - using binary instead of ubinary"},
        KindCase{"ubinary", "xfiles=3", nullptr, "ubinary", ""},
        KindCase{"symlink", "xfiles=0", nullptr, nullptr, " - symlink file can't be added."},
        KindCase{"empty", "", nullptr, "text", " - empty, assuming text."},
        KindCase{"empty", "xfiles=4", "binary", "binary", " - empty, assuming binary."},
        KindCase{"special", "xfiles=4", nullptr, nullptr, " - special file can't be added."}));

// The count of pieces ties this test to the client's piece size. Pieces of 4096 bytes would give
// 4096 + 4096 + 1808, so three; sizes from 3334 to 4999 also give three, and a size beyond that
// changes the count.
TEST_F(ServiceTest, SendFileStreamsInPiecesThenConfirms) {
  std::string content;
  for (int i = 0; i < 10000; i++) content += (char)('a' + i % 26);
  Spit(Path("big"), content);
  struct stat st;
  stat(Path("big").c_str(), &st);
  Run([&](FakeServer &s) {
    s.CallSendFile(Path("big"), "up", "1");
    FakeMsg open = s.Expect("lbr-Open");
    s.CheckEq(std::to_string(st.st_mtime), open.Value("time"), "time");
    std::string got;
    int pieces = 0;
    FakeMsg m;
    // The loop ends at the first message that is no lbr-Write and leaves it in m, where it must
    // turn out to be lbr-Done.
    while ((m = s.Next()).func == "lbr-Write") {
      got += m.Value("data");
      s.CheckEq("up", m.Value("handle"), "handle");
      pieces++;
    }
    s.CheckEq("lbr-Done", m.func, "final answer");
    s.Check(got == content, "content arrives whole");
    s.CheckEq("3", std::to_string(pieces), "pieces");

    // A missing file is announced like any other before the failure is known, so the server gets
    // lbr-Open first and then lbr-Abort to end it.
    s.CallSendFile(Path("absent"), "up");
    s.Expect("lbr-Open");
    s.Expect("lbr-Abort");
  });
  EXPECT_EQ("", report);
  EXPECT_EQ(1, errors);
}

// The editor is a script that appends a line, so the form differs from what was sent and compare
// comes back as "diff". The call carries compare without a value to ask for that.
TEST_F(ServiceTest, EditDataSendsTheEditedForm) {
  std::string editor = Path("editor.sh");
  Spit(editor, "#!/bin/sh\necho 'Description: edited' >> \"$1\"\n", 0755);
  setenv("ZQEDITOR", editor.c_str(), 1);
  // The one answer serves the pause after the rejected form. The editor takes no answers from the
  // ui.
  ui.answers = {""};
  Run([&](FakeServer &s) {
    s.Call("client-EditData", {{"data", "Change: new\n"},
                               {"confirm", "dm-Update"},
                               {"decline", "dm-Abort"},
                               {"compare", ""}});
    FakeMsg m = s.Expect("dm-Update");
    s.CheckEq("Change: new\nDescription: edited\n", m.Value("data"), "edited form");
    s.CheckEq("diff", m.Value("compare"), "compare");
    // The form is rejected: the user sees why, then edits again.
    s.Call("client-ErrorPause", {{"data", "Error in form.\n"}});
    s.Call("client-EditData", {{"data", "Change: new\n"}, {"confirm", "dm-Update"}});
    m = s.Expect("dm-Update");
    s.CheckEq("Change: new\nDescription: edited\n", m.Value("data"), "second edit");
  });
  unsetenv("ZQEDITOR");
  EXPECT_EQ("", report);
  ASSERT_EQ(1u, ui.errors.size());
  EXPECT_EQ("Error in form.\n", ui.errors[0]);
  EXPECT_EQ(std::vector<std::string>{"Hit return to continue..."}, ui.prompts);
  // The rejected form reaches the user as an error, but the run still counts as successful.
  EXPECT_EQ(0, final);
}

TEST_F(ServiceTest, FormTemporaryIsPrivate) {
  // A form can carry a new password: only its owner may read the file.
  std::string editor = Path("editor.sh");
  // The script writes the mode of the form file into the form itself. The mode is thus taken while
  // the editor runs and travels back to the server for the check.
  Spit(editor, "#!/bin/sh\nstat -c 'Mode: %a' \"$1\" >> \"$1\"\n", 0755);
  setenv("ZQEDITOR", editor.c_str(), 1);
  Run([&](FakeServer &s) {
    s.Call("client-EditData", {{"data", "Password: x\n"}, {"confirm", "dm-Pw"}});
    s.CheckEq("Password: x\nMode: 600\n", s.Expect("dm-Pw").Value("data"), "form");
  });
  unsetenv("ZQEDITOR");
  EXPECT_EQ("", report);
}

// The command "true" succeeds without touching the file, so the text is unchanged. The answer is
// still the confirm function, with "same" telling the server that nothing was edited.
TEST_F(ServiceTest, EditDataUnchangedComparesSame) {
  setenv("ZQEDITOR", "true", 1);
  Run([&](FakeServer &s) {
    s.Call("client-EditData", {{"data", "Form\n"}, {"confirm", "dm-Update"}, {"compare", ""}});
    FakeMsg m = s.Expect("dm-Update");
    s.CheckEq("same", m.Value("compare"), "compare");
  });
  unsetenv("ZQEDITOR");
  EXPECT_EQ("", report);
}

// A shell reports 127 for a command it cannot find. The client must then answer with the decline
// function and not send the unedited form as if the user had approved it.
TEST_F(ServiceTest, EditorThatCannotRunDeclinesTheForm) {
  setenv("ZQEDITOR", "/nonexistent/editor", 1);
  Run([&](FakeServer &s) {
    s.Call("client-EditData",
           {{"data", "Form\n"}, {"confirm", "dm-Update"}, {"decline", "dm-Abort"}});
    s.Expect("dm-Abort");
  });
  unsetenv("ZQEDITOR");
  EXPECT_EQ("", report);
  EXPECT_EQ(1, errors);
  ASSERT_EQ(1u, ui.handled.size());
  EXPECT_NE(std::string::npos, ui.handled[0].find("could not be run (exit status 127)"));
}

TEST_F(ServiceTest, PromptAnswersAndHashesOnRequest) {
  ui.answers = {"plain", "secret", ""};
  Run([&](FakeServer &s) {
    s.Call("client-Prompt", {{"data", "Name: "}, {"confirm", "dm-A"}});
    s.CheckEq("plain", s.Expect("dm-A").Value("data"), "answer");
    // With digest set the answer goes back hashed, so the typed password itself is not sent. The
    // state variable is unknown to the prompt and simply comes back.
    s.Call("client-Prompt", {{"data", "Password: "},
                             {"confirm", "dm-A"},
                             {"noecho", ""},
                             {"digest", ""},
                             {"state", "5"}});
    FakeMsg m = s.Expect("dm-A");
    s.CheckEq(Md5("secret"), m.Value("data"), "digest of the answer");
    s.CheckEq("5", m.Value("state"), "state comes back");
    // An empty answer is not hashed, since the digest of an empty string would look to the server
    // like a real password.
    s.Call("client-Prompt", {{"data", "Again: "}, {"confirm", "dm-A"}, {"digest", ""}});
    s.CheckEq("", s.Expect("dm-A").Value("data"), "an empty answer stays empty");
  });
  EXPECT_EQ("", report);
  EXPECT_EQ((std::vector<int>{0, 1, 0}), ui.noEchos);
}

// The answer is the digest of the token followed by the digest of the password: for "secret" it is
// Md5("tok" + Md5("secret")). A password that already looks like a digest of 32 characters is
// taken as one and is not hashed a second time. An empty password gives an empty token.
TEST_F(ServiceTest, CryptoAnswersTheChallenge) {
  std::string digest32 = Md5("pw");
  struct Case {
    std::string password, want;
  } cases[] = {
      {"secret", Md5("tok" + Md5("secret"))},
      {digest32, Md5("tok" + digest32)},
      {"", ""},
  };
  for (auto &c : cases) {
    TestUser u;
    FakeServer srv;
    srv.Start([&](FakeServer &s) {
      // This test talks to the server without Run, so the script itself has to take the opening
      // user-test and send the release.
      s.Expect("user-test");
      s.Call("client-Crypto", {{"token", "tok"}, {"confirm", "crypto"}, {"user", "bob"}});
      FakeMsg m = s.Expect("crypto");
      s.CheckEq(c.want, m.Value("token"), "token");
      // Unlike other confirmed calls, this one does not copy the received variables back: the user
      // "bob" must not appear in the answer.
      s.CheckEq("2", std::to_string(m.vars.size()), "only token and func");
      s.Release();
    });
    ClientApi api(&u);
    api.SetPort(srv.Port());
    api.SetPassword(c.password.c_str());
    Error e;
    api.Init(&e);
    api.Run("test");
    api.Final(&e);
    EXPECT_EQ("", srv.Finish()) << c.password;
  }
}

// One call of each output kind, each landing in its own place in ui. Text and binary carry NUL
// bytes, so lengths must be kept all the way from the server to the user.
TEST_F(ServiceTest, OutputsReachTheUserAndFailuresAreCounted) {
  Run([&](FakeServer &s) {
    s.Call("client-OutputInfo", {{"data", "line"}, {"level", "1"}});
    s.Call("client-OutputData", {{"data", "plain"}});
    s.Call("client-OutputText", {{"data", std::string("te\0xt", 5)}});
    s.Call("client-OutputBinary", {{"data", std::string("\x00\x01", 2)}});
    s.Call("client-FstatInfo", {{"depotFile", "//d/f"}, {"otherOpen0", "u@c"}});
    s.Call("client-OutputError", {{"data", "just a warning\n"}, {"warning", ""}});
    Error w;
    w.Set({ErrorOf(E_WARN, 0, 17, 0, 0), "no such file(s)."});
    StrBuf wm;
    w.Marshall(&wm);
    // The marshalled error is passed with its length, so the data reaches the client whole even if
    // it contains a NUL.
    s.Call("client-HandleError", {{"data", std::string(wm.Text(), (size_t)wm.Length())}});
  });
  EXPECT_EQ("", report);
  EXPECT_EQ("1:line\n0:plain\n", ui.Infos());
  EXPECT_EQ(std::string("te\0xt", 5), ui.text);
  EXPECT_EQ(std::string("\x00\x01", 2), ui.binary);
  ASSERT_EQ(1u, ui.stats.size());
  EXPECT_EQ("client-FstatInfo", ui.stats[0]["func"]);
  EXPECT_EQ("u@c", ui.stats[0]["otherOpen0"]);
  EXPECT_EQ((std::vector<std::string>{"no such file(s).\n"}), ui.handled);
  // Both the flagged OutputError and the E_WARN message are warnings, which reach the user but
  // leave the result at 0.
  EXPECT_EQ(0, final);
  EXPECT_EQ(1, ui.finished);
}

// The counterpart of the warnings above: without the warning flag, and with E_FAILED, both calls
// count as errors and make the result nonzero.
TEST_F(ServiceTest, ErrorsWithoutWarningMakeFinalFail) {
  Run([&](FakeServer &s) {
    s.Call("client-OutputError", {{"data", "failed\n"}});
    Error f;
    f.Set({ErrorOf(E_FAILED, 0, 0, 0, 0), "bad."});
    StrBuf fm;
    f.Marshall(&fm);
    s.Call("client-HandleError", {{"data", std::string(fm.Text(), (size_t)fm.Length())}});
  });
  EXPECT_EQ("", report);
  EXPECT_EQ(2, errors);
  EXPECT_NE(0, final);
}

// A call for a handle that was not opened means the two sides no longer agree, so the client hangs
// up. The output sent behind it must not be shown, yet the user is still told once that the run
// has finished.
TEST_F(ServiceTest, UnknownHandleIsFatalAndDisconnects) {
  Run([&](FakeServer &s) {
    s.Call("client-WriteFile", {{"handle", "nope"}, {"data", "x"}});
    s.Call("client-OutputInfo", {{"data", "never seen"}});
    s.ExpectHangUp();
  });
  EXPECT_EQ("", report);
  ASSERT_EQ(1u, ui.handled.size());
  EXPECT_EQ(0u, ui.handled[0].find("Fatal client error; disconnecting.\n"));
  EXPECT_NE(std::string::npos, ui.handled[0].find("nope: no such handle!"));
  EXPECT_EQ("", ui.Infos());
  EXPECT_EQ(1, ui.finished);
  EXPECT_NE(0, final);
}

TEST_F(ServiceTest, MissingRequiredVariableIsFatal) {
  // There is no Ack in this script: the connection is gone, so the hang-up is what the server can
  // wait for.
  Run([&](FakeServer &s) {
    s.Call("client-OpenFile", {{"handle", "h"}});
    s.ExpectHangUp();
  });
  EXPECT_EQ("", report);
  ASSERT_EQ(1u, ui.handled.size());
  EXPECT_NE(std::string::npos, ui.handled[0].find("Required parameter 'path' not set!"));
}

// The files are made in the order b, a to show that the answer is sorted. The client's own
// temporary and the dangling link are left out of the files, while a similar name of the user's is
// listed.
TEST_F(ServiceTest, ScanDirListsSortedEntries) {
  mkdir(Path("d").c_str(), 0755);
  mkdir(Path("d/sub").c_str(), 0755);
  Spit(Path("d/b"), "x");
  Spit(Path("d/a"), "x");
  Spit(Path("d/.zqtmp.12345.0"), "x");  // a writer's temporary
  Spit(Path("d/tmp.12345.0"), "x");     // the user's own
  symlink("nowhere", Path("d/dangling").c_str());
  Run([&](FakeServer &s) {
    s.Call("client-ScanDir", {{"dir", Path("d")}, {"confirm", "dm-Dir"}});
    FakeMsg m = s.Expect("dm-Dir");
    // The answer repeats the variable "file" for each entry, so all its values are collected, not
    // just the first.
    std::vector<std::string> files = m.All("file");
    s.Check(files == std::vector<std::string>({"a", "b", "tmp.12345.0"}),
            "files a, b, tmp.12345.0");
    s.CheckEq("sub", m.Value("dir"), "the first dir entry");
  });
  EXPECT_EQ("", report);
}

TEST_F(ServiceTest, InputDataAndSetPassword) {
  ui.input = "Form text\n";
  std::string pw;
  Run([&](FakeServer &s) {
    s.Call("client-InputData", {{"confirm", "dm-In"}});
    s.CheckEq("Form text\n", s.Expect("dm-In").Value("data"), "input");
    // Setting the password brings no answer. The challenge right after it shows that the new one
    // is used within the same connection: Md5("t" + Md5("newpw")).
    s.Call("client-SetPassword", {{"data", "newpw"}});
    s.Call("client-Crypto", {{"token", "t"}, {"confirm", "crypto"}});
    s.CheckEq(Md5("t" + Md5("newpw")), s.Expect("crypto").Value("token"), "new password");
  });
  EXPECT_EQ("", report);
}

// Paths the server sends must stay inside the workspace.

TEST_F(ServiceTest, RefusesWritesOutsideTheWorkspace) {
  std::string victim = outside.P("victim");
  Spit(victim, "precious\n", 0644);
  symlink(outside.Path().c_str(), Path("link").c_str());
  std::string escapes[] = {
      dir.Path() + "/../" + outside.Path().substr(5) + "/victim",  // via ".."
      Path("link/victim"),                                         // via a linked directory
      victim,                                                      // plainly outside
  };
  Run([&](FakeServer &s) {
    for (auto &p : escapes) {
      // The open is refused, and the write and close behind it must neither touch the file nor
      // report anything more.
      s.Call("client-OpenFile", {{"path", p}, {"handle", "sync"}});
      s.Call("client-WriteFile", {{"handle", "sync"}, {"data", "overwritten\n"}});
      s.Call("client-CloseFile", {{"handle", "sync"}, {"commit", ""}});
      s.Call("client-Ack", kAck);
      s.Expect("dm-No");
      s.Call("client-DeleteFile", {{"path", p}, {"handle", "sync"}});
      s.Call("client-Ack", kAck);
      s.Expect("dm-No");
      // No handle goes with this call, so its refusal shows in the count of errors and in the
      // unchanged mode of the victim.
      s.Call("client-ChmodFile", {{"path", p}, {"perms", "ro"}});
    }
    s.Call("client-OpenFile", {{"path", Path("link/new")}, {"handle", "sync"}});
    s.Call("client-CloseFile", {{"handle", "sync"}, {"commit", ""}});
  });
  EXPECT_EQ("", report);
  EXPECT_EQ("precious\n", Slurp(victim));
  struct stat st;
  ASSERT_EQ(0, stat(victim.c_str(), &st));
  EXPECT_EQ(0644, (int)(st.st_mode & 0777));
  EXPECT_FALSE(Exists(outside.P("new")));
  // Three paths with a refused open, delete and chmod each make nine, and the open of link/new
  // makes ten.
  EXPECT_EQ(10, errors);
  for (auto &h : ui.handled) EXPECT_NE(std::string::npos, h.find("refused")) << h;
}

// Between two files of a sync a directory already written is swapped for
// a link out of the workspace (moved away, or emptied and removed), or a
// link appears inside it: no later file goes through the link.
TEST_F(ServiceTest, LinkPlantedMidSyncIsNotFollowed) {
  struct Case {
    const char *name;
    // The plant functions run in the script's process, between two calls to the client. Whatever
    // the client remembers of the directory from the first file is out of date by the second.
    std::function<void()> plant;
    std::string next;  // the file written after it
  } cases[] = {
      {"moved away",
       [&] {
         rename(Path("d").c_str(), Path("d.old").c_str());
         symlink(outside.Path().c_str(), Path("d").c_str());
       },
       Path("d/f2")},
      {"removed",
       [&] {
         unlink(Path("d/f1").c_str());
         rmdir(Path("d").c_str());
         symlink(outside.Path().c_str(), Path("d").c_str());
       },
       Path("d/f2")},
      {"link inside", [&] { symlink(outside.Path().c_str(), Path("d/sub").c_str()); },
       Path("d/sub/f2")},
  };
  for (auto &c : cases) {
    // The cases share one workspace, so what the last one left under these names has to go before
    // the next begins.
    testutil::RemoveTree(Path("d"));
    testutil::RemoveTree(Path("d.old"));
    Run([&](FakeServer &s) {
      s.Call("client-OpenFile", {{"path", Path("d/f1")}, {"handle", "sync"}});
      s.Call("client-WriteFile", {{"handle", "sync"}, {"data", "one\n"}});
      s.Call("client-CloseFile", {{"handle", "sync"}, {"commit", ""}});
      s.Call("client-Ack", kAck);
      // Waiting here matters: without it the directory could be swapped while the first file is
      // still being written.
      s.Expect("dm-Yes");
      // The client now waits for its next call.
      c.plant();
      s.Call("client-OpenFile", {{"path", c.next}, {"handle", "sync"}});
      s.Call("client-WriteFile", {{"handle", "sync"}, {"data", "two\n"}});
      s.Call("client-CloseFile", {{"handle", "sync"}, {"commit", ""}});
      s.Call("client-Ack", kAck);
      // Either answer is accepted, because a client that still holds the moved directory may
      // finish the file there. What counts is that the outside directory stays empty.
      s.Next();  // dm-Yes for a file kept where the directory went
    });
    EXPECT_EQ("", report) << c.name;
    EXPECT_EQ(std::vector<std::string>(), Entries(outside.Path())) << c.name;
  }
}

TEST_F(ServiceTest, RefusesReadsThroughLinksLeadingOutside) {
  Spit(outside.P("secret"), "top secret\n");
  symlink(outside.P("secret").c_str(), Path("leak").c_str());
  Run([&](FakeServer &s) {
    // Reading the file's contents would follow the link out of the workspace, so the transfer is
    // opened and then aborted.
    s.CallSendFile(Path("leak"), "up", "0");
    s.Expect("lbr-Open");
    s.Expect("lbr-Abort");
    // The link itself, as a symlink file, may be read.
    s.CallSendFile(Path("leak"), "up", "4");
    s.Expect("lbr-Open");
    s.CheckEq(outside.P("secret") + "\n", s.Expect("lbr-Write").Value("data"), "link target");
    s.Expect("lbr-Done");
    // The listing is answered, so the server is not left waiting, but it carries no entries. This
    // and the aborted transfer are the two errors.
    s.Call("client-ScanDir", {{"dir", outside.Path()}, {"confirm", "dm-Dir"}});
    s.Check(!s.Expect("dm-Dir").Get("file"), "no entries from outside");
  });
  EXPECT_EQ("", report);
  EXPECT_EQ(2, errors);
}

TEST_F(ServiceTest, MergeThreeWayByForce) {
  std::string yours = Path("f.txt");
  Spit(yours, "a\nmine\nc\n");
  // The same conflict is forced for two server levels, and just the word for the outcome differs:
  // at 10 the client says "merged", at 11 it says "edit", which tells the server that the result
  // needed more than a clean merge. The file on disk, markers included, is the same.
  for (std::string server2 : {"10", "11"}) {
    TestUser u;
    FakeServer srv;
    srv.Start(
        [&](FakeServer &s) {
          s.Expect("user-test");
          s.Call("client-OpenMerge3", {{"path", yours},
                                       {"handle", "m"},
                                       {"baseName", "base"},
                                       {"theirName", "theirs"},
                                       {"yourName", "yours"}});
          const char *chunks[][2] = {
              {"a\n", "15"}, {"b\n", "17"}, {"theirs\n", "26"}, {"mine\n", "28"}, {"c\n", "15"}};
          for (auto &c : chunks)
            s.Call("client-WriteMerge", {{"handle", "m"}, {"data", c[0]}, {"bits", c[1]}});
          s.Call("client-CloseMerge", {{"handle", "m"},
                                       {"mergeConfirm", "dm-Merged"},
                                       {"mergeDecline", "dm-No"},
                                       {"mergeAuto", "force"},
                                       {"mergePerms", "rw"}});
          FakeMsg m = s.Expect("dm-Merged");
          s.CheckEq(server2 == "10" ? "merged" : "edit", m.Value("mergeHow"), "mergeHow");
          s.Release();
        },
        {"xfiles=4", "server2=" + server2});
    ClientApi api(&u);
    StrBuf root(dir.Path().c_str());
    api.SetRoot(&root);
    api.SetPort(srv.Port());
    Error e;
    api.Init(&e);
    api.Run("test");
    api.Final(&e);
    EXPECT_EQ("", srv.Finish());
    EXPECT_EQ("0:Diff chunks: 0 yours + 0 theirs + 0 both + 1 conflicting\n", u.Infos());
    EXPECT_EQ(
        "a\n>>>> ORIGINAL base\nb\n==== THEIRS theirs\ntheirs\n==== YOURS yours\nmine\n"
        "<<<<\nc\n",
        Slurp(yours));
    // The merge has replaced the workspace file with the marked result, so the next round needs
    // the old text back.
    Spit(yours, "a\nmine\nc\n");
  }
}

// The safe mode settles a two-way merge only if both files are equal, and then names theirs.
// Different contents are declined and left to the user. Both merges use the handle "m", so the
// first close must have freed it.
TEST_F(ServiceTest, MergeTwoWayOfIdenticalFilesTakesTheirs) {
  Spit(Path("bin"), std::string("\x01\x02", 2));
  Run([&](FakeServer &s) {
    s.Call("client-OpenMerge2", {{"path", Path("bin")}, {"handle", "m"}, {"type", "1"}});
    s.Call("client-WriteMerge", {{"handle", "m"}, {"data", std::string("\x01\x02", 2)}});
    s.Call("client-CloseMerge", {{"handle", "m"},
                                 {"mergeConfirm", "dm-Merged"},
                                 {"mergeDecline", "dm-No"},
                                 {"mergeAuto", "safe"}});
    s.CheckEq("theirs", s.Expect("dm-Merged").Value("mergeHow"), "mergeHow");
    s.Call("client-OpenMerge2", {{"path", Path("bin")}, {"handle", "m"}, {"type", "1"}});
    s.Call("client-WriteMerge", {{"handle", "m"}, {"data", "different"}});
    s.Call("client-CloseMerge", {{"handle", "m"},
                                 {"mergeConfirm", "dm-Merged"},
                                 {"mergeDecline", "dm-No"},
                                 {"mergeAuto", "safe"}});
    s.Expect("dm-No");
  });
  EXPECT_EQ("", report);
  EXPECT_EQ("0:... files identical ...\n0:Must resolve manually.\n", ui.Infos());
  // Both outcomes leave the same bytes: theirs was identical the first time, and nothing was
  // installed the second time.
  EXPECT_EQ(std::string("\x01\x02", 2), Slurp(Path("bin")));
  // No temporary is left behind.
  EXPECT_EQ("bin\n", [&] {
    std::string out;
    FILE *p = popen(("ls " + dir.Path()).c_str(), "r");
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
  }());
}

// Type codes

TEST(ClientLookupType, DecodesBothDigits) {
  // A missing code means text, and an unknown type such as "Z" means binary, which leaves the
  // bytes alone. With two digits the first sets the line end and the kind: "01" is text with LF,
  // "05" adds nothing.
  struct Case {
    const char *code;
    FileSysType want;
  } cases[] = {
      {nullptr, FST_TEXT},
      {"0", FST_TEXT},
      {"1", FST_BINARY},
      {"2", FST_TEXT | FST_M_EXEC},
      {"3", FST_BINARY | FST_M_EXEC},
      {"4", FST_SYMLINK},
      {"5", FST_RESOURCE},
      {"8", FST_UNICODE},
      {"9", FST_TEXT | FST_L_LF},
      {"B", FST_TEXT | FST_L_LF | FST_M_EXEC},
      {"C", FST_APPLEFILE},
      {"D", FST_APPLEDOUBLE},
      {"F", FST_APPLEDOUBLE | FST_M_EXEC},
      {"E", FST_APPLEFILE | FST_M_EXEC},
      {"01", FST_TEXT | FST_L_LF},
      {"03", FST_TEXT | FST_L_CRLF},
      {"04", FST_TEXT | FST_L_LFCRLF},
      {"05", FST_TEXT},
      // A line-end digit on a type that has LF already combines, not carries.
      {"93", FST_TEXT | FST_L_CRLF},
      {"Z", FST_BINARY},
  };
  for (auto &c : cases) {
    StrRef s(c.code ? c.code : "");
    EXPECT_EQ(c.want, ClientLookupType(c.code ? &s : nullptr)) << (c.code ? c.code : "null");
  }
}

}  // namespace
