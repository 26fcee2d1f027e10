// The command queue, the connection and the settings of a client.

#include "clientapi.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "client/fakeserver.h"
#include "client/testuser.h"

namespace {

// A user that notes the order in which commands finish.
class OrderUser : public TestUser {
 public:
  // The log is borrowed, not owned: all users of one test append to the same vector, which must
  // outlive them.
  OrderUser(std::vector<std::string> *log, const char *name) : log(log), name(name) {}
  void Finished() override {
    // The base class is called first so that its own count of finished commands stays right.
    TestUser::Finished();
    log->push_back(name);
  }
  std::vector<std::string> *log;
  std::string name;
};

// Values meant for the connection, such as protocol variables, are set on api before this call. A
// failing ASSERT leaves just this helper, and the test itself carries on.
void Connect(ClientApi &api, FakeServer &srv) {
  api.SetPort(srv.Port());
  Error e;
  api.Init(&e);
  ASSERT_FALSE(e.Test());
}

TEST(ClientQueue, FourthCommandWaitsForTheFirst) {
  FakeServer srv;
  srv.Start([](FakeServer &s) {
    // The server reads all four commands before it answers the first. The client must therefore
    // send d before it waits for a, or both sides would wait for each other.
    for (const char *c : {"user-a", "user-b", "user-c", "user-d"}) s.Expect(c);
    for (const char *c : {"a", "b", "c", "d"}) {
      s.Call("client-OutputInfo", {{"data", c}});
      s.Release();
    }
  });
  std::vector<std::string> log;
  OrderUser a(&log, "a"), b(&log, "b"), c(&log, "c"), d(&log, "d");
  ClientApi api;
  Connect(api, srv);
  api.RunTag("a", &a);
  api.RunTag("b", &b);
  api.RunTag("c", &c);
  // Three commands go out without waiting. None can have finished, since the server is still
  // holding its answers until it sees user-d.
  EXPECT_TRUE(log.empty());
  api.RunTag("d", &d);
  // Sending the fourth makes room by finishing the oldest, and no more than that one.
  EXPECT_EQ(std::vector<std::string>{"a"}, log);
  EXPECT_EQ("0:a\n", a.Infos());

  // Waiting for c also finishes b, which was sent before it, but leaves d outstanding.
  api.WaitTag(&c);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), log);
  EXPECT_EQ("", d.Infos());
  api.WaitTag();
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), log);
  EXPECT_EQ("0:d\n", d.Infos());
  api.WaitTag();  // nothing outstanding: returns at once
  Error e;
  EXPECT_EQ(0, api.Final(&e));
  EXPECT_EQ("", srv.Finish());
}

TEST(ClientQueue, NullCommandIsHelpAndArgumentsTravelWithTheCommand) {
  FakeServer srv;
  srv.Start([](FakeServer &s) {
    FakeMsg m = s.Expect("user-help");
    s.Check(m.args.empty(), "no arguments");
    s.Release();
    m = s.Expect("user-files");
    s.Check(m.args == std::vector<std::string>({"//depot/...", "-a"}), "arguments in order");
    s.CheckEq("bob", m.Value("user"), "user");
    s.CheckEq("ws", m.Value("client"), "client");
    s.CheckEq("/home/bob/ws", m.Value("cwd"), "cwd");
    s.CheckEq("hostname", m.Value("host"), "host");
    s.CheckEq("UNIX", m.Value("os"), "os");
    s.CheckEq("1", m.Value("tag"), "a variable set on the api");
    s.Check(!m.Get("password"), "the password never travels with a command");
    s.Release();
  });
  TestUser u;
  ClientApi api(&u);
  api.SetUser("bob");
  api.SetClient("ws");
  api.SetCwd("/home/bob/ws");
  api.SetHost("hostname");
  api.SetPassword("pw");
  Connect(api, srv);
  api.Run(nullptr);
  const char *args[] = {"//depot/...", "-a"};
  // The arguments are set after the first Run, which is why user-help can be required to arrive
  // with none and user-files with both.
  api.SetArgv(2, args);
  api.SetVar("tag", "1");
  api.Run("files");
  Error e;
  EXPECT_EQ(0, api.Final(&e));
  EXPECT_EQ(2, u.finished);
  EXPECT_EQ("", srv.Finish());
}

TEST(ClientQueue, ProtocolVariablesAreAnnouncedAndReplaceable) {
  FakeServer srv;
  srv.Start(
      [](FakeServer &s) {
        s.Expect("user-info");
        s.CheckEq("60", s.rpc->GetProtocol("client")->Text(), "client level replaced");
        s.Check(s.rpc->GetProtocol("cmpfile") != nullptr, "cmpfile announced");
        // GetProtocol may answer null here, so it is tested before Text() is used. A missing
        // variable then becomes a failed check instead of a crash in the server's script.
        s.CheckEq("x", s.rpc->GetProtocol("app") ? s.rpc->GetProtocol("app")->Text() : "", "app");
        s.Release();
      },
      {"xfiles=3", "server2=9"});
  ClientApi api;
  TestUser u;
  // The protocol values are set before Connect because they are announced to the server as the
  // connection begins. The first form takes name and value apart, the second as one "app=x"
  // string.
  api.SetProtocol("client", "60");
  api.SetProtocolV("app=x");
  Connect(api, srv);
  api.Run("info", &u);
  // After a command has run, the values the server announced can be read back: xfiles comes from
  // the list given to srv.Start. A name nobody announced gives null.
  EXPECT_EQ("3", std::string(api.GetProtocol("xfiles")->Text()));
  EXPECT_EQ(nullptr, api.GetProtocol("nothing"));
  Error e;
  api.Final(&e);
  EXPECT_EQ("", srv.Finish());
}

TEST(ClientQueue, DroppedConnectionStillFinishesEveryCommand) {
  FakeServer srv;
  srv.Start([](FakeServer &s) {
    // Both commands are read before the disconnect, so the connection is lost with two outstanding
    // and a having received part of its output.
    s.Expect("user-a");
    s.Expect("user-b");
    s.Call("client-OutputInfo", {{"data", "half"}});
    s.rpc->Disconnect();  // without a release
  });
  std::vector<std::string> log;
  OrderUser a(&log, "a"), b(&log, "b");
  ClientApi api;
  Connect(api, srv);
  api.RunTag("a", &a);
  api.RunTag("b", &b);
  api.WaitTag();
  // The callers of both commands are told, in the order sent, although no release ever came. The
  // loss itself is reported by Dropped and by Final.
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), log);
  EXPECT_TRUE(api.Dropped());
  Error e;
  EXPECT_NE(0, api.Final(&e));
  EXPECT_TRUE(e.Test());
  srv.Finish();
}

TEST(ClientConnect, FailureNamesThePortSetting) {
  // A port that was free a moment ago: nothing listens there now.
  std::string port;
  {
    // Port 0 lets the system pick a free port, whose number is copied out. The service is
    // destroyed at the end of the block, so that nothing is left listening there.
    RpcService s;
    Error e;
    s.SetEndpoint("127.0.0.1:0", &e);
    s.Listen(&e);
    port = s.GetEndPoint()->GetListenAddress(NAF_PORT)->Text();
  }
  ClientApi api;
  api.SetPort(port.c_str());
  Error e;
  api.Init(&e);
  ASSERT_TRUE(e.Test());
  EXPECT_TRUE(e.IsFatal());
  EXPECT_EQ(0x26, e.GetGeneric());
  StrBuf t;
  e.Fmt(&t);
  EXPECT_EQ(0u, std::string(t.Text()).find("Connect to server failed; check $ZQPORT.\n"));
  // More than one error is expected because the hint about $ZQPORT is put on top of the cause,
  // which must not be lost.
  EXPECT_GT(e.GetErrorCount(), 1);
}

// Settings

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *v : kVars) {
      const char *old = getenv(v);
      // The marker "\x01" records that a variable was not set, so that TearDown can tell this from
      // one set to the empty string. The value is copied before unsetenv, after which the pointer
      // from getenv may no longer be valid.
      saved.emplace_back(v, old ? old : "\x01");
      unsetenv(v);
    }
  }
  void TearDown() override {
    for (auto &s : saved) {
      if (s.second == "\x01")
        unsetenv(s.first.c_str());
      else
        setenv(s.first.c_str(), s.second.c_str(), 1);
    }
  }
  // PWD is in the list because the client takes its working directory from it, and the tests below
  // change it.
  static constexpr const char *kVars[] = {"ZQCLIENT", "ZQHOST",   "ZQUSER", "ZQPASSWD",
                                          "ZQPORT",   "ZQCONFIG", "PWD"};
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(SettingsTest, ComputedFromTheEnvironmentAndDefaults) {
  setenv("ZQHOST", "alpha.beta", 1);
  setenv("ZQUSER", "John Smith", 1);
  setenv("PWD", "/some/where", 1);
  Client c;
  // The client name defaults to the host name up to its first dot, so "alpha.beta" gives "alpha".
  // A space in the user name becomes an underscore, whether it comes from the environment or
  // through SetUser.
  EXPECT_STREQ("alpha", c.GetClient()->Text());
  EXPECT_STREQ("alpha.beta", c.GetHost()->Text());
  EXPECT_STREQ("John_Smith", c.GetUser()->Text());
  EXPECT_STREQ("/some/where", c.GetCwd()->Text());
  EXPECT_STREQ("UNIX", c.GetOs()->Text());
  EXPECT_STREQ("localhost:1666", c.GetPort()->Text());
  EXPECT_STREQ("", c.GetPassword()->Text());
  c.SetUser("a b");
  EXPECT_STREQ("a_b", c.GetUser()->Text());
  // The password is looked up again while it is empty.
  setenv("ZQPASSWD", "late", 1);
  Client d;
  EXPECT_STREQ("late", d.GetPassword()->Text());
}

TEST_F(SettingsTest, ConfigurationFileWinsAndFollowsSetCwd) {
  TempDir top;
  mkdir(top.P("a").c_str(), 0755);
  mkdir(top.P("a/b").c_str(), 0755);
  mkdir(top.P("other").c_str(), 0755);
  // The file lies two levels above the working directory a/b, so it is found by looking upwards
  // through the parents. A line is split at its first '=', leaving "from=file" as the client name,
  // and a line without one is passed over.
  Spit(top.P(".zqconfig"), "ZQPORT=filehost:1777\nZQCLIENT=from=file\nnoise\n");
  Spit(top.P("other/.zqconfig"), "ZQPORT=otherhost:1\n");
  setenv("ZQCONFIG", ".zqconfig", 1);
  setenv("ZQPORT", "envhost:1666", 1);
  setenv("PWD", top.P("a/b").c_str(), 1);

  Client c;
  EXPECT_STREQ("filehost:1777", c.GetPort()->Text());
  EXPECT_STREQ("from=file", c.GetClient()->Text());

  // The const char* form changes the directory only.
  Client d;
  d.SetCwd(top.P("other").c_str());
  EXPECT_STREQ("filehost:1777", d.GetPort()->Text());
  Client f;
  StrBuf other(top.P("other").c_str());
  // The StrBuf form also reads the configuration again from the new directory, so the port changes
  // to otherhost:1, where d above kept filehost:1777.
  f.SetCwd(&other);
  EXPECT_STREQ("otherhost:1", f.GetPort()->Text());
}

TEST_F(SettingsTest, DefineCannotPersistButSetsTheValue) {
  Client c;
  Error e;
  // The call reports an error because nothing can be stored permanently, yet the value still takes
  // effect in this Client.
  c.DefineUser("carol", &e);
  EXPECT_TRUE(e.Test());
  StrBuf t;
  e.Fmt(&t);
  EXPECT_STREQ("Can't set registry on UNIX.\n", t.Text());
  EXPECT_STREQ("carol", c.GetUser()->Text());
}

// A command run without a user of its own binds the shared console user to
// the Client; that binding must not outlive the Client.
TEST(ClientConsole, OutlivesTheClientItServed) {
  {
    ClientApi api;
    api.Run("info");  // not connected: ends at once
  }
  TempDir d;
  Spit(d.P("f"), "x\n");
  // The program true exits successfully without touching the file, so Edit can run to its end with
  // nobody at the keyboard.
  setenv("ZQEDITOR", "true", 1);
  std::unique_ptr<FileSys> f(FileSys::Create(FST_TEXT));
  f->Set(StrRef(d.P("f").c_str()));
  Error e;
  // By now the ClientApi is destroyed. If the shared console user still pointed to it, this call
  // could follow a dangling pointer.
  ClientUser::Console()->Edit(f.get(), &e);
  unsetenv("ZQEDITOR");
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(nullptr, ClientUser::Console()->GetClient());
}

TEST(ClientRoot, DefaultsToTheCwdSetting) {
  Client c;
  c.SetCwd("/work/ws");
  // While no root has been set, the working directory is answered in its place. An explicit
  // SetRoot then takes precedence.
  EXPECT_STREQ("/work/ws", c.GetRoot()->Text());
  StrBuf r("/elsewhere");
  c.SetRoot(&r);
  EXPECT_STREQ("/elsewhere", c.GetRoot()->Text());
  EXPECT_EQ(nullptr, c.GetClosure());
}

}  // namespace
