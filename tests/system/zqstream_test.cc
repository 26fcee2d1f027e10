// Reports over more files than one window: the whole report is what the
// windows read one at a time, in the order of a single pass; the maximum
// still refuses before anything is sent; and a file submitted while a
// client stalls in the middle of a report is not held up by it and shows
// in the rest of the report.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "md5.h"
#include "system/zqrep_fixture.h"
#include "testutil.h"

namespace {

using namespace zqrep;
using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

const long kT = 1700000000;
const int kFiles = 25000;  // two and a half windows of 10,000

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

// n files of one revision in change 1, in directories of 1,000, every
// other one branched from a file under //depot/src/. alice has
// two files in three; bob has files 9998 to 10001, 19999 and 20000 (about
// the windows' edges) opened, the even ones locked. With strays, alice
// also has rows the view does not lead to from a revision: a file of no
// revision in three windows, one opened for add in two, and three files
// under a client path the view maps to another file (Misfiled). fstat
// shows none of them.
const int kMisfiled[] = {4000, 10000, 15001};  // files alice has not
std::string Misfiled(int i) {
  return "//alice-ws/" + File(i).substr(8, 4) + "m" + N(i) + ".txt";
}
ServerOptions Depot(int n, int most = 0, bool strays = false) {
  ServerOptions o;
  if (strays) {
    for (int d : {3, 12, 21}) {
      std::string gone = Dir(d).substr(0, 12) + "gone.txt";
      o.rows += HaveRow("//alice-ws/" + gone.substr(8), gone, 1);
    }
    for (int d : {9, 19}) {
      std::string added = Dir(d).substr(0, 12) + "new.txt";
      o.rows +=
          WorkingRows("//alice-ws/" + added.substr(8), added, "alice-ws", "alice", 0, 1, 0, 0, 0);
    }
    for (int i : kMisfiled) o.rows += HaveRow(Misfiled(i), File(i), 1);
  }
  o.rows = ChangeRows(1, "alice-ws", "alice", kT, 1, "tree\n");
  for (int i = 0; i < n; i++) {
    o.rows += RevRows(File(i), 1, 0, 0, 1, kT);
    if (i % 2 == 0)
      o.rows += "pv 0 @db.integed@ " + JournalWord(File(i)) + " @//depot/src/f" + N(i) +
                "@ 0 1 0 1 2 1 \n";
    if (i % 3 != 1) o.rows += HaveRow("//alice-ws/" + File(i).substr(8), File(i), 1);
    if ((i >= 9998 && i <= 10001) || i == 19999 || i == 20000)
      o.rows += WorkingRows("//bob-ws/" + File(i).substr(8), File(i), "bob-ws", "bob", 1, 1, 0, 1,
                            0, i % 2 == 0);
  }
  // Labels holding a file of the first window, of the last, and none.
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"early", File(5)}, {"late", File(n - 1)}, {"none", "//depot/gone.txt"}};
  for (const auto &l : labels)
    o.rows += "pv 1 @db.domain@ @" + l.first + "@ 108 @@ @@ @bob@ " + N(kT) + " " + N(kT) + " 0 @" +
              l.first + "@ \n" + "pv 0 @db.label@ @" + l.first + "@ " + JournalWord(l.second) +
              " 1 \n";
  o.rows += CounterRow("change", 1);
  if (most) o.rows += "pv 2 @db.group@ @alice@ @small@ 0 " + N(most) + " \n";
  return o;
}

// Every report over several windows equals the same report taken one
// directory (well inside a window) at a time.
TEST(ZqStream, ReportsOverSeveralWindowsMatchOnePass) {
  ZqServer s(Depot(kFiles, 0, true));
  ASSERT_TRUE(s.Started()) << s.Err();
  const std::vector<std::vector<std::string>> reports = {
      {"files"},       {"fstat"}, {"fstat", "-H"}, {"fstat", "-W"},
      {"fstat", "-P"}, {"have"},  {"filelog"},     {"integrated"}};
  for (const auto &report : reports) {
    for (const std::string user : {"alice", "bob"}) {
      std::vector<std::string> args = report;
      args.push_back("//depot/...");
      Result whole = s.Zq(user, args);
      std::string pieces;
      for (int d = 0; d < kFiles / 1000; d++) {
        args.back() = Dir(d);
        pieces += s.Zq(user, args).out;
      }
      EXPECT_TRUE(whole.out == pieces)
          << report[0] << " " << (report.size() > 1 ? report[1] : "") << " " << user;
    }
  }
  // fstat shows no file without a revision.
  EXPECT_EQ(Count(s.Zq("alice", {"fstat", "//depot/..."}).out, "... depotFile "), (size_t)kFiles);
  // The labels holding a file under the argument, over the windows.
  Result labels = s.Zq("alice", {"labels", "//depot/..."});
  EXPECT_EQ(labels.out,
            "Label early 2023/11/14 'early'\n"
            "Label late 2023/11/14 'late'\n")
      << labels.err;
  // verify, as the super user: no revision has an archive here.
  Result verify = s.Zq("admin", {"verify", "//depot/..."});
  EXPECT_EQ(Count(verify.out, " MISSING!\n"), (size_t)kFiles) << verify.err.substr(0, 300);
  std::string verifyPieces;
  for (int d = 0; d < kFiles / 1000; d++) verifyPieces += s.Zq("admin", {"verify", Dir(d)}).out;
  EXPECT_TRUE(verify.out == verifyPieces);
  Result files = s.Zq("alice", {"files", "//depot/..."});
  EXPECT_EQ(Lines(files.out), (size_t)kFiles);
  EXPECT_EQ(files.out.substr(0, files.out.find('\n')),
            "//depot/d00/f00000.txt#1 - add change 1 (text)");
  EXPECT_EQ(Lines(s.Zq("alice", {"integrated", "//depot/..."}).out), (size_t)kFiles / 2);
  EXPECT_EQ(
      Count(s.Zq("alice", {"filelog", "//depot/..."}).out, "... ... branch from //depot/src/"),
      (size_t)kFiles / 2);
  // The other client's opens at the window edge are all there.
  Result edge = s.Zq("alice", {"fstat", File(10000)});
  EXPECT_NE(edge.out.find("... ... otherOpen0 bob@bob-ws"), std::string::npos) << edge.out;
  EXPECT_NE(edge.out.find("... ... otherLock"), std::string::npos) << edge.out;
  EXPECT_EQ(s.Stop(), 0);
}

// diff over several windows of had files equals diff taken a directory at
// a time, with opens on either side of a window edge (after alice's
// 10,000th had file, 14999, for windows of 10,000 or 2,000 had files):
// had, and opened with nothing had.
TEST(ZqStream, DiffOverSeveralWindowsMatchesOnePass) {
  ServerOptions o = Depot(kFiles);
  for (int i : {14997, 14998, 15000, 15001})
    o.rows +=
        WorkingRows("//alice-ws/" + File(i).substr(8), File(i), "alice-ws", "alice", 1, 1, 0, 1, 0);
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  // -d needs no archive (none is stored here): every file is missing.
  const std::vector<std::vector<std::string>> diffs = {{"diff", "-sd"}, {"diff", "-f", "-sd"}};
  for (const auto &diff : diffs) {
    std::vector<std::string> args = diff;
    args.push_back("//depot/...");
    Result whole = s.Zq("alice", args);
    std::string pieces;
    for (int d = 0; d < kFiles / 1000; d++) {
      args.back() = Dir(d);
      pieces += s.Zq("alice", args).out;
    }
    EXPECT_GT(Lines(whole.out), (size_t)3) << diff[1] << whole.err.substr(0, 300);
    EXPECT_TRUE(whole.out == pieces)
        << diff[1] << " " << diff.back() << " " << Lines(whole.out) << " " << Lines(pieces);
  }
  // Every had file is listed once, the opens had nowhere by the -f walk too.
  Result all = s.Zq("alice", {"diff", "-f", "-sd", "//depot/..."});
  EXPECT_EQ(Lines(all.out), (size_t)(kFiles - kFiles / 3 + 2)) << all.err.substr(0, 300);
  EXPECT_EQ(s.Stop(), 0);
}
// diff -s over several windows of had files whose revisions carry their
// digests: each window's files are checked by content (the next window
// is read while one is sent), edits in the first, a middle and the last
// window are shown in order, a missing file only by -sd, and the whole
// walk says what the walks a directory at a time say.
TEST(ZqStream, DiffCheckOverSeveralWindowsComparesEveryFile) {
  const int n = 5000;  // windows of 2,000 had files
  ServerOptions o;
  o.rows = ChangeRows(1, "alice-ws", "alice", kT, 1, "tree\n");
  auto body = [](int i) { return "file " + N(i) + "\n"; };
  for (int i = 0; i < n; i++) {
    MD5 md5;
    md5.Update(StrRef(body(i).c_str()));
    StrBuf digest;
    md5.Final(digest);
    std::string rev = RevRows(File(i), 1, 0, 0, 1, kT);
    rev.replace(rev.find("00000000000000000000000000000000"), 32, digest.Text());
    o.rows += rev + HaveRow("//alice-ws/" + File(i).substr(8), File(i), 1);
  }
  o.rows += CounterRow("change", 1);
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  std::string ws = s.Workspace("alice-ws");
  auto local = [&](int i) { return ws + "/" + File(i).substr(8); };
  for (int d = 0; d < n / 1000; d++) mkdir((ws + Dir(d).substr(7, 4)).c_str(), 0755);
  for (int i = 0; i < n; i++) testutil::Spit(local(i), body(i));
  std::string edits;
  for (int i : {3, 2500, 4999}) {
    testutil::Spit(local(i), "changed\n");
    edits += local(i) + "\n";
  }
  unlink(local(2001).c_str());
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"diff", "-se"}, edits},
      {{"diff", "-f", "-se"}, edits},
      {{"diff", "-sd"}, local(2001) + "\n"},
  };
  for (const auto &c : cases) {
    Result whole = s.Zq("alice", c.first);
    EXPECT_EQ(whole.status, 0) << c.first[1] << whole.err.substr(0, 300);
    EXPECT_EQ(whole.out, c.second) << c.first[1];
    std::string pieces;
    for (int d = 0; d < n / 1000; d++) {
      std::vector<std::string> args = c.first;
      args.push_back(Dir(d));
      pieces += s.Zq("alice", args).out;
    }
    EXPECT_EQ(pieces, c.second) << c.first[1];
  }
  EXPECT_EQ(s.Stop(), 0);
}

