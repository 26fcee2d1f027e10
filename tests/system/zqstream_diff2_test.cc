// diff2 over trees of more files than one window: the whole report is the
// windows' pairs in the order of a single pass, over two arguments, a
// branch view that keeps the order of the names and one that reorders
// them; -q; and the maximum refuses before anything is sent.

#include <gtest/gtest.h>

#include <cstdio>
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

std::string File(const std::string &side, int i) {
  char b[64];
  snprintf(b, sizeof b, "//depot/%s/d%02d/f%05d.txt", side.c_str(), i / 1000, i);
  return b;
}
std::string Dir(const std::string &side, int d) {
  char b[64];
  snprintf(b, sizeof b, "//depot/%s/d%02d/...", side.c_str(), d);
  return b;
}

// File i of the tree under a/ and its pair under b/ by i % 5: 0 only
// under b, 1 identical, 2 of other types, 3 deleted under a, 4 only under
// a. A window of 10,000 files ends between 9999 (under a only) and 10000
// (under b only). c/ and d/ hold 10,500 identical pairs. Branch views:
// "same" a/ into b/ by three lines, "swap" the same with d00 and d01
// crossed, "one" a/ into b/ by one line, and "holes" c/ into d/ but for
// d00 to d09 (a window of files the view leaves out). With sparse, f/
// holds 21,000 files and e/ every tenth of them, under the view "cross"
// e/ into f/ with d00 and d01 crossed.
ServerOptions Depot(int most = 0, bool sparse = false) {
  ServerOptions o;
  o.rows = ChangeRows(1, "alice-ws", "alice", kT, 1, "tree\n");
  o.rows += ChangeRows(2, "alice-ws", "alice", kT, 1, "more\n");
  for (int i = 0; i < kFiles; i++) {
    int k = i % 5;
    if (k != 0) o.rows += RevRows(File("a", i), 1, 0, 0, 1, kT, File("a", i));
    if (k == 3) o.rows += RevRows(File("a", i), 2, 0, 2, 2, kT, File("a", i));
    if (k != 4) o.rows += RevRows(File("b", i), 1, k == 2 ? 0x200 : 0, 0, 1, kT, File("a", i));
  }
  for (int i = 0; i < 10500; i++) {
    o.rows += RevRows(File("c", i), 1, 0, 0, 1, kT, File("c", i));
    o.rows += RevRows(File("d", i), 1, 0, 0, 1, kT, File("c", i));
  }
  const char *const domain = " 98 @@ @@ @alice@ 1700000000 1700000000 0 @View.@ \n";
  o.rows += "pv 1 @db.domain@ @same@" + std::string(domain);
  o.rows += "pv 1 @db.domain@ @swap@" + std::string(domain);
  o.rows += "pv 1 @db.domain@ @one@" + std::string(domain);
  const std::vector<std::pair<std::string, std::string>> same = {
      {"d0", "d0"}, {"d1", "d1"}, {"d2", "d2"}};
  const std::vector<std::pair<std::string, std::string>> swap = {
      {"d0", "d0"}, {"d1", "d1"}, {"d2", "d2"}, {"d00/", "d01/"}, {"d01/", "d00/"}};
  int seq = 0;
  for (const auto &l : same)
    o.rows += "pv 0 @db.view@ @same@ " + N(seq++) + " 0 @//depot/b/" + l.second +
              "...@ @//depot/a/" + l.first + "...@ \n";
  seq = 0;
  for (const auto &l : swap)
    o.rows += "pv 0 @db.view@ @swap@ " + N(seq++) + " 0 @//depot/b/" + l.second +
              "...@ @//depot/a/" + l.first + "...@ \n";
  o.rows += "pv 0 @db.view@ @one@ 0 0 @//depot/b/...@ @//depot/a/...@ \n";
  o.rows += "pv 1 @db.domain@ @holes@" + std::string(domain);
  o.rows += "pv 0 @db.view@ @holes@ 0 0 @//depot/d/...@ @//depot/c/...@ \n";
  o.rows += "pv 0 @db.view@ @holes@ 1 1 @//depot/d/d0...@ @//depot/c/d0...@ \n";
  if (sparse) {
    for (int i = 0; i < 21000; i++) {
      if (i % 10 == 0) o.rows += RevRows(File("e", i), 1, 0, 0, 1, kT, File("f", i));
      o.rows += RevRows(File("f", i), 1, 0, 0, 1, kT, File("f", i));
    }
    o.rows += "pv 1 @db.domain@ @cross@" + std::string(domain);
    o.rows += "pv 0 @db.view@ @cross@ 0 0 @//depot/f/...@ @//depot/e/...@ \n";
    o.rows += "pv 0 @db.view@ @cross@ 1 0 @//depot/f/d01/...@ @//depot/e/d00/...@ \n";
    o.rows += "pv 0 @db.view@ @cross@ 2 0 @//depot/f/d00/...@ @//depot/e/d01/...@ \n";
  }
  o.rows += CounterRow("change", 2);
  if (most) o.rows += "pv 2 @db.group@ @alice@ @small@ 0 " + N(most) + " \n";
  return o;
}

// The header lines of file i by its kind, as diff2 of a/ and b/ shows them.
std::string Header(int i) {
  switch (i % 5) {
    case 0:
    case 3:
      return "==== < none > - " + File("b", i) + "#1 ====\n";
    case 1:
      return "==== " + File("a", i) + "#1 (text) - " + File("b", i) + "#1 (text) ==== identical\n";
    case 2:
      return "==== " + File("a", i) + "#1 (text) - " + File("b", i) + "#1 (xtext) ==== types\n";
    default:
      return "==== " + File("a", i) + "#1 - <none> ===\n";
  }
}

// Over several windows, two arguments and the branch views that keep the
// order give every file's line once, in order, the same as the report
// taken one directory at a time; -q leaves out the identical pairs.
TEST(ZqStreamDiff2, TreesOverSeveralWindowsMatchOnePass) {
  ZqServer s(Depot());
  ASSERT_TRUE(s.Started()) << s.Err();
  std::string expect, quiet;
  for (int i = 0; i < kFiles; i++) {
    expect += Header(i);
    if (i % 5 != 1) quiet += Header(i);
  }
  struct {
    std::vector<std::string> flags;
    std::string branch;
    const std::string *out;
  } cases[] = {{{}, "", &expect},        {{"-q"}, "", &quiet}, {{}, "same", &expect},
               {{"-q"}, "same", &quiet}, {{}, "one", &expect}, {{"-q"}, "one", &quiet}};
  for (const auto &c : cases) {
    std::vector<std::string> args = {"diff2"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    if (!c.branch.empty()) {
      args.push_back("-b");
      args.push_back(c.branch);
    } else {
      args.push_back("//depot/a/...");
    }
    args.push_back("//depot/b/...");
    Result whole = s.Zq("alice", args);
    EXPECT_EQ(whole.status, 0) << whole.err.substr(0, 300);
    EXPECT_TRUE(whole.out == *c.out) << c.branch << " " << c.flags.size() << " " << Lines(whole.out)
                                     << " " << whole.err.substr(0, 300);
    std::string pieces;
    for (int d = 0; d < kDirs; d++) {
      if (c.branch.empty()) args[args.size() - 2] = Dir("a", d);
      args.back() = Dir("b", d);
      pieces += s.Zq("alice", args).out;
    }
    EXPECT_TRUE(whole.out == pieces) << c.branch << " " << c.flags.size();
  }
  // About the first window's edge.
  Result edge = s.Zq("alice", {"diff2", "//depot/a/...", "//depot/b/..."});
  size_t at = edge.out.find(Header(9999));
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(edge.out.substr(at, Header(9999).size() + Header(10000).size()),
            Header(9999) + Header(10000));
  EXPECT_EQ(s.Stop(), 0);
}

// Views that reorder the names (d00 and d01 crossed, their files one
// sided): the pairs come in the target's order, as the report taken one
// target directory at a time, whether the window ends where the left
// side's share does (swap) or before, by the right side's files (cross).
TEST(ZqStreamDiff2, AReorderingViewKeepsTheTargetsOrder) {
  ZqServer s(Depot(0, true));
  ASSERT_TRUE(s.Started()) << s.Err();
  Result whole = s.Zq("alice", {"diff2", "-b", "swap"});
  EXPECT_EQ(whole.status, 0) << whole.err.substr(0, 300);
  // The 2,000 files crossed show 1,200 under a alone and 1,600 under b.
  EXPECT_EQ(Lines(whole.out), (size_t)kFiles - 2000 + 2800);
  std::string pieces;
  for (int d = 0; d < kDirs; d++) pieces += s.Zq("alice", {"diff2", "-b", "swap", Dir("b", d)}).out;
  EXPECT_TRUE(whole.out == pieces);
  // b's d00/ holds files 0 to 999 and, from a's d01/, 1000 to 1999.
  const std::string last = "==== < none > - " + File("b", 998) + "#1 ====\n";
  const std::string next = "==== " + File("a", 1001) + "#1 - <none> ===\n";
  EXPECT_EQ(whole.out.substr(0, whole.out.find('\n') + 1),
            "==== < none > - " + File("b", 0) + "#1 ====\n");
  EXPECT_NE(whole.out.find(last + next), std::string::npos);
  EXPECT_NE(whole.out.find(Header(2000)), std::string::npos);

  Result cross = s.Zq("alice", {"diff2", "-b", "cross"});
  EXPECT_EQ(cross.status, 0) << cross.err.substr(0, 300);
  EXPECT_EQ(Lines(cross.out), (size_t)21200);
  EXPECT_EQ(Count(cross.out, " identical\n"), (size_t)1900);
  std::string crossPieces;
  for (int d = 0; d < 21; d++)
    crossPieces += s.Zq("alice", {"diff2", "-b", "cross", Dir("f", d)}).out;
  EXPECT_TRUE(cross.out == crossPieces);
  EXPECT_NE(cross.out.find("==== " + File("e", 20990) + "#1 (text) - " + File("f", 20990) +
                           "#1 (text) ==== identical\n"),
            std::string::npos);
  EXPECT_EQ(s.Stop(), 0);
}

// With nothing to show over several windows, and over none, the same
// messages as a single pass.
TEST(ZqStreamDiff2, NothingToDiffOverSeveralWindows) {
  ZqServer s(Depot());
  ASSERT_TRUE(s.Started()) << s.Err();
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"diff2", "-q", "//depot/c/...", "//depot/d/..."},
       "//depot/c/... - //depot/d/... - no file(s) to diff."},
      {{"diff2", "-q", "//depot/c/d00/...", "//depot/d/d00/..."},
       "//depot/c/d00/... - //depot/d/d00/... - no file(s) to diff."},
      {{"diff2", "//depot/x/...", "//depot/y/..."},
       "//depot/x/... - //depot/y/... - no such file(s)."},
  };
  for (const auto &c : cases) {
    Result r = s.Zq("alice", c.args);
    EXPECT_TRUE(r.out.empty()) << c.args[2] << r.out.substr(0, 300);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args[2] << ": " << r.err;
  }
  EXPECT_EQ(Lines(s.Zq("alice", {"diff2", "//depot/c/...", "//depot/d/..."}).out), (size_t)10500);
  // The first window's files are all left out: the pairs after it are
  // whole.
  Result holes = s.Zq("alice", {"diff2", "-b", "holes"});
  EXPECT_EQ(Lines(holes.out), (size_t)500) << holes.err;
  EXPECT_EQ(Count(holes.out, " identical\n"), (size_t)500);
  EXPECT_EQ(holes.out.substr(0, holes.out.find('\n') + 1), "==== " + File("c", 10000) +
                                                               "#1 (text) - " + File("d", 10000) +
                                                               "#1 (text) ==== identical\n");
  EXPECT_EQ(s.Stop(), 0);
}

// The maximum counts the pairs shown: exactly the maximum passes, one more
// fails with nothing sent, whichever window the excess falls in.
TEST(ZqStreamDiff2, MaximumRefusesBeforeAnythingIsSent) {
  const int quiet = kFiles - kFiles / 5;
  ZqServer s(Depot(quiet));
  ASSERT_TRUE(s.Started()) << s.Err();
  const std::string tooLarge = "Request too large (over " + N(quiet) + ")";
  for (const std::string branch : {"", "one", "same"}) {
    std::vector<std::string> args = {"diff2", "-q"};
    if (branch.empty()) {
      args.push_back("//depot/a/...");
    } else {
      args.push_back("-b");
      args.push_back(branch);
    }
    args.push_back("//depot/b/...");
    Result fits = s.Zq("alice", args);
    EXPECT_EQ(fits.status, 0) << branch << fits.err.substr(0, 300);
    EXPECT_EQ(Lines(fits.out), (size_t)quiet) << branch;
    args.erase(args.begin() + 1);
    Result over = s.Zq("alice", args);
    EXPECT_TRUE(over.out.empty()) << branch << over.out.substr(0, 200);
    EXPECT_NE(over.err.find(tooLarge), std::string::npos) << branch << over.err;
  }
  // The reordering view, read in one sorted pass, has more pairs shown.
  for (const std::string q : {"-q", "-t"}) {
    Result over = s.Zq("alice", {"diff2", q, "-b", "swap"});
    EXPECT_TRUE(over.out.empty()) << q << over.out.substr(0, 200);
    EXPECT_NE(over.err.find(tooLarge), std::string::npos) << q << over.err;
  }
  // bob has no group limit.
  EXPECT_EQ(Lines(s.Zq("bob", {"diff2", "//depot/a/...", "//depot/b/..."}).out), (size_t)kFiles);
  EXPECT_EQ(Count(s.Zq("bob", {"diff2", "//depot/a/...", "//depot/b/..."}).out, " identical\n"),
            (size_t)kFiles / 5);
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace
