// The harness of zqweb's system tests: the real zqweb on a free 127.0.0.1
// port in a temporary directory, driven by curl, raw sockets and headless
// Chromium, and stopped with no process of it left.
//
//   zqwebsys::ZqWeb w({"-a"});               // -w 127.0.0.1:<free port> added
//   ASSERT_TRUE(w.Started()) << w.Out();
//   zqwebsys::Result r = w.Curl({"/?ac=79"});  // curl -si of that URL
//   EXPECT_EQ(w.Stop(), 0);                   // SIGTERM; every process gone
//
// Every zqweb started here carries the marker "-z <its directory>" (an
// option zqweb ignores), which is how its processes are found. The
// environment is exactly: PATH, TZ=UTC, HOME, ZQUSER=alice,
// ZQCLIENT=alice-ws, ZQHOST=webhost, ZQPORT (the server's address, or a
// port nothing listens on), and what a test adds or replaces.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/peerproc.h"
#include "system/zqfixture.h"
#include "testutil.h"

namespace zqwebsys {

inline std::string ZqwebPath() {
  return std::string(ZQ_BINARY_DIR) + "/web/zqweb";
}

using zqsys::Result;

// Runs argv with exactly the environment env in cwd; waits for it.
inline Result Run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  const std::string &cwd) {
  return zqsys::Exec(argv, env, cwd);
}

inline int FreePort() {
  int p = 0;
  int fd = peertest::RawListen(&p);
  close(fd);
  return p;
}

// The exact response to raw request bytes (read until zqweb closes).
inline std::string Raw(int port, const std::string &request, bool closeSending = true) {
  int fd = peertest::RawConnect(port);
  if (fd < 0) return "<no connection>";
  peertest::WriteAll(fd, request);
  if (closeSending) shutdown(fd, SHUT_WR);
  std::string r = peertest::ReadAll(fd);
  close(fd);
  return r;
}

// Basic credentials as a header line for curl -H.
inline std::string BasicAuth(const std::string &userPassword) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < userPassword.size(); i += 3) {
    unsigned v = (unsigned char)userPassword[i] << 16;
    if (i + 1 < userPassword.size()) v |= (unsigned char)userPassword[i + 1] << 8;
    if (i + 2 < userPassword.size()) v |= (unsigned char)userPassword[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < userPassword.size() ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < userPassword.size() ? kAlphabet[v & 63] : '=';
  }
  return "Authorization: Basic " + out;
}

struct WebOptions {
  // zqweb's options after -w (and the marker).
  std::vector<std::string> args;
  // More environment, "NAME=value".
  std::vector<std::string> env;
  // The server's address for ZQPORT; empty for a port nothing listens on.
  std::string server;
  // Pass "-w 127.0.0.1:<free port>" (else the test gives its own -w or none).
  bool port = true;
  bool start = true;
};

class ZqWeb {
 public:
  explicit ZqWeb(WebOptions o = WebOptions()) : opts(o) {
    if (opts.start) Start();
  }
  explicit ZqWeb(std::vector<std::string> args) {
    opts.args = args;
    Start();
  }
  ~ZqWeb() { Kill(); }
  ZqWeb(const ZqWeb &) = delete;
  ZqWeb &operator=(const ZqWeb &) = delete;

  std::vector<std::string> Env() const {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "TZ=UTC",
        "HOME=" + tmp.Path(),
        "ZQUSER=alice",
        "ZQCLIENT=alice-ws",
        "ZQHOST=webhost",
        "ZQPORT=" + (opts.server.empty() ? "127.0.0.1:1" : opts.server)};
    // A test's own value of a name replaces the standard one.
    for (const std::string &more : opts.env) {
      std::string name = more.substr(0, more.find('=') + 1);
      bool replaced = false;
      for (std::string &have : env)
        if (!have.compare(0, name.size(), name)) {
          have = more;
          replaced = true;
        }
      if (!replaced) env.push_back(more);
    }
    return env;
  }

  // Starts zqweb and waits until it says where to point browsers (or has
  // ended). A port taken between the probe and the listen is retried.
  bool Start() {
    for (int attempt = 0; attempt < 5 && !started; attempt++) {
      port = opts.port ? FreePort() : 0;
      std::vector<std::string> argv = {ZqwebPath(), "-z", tmp.Path()};
      if (opts.port) {
        argv.push_back("-w");
        argv.push_back("127.0.0.1:" + std::to_string(port));
      }
      argv.insert(argv.end(), opts.args.begin(), opts.args.end());
      outPath = tmp.P("zqweb.out");
      errPath = tmp.P("zqweb.err");
      unlink(outPath.c_str());
      unlink(errPath.c_str());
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
        if (chdir(tmp.Path().c_str()) != 0) _exit(126);
        std::vector<char *> a, e;
        for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        std::vector<std::string> env = Env();
        for (const auto &s : env) e.push_back(const_cast<char *>(s.c_str()));
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
      }
      started = WaitReady();
      if (!started && exited) return false;  // it ended by itself: nothing to retry
    }
    return started;
  }

  bool Started() const { return started; }
  int Port() const { return port; }
  std::string Url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  std::string Out() const { return testutil::Slurp(outPath); }
  std::string Err() const { return testutil::Slurp(errPath); }
  const std::string &Dir() const { return tmp.Path(); }
  std::string P(const std::string &name) const { return tmp.P(name); }
  // The exit status when zqweb ended by itself.
  int ExitStatus() const { return exitStatus; }

  // curl -si of the path with more curl arguments before it.
  Result Curl(const std::string &path, const std::vector<std::string> &more = {}) const {
    std::vector<std::string> argv = {"/usr/bin/curl", "-si", "--max-time", "60"};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back(Url(path));
    return Run(argv, {"PATH=/usr/bin:/bin", "HOME=" + tmp.Path()}, tmp.Path());
  }
  std::string Get(const std::string &path, const std::vector<std::string> &more = {}) const {
    return Curl(path, more).out;
  }

  // The page as headless Chromium leaves its document after loading it
  // (scripts allowed to run for a while).
  Result Chromium(const std::string &url, const std::vector<std::string> &more = {}) const {
    std::vector<std::string> argv = {"/usr/bin/chromium",
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-extensions",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + tmp.P("chromium"),
                                     "--virtual-time-budget=3000",
                                     "--dump-dom"};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back(url);
    return Run(argv, {"PATH=/usr/bin:/bin", "HOME=" + tmp.Path()}, tmp.Path());
  }

  // SIGTERM to the accepting process; waits until every process is gone.
  // Answers its exit status, or -1 when something stayed.
  int Stop() {
    if (pid <= 0) return exited ? exitStatus : -1;
    kill(pid, SIGTERM);
    int st = Reap();
    for (int i = 0; i < 3000 && !NoneLeft(); i++) usleep(10000);
    started = false;
    return NoneLeft() ? st : -1;
  }

  bool NoneLeft() const { return Processes().empty(); }

  std::vector<pid_t> Processes() const {
    // Its processes carry "-z <temp dir>".
    return zqsys::ProcessesNaming(std::string("-z\0", 3) + tmp.Path(), ZqwebPath());
  }

 private:
  bool WaitReady() {
    for (int i = 0; i < 3000; i++) {
      std::string out = testutil::Slurp(outPath);
      if (out.find("please point your browser to:\n  http://") != std::string::npos ||
          out.find("Please point your browser to:\n  http://") != std::string::npos) {
        // The last line of the banner is out.
        if (out.size() && out.back() == '\n' &&
            out.find("/\n", out.rfind("http://")) != std::string::npos)
          return true;
      }
      int st;
      if (pid > 0 && waitpid(pid, &st, WNOHANG) == pid) {
        exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        exited = true;
        pid = -1;
        return false;
      }
      usleep(10000);
    }
    return false;
  }

  int Reap() {
    if (pid <= 0) return -1;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    exited = true;
    return exitStatus;
  }

  void Kill() {
    for (pid_t p : Processes()) kill(p, SIGKILL);
    if (pid > 0) {
      kill(pid, SIGKILL);
      Reap();
    }
    for (int i = 0; i < 300 && !NoneLeft(); i++) usleep(10000);
  }

  WebOptions opts;
  testutil::TempDir tmp;
  std::string outPath, errPath;
  int port = 0;
  pid_t pid = -1;
  bool started = false;
  bool exited = false;
  int exitStatus = -1;
};

}  // namespace zqwebsys
