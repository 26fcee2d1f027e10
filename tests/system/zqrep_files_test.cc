// The file reports after real submits, edits and deletes: fstat, files,
// print, have, where, opened and dirs, through zq and a tagged client.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "system/zqrep_fixture.h"

namespace {

using namespace zqrep;
using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

// The files argument is pasted in as it stands, so each entry must bring its own leading tab and
// trailing newline, as in "\t//depot/a.txt\n". Only one tab is put before text, so the description
// has to be a single line.
std::string Form(const std::string &text, const std::string &files) {
  return "Change: new\n\nDescription:\n\t" + text + "\n\nFiles:\n" + files;
}

// An empty needle is found at offset 0, so a table row whose err is "" passes whatever stderr
// holds. Such a row tests its output alone.
bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// alice submits a.txt, b.txt and sub/c.txt (change 1), edits a.txt
// (change 2) and deletes b.txt (change 3); bob syncs and opens a.txt;
// alice opens sub/c.txt for edit and d.txt for add.
class ZqrepFiles : public ::testing::Test {
 protected:
  // The order of these steps fixes the numbers the tests expect: the three submits become changes
  // 1, 2 and 3, and a.txt ends at #2, b.txt at #2 (a delete) and sub/c.txt at #1. Another submit
  // in between would shift the change numbers in the expected lines.
  void SetUp() override {
    ASSERT_TRUE(s.Started()) << s.Err();
    mkdir(Ws("alice-ws", "sub").c_str(), 0700);
    testutil::Spit(Ws("alice-ws", "a.txt"), "one\ntwo\n");
    testutil::Spit(Ws("alice-ws", "b.txt"), "bee\n");
    testutil::Spit(Ws("alice-ws", "sub/c.txt"), "sea\n");
    Run("alice", {"add", "a.txt", "b.txt", "sub/c.txt"});
    Run("alice", {"submit", "-i"},
        Form("First files.", "\t//depot/a.txt\n\t//depot/b.txt\n\t//depot/sub/c.txt\n"));
    Run("alice", {"edit", "a.txt"});
    testutil::Spit(Ws("alice-ws", "a.txt"), "one\ntwo\nthree\n");
    Run("alice", {"submit", "-i"}, Form("Edit a.", "\t//depot/a.txt\n"));
    Run("alice", {"delete", "b.txt"});
    Run("alice", {"submit", "-i"}, Form("Delete b.", "\t//depot/b.txt\n"));
    // bob syncs for the first time after the delete is submitted, so his have list holds a.txt#2
    // and sub/c.txt#1 but no b.txt. The Have test depends on that.
    Run("bob", {"sync"});
    // From here on nothing is submitted: bob's a.txt and alice's sub/c.txt and d.txt stay open in
    // their default changes. The opened and fstat tests read these open files, and d.txt has no
    // submitted revision at all.
    Run("bob", {"edit", "a.txt"});
    Run("alice", {"edit", "sub/c.txt"});
    testutil::Spit(Ws("alice-ws", "d.txt"), "dee\n");
    Run("alice", {"add", "d.txt"});
  }
  // The server is stopped before NoneLeft is asked, so the second check looks at the state after
  // shutdown.
  void TearDown() override {
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_TRUE(s.NoneLeft());
  }
  // The ASSERT leaves only this helper, and it needs a void function. A failed command marks the
  // test as failed, but the caller goes on with its next step. args must not be empty, since
  // args[0] names the command in the message.
  void Run(const std::string &user, const std::vector<std::string> &args,
           const std::string &input = "") {
    Result r = s.Zq(user, args, input);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  }
  // With f empty the result is the workspace root without a trailing slash, so callers can append
  // "/..." themselves.
  std::string Ws(const std::string &c, const std::string &f = "") {
    return s.Workspace(c) + (f.empty() ? "" : "/" + f);
  }
  ZqServer s;
};

TEST_F(ZqrepFiles, Files) {
  struct {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"files", "//depot/..."},
       "//depot/a.txt#2 - edit change 2 (text)\n"
       "//depot/b.txt#2 - delete change 3 (text)\n"
       "//depot/sub/c.txt#1 - add change 1 (text)\n",
       ""},
      {{"files", "//depot/a.txt#1"}, "//depot/a.txt#1 - add change 1 (text)\n", ""},
      {{"files", "//depot/*.txt@2"},
       "//depot/a.txt#2 - edit change 2 (text)\n//depot/b.txt#1 - add change 1 (text)\n",
       ""},
      // A range gives the highest revision of each file in it.
      {{"files", "//depot/a.txt#1,#2"}, "//depot/a.txt#2 - edit change 2 (text)\n", ""},
      {{"files", "//depot/...@1,@1"},
       "//depot/a.txt#1 - add change 1 (text)\n//depot/b.txt#1 - add change 1 (text)\n"
       "//depot/sub/c.txt#1 - add change 1 (text)\n",
       ""},
      // -q is print's: files still lists.
      {{"files", "-q", "a.txt"}, "//depot/a.txt#2 - edit change 2 (text)\n", ""},
      {{"files", "//depot/nosuch"}, "", "//depot/nosuch - no such file(s)."},
      {{"files", "//depot/a.txt#5"}, "", "//depot/a.txt#5 - no file(s) at that revision."},
      {{"files", "d.txt"}, "", "d.txt - no such file(s)."},
      {{"files"}, "", "Missing/wrong number of arguments."},
  };
  for (auto &c : cases) {
    Result r = s.Zq("alice", c.args);
    std::string what = c.args.back();
    EXPECT_EQ(r.out, c.out) << what << r.err;
    EXPECT_TRUE(Has(r.err, c.err)) << what << ": " << r.err;
  }
}

TEST_F(ZqrepFiles, Print) {
  Result r = s.Zq("alice", {"print", "//depot/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  // The deleted head of b.txt prints nothing.
  EXPECT_EQ(r.out,
            "//depot/a.txt#2 - edit change 2 (text)\none\ntwo\nthree\n"
            "//depot/sub/c.txt#1 - add change 1 (text)\nsea\n");
  // With -q the header line is gone, so the output is the bare content of the revision and can be
  // compared whole.
  EXPECT_EQ(s.Zq("alice", {"print", "-q", "//depot/a.txt#1"}).out, "one\ntwo\n");
  // The delete at the head does not hide earlier revisions: b.txt#1 still prints when it is named.
  EXPECT_EQ(s.Zq("alice", {"print", "-q", "//depot/b.txt#1"}).out, "bee\n");

  // With -o the content goes to the file and only the header stays on stdout. The relative name
  // out.txt ends up in alice's workspace, where it is read back below.
  r = s.Zq("alice", {"print", "-o", "out.txt", "//depot/a.txt#1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#1 - add change 1 (text)\n");
  EXPECT_EQ(testutil::Slurp(Ws("alice-ws", "out.txt")), "one\ntwo\n");
}

// A FIFO named for the output, itself or through a link, is written as it
// is and stays a FIFO, as a device such as /dev/null would.
TEST_F(ZqrepFiles, PrintIntoAFifoWritesThroughIt) {
  std::string fifo = s.P("out.fifo"), link = s.P("out.link");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
  for (const std::string &target : {fifo, link}) {
    SCOPED_TRACE(target);
    std::string got = s.P("got");
    // The second round must not find the copy made by the first, or it could pass without any data
    // having come through the link.
    unlink(got.c_str());
    // The reader copies what comes through the FIFO into a file.
    pid_t reader = fork();
    // Opening a FIFO for reading blocks until a writer opens it, so the reader has to be a process
    // of its own, started before print. It leaves with _exit, which keeps the child from running
    // the parent's exit handlers and the fixture's destructors.
    if (reader == 0) {
      int in = open(fifo.c_str(), O_RDONLY);
      int out = open(got.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      char buf[4096];
      ssize_t n;
      // read returns 0 once the last writer has closed the FIFO, which ends the loop. An open that
      // failed skips it.
      while (in >= 0 && (n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, (size_t)n) != n) _exit(1);
      _exit(0);
    }
    Result r = s.Zq("alice", {"print", "-q", "-o", target, "//depot/a.txt#1"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    // lstat looks at the names themselves. With stat the link would be followed, and S_ISLNK could
    // not hold for it.
    bool kept = lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) &&
                lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    EXPECT_TRUE(kept);
    // A FIFO replaced by a file leaves the reader waiting for a writer.
    if (!kept) kill(reader, SIGKILL);
    int status;
    // The reader is waited for before its copy is read, since only its exit shows that everything
    // has been written. It also leaves no child behind for the next round.
    waitpid(reader, &status, 0);
    EXPECT_EQ(testutil::Slurp(got), kept ? "one\ntwo\n" : "");
  }
}

TEST_F(ZqrepFiles, Have) {
  EXPECT_EQ(s.Zq("bob", {"have"}).out, "//depot/a.txt#2 - " + Ws("bob-ws", "a.txt") + "\n" +
                                           "//depot/sub/c.txt#1 - " + Ws("bob-ws", "sub/c.txt") +
                                           "\n");
  // A relative pattern is taken from bob's workspace, so sub/... finds the same file as
  // //depot/sub/... would.
  EXPECT_EQ(s.Zq("bob", {"have", "sub/..."}).out,
            "//depot/sub/c.txt#1 - " + Ws("bob-ws", "sub/c.txt") + "\n");
  Result none = s.Zq("bob", {"have", "//depot/b.txt"});
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(Has(none.err, "//depot/b.txt - file(s) not on client.")) << none.err;
  Result rev = s.Zq("bob", {"have", "a.txt#1"});
  EXPECT_TRUE(Has(rev.err, "A revision specification (# or @) cannot be used here.")) << rev.err;
}

TEST_F(ZqrepFiles, Opened) {
  // Lines come in depot path order, d.txt before sub/c.txt, not in the order of opening. bob's
  // a.txt is missing until -a is given, which also adds "by user@client" to each line.
  EXPECT_EQ(s.Zq("alice", {"opened"}).out,
            "//depot/d.txt#1 - add default change (text)\n"
            "//depot/sub/c.txt#1 - edit default change (text)\n");
  EXPECT_EQ(s.Zq("alice", {"opened", "-a"}).out,
            "//depot/a.txt#2 - edit default change (text) by bob@bob-ws\n"
            "//depot/d.txt#1 - add default change (text) by alice@alice-ws\n"
            "//depot/sub/c.txt#1 - edit default change (text) by alice@alice-ws\n");
  EXPECT_EQ(s.Zq("alice", {"opened", "-a", "//depot/a.txt"}).out,
            "//depot/a.txt#2 - edit default change (text) by bob@bob-ws\n");
  Result none = s.Zq("alice", {"opened", "a.txt"});
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(Has(none.err, "a.txt - file(s) not opened on this client.")) << none.err;
  // The empty result is worded by its scope: "on this client" without -a, "anywhere" with it.
  Result nowhere = s.Zq("alice", {"opened", "-a", "//depot/b.txt"});
  EXPECT_TRUE(Has(nowhere.err, "//depot/b.txt - file(s) not opened anywhere.")) << nowhere.err;
  Result bad = s.Zq("alice", {"opened", "-c", "x"});
  EXPECT_TRUE(Has(bad.err, "Invalid changelist number 'x'.")) << bad.err;
  EXPECT_EQ(s.Zq("alice", {"opened", "-c", "default", "d.txt"}).out,
            "//depot/d.txt#1 - add default change (text)\n");

  auto recs = Stats(Tagged(s, "bob", "user-opened", {}));
  ASSERT_EQ(recs.size(), 1u);
  // The whole record is compared, so a field too many fails the test just as a missing one does.
  EXPECT_EQ(recs[0], (Record{{"depotFile", "//depot/a.txt"},
                             {"clientFile", "//bob-ws/a.txt"},
                             {"rev", "2"},
                             {"action", "edit"},
                             {"change", "default"},
                             {"type", "text"},
                             {"user", "bob"},
                             {"client", "bob-ws"}}));
  // A tagged opened with no result sends nothing at all.
  auto lines = Tagged(s, "bob", "user-opened", {"//depot/b.txt"});
  EXPECT_TRUE(Stats(lines).empty());
  EXPECT_TRUE(Values(lines, "client-OutputError", "data").empty());
}

TEST_F(ZqrepFiles, Where) {
  const std::string ws = Ws("alice-ws");
  // Without arguments the answer is the view mapping itself, in three columns: depot path, client
  // path and local path.
  EXPECT_EQ(s.Zq("alice", {"where"}).out, "//depot/... //alice-ws/... " + ws + "/...\n");
  EXPECT_EQ(s.Zq("alice", {"where", "a.txt", "//depot/sub/..."}).out,
            "//depot/a.txt //alice-ws/a.txt " + ws + "/a.txt\n" +
                "//depot/sub/... //alice-ws/sub/... " + ws + "/sub/...\n");
  Result other = s.Zq("alice", {"where", "//bob-ws/x"});
  EXPECT_TRUE(Has(other.err, "//bob-ws/x - must refer to client 'alice-ws'.")) << other.err;

  // -T gives tagged records even to an untagged client.
  auto lines = s.Peer(
      {"set", "client=alice-ws", "set", "cwd=" + ws, "set", "os=UNIX", "set", "user=alice", "arg",
       "-T", "arg", "x", "arg", "a.txt", "invoke", "user-where", "dispatch", "release2"},
      nullptr, {"-q", "-Pclient=6"});
  auto recs = Stats(lines);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0], (Record{{"tag", "x"},
                             {"depotFile", "//depot/a.txt"},
                             {"clientFile", "//alice-ws/a.txt"},
                             {"path", ws + "/a.txt"}}));
}

TEST_F(ZqrepFiles, Dirs) {
  EXPECT_EQ(s.Zq("alice", {"dirs", "//depot/*"}).out, "//depot/sub\n");
  EXPECT_EQ(s.Zq("alice", {"dirs", "//*"}).out, "//depot\n");
  Result wild = s.Zq("alice", {"dirs", "//depot/..."});
  EXPECT_TRUE(Has(wild.err, "Wildcard ... not allowed by 'zq dirs'.  Use * instead.")) << wild.err;
  Result none = s.Zq("alice", {"dirs", "//depot/sub/*"});
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(Has(none.err, "//depot/sub/* - no such file(s).")) << none.err;
  auto recs = Stats(Tagged(s, "alice", "user-dirs", {"//depot/*"}));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0], (Record{{"dir", "//depot/sub"}}));
}

TEST_F(ZqrepFiles, Fstat) {
  auto recs = Stats(Tagged(s, "alice", "user-fstat", {"//depot/..."}));
  // The indexes below rely on depot path order: a.txt, b.txt, d.txt, sub/c.txt. The count is
  // asserted first because indexing past the end would be undefined.
  ASSERT_EQ(recs.size(), 4u);
  // a.txt: on alice's client, opened by bob.
  EXPECT_EQ(recs[0]["depotFile"], "//depot/a.txt");
  EXPECT_EQ(recs[0]["clientFile"], Ws("alice-ws", "a.txt"));
  EXPECT_EQ(recs[0]["headAction"], "edit");
  EXPECT_EQ(recs[0]["headRev"], "2");
  EXPECT_EQ(recs[0]["headChange"], "2");
  EXPECT_EQ(recs[0]["headType"], "text");
  EXPECT_EQ(recs[0]["haveRev"], "2");
  // Other users' opens are numbered from 0, and otherOpen without a number holds how many there
  // are.
  EXPECT_EQ(recs[0]["otherOpen0"], "bob@bob-ws");
  EXPECT_EQ(recs[0]["otherAction0"], "edit");
  EXPECT_EQ(recs[0]["otherOpen"], "1");
  // count tells an absent field from an empty one. alice has not opened a.txt, so bob's open must
  // show only in the other... fields.
  EXPECT_EQ(recs[0].count("action"), 0u);
  // b.txt: deleted at its head, not on the client.
  EXPECT_EQ(recs[1]["depotFile"], "//depot/b.txt");
  EXPECT_EQ(recs[1]["headAction"], "delete");
  EXPECT_EQ(recs[1].count("haveRev"), 0u);
  // d.txt: only opened for add.
  EXPECT_EQ(recs[2], (Record{{"depotFile", "//depot/d.txt"},
                             {"clientFile", Ws("alice-ws", "d.txt")},
                             {"action", "add"},
                             {"change", "default"}}));
  EXPECT_EQ(recs[3]["depotFile"], "//depot/sub/c.txt");
  EXPECT_EQ(recs[3]["action"], "edit");
  EXPECT_EQ(recs[3]["haveRev"], "1");

  // A revision leaves out the files only opened; -s and -P.
  recs = Stats(Tagged(s, "alice", "user-fstat", {"-P", "-s", "//depot/...#1"}));
  // d.txt drops out because it has no revision #1. b.txt stays, since its #1 is the add and not
  // the delete.
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0]["clientFile"], "//alice-ws/a.txt");
  EXPECT_EQ(recs[0]["headRev"], "1");
  // -s alone leaves clientFile out, whereas together with -P above the field is sent in client
  // syntax.
  recs = Stats(Tagged(s, "alice", "user-fstat", {"-s", "//depot/a.txt"}));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].count("clientFile"), 0u);

  // -l: the size of a head that is not a delete.
  recs = Stats(Tagged(s, "alice", "user-fstat", {"-l", "//depot/a.txt", "//depot/b.txt"}));
  ASSERT_EQ(recs.size(), 2u);
  // The head of a.txt is "one\ntwo\nthree\n", which is 4 + 4 + 6 = 14 bytes.
  EXPECT_EQ(recs[0]["fileSize"], "14");
  EXPECT_EQ(recs[1].count("fileSize"), 0u);

  // -c, -H, -W.
  struct {
    std::vector<std::string> args;
    std::vector<std::string> files;
  } cases[] = {
      {{"-c", "2", "//depot/..."}, {"//depot/a.txt", "//depot/b.txt"}},
      {{"-c", "3", "//depot/..."}, {"//depot/b.txt"}},
      {{"-H", "//depot/..."}, {"//depot/a.txt", "//depot/sub/c.txt"}},
      {{"-W", "//depot/..."}, {"//depot/d.txt", "//depot/sub/c.txt"}},
  };
  // -c keeps files changed at or after the given change: 2 gives a.txt (change 2) and b.txt
  // (change 3), 3 gives b.txt alone. -H keeps what alice's client has, and -W what she has open,
  // so bob's open of a.txt does not count there.
  for (auto &c : cases) {
    std::vector<std::string> got;
    for (auto &r : Stats(Tagged(s, "alice", "user-fstat", c.args))) got.push_back(r["depotFile"]);
    EXPECT_EQ(got, c.files) << c.args[1];
  }

  // fstat sends tagged records even to zq; the empty result is a warning.
  Result none = s.Zq("alice", {"fstat", "//depot/nosuch"});
  EXPECT_TRUE(Has(none.err, "//depot/nosuch - no such file(s).")) << none.err;
  Result bad = s.Zq("alice", {"fstat", "-c", "0", "a.txt"});
  EXPECT_TRUE(Has(bad.err, "Invalid changelist number '0'.")) << bad.err;
}

