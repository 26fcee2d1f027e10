// Every callback the server accepts from a client (the dm-, lbr- and
// server- rows of its dispatch tables, and crypto) acts only for the
// command that asked for it and only on the rows that command sent: a
// client speaking the protocol itself gets each forgery refused, and
// nothing is stored.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rhdispatch.h"
#include "system/zqfixture.h"

namespace {

using zqsys::Result;
using zqsys::ZqServer;

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// Packed rows in hexadecimal for rpcpeer's setx: text fields end in a
// NUL, integers are four bytes low first, an action one byte.
std::string Hex(const std::string &bytes) {
  std::string hex;
  char b[3];
  for (unsigned char c : bytes) {
    snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}
std::string Int(int v) {
  std::string s;
  for (int i = 0; i < 4; i++) s += (char)((v >> (8 * i)) & 0xff);
  return s;
}
std::string Text(const std::string &t) {
  return t + std::string(1, '\0');
}
// A db.working row: action 0 add, 1 edit.
std::string Working(const std::string &cfile, const std::string &dfile, const std::string &client,
                    const std::string &user, int rev, int action) {
  return Hex(Text(cfile) + Text(dfile) + Text(client) + Text(user) + Int(rev) + Int(rev) + Int(0) +
             std::string(1, (char)action) + Int(0) + Int(0) + Int(0));
}
// A db.have row.
std::string Have(const std::string &cfile, const std::string &dfile, int rev) {
  return Hex(Text(cfile) + Text(dfile) + Int(rev) + Int(0));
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
    // bob writes //depot/mine/... and //depot/pub/... and only reads
    // //depot/secret/...; alice writes everything.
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
    for (const char *d : {"mine", "pub", "secret"}) {
      mkdir((s.Workspace("alice-ws") + "/" + d).c_str(), 0700);
      testutil::Spit(s.Workspace("alice-ws") + "/" + d + "/y.txt", std::string(d) + " y\n");
    }
    Result r = s.Zq("alice", {"add", "mine/y.txt", "pub/y.txt", "secret/y.txt"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = s.Zq("alice", {"submit", "-i"},
             "Change: new\n\nDescription:\n\tThree.\n\nFiles:\n\t//depot/mine/y.txt\n"
             "\t//depot/pub/y.txt\n\t//depot/secret/y.txt\n");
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
  std::string AsBob(std::vector<std::string> actions) {
    std::vector<std::string> a = {"set", "client=bob-ws", "set", "cwd=/tmp",
                                  "set", "os=UNIX",       "set", "user=bob"};
    a.insert(a.end(), actions.begin(), actions.end());
    a.push_back("dispatch");
    return zqsys::Join(s.Peer(a));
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
    std::string j = Journal();
    // While an edit of //depot/mine/y.txt#1 waits for its confirmation,
    // the forged one.
    std::string out = AsBob({"arg", "//depot/mine/y.txt", "invoke", "user-edit", "setx",
                             "workRec=" + c.row, "set", "type=text", "invoke", "dm-OpenFile"});
    EXPECT_TRUE(Has(out, "confirm=dm-OpenFile")) << out;
    EXPECT_TRUE(Has(out, zqsys::Esc("refused: not a file of this command."))) << out;
    EXPECT_EQ(Journal(), j);
  }

  struct {
    const char *what;
    std::string row;
  } haves[] = {
      {"another client's row", Have("//alice-ws/mine/y.txt", "//depot/mine/y.txt", 1)},
      {"a file bob may only read", Have("//bob-ws/secret/y.txt", "//depot/secret/y.txt", 1)},
      {"a '..' component", Have("//bob-ws/mine/../pub/y.txt", "//depot/mine/../pub/y.txt", 1)},
      {"'//' inside", Have("//bob-ws/mine//y.txt", "//depot/mine//y.txt", 1)},
      {"another revision", Have("//bob-ws/pub/y.txt", "//depot/pub/y.txt", 2)},
      {"a file not sent", Have("//bob-ws/mine/y.txt", "//depot/mine/y.txt", 1)},
  };
  for (const auto &c : haves) {
    SCOPED_TRACE(std::string("dm-TookFile: ") + c.what);
    std::string j = Journal();
    // While a sync of //depot/pub/y.txt#1 waits for its confirmation.
    std::string out = AsBob({"arg", "//depot/pub/y.txt", "invoke", "user-sync", "setx",
                             "haveRec=" + c.row, "set", "action=add", "invoke", "dm-TookFile"});
    EXPECT_TRUE(Has(out, "func=client-OpenFile")) << out;
    EXPECT_TRUE(Has(out, zqsys::Esc("refused: not a file of this command."))) << out;
    EXPECT_EQ(Journal(), j);
  }
  Result r = s.Zq("admin", {"opened", "-a"});
  EXPECT_EQ(r.out + r.err, "File(s) not opened anywhere.\n");
  r = s.Zq("bob", {"have"});
  EXPECT_EQ(r.out, "//depot/mine/y.txt#1 - " + s.Workspace("bob-ws") + "/mine/y.txt\n");
}

}  // namespace
