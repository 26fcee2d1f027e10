// Remote depots between two real servers on loopback: server A's depot
// "rmt" is server B's //depot/..., read by A over RPC as the user
// "remote", whom B's protections keep out of //depot/secret/... .

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "system/zqfixture.h"

namespace {

using zqsys::JournalWord;
using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

std::string Form(const std::string &text, const std::string &files) {
  return "Change: new\n\nDescription:\n\t" + text + "\n\nFiles:\n" + files;
}

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// Lines of rpcpeer's output that are calls of func.
std::vector<std::string> Calls(const std::vector<std::string> &lines, const std::string &func) {
  std::vector<std::string> out;
  for (const auto &l : lines)
    if (Has(l, " func=" + func)) out.push_back(l);
  return out;
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string s;
  for (const auto &l : lines) s += l + "\n";
  return s;
}

ServerOptions BOptions() {
  ServerOptions o;
  // The user remote may list nothing under //depot/secret/... .
  o.rows = "pv 2 @db.protect@ 2 0 @remote@ @*@ 1 1 @//depot/secret/...@ \n";
  return o;
}

// A client of A whose view is the remote depot.
std::string RemoteClientRows(const std::string &root) {
  return "pv 1 @db.domain@ @rws@ 99 @@ " + JournalWord(root) +
         " @alice@ 0 0 0 @Remote workspace.\n@ \n"
         "pv 0 @db.view@ @rws@ 0 0 @//rws/...@ @//rmt/...@ \n";
}

class ZqRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(b.Started()) << b.Err();
    mkdir((b.Workspace("alice-ws") + "/sub").c_str(), 0700);
    mkdir((b.Workspace("alice-ws") + "/secret").c_str(), 0700);
    testutil::Spit(b.Workspace("alice-ws") + "/a.txt", "alpha\n");
    testutil::Spit(b.Workspace("alice-ws") + "/sub/b.txt", "bravo\n");
    testutil::Spit(b.Workspace("alice-ws") + "/secret/s.txt", "hidden\n");
    Run(b, "alice", {"add", "a.txt", "sub/b.txt", "secret/s.txt"});
    Run(b, "alice", {"submit", "-i"},
        Form("Remote files.", "\t//depot/a.txt\n\t//depot/sub/b.txt\n\t//depot/secret/s.txt\n"));
    Run(b, "alice", {"edit", "a.txt"});
    testutil::Spit(b.Workspace("alice-ws") + "/a.txt", "alpha\nalpha two\n");
    Run(b, "alice", {"submit", "-i"}, Form("Edit a.", "\t//depot/a.txt\n"));

    ServerOptions o;
    o.start = false;
    a.reset(new ZqServer(o));
    mkdir(a->Workspace("rws").c_str(), 0700);
    a->Load("pv 0 @db.depot@ @rmt@ 1 " + JournalWord(b.Address()) + " @//depot/...@ \n" +
            RemoteClientRows(a->Workspace("rws")));
    ASSERT_TRUE(a->Start()) << a->Err();
    // A's own depot holds a file of its own.
    testutil::Spit(a->Workspace("alice-ws") + "/own.txt", "own\n");
    Run(*a, "alice", {"add", "own.txt"});
    Run(*a, "alice", {"submit", "-i"}, Form("Own file.", "\t//depot/own.txt\n"));
  }
  void TearDown() override {
    if (a) {
      EXPECT_EQ(a->Stop(), 0);
      EXPECT_TRUE(a->NoneLeft());
    }
    if (b.Started()) {
      EXPECT_EQ(b.Stop(), 0);
    }
    EXPECT_TRUE(b.NoneLeft());
  }
  void Run(ZqServer &s, const std::string &user, const std::vector<std::string> &args,
           const std::string &input = "", const std::string &client = "") {
    Result r = s.Zq(user, args, input, client);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  }

  // rpcpeer on B as a remote server asks it, with the variables given.
  std::vector<std::string> AskB(const std::string &func, const std::vector<std::string> &vars) {
    std::vector<std::string> acts = {"one", "set", "os=", "set", "cwd=", "set", "client="};
    // "x:NAME=HEX" gives a value as bytes in hexadecimal.
    for (const auto &v : vars) {
      acts.push_back(v.rfind("x:", 0) == 0 ? "setx" : "set");
      acts.push_back(v.rfind("x:", 0) == 0 ? v.substr(2) : v);
    }
    acts.insert(acts.end(), {"invoke", func, "dispatch", "release2"});
    return b.Peer(acts);
  }

  ZqServer b{BOptions()};
  std::unique_ptr<ZqServer> a;
};

TEST_F(ZqRemote, ReportsShowWhatRemoteMayRead) {
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"files", "//rmt/..."},
       "//rmt/a.txt#2 - edit change 2 (text)\n//rmt/sub/b.txt#1 - add change 1 (text)\n"},
      {{"files", "//rmt/a.txt#1"}, "//rmt/a.txt#1 - add change 1 (text)\n"},
      {{"files", "//..."},
       "//depot/own.txt#1 - add change 1 (text)\n//rmt/a.txt#2 - edit change 2 (text)\n"
       "//rmt/sub/b.txt#1 - add change 1 (text)\n"},
      {{"print", "-q", "//rmt/a.txt"}, "alpha\nalpha two\n"},
      {{"print", "-q", "//rmt/a.txt#1"}, "alpha\n"},
      {{"print", "-q", "//rmt/sub/b.txt"}, "bravo\n"},
  };
  for (const auto &c : cases) {
    Result r = a->Zq("alice", c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.args[0] << " " << c.args[1];
  }

  // What the remote user may not read does not exist on A.
  for (const char *hidden : {"//rmt/secret/...", "//rmt/secret/s.txt"}) {
    Result r = a->Zq("alice", {"files", hidden});
    EXPECT_EQ(r.out, "") << hidden;
    EXPECT_TRUE(Has(r.err, "no such file(s)")) << hidden << ": " << r.err;
    r = a->Zq("alice", {"print", hidden});
    EXPECT_FALSE(Has(r.out, "hidden")) << hidden;
  }

  Result r = a->Zq("alice", {"print", "//rmt/a.txt"});
  EXPECT_EQ(r.out, "//rmt/a.txt#2 - edit change 2 (text)\nalpha\nalpha two\n") << r.err;
  r = a->Zq("alice", {"diff2", "//rmt/a.txt#1", "//rmt/a.txt#2"});
  EXPECT_EQ(r.out,
            "==== //rmt/a.txt#1 (text) - //rmt/a.txt#2 (text) ==== content\n1a2\n> alpha two\n")
      << r.err;
  r = a->Zq("alice", {"fstat", "//rmt/a.txt"});
  EXPECT_TRUE(Has(r.out, "... headRev 2\n")) << r.out << r.err;

  // The history is the other server's, its changes by the user remote.
  Result log = a->Zq("alice", {"filelog", "//rmt/a.txt"});
  EXPECT_EQ(log.status, 0) << log.err;
  EXPECT_EQ(log.out.rfind("//rmt/a.txt\n... #2 change 2 edit on ", 0), 0u) << log.out;
  EXPECT_TRUE(Has(log.out, " by remote@remote (text)\n... #1 change 1 add on ")) << log.out;
}

TEST_F(ZqRemote, SyncFetchesRemoteFilesAndWritingThemIsRefused) {
  Result r = a->Zq("alice", {"sync"}, "", "rws");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(testutil::Slurp(a->Workspace("rws") + "/a.txt"), "alpha\nalpha two\n");
  EXPECT_EQ(testutil::Slurp(a->Workspace("rws") + "/sub/b.txt"), "bravo\n");
  struct stat st;
  EXPECT_NE(stat((a->Workspace("rws") + "/secret").c_str(), &st), 0);

  for (const char *cmd : {"edit", "delete"}) {
    r = a->Zq("alice", {cmd, "//rmt/a.txt"}, "", "rws");
    EXPECT_TRUE(
        Has(r.out + r.err, "//rmt/a.txt - can't " + std::string(cmd) + " file in remote depot"))
        << cmd << ": " << r.out << r.err;
  }
  r = a->Zq("alice", {"opened"}, "", "rws");
  EXPECT_FALSE(Has(r.out, "//rmt/")) << r.out;
}

// A file of the remote depot integrated into A's own depot: the submit
// reads the source revision from B, as the reports do, and copies its
// content; so does a later integration of B's next revision.
TEST_F(ZqRemote, IntegrationFromTheRemoteDepotSubmits) {
  Result r = a->Zq("alice", {"integrate", "//rmt/a.txt", "//depot/g.txt"});
  EXPECT_EQ(r.out, "//depot/g.txt#1 - import/sync from //rmt/a.txt#1,#2\n") << r.err;
  r = a->Zq("alice", {"submit", "-i"}, Form("Take a.", "\t//depot/g.txt\n"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "import //depot/g.txt#1\nChange 2 submitted.\n")) << r.out << r.err;
  r = a->Zq("alice", {"print", "-q", "//depot/g.txt"});
  EXPECT_EQ(r.out, "alpha\nalpha two\n") << r.err;
  r = a->Zq("alice", {"opened"});
  EXPECT_EQ(r.out, "") << r.err;

  Run(b, "alice", {"edit", "a.txt"});
  testutil::Spit(b.Workspace("alice-ws") + "/a.txt", "alpha\nalpha two\nalpha three\n");
  Run(b, "alice", {"submit", "-i"}, Form("Edit a again.", "\t//depot/a.txt\n"));
  Run(*a, "alice", {"sync"});
  Run(*a, "alice", {"integrate", "//rmt/a.txt", "//depot/g.txt"});
  Run(*a, "alice", {"resolve", "-at"});
  r = a->Zq("alice", {"submit", "-i"}, Form("Take a again.", "\t//depot/g.txt\n"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Change 3 submitted.")) << r.out << r.err;
  r = a->Zq("alice", {"print", "-q", "//depot/g.txt"});
  EXPECT_EQ(r.out, "alpha\nalpha two\nalpha three\n") << r.err;
  r = a->Zq("alice", {"filelog", "//depot/g.txt"});
  EXPECT_TRUE(Has(r.out, "... ... copy from //rmt/a.txt#3")) << r.out;
  EXPECT_TRUE(Has(r.out, "... ... branch from //rmt/a.txt#1,#2")) << r.out;
}

TEST_F(ZqRemote, ServingSideRefusesWhatIsNotARemoteDepotsToRead) {
  // From an empty key (a row of empty fields, version 0: ten of four
  // bytes each) a scan streams every revision the remote user may read,
  // in key order, then release.
  std::string empty(80, '0');
  std::vector<std::string> out =
      AskB("rmt-DbPipe", {"user=remote", "table=db.rev", "x:keyVal=" + empty, "confirm=dmr-Row"});
  std::vector<std::string> rows = Calls(out, "dmr-Row");
  ASSERT_EQ(rows.size(), 3u) << Joined(out);
  EXPECT_TRUE(Has(rows[0], "//depot/a.txt\\x02")) << rows[0];
  EXPECT_TRUE(Has(rows[1], "//depot/a.txt\\x01")) << rows[1];
  EXPECT_TRUE(Has(rows[2], "//depot/sub/b.txt\\x01")) << rows[2];
  EXPECT_FALSE(Has(Joined(out), "secret"));
  // A key under which B holds nothing gives only the release.
  out = AskB("rmt-DbPipe",
             {"user=remote", "table=db.rev",
              "x:keyVal=0a000000" + std::string("2f2f6e6f2f6e6f6e652f") + std::string(72, '0'),
              "confirm=dmr-Row"});
  EXPECT_TRUE(Calls(out, "dmr-Row").empty()) << Joined(out);
  EXPECT_FALSE(Has(Joined(out), "client-OutputError")) << Joined(out);

  struct {
    const char *func;
    std::vector<std::string> vars;
    std::string message;
  } refused[] = {
      {"rmt-DbPipe",
       {"user=remote", "table=db.user", "x:keyVal=" + empty, "confirm=dmr-Row"},
       "Remote depot access reads only db.rev; db.user is not served."},
      {"rmt-DbPipe",
       {"user=remote", "table=db.rev", "keyVal=", "confirm=dmr-Row"},
       "Remote depot access key is not a whole row."},
      {"rmt-DbPipe",
       {"user=admin", "table=db.rev", "x:keyVal=" + empty, "confirm=dmr-Row"},
       "Remote depot access is served to user 'remote' only, not 'admin'."},
      {"rmt-FileFetch",
       {"user=remote", "lbrFile=//depot/../root/db.user", "lbrRev=1.1", "lbrType=0",
        "confirm=dmr-Data"},
       "Remote depot file '//depot/../root/db.user' refused: not a plain depot path."},
      {"rmt-FileFetch",
       {"user=remote", "lbrFile=//depot/secret/s.txt", "lbrRev=1.1", "lbrType=0",
        "confirm=dmr-Data"},
       "//depot/secret/s.txt - no permission for operation on file(s)."},
      {"rmt-FileFetch",
       {"user=remote", "lbrFile=//depot/sub/b.txt", "lbrRev=1.9", "lbrType=0", "confirm=dmr-Data"},
       "Librarian checkout depot/sub/b.txt failed."},
  };
  for (const auto &c : refused) {
    out = AskB(c.func, c.vars);
    std::string text = Joined(out);
    EXPECT_TRUE(Calls(out, "dmr-Row").empty() && Calls(out, "dmr-Data").empty()) << text;
    std::string want = c.message;
    std::string enc;
    for (char ch : want) enc += ch == ' ' ? std::string("\\x20") : std::string(1, ch);
    EXPECT_TRUE(Has(text, "func=client-OutputError")) << text;
    EXPECT_TRUE(Has(text, enc)) << c.message << "\n" << text;
  }

  // A plain readable archive streams its content.
  out = AskB("rmt-FileFetch", {"user=remote", "lbrFile=//depot/sub/b.txt", "lbrRev=1.1",
                               "lbrType=0", "confirm=dmr-Data"});
  std::vector<std::string> data = Calls(out, "dmr-Data");
  ASSERT_EQ(data.size(), 1u) << Joined(out);
  EXPECT_TRUE(Has(data[0], "data=bravo\\x0a")) << data[0];
}

TEST_F(ZqRemote, ARemoteUserWithAPasswordIsChallengedBeforeAnyRow) {
  b.Load(zqsys::UserRow("remote", "secret"));
  std::string empty(80, '0');
  std::vector<std::string> out =
      AskB("rmt-DbPipe", {"user=remote", "table=db.rev", "x:keyVal=" + empty, "confirm=dmr-Row"});
  EXPECT_TRUE(Calls(out, "dmr-Row").empty()) << Joined(out);
  EXPECT_TRUE(Has(Joined(out), "func=client-OutputError")) << Joined(out);

  // A reads as a client that answers no challenge: the error says why.
  Result r = a->Zq("alice", {"files", "//rmt/..."});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Remote depot 'rmt' database access failed.")) << r.err;
  EXPECT_TRUE(Has(r.err, "password-protected user")) << r.err;
}

TEST_F(ZqRemote, ServerBDownGivesAClearErrorAndAKeepsServing) {
  ASSERT_EQ(b.Stop(), 0);
  Result r = a->Zq("alice", {"files", "//rmt/..."});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Remote depot 'rmt' database access failed.")) << r.out << r.err;
  r = a->Zq("alice", {"files", "//depot/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "//depot/own.txt#1 - add change 1 (text)\n");
  r = a->Zq("alice", {"print", "-q", "//depot/own.txt"});
  EXPECT_EQ(r.out, "own\n");
  // A submit of A's own files asks nothing of B.
  Run(*a, "alice", {"edit", "own.txt"});
  r = a->Zq("alice", {"submit", "-i"}, Form("Own again.", "\t//depot/own.txt\n"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A listening socket that accepts a connection and never answers.
struct StalledRemote {
  StalledRemote() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(listener, (sockaddr *)&a, sizeof a) == 0 && listen(listener, 4) == 0 &&
        getsockname(listener, (sockaddr *)&a, &n) == 0)
      port = ntohs(a.sin_port);
  }
  ~StalledRemote() { Close(); }
  // Waits (bounded) until a request has come in on an accepted connection.
  bool RequestArrived() {
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return false;
    conn = accept(listener, nullptr, nullptr);
    pollfd q = {conn, POLLIN, 0};
    return conn >= 0 && poll(&q, 1, 20000) == 1;
  }
  void Close() {
    if (conn >= 0) close(conn);
    if (listener >= 0) close(listener);
    conn = listener = -1;
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  int listener = -1, conn = -1, port = 0;
};

// A remote that stalls holds none of this server's tables meanwhile: a
// submit to A's own depot completes while a command of A still waits for
// the remote, which then fails only that command.
TEST(ZqRemoteStall, ACommandWaitingOnTheRemoteHoldsUpNoSubmit) {
  StalledRemote slow;
  ASSERT_GT(slow.port, 0);
  ServerOptions o;
  o.rows = "pv 0 @db.depot@ @slow@ 1 " + JournalWord(slow.Address()) + " @//depot/...@ \n";
  ZqServer a(o);
  ASSERT_TRUE(a.Started()) << a.Err();
  testutil::Spit(a.Workspace("alice-ws") + "/own.txt", "own\n");
  ASSERT_EQ(a.Zq("alice", {"add", "own.txt"}).status, 0);

  for (std::vector<std::string> cmd :
       {std::vector<std::string>{"files", "//slow/..."}, {"fstat", "//slow/..."}}) {
    std::future<Result> waiting =
        std::async(std::launch::async, [&a, cmd] { return a.Zq("alice", cmd); });
    ASSERT_TRUE(slow.RequestArrived()) << cmd[0];
    if (cmd[0] == "files") {
      Result sub = a.Zq("alice", {"submit", "-i"}, Form("Own file.", "\t//depot/own.txt\n"));
      EXPECT_EQ(sub.status, 0) << sub.out << sub.err;
    } else {
      Result ed = a.Zq("alice", {"edit", "own.txt"});
      EXPECT_EQ(ed.status, 0) << ed.out << ed.err;
    }
    // Done while the other command still waits on the remote.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << cmd[0];
    close(slow.conn);
    slow.conn = -1;
    if (cmd[0] == "fstat") slow.Close();
    Result r = waiting.get();
    EXPECT_NE(r.status, 0) << cmd[0];
    EXPECT_TRUE(Has(r.err, "Remote depot 'slow' database access failed.")) << cmd[0] << r.err;
  }
  Result r = a.Zq("alice", {"opened"});
  EXPECT_TRUE(Has(r.out, "//depot/own.txt#1 - edit default change (text)")) << r.out << r.err;
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_TRUE(a.NoneLeft());
}

// A remote that calls exit, or calls what it was never asked for, ends
// only the request that reads it: a server of one process keeps serving
// its own depot and asks the remote again on the next request.
TEST(ZqRemoteHostile, ARemoteThatCallsExitEndsOnlyItsRequest) {
  peertest::Listener bad({"-n", "2", "-q", "-P", "server=3", "-P", "server2=11"},
                         {"one", "one", "invoke", "dmr-FileFetch", "invoke", "exit", "dispatch"});
  ASSERT_GT(bad.port, 0);
  ServerOptions o;
  o.mode = "single";
  o.rows = "pv 0 @db.depot@ @bad@ 1 " + JournalWord(bad.Address()) + " @//depot/...@ \n";
  ZqServer a(o);
  ASSERT_TRUE(a.Started()) << a.Err();
  testutil::Spit(a.Workspace("alice-ws") + "/own.txt", "own\n");
  ASSERT_EQ(a.Zq("alice", {"add", "own.txt"}).status, 0);
  ASSERT_EQ(a.Zq("alice", {"submit", "-i"}, Form("Own file.", "\t//depot/own.txt\n")).status, 0);

  for (int pass = 0; pass < 2; pass++) {
    Result r = a.Zq("alice", {"files", "//bad/..."});
    EXPECT_NE(r.status, 0) << pass;
    EXPECT_TRUE(Has(r.err, "Remote depot 'bad' database access failed.")) << pass << r.err;
    // The first error of the request is the stray call's.
    EXPECT_TRUE(Has(r.err, "Operation 'dmr-FileFetch' failed.")) << r.err;
    r = a.Zq("alice", {"print", "-q", "//depot/own.txt"});
    EXPECT_EQ(r.out, "own\n") << pass << r.err;
  }
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_TRUE(a.NoneLeft());
}

}  // namespace