// where over a view of several lines: each line the argument touches, the
// first line of the view first, with "-" for an unmapping line.
TEST(ZqrepWhere, ViewLines) {
  ServerOptions o;
  // The view rows are numbered 1 and 2, so they follow the line that maps the whole depot. The 1
  // after the line number marks the unmapping line, and 0 a plain one. The depot row makes //other
  // a known depot that no view line covers, which the last query needs.
  o.rows =
      "pv 0 @db.view@ @alice-ws@ 1 1 @//alice-ws/secret/...@ @//depot/secret/...@ \n"
      "pv 0 @db.view@ @alice-ws@ 2 0 @//alice-ws/docs/...@ @//depot/doc/...@ \n"
      "pv 0 @db.depot@ @other@ 0 @@ @other/...@ \n";
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  const std::string ws = s.Workspace("alice-ws");
  // The path matches both the whole-depot line and the unmapping line after it, yet only the
  // unmapping is reported, as a single line with "-".
  EXPECT_EQ(s.Zq("alice", {"where", "//depot/secret/x"}).out,
            "-//depot/secret/x //alice-ws/secret/x " + ws + "/secret/x\n");
  // The later line takes the file: the earlier one shows as unmapped.
  EXPECT_EQ(s.Zq("alice", {"where", "//depot/doc/y"}).out, "-//depot/doc/y //alice-ws/doc/y " + ws +
                                                               "/doc/y\n"
                                                               "//depot/doc/y //alice-ws/docs/y " +
                                                               ws + "/docs/y\n");
  Result none = s.Zq("alice", {"where", "//other/x"});
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(Has(none.err, "//other/x - file(s) not in client view.")) << none.err;
  // This test has no fixture to shut the server down, so it checks the exit status itself.
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace
