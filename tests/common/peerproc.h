// Test helpers: start tests/tools/rpcpeer as a real process and read its
// output line by line; raw TCP sockets on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace peertest {

inline std::string PeerPath() {
  return std::string(ZQ_BINARY_DIR) + "/tests/tools/rpcpeer";
}

// A running program with its standard output on a pipe and its standard
// error in a temporary file.
class Child {
 public:
  // setup, when given, runs in the child just before it executes args.
  explicit Child(const std::vector<std::string> &args, void (*setup)() = nullptr) {
    int p[2];
    if (pipe(p) < 0) abort();
    char tmpl[] = "/tmp/peererrXXXXXX";
    int efd = mkstemp(tmpl);
    errPath = tmpl;
    fflush(stdout);
    fflush(stderr);
    pid = fork();
    if (pid == 0) {
      dup2(p[1], 1);
      dup2(efd, 2);
      close(p[0]);
      close(p[1]);
      close(efd);
      std::vector<char *> v;
      for (const auto &a : args) v.push_back(const_cast<char *>(a.c_str()));
      v.push_back(nullptr);
      if (setup) setup();
      execv(v[0], v.data());
      _exit(127);
    }
    close(p[1]);
    close(efd);
    out = p[0];
  }

  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      Wait();
    }
    if (out >= 0) close(out);
    unlink(errPath.c_str());
  }

  // The next line of standard output without its newline; "<eof>" at the
  // end (or after a generous wait, so that a broken test fails, not hangs).
  std::string Line() {
    for (;;) {
      size_t nl = buf.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        return l;
      }
      pollfd pf = {out, POLLIN, 0};
      if (poll(&pf, 1, 30000) <= 0) return "<eof>";
      char tmp[4096];
      ssize_t n = read(out, tmp, sizeof tmp);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (buf.empty()) return "<eof>";
        std::string l = buf;
        buf.clear();
        return l;
      }
      buf.append(tmp, n);
    }
  }

  // Lines up to and including the first that begins with prefix.
  std::vector<std::string> Until(const std::string &prefix) {
    std::vector<std::string> lines;
    for (;;) {
      std::string l = Line();
      lines.push_back(l);
      if (l.compare(0, prefix.size(), prefix) == 0 || l == "<eof>") return lines;
    }
  }

  // The rest of standard output.
  std::vector<std::string> Rest() {
    std::vector<std::string> lines;
    for (std::string l = Line(); l != "<eof>"; l = Line()) lines.push_back(l);
    return lines;
  }

  // Exit status as the shell shows it; -1 if it was already collected.
  int Wait() {
    if (pid <= 0) return -1;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

  std::string Err() {
    FILE *f = fopen(errPath.c_str(), "r");
    std::string s;
    if (!f) return s;
    char tmp[4096];
    size_t n;
    while ((n = fread(tmp, 1, sizeof tmp, f)) > 0) s.append(tmp, n);
    fclose(f);
    return s;
  }

  pid_t pid = -1;

 private:
  int out = -1;
  std::string buf;
  std::string errPath;
};

// Starts "rpcpeer -l ... 127.0.0.1:0 actions..." and reads its port.
struct Listener {
  Listener(std::vector<std::string> opts, std::vector<std::string> actions,
           void (*setup)() = nullptr) {
    std::vector<std::string> args = {PeerPath(), "-l"};
    args.insert(args.end(), opts.begin(), opts.end());
    args.push_back("127.0.0.1:0");
    args.insert(args.end(), actions.begin(), actions.end());
    child = new Child(args, setup);
    std::string l = child->Line();
    size_t colon = l.rfind(':');
    if (l.compare(0, 10, "listening ") == 0 && colon != std::string::npos)
      port = atoi(l.c_str() + colon + 1);
  }
  ~Listener() { delete child; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

  Child *child;
  int port = 0;
};

// Runs rpcpeer connecting to address with the actions; returns all its
// output lines and sets status.
inline std::vector<std::string> RunClient(const std::string &address,
                                          std::vector<std::string> actions, int *status = nullptr,
                                          std::vector<std::string> opts = {}) {
  std::vector<std::string> args = {PeerPath()};
  args.insert(args.end(), opts.begin(), opts.end());
  args.push_back(address);
  args.insert(args.end(), actions.begin(), actions.end());
  Child c(args);
  std::vector<std::string> lines = c.Rest();
  int st = c.Wait();
  if (status) *status = st;
  return lines;
}

inline int RawConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons((uint16_t)port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (sockaddr *)&sa, sizeof sa) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A raw listening socket on an ephemeral port of 127.0.0.1.
inline int RawListen(int *port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, (sockaddr *)&sa, sizeof sa);
  listen(fd, 5);
  socklen_t len = sizeof sa;
  getsockname(fd, (sockaddr *)&sa, &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

// Writes s to a socket or a file. A partner that closes ends the writing,
// never the test: no SIGPIPE.
inline void WriteAll(int fd, const std::string &s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += n;
  }
}

// Reads until the partner closes (or nothing came for quietMs).
inline std::string ReadAll(int fd, int quietMs = 30000) {
  std::string s;
  for (;;) {
    pollfd pf = {fd, POLLIN, 0};
    if (poll(&pf, 1, quietMs) <= 0) return s;
    char tmp[4096];
    ssize_t n = read(fd, tmp, sizeof tmp);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return s;
    s.append(tmp, n);
  }
}

// Reads exactly n bytes (fewer at the end of the stream).
inline std::string ReadN(int fd, size_t n) {
  std::string s;
  while (s.size() < n) {
    pollfd pf = {fd, POLLIN, 0};
    if (poll(&pf, 1, 30000) <= 0) return s;
    char tmp[4096];
    size_t want = n - s.size() < sizeof tmp ? n - s.size() : sizeof tmp;
    ssize_t r = read(fd, tmp, want);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return s;
    s.append(tmp, r);
  }
  return s;
}

// Waits until pid sleeps in a system call (state S in /proc), so that a
// signal sent next finds it blocked there. False if it never does.
inline bool WaitUntilAsleep(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 30000; i++) {
    char buf[512];
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf - 1) : -1;
    if (fd >= 0) close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    const char *close = strrchr(buf, ')');
    if (close && close[1] == ' ' && close[2] == 'S') return true;
    usleep(1000);
  }
  return false;
}

// One variable of a message body, built independently of the library.
inline std::string Var(const std::string &name, const std::string &value) {
  std::string s = name;
  s.push_back(0);
  uint32_t n = (uint32_t)value.size();
  for (int i = 0; i < 4; i++) s.push_back((char)((n >> (8 * i)) & 0xff));
  s += value;
  s.push_back(0);
  return s;
}

inline std::string Header(uint32_t n) {
  std::string h(5, 0);
  for (int i = 0; i < 4; i++) h[1 + i] = (char)((n >> (8 * i)) & 0xff);
  h[0] = (char)(h[1] ^ h[2] ^ h[3] ^ h[4]);
  return h;
}

inline std::string Message(const std::string &body) {
  return Header((uint32_t)body.size()) + body;
}

// Runs a python3 zlib filter (an independent deflate implementation) over
// data and returns its output; empty when python3 failed.
inline std::string PythonZlib(const std::string &data, const std::string &expr) {
  char in[] = "/tmp/zqzlibXXXXXX";
  int fd = mkstemp(in);
  WriteAll(fd, data);
  close(fd);
  std::string out = std::string(in) + ".out";
  std::string cmd =
      "python3 -c 'import sys,zlib; d=open(sys.argv[1],\"rb\").read(); "
      "sys.stdout.buffer.write(" +
      expr + ")' " + in + " > " + out;
  int rc = system(cmd.c_str());
  std::string result;
  FILE *f = rc == 0 ? fopen(out.c_str(), "rb") : nullptr;
  char tmp[4096];
  size_t n;
  while (f && (n = fread(tmp, 1, sizeof tmp, f)) > 0) result.append(tmp, n);
  if (f) fclose(f);
  unlink(in);
  unlink(out.c_str());
  return result;
}

// Decodes a raw deflate stream (window bits -15).
inline std::string PythonInflate(const std::string &data) {
  return PythonZlib(data, "zlib.decompressobj(-15).decompress(d)");
}

// Encodes data as a raw deflate stream ending in a full flush.
inline std::string PythonDeflate(const std::string &data) {
  return PythonZlib(data,
                    "(lambda c: c.compress(d)+c.flush(zlib.Z_FULL_FLUSH))"
                    "(zlib.compressobj(-1, zlib.DEFLATED, -15))");
}

}  // namespace peertest
