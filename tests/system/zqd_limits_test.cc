// zqd under hostile clients: what one connection can make its process hold
// (a huge message, a first message that never completes) and many clients
// connecting at once. Real zqd processes on loopback, raw sockets and zq.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <ctime>
#include <string>
#include <vector>

#include "system/zqfixture.h"

namespace {

using peertest::Message;
using peertest::Var;
using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

#if defined(__SANITIZE_ADDRESS__)
const bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool kSanitized = true;
#else
const bool kSanitized = false;
#endif
#else
const bool kSanitized = false;
#endif

// A field of /proc/PID/status in kB ("VmHWM", "VmRSS"); -1 when unreadable.
long StatusKb(pid_t pid, const std::string &field) {
  std::string s = testutil::Slurp("/proc/" + std::to_string(pid) + "/status");
  size_t p = s.find("\n" + field + ":");
  if (p == std::string::npos) return -1;
  return atol(s.c_str() + p + field.size() + 2);
}

// The server's connection processes: every process of it but the first.
std::vector<pid_t> Children(const ZqServer &s) {
  std::vector<pid_t> kids;
  for (pid_t p : s.Processes())
    if (p != s.Pid()) kids.push_back(p);
  return kids;
}

// Polls until the server has exactly n connection processes, for at most
// two minutes (a slow machine only makes it take longer).
bool WaitChildren(const ZqServer &s, size_t n) {
  timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (Children(s).size() == n) return true;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > 120) return false;
    usleep(100000);
  }
}

// Raises the soft limit on open files to the hard one; answers the limit.
long RaiseFileLimit() {
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 256;
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
  getrlimit(RLIMIT_NOFILE, &rl);
  return rl.rlim_cur == RLIM_INFINITY ? 1L << 20 : (long)rl.rlim_cur;
}

size_t Count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) n++;
  return n;
}

// A command as zq sends it: the usual variables and user-info, then the
// final release.
std::string InfoCommand() {
  return Message(Var("client", "alice-ws") + Var("cwd", "/tmp") + Var("os", "UNIX") +
                 Var("user", "alice") + Var("func", "user-info")) +
         Message(Var("func", "release2"));
}

// The session is served still; then the server stops and leaves nothing.
void ExpectServedThenStop(ZqServer &s, int session) {
  peertest::WriteAll(session, InfoCommand());
  std::string answer = peertest::ReadAll(session);
  close(session);
  EXPECT_NE(answer.find("Server address: "), std::string::npos) << zqsys::Esc(answer);
  EXPECT_EQ(s.Stop(), 0);
  EXPECT_TRUE(s.NoneLeft());
}

// A message larger than the bound is refused by its header: the process
// never holds it, the client is told why, the log says so, and others are
// served meanwhile. A real zq sending an oversized form gets the same.
TEST(ZqdLimits, AHugeMessageIsRefusedBeforeItIsHeld) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  const uint32_t size = 200u << 20;
  int fd = peertest::RawConnect(s.Port());
  ASSERT_GE(fd, 0);
  std::string piece(1 << 20, 'x');
  peertest::WriteAll(fd, peertest::Header(size) + piece);
  ASSERT_TRUE(WaitChildren(s, 1));
  pid_t child = Children(s)[0];

  Result info = s.Zq("bob", {"info"});
  EXPECT_EQ(info.status, 0) << info.err;

  // All but the last byte: the process reads on and holds none of it.
  for (uint32_t sent = piece.size(); sent < size - 1;) {
    uint32_t n = size - 1 - sent < piece.size() ? size - 1 - sent : (uint32_t)piece.size();
    peertest::WriteAll(fd, piece.substr(0, n));
    sent += n;
  }
  long hwm = StatusKb(child, "VmHWM");
  EXPECT_GT(hwm, 0);
  EXPECT_LT(hwm, 100 * 1024) << "a connection process grew to " << hwm << " kB";
  peertest::WriteAll(fd, "x");
  std::string answer = peertest::ReadAll(fd);
  close(fd);
  const std::string refusal =
      "RpcTransport: message of 209715200 bytes refused; messages may hold at most 67108864 bytes.";
  EXPECT_NE(answer.find(refusal), std::string::npos) << zqsys::Esc(answer);
  EXPECT_NE(answer.find("client-OutputError"), std::string::npos) << zqsys::Esc(answer);
  EXPECT_NE(s.Err().find(refusal), std::string::npos) << s.Err();

  // Just within the bound passes the transport (and fails as a message
  // without func); one byte more is refused.
  struct {
    uint32_t size;
    bool refused;
  } edges[] = {{64u << 20, false}, {(64u << 20) + 1, true}};
  for (auto &c : edges) {
    fd = peertest::RawConnect(s.Port());
    ASSERT_GE(fd, 0);
    peertest::WriteAll(fd, peertest::Header(c.size) + std::string(c.size, 'y'));
    answer = peertest::ReadAll(fd);
    close(fd);
    EXPECT_EQ(answer.find("bytes refused") != std::string::npos, c.refused) << c.size;
  }

  // zq reading a form of 80 MB from its input.
  std::string form = "Change: new\n\nDescription:\n";
  std::string line = "\t" + std::string(70, 'd') + "\n";
  while (form.size() < (80u << 20)) form += line;
  Result big = s.Zq("alice", {"change", "-i"}, form);
  EXPECT_NE(big.status, 0);
  EXPECT_NE((big.out + big.err).find("bytes refused; messages may hold at most 67108864 bytes."),
            std::string::npos)
      << big.out << big.err;
  Result changes = s.Zq("alice", {"changes"});
  EXPECT_EQ(changes.status, 0) << changes.err;
  EXPECT_EQ(changes.out, "");

  EXPECT_EQ(s.Stop(), 0);
  EXPECT_TRUE(s.NoneLeft());
}

// A session that sent one big message and then waits between its commands
// holds no more than a small one's process: the room of the message goes
// back before the wait.
TEST(ZqdLimits, ASessionWaitingAfterABigMessageGivesItsRoomBack) {
  // The sanitizer keeps freed memory in quarantine: the room given back
  // stays resident there.
  if (kSanitized) GTEST_SKIP() << "freed memory stays resident under the sanitizer";
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  int fd = peertest::RawConnect(s.Port());
  ASSERT_GE(fd, 0);
  // A first message, then user-info with 60 MB of a variable no command reads.
  peertest::WriteAll(
      fd, Message(Var("func", "protocol")) +
              Message(Var("pad", std::string(60u << 20, 'p')) + Var("client", "alice-ws") +
                      Var("cwd", "/tmp") + Var("os", "UNIX") + Var("user", "alice") +
                      Var("func", "user-info")));
  std::string answer;
  while (answer.find("Server address: ") == std::string::npos) {
    std::string more = peertest::ReadN(fd, 1);
    if (more.empty()) break;
    answer += more;
  }
  ASSERT_NE(answer.find("Server address: "), std::string::npos) << zqsys::Esc(answer);
  ASSERT_TRUE(WaitChildren(s, 1));
  pid_t child = Children(s)[0];
  EXPECT_GT(StatusKb(child, "VmHWM"), 60 * 1024);
  // The process sleeps waiting for the next command once it gave the room back.
  long rss = 0;
  for (int i = 0; i < 1200; i++) {
    rss = StatusKb(child, "VmRSS");
    if (rss < 20 * 1024) break;
    usleep(100000);
  }
  EXPECT_LT(rss, 20 * 1024) << "a waiting session's process holds " << rss << " kB";

  peertest::WriteAll(fd, Message(Var("func", "release2")));
  peertest::ReadAll(fd);
  close(fd);
  EXPECT_EQ(s.Stop(), 0);
  EXPECT_TRUE(s.NoneLeft());
}

// Connections that never complete a first message are closed once the
// first-message wait (ZQFIRSTWAIT) has passed, and logged; a client is
// served meanwhile, and a session idle between its commands goes on.
TEST(ZqdLimits, IdleConnectionsAreClosedAfterTheFirstMessageWait) {
  long limit = RaiseFileLimit();
  size_t want = kSanitized ? 200 : 1000;
  size_t n = limit - 64 < (long)want ? (size_t)(limit - 64) : want;
  ServerOptions o;
  o.env = {"ZQFIRSTWAIT=2"};
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();

  // A session whose first message came at once, idle past the wait.
  int session = peertest::RawConnect(s.Port());
  ASSERT_GE(session, 0);
  peertest::WriteAll(session, Message(Var("func", "protocol")));

  std::vector<int> idle;
  for (size_t i = 0; i < n; i++) {
    int fd = peertest::RawConnect(s.Port());
    if (fd < 0) break;
    peertest::WriteAll(fd, std::string(1, '\0'));
    idle.push_back(fd);
  }
  EXPECT_EQ(idle.size(), n);
  Result info = s.Zq("alice", {"info"});
  EXPECT_EQ(info.status, 0) << info.err;
  long rss = 0, hwm = 0;
  for (pid_t p : Children(s)) {
    long r = StatusKb(p, "VmRSS"), h = StatusKb(p, "VmHWM");
    if (r > 0) rss += r;
    if (h > hwm) hwm = h;
  }
  EXPECT_LT(hwm, 100 * 1024) << "largest connection process " << hwm << " kB";

  // Every idle connection is closed by the server; the session's stays.
  bool gone = WaitChildren(s, 1);
  EXPECT_TRUE(gone) << Children(s).size() << " connection processes left, " << rss << " kB before";
  size_t closed = 0;
  for (int fd : idle) {
    // Closed: the greeting, then the end of the stream.
    if (gone) closed += peertest::ReadAll(fd).size() > 0;
    close(fd);
  }
  if (gone) {
    EXPECT_EQ(closed, idle.size());
  }
  std::string log = s.Err();
  EXPECT_GE(Count(log, "closed: no complete message within 2 seconds."), idle.size())
      << log.substr(0, 2000);

  // The session sent its first message in time: it is served still.
  ExpectServedThenStop(s, session);
}

// After its first message a connection may wait between commands as long
// as it likes, but a message once begun must keep arriving: one that stops
// after a byte of its header or part of its body is closed and logged.
TEST(ZqdLimits, AMessageThatStopsArrivingIsClosedAfterTheWait) {
  ServerOptions o;
  o.env = {"ZQFIRSTWAIT=2"};
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  const std::string first = Message(Var("func", "protocol"));
  const std::string body = Var("pad", std::string(200000, 'p')) + Var("func", "protocol");
  const std::string begun[] = {std::string(1, '\0'), peertest::Header(body.size()),
                               peertest::Header(body.size()) + body.substr(0, 100000)};
  std::vector<int> stopped;
  for (const std::string &part : begun) {
    int fd = peertest::RawConnect(s.Port());
    ASSERT_GE(fd, 0);
    peertest::WriteAll(fd, first + part);
    stopped.push_back(fd);
  }
  int session = peertest::RawConnect(s.Port());
  ASSERT_GE(session, 0);
  peertest::WriteAll(session, first);

  // Each stopped one is closed and logged; the waiting session stays.
  const std::string closed = "closed: the rest of a message did not arrive within 2 seconds.";
  for (int i = 0; i < 1200 && Count(s.Err(), closed) < 3; i++) usleep(100000);
  EXPECT_EQ(Count(s.Err(), closed), 3u) << s.Err();
  EXPECT_TRUE(WaitChildren(s, 1)) << Children(s).size() << " connection processes";
  for (int fd : stopped) close(fd);
  ExpectServedThenStop(s, session);
}

// The listen queue holds a burst of 200 connections while the server does
// not accept (a backlog of 10 would leave most of them unanswered), and
// every one of them is then served.
TEST(ZqdLimits, TwoHundredClientsConnectingAtOnceAreAllServed) {
  RaiseFileLimit();
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  const int n = 200;
  ASSERT_EQ(kill(s.Pid(), SIGSTOP), 0);
  std::vector<int> fds;
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons((uint16_t)s.Port());
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < n; i++) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    int r = connect(fd, (sockaddr *)&sa, sizeof sa);
    ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << strerror(errno);
    fds.push_back(fd);
  }
  // Connected means the kernel queued it for the stopped server, which it
  // does up to the backlog, capped by the kernel's own setting.
  int cap = SOMAXCONN;
  int sysmax = atoi(testutil::Slurp("/proc/sys/net/core/somaxconn").c_str());
  if (sysmax > 0 && sysmax < cap) cap = sysmax;
  const int expect = cap + 1 < n ? cap + 1 : n;
  int connected = 0;
  for (int round = 0; round < 200 && connected < expect; round++) {
    connected = 0;
    for (int fd : fds) {
      pollfd pf = {fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      if (poll(&pf, 1, 0) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && !err)
        connected++;
    }
    if (connected < expect) usleep(50000);
  }
  kill(s.Pid(), SIGCONT);
  EXPECT_GE(connected, expect);

  for (int fd : fds) {
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    peertest::WriteAll(fd, InfoCommand());
  }
  int served = 0;
  for (int fd : fds) {
    served += peertest::ReadAll(fd).find("Server address: ") != std::string::npos;
    close(fd);
  }
  EXPECT_EQ(served, n);
  EXPECT_EQ(s.Stop(), 0);
  EXPECT_TRUE(s.NoneLeft());
}

}  // namespace