// The group's maximum and the client's lower one: a result of exactly the
// maximum passes; one more file fails with nothing sent, whichever window
// the excess falls in.
TEST(ZqStream, MaximumRefusesBeforeAnythingIsSent) {
  const std::string tooLarge = "Request too large (over " + N(kFiles - 1) + ")";
  {
    ZqServer s(Depot(kFiles, kFiles));
    ASSERT_TRUE(s.Started()) << s.Err();
    Result r = s.Zq("alice", {"files", "//depot/..."});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), (size_t)kFiles);
    EXPECT_EQ(Stats(Tagged(s, "alice", "user-fstat", {"//depot/..."})).size(), (size_t)kFiles);
    EXPECT_EQ(s.Stop(), 0);
  }
  ZqServer s(Depot(kFiles, kFiles - 1));
  ASSERT_TRUE(s.Started()) << s.Err();
  for (const std::string report : {"files", "fstat", "filelog"}) {
    Result r = s.Zq("alice", {report, "//depot/..."});
    EXPECT_TRUE(r.out.empty()) << report << ": " << r.out.substr(0, 200);
    EXPECT_NE(r.err.find(tooLarge), std::string::npos) << report << r.err;
  }
  // The filter counts: alice has two files in three.
  EXPECT_EQ(Count(s.Zq("alice", {"fstat", "-H", "//depot/..."}).out, "... depotFile "),
            (size_t)(kFiles - kFiles / 3));
  // bob has no group limit; the client asks for a lower one.
  EXPECT_EQ(Lines(s.Zq("bob", {"files", "//depot/..."}).out), (size_t)kFiles);
  for (const std::string func : {"user-files", "user-fstat"}) {
    std::vector<std::string> a = {"set",      "client=bob-ws",
                                  "set",      "cwd=" + s.Workspace("bob-ws"),
                                  "set",      "os=UNIX",
                                  "set",      "user=bob",
                                  "set",      "maxResults=" + N(kFiles - 1),
                                  "arg",      "//depot/...",
                                  "invoke",   func,
                                  "dispatch", "release2"};
    std::vector<std::string> lines = s.Peer(a, nullptr, {"-q", "-Ptag", "-Pclient=6"});
    bool refused = false;
    for (const auto &l : lines) {
      EXPECT_EQ(l.find("d00/f00000"), std::string::npos) << func << ": " << l;
      refused = refused || Vars(l)["data"].find(tooLarge) != std::string::npos;
    }
    EXPECT_TRUE(refused) << func;
  }
  EXPECT_EQ(s.Stop(), 0);
}

// The list of changes over several windows of changes, with -m, -s and
// the maximum.
TEST(ZqStream, ChangesOverSeveralWindows) {
  const int n = 25000;
  ServerOptions o;
  std::string want, pending;
  for (int c = 1; c <= n; c++) {
    int status = c % 7 == 0 ? 0 : 1;
    o.rows += ChangeRows(c, "alice-ws", "alice", kT, status, "c\n");
    std::string line = "Change " + N(c) + " on 2023/11/14 by alice@alice-ws" +
                       (status ? "" : " *pending*") + " 'c '\n";
    want = line + want;
    if (!status) pending = line + pending;
  }
  o.rows += CounterRow("change", n) + "pv 2 @db.group@ @alice@ @small@ 0 " + N(n - 1) + " \n";
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  Result all = s.Zq("bob", {"changes"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(all.out == want) << all.out.substr(0, 200);
  EXPECT_TRUE(s.Zq("bob", {"changes", "-s", "pending"}).out == pending);
  Result most = s.Zq("bob", {"changes", "-m", "12345"});
  EXPECT_EQ(Lines(most.out), 12345u);
  EXPECT_TRUE(want.compare(0, most.out.size(), most.out) == 0);
  // alice may have n - 1 results: all of them is one too many, -m below
  // the maximum passes.
  Result refused = s.Zq("alice", {"changes"});
  EXPECT_TRUE(refused.out.empty()) << refused.out.substr(0, 200);
  EXPECT_NE(refused.err.find("Request too large (over " + N(n - 1) + ")"), std::string::npos)
      << refused.err;
  EXPECT_EQ(Lines(s.Zq("alice", {"changes", "-m", N(n - 1)}).out), (size_t)n - 1);
  EXPECT_EQ(s.Stop(), 0);
}

// The changes of the files under an argument, over several windows of
// changes: file i is in a change that does not follow the file order,
// every fifth also has a second revision in a later change, and every
// seventh change is pending. The list is each change once, newest first;
// -m, -s and the maximum (on the revisions read) act on it as on one pass.
TEST(ZqStream, ChangesOfFilesOverSeveralWindows) {
  const int n = 25000, first = 22000, changes = first + n / 5;
  ServerOptions o;
  for (int c = 1; c <= changes; c++)
    o.rows += ChangeRows(c, "alice-ws", "alice", kT, c % 7 != 0, "c\n");
  std::vector<std::vector<int>> ofDir(n / 1000);  // the changes of each directory
  for (int i = 0; i < n; i++) {
    int c = (int)((long)i * 7919 % first) + 1;
    o.rows += RevRows(File(i), 1, 0, 0, c, kT);
    ofDir[i / 1000].push_back(c);
    if (i % 5 == 0) {
      o.rows += RevRows(File(i), 2, 0, 1, first + i / 5 + 1, kT);
      ofDir[i / 1000].push_back(first + i / 5 + 1);
    }
  }
  const int revisions = n + n / 5;
  o.rows += CounterRow("change", changes) + "pv 2 @db.group@ @alice@ @small@ 0 " +
            N(revisions - 1) + " \n";
  auto line = [](int c) {
    return "Change " + N(c) + " on 2023/11/14 by alice@alice-ws" + (c % 7 ? "" : " *pending*") +
           " 'c '\n";
  };
  std::string want, pending;
  for (int c = changes; c >= 1; c--) {
    want += line(c);
    if (c % 7 == 0) pending += line(c);
  }
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  Result all = s.Zq("bob", {"changes", "//depot/..."});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(all.out == want) << all.out.substr(0, 200);
  EXPECT_TRUE(s.Zq("bob", {"changes", "-s", "pending", "//depot/..."}).out == pending);
  Result most = s.Zq("bob", {"changes", "-m", "12345", "//depot/..."});
  EXPECT_EQ(Lines(most.out), 12345u);
  EXPECT_TRUE(want.compare(0, most.out.size(), most.out) == 0);
  Result mostPending = s.Zq("bob", {"changes", "-s", "pending", "-m", "2000", "//depot/..."});
  EXPECT_EQ(Lines(mostPending.out), 2000u);
  EXPECT_TRUE(pending.compare(0, mostPending.out.size(), mostPending.out) == 0);
  // Each argument by itself: one directory's changes, then the next's.
  std::string two;
  for (int d : {3, 17}) {
    std::vector<int> &cs = ofDir[d];
    std::sort(cs.begin(), cs.end(), std::greater<int>());
    for (int c : cs) two += line(c);
  }
  EXPECT_TRUE(s.Zq("bob", {"changes", Dir(3), Dir(17)}).out == two);
  // alice may read one revision fewer than there are, even for -m 1.
  for (const std::string m : {"", "1"}) {
    std::vector<std::string> args = {"changes", "//depot/..."};
    if (!m.empty()) args = {"changes", "-m", m, "//depot/..."};
    Result refused = s.Zq("alice", args);
    EXPECT_TRUE(refused.out.empty()) << refused.out.substr(0, 200);
    EXPECT_NE(refused.err.find("Request too large (over " + N(revisions - 1) + ")"),
              std::string::npos)
        << refused.err;
  }
  // The client's limit: exactly the revisions passes.
  for (int limit : {revisions, revisions - 1}) {
    std::vector<std::string> a = {"set",      "client=bob-ws",
                                  "set",      "cwd=" + s.Workspace("bob-ws"),
                                  "set",      "os=UNIX",
                                  "set",      "user=bob",
                                  "set",      "maxResults=" + N(limit),
                                  "arg",      "//depot/...",
                                  "invoke",   "user-changes",
                                  "dispatch", "release2"};
    std::vector<std::string> lines = s.Peer(a, nullptr, {"-q", "-Ptag", "-Pclient=6"});
    bool refused = false;
    for (const auto &l : lines)
      refused = refused || Vars(l)["data"].find("Request too large") != std::string::npos;
    EXPECT_EQ(refused, limit < revisions) << limit;
    EXPECT_EQ(Values(lines, "client-FstatInfo", "change").size(),
              limit < revisions ? 0u : (size_t)changes)
        << limit;
  }
  EXPECT_EQ(s.Stop(), 0);
}

// opened over several windows: alice has every file open, the last of
// each directory locked, and one opened for add; the whole report equals
// the one taken a directory at a time, for her, bob and every client.
TEST(ZqStream, OpenedOverSeveralWindowsMatchesOnePass) {
  ServerOptions o = Depot(kFiles);
  for (int i = 0; i < kFiles; i++)
    o.rows += WorkingRows("//alice-ws/" + File(i).substr(8), File(i), "alice-ws", "alice", 1, 1, 0,
                          1, 0, i % 1000 == 999);
  o.rows += WorkingRows("//alice-ws/d12/new.txt", "//depot/d12/new.txt", "alice-ws", "alice", 0, 1,
                        0, 0, 0);
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  for (const std::vector<std::string> &c : std::vector<std::vector<std::string>>{
           {"alice", "opened"}, {"bob", "opened"}, {"alice", "opened", "-a"}}) {
    std::vector<std::string> args(c.begin() + 1, c.end());
    args.push_back("//depot/...");
    Result whole = s.Zq(c[0], args);
    EXPECT_EQ(whole.status, 0) << whole.err;
    std::string pieces;
    for (int d = 0; d < kFiles / 1000; d++) {
      args.back() = Dir(d);
      pieces += s.Zq(c[0], args).out;
    }
    EXPECT_TRUE(whole.out == pieces) << c[0] << " " << args[0] << "\n"
                                     << whole.out.substr(0, 300) << "\n---\n"
                                     << pieces.substr(0, 300);
    if (c[0] == "alice" && c.size() == 2) {
      EXPECT_EQ(Lines(whole.out), (size_t)kFiles + 1);
      EXPECT_EQ(Count(whole.out, " *locked*\n"), (size_t)kFiles / 1000);
      EXPECT_NE(whole.out.find(File(12999) + "#1 - edit default change (text) *locked*\n" +
                               "//depot/d12/new.txt#1 - add"),
                std::string::npos)
          << whole.out.substr(whole.out.find(File(12999)), 200);
    }
  }
  EXPECT_EQ(s.Stop(), 0);
}

// A client that stops reading a long fstat holds no lock: a submit goes
// through meanwhile, and its file, which sorts after the windows already
// read, shows at the end of the report once the client reads on.
TEST(ZqStream, ASubmitGoesThroughWhileAReportStalls) {
  const int n = 50000;  // far more output than the pipe and socket buffers hold
  ZqServer s(Depot(n));
  ASSERT_TRUE(s.Started()) << s.Err();
  StalledReport report(s, "alice", "alice-ws", {"fstat", "//depot/..."});

  SubmitNew(s, "bob");
  std::string out = report.Finish();
  EXPECT_EQ(report.Status(), 0);
  std::vector<std::string> depotFiles = LinesStarting(out, "... depotFile ");
  ASSERT_EQ(depotFiles.size(), (size_t)n + 1);
  for (size_t i = 0; i < (size_t)n; i++)
    ASSERT_EQ(depotFiles[i], "... depotFile " + File((int)i)) << i;
  EXPECT_EQ(depotFiles.back(), "... depotFile //depot/zz/new.txt");
  EXPECT_EQ(s.Stop(), 0);
}

// Every client's opens, interleaved: alice-ws opens two files in three
// (a few under a client path her view no longer gives), bob-ws every
// other one, and carol-ws (bob's, whose view maps the directories in
// reverse order) four in five; some are locked, some in pending change 5.
// Far more rows than a window: opened -a lists them by file then client,
// as do -c and each client's own opened; the maximum does not apply.
struct Open {
  std::string dfile, client, cfile, user;
  int change = 0;
  int locked = 0;
};
std::string OpenLine(const Open &o, bool by) {
  std::string l = o.dfile + "#1 - edit " +
                  (o.change ? "change " + N(o.change) : std::string("default change")) + " (text)";
  if (by) l += " by " + o.user + "@" + o.client;
  return l + (o.locked ? " *locked*\n" : "\n");
}
std::string CarolView(int dirs) {
  std::string rows =
      "pv 1 @db.domain@ @carol-ws@ 99 @@ @/nonexistent/carol-ws@ @bob@ 0 0 0 @carol@ \n";
  for (int d = 0; d < dirs; d++)
    rows += "pv 0 @db.view@ @carol-ws@ " + N(d) + " 0 " +
            JournalWord("//carol-ws/x" + N(50 - d) + "/...") + " " + JournalWord(Dir(d)) + " \n";
  return rows;
}
std::string CarolFile(int i) {
  return "//carol-ws/x" + N(50 - i / 1000) + File(i).substr(11);
}
std::vector<Open> Opens(int n, const std::function<bool(int, int)> &opens) {
  std::vector<Open> v;
  for (int i = 0; i < n; i++)
    for (int k = 0; k < 3; k++) {
      if (!opens(i, k)) continue;
      Open o;
      o.dfile = File(i);
      o.client = k == 0 ? "alice-ws" : k == 1 ? "bob-ws" : "carol-ws";
      o.user = k == 0 ? "alice" : "bob";
      o.cfile = k == 2 ? CarolFile(i) : "//" + o.client + "/" + File(i).substr(8);
      if (k == 0 && i % 1000 == 500) o.cfile = "//alice-ws/old/f" + N(i) + ".txt";
      o.change = (i + k) % 4 == 1 ? 5 : 0;
      o.locked = (i + k) % 7 == 0;
      v.push_back(o);
    }
  return v;
}
std::string OpenRows(const std::vector<Open> &v) {
  std::string rows;
  for (const Open &o : v)
    rows += WorkingRows(o.cfile, o.dfile, o.client, o.user, 1, 1, 0, 1, o.change, o.locked);
  return rows;
}
// The report's lines of the opens that pass, by file then client.
std::string OpenedLines(std::vector<Open> v, const std::function<bool(const Open &)> &pass,
                        bool by) {
  std::sort(v.begin(), v.end(), [](const Open &a, const Open &b) {
    return std::tie(a.dfile, a.client) < std::tie(b.dfile, b.client);
  });
  std::string out;
  for (const Open &o : v)
    if (pass(o)) out += OpenLine(o, by);
  return out;
}

TEST(ZqStream, EveryClientsOpensOverSeveralWindows) {
  const int n = 9000;
  std::vector<Open> opens = Opens(n, [](int i, int k) {
    return k == 0 ? i % 3 != 0 : k == 1 ? i % 2 == 0 : i % 5 != 1;
  });
  ASSERT_GT(opens.size(), 15000u);
  ServerOptions o;
  o.rows = CarolView(n / 1000) + ChangeRows(5, "alice-ws", "alice", kT, 0, "pending\n") +
           CounterRow("change", 5) + OpenRows(opens) + "pv 2 @db.group@ @alice@ @small@ 0 100 \n";
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  auto all = [](const Open &) { return true; };
  auto in5 = [](const Open &o) { return o.change == 5; };
  auto carol = [](const Open &o) { return o.client == "carol-ws"; };
  auto alice = [](const Open &o) { return o.client == "alice-ws"; };
  struct Case {
    std::string user, client;
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"alice", "", {"opened", "-a", "//depot/..."}, OpenedLines(opens, all, true)},
      {"alice", "", {"opened", "-a"}, OpenedLines(opens, all, true)},
      {"bob", "", {"opened", "-a", "-c", "5", "//depot/..."}, OpenedLines(opens, in5, true)},
      {"bob", "carol-ws", {"opened", "//depot/..."}, OpenedLines(opens, carol, false)},
      {"bob",
       "carol-ws",
       {"opened", "-c", "5"},
       OpenedLines(
           opens, [](const Open &o) { return o.client == "carol-ws" && o.change == 5; }, false)},
      {"alice", "", {"opened"}, OpenedLines(opens, alice, false)},
      {"alice",
       "",
       {"opened", "-a", "//depot/d04/..."},
       OpenedLines(
           opens, [](const Open &o) { return o.dfile.compare(0, 12, "//depot/d04/") == 0; }, true)},
  };
  for (const Case &c : cases) {
    Result r = s.Zq(c.user, c.args, "", c.client);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == c.want) << c.user << " " << c.args.back() << ": " << Lines(r.out)
                                 << " lines, want " << Lines(c.want);
  }
  // The empty results keep their reasons.
  Result none = s.Zq("alice", {"opened", "-a", "//depot/none/..."});
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("//depot/none/... - file(s) not opened anywhere."), std::string::npos)
      << none.err;
  none = s.Zq("bob", {"opened", "//depot/none/..."}, "", "carol-ws");
  EXPECT_NE(none.err.find("//depot/none/... - file(s) not opened on this client."),
            std::string::npos)
      << none.err;
  none = s.Zq("bob", {"opened", "-c", "default", "//depot/d03/..."}, "", "bob-ws");
  EXPECT_EQ(Lines(none.out), 250u) << none.err;
  EXPECT_EQ(s.Stop(), 0);
}

// A client that stops reading opened -a holds no lock: files opened
// meanwhile go through; one that sorts after the rows already read shows
// at the end, one that sorts before them does not, and every file opened
// before shows once, in order.
TEST(ZqStream, OpensGoThroughWhileOpenedStalls) {
  const int n = 50000;  // far more output than the pipe and socket buffers hold
  std::vector<Open> opens = Opens(n, [](int, int) { return true; });
  ServerOptions o;
  o.rows = CarolView(n / 1000) + OpenRows(opens);
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  StalledReport report(s, "alice", "alice-ws", {"opened", "-a"});

  std::string bobWs = s.Workspace("bob-ws");
  mkdir((bobWs + "/zz").c_str(), 0755);
  std::ofstream(bobWs + "/zz/new.txt") << "new\n";
  std::ofstream(bobWs + "/aa.txt") << "new\n";
  Result add = s.Zq("bob", {"add", "zz/new.txt", "aa.txt"});
  EXPECT_EQ(add.status, 0) << add.err;
  std::string out = report.Finish();
  EXPECT_EQ(report.Status(), 0);
  std::string want = OpenedLines(
      opens, [](const Open &) { return true; }, true);
  EXPECT_EQ(out.find("//depot/aa.txt"), std::string::npos);
  EXPECT_TRUE(out == want + "//depot/zz/new.txt#1 - add default change (text) by bob@bob-ws\n")
      << Lines(out) << " lines, want " << Lines(want) + 1 << "; ends "
      << out.substr(out.size() > 200 ? out.size() - 200 : 0);
  Result now = s.Zq("alice", {"opened", "-a", "//depot/aa.txt"});
  EXPECT_EQ(now.out, "//depot/aa.txt#1 - add default change (text) by bob@bob-ws\n") << now.err;
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace
