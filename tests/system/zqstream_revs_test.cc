// Reports whose argument names a label, #have or another client, over
// more files than one window: the whole report is what the pieces of one
// directory each give, in the order of a single pass, and an empty
// result still gives the reason of the stage that emptied it. A client's
// have rows in depot order are read window by window, others sorted in
// one: both give the same report.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "system/zqrep_fixture.h"

namespace {

using namespace zqrep;
using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

const long kT = 1700000000;
const int kFiles = 25000;  // two and a half windows of 10,000
const int kDirs = kFiles / 1000;

std::string File(int i) {
  char b[64];
  snprintf(b, sizeof b, "//depot/d%02d/f%05d.txt", i / 1000, i);
  return b;
}
std::string Dir(int d) {
  char b[64];
  snprintf(b, sizeof b, "//depot/d%02d/...", d);
  return b;
}
std::string Rest(int i) {
  return File(i).substr(8);
}

std::string LabelRows(const std::string &name, const std::vector<std::pair<std::string, int>> &l) {
  std::string rows = "pv 1 @db.domain@ @" + name + "@ 108 @@ @@ @bob@ " + N(kT) + " " + N(kT) +
                     " 0 @" + name + "@ \n";
  for (const auto &f : l)
    rows += "pv 0 @db.label@ @" + name + "@ " + JournalWord(f.first) + " " + N(f.second) + " \n";
  return rows;
}

// The files in change 1; every fifth has a second revision in change 2.
// Label "half" holds the even files at #1, "third" every third file,
// "late" the last file, "none" a file of no revision. alice-ws has two
// files in three (the fifths at #1), bob-ws none; carol-ws, whose view
// puts the directories in the reverse order of the depot's, has every
// file at #1; dave-ws, with carol's view, has alice's files. most: alice's
// maximum results (0: none).
ServerOptions Depot(int most = 0) {
  ServerOptions o;
  o.rows = ChangeRows(1, "alice-ws", "alice", kT, 1, "tree\n") +
           ChangeRows(2, "alice-ws", "alice", kT + 60, 1, "fifths\n");
  std::vector<std::pair<std::string, int>> half, third;
  for (int i = 0; i < kFiles; i++) {
    o.rows += RevRows(File(i), 1, 0, 0, 1, kT);
    if (i % 5 == 0) o.rows += RevRows(File(i), 2, 0, 1, 2, kT + 60);
    if (i % 3 != 1) o.rows += HaveRow("//alice-ws/" + Rest(i), File(i), 1);
    o.rows += HaveRow("//carol-ws/x" + N(99 - i / 1000) + Rest(i).substr(3), File(i), 1);
    if (i % 3 != 1)
      o.rows += HaveRow("//dave-ws/x" + N(99 - i / 1000) + Rest(i).substr(3), File(i), 1);
    if (i % 2 == 0) half.push_back({File(i), 1});
    if (i % 3 == 0) third.push_back({File(i), 1});
  }
  o.rows += LabelRows("half", half) + LabelRows("third", third) +
            LabelRows("late", {{File(kFiles - 1), 1}}) +
            LabelRows("none", {{"//depot/gone.txt", 1}});
  for (const std::string c : {"carol-ws", "dave-ws"}) {
    o.rows += "pv 1 @db.domain@ @" + c + "@ 99 @@ @/nonexistent@ @bob@ 0 0 0 @carol@ \n";
    for (int d = 0; d < kDirs; d++) {
      char depot[32];
      snprintf(depot, sizeof depot, "//depot/d%02d/...", d);
      o.rows += "pv 0 @db.view@ @" + c + "@ " + N(d) + " 0 @//" + c + "/x" + N(99 - d) + "/...@ @" +
                depot + "@ \n";
    }
  }
  o.rows += CounterRow("change", 2);
  if (most) o.rows += "pv 2 @db.group@ @alice@ @small@ 0 " + N(most) + " \n";
  return o;
}

// Each report over several windows equals the same report taken one
// directory at a time.
TEST(ZqStreamRevs, ReportsOverSeveralWindowsMatchOnePass) {
  ZqServer s(Depot());
  ASSERT_TRUE(s.Started()) << s.Err();
  struct Case {
    std::string report, revs;
    size_t lines;  // of files; 0: not checked
  };
  const std::vector<Case> cases = {
      {"files", "@half", kFiles / 2},
      {"files", "@<=half", 0},
      {"files", "@>half", kFiles / 10},
      {"files", "@late", 1},
      {"files", "#have", kFiles - kFiles / 3},
      {"files", "#>have", 0},
      {"files", "@alice-ws", kFiles - kFiles / 3},
      {"files", "@carol-ws", kFiles},
      {"files", "@dave-ws", kFiles - kFiles / 3},
      {"files", "@<=alice-ws", 0},
      {"files", "#have,#head", 0},
      {"files", "@half,@carol-ws", kFiles / 2},
      // Two stages reading db.label in turn.
      {"files", "@half,@half", kFiles / 2},
      {"files", "@half,@third", (kFiles + 5) / 6},
      {"fstat", "@half", 0},
      {"fstat", "#have", 0},
      {"fstat", "@carol-ws", 0},
      {"fstat", "@alice-ws", 0},
      {"fstat", "#>have", 0},
      {"filelog", "@half", 0},
      {"filelog", "#have", 0},
      {"filelog", "@carol-ws", 0},
      {"filelog", "@alice-ws", 0},
  };
  for (const Case &c : cases) {
    Result whole = s.Zq("alice", {c.report, "//depot/..." + c.revs});
    EXPECT_EQ(whole.status, 0) << c.report << c.revs << whole.err;
    if (c.lines) {
      EXPECT_EQ(Lines(whole.out), c.lines) << c.report << c.revs;
    }
    std::string pieces;
    for (int d = 0; d < kDirs; d++) pieces += s.Zq("alice", {c.report, Dir(d) + c.revs}).out;
    EXPECT_TRUE(whole.out == pieces) << c.report << " " << c.revs << ": " << Lines(whole.out)
                                     << " lines, pieces " << Lines(pieces);
  }
  // Over carol's client syntax the label and her rows are looked up in
  // the order of her view, which runs against the depot's: filelog walks
  // her rows (reading db.have while her rows, or alice's, are looked up
  // in it), the others the depot.
  for (const std::string report : {"files", "fstat", "filelog"}) {
    for (const std::string revs : {"@half", "#have", "@carol-ws", "@alice-ws"}) {
      Result whole = s.Zq("bob", {report, "//carol-ws/..." + revs}, "", "carol-ws");
      EXPECT_EQ(whole.status, 0) << report << revs << whole.err;
      std::string pieces;
      for (int d = 0; d < kDirs; d++) {
        int x = report == "filelog" ? 75 + d : 99 - d;
        pieces += s.Zq("bob", {report, "//carol-ws/x" + N(x) + "/..." + revs}, "", "carol-ws").out;
      }
      EXPECT_GE(Lines(whole.out), (size_t)kFiles / 2) << report << revs << whole.err;
      EXPECT_TRUE(whole.out == pieces) << report << " " << revs << ": " << Lines(whole.out)
                                       << " lines, pieces " << Lines(pieces);
    }
  }
  // The label picks the first revision of a file of two.
  EXPECT_EQ(s.Zq("alice", {"files", File(5) + "@half"}).err,
            File(5) + "@half - file(s) not in label.\n");
  EXPECT_EQ(s.Zq("alice", {"files", File(10) + "@half"}).out,
            File(10) + "#1 - add change 1 (text)\n");
  // The changes of the revisions the argument selects.
  const std::string one = "Change 1 on 2023/11/14 by alice@alice-ws 'tree '\n";
  const std::string two = "Change 2 on 2023/11/14 by alice@alice-ws 'fifths '\n";
  for (const std::string revs : {"@half", "#have", "@alice-ws", "@carol-ws", "@half,@half"})
    EXPECT_EQ(s.Zq("alice", {"changes", "//depot/..." + revs}).out, one) << revs;
  EXPECT_EQ(s.Zq("alice", {"changes", "//depot/...@late"}).out, one);
  EXPECT_EQ(s.Zq("alice", {"changes", "//depot/...#>have"}).out, two);
  EXPECT_EQ(s.Zq("alice", {"changes", "//depot/...@>half"}).out, two);
  EXPECT_EQ(s.Stop(), 0);
}

// Empty results give the reason of the stage that emptied them, also
// when that is known only after many windows.
TEST(ZqStreamRevs, EmptyResultsKeepTheirReasons) {
  ZqServer s(Depot());
  ASSERT_TRUE(s.Started()) << s.Err();
  struct Case {
    std::string user;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"alice", {"files", "//depot/...@none"}, "//depot/...@none - file(s) not in label.\n"},
      {"alice", {"fstat", "//depot/...@none"}, "//depot/...@none - file(s) not in label.\n"},
      {"alice", {"filelog", "//depot/...@none"}, "//depot/...@none - file(s) not in label.\n"},
      {"alice",
       {"fstat", "-c", "2", "//depot/...@none"},
       "//depot/...@none - file(s) not in label.\n"},
      {"alice",
       {"files", "//depot/...@>late"},
       "//depot/...@>late - no revision(s) above those in label.\n"},
      {"alice",
       {"files", "//depot/nowhere/...@half"},
       "//depot/nowhere/...@half - no such file(s).\n"},
      {"bob", {"files", "//depot/...#have"}, "//depot/...#have - file(s) not on client.\n"},
      {"bob", {"fstat", "//depot/...#have"}, "//depot/...#have - file(s) not on client.\n"},
      {"alice", {"files", "//depot/...@bob-ws"}, "//depot/...@bob-ws - file(s) not on client.\n"},
      // Read over every window: change 2 has no revision in the label
      // nor on the client.
      {"alice", {"fstat", "-c", "2", "//depot/...@half"}, "//depot/...@half - no such file(s).\n"},
      {"alice", {"fstat", "-c", "2", "//depot/...#have"}, "//depot/...#have - no such file(s).\n"},
      // alice's rows are in depot order, dave's are not: every window is
      // read, and none has a revision below the client's.
      {"alice",
       {"files", "//depot/...#<have"},
       "//depot/...#<have - no revision(s) below those on client.\n"},
      {"alice",
       {"files", "//depot/...@<alice-ws"},
       "//depot/...@<alice-ws - no revision(s) below those on client.\n"},
      {"alice",
       {"fstat", "//depot/...@<dave-ws"},
       "//depot/...@<dave-ws - no revision(s) below those on client.\n"},
      {"alice",
       {"files", "//depot/nowhere/...#have"},
       "//depot/nowhere/...#have - no such file(s).\n"},
  };
  for (const Case &c : cases) {
    Result r = s.Zq(c.user, c.args);
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args.back();
  }
  EXPECT_EQ(s.Stop(), 0);
}

// A client's have rows in depot order (alice's) and the same rows under a
// view that reverses the directories (dave's, sorted in one window) give
// the same reports, over another client and over one's own #have.
TEST(ZqStreamRevs, RowsInDepotOrderReportAsSortedRows) {
  ZqServer s(Depot());
  ASSERT_TRUE(s.Started()) << s.Err();
  for (const std::string report : {"files", "fstat", "filelog", "changes", "verify"}) {
    // verify is for the super user.
    std::string user = report == "verify" ? "admin" : "bob";
    Result inOrder = s.Zq(user, {report, "//depot/...@alice-ws"}, "", "bob-ws");
    Result sorted = s.Zq(user, {report, "//depot/...@dave-ws"}, "", "bob-ws");
    EXPECT_EQ(inOrder.status, 0) << report << inOrder.err;
    EXPECT_GE(Lines(inOrder.out), report == "changes" ? 1u : (size_t)(kFiles - kFiles / 3))
        << report;
    EXPECT_TRUE(inOrder.out == sorted.out)
        << report << ": " << Lines(inOrder.out) << " lines, " << Lines(sorted.out) << " sorted";
  }
  for (const std::string report : {"files", "filelog", "changes"}) {
    for (const std::string revs : {"#have", "#>have", "#<=have"}) {
      if (report == "filelog" && revs != "#have") continue;  // takes no range
      Result inOrder = s.Zq("alice", {report, "//depot/..." + revs});
      Result sorted = s.Zq("bob", {report, "//depot/..." + revs}, "", "dave-ws");
      EXPECT_EQ(inOrder.status, 0) << report << revs << inOrder.err;
      EXPECT_TRUE(inOrder.out == sorted.out) << report << " " << revs << ": " << Lines(inOrder.out)
                                             << " lines, " << Lines(sorted.out) << " sorted";
    }
  }
  // Over alice's client syntax the depot's files are scanned for files and
  // fstat, her rows for filelog: the same report as in depot syntax.
  for (const std::string report : {"files", "fstat", "filelog"}) {
    Result client = s.Zq("alice", {report, "//alice-ws/...#have"});
    Result depot = s.Zq("alice", {report, "//depot/...#have"});
    EXPECT_EQ(client.status, 0) << report << client.err;
    EXPECT_TRUE(client.out == depot.out) << report << ": " << Lines(client.out) << " lines, "
                                         << Lines(depot.out) << " in depot syntax";
  }
  EXPECT_EQ(s.Stop(), 0);
}

// The maximum counts the whole result before the first window, with the
// rows read in depot order or sorted: exactly the maximum passes, one
// more fails with nothing sent.
TEST(ZqStreamRevs, MaximumOverHaveRows) {
  const int had = kFiles - kFiles / 3;
  for (int most : {had, had - 1}) {
    ZqServer s(Depot(most));
    ASSERT_TRUE(s.Started()) << s.Err();
    const std::string tooLarge = "Request too large (over " + N(most) + ")";
    for (const std::string report : {"files", "fstat", "filelog"}) {
      for (const std::string revs : {"#have", "@alice-ws", "@dave-ws"}) {
        Result r = s.Zq("alice", {report, "//depot/..." + revs});
        if (most == had) {
          EXPECT_EQ(r.status, 0) << report << revs << r.err;
          EXPECT_GE(Lines(r.out), (size_t)had) << report << revs;
        } else {
          EXPECT_EQ(r.out, "") << report << revs;
          EXPECT_NE(r.err.find(tooLarge), std::string::npos) << report << revs << r.err;
        }
      }
    }
    EXPECT_EQ(s.Stop(), 0);
  }
}

// While alice stalls in the middle of her #have report, she submits a new
// file from the same client: its have row sorts after the windows already
// read, and it shows at the end once she reads on. Change 1's long
// description makes far more output than the pipe and socket buffers hold.
TEST(ZqStreamRevs, ASubmitOnTheClientShowsInALaterWindow) {
  ServerOptions o = Depot();
  std::string desc;
  while (desc.size() < 4096) desc += "a line of the description of the tree\n";
  o.rows += "pv 0 @db.desc@ 1 " + JournalWord(desc) + " \n";
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  StalledReport report(s, "alice", "alice-ws", {"filelog", "-l", "//depot/...#have"});
  SubmitNew(s, "alice");
  std::string out = report.Finish();
  EXPECT_EQ(report.Status(), 0);
  std::vector<std::string> depotFiles = LinesStarting(out, "//");
  std::vector<std::string> want;
  for (int i = 0; i < kFiles; i++)
    if (i % 3 != 1) want.push_back(File(i));
  want.push_back("//depot/zz/new.txt");
  EXPECT_TRUE(depotFiles == want) << depotFiles.size() << " files, want " << want.size();
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace
