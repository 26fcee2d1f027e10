// Two real processes on 127.0.0.1: tests/tools/rpcpeer listening, and
// rpcpeer (or a raw socket) connecting.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/peerproc.h"

using peertest::Child;
using peertest::Listener;
using peertest::Message;
using peertest::RunClient;
using peertest::Var;

namespace {

using Lines = std::vector<std::string>;

// The clients below begin with "one" to read the server's greeting: a
// socket closed with unread input is reset, and the reset can destroy what
// the server has not read yet.

int Count(const Lines &lines, const std::string &prefix) {
  int n = 0;
  for (auto &l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) n++;
  return n;
}

int CountIn(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

// Children of pid that are zombies (finished and not collected).
int Zombies(pid_t parent) {
  int n = 0;
  DIR *d = opendir("/proc");
  while (dirent *de = d ? readdir(d) : nullptr) {
    std::ifstream f(std::string("/proc/") + de->d_name + "/stat");
    std::string stat;
    if (!std::getline(f, stat)) continue;
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid);
    if (ppid == parent && state == 'Z') n++;
  }
  if (d) closedir(d);
  return n;
}

// True while pid runs (not yet ended, zombie or gone).
bool Alive(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(RpcPeer, CallsAcrossProcesses) {
  Listener srv({"-n", "1", "-P", "xfiles=4"}, {"dispatch"});
  ASSERT_GT(srv.port, 0);
  int st;
  Lines c = RunClient(srv.Address(),
                      {"set", "a=1", "set", "b=two words", "arg", "p", "invoke", "hello", "release",
                       "one", "protocol", "xfiles", "protocol", "server"},
                      &st, {"-P", "client=51"});
  EXPECT_EQ(st, 0);
  EXPECT_EQ(c, (Lines{"conn pid=" + c[0].substr(9), "recv xfiles=4 func=protocol",
                      "protocol xfiles=4", "protocol server (none)", "done"}));
  Lines s = srv.child->Rest();
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(s[1], "recv client=51 func=protocol");
  EXPECT_EQ(s[2], "recv a=1 b=two\\x20words func=hello =p");
  EXPECT_EQ(s[3], "done");
  EXPECT_EQ(srv.child->Wait(), 0);
}

// The server side drives a callback that the client answers with -r.
TEST(RpcPeer, RepliesToCallbacks) {
  Listener srv({"-n", "1", "-q"}, {"one", "set", "data=Question?", "set", "confirm=dm-Answer",
                                   "invoke", "client-Prompt", "one", "release"});
  int st;
  Lines c = RunClient(srv.Address(), {"dispatch"}, &st, {"-q", "-r", "client-Prompt:data=yes"});
  EXPECT_EQ(st, 0);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[1], "recv data=Question? confirm=dm-Answer func=client-Prompt");
  Lines s = srv.child->Rest();
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[1], "recv confirm=dm-Answer data=yes func=dm-Answer");
}

TEST(RpcPeer, GreetingOfAServerByteForByte) {
  Listener srv({"-n", "1", "-P", "xfiles=4", "-P", "server=3", "-P", "server2=11"}, {"dispatch"});
  int fd = peertest::RawConnect(srv.port);
  ASSERT_GE(fd, 0);
  std::string expect = Message(Var("xfiles", "4") + Var("server", "3") + Var("server2", "11") +
                               Var("func", "protocol"));
  EXPECT_EQ(peertest::ReadN(fd, expect.size()), expect);
  peertest::WriteAll(fd, Message(Var("func", "release")));
  EXPECT_EQ(peertest::ReadAll(fd), "");  // the server closes without more
  close(fd);
  EXPECT_EQ(srv.child->Wait(), 0);
}

TEST(RpcPeer, DuplexStreamingDoesNotStall) {
  Listener srv({"-n", "1", "-q"}, {"dispatch"});
  std::vector<std::string> actions;
  for (int i = 0; i < 40; i++) {
    actions.insert(actions.end(),
                   {"big", "data=500", "set", "i=" + std::to_string(i), "duplex", "w"});
  }
  actions.insert(actions.end(), {"flush", "release"});
  int st;
  Lines c = RunClient(srv.Address(), actions, &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(c.back(), "done");
  Lines s = srv.child->Rest();
  EXPECT_EQ(Count(s, "recv data=0123456789"), 40);
  EXPECT_EQ(Count(s, "ioerror"), 0);
}

TEST(RpcPeer, CompressionBothWays) {
  // The server answers the client's compressed call with one of its own.
  Listener srv({"-n", "1", "-q"}, {"one", "one", "one", "set", "b=2", "big", "data=3000", "invoke",
                                   "back", "release"});
  int st;
  Lines c = RunClient(srv.Address(),
                      {"compress", "set", "a=1", "big", "data=5000", "invoke", "hello", "dispatch"},
                      &st, {"-q"});
  EXPECT_EQ(st, 0);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[1].substr(0, 24), "recv b=2 data=0123456789");
  EXPECT_EQ(c[1].size(), std::string("recv b=2 data= func=back").size() + 3000);
  Lines s = srv.child->Rest();
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[1].substr(0, 24), "recv a=1 data=0123456789");
  EXPECT_EQ(s[1].size(), std::string("recv a=1 data= func=hello").size() + 5000);
  EXPECT_EQ(Count(s, "ioerror"), 0);
}

// A partner that does not speak the protocol, or stops in the middle of
// a message, ends only its own connection; the forking server goes on.
TEST(RpcPeer, BadPartnersEndOnlyTheirConnection) {
  Listener srv({"-m", "multi", "-q"}, {"dispatch"});
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {std::string("\x00\x01\x00\x00\x00garbage", 12),
       "ioerror RpcTransport: partner is not a Ostrand client/server."},
      {Message(Var("func", "f")).substr(0, 9), "ioerror RpcTransport: partial message read"},
  };
  for (auto &c : cases) {
    int fd = peertest::RawConnect(srv.port);
    ASSERT_GE(fd, 0);
    peertest::WriteAll(fd, c.bytes);
    shutdown(fd, SHUT_WR);
    peertest::ReadAll(fd);
    close(fd);
    Lines l = srv.child->Until("done");
    EXPECT_EQ(Count(l, c.error), 1) << c.error;
    EXPECT_EQ(Count(l, "ioerror Connection with partner closed unexpectedly."), 1);
  }
  Lines ok = RunClient(srv.Address(), {"one", "set", "n=1", "invoke", "still", "release"}, nullptr,
                       {"-q"});
  EXPECT_EQ(ok.back(), "done");
  Lines l = srv.child->Until("done");
  EXPECT_EQ(Count(l, "recv n=1 func=still"), 1);
  kill(srv.child->pid, SIGTERM);
  EXPECT_EQ(srv.child->Until("stopped").back(), "stopped");
  EXPECT_EQ(srv.child->Wait(), 0);
}

TEST(RpcPeer, ForkPerConnectionReapsAndReportsASignalOnce) {
  Listener srv({"-m", "multi", "-q"}, {"dispatch"});
  pid_t leader = srv.child->pid;

  // A normal connection, then one whose child is killed by SIGKILL.
  RunClient(srv.Address(), {"one", "invoke", "x", "release"}, nullptr, {"-q"});
  std::string first = srv.child->Line();  // conn pid=...
  srv.child->Until("done");
  RunClient(srv.Address(), {"one", "invoke", "peer-Kill", "release"}, nullptr, {"-q"});
  std::string killed = srv.child->Line();
  ASSERT_EQ(killed.compare(0, 9, "conn pid="), 0);
  std::string killedPid = killed.substr(9);
  // The client does not wait for the child to die; wait for it here, so that
  // the leader's reaper (not its final Reap) is what collects it.
  for (int i = 0; i < 2000 && Alive(atoi(killedPid.c_str())); i++) usleep(10000);
  // The next connection makes the leader write what its reaper noted.
  RunClient(srv.Address(), {"one", "invoke", "y", "release"}, nullptr, {"-q"});
  srv.child->Until("done");

  // A child that just exited is a zombie until the leader's reaper runs.
  int zombies = 0;
  for (int i = 0; i < 2000 && (zombies = Zombies(leader)); i++) usleep(10000);
  EXPECT_EQ(zombies, 0);
  kill(leader, SIGTERM);
  Lines rest = srv.child->Rest();
  EXPECT_EQ(rest.back(), "stopped");
  EXPECT_EQ(srv.child->Wait(), 0);
  std::string err = srv.child->Err();
  EXPECT_EQ(CountIn(err, "exited on a signal!"), 1) << err;
  EXPECT_EQ(CountIn(err, "Process " + killedPid + " exited on a signal!"), 1) << err;
  // A cancel is no accept failure.
  EXPECT_EQ(CountIn(err, "accept"), 0) << err;
  EXPECT_EQ(Count(rest, "error"), 0);
}

TEST(RpcPeer, SingleModeServesOneAfterAnother) {
  Listener srv({"-n", "2", "-q"}, {"dispatch"});
  pid_t leader = srv.child->pid;
  RunClient(srv.Address(), {"one", "invoke", "a", "release"}, nullptr, {"-q"});
  RunClient(srv.Address(), {"one", "invoke", "b", "release"}, nullptr, {"-q"});
  Lines s = srv.child->Rest();
  EXPECT_EQ(s, (Lines{"conn pid=" + std::to_string(leader), "recv func=a", "done",
                      "conn pid=" + std::to_string(leader), "recv func=b", "done", "stopped"}));
}

TEST(RpcPeer, DaemonLeadsItsOwnGroup) {
  Child launcher({peertest::PeerPath(), "-l", "-m", "daemon", "-q", "127.0.0.1:0", "dispatch"});
  std::string l = launcher.Line();
  ASSERT_EQ(l.compare(0, 10, "listening "), 0);
  int port = atoi(l.c_str() + l.rfind(':') + 1);
  EXPECT_EQ(launcher.Wait(), 0);  // the launcher exits at once
  std::string d = launcher.Line();
  int pid = 0, pgid = 0;
  ASSERT_EQ(sscanf(d.c_str(), "daemon pid=%d pgid=%d", &pid, &pgid), 2) << d;
  EXPECT_EQ(pid, pgid);
  EXPECT_NE(pid, getpgrp());

  Lines c = RunClient("127.0.0.1:" + std::to_string(port), {"one", "invoke", "hi", "release"},
                      nullptr, {"-q"});
  EXPECT_EQ(c.back(), "done");
  Lines s = launcher.Until("done");
  std::string all;
  for (auto &x : s) all += x + "|";
  EXPECT_EQ(Count(s, "recv func=hi"), 1)
      << all << " client: " << c[0] << " err: " << launcher.Err();
  kill(pid, SIGTERM);
  EXPECT_EQ(launcher.Until("stopped").back(), "stopped");
}

TEST(RpcPeer, CancelFromAConnectionChildStopsTheLeader) {
  Listener srv({"-m", "multi", "-q"}, {"dispatch"});
  RunClient(srv.Address(), {"one", "invoke", "peer-Cancel", "invoke", "after", "release"}, nullptr,
            {"-q"});
  Lines s = srv.child->Rest();
  // The child signals the leader, which stops accepting and ends in order.
  std::string all;
  for (auto &x : s) all += x + "|";
  EXPECT_EQ(Count(s, "recv func=peer-Cancel"), 1) << all << " err: " << srv.child->Err();
  EXPECT_EQ(s.back(), "stopped");
  EXPECT_EQ(srv.child->Wait(), 0);
}

}  // namespace

namespace {

// The command end point: the connecting peer starts the serving peer with
// a socket pair as its standard input and output. The server's own output
// goes to standard error (here the client's), never into the stream.
TEST(RpcPeer, ConversationWithAStartedCommand) {
  std::string server = "rsh:" + peertest::PeerPath() + " -l -q rsh one one release";
  Child client({peertest::PeerPath(), "-q", server, "set", "a=1", "invoke", "hello", "dispatch"});
  Lines out = client.Rest();
  EXPECT_EQ(client.Wait(), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], "done");
  // Printed by the server before it released the client.
  EXPECT_NE(client.Err().find("recv a=1 func=hello\n"), std::string::npos) << client.Err();
}

}  // namespace
