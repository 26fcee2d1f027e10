// zqweb's command line, start-up messages and port rules, as the real
// binary.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "system/zqweb_fixture.h"

namespace {

using zqwebsys::Result;
using zqwebsys::WebOptions;
using zqwebsys::ZqWeb;

// A plain substring search, so "$ZQPORT" or "-w number" is matched literally, with no pattern
// characters to escape.
bool Has(const std::string &s, const std::string &part) {
  return s.find(part) != std::string::npos;
}

// Runs one command line in its own scratch directory, also its HOME. The directory is removed on
// return, so this suits only runs that end by themselves; the tests that need a running server use
// ZqWeb.
Result RunZqweb(const std::vector<std::string> &args) {
  testutil::TempDir dir;
  std::vector<std::string> argv = {zqwebsys::ZqwebPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return zqwebsys::Run(argv, {"PATH=/usr/bin:/bin", "HOME=" + dir.Path(), "ZQUSER=alice"},
                       dir.Path());
}

TEST(ZqwebStart, VersionUsageAndCommandLineErrors) {
  Result v = RunZqweb({"-V"});
  EXPECT_EQ(v.status, 0);
  EXPECT_TRUE(Has(v.out, "Rev. ZQWEB/LINUX24X86/2001.1/25842 (2001/07/09).")) << v.out;
  for (const char *h : {"-h", "-?"}) {
    Result r = RunZqweb({h});
    EXPECT_EQ(r.status, 0) << h;
    for (const char *part :
         {"-w number", "-v level", "-V", "-b", "-l", "-c client", "-p port", "-u user",
          "-P password", "-H host", "$ZQCLIENT", "$ZQPORT", "$ZQUSER", "$ZQPASSWD", "$ZQHOST"})
      EXPECT_TRUE(Has(r.out, part)) << part;
    // The newline and the blanks on either side pin each option to the start of its own usage
    // line. A bare "-l" would also match a mention elsewhere in the text.
    for (const char *line : {"\n    -a  ", "\n    -b  ", "\n    -l  "})
      EXPECT_TRUE(Has(r.out, line)) << line << r.out;
  }
  // The help text is the yardstick for the errors below: a bad command line must print exactly the
  // same usage on standard output, with the hint on standard error.
  Result usage = RunZqweb({"-h"});
  // A stray operand, one after a valid option, an unknown option, and -w without its value. The
  // first element spells out the vector type because the braced list takes its element type from
  // it.
  for (const std::vector<std::string> &bad :
       {std::vector<std::string>{"extra"}, {"-w", "1", "extra"}, {"-x"}, {"-w"}}) {
    Result r = RunZqweb(bad);
    EXPECT_EQ(r.status, 1) << bad[0];
    EXPECT_EQ(r.out, usage.out) << bad[0];
    EXPECT_TRUE(Has(r.err, "zqweb -h for usage.")) << r.err;
  }
}

TEST(ZqwebStart, MessagesSayWhereToPointBrowsers) {
  ZqWeb w;
  ASSERT_TRUE(w.Started()) << w.Out() << w.Err();
  std::string p = std::to_string(w.Port());
  // Compared whole, so blank lines and order count too. The port is known only once the server
  // runs, hence it is spliced into both addresses.
  EXPECT_EQ(w.Out(),
            "\nZQWeb started on host webhost.\n"
            "User: alice, Client: alice-ws, Port: 127.0.0.1:1\n\n"
            "If your web browser is running on webhost,\n"
            " for speed purposes, please point your browser to:\n"
            "  http://localhost:" +
                p +
                "/\n"
                "\nbut if your web browser is running on a machine other than webhost,\n"
                "please point your browser to:\n"
                "  http://webhost:" +
                p + "/\n");
  EXPECT_EQ(w.Stop(), 0);
  EXPECT_TRUE(w.NoneLeft());

  WebOptions o;
  // -c, -u and -p must each replace a value seen in the first half, while -l must drop the address
  // for other machines.
  o.args = {"-l", "-c", "other-ws", "-u", "bob", "-p", "127.0.0.1:7"};
  ZqWeb local(o);
  ASSERT_TRUE(local.Started()) << local.Out();
  EXPECT_EQ(local.Out(),
            "\nZQWeb started on host webhost.\n"
            "User: bob, Client: other-ws, Port: 127.0.0.1:7\n\n"
            "Please point your browser to:\n"
            "  http://localhost:" +
                std::to_string(local.Port()) + "/\n");
  EXPECT_EQ(local.Stop(), 0);
}

TEST(ZqwebStart, OpenModeWithAPasswordWarns) {
  WebOptions o;
  o.args = {"-a"};
  o.env = {"ZQPASSWD=secret"};
  ZqWeb w(o);
  ASSERT_TRUE(w.Started()) << w.Out();
  EXPECT_TRUE(Has(w.Out(), "Warning: -a turns authentication off, and a password is set"));
  EXPECT_TRUE(Has(w.Out(), "Add -l to serve only"));
  // The warning may say that a password is set but must not print it.
  EXPECT_FALSE(Has(w.Out(), "secret"));
  EXPECT_EQ(w.Stop(), 0);
  // Serving only this host, or without a password, it does not.
  for (auto args :
       {std::vector<std::string>{"-a", "-l"}, std::vector<std::string>{"-a", "-P", ""}}) {
    WebOptions q;
    q.args = args;
    // Only the -l case gets this password, so there -l alone has to keep the warning away.
    if (args.size() == 2 && args[1] == "-l") q.env = {"ZQPASSWD=secret"};
    ZqWeb quiet(q);
    ASSERT_TRUE(quiet.Started()) << quiet.Out();
    EXPECT_FALSE(Has(quiet.Out(), "Warning")) << args[1];
  }
}

TEST(ZqwebStart, ATakenPortIsRefusedWithoutDisturbingItsOwner) {
  ZqWeb first;
  ASSERT_TRUE(first.Started()) << first.Out();
  WebOptions o;
  o.port = false;
  // Aims the second server at the very address the first one holds, which is why the first must be
  // up before this is built.
  o.args = {"-w", "127.0.0.1:" + std::to_string(first.Port())};
  ZqWeb second(o);
  EXPECT_FALSE(second.Started());
  EXPECT_EQ(second.ExitStatus(), 1);
  EXPECT_EQ(second.Out(), "Error: port 127.0.0.1:" + std::to_string(first.Port()) +
                              " is already in use.\n"
                              "Please restart zqweb using a different port via the -w option, "
                              "as in:\n"
                              "          zqweb -w <portnumber>\n");
  EXPECT_TRUE(second.NoneLeft());
  // The first still answers, and its first request is still challenged:
  // the probe brought no request.
  std::string page = first.Get("/?ac=79", {"-u", "alice:"});
  // 26 characters are the whole status line with its newline.
  EXPECT_EQ(page.substr(0, 26), "HTTP/1.0 401 Authenticate\n") << page;
  // The identical request now succeeds, because the one before it used up the challenge.
  page = first.Get("/?ac=79", {"-u", "alice:"});
  EXPECT_EQ(page.substr(0, 16), "HTTP/1.0 200 OK\n") << page;
  EXPECT_EQ(first.Stop(), 0);
}

// Uid 1000 gives port 6000 and uid 60000 wraps round to 15000; the results lie between 5000 and
// 29999.
TEST(ZqwebStart, TheDefaultPortComesFromTheUserId) {
  // Without -w the port is uid mod 25000 + 5000. Whether it is free here
  // or not, zqweb names it.
  int port = (int)(getuid() % 25000 + 5000);
  WebOptions o;
  o.port = false;
  o.args = {"-l"};
  ZqWeb w(o);
  std::string out = w.Out();
  if (w.Started())
    EXPECT_TRUE(Has(out, "  http://localhost:" + std::to_string(port) + "/\n")) << out;
  else
    EXPECT_EQ(out.substr(0, 18 + std::to_string(port).size()),
              "Error: port " + std::to_string(port) + " is")
        << out;
  // The result is not compared, since either outcome above is accepted and a refused start leaves
  // no server to stop.
  w.Stop();
  EXPECT_TRUE(w.NoneLeft());
}

TEST(ZqwebStart, AnAddressItCannotListenOnEndsIt) {
  WebOptions o;
  o.port = false;
  // Far above 65535, the highest TCP port.
  o.args = {"-w", "127.0.0.1:99999999"};
  ZqWeb w(o);
  EXPECT_FALSE(w.Started());
  // Differs from the status 1 of a port in use, and the message is looked for on standard error
  // instead of standard output.
  EXPECT_EQ(w.ExitStatus(), 255);
  EXPECT_TRUE(Has(w.Err(), "zqweb error:")) << w.Err();
}

}  // namespace
