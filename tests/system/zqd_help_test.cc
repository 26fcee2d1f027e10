// help, info and rename against a real zqd, through zq and rpcpeer.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "system/zqfixture.h"

namespace {

using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

typedef std::vector<std::string> Lines;

// The topic names of the help table, in its order.
const char *const kTopics[] = {
    "add",         "admin",      "branch",    "branches",  "change",     "changes",  "client",
    "clients",     "commands",   "counter",   "counters",  "credits",    "delete",   "depot",
    "depots",      "describe",   "diff",      "diff2",     "dirs",       "edit",     "env",
    "environment", "filelog",    "files",     "filetypes", "fix",        "fixes",    "flags",
    "flush",       "fstat",      "group",     "groups",    "have",       "help",     "index",
    "info",        "integ",      "integed",   "integrate", "integrated", "job",      "jobs",
    "jobspec",     "jobview",    "label",     "labels",    "labelsync",  "lock",     "logger",
    "maxresults",  "obliterate", "opened",    "zq",        "passwd",     "ostrand",  "print",
    "protect",     "registry",   "rename",    "reopen",    "resolve",    "resolved", "revert",
    "review",      "reviews",    "revisions", "simple",    "set",        "submit",   "sync",
    "trigger",     "triggers",   "typemap",   "unlock",    "undoc",      "usage",    "user",
    "users",       "verify",     "views",     "where",
};

// Every topic answers a text of the help form: an empty line, four
// blanks and the heading; the names that share a text get the same one.
TEST(ZqdHelp, EveryTopicAndTheSharedTexts) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  std::map<std::string, std::string> texts;
  for (const char *t : kTopics) {
    Result r = s.Zq("alice", {"help", t});
    EXPECT_EQ(r.status, 0) << t << ": " << r.err;
    EXPECT_EQ(r.err, "") << t;
    EXPECT_EQ(r.out.compare(0, 5, "\n    "), 0) << t << ": " << r.out;
    texts[t] = r.out;
  }
  const std::vector<std::vector<std::string>> shared = {{"env", "environment", "registry"},
                                                        {"commands", "index"},
                                                        {"flags", "usage"},
                                                        {"integ", "integrate"},
                                                        {"integed", "integrated"},
                                                        {"zq", "ostrand"}};
  for (const auto &group : shared)
    for (const auto &name : group) EXPECT_EQ(texts[name], texts[group[0]]) << name;

  // A command's text: its name, " -- " and a summary, then its usage line.
  for (const char *cmd : {"add", "admin", "passwd", "sync", "submit", "info", "rename"}) {
    std::string head = std::string("\n    ") + cmd + " -- ";
    EXPECT_EQ(texts[cmd].compare(0, head.size(), head), 0) << cmd << texts[cmd];
    EXPECT_NE(texts[cmd].find(std::string("\n\n    zq ") + cmd), std::string::npos) << cmd;
  }
  EXPECT_NE(texts["trigger"].find("zq help triggers"), std::string::npos);

  Result general = s.Zq("alice", {"help"});
  EXPECT_EQ(general.out, texts["zq"]);
  const std::string tail = "Server 2001.1/24277.\n";
  EXPECT_EQ(general.out.compare(general.out.size() - tail.size(), tail.size(), tail), 0)
      << general.out;
  EXPECT_EQ(s.Stop(), 0);
}

TEST(ZqdHelp, UnknownTopicsAndRepeats) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  Result one = s.Zq("alice", {"help", "integ"});
  Result r = s.Zq("alice", {"help", "integ", "nothing", "integrate", "Add"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, one.out + one.out);
  EXPECT_EQ(r.err, "No help for nothing.\nNo help for Add.\n");
  EXPECT_EQ(s.Stop(), 0);
}

