// A headless Chromium driven as a person would drive it, over the
// browser's DevTools pipe (--remote-debugging-pipe: JSON messages ended by
// NUL, commands on descriptor 3, answers on 4): load a page, fill in and
// tick form fields, press buttons, and read what the page shows.
//
//   zqwebsys::Browser b(tmpDir);
//   ASSERT_TRUE(b.Open("http://127.0.0.1:8080/?ac=83"));
//   b.Eval("document.forms[1].submit()");
//   ASSERT_TRUE(b.WaitTitle("Edit Result"));
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zqwebsys {

// Everything after construction goes through Call, which sends one command and reads until its
// answer arrives, so one command is in flight at a time. When the launch or attaching fails,
// session stays empty and Ready is false.
class Browser {
 public:
  explicit Browser(const std::string &dir) {
    int toBrowser[2], fromBrowser[2];
    if (pipe(toBrowser) < 0 || pipe(fromBrowser) < 0) return;
    pid = fork();
    if (pid == 0) {
      // A group of its own, so that its helpers end with it.
      setpgid(0, 0);
      // The answer pipe's write end may itself be descriptor 3, which the first dup2 would
      // overwrite, so both ends are copied first.
      int in = dup(toBrowser[0]), out = dup(fromBrowser[1]);
      dup2(in, 3);
      dup2(out, 4);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      // This also drops the inherited copies of the parent's pipe ends. A browser still holding
      // the command pipe's write end would never see end of file there.
      for (int fd = 5; fd < 1024; fd++) close(fd);
      const char *argv[] = {"/usr/bin/chromium",
                            "--headless",
                            "--no-sandbox",
                            "--disable-gpu",
                            "--no-first-run",
                            "--disable-extensions",
                            "--disable-background-networking",
                            "--disable-component-update",
                            "--disable-sync",
                            "--remote-debugging-pipe",
                            nullptr,
                            "about:blank",
                            nullptr};
      std::string data = "--user-data-dir=" + dir + "/browser";
      // Slot 10 is the nullptr before about:blank; left null, it would end the argument list
      // there. An option added above it shifts this index.
      argv[10] = data.c_str();
      const char *env[] = {"PATH=/usr/bin:/bin", nullptr, nullptr};
      std::string home = "HOME=" + dir;
      env[1] = home.c_str();
      execve(argv[0], (char *const *)argv, (char *const *)env);
      _exit(127);
    }
    // With the parent's copy of the answer pipe's write end closed, a dead browser shows up in
    // Next as end of file.
    close(toBrowser[0]);
    close(fromBrowser[1]);
    wfd = toBrowser[1];
    rfd = fromBrowser[0];
    std::string target = Call("Target.createTarget", "{\"url\":\"about:blank\"}");
    std::string targetId = StringField(target, "targetId");
    std::string attach =
        Call("Target.attachToTarget", "{\"targetId\":\"" + targetId + "\",\"flatten\":true}");
    session = StringField(attach, "sessionId");
  }
  ~Browser() {
    if (wfd >= 0 && !session.empty()) Call("Browser.close", "{}");
    if (wfd >= 0) close(wfd);
    if (rfd >= 0) close(rfd);
    if (pid > 0) {
      int st = 0;
      // The browser gets up to 200 * 10 ms = 2 seconds to exit by itself. The kill then goes to
      // the whole group, since helpers can outlive the process reaped here.
      for (int i = 0; i < 200 && waitpid(pid, &st, WNOHANG) == 0; i++) usleep(10000);
      kill(-pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
  }
  Browser(const Browser &) = delete;
  Browser &operator=(const Browser &) = delete;

  bool Ready() const { return !session.empty(); }

  // Loads url and waits until the page is complete.
  bool Open(const std::string &url) {
    Call("Page.navigate", "{\"url\":\"" + JsonEscape(url) + "\"}", true);
    // The tab starts on about:blank, which is already complete, so readyState alone could succeed
    // before url loads.
    return WaitFor("document.readyState == 'complete' && location.href != 'about:blank'");
  }

  // The value of a JavaScript expression, as a string.
  std::string Eval(const std::string &expression) {
    // String() makes numbers and booleans arrive quoted, the only form StringField finds. The
    // argument must be a single expression, not statements.
    std::string r = Call(
        "Runtime.evaluate",
        "{\"expression\":\"String(" + JsonEscape(expression) + ")\",\"returnByValue\":true}", true);
    return StringField(r, "value");
  }

  // Waits (a bounded number of polls) until the expression is true.
  bool WaitFor(const std::string &condition) {
    // The sleeps add up to 1200 * 25 ms = 30 seconds, plus the evaluations. A condition that
    // throws, say on an element not loaded yet, counts as false and is polled again.
    for (int i = 0; i < 1200; i++) {
      if (Eval("(function(){try{return !!(" + condition + ")}catch(e){return false}})()") == "true")
        return true;
      usleep(25000);
    }
    return false;
  }
  // Waits for a complete page whose title holds text.
  bool WaitTitle(const std::string &text) {
    // text lands inside a single-quoted JavaScript string, so it must hold no single quote or
    // backslash.
    return WaitFor("document.readyState == 'complete' && document.title.indexOf('" + text +
                   "') >= 0");
  }
  // Presses a form button: the title changes away from before.
  bool Press(const std::string &buttonSelector, const std::string &expectTitle) {
    // expectTitle must not occur in the current title, or the wait can end on the old page.
    Eval("document.querySelector('" + buttonSelector + "').click()");
    return WaitTitle(expectTitle);
  }
  std::string Title() { return Eval("document.title"); }
  std::string Body() { return Eval("document.body ? document.body.innerHTML : ''"); }

 private:
  std::string Call(const std::string &method, const std::string &params, bool inSession = false) {
    int id = ++lastId;
    std::string msg =
        "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
    if (inSession) msg += ",\"sessionId\":\"" + session + "\"";
    msg += "}";
    msg.push_back('\0');
    size_t off = 0;
    while (off < msg.size()) {
      ssize_t n = write(wfd, msg.data() + off, msg.size() - off);
      if (n <= 0) return "";
      off += (size_t)n;
    }
    // Answers are matched by their opening bytes, and the comma keeps id 1 from matching id 12.
    // Events and other messages read meanwhile are dropped.
    std::string want = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
      std::string m = Next();
      if (m.empty()) return "";
      if (m.compare(0, want.size(), want) == 0) return m;
    }
  }

  // The next message, or empty after 30 seconds of silence.
  std::string Next() {
    for (;;) {
      // One read can bring several messages or part of one; what follows the NUL stays in buffer
      // for the next call.
      size_t nul = buffer.find('\0');
      if (nul != std::string::npos) {
        std::string m = buffer.substr(0, nul);
        buffer.erase(0, nul + 1);
        return m;
      }
      pollfd p = {rfd, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return "";
      char buf[65536];
      ssize_t n = read(rfd, buf, sizeof buf);
      if (n <= 0) return "";
      buffer.append(buf, (size_t)n);
    }
  }

  static std::string JsonEscape(const std::string &s) {
    std::string out;
    // Unsigned, so that UTF-8 bytes from 0x80 up pass through instead of comparing as negative and
    // below 0x20.
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += (char)c;
      } else if (c < 0x20) {
        char b[8];
        snprintf(b, sizeof b, "\\u%04x", c);
        out += b;
      } else {
        out += (char)c;
      }
    }
    return out;
  }

  // The first string value of "name" in a message, unescaped.
  static std::string StringField(const std::string &m, const std::string &name) {
    size_t at = m.find("\"" + name + "\":\"");
    if (at == std::string::npos) return "";
    std::string out;
    // The 4 covers the three quotes and the colon around name. Escaped quotes are consumed in the
    // body, so only a bare one ends the value.
    for (size_t i = at + name.size() + 4; i < m.size() && m[i] != '"'; i++) {
      if (m[i] != '\\' || i + 1 >= m.size()) {
        out += m[i];
        continue;
      }
      char e = m[++i];
      if (e == 'n')
        out += '\n';
      else if (e == 't')
        out += '\t';
      else if (e == 'r')
        out += '\r';
      else if (e == 'u' && i + 4 < m.size()) {
        unsigned v = (unsigned)strtoul(m.substr(i + 1, 4).c_str(), nullptr, 16);
        i += 4;
        if (v < 0x80) {
          out += (char)v;
        } else if (v < 0x800) {
          out += (char)(0xC0 | v >> 6);
          out += (char)(0x80 | (v & 63));
        } else {
          out += (char)(0xE0 | v >> 12);
          out += (char)(0x80 | (v >> 6 & 63));
          out += (char)(0x80 | (v & 63));
        }
      } else {
        out += e;
      }
    }
    return out;
  }

  pid_t pid = -1;
  int wfd = -1, rfd = -1;
  int lastId = 0;
  std::string session;
  std::string buffer;
};

}  // namespace zqwebsys
