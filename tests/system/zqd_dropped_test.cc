// A connection of a one-process server (-f) that drops in the middle of a
// command takes that command's state with it: the next connection, which
// may well be allocated where the dropped one was, sees none of it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "system/zqfixture.h"

namespace {

using zqsys::Esc;
using zqsys::Hex;
using zqsys::Result;
using zqsys::ZqServer;

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// The bytes of the variable in the first message rpcpeer printed with
// it, or "" when none has it.
std::string Value(const std::string &out, const std::string &name) {
  for (const std::string &line : testutil::Lines(out)) {
    if (line.rfind("recv ", 0)) continue;
    size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) continue;
    at += name.size() + 2;
    std::string raw = line.substr(at, line.find(' ', at) - at), v;
    for (size_t i = 0; i < raw.size(); i++) {
      if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
        v += (char)strtol(raw.substr(i + 2, 2).c_str(), nullptr, 16);
        i += 3;
      } else {
        v += raw[i];
      }
    }
    return v;
  }
  return "";
}

class ZqdDropped : public ::testing::Test {
 protected:
  static zqsys::ServerOptions Options() {
    zqsys::ServerOptions o;
    o.mode = "single";
    return o;
  }
  void SetUp() override {
    ASSERT_TRUE(s.Started()) << s.Err();
    // //depot/d/a.txt and //depot/d/b.txt at #1, bob's workspace empty.
    mkdir((s.Workspace("alice-ws") + "/d").c_str(), 0700);
    for (const char *f : {"a", "b"})
      testutil::Spit(s.Workspace("alice-ws") + "/d/" + f + ".txt", std::string(f) + " one\n");
    Ok("alice", {"add", "d/a.txt", "d/b.txt"});
    Ok("alice", {"submit", "-i"},
       "Change: new\n\nDescription:\n\tAB.\n\nFiles:\n\t//depot/d/a.txt\n\t//depot/d/b.txt\n");
  }
  void TearDown() override {
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_TRUE(s.NoneLeft());
  }

  Result Ok(const std::string &user, const std::vector<std::string> &args,
            const std::string &input = "") {
    Result r = s.Zq(user, args, input);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
    return r;
  }

  // rpcpeer as bob on bob-ws: the command's actions, then what follows.
  std::string AsBob(const std::vector<std::string> &command, const std::vector<std::string> &then) {
    std::vector<std::string> a = {"set", "client=bob-ws", "set", "cwd=/tmp",
                                  "set", "os=UNIX",       "set", "user=bob"};
    a.insert(a.end(), command.begin(), command.end());
    a.insert(a.end(), then.begin(), then.end());
    return zqsys::Join(s.Peer(a));
  }

  // The command from connections that each read one message more of its
  // answer and drop, until one has read the message that asks for the
  // callback; what that one read.
  std::string DroppedAt(const std::vector<std::string> &command, const std::string &callback) {
    std::vector<std::string> reads;
    for (int n = 0; n < 20; n++) {
      reads.push_back("one");
      std::string out = AsBob(command, reads);
      if (Has(out, "=" + callback + " ")) return out;
    }
    ADD_FAILURE() << "never asked for " << callback;
    return "";
  }

  ZqServer s{Options()};
};

TEST_F(ZqdDropped, ACommandDroppedMidwayLeavesTheNextConnectionNothing) {
  // Sync: the dropped sync's have row of d/a.txt, confirmed while another
  // sync waits for its own, is refused and not recorded.
  std::string out = DroppedAt({"arg", "//depot/d/a.txt", "invoke", "user-sync"}, "dm-TookFile");
  std::string have = Value(out, "haveRec");
  ASSERT_TRUE(Has(have, "//depot/d/a.txt")) << out;
  out = AsBob(
      {"arg", "//depot/d/b.txt", "invoke", "user-sync"},
      {"setx", "haveRec=" + Hex(have), "set", "action=add", "invoke", "dm-TookFile", "dispatch"});
  EXPECT_TRUE(Has(out, "confirm=dm-TookFile")) << out;
  EXPECT_TRUE(Has(out, Esc("File '//bob-ws/d/a.txt' refused: not a file of this command."))) << out;
  EXPECT_EQ(s.Zq("bob", {"have"}).out, "");
  Ok("bob", {"sync"});
  EXPECT_EQ(Ok("bob", {"have"}).out, "//depot/d/a.txt#1 - " + s.Workspace("bob-ws") +
                                         "/d/a.txt\n//depot/d/b.txt#1 - " + s.Workspace("bob-ws") +
                                         "/d/b.txt\n");

  // Integrate: the dropped integration of d/a.txt into i/a.txt, confirmed
  // while the integration of d/b.txt waits, is refused and opens nothing.
  out = DroppedAt({"arg", "//depot/d/a.txt", "arg", "//depot/i/a.txt", "invoke", "user-integrate"},
                  "dm-IntegFile");
  std::string work = Value(out, "workRec"), integ = Value(out, "integRec");
  ASSERT_TRUE(Has(work, "//depot/i/a.txt")) << out;
  out = AsBob({"arg", "//depot/d/b.txt", "arg", "//depot/i/b.txt", "invoke", "user-integrate"},
              {"setx", "workRec=" + Hex(work), "setx", "integRec=" + Hex(integ), "set",
               "handle=integ", "invoke", "dm-IntegFile", "dispatch"});
  EXPECT_TRUE(Has(out, "confirm=dm-IntegFile")) << out;
  EXPECT_TRUE(Has(out, Esc("File '//bob-ws/i/a.txt' refused: not a file of this command."))) << out;
  Result r = s.Zq("bob", {"opened"});
  EXPECT_EQ(r.out + r.err, "File(s) not opened on this client.\n");
  Ok("bob", {"integrate", "//depot/d/...", "//depot/i/..."});
  EXPECT_TRUE(Has(Ok("bob", {"opened"}).out, "//depot/i/a.txt#1 - branch default change"));
  Ok("bob", {"revert", "//depot/i/..."});

  // Submit: the dropped submit of change 2 asked for d/a.txt's upload;
  // its upload while the submit of change 3 waits for d/b.txt's is
  // refused.
  Ok("bob", {"edit", "//depot/d/a.txt", "//depot/d/b.txt"});
  testutil::Spit(s.Workspace("bob-ws") + "/d/a.txt", "a two\n");
  testutil::Spit(s.Workspace("bob-ws") + "/d/b.txt", "b two\n");
  for (const char *f : {"a", "b"})
    Ok("bob", {"change", "-i"},
       std::string("Change: new\n\nDescription:\n\tOne.\n\nFiles:\n\t//depot/d/") + f + ".txt\n");
  out = DroppedAt({"arg", "-c", "arg", "2", "invoke", "user-submit"}, "dm-LbrOpen");
  std::string rev = Value(out, "depotRec");
  ASSERT_TRUE(Has(rev, "//depot/d/a.txt")) << out;
  out = AsBob(
      {"arg", "-c", "arg", "3", "invoke", "user-submit"},
      {"setx", "depotRec=" + Hex(rev), "set", "handle=submit", "invoke", "dm-LbrOpen", "dispatch"});
  EXPECT_TRUE(Has(out, "open=dm-LbrOpen")) << out;
  EXPECT_TRUE(
      Has(out, Esc("Upload of '//depot/d/a.txt' refused: no running command asked for it.")))
      << out;
  EXPECT_EQ(Ok("bob", {"print", "-q", "//depot/d/a.txt"}).out, "a one\n");
  Ok("bob", {"submit", "-c", "2"});
  Ok("bob", {"submit", "-c", "3"});
  EXPECT_EQ(Ok("bob", {"print", "-q", "//depot/d/a.txt"}).out, "a two\n");
  EXPECT_EQ(Ok("bob", {"print", "-q", "//depot/d/b.txt"}).out, "b two\n");
}

TEST_F(ZqdDropped, ACommandThatEndedLeavesTheNextCommandOnItsConnectionNothing) {
  // An integrate of d/a.txt served to its end without its confirmation,
  // then, on the same connection, the integrate of d/b.txt: the
  // confirmation of a.txt belongs to the command that ended and is refused.
  const std::vector<std::string> integA = {"arg",    "//depot/d/a.txt", "arg", "//depot/i/a.txt",
                                           "invoke", "user-integrate"};
  std::string out = AsBob(integA, {"dispatch"});
  std::string work = Value(out, "workRec"), integ = Value(out, "integRec");
  ASSERT_TRUE(Has(work, "//depot/i/a.txt")) << out;
  std::vector<std::string> both = integA;
  for (const char *a :
       {"dispatch", "set", "client=bob-ws", "set", "cwd=/tmp", "set", "os=UNIX", "set", "user=bob",
        "arg", "//depot/d/b.txt", "arg", "//depot/i/b.txt", "invoke", "user-integrate"})
    both.push_back(a);
  out = AsBob(both, {"setx", "workRec=" + Hex(work), "setx", "integRec=" + Hex(integ), "set",
                     "handle=integ", "invoke", "dm-IntegFile", "dispatch"});
  EXPECT_TRUE(Has(out, "confirm=dm-IntegFile")) << out;
  EXPECT_TRUE(Has(out, Esc("File '//bob-ws/i/a.txt' refused: not a file of this command."))) << out;
  Result r = s.Zq("bob", {"opened"});
  EXPECT_EQ(r.out + r.err, "File(s) not opened on this client.\n");
}

}  // namespace