// info: its lines in order for a known client, an unknown one and names
// that are no identifiers; no host line without a host.
TEST(ZqdHelp, InfoLines) {
  ServerOptions o;
  // A client without a root.
  o.rows = zqsys::ClientRows("rootless", "alice", "");
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  struct {
    const char *user;
    const char *client;
    std::string clientLine;
  } cases[] = {
      {"alice", "alice-ws", "Client root: " + s.Workspace("alice-ws")},
      {"alice", "nosuch", "Client unknown."},
      {"alice", "rootless", ""},
      {"-dash", "alice-ws", "Client root: " + s.Workspace("alice-ws")},
  };
  for (auto &c : cases) {
    Result r = s.Zq(c.user, {"-H", "h1", "info"}, "", c.client);
    EXPECT_EQ(r.status, 0) << c.user << "@" << c.client << ": " << r.err;
    Lines lines = testutil::Lines(r.out);
    ASSERT_EQ(lines.size(), 10u) << r.out;
    std::string user = c.user;
    if (user[0] == '-') user += " (illegal)";
    EXPECT_EQ(lines[0], "User name: " + user + "\n");
    EXPECT_EQ(lines[1], std::string("Client name: ") + c.client + "\n");
    EXPECT_EQ(lines[2], "Client host: h1\n");
    EXPECT_EQ(lines[3], c.clientLine + "\n");
    const char *prefixes[] = {"Current directory: /", "Client address: 127.0.0.1:",
                              "Server address: ",     "Server root: ",
                              "Server date: ",        "Server version: "};
    for (int i = 0; i < 6; i++) EXPECT_EQ(lines[4 + i].rfind(prefixes[i], 0), 0u) << lines[4 + i];
    std::string port = ":" + std::to_string(s.Port()) + "\n";
    EXPECT_EQ(lines[6].substr(lines[6].size() - port.size()), port);
    EXPECT_EQ(lines[7], "Server root: " + s.Root() + "\n");
    EXPECT_NE(lines[8].find(" UTC\n"), std::string::npos) << lines[8];
    EXPECT_EQ(lines[9], "Server version: ZQD/LINUX24X86/2001.1/24277 (2001/07/09)\n");
  }

  // No host sent: no host line. A graphical client gets the server's
  // address as numbers.
  int st = 0;
  Lines out = s.Peer({"set", "client=x", "set", "cwd=/w", "set", "user=u", "invoke", "user-info",
                      "dispatch", "release2"},
                     &st, {"-q", "-Pwingui=1"});
  std::string all;
  for (auto &l : out) all += l + "\n";
  EXPECT_EQ(all.find("Client\\x20host"), std::string::npos) << all;
  EXPECT_NE(all.find("Server\\x20address:\\x20127.0.0.1:" + std::to_string(s.Port())),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("Client\\x20unknown."), std::string::npos) << all;

  // Missing variables and arguments end the command.
  Result extra = s.Zq("alice", {"info", "more"});
  EXPECT_NE(extra.err.find("Usage: info\nUnexpected arguments."), std::string::npos) << extra.err;
  out = s.Peer({"set", "client=x", "invoke", "user-info", "dispatch", "release2"}, &st,
               {"-q", "-Pclient=6"});
  all.clear();
  for (auto &l : out) all += l + "\n";
  EXPECT_NE(all.find("Required\\x20parameter\\x20'cwd'\\x20not\\x20set!"), std::string::npos)
      << all;
  EXPECT_EQ(all.find("User\\x20name"), std::string::npos) << all;
  // That error is fatal: it reaches the log with its operation and date
  // first, and the client with them and "fatal".
  EXPECT_NE(all.find("fatal="), std::string::npos) << all;
  EXPECT_NE(all.find("Operation:\\x20user-info"), std::string::npos) << all;
  EXPECT_NE(all.find("Date\\x20"), std::string::npos) << all;
  EXPECT_NE(s.Err().find("\tOperation: user-info\n"), std::string::npos) << s.Err();
  EXPECT_EQ(s.Stop(), 0);
}

TEST(ZqdHelp, RenameAlwaysWarns) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  for (std::vector<std::string> args :
       {std::vector<std::string>{"rename"}, std::vector<std::string>{"rename", "a", "b", "-x"}}) {
    Result r = s.Zq("alice", args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "See 'zq help rename' for instructions on renaming files.\n");
    // A warning is no failure of the command.
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace
