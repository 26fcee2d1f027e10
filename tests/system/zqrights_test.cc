// The right every command asks for: for each command the server serves, a
// user holding exactly that right gets through, and a user holding the
// right just below it is refused with the protections' message, sees no
// content and changes nothing (no journal line, no workspace file). The
// commands are those of the server's own dispatch tables, so a new command
// without a row here fails.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rhdispatch.h"
#include "system/zqfixture.h"

namespace {

using zqsys::Result;
using zqsys::ZqServer;

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// Rights as protection lines grant them, in rank order; review stands
// beside them and holds read. AnyRight: a command that needs some right.
enum Level { kNone, kList, kRead, kOpen, kWrite, kSuper, kReview, kAnyRight };

// The users, one per level, each holding exactly that level on //... .
const char *UserOf(Level l) {
  switch (l) {
    case kNone:
      return "nobody";
    case kList:
      return "lister";
    case kRead:
      return "reader";
    case kOpen:
      return "opener";
    case kWrite:
      return "writer";
    case kSuper:
      return "superu";
    case kReview:
      return "reviewer";
    case kAnyRight:
      return "lister";
  }
  return "";
}
int MaskOf(Level l) {
  switch (l) {
    case kNone:
      return 0;
    case kList:
      return 1;
    case kRead:
      return 7;
    case kOpen:
      return 15;
    case kWrite:
      return 31;
    case kSuper:
      return 127;
    case kReview:
      return 39;
    case kAnyRight:
      return 1;
  }
  return 0;
}
// The right just below the one a command needs.
Level Below(Level l) {
  switch (l) {
    case kList:
      return kNone;
    case kRead:
      return kList;
    case kOpen:
      return kRead;
    case kWrite:
      return kOpen;
    case kSuper:
      return kWrite;
    case kReview:
      return kRead;
    case kAnyRight:
      return kNone;
    case kNone:
      break;
  }
  return kNone;
}

const char kNoPermission[] = "You don't have permission for this operation.";

// A zq run in a case: as whom (empty: the case's user), with what input.
struct Step {
  std::string user;
  std::vector<std::string> args;
  std::string input;
};

struct Case {
  Case(const char *f, Level n, std::vector<std::string> a, std::string w, std::string i = "",
       std::vector<Step> b = {}, std::vector<Step> af = {}, std::vector<std::string> ff = {})
      : func(f), need(n), args(a), want(w), input(i), before(b), after(af), formFrom(ff) {}
  const char *func;  // the function zq sends
  Level need;
  std::vector<std::string> args;
  std::string want;  // in what the entitled user sees
  std::string input;
  std::vector<Step> before, after;  // set-up and clean-up, as the entitled user
  // A form admin shows, sent as the input.
  std::vector<std::string> formFrom;
};

class ZqRights : public ::testing::Test {
 protected:
  static zqsys::ServerOptions Options() {
    zqsys::ServerOptions o;
    o.args = {"-J", "journal"};
    // alice writes the content; admin is super; one user per level.
    o.rows = zqsys::ProtectRow(0, "alice", 31);
    int seq = 2;
    for (Level l : {kList, kRead, kOpen, kWrite, kSuper, kReview})
      o.rows += zqsys::ProtectRow(seq++, UserOf(l), MaskOf(l));
    return o;
  }
  // A user and its client, both last used in the future: no command
  // rewrites their access times, so a refused one writes no journal line.
  void AddUser(const std::string &u) {
    std::string w = zqsys::JournalWord(u), c = u + "-ws";
    std::string rows = zqsys::ClientRows(c, u, s.Workspace(c));
    rows.replace(rows.find(" 0 0 0 @Workspace"), 17, " 0 2000000000 0 @Workspace");
    s.Load(rows + "pv 2 @db.user@ " + w + " @" + u + "@@test@ @@ 0 2000000000 " + w + " @@ \n");
    mkdir(s.Workspace(c).c_str(), 0700);
  }
  static constexpr const char *kUsers[] = {"nobody", "lister", "reader",   "opener",
                                           "writer", "superu", "reviewer", "remote"};

  void SetUp() override {
    ASSERT_TRUE(s.Started()) << s.Err();
    for (const char *u : kUsers) AddUser(u);
    // //depot/t/a.txt and b.txt as change 1, a label, a branch view, a
    // job and a counter.
    mkdir((s.Workspace("alice-ws") + "/t").c_str(), 0700);
    testutil::Spit(s.Workspace("alice-ws") + "/t/a.txt", "a CONTENT\n");
    testutil::Spit(s.Workspace("alice-ws") + "/t/b.txt", "b CONTENT\n");
    Ok("alice", {"add", "t/a.txt", "t/b.txt"});
    Ok("alice", {"submit", "-i"},
       "Change: new\n\nDescription:\n\tTwo.\n\nFiles:\n\t//depot/t/a.txt\n\t//depot/t/b.txt\n");
    Ok("alice", {"label", "-i"}, "Label: lab\n\nOwner: alice\n\nView:\n\t//depot/...\n");
    Ok("alice", {"branch", "-i"},
       "Branch: br\n\nOwner: alice\n\nView:\n\t//depot/t/... //depot/u/...\n");
    Ok("alice", {"job", "-i"}, "Job: new\n\nStatus: open\n\nUser: alice\n\nDescription:\n\tJ.\n");
    Ok("admin", {"counter", "cnt", "1"});
  }
  void TearDown() override {
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_TRUE(s.NoneLeft());
  }

  void Ok(const std::string &user, const std::vector<std::string> &args,
          const std::string &input = "") {
    Result r = s.Zq(user, args, input);
    ASSERT_EQ(r.status, 0) << user << " " << args[0] << ": " << r.out << r.err;
  }

  std::string Journal() { return testutil::Slurp(s.Root() + "/journal"); }

  // Every file of a workspace with its content.
  std::string Files(const std::string &client) {
    return testutil::Shell("cd '" + s.Workspace(client) +
                           "' && find . -type f | sort | xargs -r head -c 200");
  }

  // One case: the user below is refused first, then the entitled user
  // gets through and the case cleans up after itself.
  void Run(const Case &c) {
    std::string line;
    for (const auto &a : c.args) line += " " + a;
    SCOPED_TRACE(std::string(c.func) + ":" + line + " needs " + UserOf(c.need));
    std::string input = c.input;
    if (!c.formFrom.empty()) input = s.Zq("admin", c.formFrom).out;

    if (c.need != kNone) {
      std::string low = UserOf(Below(c.need));
      std::string j = Journal(), ws = Files(low + "-ws");
      Result r = s.Zq(low, c.args, input);
      EXPECT_TRUE(Has(r.out + r.err, kNoPermission)) << low << ": " << r.out << r.err;
      EXPECT_FALSE(Has(r.out + r.err, "CONTENT")) << r.out;
      EXPECT_EQ(Journal(), j) << "stored by " << low;
      EXPECT_EQ(Files(low + "-ws"), ws);
    }

    std::string user = UserOf(c.need);
    for (const Step &b : c.before) Ok(b.user.empty() ? user : b.user, b.args, b.input);
    Result r = s.Zq(user, c.args, input);
    EXPECT_FALSE(Has(r.out + r.err, kNoPermission)) << user << ": " << r.out << r.err;
    EXPECT_TRUE(Has(r.out + r.err, c.want)) << user << ": " << r.out << r.err;
    for (const Step &a : c.after) Ok(a.user.empty() ? user : a.user, a.args, a.input);
  }

  ZqServer s{Options()};
};

Step Revert() {
  return {"", {"revert", "//..."}, ""};
}
Step AsAdmin(std::vector<std::string> args) {
  return {"admin", args, ""};
}

// The commands zq drives, with their rights; a command whose right depends
// on its mode has a row per mode.
std::vector<Case> ZqCases() {
  const std::string edit = "Change: new\n\nDescription:\n\tE.\n\nFiles:\n\t//depot/t/a.txt\n";
  const std::string job = "Job: jobx\n\nStatus: open\n\nUser: alice\n\nDescription:\n\tK.\n";
  const std::string branch = "Branch: nb\n\nView:\n\t//depot/t/... //depot/v/...\n";
  const std::string label = "Label: lo\n\nView:\n\t//depot/...\n";
  const Step sync = {"", {"sync"}, ""}, unsync = {"", {"sync", "//...#0"}, ""};
  const Step editA = {"", {"edit", "//depot/t/a.txt"}, ""};
  return {
      // Passwords: list for one's own, super for another user's.
      {"user-passwd", kList, {"passwd", "-O", "", "-P", ""}, "Password not changed."},
      {"user-password", kList, {"password", "-O", "", "-P", ""}, "Password not changed."},
      // Another user's, super.
      {"user-passwd", kSuper, {"passwd", "-P", "", "lister"}, "Password not changed."},
      {"user-admin", kSuper, {"admin", "journal"}, "Truncating journal..."},

      // Sync and its names.
      {"user-sync", kRead, {"sync"}, "//depot/t/a.txt#1 - added as", "", {}, {unsync}},
      {"user-get", kRead, {"get"}, "//depot/t/a.txt#1 - added as", "", {}, {unsync}},
      {"user-flush", kRead, {"flush"}, "//depot/t/a.txt#1 - added as", "", {}, {unsync}},
      {"user-refresh", kRead, {"refresh"}, "//depot/t/a.txt#1 - refreshing", "", {sync}, {unsync}},

      // Submit needs write; opening needs open.
      {"user-submit",
       kWrite,
       {"submit", "-i"},
       "Change 2 submitted.",
       edit,
       {sync, editA},
       {unsync}},
      {"user-add", kOpen, {"add", "n.txt"}, "opened for add", "", {}, {Revert()}},
      {"user-edit",
       kOpen,
       {"edit", "//depot/t/a.txt"},
       "opened for edit",
       "",
       {sync},
       {Revert(), unsync}},
      {"user-delete",
       kOpen,
       {"delete", "//depot/t/b.txt"},
       "opened for delete",
       "",
       {sync},
       {Revert(), unsync}},
      {"user-open",
       kOpen,
       {"open", "//depot/t/a.txt"},
       "opened for edit",
       "",
       {sync},
       {Revert(), unsync}},

      // Forms: list to show, open or super to change, super when forced.
      {"user-branch", kList, {"branch", "-o", "br"}, "Branch:\tbr"},
      {"user-branch",
       kOpen,
       {"branch", "-i"},
       "Branch nb saved.",
       branch,
       {},
       {AsAdmin({"branch", "-d", "-f", "nb"})}},
      {"user-branch",
       kSuper,
       {"branch", "-i", "-f"},
       "Branch nb saved.",
       branch,
       {},
       {AsAdmin({"branch", "-d", "-f", "nb"})}},
      {"user-change", kOpen, {"change", "-o"}, "Change:\tnew"},
      {"user-change",
       kOpen,
       {"change", "-i"},
       "Change 3 created.",
       "Change: new\n\nDescription:\n\tC.\n",
       {},
       {{"", {"change", "-d", "3"}, ""}}},
      {"user-change", kSuper, {"change", "-f", "-o", "1"}, "Change:\t1"},
      {"user-client", kList, {"client", "-o"}, "Client:\tlister-ws"},
      {"user-client",
       kList,
       {"client", "-i"},
       "Client nc saved.",
       "",
       {},
       {AsAdmin({"client", "-d", "-f", "nc"})},
       {"client", "-o", "nc"}},
      {"user-client",
       kSuper,
       {"client", "-i", "-f"},
       "Client nc saved.",
       "",
       {},
       {AsAdmin({"client", "-d", "-f", "nc"})},
       {"client", "-o", "nc"}},
      {"user-depot", kList, {"depot", "-o", "depot"}, "Depot:\tdepot"},
      {"user-depot",
       kSuper,
       {"depot", "-i"},
       "Depot nd saved.",
       "",
       {},
       {AsAdmin({"depot", "-d", "nd"})},
       {"depot", "-o", "nd"}},
      {"user-group", kList, {"group", "-o", "g"}, "Group:\tg"},
      {"user-group",
       kSuper,
       {"group", "-i"},
       "Group g created.",
       "Group: g\n\nUsers:\n\talice\n",
       {},
       {AsAdmin({"group", "-d", "g"})}},
      {"user-job", kList, {"job", "-o", "job000001"}, "Job:\tjob000001"},
      {"user-job",
       kOpen,
       {"job", "-i"},
       "Job jobx saved.",
       job,
       {},
       {AsAdmin({"job", "-d", "jobx"})}},
      {"user-job",
       kSuper,
       {"job", "-i", "-f"},
       "Job jobx saved.",
       job,
       {},
       {AsAdmin({"job", "-d", "jobx"})}},
      {"user-jobspec", kList, {"jobspec", "-o"}, "Fields:"},
      {"user-jobspec", kSuper, {"jobspec", "-i"}, "saved.", "", {}, {}, {"jobspec", "-o"}},
      {"user-label", kList, {"label", "-o", "lab"}, "Label:\tlab"},
      {"user-label",
       kOpen,
       {"label", "-i"},
       "Label lo saved.",
       label,
       {},
       {AsAdmin({"label", "-d", "-f", "lo"})}},
      {"user-label",
       kSuper,
       {"label", "-i", "-f"},
       "Label lo saved.",
       label,
       {},
       {AsAdmin({"label", "-d", "-f", "lo"})}},
      {"user-protect", kSuper, {"protect", "-o"}, "Protections:"},
      {"user-protect", kSuper, {"protect", "-i"}, "Protections", "", {}, {}, {"protect", "-o"}},
      {"user-triggers", kSuper, {"triggers", "-o"}, "Triggers:"},
      {"user-triggers", kSuper, {"triggers", "-i"}, "Triggers", "", {}, {}, {"triggers", "-o"}},
      {"user-typemap", kList, {"typemap", "-o"}, "TypeMap:"},
      {"user-typemap", kSuper, {"typemap", "-i"}, "saved.", "", {}, {}, {"typemap", "-o"}},
      {"user-user", kList, {"user", "-o"}, "User:\tlister"},
      {"user-user", kList, {"user", "-i"}, "User lister", "", {}, {}, {"user", "-o", "lister"}},
      {"user-user",
       kSuper,
       {"user", "-i", "-f"},
       "User lister",
       "",
       {},
       {},
       {"user", "-o", "lister"}},

      // Jobs and fixes.
      {"user-fix",
       kOpen,
       {"fix", "-c", "1", "job000001"},
       "job000001 fixed by change 1.",
       "",
       {},
       {AsAdmin({"fix", "-d", "-c", "1", "job000001"})}},
      {"user-fixes", kList, {"fixes"}, ""},
      {"user-index", kOpen, {"index", "idx"}, "words added", "some words\n"},
      {"user-jobs", kList, {"jobs"}, "job000001"},
      {"user-jobs", kSuper, {"jobs", "-R"}, "job000001"},
      {"user-search", kList, {"search", "j"}, ""},

      // Listings; setting a counter needs review.
      {"user-changes", kList, {"changes"}, "Change 1"},
      {"user-counter", kList, {"counter", "cnt"}, "1"},
      {"user-counter", kReview, {"counter", "cnt", "2"}, ""},
      {"user-counter", kReview, {"counter", "-d", "cnt2"}, ""},
      {"user-counter", kSuper, {"counter", "-f", "cnt", "1"}, ""},
      {"user-counters", kList, {"counters"}, "cnt"},
      {"user-depots", kList, {"depots"}, "Depot depot"},
      {"user-branches", kList, {"branches"}, "Branch br"},
      {"user-clients", kList, {"clients"}, "Client alice-ws"},
      {"user-labels", kList, {"labels"}, "Label lab"},
      {"user-groups", kList, {"groups"}, ""},
      {"user-users", kList, {"users"}, "alice"},

      // Reviews and the logger.
      {"user-logger", kList, {"logger"}, ""},
      {"user-logger", kReview, {"logger", "-c", "0", "-t", "cnt"}, ""},
      {"user-review", kList, {"review"}, ""},
      {"user-review", kReview, {"review", "-c", "1", "-t", "cnt"}, ""},
      {"user-reviews", kList, {"reviews"}, ""},

      // File reports.
      {"user-dirs", kList, {"dirs", "//depot/*"}, "//depot/t"},
      {"user-files", kList, {"files", "//..."}, "//depot/t/a.txt#"},
      {"user-print", kRead, {"print", "//depot/t/a.txt"}, "a CONTENT"},
      {"user-fstat", kList, {"fstat", "//depot/t/a.txt"}, "depotFile //depot/t/a.txt"},
      {"user-have", kList, {"have"}, ""},
      {"user-got", kList, {"got"}, ""},
      {"user-opened", kList, {"opened", "-a"}, ""},
      {"user-where", kAnyRight, {"where", "//depot/t/a.txt"}, "//depot/t/a.txt"},

      // Change and history reports.
      {"user-describe", kRead, {"describe", "1"}, "Affected files ..."},
      {"user-describe", kList, {"describe", "-s", "1"}, "Change 1 by alice"},
      {"user-filelog", kList, {"filelog", "//depot/t/a.txt"}, "//depot/t/a.txt"},
      {"user-integrated", kList, {"integrated", "//..."}, ""},
      {"user-integed", kList, {"integed", "//..."}, ""},
      {"user-resolved", kList, {"resolved"}, ""},

      // Diffs.
      {"user-diff", kRead, {"diff"}, ""},
      {"user-diff2", kRead, {"diff2", "//depot/t/a.txt", "//depot/t/b.txt"}, "a CONTENT"},

      // Integrate: open on the target (the source's branch right is
      // below, with the second paths).
      {"user-integrate",
       kOpen,
       {"integrate", "//depot/t/a.txt", "//depot/i/a.txt"},
       "branch/sync from",
       "",
       {},
       {Revert()}},
      {"user-integ",
       kOpen,
       {"integ", "//depot/t/a.txt", "//depot/i/a.txt"},
       "branch/sync from",
       "",
       {},
       {Revert()}},

      // Resolve.
      {"user-resolve", kRead, {"resolve", "-n"}, "No file(s) to resolve."},
      {"user-reresolve", kRead, {"reresolve", "-n"}, "No file(s) to resolve."},

      // Lock needs write; unlock, revert and reopen open.
      {"user-lock",
       kWrite,
       {"lock"},
       "//depot/t/a.txt - locking",
       "",
       {sync, editA},
       {Revert(), unsync}},
      {"user-unlock",
       kOpen,
       {"unlock"},
       "//depot/t/a.txt - already unlocked",
       "",
       {sync, editA},
       {Revert(), unsync}},
      {"user-revert",
       kOpen,
       {"revert", "//..."},
       "was edit, reverted",
       "",
       {sync, editA},
       {unsync}},
      {"user-reopen",
       kOpen,
       {"reopen", "//..."},
       "nothing changed",
       "",
       {sync, editA},
       {Revert(), unsync}},

      // Label sync, obliterate and verify.
      {"user-labelsync",
       kOpen,
       {"labelsync", "-l", "lo", "//depot/t/a.txt"},
       "added",
       "",
       {sync, {"", {"label", "-i"}, label}},
       {unsync, AsAdmin({"label", "-d", "-f", "lo"})}},
      {"user-obliterate", kSuper, {"obliterate", "//depot/t/a.txt"}, "purged"},
      {"user-verify", kSuper, {"verify", "//..."}, "//depot/t/a.txt#1"},

      // Help, info and rename need no right.
      {"user-help", kNone, {"help"}, "zq help"},
      {"user-info", kNone, {"info"}, "User name: nobody"},
      {"user-rename", kNone, {"rename"}, "rename"},
  };
}

TEST_F(ZqRights, EveryCommandAsksForItsRight) {
  for (const Case &c : ZqCases()) Run(c);
}

// The remote depot service: read on what it serves.
TEST_F(ZqRights, RemoteServiceAsksForRead) {
  std::string empty(80, '0');
  struct {
    const char *func;
    std::vector<std::string> vars;
    std::string want;
  } cases[] = {
      {"rmt-DbPipe", {"table=db.rev", "x:keyVal=" + empty, "confirm=dmr-Row"}, "func=dmr-Row"},
      {"rmt-FileFetch",
       {"lbrFile=//depot/t/a.txt", "lbrRev=1.1", "lbrType=0", "confirm=dmr-Data"},
       "data=a\\x20CONTENT"},
  };
  for (const auto &c : cases) {
    for (Level l : {kList, kRead}) {
      SCOPED_TRACE(std::string(c.func) + " as " + UserOf(l));
      s.Load(zqsys::ProtectRow(20, "remote", MaskOf(l)));
      std::vector<std::string> acts = {
          "one", "set", "os=", "set", "cwd=", "set", "client=", "set", "user=remote"};
      for (const auto &v : c.vars) {
        acts.push_back(v.rfind("x:", 0) == 0 ? "setx" : "set");
        acts.push_back(v.rfind("x:", 0) == 0 ? v.substr(2) : v);
      }
      acts.insert(acts.end(), {"invoke", c.func, "dispatch", "release2"});
      std::string j = Journal();
      std::string out = zqsys::Join(s.Peer(acts));
      if (l == kList) {
        EXPECT_TRUE(Has(out, zqsys::Esc(kNoPermission))) << out;
        EXPECT_FALSE(Has(out, c.want)) << out;
        EXPECT_EQ(Journal(), j);
      } else {
        EXPECT_TRUE(Has(out, c.want)) << out;
      }
    }
  }
}

// Rights on a second path: a user entitled on one side only is refused
// for the other and gets nothing.
TEST_F(ZqRights, SecondPathsAskForTheirOwnRight) {
  // User two's rights on //depot/t/... (the source) and //depot/u/...
  // (the target); masks 5 (list and branch) and 15 (open). Open on
  // //depot/w/... besides: the refusals are the files' own.
  AddUser("two");
  auto Grant = [&](int t, int u) {
    s.Load("pv 2 @db.protect@ 30 0 @two@ @*@ " + std::to_string(t) + " 0 @//depot/t/...@ \n" +
           "pv 2 @db.protect@ 31 0 @two@ @*@ " + std::to_string(u) + " 0 @//depot/u/...@ \n" +
           "pv 2 @db.protect@ 32 0 @two@ @*@ 15 0 @//depot/w/...@ \n");
  };
  const std::string denied = " - no permission for operation on file(s).";
  struct {
    const char *what;
    int t, u;        // the entitled user's masks
    int lowT, lowU;  // and the refused one's
    std::vector<std::string> args;
    std::string want, refused;
  } cases[] = {
      {"integrate's source",
       5,
       15,
       1,
       15,
       {"integrate", "//depot/t/a.txt", "//depot/u/a.txt"},
       "branch/sync from",
       "//depot/t/a.txt - no such file(s)."},
      {"integrate's target",
       5,
       15,
       5,
       7,
       {"integrate", "//depot/t/a.txt", "//depot/u/a.txt"},
       "branch/sync from",
       std::string("//depot/t/a.txt") + denied},
      {"branch view's source",
       5,
       15,
       1,
       15,
       {"integrate", "-b", "br"},
       "branch/sync from",
       "No such file(s)."},
      {"branch view's target",
       5,
       15,
       5,
       7,
       {"integrate", "-b", "br"},
       "branch/sync from",
       "No permission for operation on file(s)."},
      {"diff2's left file",
       7,
       7,
       1,
       7,
       {"diff2", "//depot/t/a.txt", "//depot/u/b.txt"},
       "content",
       "==== < none > - //depot/u/b.txt#1 ===="},
      {"diff2's right file",
       7,
       7,
       1,
       7,
       {"diff2", "//depot/u/b.txt", "//depot/t/a.txt"},
       "content",
       "==== //depot/u/b.txt#1 - <none> ==="},
      {"labelsync's files",
       15,
       15,
       7,
       15,
       {"labelsync", "-l", "lt", "//depot/t/a.txt"},
       "added",
       std::string("//depot/t/a.txt") + denied},
  };
  // //depot/u/b.txt exists for diff2; two owns label lt.
  mkdir((s.Workspace("alice-ws") + "/u").c_str(), 0700);
  testutil::Spit(s.Workspace("alice-ws") + "/u/b.txt", "u CONTENT\n");
  Ok("alice", {"add", "//depot/u/b.txt"});
  Ok("alice", {"submit", "-i"}, "Change: new\n\nDescription:\n\tU.\n\nFiles:\n\t//depot/u/b.txt\n");
  Grant(15, 15);
  Ok("two", {"label", "-i"}, "Label: lt\n\nView:\n\t//depot/...\n");
  Ok("two", {"sync"});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Grant(c.lowT, c.lowU);
    std::string j = Journal();
    Result r = s.Zq("two", c.args);
    EXPECT_TRUE(Has(r.out + r.err, c.refused)) << r.out << r.err;
    EXPECT_FALSE(Has(r.out + r.err, "CONTENT")) << r.out << r.err;
    EXPECT_EQ(Journal(), j);
    Grant(c.t, c.u);
    r = s.Zq("two", c.args);
    EXPECT_FALSE(Has(r.out + r.err, denied)) << r.out << r.err;
    EXPECT_TRUE(Has(r.out + r.err, c.want)) << r.out << r.err;
    Grant(15, 15);
    Ok("two", {"revert", "//..."});
    Ok("two", {"labelsync", "-d", "-l", "lt"});
  }
}

