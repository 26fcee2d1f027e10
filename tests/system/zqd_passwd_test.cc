// The password challenge and the password command, through real zq and
// rpcpeer processes against a real zqd.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "md5.h"
#include "system/zqfixture.h"

namespace {

using zqsys::Esc;
using zqsys::Join;
using zqsys::PasswordDigest;
using zqsys::ProtectRow;
using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::UserRow;
using zqsys::ZqServer;

typedef std::vector<std::string> Lines;

std::vector<std::string> Vars(const std::string &user) {
  return {"set",         "client=" + user + "-ws", "set", "cwd=/tmp", "set", "os=UNIX", "set",
          "user=" + user};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The password column of a user's row, from a dump of the tables.
std::string Stored(ZqServer &s, const std::string &user) {
  std::string dump = s.P("dump");
  Result r = zqsys::Exec({zqsys::ZqdPath(), "-r", s.Root(), "-jd", dump}, {"TZ=UTC"}, s.Dir());
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto &l : testutil::Lines(testutil::Slurp(dump))) {
    std::string head = "pv 2 @db.user@ @" + user + "@ ";
    if (l.compare(0, head.size(), head)) continue;
    // The last word: @digest@ followed by a blank and the newline.
    size_t end = l.rfind("@ ");
    size_t start = l.rfind(" @", end - 1);
    return l.substr(start + 2, end - start - 2);
  }
  return "<no user>";
}

const char kBad[] = "Ostrand password (ZQPASSWD) invalid or unset.";
const char kOld[] = "You need a 98.2 or newer client to access as a password-protected user.";
const char kUsage[] = "Usage: admin { checkpoint | journal | stop }";

// admin and carol (both super) have passwords; alice has none.
ServerOptions WithPasswords() {
  ServerOptions o;
  o.rows = UserRow("admin", "secret") + UserRow("carol", "carolpw") + ProtectRow(2, "carol", 127);
  return o;
}

// A user with a password is challenged by every command's frame: the right
// answer (the password, or its digest) proceeds, a wrong or missing one
// fails; a user without one is never asked.
TEST(ZqdPasswd, ChallengeByAnswer) {
  ZqServer s(WithPasswords());
  ASSERT_TRUE(s.Started()) << s.Err();
  struct {
    const char *user;
    const char *password;
    const char *expect;
  } cases[] = {
      {"admin", "secret", kUsage},
      {"admin", "5EBE2294ECD0E0F08EAB7690D2A6EE69", kUsage},
      {"admin", "wrong", kBad},
      {"admin", "", kBad},
      {"carol", "secret", kBad},
      {"carol", "carolpw", kUsage},
      {"alice", "anything", "You don't have permission for this operation."},
  };
  for (auto &c : cases) {
    Result r = s.Zq(c.user, {"admin", "nosuch"}, "", "", c.password);
    EXPECT_EQ(r.status, 1) << c.user << "/" << c.password;
    EXPECT_NE(r.err.find(c.expect), std::string::npos)
        << c.user << "/" << c.password << ": " << r.err;
  }
  // Old clients cannot answer at all; a level-5 client can.
  for (const char *level : {"0", "4", "5"}) {
    int st = 0;
    Lines out = s.Peer(
        Vars("admin") + Lines{"arg", "nosuch", "invoke", "user-admin", "dispatch", "release2"}, &st,
        {"-q", std::string("-Pclient=") + level, "-c", "secret"});
    std::string all = Join(out);
    EXPECT_EQ(st, 0) << all;
    EXPECT_EQ(all.find(Esc(kOld)) != std::string::npos, std::string(level) != "5") << level << all;
    EXPECT_EQ(all.find(Esc(kUsage)) != std::string::npos, std::string(level) == "5")
        << level << all;
  }
  EXPECT_EQ(s.Stop("secret"), 0);
}

// What a connection proved holds for that user only; crypto counts only as
// the one answer to an outstanding challenge, never empty.
TEST(ZqdPasswd, ChallengeCannotBeSkippedOrReused) {
  ZqServer s(WithPasswords());
  ASSERT_TRUE(s.Started()) << s.Err();
  Lines cmd = {"arg", "nosuch", "invoke", "user-admin", "dispatch"};

  // admin proves itself; carol on the same connection is challenged again
  // (and fails, the peer knowing admin's password only); admin is not.
  int st = 0;
  Lines out =
      s.Peer(Vars("admin") + cmd + Vars("carol") + cmd + Vars("admin") + cmd + Lines{"release2"},
             &st, {"-q", "-Pclient=6", "-c", "secret"});
  std::string all = Join(out);
  EXPECT_EQ(st, 0) << all;
  size_t first = all.find(Esc(kUsage));
  size_t bad = all.find(Esc(kBad));
  size_t third = all.find(Esc(kUsage), first + 1);
  EXPECT_NE(first, std::string::npos) << all;
  EXPECT_NE(bad, std::string::npos) << all;
  EXPECT_NE(third, std::string::npos) << all;
  EXPECT_TRUE(first < bad && bad < third) << all;

  // Answers nobody asked for, empty answers, and a second answer.
  struct {
    const char *name;
    Lines actions;
  } forged[] = {
      {"crypto first",
       Lines{"set", "token=", "invoke", "crypto", "dispatch"} + Vars("admin") + cmd},
      {"empty answer", Vars("admin") + cmd},
  };
  for (auto &f : forged) {
    Lines o = s.Peer(f.actions + Lines{"release2"}, &st, {"-q", "-Pclient=6", "-c", ""});
    std::string a = Join(o);
    EXPECT_NE(a.find(Esc(kBad)), std::string::npos) << f.name << a;
    EXPECT_EQ(a.find(Esc(kUsage)), std::string::npos) << f.name << a;
  }
  // A wrong answer, then the right one: only the first counts.
  Lines twice = s.Peer(Vars("admin") + cmd + Lines{"release2"}, &st,
                       {"-q", "-Pclient=6", "-r", "client-Crypto:token=WRONG", "-c", "secret"});
  all = Join(twice);
  EXPECT_NE(all.find(Esc(kBad)), std::string::npos) << all;
  EXPECT_EQ(all.find(Esc(kUsage)), std::string::npos) << all;

  // The proof was made with the stored digest: once carol's password
  // changes, her next command on that connection is challenged again (and
  // fails, the peer answering with the old one).
  Lines change = {"arg", "-O",       "arg",    "carolpw",     "arg",     "-P",
                  "arg", "carolnew", "invoke", "user-passwd", "dispatch"};
  out =
      s.Peer(Vars("carol") + cmd + Vars("carol") + change + Vars("carol") + cmd + Lines{"release2"},
             &st, {"-q", "-Pclient=6", "-c", "carolpw"});
  all = Join(out);
  EXPECT_EQ(st, 0) << all;
  first = all.find(Esc(kUsage));
  size_t changed = all.find(Esc("Password updated."));
  bad = all.find(Esc(kBad));
  EXPECT_NE(first, std::string::npos) << all;
  EXPECT_NE(changed, std::string::npos) << all;
  EXPECT_NE(bad, std::string::npos) << all;
  EXPECT_TRUE(first < changed && changed < bad) << all;
  EXPECT_EQ(all.find(Esc(kUsage), first + 1), std::string::npos) << all;
  EXPECT_EQ(s.Stop("secret"), 0);
}

// The token of the client-Crypto call in a peer's output.
std::string TokenOf(const Lines &out) {
  for (const std::string &l : out) {
    if (l.find("client-Crypto") == std::string::npos) continue;
    size_t at = l.find(" token=");
    if (at == std::string::npos) continue;
    at += 7;
    return l.substr(at, l.find(' ', at) - at);
  }
  return "<no token>";
}

// Every connection gets a challenge of its own, even from the same address
// in the same second: an answer seen on one connection, replayed on
// another, proves nothing.
TEST(ZqdPasswd, ChallengesAreNeverRepeated) {
  ZqServer s(WithPasswords());
  ASSERT_TRUE(s.Started()) << s.Err();
  Lines cmd =
      Vars("admin") + Lines{"arg", "nosuch", "invoke", "user-admin", "dispatch", "release2"};
  // Back to back, so that most pairs fall in one second; every pair must
  // hold, whatever the time.
  for (int i = 0; i < 5; i++) {
    int st = 0;
    Lines seen = s.Peer(cmd, &st, {"-q", "-Pclient=6", "-c", "secret"});
    std::string all = Join(seen);
    EXPECT_NE(all.find(Esc(kUsage)), std::string::npos) << all;
    std::string token = TokenOf(seen);
    // The address and the time come first, as they always did.
    EXPECT_EQ(token.compare(0, 10, "127.0.0.1."), 0) << token;
    MD5 m;
    m.Update(StrRef(token.data(), (int)token.size()));
    m.Update(StrRef(PasswordDigest("secret").c_str()));
    StrBuf answer;
    m.Final(answer);

    Lines replay = s.Peer(cmd, &st, {"-q", "-Pclient=6", "-C", answer.Text()});
    std::string again = Join(replay);
    EXPECT_NE(TokenOf(replay), token) << again;
    EXPECT_NE(again.find(Esc(kBad)), std::string::npos) << again;
    EXPECT_EQ(again.find(Esc(kUsage)), std::string::npos) << again;
  }
  EXPECT_EQ(s.Stop("secret"), 0);
}

// A command that arrives while the challenge waits for its answer (a client
// with several commands in flight) waits its turn; a flood of them beyond
// the bound is refused, and nothing runs inside the challenge.
TEST(ZqdPasswd, CommandsInsideAChallengeWaitTheirTurn) {
  ZqServer s(WithPasswords());
  ASSERT_TRUE(s.Started()) << s.Err();
  int st = 0;
  Lines out =
      s.Peer(Vars("admin") + Lines{"arg", "nosuch", "invoke", "user-admin"} + Vars("alice") +
                 Lines{"invoke", "user-info", "dispatch", "dispatch", "release2"},
             &st, {"-q", "-Pclient=6"});
  std::string all = Join(out);
  EXPECT_EQ(st, 0) << all;
  size_t bad = all.find(Esc(kBad));
  size_t info = all.find(Esc("User name: alice"));
  EXPECT_NE(bad, std::string::npos) << all;
  EXPECT_NE(info, std::string::npos) << all;
  EXPECT_LT(bad, info) << all;

  Lines flood = Vars("admin") + Lines{"arg", "nosuch", "invoke", "user-admin"};
  for (int i = 0; i < 20; i++) flood = flood + Vars("alice") + Lines{"invoke", "user-help"};
  for (int i = 0; i < 21; i++) flood.push_back("dispatch");
  flood.push_back("release2");
  out = s.Peer(flood, &st, {"-q", "-Pclient=6"});
  all = Join(out);
  EXPECT_EQ(st, 0) << all;
  int helps = 0, refused = 0;
  for (const auto &l : out) {
    helps += l.find("Server\\x202001.1/24277.") != std::string::npos;
    refused += l.find(Esc("Command 'user-help' refused")) != std::string::npos;
  }
  EXPECT_EQ(helps, 16) << all;
  EXPECT_EQ(refused, 4) << all;
  Result r = s.Zq("alice", {"info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.Stop("secret"), 0);
}

// The dialogue through zq's prompts, answered on its standard input.
TEST(ZqdPasswd, DialogueThroughPrompts) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();

  // No password yet: only the new one, twice.
  Result r = s.Zq("alice", {"passwd"}, "first\nfirst\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Enter new password: \nRe-enter new password: \nPassword updated.\n");
  EXPECT_EQ(Stored(s, "alice"), PasswordDigest("first"));

  struct {
    const char *name;
    std::vector<std::string> args;
    const char *input;
    const char *out;
    const char *err;
    const char *after;
  } cases[] = {
      {"wrong old",
       {"passwd"},
       "nope\nx\nx\n",
       "Enter old password: \n",
       "Password invalid.",
       "first"},
      {"mismatch",
       {"passwd"},
       "first\nsecond\nthird\n",
       "Enter old password: \nEnter new password: \nRe-enter new password: \n",
       "Passwords don't match.",
       "first"},
      {"change",
       {"passwd"},
       "first\nsecond\nsecond\n",
       "Enter old password: \nEnter new password: \nRe-enter new password: \nPassword updated.\n",
       "",
       "second"},
      {"old given",
       {"passwd", "-O", "second"},
       "third\nthird\n",
       "Enter new password: \nRe-enter new password: \nPassword updated.\n",
       "",
       "third"},
      {"new given",
       {"passwd", "-P", "fourth"},
       "third\n",
       "Enter old password: \nPassword updated.\n",
       "",
       "fourth"},
      {"both, unchanged",
       {"passwd", "-O", "fourth", "-P", "fourth"},
       "",
       "Password not changed.\n",
       "",
       "fourth"},
      {"both, wrong old", {"passwd", "-O", "x", "-P", "y"}, "", "", "Password invalid.", "fourth"},
      {"removed", {"passwd", "-O", "fourth", "-P", ""}, "", "Password deleted.\n", "", ""},
      {"set again", {"passwd", "-P", "fifth"}, "", "Password updated.\n", "", "fifth"},
      {"empty answers",
       {"passwd", "-O", "fifth"},
       "\n\n",
       "Enter new password: \nRe-enter new password: \nPassword deleted.\n",
       "",
       ""},
  };
  for (auto &c : cases) {
    // The password the client knows is the one stored before the command.
    Result p = s.Zq("alice", c.args, c.input);
    EXPECT_EQ(p.out, c.out) << c.name << "\n" << p.err;
    if (*c.err) {
      EXPECT_EQ(p.status, 1) << c.name;
      EXPECT_NE(p.err.find(c.err), std::string::npos) << c.name << ": " << p.err;
    } else {
      EXPECT_EQ(p.status, 0) << c.name << ": " << p.err;
    }
    EXPECT_EQ(Stored(s, "alice"), PasswordDigest(c.after)) << c.name;
  }
  EXPECT_EQ(s.Stop(), 0);
}

// A user with no row yet (a first command) sets a password with passwd:
// the row is made as every command's frame makes it, and only the new
// password is asked.
TEST(ZqdPasswd, FirstCommandOfANewUser) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  ASSERT_EQ(Stored(s, "dave"), "<no user>");
  Result r = s.Zq("dave", {"passwd"}, "davepw\ndavepw\n", "alice-ws");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Enter new password: \nRe-enter new password: \nPassword updated.\n");
  EXPECT_EQ(Stored(s, "dave"), PasswordDigest("davepw"));
  Result set = s.Zq("erin", {"passwd", "-P", "erinpw"}, "", "alice-ws");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(Stored(s, "erin"), PasswordDigest("erinpw"));
  EXPECT_EQ(s.Stop(), 0);
}

// A new user's row names the client the command came from: the client's
// name, or its address when the name sent is empty.
TEST(ZqdPasswd, ANewUsersRowNamesItsClient) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  for (const char *client : {"alice-ws", ""}) {
    std::string user = *client ? "frank" : "gina";
    int st = 0;
    Lines out = s.Peer(Lines{"set", std::string("client=") + client, "set", "cwd=/tmp", "set",
                             "os=UNIX", "set", "user=" + user, "arg", "-P", "arg", "pw", "invoke",
                             "user-passwd", "dispatch", "release2"},
                       &st, {"-q", "-Pclient=6"});
    EXPECT_EQ(st, 0) << Join(out);
    EXPECT_NE(Join(out).find(Esc("Password updated.")), std::string::npos) << Join(out);
  }
  std::string dump = s.P("rows");
  Result r = zqsys::Exec({zqsys::ZqdPath(), "-r", s.Root(), "-jd", dump}, {"TZ=UTC"}, s.Dir());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string rows = testutil::Slurp(dump);
  EXPECT_NE(rows.find("@db.user@ @frank@ @frank@@alice-ws@ "), std::string::npos) << rows;
  EXPECT_NE(rows.find("@db.user@ @gina@ @gina@@127.0.0.1@ "), std::string::npos) << rows;
  EXPECT_EQ(s.Stop(), 0);
}

// Another user's password: super only, no old password asked, the super
// user challenged for their own; old clients are refused.
TEST(ZqdPasswd, AnotherUsersPasswordAndOldClients) {
  ServerOptions o;
  o.rows = UserRow("admin", "secret") + UserRow("bob", "bobpw");
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();

  Result denied = s.Zq("alice", {"passwd", "-P", "x", "bob"});
  EXPECT_EQ(denied.status, 1);
  EXPECT_NE(denied.err.find("You don't have permission for this operation."), std::string::npos)
      << denied.err;
  Result unproved = s.Zq("admin", {"passwd", "-P", "x", "bob"}, "", "", "wrong");
  EXPECT_NE(unproved.err.find(kBad), std::string::npos) << unproved.err;
  EXPECT_EQ(Stored(s, "bob"), PasswordDigest("bobpw"));

  Result set = s.Zq("admin", {"passwd", "bob"}, "new\nnew\n", "", "secret");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Enter new password: \nRe-enter new password: \nPassword updated.\n");
  EXPECT_EQ(Stored(s, "bob"), PasswordDigest("new"));
  Result none = s.Zq("admin", {"passwd", "-P", "x", "nobody"}, "", "", "secret");
  EXPECT_NE(none.err.find("User nobody doesn't exist."), std::string::npos) << none.err;

  int st = 0;
  Lines out = s.Peer(Vars("alice") + Lines{"invoke", "user-passwd", "dispatch", "release2"}, &st,
                     {"-q", "-Pclient=5"});
  EXPECT_NE(Join(out).find(Esc("Only 99.1 or later clients support 'zq passwd'.")),
            std::string::npos)
      << Join(out);
  EXPECT_EQ(s.Stop("secret"), 0);
}

// dm-Passwd continues only the dialogue this connection started, for its
// user and with the steps the server asked for; -O -P sends the password
// back to the client even when unchanged.
TEST(ZqdPasswd, ForgedDialogueStepsChangeNothing) {
  ServerOptions o;
  o.rows = UserRow("bob", "bobpw");
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  struct {
    const char *name;
    Lines actions;
  } forged[] = {
      // No dialogue at all.
      {"no dialogue", Vars("alice") + Lines{"set", "state=32", "set", "data2=evil", "invoke",
                                            "dm-Passwd", "dispatch"}},
      // bob's dialogue asks for the old password; the answer skips its check.
      {"skip the check", Vars("bob") + Lines{"invoke", "user-passwd", "one", "one"} +
                             Lines{"set", "user=bob", "set", "state=32", "set", "data=x", "set",
                                   "data2=evil", "invoke", "dm-Passwd", "dispatch"}},
      // alice's own dialogue, answered for bob.
      {"another user", Vars("alice") + Lines{"invoke", "user-passwd", "one", "one"} +
                           Lines{"set", "user=bob", "set", "state=56", "set", "data=evil", "invoke",
                                 "dm-Passwd", "dispatch"}},
  };
  for (auto &f : forged) {
    int st = 0;
    Lines out = s.Peer(f.actions + Lines{"release2"}, &st, {"-q", "-Pclient=51"});
    std::string all = Join(out);
    EXPECT_EQ(st, 0) << f.name << all;
    EXPECT_EQ(all.find("Password\\x20updated"), std::string::npos) << f.name << all;
    EXPECT_EQ(Stored(s, "bob"), PasswordDigest("bobpw")) << f.name;
    EXPECT_EQ(Stored(s, "alice"), "") << f.name;
  }

  int st = 0;
  Lines out = s.Peer(Vars("bob") + Lines{"arg", "-O", "arg", "bobpw", "arg", "-P", "arg", "bobpw",
                                         "invoke", "user-passwd", "dispatch", "release2"},
                     &st, {"-q", "-Pclient=51"});
  std::string all = Join(out);
  EXPECT_NE(all.find("data=" + PasswordDigest("bobpw") + " func=client-SetPassword"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find(Esc("Password not changed.")), std::string::npos) << all;
  EXPECT_EQ(s.Stop(), 0);
}

// The command log line names the passwd command but never its passwords.
TEST(ZqdPasswd, LogLinesMaskPasswords) {
  ServerOptions o;
  o.args = {"-v", "server=2", "-L", "log"};
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  Result r = s.Zq("alice", {"passwd", "-O", "", "-P", "Sekr1tNew"});
  EXPECT_EQ(r.status, 0) << r.err;
  Result r2 = s.Zq("alice", {"passwd", "-OSekr1tNew", "-PSekr1tNext"});
  EXPECT_EQ(r2.status, 0) << r2.err;
  EXPECT_EQ(s.Stop(), 0);
  std::string log = testutil::Slurp(s.Root() + "/log");
  EXPECT_NE(log.find("alice@alice-ws 127.0.0.1 'user-passwd -O ****** -P ******'"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("'user-passwd -O****** -P******'"), std::string::npos) << log;
  EXPECT_EQ(log.find("Sekr1t"), std::string::npos) << log;
  EXPECT_NE(log.find(" server starting"), std::string::npos) << log;
  EXPECT_NE(log.find(" completed"), std::string::npos) << log;
}

}  // namespace

namespace {

// A client workspace with the compress option gets a compressed stream from
// its first command on, once: later commands on the connection still speak.
TEST(ZqdPasswd, CompressingClient) {
  ServerOptions o;
  o.rows = zqsys::ClientRows("zip-ws", "alice", "/tmp", 0x20);
  o.args = {"-v", "rpc=1"};
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  Result r = s.Zq("alice", {"passwd", "-P", "one"}, "", "zip-ws");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Password updated.\n");

  int st = 0;
  Lines cmd = {"set", "client=zip-ws", "set", "cwd=/tmp", "set", "os=UNIX", "set", "user=alice"};
  Lines out = s.Peer(
      cmd + Lines{"arg", "-Oone", "arg", "-Ptwo", "invoke", "user-passwd", "dispatch"} + cmd +
          Lines{"arg", "-Otwo", "arg", "-Pthree", "invoke", "user-passwd", "dispatch", "release2"},
      &st, {"-q", "-Pclient=6"});
  std::string all = Join(out);
  EXPECT_EQ(st, 0) << all;
  size_t first = all.find(Esc("Password updated."));
  EXPECT_NE(first, std::string::npos) << all;
  EXPECT_NE(all.find(Esc("Password updated."), first + 1), std::string::npos) << all;
  EXPECT_EQ(Stored(s, "alice"), PasswordDigest("three"));
  // One switch per connection: zq's and the peer's.
  std::string trace = s.Out();
  size_t a = trace.find("Rpc invoking compress1");
  ASSERT_NE(a, std::string::npos) << trace;
  size_t b = trace.find("Rpc invoking compress1", a + 1);
  ASSERT_NE(b, std::string::npos) << trace;
  EXPECT_EQ(trace.find("Rpc invoking compress1", b + 1), std::string::npos) << trace;
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace

// Every report challenges as the others do, fstat in each of its forms
// included: a wrong password reads nothing. (users is the one listing
// that shows itself without a challenge.)
TEST(ZqdPasswd, ReportsChallenge) {
  ZqServer s(WithPasswords());
  ASSERT_TRUE(s.Started()) << s.Err();
  const std::vector<std::vector<std::string>> commands = {
      {"files", "//..."},
      {"fstat", "//..."},
      {"fstat", "-P", "//..."},
      {"fstat", "-s", "-C", "//..."},
      {"fstat", "-l", "-H", "//..."},
      {"fstat", "-c", "1", "//..."},
      {"opened", "-a"},
      {"reviews"},
      {"review"},
      {"dirs", "//*"},
      {"changes"},
      {"filelog", "//..."},
      {"counters"},
  };
  for (auto &c : commands) {
    Result r = s.Zq("admin", c, "", "", "wrong");
    EXPECT_EQ(r.status, 1) << c[0] << " " << r.out << r.err;
    EXPECT_NE(r.err.find(kBad), std::string::npos) << c[0] << ": " << r.out << r.err;
    EXPECT_EQ(r.out, "") << c[0];
  }
  EXPECT_EQ(s.Stop("secret"), 0);
}
