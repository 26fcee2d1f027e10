// Every callback the server accepts from a client (the dm-, lbr- and
// server- rows of its dispatch tables, and crypto) acts only for the
// command that asked for it and only on the rows that command sent: a
// client speaking the protocol itself gets each forgery refused, and
// nothing is stored.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rhdispatch.h"
#include "system/zqfixture.h"

namespace {

using zqsys::Hex;
using zqsys::PackedHave;
using zqsys::Result;
using zqsys::ZqServer;

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// A db.working row of revision rev: action 0 add, 1 edit.
std::string Working(const std::string &cfile, const std::string &dfile, const std::string &client,
                    const std::string &user, int rev, int action) {
  return zqsys::PackedWorking(cfile, dfile, client, user, rev, rev, action);
}

// The messages rpcpeer printed: each one's variables in order, values as
// bytes (positional arguments left out).
typedef std::vector<std::pair<std::string, std::string>> Message;
std::vector<Message> Received(const std::string &out) {
  std::vector<Message> msgs;
  for (const std::string &line : testutil::Lines(out)) {
    if (line.rfind("recv ", 0)) continue;
    Message m;
    size_t at = 5;
    while (at < line.size()) {
      size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      std::string tok = line.substr(at, end - at);
      at = end + 1;
      size_t eq = tok.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      std::string v;
      for (size_t i = eq + 1; i < tok.size(); i++) {
        if (tok[i] == '\\' && i + 3 < tok.size() && tok[i + 1] == 'x') {
          v += (char)strtol(tok.substr(i + 2, 2).c_str(), nullptr, 16);
          i += 3;
        } else {
          v += tok[i];
        }
      }
      m.push_back({tok.substr(0, eq), v});
    }
    msgs.push_back(m);
  }
  return msgs;
}
std::string Replaced(std::string s, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

// The callbacks of the server's tables.
std::vector<std::string> Callbacks() {
  std::vector<std::string> names;
  for (const RpcDispatch *t : {rhServerCommands, rhSpecialFunctions, rhArchiveService})
    for (const RpcDispatch *d = t; d->name; d++) {
      std::string n = d->name;
      if (!n.rfind("dm-", 0) || !n.rfind("lbr-", 0) || !n.rfind("server-", 0) || n == "crypto")
        names.push_back(n);
    }
  return names;
}

class ZqCallbacks : public ::testing::Test {
 protected:
  static zqsys::ServerOptions Options() {
    zqsys::ServerOptions o;
    o.args = {"-J", "journal"};
    // bob writes //depot/mine/... and //depot/pub/..., only reads
    // //depot/secret/... and has no right on //depot/hidden/...; alice
    // writes everything.
    o.rows = zqsys::ProtectRow(0, "alice", 31);
    for (auto l :
         {std::make_pair(2, "31 0 @//depot/mine/...@"), std::make_pair(3, "31 0 @//depot/pub/...@"),
          std::make_pair(4, "7 0 @//depot/secret/...@")})
      o.rows += "pv 2 @db.protect@ " + std::to_string(l.first) + " 0 @bob@ @*@ " + l.second + " \n";
    return o;
  }
  void SetUp() override {
    ASSERT_TRUE(s.Started()) << s.Err();
    // //depot/mine/a.txt, //depot/pub/y.txt and //depot/secret/y.txt.
    for (const char *d : {"mine", "pub", "secret", "hidden"}) {
      mkdir((s.Workspace("alice-ws") + "/" + d).c_str(), 0700);
      testutil::Spit(s.Workspace("alice-ws") + "/" + d + "/y.txt", std::string(d) + " y\n");
    }
    Result r = s.Zq("alice", {"add", "mine/y.txt", "pub/y.txt", "secret/y.txt", "hidden/y.txt"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = s.Zq("alice", {"submit", "-i"},
             "Change: new\n\nDescription:\n\tThree.\n\nFiles:\n\t//depot/mine/y.txt\n"
             "\t//depot/pub/y.txt\n\t//depot/secret/y.txt\n\t//depot/hidden/y.txt\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // bob has been seen (his access times are written once).
    ASSERT_EQ(s.Zq("bob", {"have"}).status, 0);
  }
  void TearDown() override {
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_TRUE(s.NoneLeft());
  }

  std::string Journal() { return testutil::Slurp(s.Root() + "/journal"); }

  // rpcpeer as bob on bob-ws: the actions, then dispatch until released.
  std::string AsBob(std::vector<std::string> actions,
                    const std::vector<std::string> &opts = {"-q"}) {
    std::vector<std::string> a = {"set", "client=bob-ws", "set", "cwd=/tmp",
                                  "set", "os=UNIX",       "set", "user=bob"};
    a.insert(a.end(), actions.begin(), actions.end());
    a.push_back("dispatch");
    return zqsys::Join(s.Peer(a, nullptr, opts));
  }

  ZqServer s{Options()};
};

// Outside a command and from a command that asked for another callback,
// every callback is refused and nothing is stored.
TEST_F(ZqCallbacks, EveryCallbackActsOnlyForTheCommandThatAskedForIt) {
  for (const std::string &cb : Callbacks()) {
    SCOPED_TRACE(cb);
    std::string refused =
        zqsys::Esc("Function '" + cb + "' refused: no command running on this connection");
    std::string j = Journal();
    std::string out = AsBob({"invoke", cb});
    EXPECT_TRUE(Has(out, refused)) << out;
    // The change form's command asks for its own update callback (and
    // dm-AbortCommand, to end it) only; the client form's command for
    // that callback.
    std::string other = cb.rfind("dm-UpdateChangeSpec", 0) ? "user-change" : "user-client";
    if (cb != "dm-AbortCommand") {
      out = AsBob({"invoke", other, "invoke", cb});
      EXPECT_TRUE(Has(out, refused)) << out;
    }
    EXPECT_EQ(Journal(), j);
  }
}

// The rows a callback confirms are the command's own: another client's or
// user's, a file outside the command's right, a path with "." or ".."
// components or "//" inside, or another revision than the one sent is
// refused and nothing is stored.
TEST_F(ZqCallbacks, ConfirmationsNamingOtherRowsAreRefused) {
  ASSERT_EQ(s.Zq("bob", {"sync", "//depot/mine/..."}).status, 0);
  // The command asks for its confirmation (says asked), the forged one is
  // refused and nothing is stored.
  auto refused = [&](const std::vector<std::string> &actions, const std::string &asked) {
    std::string j = Journal();
    std::string out = AsBob(actions);
    EXPECT_TRUE(Has(out, asked)) << out;
    EXPECT_TRUE(Has(out, zqsys::Esc("refused: not a file of this command."))) << out;
    EXPECT_EQ(Journal(), j);
  };
  struct {
    const char *what;
    std::string row;
  } opens[] = {
      {"another client's row",
       Working("//alice-ws/mine/y.txt", "//depot/mine/y.txt", "alice-ws", "alice", 1, 1)},
      {"another user's row",
       Working("//bob-ws/mine/y.txt", "//depot/mine/y.txt", "bob-ws", "alice", 1, 1)},
      {"a file bob may only read",
       Working("//bob-ws/secret/y.txt", "//depot/secret/y.txt", "bob-ws", "bob", 1, 0)},
      {"a '..' component",
       Working("//bob-ws/mine/../pub/y.txt", "//depot/mine/../pub/y.txt", "bob-ws", "bob", 1, 0)},
      {"a '.' component",
       Working("//bob-ws/mine/./y.txt", "//depot/mine/./y.txt", "bob-ws", "bob", 1, 1)},
      {"'//' inside",
       Working("//bob-ws/mine//y.txt", "//depot/mine//y.txt", "bob-ws", "bob", 1, 1)},
      {"another revision",
       Working("//bob-ws/mine/y.txt", "//depot/mine/y.txt", "bob-ws", "bob", 7, 1)},
      {"another action",
       Working("//bob-ws/mine/y.txt", "//depot/mine/y.txt", "bob-ws", "bob", 1, 2)},
      {"another file of the right",
       Working("//bob-ws/pub/y.txt", "//depot/pub/y.txt", "bob-ws", "bob", 1, 1)},
  };
  for (const auto &c : opens) {
    SCOPED_TRACE(std::string("dm-OpenFile: ") + c.what);
    // While an edit of //depot/mine/y.txt#1 waits for its confirmation,
    // the forged one.
    refused({"arg", "//depot/mine/y.txt", "invoke", "user-edit", "setx", "workRec=" + c.row, "set",
             "type=text", "invoke", "dm-OpenFile"},
            "confirm=dm-OpenFile");
  }

  struct {
    const char *what;
    std::string row;
  } haves[] = {
      {"another client's row", PackedHave("//alice-ws/mine/y.txt", "//depot/mine/y.txt", 1)},
      {"a file bob may only read", PackedHave("//bob-ws/secret/y.txt", "//depot/secret/y.txt", 1)},
      {"a '..' component",
       PackedHave("//bob-ws/mine/../pub/y.txt", "//depot/mine/../pub/y.txt", 1)},
      {"'//' inside", PackedHave("//bob-ws/mine//y.txt", "//depot/mine//y.txt", 1)},
      {"another revision", PackedHave("//bob-ws/pub/y.txt", "//depot/pub/y.txt", 2)},
      {"a file not sent", PackedHave("//bob-ws/mine/y.txt", "//depot/mine/y.txt", 1)},
  };
  for (const auto &c : haves) {
    SCOPED_TRACE(std::string("dm-TookFile: ") + c.what);
    // While a sync of //depot/pub/y.txt#1 waits for its confirmation.
    refused({"arg", "//depot/pub/y.txt", "invoke", "user-sync", "setx", "haveRec=" + c.row, "set",
             "action=add", "invoke", "dm-TookFile"},
            "func=client-OpenFile");
  }
  Result r = s.Zq("admin", {"opened", "-a"});
  EXPECT_EQ(r.out + r.err, "File(s) not opened anywhere.\n");
  r = s.Zq("bob", {"have"});
  EXPECT_EQ(r.out, "//depot/mine/y.txt#1 - " + s.Workspace("bob-ws") + "/mine/y.txt\n");
}

// A confirmation that copies back what the server sent, but names
// another client's or user's row, a file outside the command's right, or a
// path with a "." or ".." component or "//" inside, is refused: nothing is
// stored and nothing of the other file is sent.
TEST_F(ZqCallbacks, TamperedConfirmationsAreRefused) {
  // bob has //depot/pub/y.txt open for edit, and //depot/pub/w.txt
  // (branched from //depot/mine/y.txt) to resolve against its #2.
  auto Ok = [&](const std::string &user, const std::vector<std::string> &args,
                const std::string &input) {
    Result r = s.Zq(user, args, input);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  };
  Ok("bob", {"sync"}, "");
  Ok("bob", {"integrate", "//depot/mine/y.txt", "//depot/pub/w.txt"}, "");
  Ok("bob", {"submit", "-i"}, "Change: new\n\nDescription:\n\tW.\n\nFiles:\n\t//depot/pub/w.txt\n");
  // Both at #2, as is //depot/secret/y.txt, which bob may read.
  Ok("alice", {"edit", "mine/y.txt", "secret/y.txt"}, "");
  testutil::Spit(s.Workspace("alice-ws") + "/mine/y.txt", "mine y two\n");
  testutil::Spit(s.Workspace("alice-ws") + "/secret/y.txt", "secret y two\n");
  Ok("alice", {"submit", "-i"},
     "Change: new\n\nDescription:\n\tY.\n\nFiles:\n\t//depot/mine/y.txt\n"
     "\t//depot/secret/y.txt\n");
  Ok("bob", {"integrate", "//depot/mine/y.txt", "//depot/pub/w.txt"}, "");
  Ok("bob", {"edit", "//depot/pub/y.txt"}, "");
  testutil::Spit(s.Workspace("bob-ws") + "/pub/y.txt", "pub y two\n");
  std::string opened = s.Zq("admin", {"opened", "-a"}).out;
  // Each run: the callback, the command that asks for it, rpcpeer's
  // options, what the client adds, the calls it makes first with the same
  // rows (and their own variables), the directory of the rows' files, and
  // the rows the callback acts on (when not every *Rec).
  typedef std::vector<std::pair<std::string, std::vector<std::string>>> Calls;
  struct Run {
    const char *callback;
    std::vector<std::string> command, opts, reply;
    Calls before;
    std::string dir;
    std::vector<std::string> rows;
  };
  const std::vector<std::string> level = {"-q", "-Pclient=20"};
  const Run runs[] = {
      {"dm-IntegFile",
       {"arg", "//depot/mine/y.txt", "arg", "//depot/pub/z.txt", "invoke", "user-integrate"},
       {"-q"},
       {},
       {},
       "pub",
       {}},
      {"server-DiffFile",
       {"arg", "//depot/pub/y.txt", "invoke", "user-diff"},
       level,
       {"set", "status=diff"},
       {},
       "pub",
       {}},
      {"dm-ReleaseFile",
       {"arg", "//depot/pub/y.txt", "invoke", "user-revert"},
       {"-q"},
       {},
       {},
       "pub",
       {}},
      {"server-ReleaseFile",
       {"arg", "//depot/pub/y.txt", "invoke", "user-revert"},
       level,
       {"set", "status=missing"},
       {},
       "pub",
       {}},
      {"dm-ResolvedFile", {"arg", "-at", "invoke", "user-resolve"}, level, {}, {}, "pub", {}},
      // The upload's archive takes only the row's type; the merge checks
      // the revisions it merges.
      {"lbr-MergeFile3",
       {"arg", "-am", "invoke", "user-resolve"},
       level,
       {},
       Calls{{"lbr-OpenMerge", {}}, {"lbr-WriteFile", {"set", "data=yours\n"}}},
       "mine",
       {"baseDepotRec", "depotRec"}},
  };
  for (const auto &run : runs) {
    SCOPED_TRACE(run.callback);
    // What the server asks the client to confirm.
    Message asked;
    for (const Message &m : Received(AsBob(run.command, run.opts)))
      for (const auto &v : m)
        if (v.second == run.callback) asked = m;
    ASSERT_FALSE(asked.empty());
    int tried = 0;
    const std::string dir = "/" + run.dir + "/";
    struct {
      const char *what;
      std::string from, to;
    } tampers[] = {
        {"another client's row", "bob-ws", "alice-ws"},
        {"another user's row", std::string("\0bob\0", 5), std::string("\0alice\0", 7)},
        {"a file outside the right", dir, "/hidden/"},
        {"another file", dir, "/secret/"},
        {"a '..' component", dir, "/secret/.." + dir},
        {"a '.' component", dir, dir + "./"},
        {"'//' inside", dir, dir + "/"},
        // Every 1 of the row (its revisions) made 7.
        {"another revision", std::string("\1\0\0\0", 4), std::string("\7\0\0\0", 4)},
    };
    for (const auto &t : tampers) {
      SCOPED_TRACE(t.what);
      // The rows (depotRec, workRec ...) are forged; the rest is the
      // client's own.
      std::vector<std::string> vars;
      int changed = 0;
      for (const auto &v : asked) {
        if (v.first == "func") continue;
        int row = run.rows.empty()
                      ? v.first.size() > 3 && !v.first.compare(v.first.size() - 3, 3, "Rec")
                      : std::count(run.rows.begin(), run.rows.end(), v.first) > 0;
        std::string forged = row ? Replaced(v.second, t.from, t.to) : v.second;
        changed |= forged != v.second;
        vars.insert(vars.end(), {"setx", v.first + "=" + Hex(forged)});
      }
      // A row without such a field has nothing to forge.
      if (!changed) continue;
      tried++;
      std::vector<std::string> actions = run.command;
      for (const auto &b : run.before) {
        actions.insert(actions.end(), vars.begin(), vars.end());
        actions.insert(actions.end(), b.second.begin(), b.second.end());
        actions.insert(actions.end(), {"invoke", b.first});
      }
      actions.insert(actions.end(), vars.begin(), vars.end());
      actions.insert(actions.end(), run.reply.begin(), run.reply.end());
      actions.insert(actions.end(), {"invoke", run.callback});
      std::string j = Journal();
      std::string out = AsBob(actions, run.opts);
      EXPECT_TRUE(Has(out, "refused") || Has(out, "access\\x20denied")) << out;
      EXPECT_FALSE(Has(out, "hidden\\x20y")) << out;
      EXPECT_EQ(Journal(), j);
    }
    EXPECT_GT(tried, 0);
  }
  EXPECT_EQ(s.Zq("admin", {"opened", "-a"}).out, opened);
  EXPECT_EQ(s.Zq("bob", {"resolve", "-n"}).out,
            s.Workspace("bob-ws") + "/pub/w.txt - merging //depot/mine/y.txt#2\n");
}

// The upload's open names a working row of the user's own: one of a file
// outside the submit's right (bob may now only read //depot/pub/...) is
// refused and its row keeps its modification time.
TEST_F(ZqCallbacks, AnUploadOpensOnlyRowsWithinTheSubmitsRight) {
  ASSERT_EQ(s.Zq("bob", {"sync"}).status, 0);
  ASSERT_EQ(s.Zq("bob", {"edit", "//depot/mine/y.txt"}).status, 0);
  Result r = s.Zq("bob", {"change", "-i"},
                  "Change: new\n\nDescription:\n\tM.\n\nFiles:\n\t//depot/mine/y.txt\n");
  ASSERT_EQ(r.out, "Change 2 created with 1 open file(s).\n") << r.err;
  ASSERT_EQ(s.Zq("bob", {"edit", "//depot/pub/y.txt"}).status, 0);
  s.Load("pv 2 @db.protect@ 3 0 @bob@ @*@ 7 0 @//depot/pub/...@ \n");
  std::string j = Journal();
  // While the submit of change 2 uploads //depot/mine/y.txt.
  std::string out =
      AsBob({"arg", "-c", "arg", "2", "invoke", "user-submit", "setx",
             "workRec=" + Working("//bob-ws/pub/y.txt", "//depot/pub/y.txt", "bob-ws", "bob", 1, 1),
             "set", "time=12345", "set", "handle=submit", "invoke", "dm-LbrOpen"});
  EXPECT_TRUE(Has(out, "open=dm-LbrOpen")) << out;
  EXPECT_TRUE(
      Has(out, zqsys::Esc("File '//bob-ws/pub/y.txt' refused: not a file of this command.")))
      << out;
  EXPECT_FALSE(Has(Journal().substr(j.size()), "12345")) << Journal().substr(j.size());
}

}  // namespace
