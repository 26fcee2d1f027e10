// The system-test harness: a real zqd on a free 127.0.0.1 port with a fresh
// root in a temporary directory, driven by the real zq and by the raw RPC
// peer (tests/tools/rpcpeer), and stopped with every process of it gone.
//
//   zqsys::ZqServer s;                       // fork per connection, fixture loaded
//   ASSERT_TRUE(s.Started()) << s.Err();
//   zqsys::Result r = s.Zq("alice", {"info"});  // as alice, client alice-ws, in its root
//   EXPECT_EQ(r.status, 0);
//   EXPECT_EQ(s.Stop(), 0);                  // zq admin stop as the super user
//   EXPECT_TRUE(s.NoneLeft());
//
// The standard fixture, replayed into the root with zqd -jr before the
// server starts (FixtureRows below; at the current upgrade level): users admin (super), alice and
// bob, none with a password; a local depot "depot"; clients alice-ws and bob-ws owned by their
// users, each rooted in a workspace directory of its own (Workspace(client)) with the view
// //depot/... //CLIENT/...; protections "write user * * //..." and "super user admin * //...". A
// test states only what it changes: ServerOptions::rows adds journal lines to the fixture (UserRow,
// ProtectRow and ClientRows make the usual ones; JournalWord quotes a text), ServerOptions::args
// adds zqd options.
//
// Also: Peer(actions) runs rpcpeer against the server (hostile or exact
// conversations; "-c PASSWORD" answers a challenge); Stop(password) for a
// super user with a password; Terminate() stops with SIGTERM; Load(rows)
// replays more rows while the server runs; Out() and Err() are zqd's
// standard output and error (its log unless -L is given). Packed (and
// PackedHave, PackedWorking) builds table rows for rpcpeer's setx;
// KillWriteEnv(plan) goes in ServerOptions::env for crash and full-disk
// tests.
//
// Every process the server starts carries the root's path in its command
// line, so NoneLeft (no such process remains) holds in every thread mode,
// the daemon's too. Set TZ=UTC in the tests (CTest does).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/peerproc.h"
#include "md5.h"
#include "testutil.h"

namespace zqsys {

inline std::string ZqdPath() {
  return std::string(ZQ_BINARY_DIR) + "/server/zqd";
}
inline std::string ZqPath() {
  return std::string(ZQ_BINARY_DIR) + "/client/zq";
}

// What a program did: its exit status (128 + signal when killed) and its
// standard output and error.
struct Result {
  int status = -1;
  std::string out, err;
};

// A text as a journal word: in at signs, each at sign doubled.
inline std::string JournalWord(const std::string &s) {
  std::string w = "@";
  for (char c : s) {
    w += c;
    if (c == '@') w += '@';
  }
  return w + "@";
}

// Lines joined, each ended by a newline.
inline std::string Join(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &l : v) s += l + "\n";
  return s;
}

// Text as rpcpeer prints a value: blanks, controls, backslashes and
// high bytes as \xNN.
inline std::string Esc(const std::string &s) {
  std::string o;
  char buf[8];
  for (unsigned char c : s) {
    if (c > 0x20 && c < 0x7f && c != '\\') {
      o += (char)c;
    } else {
      snprintf(buf, sizeof buf, "\\x%02x", c);
      o += buf;
    }
  }
  return o;
}

// Bytes in hexadecimal, as rpcpeer's setx takes a value.
inline std::string Hex(const std::string &bytes) {
  std::string hex;
  char b[3];
  for (unsigned char c : bytes) {
    snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}

// A table row in its packed form, field by field: a text ends in a NUL,
// an integer is four bytes low first, a byte field (an action, a how) one
// byte.
struct Packed {
  std::string bytes;
  Packed &S(const std::string &v) {
    bytes += v + std::string(1, '\0');
    return *this;
  }
  Packed &I(int v) {
    for (int i = 0; i < 4; i++) bytes += (char)((v >> (8 * i)) & 0xff);
    return *this;
  }
  Packed &B(int v) {
    bytes += (char)v;
    return *this;
  }
  Packed &Zeros(int n) {
    bytes += std::string((size_t)n, '\0');
    return *this;
  }
  std::string Hex() const { return zqsys::Hex(bytes); }
};

// A db.have row (type 0) for setx.
inline std::string PackedHave(const std::string &cfile, const std::string &dfile, int rev) {
  return Packed().S(cfile).S(dfile).I(rev).I(0).Hex();
}

// A db.working row for setx: action 0 add, 1 edit, 2 delete ...; type,
// change, modification time and lock 0.
inline std::string PackedWorking(const std::string &cfile, const std::string &dfile,
                                 const std::string &client, const std::string &user, int hrev,
                                 int wrev, int action) {
  return Packed()
      .S(cfile)
      .S(dfile)
      .S(client)
      .S(user)
      .I(hrev)
      .I(wrev)
      .I(0)
      .B(action)
      .I(0)
      .I(0)
      .I(0)
      .Hex();
}

// In a child about to exec: no descriptor of the test leaks into it (a
// long-lived server holding a pipe's end would keep its reader waiting).
inline void CloseFrom(int first) {
  for (int fd = first; fd < 1024; fd++) close(fd);
}

// Runs argv with exactly the environment env, in directory cwd, with
// input on its standard input; waits for it.
inline Result Exec(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                   const std::string &cwd, const std::string &input = "") {
  testutil::TempDir io;
  std::string in = io.P("in"), out = io.P("out"), err = io.P("err");
  testutil::Spit(in, input);
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd0 = open(in.c_str(), O_RDONLY);
    int fd1 = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fd2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd0, 0);
    dup2(fd1, 1);
    dup2(fd2, 2);
    CloseFrom(3);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char *> a, e;
    for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    for (const auto &s : env) e.push_back(const_cast<char *>(s.c_str()));
    e.push_back(nullptr);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  Result r;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = testutil::Slurp(out);
  r.err = testutil::Slurp(err);
  return r;
}

// The password digest a user row stores: 32 upper-case hex digits of the
// MD5 of the password; empty for none.
inline std::string PasswordDigest(const std::string &password) {
  if (password.empty()) return "";
  MD5 m;
  m.Update(StrRef(password.data(), (int)password.size()));
  StrBuf hex;
  m.Final(hex);
  return std::string(hex.Text(), hex.Length());
}

// A journal line for a user (e-mail user@test, full name the name), with
// a password when one is given.
inline std::string UserRow(const std::string &user, const std::string &password = "") {
  return "pv 2 @db.user@ " + JournalWord(user) + " " + JournalWord(user + "@test") + " @@ 0 0 " +
         JournalWord(user) + " " + JournalWord(PasswordDigest(password)) + " \n";
}

// A journal line for protection line seq: perm (a right mask: 31 write,
// 127 super) for user on //... from every host.
inline std::string ProtectRow(int seq, const std::string &user, int perm) {
  return "pv 2 @db.protect@ " + std::to_string(seq) + " 0 " + JournalWord(user) + " @*@ " +
         std::to_string(perm) + " 0 @//...@ \n";
}

// Journal lines for a client workspace (type 'c', no host) of owner rooted
// at root, with the options word (0x20 compress, 0x04 allwrite ...) and
// the view //depot/... //CLIENT/...
inline std::string ClientRows(const std::string &client, const std::string &owner,
                              const std::string &root, int options = 0) {
  return "pv 1 @db.domain@ " + JournalWord(client) + " 99 @@ " + JournalWord(root) + " " +
         JournalWord(owner) + " 0 0 " + std::to_string(options) + " " +
         JournalWord("Workspace of " + owner + ".\n") + " \n" + "pv 0 @db.view@ " +
         JournalWord(client) + " 0 0 " + JournalWord("//" + client + "/...") + " @//depot/...@ \n";
}

// The standard fixture in the test's directory dir.
inline std::string FixtureRows(const std::string &dir) {
  // At this server's upgrade level: no upgrade runs at the first start.
  std::string rows = "pv 0 @db.counters@ @upgrade@ 2 \n";
  rows += UserRow("admin") + UserRow("alice") + UserRow("bob");
  rows += "pv 0 @db.depot@ @depot@ 0 @subdir@ @depot/...@ \n";
  // Every depot row has its domain row (type 'd'), as the depot form makes them.
  rows += "pv 1 @db.domain@ @depot@ 100 @@ @@ @admin@ 0 0 0 @Default depot@ \n";
  for (const std::string owner : {"alice", "bob"})
    rows += ClientRows(owner + "-ws", owner, dir + "/" + owner + "-ws");
  rows += ProtectRow(0, "*", 31) + ProtectRow(1, "admin", 127);
  return rows;
}

// The pids of live processes (zombies left out) whose command line holds
// `word` as whole arguments and starts with `program` (when not empty).
inline std::vector<pid_t> ProcessesNaming(const std::string &word,
                                          const std::string &program = "") {
  std::vector<pid_t> found;
  DIR *d = opendir("/proc");
  if (!d) return found;
  const std::string arg = std::string("\0", 1) + word + std::string("\0", 1);
  while (dirent *ent = readdir(d)) {
    pid_t p = atoi(ent->d_name);
    if (p <= 0) continue;
    std::string cmd = testutil::Slurp("/proc/" + std::string(ent->d_name) + "/cmdline");
    if (cmd.find(arg) == std::string::npos) continue;
    if (!program.empty() && cmd.compare(0, program.size(), program)) continue;
    // A zombie has finished; it only waits for its parent.
    std::string stat = testutil::Slurp("/proc/" + std::string(ent->d_name) + "/stat");
    size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
    found.push_back(p);
  }
  closedir(d);
  return found;
}

// The environment under which a process is killed at, or finds the disk
// full from, the write that the file plan names (tests/tools/killwrite.so:
// "N", "N full", "0" for none).
inline std::vector<std::string> KillWriteEnv(const std::string &plan) {
  return {"LD_PRELOAD=" + std::string(ZQ_BINARY_DIR) + "/tests/tools/killwrite.so",
          "ZQKILLPLAN=" + plan, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
}

struct ServerOptions {
  // "fork" (default), "single" (-f) or "daemon" (-d).
  std::string mode = "fork";
  // More zqd options, such as {"-v", "server=2", "-L", "log"}; a relative
  // log file lies in the root.
  std::vector<std::string> args;
  // Journal lines replayed after the fixture.
  std::string rows;
  // Load the standard fixture.
  bool fixture = true;
  // Start at once (else call Start).
  bool start = true;
  // More environment of zqd, such as a preloaded library and its settings.
  std::vector<std::string> env;
};

class ZqServer {
 public:
  explicit ZqServer(ServerOptions o = ServerOptions()) : opts(o) {
    root = tmp.P("root");
    mkdir(root.c_str(), 0700);
    if (opts.fixture) {
      for (const char *c : {"alice-ws", "bob-ws"}) mkdir(tmp.P(c).c_str(), 0700);
      Load(FixtureRows(tmp.Path()) + opts.rows);
    } else if (!opts.rows.empty()) {
      Load(opts.rows);
    }
    if (opts.start) Start();
  }

  ~ZqServer() { Kill(); }
  ZqServer(const ZqServer &) = delete;
  ZqServer &operator=(const ZqServer &) = delete;

  // Replays journal text into the root (the server may be running).
  void Load(const std::string &rows) {
    std::string ckp = tmp.P("load.jnl");
    testutil::Spit(ckp, rows);
    Result r = Exec({ZqdPath(), "-r", root, "-jr", ckp}, BaseEnv(), tmp.Path());
    EXPECT_EQ(r.status, 0) << "loading rows: " << r.err;
  }

  // Starts zqd and waits until it accepts connections. A port taken
  // between our probe and its listen is retried with another.
  bool Start() {
    for (int attempt = 0; attempt < 5 && !started; attempt++) {
      port = FreePort();
      std::vector<std::string> argv = {ZqdPath(), "-r", root, "-p",
                                       "127.0.0.1:" + std::to_string(port)};
      if (opts.mode == "single") argv.push_back("-f");
      if (opts.mode == "daemon") argv.push_back("-d");
      argv.insert(argv.end(), opts.args.begin(), opts.args.end());
      outPath = tmp.P("zqd.out");
      errPath = tmp.P("zqd.err");
      fflush(stdout);
      fflush(stderr);
      pid = fork();
      if (pid == 0) {
        int fd0 = open("/dev/null", O_RDONLY);
        int fd1 = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int fd2 = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd0, 0);
        dup2(fd1, 1);
        dup2(fd2, 2);
        CloseFrom(3);
        if (chdir(tmp.Path().c_str()) != 0) _exit(126);
        std::vector<char *> a, e;
        for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        std::vector<std::string> env = BaseEnv();
        env.insert(env.end(), opts.env.begin(), opts.env.end());
        for (const auto &s : env) e.push_back(const_cast<char *>(s.c_str()));
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
      }
      started = WaitReady();
      if (!started) {
        if (pid > 0) kill(pid, SIGKILL);
        Reap();
      }
    }
    return started;
  }

  bool Started() const { return started; }
  int Port() const { return port; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  const std::string &Root() const { return root; }
  const std::string &Dir() const { return tmp.Path(); }
  std::string P(const std::string &name) const { return tmp.P(name); }
  std::string Workspace(const std::string &client) const { return tmp.P(client); }
  // The pid zqd was started as (the daemon's parent with -d).
  pid_t Pid() const { return pid; }

  // What zqd wrote on its standard output and error so far.
  std::string Out() const { return testutil::Slurp(outPath); }
  std::string Err() const { return testutil::Slurp(errPath); }

  // zq as user with the given client (default: the user's fixture client),
  // in that client's workspace (or the test's directory), with the
  // password setting when given.
  Result Zq(const std::string &user, const std::vector<std::string> &args,
            const std::string &input = "", const std::string &client = "",
            const std::string &password = "") {
    std::string c = client.empty() ? user + "-ws" : client;
    std::string cwd = Workspace(c);
    struct stat st;
    if (stat(cwd.c_str(), &st) != 0) cwd = tmp.Path();
    std::vector<std::string> env = BaseEnv();
    env.push_back("ZQPORT=" + Address());
    env.push_back("ZQUSER=" + user);
    env.push_back("ZQCLIENT=" + c);
    env.push_back("PWD=" + cwd);
    if (!password.empty()) env.push_back("ZQPASSWD=" + password);
    std::vector<std::string> argv = {ZqPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Exec(argv, env, cwd, input);
  }

  // rpcpeer connecting to the server with the actions (see its source);
  // its output lines and, in status, its exit status.
  std::vector<std::string> Peer(const std::vector<std::string> &actions, int *status = nullptr,
                                const std::vector<std::string> &opts = {"-q"}) {
    return peertest::RunClient(Address(), actions, status, opts);
  }

  // Stops the server with "zq admin stop" as the super user (with its
  // password, when it has one) and waits until every process of it is
  // gone. Answers zqd's exit status (for -d the daemon's is not ours to
  // collect: 0 once it is gone), or -1 when something stayed.
  int Stop(const std::string &password = "") {
    if (!started) return -1;
    Result r = Zq("admin", {"admin", "stop"}, "", "", password);
    EXPECT_EQ(r.status, 0) << "admin stop: " << r.out << r.err;
    if (r.status != 0) Terminate();
    return WaitGone();
  }

  // Stops the server with SIGTERM (fork and daemon modes) and waits as
  // Stop does.
  int Terminate() {
    if (!started) return -1;
    std::vector<pid_t> ps = Processes();
    pid_t leader = pid;
    // The daemon leads its own process group: its pid is the group's.
    for (pid_t p : ps)
      if (getpgid(p) == p) leader = p;
    kill(leader, SIGTERM);
    return WaitGone();
  }

  // Waits until every process of this server is gone; its exit status as
  // Stop answers it.
  int WaitGone() {
    int status = opts.mode == "daemon" ? 0 : Reap();
    for (int i = 0; i < 3000 && !NoneLeft(); i++) usleep(10000);
    started = false;
    return NoneLeft() ? status : -1;
  }

  // True when no process names this root on its command line.
  bool NoneLeft() const { return Processes().empty(); }

  // The pids of the server's processes: those naming the root.
  std::vector<pid_t> Processes() const { return ProcessesNaming(root); }

 private:
  std::vector<std::string> BaseEnv() const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TZ=UTC", "HOME=" + tmp.Path()};
    return env;
  }

  static int FreePort() {
    int p = 0;
    int fd = peertest::RawListen(&p);
    close(fd);
    return p;
  }

  // Ready once it says so, or, when quiet, once it accepts.
  bool WaitReady() {
    bool quiet = false;
    for (const auto &a : opts.args) quiet |= a == "-q";
    for (int i = 0; i < 3000; i++) {
      if (!quiet) {
        if (testutil::Slurp(outPath).find("Ostrand Server starting...") != std::string::npos) {
          if (opts.mode != "daemon") return true;
          // The daemon's parent exits once the daemon exists.
          Reap();
          return true;
        }
      } else {
        int fd = peertest::RawConnect(port);
        if (fd >= 0) {
          // End the probe's connection as a client does, unlogged.
          peertest::WriteAll(fd, peertest::Message(peertest::Var("func", "release2")));
          shutdown(fd, SHUT_WR);
          peertest::ReadAll(fd);
          close(fd);
          if (opts.mode == "daemon") Reap();
          return true;
        }
      }
      int st;
      if (pid > 0 && waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      usleep(10000);
    }
    return false;
  }

  // Waits for the started zqd; one that does not end within a minute is
  // killed (the test fails on its status, never hangs).
  int Reap() {
    if (pid <= 0) return -1;
    int st = 0;
    for (int i = 0;; i++) {
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid) break;
      if (r < 0 && errno != EINTR) {
        pid = -1;
        return -1;
      }
      if (i == 6000) kill(pid, SIGKILL);
      usleep(10000);
    }
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

  // A test that failed half way still leaves nothing behind.
  void Kill() {
    for (pid_t p : Processes()) kill(p, SIGKILL);
    if (pid > 0) {
      kill(pid, SIGKILL);
      Reap();
    }
    for (int i = 0; i < 300 && !NoneLeft(); i++) usleep(10000);
  }

  ServerOptions opts;
  testutil::TempDir tmp;
  std::string root;
  std::string outPath, errPath;
  int port = 0;
  pid_t pid = -1;
  bool started = false;
};

}  // namespace zqsys