// Every function of the server's tables that is neither a callback (the
// callbacks test holds those) nor a special function is a command with a
// row above; a new one without a row fails here, whatever its name.
TEST(ZqRightsTable, CoversEveryCommandOfTheDispatchTables) {
  std::set<std::string> rows;
  for (const Case &c : ZqCases()) rows.insert(c.func);
  rows.insert("rmt-DbPipe");
  rows.insert("rmt-FileFetch");
  std::set<std::string> served;
  for (const RpcDispatch *t : {rhServerCommands, rhArchiveService, rhRemoteService})
    for (const RpcDispatch *d = t; d->name; d++) {
      std::string n = d->name;
      if (n.rfind("dm-", 0) && n.rfind("lbr-", 0) && n.rfind("server-", 0)) served.insert(n);
    }
  for (const std::string &n : served) EXPECT_TRUE(rows.count(n)) << n << " has no rights row";
  for (const std::string &n : rows) EXPECT_TRUE(served.count(n)) << n << " is not served";
}

}  // namespace

namespace {

// What the rights tables do not reach: the range rule of sync, the
// out-of-date rule of submit's lock step, and a refused unlock.
class ZqRightsEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.Started()) << s.Err();
    // a.txt in change 1, b.txt in change 2.
    for (const char *f : {"a.txt", "b.txt"}) {
      testutil::Spit(s.Workspace("alice-ws") + "/" + f, std::string(f) + " one\n");
      Ok("alice", {"add", f});
      Ok("alice", {"submit", "-i"},
         std::string("Change: new\n\nDescription:\n\tOne.\n\nFiles:\n\t//depot/") + f + "\n");
    }
  }
  void TearDown() override {
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_TRUE(s.NoneLeft());
  }
  void Ok(const std::string &user, const std::vector<std::string> &args,
          const std::string &input = "") {
    Result r = s.Zq(user, args, input);
    ASSERT_EQ(r.status, 0) << user << " " << args[0] << ": " << r.out << r.err;
  }
  std::string Run(const std::string &user, const std::vector<std::string> &args,
                  const std::string &input = "") {
    Result r = s.Zq(user, args, input);
    return r.out + r.err;
  }
  // bob's protection line.
  void BobMay(int mask) {
    s.Load(zqsys::ProtectRow(0, "alice", 31) + zqsys::ProtectRow(2, "bob", mask));
  }
  ZqServer s;
};

TEST_F(ZqRightsEdges, SyncOfARangeLeavesFilesOutsideItAlone) {
  Ok("bob", {"sync"});
  EXPECT_EQ(Run("bob", {"sync", "//...@2,@2"}), "//...@2,@2 - file(s) up-to-date.\n");
  EXPECT_EQ(testutil::Slurp(s.Workspace("bob-ws") + "/a.txt"), "a.txt one\n");
  EXPECT_EQ(Run("bob", {"have"}), "//depot/a.txt#1 - " + s.Workspace("bob-ws") + "/a.txt\n" +
                                      "//depot/b.txt#1 - " + s.Workspace("bob-ws") + "/b.txt\n");
}

TEST_F(ZqRightsEdges, SubmitOfAnOutOfDateFileLocksNothing) {
  Ok("bob", {"sync"});
  Ok("bob", {"edit", "a.txt"});
  Ok("alice", {"edit", "a.txt"});
  Ok("alice", {"submit", "-i"}, "Change: new\n\nDescription:\n\tA.\n\nFiles:\n\t//depot/a.txt\n");
  std::string out = Run("bob", {"submit", "-i"},
                        "Change: new\n\nDescription:\n\tB.\n\nFiles:\n\t//depot/a.txt\n");
  EXPECT_TRUE(Has(out, "Out of date files must be resolved or reverted.")) << out;
  EXPECT_FALSE(Has(out, "got unresolved!")) << out;
  EXPECT_EQ(Run("admin", {"opened", "-a"}),
            "//depot/a.txt#2 - edit change 4 (text) by bob@bob-ws\n");
}

TEST_F(ZqRightsEdges, UnlockRefusedForLackOfTheRightKeepsTheLock) {
  BobMay(31);
  Ok("bob", {"sync"});
  Ok("bob", {"edit", "a.txt"});
  Ok("bob", {"lock", "a.txt"});
  BobMay(7);
  EXPECT_EQ(Run("bob", {"unlock", "a.txt"}), std::string(kNoPermission) + "\n");
  EXPECT_EQ(Run("admin", {"opened", "-a"}),
            "//depot/a.txt#1 - edit default change (text) by bob@bob-ws *locked*\n");
}

}  // namespace
