// zqd serving connections: the greeting, the dispatch of known and unknown
// functions at every client level, thread modes, and peers that send
// garbage. Real zqd processes on loopback, driven by zq and rpcpeer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/zqfixture.h"

namespace {

using peertest::Message;
using peertest::Var;
using zqsys::Esc;
using zqsys::Join;
using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

typedef std::vector<std::string> Lines;

// The value of NAME in one rpcpeer "recv" line, unescaped.
std::string Value(const std::string &line, const std::string &name) {
  size_t p = line.find(" " + name + "=");
  if (p == std::string::npos) return "<none>";
  p += name.size() + 2;
  size_t end = line.find(' ', p);
  std::string v = line.substr(p, end == std::string::npos ? std::string::npos : end - p), o;
  for (size_t i = 0; i < v.size(); i++) {
    if (v[i] == '\\' && i + 3 < v.size() + 0 && v[i + 1] == 'x') {
      o += (char)strtol(v.substr(i + 2, 2).c_str(), nullptr, 16);
      i += 3;
    } else {
      o += v[i];
    }
  }
  return o;
}

// The first received line that calls func.
std::string Call(const Lines &lines, const std::string &func) {
  for (const auto &l : lines)
    if (l.find(" func=" + func) != std::string::npos) return l;
  return "<no " + func + ">";
}

// The variables of a command as zq sends them.
std::vector<std::string> Command(const std::string &user = "alice",
                                 const std::string &client = "alice-ws") {
  return {"set", "client=" + client, "set", "cwd=/tmp", "set", "os=UNIX", "set", "user=" + user};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The greeting and the answer to flush1, byte for byte.
TEST(ZqdServe, GreetingAndFlushAnswerBytes) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  int fd = peertest::RawConnect(s.Port());
  ASSERT_GE(fd, 0);
  std::string greeting = Message(Var("xfiles", "4") + Var("server", "3") + Var("server2", "11") +
                                 Var("func", "protocol"));
  EXPECT_EQ(peertest::ReadN(fd, greeting.size()), greeting);

  peertest::WriteAll(fd, Message(Var("client", "7") + Var("func", "protocol")));
  peertest::WriteAll(fd, Message(Var("fseq", "5") + Var("rseq", "7") + Var("func", "flush1")));
  std::string flush2 = Message(Var("fseq", "5") + Var("rseq", "7") + Var("func", "flush2"));
  EXPECT_EQ(peertest::ReadN(fd, flush2.size()), flush2);
  peertest::WriteAll(fd, Message(Var("func", "release2")));
  EXPECT_EQ(peertest::ReadAll(fd), "");
  close(fd);
  EXPECT_EQ(s.Terminate(), 0);
}

// An unknown function is answered as text below level 7 and marshalled
// from 7 on; either way the connection goes on to serve the next call.
TEST(ZqdServe, UnknownFunctionByClientLevel) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  const std::string text = "Unknown command.  Try 'zq help' for info.\n";
  struct {
    const char *level;
    const char *func;
  } cases[] = {{nullptr, "client-OutputError"},
               {"6", "client-OutputError"},
               {"7", "client-HandleError"},
               {"51", "client-HandleError"}};
  for (auto &c : cases) {
    std::vector<std::string> opts = {"-q"};
    if (c.level) opts.push_back(std::string("-P") + "client=" + c.level);
    int status = 0;
    Lines out =
        s.Peer(Command() + std::vector<std::string>{"invoke", "user-nosuch", "dispatch", "invoke",
                                                    "user-rename", "dispatch", "release2"},
               &status, opts);
    std::string all = Join(out);
    ASSERT_EQ(status, 0) << all;
    std::string err = Call(out, c.func);
    if (std::string(c.func) == "client-OutputError") {
      EXPECT_EQ(Value(err, "data"), text) << all;
    } else {
      Error e;
      std::string data = Value(err, "data");
      e.UnMarshall(StrRef(data.data(), (int)data.size()));
      EXPECT_EQ(e.GetCode(0), 0x30010700) << all;
      StrBuf t;
      e.Fmt(&t);
      EXPECT_EQ(std::string(t.Text()), text);
    }
    // Then release (the first dispatch ends); the next command is served:
    // rename's warning, flagged as one in the text, or marshalled.
    std::string warned;
    for (const auto &l : out)
      if (l.find("See\\x20'zq\\x20help\\x20rename'") != std::string::npos) warned = l;
    EXPECT_NE(warned, "") << all;
    EXPECT_NE(warned.find(std::string(" func=") + c.func), std::string::npos) << warned;
    if (std::string(c.func) == "client-OutputError") {
      EXPECT_EQ(Value(warned, "warning"), "") << warned;
    } else {
      EXPECT_EQ(Value(warned, "warning"), "<none>") << warned;
      Error w;
      std::string data = Value(warned, "data");
      w.UnMarshall(StrRef(data.data(), (int)data.size()));
      EXPECT_TRUE(w.IsWarning()) << warned;
    }
  }
  EXPECT_EQ(s.Terminate(), 0);
}

// Codes that scripts compare arrive as published, whatever record number
// the server's own tables give the message.
TEST(ZqdServe, ErrorCodesOnTheWire) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  struct {
    std::vector<std::string> call;
    int code;
    const char *text;
  } cases[] = {
      {{"invoke", "user-submit"}, 0x30110700, "No files to submit from the default changelist.\n"},
      {{"arg", "job000001", "invoke", "user-fix"},
       0x31010700,
       "Usage: fix [ -d ] [ -s status ] -c changelist# jobName ...\n"},
  };
  for (auto &c : cases) {
    int status = 0;
    Lines out = s.Peer(Command() + c.call + std::vector<std::string>{"dispatch", "release2"},
                       &status, {"-q", "-Pclient=51"});
    std::string all = Join(out);
    ASSERT_EQ(status, 0) << all;
    Error e;
    std::string data = Value(Call(out, "client-HandleError"), "data");
    e.UnMarshall(StrRef(data.data(), (int)data.size()));
    char got[16];
    snprintf(got, sizeof got, "0x%08x", (unsigned)e.GetCode(0));
    char want[16];
    snprintf(want, sizeof want, "0x%08x", (unsigned)c.code);
    EXPECT_STREQ(got, want) << all;
    StrBuf t;
    e.Fmt(&t);
    EXPECT_EQ(std::string(t.Text()), c.text) << all;
  }
  EXPECT_EQ(s.Terminate(), 0);
}

// Peers that send garbage get their connection ended and logged; the
// server goes on serving, no process dies on a signal, and the tables stay
// sound.
TEST(ZqdServe, GarbledAndHostilePeersNeverStopTheServer) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  std::string greeting = Message(Var("xfiles", "4") + Var("server", "3") + Var("server2", "11") +
                                 Var("func", "protocol"));
  struct {
    const char *name;
    std::string bytes;
    const char *logged;
  } raw[] = {
      {"bad check byte", std::string("\x01\x00\x00\x00\x00", 5),
       "RpcTransport: partner is not a Ostrand client/server."},
      {"no func", Message(Var("a", "b")), "Required parameter 'func' not set!"},
      {"truncated body", peertest::Header(100) + "abc", "RpcTransport: partial message read"},
      {"huge length", peertest::Header(0x7FFFFFFF), "Ostrand server error"},
      {"truncated header", std::string("\x00\x01", 2), "Connection with partner closed"},
  };
  for (auto &r : raw) {
    int fd = peertest::RawConnect(s.Port());
    ASSERT_GE(fd, 0) << r.name;
    EXPECT_EQ(peertest::ReadN(fd, greeting.size()), greeting) << r.name;
    peertest::WriteAll(fd, r.bytes);
    shutdown(fd, SHUT_WR);
    peertest::ReadAll(fd);
    close(fd);
    Result info = s.Zq("alice", {"info"});
    EXPECT_EQ(info.status, 0) << r.name << ": " << info.err;
    EXPECT_NE(s.Err().find(r.logged), std::string::npos) << r.name << "\n" << s.Err();
  }

  // Calls that no command asked for, and built-ins a peer might abuse.
  const char *callbacks[] = {"dm-TookFile",  "dm-CommitSubmit", "dm-Passwd",      "lbr-WriteFile",
                             "lbr-OpenFile", "crypto",          "dm-AbortCommand"};
  for (const char *cb : callbacks) {
    int status = 0;
    Lines out = s.Peer(Command() + std::vector<std::string>{"set", "token=x", "set", "state=4",
                                                            "invoke", cb, "dispatch", "release2"},
                       &status, {"-q", "-Pclient=6"});
    std::string all = Join(out);
    EXPECT_EQ(status, 0) << cb << all;
    EXPECT_NE(all.find(Esc(std::string("Function '") + cb +
                           "' refused: no command running on this connection asked for it.")),
              std::string::npos)
        << cb << "\n"
        << all;
  }
  int status = 0;
  Lines echo = s.Peer({"set", "arg=PEER-CHOSEN-TEXT", "invoke", "echo", "invoke", "user-help",
                       "dispatch", "release2"},
                      &status);
  EXPECT_EQ(status, 0);
  Lines ex = s.Peer({"invoke", "exit", "dispatch"}, &status);
  EXPECT_EQ(status, 0);

  Result info = s.Zq("bob", {"info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(s.Out().find("PEER-CHOSEN-TEXT"), std::string::npos);
  EXPECT_EQ(s.Err().find("exited on a signal"), std::string::npos) << s.Err();
  // Nor did any memory or undefined-behaviour check fire (sanitizer builds).
  EXPECT_EQ(s.Err().find("Sanitizer"), std::string::npos) << s.Err();
  EXPECT_EQ(s.Err().find("runtime error"), std::string::npos) << s.Err();
  EXPECT_EQ(s.Terminate(), 0);
  Result v = zqsys::Exec({zqsys::ZqdPath(), "-r", s.Root(), "-xv"}, {"TZ=UTC"}, s.Dir());
  EXPECT_EQ(v.status, 0) << v.err;
}

// exit ends only the peer's connection; a single-process server refuses it.
TEST(ZqdServe, ExitEndsOnlyTheConnection) {
  for (const char *mode : {"fork", "single"}) {
    ServerOptions o;
    o.mode = mode;
    ZqServer s(o);
    ASSERT_TRUE(s.Started()) << s.Err();
    int status = 0;
    Lines out = s.Peer({"invoke", "exit", "dispatch"}, &status, {"-q", "-Pclient=6"});
    std::string all = Join(out);
    EXPECT_EQ(status, 0) << all;
    if (std::string(mode) == "single") {
      EXPECT_NE(all.find("func=client-OutputError"), std::string::npos) << all;
      EXPECT_EQ(all.find("ioerror"), std::string::npos) << all;
    } else {
      EXPECT_NE(all.find("ioerror Connection with partner closed"), std::string::npos) << all;
    }
    Result info = s.Zq("alice", {"info"});
    EXPECT_EQ(info.status, 0) << mode << ": " << info.err;
    EXPECT_TRUE(s.Processes().size() >= 1u) << mode;
  }
}

// Each thread mode starts, serves and stops with its messages, status 0
// and no process left; -q suppresses the messages.
TEST(ZqdServe, ThreadModesStartServeAndStop) {
  struct {
    const char *mode;
    bool quiet;
    const char *more;
  } cases[] = {{"fork", false, nullptr},
               {"single", false, nullptr},
               {"daemon", false, nullptr},
               {"fork", true, nullptr},
               // -f wins over -d: the started process itself serves.
               {"single", false, "-d"}};
  for (auto &c : cases) {
    ServerOptions o;
    o.mode = c.mode;
    if (c.quiet) o.args = {"-q"};
    if (c.more) o.args.push_back(c.more);
    ZqServer s(o);
    ASSERT_TRUE(s.Started()) << c.mode << s.Err();
    Result a = s.Zq("alice", {"help", "simple"});
    Result b = s.Zq("bob", {"info"});
    if (std::string(c.mode) == "single") {
      EXPECT_EQ(s.Processes().size(), 1u) << c.mode;
    }
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.out.find("User name: bob\n"), std::string::npos) << b.out;
    EXPECT_EQ(s.Stop(), 0) << c.mode;
    EXPECT_TRUE(s.NoneLeft()) << c.mode;
    // Clients that end their connections properly leave nothing in the log.
    EXPECT_EQ(s.Err(), "") << c.mode;
    std::string out = s.Out();
    if (c.quiet) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(out, "Ostrand Server starting...\nOstrand Server stopped...\n") << c.mode;
    }
  }
}

// -i: one connection on standard input and output, nothing printed on it
// but the protocol, no start line in the log.
TEST(ZqdServe, InetdServesOneConnectionQuietly) {
  ZqServer s;
  ASSERT_TRUE(s.Terminate() == 0);
  std::string server =
      "rsh:" + zqsys::ZqdPath() + " -i -r " + s.Root() + " -v server=1 -L " + s.P("ilog");
  int status = 0;
  Lines out = peertest::RunClient(
      server, Command() + std::vector<std::string>{"invoke", "user-info", "dispatch", "release2"},
      &status, {"-q"});
  std::string all = Join(out);
  EXPECT_EQ(status, 0) << all;
  EXPECT_NE(all.find("User\\x20name:\\x20alice"), std::string::npos) << all;
  EXPECT_EQ(testutil::Slurp(s.P("ilog")).find("server starting"), std::string::npos);
}

}  // namespace

namespace {

// Accepts that keep failing (no descriptor left for the connection) end
// the server after the twelfth in a row, with status 1 and each failure
// logged.
TEST(ZqdServe, TwelveHandshakeFailuresEndTheServer) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  // A first connection is served: the count starts at 0.
  ASSERT_EQ(s.Zq("alice", {"info"}).status, 0);
  int open = 0;
  DIR *d = opendir(("/proc/" + std::to_string(s.Pid()) + "/fd").c_str());
  ASSERT_NE(d, nullptr);
  while (dirent *ent = readdir(d))
    if (ent->d_name[0] != '.') open++;
  closedir(d);
  std::string limit = std::to_string(open - 1);
  int st = 0;
  testutil::Shell("prlimit --pid " + std::to_string(s.Pid()) + " --nofile=" + limit + ":" + limit,
                  &st);
  ASSERT_EQ(st, 0);
  int fd = peertest::RawConnect(s.Port());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(s.WaitGone(), 1);
  close(fd);
  std::string err = s.Err();
  int n = 0;
  for (size_t p = err.find("Handshake failed."); p != std::string::npos;
       p = err.find("Handshake failed.", p + 1))
    n++;
  EXPECT_EQ(n, 12) << err;
  EXPECT_NE(err.find("accept"), std::string::npos) << err;
}

}  // namespace

namespace {

// Peers that reset their connection before the greeting reaches them fail
// only their own handshake: each is logged, and however many come in a
// row the server goes on serving (only failing accepts end it).
TEST(ZqdServe, PeersResettingBeforeTheGreetingNeverStopTheServer) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  auto failures = [&s] {
    std::string err = s.Err();
    int n = 0;
    for (size_t p = err.find("Handshake failed."); p != std::string::npos;
         p = err.find("Handshake failed.", p + 1))
      n++;
    return n;
  };
  // Batches within the queue of accepts, each reset while the server is
  // stopped, so that none of them gets its greeting.
  for (int batch = 1; batch <= 3; batch++) {
    ASSERT_EQ(kill(s.Pid(), SIGSTOP), 0);
    for (int i = 0; i < 5; i++) {
      int fd = peertest::RawConnect(s.Port());
      ASSERT_GE(fd, 0);
      struct linger l = {1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      close(fd);
    }
    ASSERT_EQ(kill(s.Pid(), SIGCONT), 0);
    for (int i = 0; i < 3000 && failures() < 5 * batch && !s.Processes().empty(); i++)
      usleep(10000);
  }
  EXPECT_EQ(failures(), 15) << s.Err();
  Result info = s.Zq("alice", {"info"});
  EXPECT_EQ(info.status, 0) << info.err << s.Err();
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace
