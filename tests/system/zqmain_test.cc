// The main road through real processes: open files for add, edit and
// delete, submit them as numbered changes, and bring other workspaces up
// to date; the archives are read by GNU co.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "system/zqfixture.h"

namespace {

using zqsys::PackedHave;
using zqsys::PackedWorking;
using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

std::string Desc(const std::string &text) {
  return "Change: new\n\nDescription:\n\t" + text + "\n";
}

// A submit with the form read from standard input: only the description
// is given, the files are those of the default change.
Result Submit(ZqServer &s, const std::string &user, const std::string &text,
              const std::string &files) {
  return s.Zq(user, {"submit", "-i"}, Desc(text) + "\nFiles:\n" + files);
}

// zq as the user of a fixture client, run in any directory.
Result ZqIn(ZqServer &s, const std::string &user, const std::string &cwd,
            const std::vector<std::string> &args, const std::string &input = "") {
  std::vector<std::string> argv = {zqsys::ZqPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return zqsys::Exec(argv,
                     {"PATH=/usr/bin:/bin", "TZ=UTC", "HOME=" + s.Dir(), "ZQPORT=" + s.Address(),
                      "ZQUSER=" + user, "ZQCLIENT=" + user + "-ws", "PWD=" + cwd},
                     cwd, input);
}

std::vector<std::string> CommandVars(const std::string &user) {
  return {"set",         "client=" + user + "-ws", "set", "cwd=/tmp", "set", "os=UNIX", "set",
          "user=" + user};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Lines(const std::vector<std::string> &v) {
  std::string o;
  for (const auto &l : v) o += l + "\n";
  return o;
}

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

class ZqMain : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(s.Started()) << s.Err(); }
  void TearDown() override {
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_TRUE(s.NoneLeft());
  }
  std::string Ws(const std::string &c, const std::string &f = "") {
    return s.Workspace(c) + (f.empty() ? "" : "/" + f);
  }
  ZqServer s;
};

TEST_F(ZqMain, AddSubmitSyncElsewhere) {
  testutil::Spit(Ws("alice-ws", "a.txt"), "one\ntwo\n");
  Result r = s.Zq("alice", {"add", "a.txt"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#1 - opened for add\n") << r.err;

  r = Submit(s, "alice", "First file.", "\t//depot/a.txt\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "Change 1 created with 1 open file(s).\n"
            "Submitting change 1.\n"
            "Locking 1 files ...\n"
            "add //depot/a.txt#1\n"
            "Change 1 submitted.\n")
      << r.err;

  // GNU co reads the archive the submit wrote.
  zqsys::Result co = zqsys::Exec({"/usr/bin/co", "-q", "-p", s.Root() + "/depot/a.txt,v"},
                                 {"PATH=/usr/bin:/bin"}, s.Dir());
  EXPECT_EQ(co.status, 0) << co.err;
  EXPECT_EQ(co.out, "one\ntwo\n");

  r = s.Zq("bob", {"sync"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#1 - added as " + Ws("bob-ws", "a.txt") + "\n") << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("bob-ws", "a.txt")), "one\ntwo\n");
  struct stat st;
  ASSERT_EQ(stat(Ws("bob-ws", "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "synced files are read-only";

  r = s.Zq("bob", {"sync"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "File(s) up-to-date.")) << r.err;
}

TEST_F(ZqMain, SyncToNoneFlushAndNoClobber) {
  testutil::Spit(Ws("alice-ws", "a.txt"), "one\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);
  ASSERT_EQ(Submit(s, "alice", "First.", "\t//depot/a.txt\n").status, 0);

  // flush records the have row and moves no content.
  Result r = s.Zq("bob", {"flush"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#1 - added as " + Ws("bob-ws", "a.txt") + "\n");
  EXPECT_EQ(testutil::Slurp(Ws("bob-ws", "a.txt")), "<missing>");
  r = s.Zq("bob", {"sync"});
  EXPECT_EQ(r.out, "") << "the have row says bob has it";
  r = s.Zq("bob", {"sync", "-f"});
  EXPECT_EQ(r.out, "//depot/a.txt#1 - refreshing " + Ws("bob-ws", "a.txt") + "\n") << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("bob-ws", "a.txt")), "one\n");

  // Sync to #none removes the file and its have row.
  r = s.Zq("bob", {"sync", "//depot/a.txt#none"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#1 - deleted as " + Ws("bob-ws", "a.txt") + "\n");
  EXPECT_EQ(testutil::Slurp(Ws("bob-ws", "a.txt")), "<missing>");
  r = s.Zq("bob", {"sync"});
  EXPECT_EQ(r.out, "//depot/a.txt#1 - added as " + Ws("bob-ws", "a.txt") + "\n");

  // A writable copy is not clobbered, and its have row stays at #1.
  ASSERT_EQ(s.Zq("alice", {"edit", "a.txt"}).status, 0);
  testutil::Spit(Ws("alice-ws", "a.txt"), "two\n");
  ASSERT_EQ(Submit(s, "alice", "Second.", "\t//depot/a.txt\n").status, 0);
  chmod(Ws("bob-ws", "a.txt").c_str(), 0644);
  testutil::Spit(Ws("bob-ws", "a.txt"), "mine\n");
  r = s.Zq("bob", {"sync"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "clobber")) << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("bob-ws", "a.txt")), "mine\n");
  r = s.Zq("bob", {"sync", "-n"});
  EXPECT_EQ(r.out, "//depot/a.txt#2 - updating " + Ws("bob-ws", "a.txt") + "\n");
}

TEST_F(ZqMain, EditDeleteAndRenumberedChange) {
  testutil::Spit(Ws("alice-ws", "a.txt"), "one\n");
  testutil::Spit(Ws("alice-ws", "b.txt"), "bee\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt", "b.txt"}).status, 0);
  ASSERT_EQ(Submit(s, "alice", "Two files.", "\t//depot/a.txt\n\t//depot/b.txt\n").status, 0);

  Result r = s.Zq("alice", {"edit", "a.txt"});
  EXPECT_EQ(r.out, "//depot/a.txt#1 - opened for edit\n") << r.err;
  struct stat st;
  ASSERT_EQ(stat(Ws("alice-ws", "a.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u) << "edit makes the file writable";
  r = s.Zq("alice", {"edit", "a.txt"});
  EXPECT_EQ(r.out, "//depot/a.txt#1 - currently opened for edit\n");
  r = s.Zq("alice", {"edit", "-c", "7", "a.txt"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Change 7 unknown.")) << r.err;

  // Two pending changes; submitting the first renumbers it past the
  // second.
  r = s.Zq("alice", {"change", "-i"}, Desc("Edit a.") + "\nFiles:\n\t//depot/a.txt\n");
  EXPECT_EQ(r.out, "Change 2 created with 1 open file(s).\n") << r.err;
  r = s.Zq("alice", {"change", "-i"}, Desc("Empty."));
  EXPECT_EQ(r.out, "Change 3 created.\n") << r.err;
  testutil::Spit(Ws("alice-ws", "a.txt"), "one\nmore\n");
  r = s.Zq("alice", {"submit", "-c", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Submitting change 2.\n"
            "Locking 1 files ...\n"
            "edit //depot/a.txt#2\n"
            "Change 2 renamed change 4 and submitted.\n");
  r = s.Zq("alice", {"change", "-o", "4"});
  EXPECT_TRUE(Has(r.out, "Status:\tsubmitted")) << r.out;

  r = s.Zq("alice", {"delete", "b.txt"});
  EXPECT_EQ(r.out, "//depot/b.txt#1 - opened for delete\n") << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("alice-ws", "b.txt")), "<missing>");
  r = Submit(s, "alice", "Remove b.", "\t//depot/b.txt\n");
  EXPECT_TRUE(Has(r.out, "delete //depot/b.txt#2\nChange 5 submitted.\n")) << r.out << r.err;

  r = s.Zq("bob", {"sync"});
  EXPECT_EQ(r.out, "//depot/a.txt#2 - added as " + Ws("bob-ws", "a.txt") + "\n") << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("bob-ws", "a.txt")), "one\nmore\n");
  zqsys::Result co = zqsys::Exec({"/usr/bin/co", "-q", "-p1.1", s.Root() + "/depot/a.txt,v"},
                                 {"PATH=/usr/bin:/bin"}, s.Dir());
  EXPECT_EQ(co.out, "one\n") << co.err;
}

TEST_F(ZqMain, OpenRefusals) {
  testutil::Spit(Ws("alice-ws", "x.txt"), "exclusive\n");
  ASSERT_EQ(s.Zq("alice", {"add", "-t", "text+l", "x.txt"}).status, 0);
  ASSERT_EQ(Submit(s, "alice", "Exclusive.", "\t//depot/x.txt\n").status, 0);
  ASSERT_EQ(s.Zq("bob", {"sync"}).status, 0);
  Result r = s.Zq("bob", {"edit", "x.txt"});
  EXPECT_EQ(r.out, "//depot/x.txt#1 - opened for edit\n") << r.err;
  r = s.Zq("alice", {"edit", "x.txt"});
  EXPECT_TRUE(Has(r.out, "//depot/x.txt - can't edit exclusive file already opened\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "//depot/x.txt - also opened by bob@bob-ws")) << r.out;

  // An add without -t has no type yet: another client's open of the same
  // new file does not make it exclusive.
  testutil::Spit(Ws("bob-ws", "n.txt"), "new\n");
  testutil::Spit(Ws("alice-ws", "n.txt"), "new\n");
  ASSERT_EQ(s.Zq("bob", {"add", "n.txt"}).status, 0);
  r = s.Zq("alice", {"add", "n.txt"});
  EXPECT_TRUE(Has(r.out, "//depot/n.txt#1 - opened for add\n")) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "//depot/n.txt - also opened by bob@bob-ws")) << r.out;

  // The existing file, a file outside the view, outside the root.
  r = s.Zq("alice", {"add", "x.txt"});
  EXPECT_EQ(r.out, "//depot/x.txt - can't add existing file\n") << r.err;
  r = s.Zq("alice", {"add", "//bob-ws/f.txt"});
  EXPECT_TRUE(Has(r.err, "//bob-ws/f.txt - must refer to client 'alice-ws'.")) << r.err;
  r = s.Zq("alice", {"add", "/tmp/f.txt"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "is not under client's root")) << r.err;
  r = s.Zq("alice", {"edit", "nothing.txt"});
  EXPECT_TRUE(Has(r.err, "nothing.txt - file(s) not on client.")) << r.err;
  r = s.Zq("alice", {"add"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Usage: add/edit/delete")) << r.err;
}

// An open or a revert that fails on a later argument still serves the
// client's confirmations of the files before it: what it said of them
// happened.
TEST_F(ZqMain, OpenFailingPartWayKeepsWhatItSaid) {
  testutil::Spit(Ws("alice-ws", "good.txt"), "good\n");
  ASSERT_EQ(s.Zq("alice", {"add", "good.txt"}).status, 0);
  ASSERT_EQ(Submit(s, "alice", "Good.", "\t//depot/good.txt\n").status, 0);
  // A have row without its revision: the planner's fatal error.
  s.Load("pv 1 @db.have@ @//alice-ws/bad.txt@ @//depot/bad.txt@ 1 0 \n");
  testutil::Spit(Ws("alice-ws", "new.txt"), "new\n");
  struct Case {
    std::vector<std::string> args;
    std::string said;
    std::string error;
  };
  const Case cases[] = {
      {{"add", "new.txt", "st*r.txt"},
       "//depot/new.txt#1 - opened for add\n",
       "Can't add filenames with wildcards in them."},
      {{"edit", "good.txt", "bad.txt"},
       "//depot/good.txt#1 - opened for edit\n",
       "File //depot/bad.txt isn't in revisions table!"},
      {{"delete", "good.txt", "bad.txt"},
       "//depot/good.txt#1 - opened for delete\n",
       "File //depot/bad.txt isn't in revisions table!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    Result r = s.Zq("alice", c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, c.said) << r.err;
    EXPECT_TRUE(Has(r.err, c.error)) << r.err;
    std::string file = c.said.substr(0, c.said.find('#'));
    r = s.Zq("alice", {"opened"});
    EXPECT_TRUE(Has(r.out, file + "#1 - " + c.args[0])) << r.out << r.err;
    EXPECT_EQ(s.Zq("alice", {"revert", file}).status, 0);
  }

  // A revert the same: an opened file without its lock row is the fatal
  // error after good.txt was decided, and good.txt is reverted as said.
  ASSERT_EQ(s.Zq("alice", {"edit", "good.txt"}).status, 0);
  s.Load(
      "pv 1 @db.working@ @//alice-ws/nolock.txt@ @//depot/nolock.txt@ @alice-ws@ @alice@ "
      "1 1 0 1 0 0 0 \n");
  Result r = s.Zq("alice", {"revert", "good.txt", "nolock.txt"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "//depot/good.txt#1 - was edit, reverted\n") << r.err;
  EXPECT_TRUE(Has(r.err, "out of sync")) << r.err;
  r = s.Zq("alice", {"opened"});
  EXPECT_FALSE(Has(r.out, "good.txt")) << r.out;
}

// An opened file without its locks row is not said locked when the next
// file in the locks table is.
TEST_F(ZqMain, OpenedWithoutALocksRowIsNotLocked) {
  testutil::Spit(Ws("alice-ws", "z.txt"), "z\n");
  ASSERT_EQ(s.Zq("alice", {"add", "z.txt"}).status, 0);
  ASSERT_EQ(s.Zq("alice", {"lock", "z.txt"}).status, 0);
  s.Load(
      "pv 1 @db.working@ @//alice-ws/nolock.txt@ @//depot/nolock.txt@ @alice-ws@ @alice@ "
      "0 1 0 0 0 0 0 \n");
  Result r = s.Zq("alice", {"opened"});
  EXPECT_EQ(r.out,
            "//depot/nolock.txt#1 - add default change (text)\n"
            "//depot/z.txt#1 - add default change (text) *locked*\n")
      << r.err;
  r = s.Zq("alice", {"opened", "-a"});
  EXPECT_EQ(r.out,
            "//depot/nolock.txt#1 - add default change (text) by alice@alice-ws\n"
            "//depot/z.txt#1 - add default change (text) by alice@alice-ws *locked*\n")
      << r.err;
}

// A journalling server whose connection processes find the disk full
// from the write the plan names ("N full"; "0" for none); fired exists
// once one did.
class ZqMainFullDisk : public ::testing::Test {
 protected:
  ZqMainFullDisk() : s(Options()) {}
  void SetUp() override {
    testutil::Spit(s.Root() + "/journal", "");
    ASSERT_TRUE(s.Start()) << s.Err();
  }

  testutil::TempDir marks;
  std::string plan = marks.P("plan"), fired = plan + ".fired";
  ZqServer s;

 private:
  ServerOptions Options() {
    testutil::Spit(plan, "0");
    ServerOptions o;
    o.env = zqsys::KillWriteEnv(plan);
    o.start = false;
    return o;
  }
};

// The disk fills at the nth write of a command's connection process, for
// every n until the command gets through untouched: a file is said to be
// opened (branched, reopened) exactly when it is.
TEST_F(ZqMainFullDisk, FilesAreSaidOpenedOnlyOnceTheirRowsAreWritten) {
  for (const char *f : {"a.txt", "e.txt", "r.txt"})
    testutil::Spit(s.Workspace("alice-ws") + "/" + f, "text\n");
  ASSERT_EQ(s.Zq("alice", {"add", "e.txt"}).status, 0);
  ASSERT_EQ(Submit(s, "alice", "E.", "\t//depot/e.txt\n").status, 0);
  ASSERT_EQ(s.Zq("alice", {"add", "r.txt"}).status, 0);

  struct Case {
    std::vector<std::string> args;
    std::string said;    // the line that says it was done
    std::string opened;  // what opened lists once it was
    std::vector<std::string> undo;
  };
  const Case cases[] = {
      {{"add", "a.txt"},
       "//depot/a.txt#1 - opened for add",
       "//depot/a.txt#1 - add default change (text)",
       {"revert", "a.txt"}},
      {{"edit", "e.txt"},
       "//depot/e.txt#1 - opened for edit",
       "//depot/e.txt#1 - edit default change (text)",
       {"revert", "e.txt"}},
      {{"integrate", "//depot/e.txt", "//depot/i.txt"},
       "//depot/i.txt#1 - branch/sync from //depot/e.txt#1",
       "//depot/i.txt#1 - branch default change (text)",
       {"revert", "i.txt"}},
      {{"reopen", "-t", "binary", "r.txt"},
       "//depot/r.txt#1 - reopened; type binary",
       "//depot/r.txt#1 - add default change (binary)",
       {"reopen", "-t", "text", "r.txt"}},
  };
  for (const Case &c : cases) {
    int refused = 0;
    for (int n = 1;; n++) {
      SCOPED_TRACE(c.args[0] + ", disk full at write " + std::to_string(n));
      ASSERT_LT(n, 1000) << "the command never got through";
      unlink(fired.c_str());
      testutil::Spit(plan, std::to_string(n) + " full");
      Result r = s.Zq("alice", c.args);
      testutil::Spit(plan, "0");
      struct stat st;
      bool faulted = stat(fired.c_str(), &st) == 0;
      bool said = Has(r.out, c.said);
      Result opened = s.Zq("alice", {"opened"});
      bool done = Has(opened.out, c.opened);
      EXPECT_EQ(said, done) << r.out << r.err << opened.out << opened.err;
      if (!said) {
        refused++;
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_TRUE(Has(r.err, "No space left on device")) << r.err;
      }
      if (!faulted) {
        EXPECT_TRUE(said) << r.out << r.err;
        break;
      }
      if (done) {
        ASSERT_EQ(s.Zq("alice", c.undo).status, 0);
      }
    }
    EXPECT_GT(refused, 0) << c.args[0];
    ASSERT_EQ(s.Zq("alice", c.undo).status, 0);
  }
  EXPECT_EQ(s.Stop(), 0);
}

// The same for a revert: a file is said to be reverted exactly when it is
// no longer opened, wherever the disk fills.
TEST_F(ZqMainFullDisk, FilesAreSaidRevertedOnlyOnceReleased) {
  testutil::Spit(s.Workspace("alice-ws") + "/e.txt", "text\n");
  ASSERT_EQ(s.Zq("alice", {"add", "e.txt"}).status, 0);
  ASSERT_EQ(Submit(s, "alice", "E.", "\t//depot/e.txt\n").status, 0);
  int refused = 0;
  for (int n = 1;; n++) {
    SCOPED_TRACE("disk full at write " + std::to_string(n));
    ASSERT_LT(n, 1000) << "the revert never got through";
    if (!Has(s.Zq("alice", {"opened"}).out, "e.txt")) {
      ASSERT_EQ(s.Zq("alice", {"edit", "e.txt"}).status, 0);
    }
    unlink(fired.c_str());
    testutil::Spit(plan, std::to_string(n) + " full");
    Result r = s.Zq("alice", {"revert", "e.txt"});
    testutil::Spit(plan, "0");
    struct stat st;
    bool faulted = stat(fired.c_str(), &st) == 0;
    bool said = Has(r.out, "//depot/e.txt#1 - was edit, reverted");
    Result opened = s.Zq("alice", {"opened"});
    EXPECT_EQ(said, !Has(opened.out, "e.txt")) << r.out << r.err << opened.out << opened.err;
    if (!said) {
      refused++;
      EXPECT_NE(r.status, 0) << r.out;
    }
    if (!faulted) {
      EXPECT_TRUE(said) << r.out << r.err;
      break;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(s.Stop(), 0);
}

// A sync whose later argument fails (bob's group allows two results)
// records the file it already sent: what it said was done is.
TEST(ZqMainSync, ASyncFailingPartWayRecordsWhatItSent) {
  ServerOptions o;
  o.rows = "pv 2 @db.group@ @bob@ @small@ 0 2 \n";
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  for (const char *f : {"a.txt", "b.txt", "c.txt"})
    testutil::Spit(s.Workspace("alice-ws") + "/" + f, "text\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt", "b.txt", "c.txt"}).status, 0);
  ASSERT_EQ(
      Submit(s, "alice", "Three.", "\t//depot/a.txt\n\t//depot/b.txt\n\t//depot/c.txt\n").status,
      0);
  Result r = s.Zq("bob", {"sync", "a.txt", "//depot/..."});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "//depot/a.txt#1 - added as " + s.Workspace("bob-ws") + "/a.txt\n") << r.err;
  EXPECT_TRUE(Has(r.err, "Request too large")) << r.err;
  EXPECT_EQ(testutil::Slurp(s.Workspace("bob-ws") + "/a.txt"), "text\n");
  r = s.Zq("bob", {"sync", "a.txt"});
  EXPECT_EQ(r.out, "") << "the have row says bob has it";
  EXPECT_TRUE(Has(r.err, "a.txt - file(s) up-to-date.")) << r.err;
  EXPECT_EQ(s.Stop(), 0);
}

TEST(ZqMainProtections, OpenNeedsTheRight) {
  ServerOptions o;
  // bob may only read under //depot/ro/.
  o.rows =
      "pv 2 @db.protect@ 2 0 @bob@ @*@ 31 1 @//depot/ro/...@ \n"
      "pv 2 @db.protect@ 3 0 @bob@ @*@ 2 0 @//depot/ro/...@ \n";
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  mkdir((s.Workspace("bob-ws") + "/ro").c_str(), 0700);
  testutil::Spit(s.Workspace("bob-ws") + "/ro/f.txt", "f\n");
  Result r = s.Zq("bob", {"add", "ro/f.txt"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "ro/f.txt - ")) << r.err;
  testutil::Spit(s.Workspace("bob-ws") + "/g.txt", "g\n");
  r = s.Zq("bob", {"add", "g.txt"});
  EXPECT_EQ(r.out, "//depot/g.txt#1 - opened for add\n") << r.err;
  EXPECT_EQ(s.Stop(), 0);
}

TEST(ZqMainTriggers, FailingTriggerStopsTheSubmitAndARetryWorks) {
  ServerOptions o;
  testutil::TempDir marks;
  std::string ok = marks.P("ok");
  o.rows =
      "pv 0 @db.trigger@ 0 @check@ 0 @//depot/...@ " +
      zqsys::JournalWord("test -f " + ok + " || { echo rejected %client% %change%; exit 1; }") +
      " \n";
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  testutil::Spit(s.Workspace("alice-ws") + "/a.txt", "a\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);
  Result r = Submit(s, "alice", "Checked.", "\t//depot/a.txt\n");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out,
            "Change 1 created with 1 open file(s).\n"
            "Submitting change 1.\n"
            "Locking 1 files ...\n");
  EXPECT_TRUE(Has(r.err, "Submit check 'check' failed: rejected alice-ws 1")) << r.err;
  EXPECT_TRUE(Has(r.err, "Submit validation failed -- fix problems then use 'zq submit -c 1'."))
      << r.err;

  // The file stays locked in the pending change.
  r = s.Zq("bob", {"sync"});
  EXPECT_TRUE(Has(r.err, "No such file(s).")) << r.out << r.err;
  testutil::Spit(ok, "");
  r = s.Zq("alice", {"submit", "-c", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Submitting change 1.\n"
            "add //depot/a.txt#1\n"
            "Change 1 submitted.\n");
  EXPECT_EQ(s.Stop(), 0);
}

TEST(ZqMainTriggers, ShellCharactersInNamesRunNothing) {
  const std::string evil = "c;touch${IFS}pwned;`touch${IFS}pwned2`';touch${IFS}pwned3;'";
  ServerOptions o;
  o.start = false;
  ZqServer s(o);
  std::string ws = s.Workspace(evil);
  mkdir(ws.c_str(), 0700);
  s.Load("pv 1 @db.domain@ " + zqsys::JournalWord(evil) + " 99 @@ " + zqsys::JournalWord(ws) +
         " @alice@ 0 0 0 @Evil.@ \n"
         "pv 0 @db.view@ " +
         zqsys::JournalWord(evil) + " 0 0 " + zqsys::JournalWord("//" + evil + "/...") +
         " @//depot/...@ \n"
         "pv 0 @db.trigger@ 0 @echo@ 0 @//depot/...@ @echo %client% %user% > /dev/null@ \n");
  ASSERT_TRUE(s.Start()) << s.Err();
  testutil::Spit(ws + "/a.txt", "a\n");
  Result r = s.Zq("alice", {"add", "a.txt"}, "", evil);
  ASSERT_EQ(r.status, 0) << r.err;
  r = s.Zq("alice", {"submit", "-i"}, Desc("Evil.") + "\nFiles:\n\t//depot/a.txt\n", evil);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Change 1 submitted.")) << r.out;
  for (const std::string &dir : {s.Dir(), s.Root(), ws})
    for (const char *f : {"pwned", "pwned2", "pwned3"})
      EXPECT_EQ(testutil::Slurp(dir + "/" + f), "<missing>") << dir << "/" << f;
  EXPECT_EQ(s.Stop(), 0);
}

// A peer that answers each upload request by confirming it at once,
// sending no content, and then confirms the commit: the submit stops with
// nothing committed, as one whose check-in failed does.
TEST_F(ZqMain, SubmitWithoutItsUploadsCommitsNothing) {
  testutil::Spit(Ws("alice-ws", "a.txt"), "a\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);
  ASSERT_EQ(Submit(s, "alice", "One.", "\t//depot/a.txt\n").status, 0);
  ASSERT_EQ(s.Zq("alice", {"edit", "a.txt"}).status, 0);
  Result r = s.Zq("alice", {"change", "-i"}, Desc("Two.") + "\nFiles:\n\t//depot/a.txt\n");
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<std::string> out =
      s.Peer(CommandVars("alice") + std::vector<std::string>{"arg", "-c", "arg", "2", "invoke",
                                                             "user-submit", "dispatch"},
             nullptr, {"-q", "-r", "client-SendFile:x=1", "-r", "client-Ack:x=1"});
  EXPECT_FALSE(Has(Lines(out), "Change\\x202\\x20submitted.")) << Lines(out);
  r = s.Zq("alice", {"changes"});
  EXPECT_TRUE(Has(r.out, "Change 2 on ")) << r.out;
  EXPECT_TRUE(Has(r.out, "*pending* 'Two. '")) << r.out;
  r = s.Zq("admin", {"verify", "//..."});
  EXPECT_FALSE(Has(r.out + r.err, "MISSING")) << r.out << r.err;
  EXPECT_TRUE(Has(r.out + r.err, "//depot/a.txt#1 - add change 1")) << r.out << "|" << r.err;
  EXPECT_FALSE(Has(r.out, "//depot/a.txt#2")) << r.out;

  // The real client's retry submits it.
  r = s.Zq("alice", {"submit", "-c", "2"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Change 2 submitted.")) << r.out;
}

TEST_F(ZqMain, ForgedCallbacksChangeNothing) {
  testutil::Spit(Ws("alice-ws", "a.txt"), "a\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);
  ASSERT_EQ(Submit(s, "alice", "One.", "\t//depot/a.txt\n").status, 0);

  // No command running: refused.
  std::vector<std::string> out =
      s.Peer(CommandVars("bob") +
             std::vector<std::string>{"set", "action=add", "setx",
                                      "haveRec=" + PackedHave("//bob-ws/a.txt", "//depot/a.txt", 1),
                                      "invoke", "dm-TookFile", "dispatch"});
  EXPECT_TRUE(Has(Lines(out), "'dm-TookFile'\\x20refused:")) << Lines(out);
  out = s.Peer(CommandVars("bob") +
               std::vector<std::string>{"setx", "depotRec=" + PackedHave("//depot/../../x", "x", 1),
                                        "set", "handle=h", "invoke", "lbr-OpenFile", "dispatch"});
  EXPECT_TRUE(Has(Lines(out), "'lbr-OpenFile'\\x20refused:")) << Lines(out);

  // While bob's sync runs, rows for another client and a path with ".."
  // are refused.
  out = s.Peer(CommandVars("bob") +
               std::vector<std::string>{
                   "invoke", "user-sync", "set", "action=add", "setx",
                   "haveRec=" + PackedHave("//alice-ws/a.txt", "//depot/a.txt", 1), "invoke",
                   "dm-TookFile", "set", "action=add", "setx",
                   "haveRec=" + PackedHave("//bob-ws/../alice-ws/a.txt", "//depot/a.txt", 1),
                   "invoke", "dm-TookFile", "set", "action=delete", "setx",
                   "haveRec=" + PackedHave("//bob-ws/a.txt", "//depot/../depot/a.txt", 1), "invoke",
                   "dm-TookFile",
                   // Well formed, but not a row this sync sent.
                   "set", "action=add", "setx",
                   "haveRec=" + PackedHave("//bob-ws/a.txt", "//depot/a.txt", 7), "invoke",
                   "dm-TookFile", "dispatch"});
  std::string all = Lines(out);
  size_t n = 0;
  for (size_t p = 0; (p = all.find("refused:\\x20not\\x20a\\x20file", p)) != std::string::npos; p++)
    n++;
  EXPECT_EQ(n, 4u) << all;

  // bob still has nothing, alice still has her file.
  Result r = s.Zq("bob", {"sync"});
  EXPECT_EQ(r.out, "//depot/a.txt#1 - added as " + Ws("bob-ws", "a.txt") + "\n") << r.err;
  r = s.Zq("alice", {"sync"});
  EXPECT_EQ(r.out, "");
}

// While bob's add runs, a confirmation of a row it never sent (an add of
// a.txt, which exists) is refused; the row it sent is opened.
TEST_F(ZqMain, AForgedOpenConfirmationOpensNothing) {
  testutil::Spit(Ws("alice-ws", "a.txt"), "a\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);
  ASSERT_EQ(Submit(s, "alice", "One.", "\t//depot/a.txt\n").status, 0);

  std::string row = PackedWorking("//bob-ws/a.txt", "//depot/a.txt", "bob-ws", "bob", 0, 0, 0);
  std::vector<std::string> out = s.Peer(
      CommandVars("bob") + std::vector<std::string>{"arg", "//depot/n.txt", "invoke", "user-add",
                                                    "set", "type=text", "setx", "workRec=" + row,
                                                    "invoke", "dm-OpenFile", "dispatch"},
      nullptr, {"-q", "-r", "client-CheckFile:type=text"});
  EXPECT_TRUE(Has(Lines(out), "File\\x20'//bob-ws/a.txt'\\x20refused:")) << Lines(out);
  Result r = s.Zq("bob", {"opened"});
  EXPECT_EQ(r.out, "//depot/n.txt#1 - add default change (text)\n") << r.err;
}

TEST_F(ZqMain, WorksFromASubdirectoryOfTheWorkspace) {
  mkdir(Ws("alice-ws", "sub").c_str(), 0700);
  testutil::Spit(Ws("alice-ws", "top.txt"), "top\n");
  testutil::Spit(Ws("alice-ws", "sub/low.txt"), "low\n");
  Result r = ZqIn(s, "alice", Ws("alice-ws", "sub"), {"add", "low.txt", "../top.txt"});
  EXPECT_EQ(r.out, "//depot/sub/low.txt#1 - opened for add\n//depot/top.txt#1 - opened for add\n")
      << r.err;
  r = ZqIn(s, "alice", Ws("alice-ws", "sub"), {"submit", "-i"},
           Desc("Both.") + "\nFiles:\n\t//depot/sub/low.txt\n\t//depot/top.txt\n");
  EXPECT_TRUE(Has(r.out, "Change 1 submitted.")) << r.out << r.err;
  mkdir(Ws("bob-ws", "sub").c_str(), 0700);
  r = ZqIn(s, "bob", Ws("bob-ws", "sub"), {"sync"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("bob-ws", "top.txt")), "top\n") << r.out << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("bob-ws", "sub/low.txt")), "low\n");
}

TEST_F(ZqMain, ClientFormMakesAWorkspace) {
  std::string root = s.P("carol-ws");
  mkdir(root.c_str(), 0700);
  Result r = s.Zq("alice", {"client", "-o"}, "", "carol-ws");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Client:\tcarol-ws\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Root:\t" + root + "\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "View:\n\t//depot/... //carol-ws/...\n")) << r.out;

  r = s.Zq("alice", {"client", "-i"}, r.out, "carol-ws");
  EXPECT_EQ(r.out, "Client carol-ws saved.\n") << r.err;
  r = s.Zq("alice", {"client", "-i"}, "Client: a/b\nRoot: /tmp\n", "a/b");
  EXPECT_NE(r.status, 0);

  testutil::Spit(root + "/c.txt", "c\n");
  r = s.Zq("alice", {"add", "c.txt"}, "", "carol-ws");
  EXPECT_EQ(r.out, "//depot/c.txt#1 - opened for add\n") << r.err;
  r = s.Zq("alice", {"client", "-d", "carol-ws"}, "", "carol-ws");
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Client 'carol-ws' has files opened; use -f to force delete.")) << r.err;
  r = s.Zq("alice", {"submit", "-i"}, Desc("From carol.") + "\nFiles:\n\t//depot/c.txt\n",
           "carol-ws");
  EXPECT_TRUE(Has(r.out, "Change 1 submitted.")) << r.out << r.err;
  r = s.Zq("alice", {"client", "-d", "carol-ws"}, "", "carol-ws");
  EXPECT_EQ(r.out, "Client carol-ws deleted.\n") << r.err;
}

TEST_F(ZqMain, SubmitThroughTheEditorAndARejectedForm) {
  std::string good = s.P("good.sh"), lazy = s.P("lazy.sh");
  testutil::Spit(good, "#!/bin/sh\nsed -i 's/<enter description here>/Edited./' \"$1\"\n");
  testutil::Spit(lazy, "#!/bin/sh\nexit 0\n");
  chmod(good.c_str(), 0755);
  chmod(lazy.c_str(), 0755);
  auto zq = [&](const std::string &editor, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {zqsys::ZqPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string cwd = Ws("alice-ws");
    return zqsys::Exec(argv,
                       {"PATH=/usr/bin:/bin", "TZ=UTC", "HOME=" + s.Dir(), "ZQPORT=" + s.Address(),
                        "ZQUSER=alice", "ZQCLIENT=alice-ws", "PWD=" + cwd, "ZQEDITOR=" + editor},
                       cwd, "\n\n");
  };
  testutil::Spit(Ws("alice-ws", "a.txt"), "a\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);

  // The placeholder left: the error, a pause, the form again; unchanged
  // a second time, the submit gives up.
  Result r = zq(lazy, {"submit"});
  EXPECT_TRUE(Has(r.err, "Change description missing.  You must enter one.")) << r.err;
  EXPECT_TRUE(Has(r.out, "Specification not corrected -- giving up.")) << r.out << r.err;
  r = s.Zq("bob", {"sync"});
  EXPECT_TRUE(Has(r.err, "No such file(s).")) << r.out;

  r = zq(good, {"submit"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Change 1 created with 1 open file(s).\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "Change 1 submitted.\n")) << r.out;

  // Nothing left to submit: the hint names the pending changes.
  ASSERT_EQ(s.Zq("alice", {"edit", "a.txt"}).status, 0);
  ASSERT_EQ(s.Zq("alice", {"change", "-i"}, Desc("Later.") + "\nFiles:\n\t//depot/a.txt\n").status,
            0);
  r = zq(good, {"submit"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "No files to submit from the default changelist.")) << r.err;
  EXPECT_TRUE(Has(r.out, "Use 'zq submit -c 2' to submit file(s) in pending change 2.")) << r.out;
}

TEST_F(ZqMain, KeywordFilesAreStoredEmptiedAndSentExpanded) {
  testutil::Spit(Ws("alice-ws", "k.txt"), "$Id: stale $\nbody\n$Author$ $Date$ $Change$\n");
  ASSERT_EQ(s.Zq("alice", {"add", "-t", "ktext", "k.txt"}).status, 0);
  Result r = Submit(s, "alice", "Keywords.", "\t//depot/k.txt\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The refresh sends the file back with its values and records it.
  EXPECT_TRUE(Has(r.out, "//depot/k.txt#1 - refreshing\n")) << r.out;
  EXPECT_TRUE(Has(testutil::Slurp(Ws("alice-ws", "k.txt")), "$Id: //depot/k.txt#1 $"))
      << testutil::Slurp(Ws("alice-ws", "k.txt"));
  r = s.Zq("alice", {"sync"});
  EXPECT_EQ(r.out, "") << "the refreshed copy was confirmed";
  zqsys::Result co = zqsys::Exec({"/usr/bin/co", "-q", "-p", "-ko", s.Root() + "/depot/k.txt,v"},
                                 {"PATH=/usr/bin:/bin"}, s.Dir());
  EXPECT_EQ(co.out, "$Id$\nbody\n$Author$ $Date$ $Change$\n") << co.err;
  r = s.Zq("bob", {"sync"});
  EXPECT_TRUE(Has(testutil::Slurp(Ws("bob-ws", "k.txt")), "$Id: //depot/k.txt#1 $")) << r.err;
  // The refreshed copy has the committed revision's values, as a sync
  // writes them: the submitted file is not reported changed.
  EXPECT_EQ(testutil::Slurp(Ws("alice-ws", "k.txt")), testutil::Slurp(Ws("bob-ws", "k.txt")));
  EXPECT_EQ(s.Zq("alice", {"diff", "-se"}).out, "");
}

TEST(ZqMainTypeMap, AddWithoutATypeTakesTheTypeMapsType) {
  ServerOptions o;
  o.rows = "pv 0 @db.view@ @typemap@ 0 0 @binary@ @//depot/....bin@ \n";
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  testutil::Spit(s.Workspace("alice-ws") + "/x.bin", "looks like text\n");
  testutil::Spit(s.Workspace("alice-ws") + "/y.txt", "text\n");
  ASSERT_EQ(s.Zq("alice", {"add", "x.bin", "y.txt"}).status, 0);
  Result r = Submit(s, "alice", "Typed.", "\t//depot/x.bin\n\t//depot/y.txt\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.Stop(), 0);
  std::string dump = s.P("dump");
  Result d =
      zqsys::Exec({zqsys::ZqdPath(), "-r", s.Root(), "-jd", dump}, {"PATH=/usr/bin:/bin"}, s.Dir());
  ASSERT_EQ(d.status, 0) << d.err;
  std::string rows = testutil::Slurp(dump);
  // db.rev rows: file, revision, type (binary 259, text 0).
  EXPECT_TRUE(Has(rows, "@db.rev@ @//depot/x.bin@ 1 259 ")) << rows;
  EXPECT_TRUE(Has(rows, "@db.rev@ @//depot/y.txt@ 1 0 ")) << rows;
}

TEST(ZqMainFixes, SubmitClosesTheJobsAndMovesFixesWithTheChange) {
  ServerOptions o;
  o.rows = "pv 0 @db.job@ @job1@ @alice@ 0 0 @A job.@ \n";
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  testutil::Spit(s.Workspace("alice-ws") + "/a.txt", "a\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);
  Result r = s.Zq("alice", {"change", "-i"},
                  Desc("Fixing.") + "\nJobs:\n\tjob1\n\nFiles:\n\t//depot/a.txt\n");
  EXPECT_EQ(r.out, "Change 1 created with 1 open file(s) fixing 1 job(s).\n") << r.err;
  ASSERT_EQ(s.Zq("alice", {"change", "-i"}, Desc("Empty.")).status, 0);
  r = s.Zq("alice", {"submit", "-c", "1"});
  EXPECT_TRUE(Has(r.out, "Change 1 renamed change 3 and submitted.")) << r.out << r.err;
  EXPECT_EQ(s.Stop(), 0);
  std::string dump = s.P("dump");
  Result d =
      zqsys::Exec({zqsys::ZqdPath(), "-r", s.Root(), "-jd", dump}, {"PATH=/usr/bin:/bin"}, s.Dir());
  ASSERT_EQ(d.status, 0) << d.err;
  std::string rows = testutil::Slurp(dump);
  EXPECT_TRUE(Has(rows, "@db.fix@ @job1@ 3 ")) << rows;
  EXPECT_FALSE(Has(rows, "@db.fix@ @job1@ 1 ")) << rows;
  EXPECT_TRUE(Has(rows, "@db.bodtext@ @job1@ 102 @closed@")) << rows;
}

// describe lists a fixed job in the long form the jobs command prints,
// with the state the submit gave it.
TEST_F(ZqMain, DescribeListsFixedJobsAsJobsDoes) {
  Result r = s.Zq("alice", {"job", "-i"},
                  "Job: new\n\nStatus: open\n\nUser: bob\n\nDescription:\n\tCrash on start.\n");
  ASSERT_EQ(r.out, "Job job000001 saved.\n") << r.err;
  testutil::Spit(Ws("alice-ws", "a.txt"), "a\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);
  r = s.Zq("alice", {"submit", "-i"},
           Desc("Fix it.") + "\nJobs:\n\tjob000001\n\nFiles:\n\t//depot/a.txt\n");
  ASSERT_TRUE(Has(r.out, "Change 1 submitted.")) << r.out << r.err;
  std::string job = s.Zq("alice", {"jobs", "-l"}).out;
  EXPECT_TRUE(Has(job, " by bob *closed*\n\n\tCrash on start.\n")) << job;
  r = s.Zq("alice", {"describe", "-s", "1"});
  EXPECT_TRUE(Has(r.out, "\nJobs fixed ...\n\n" + job + "Affected files ...\n")) << r.out << job;
}

TEST_F(ZqMain, SubmitUnderAHandSetCounterWritesNothing) {
  testutil::Spit(Ws("alice-ws", "a.txt"), "a\n");
  testutil::Spit(Ws("alice-ws", "b.txt"), "b\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt", "b.txt"}).status, 0);
  ASSERT_EQ(s.Zq("alice", {"change", "-i"}, Desc("A.") + "\nFiles:\n\t//depot/a.txt\n").status, 0);
  ASSERT_EQ(s.Zq("alice", {"change", "-i"}, Desc("B.") + "\nFiles:\n\t//depot/b.txt\n").status, 0);
  // The counter set back by hand: change 2's next number would be 1,
  // which change 1 holds.
  s.Load("pv 0 @db.counters@ @change@ 0 \n");
  Result r = s.Zq("alice", {"submit", "-c", "2"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "The new change number '1' is already in use")) << r.err;
  r = s.Zq("alice", {"change", "-o", "2"});
  EXPECT_TRUE(Has(r.out, "Status:\tpending")) << r.out;
  EXPECT_TRUE(Has(r.out, "//depot/b.txt\t# add")) << r.out;
  r = s.Zq("bob", {"sync"});
  EXPECT_TRUE(Has(r.err, "No such file(s).")) << r.out << r.err;

  // Set right again, the same submit goes through under its own number;
  // the revision the failed attempt uploaded is replaced by the new
  // content.
  s.Load("pv 0 @db.counters@ @change@ 2 \n");
  testutil::Spit(Ws("alice-ws", "b.txt"), "b2\n");
  r = s.Zq("alice", {"submit", "-c", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Change 2 submitted.")) << r.out;
  r = s.Zq("bob", {"sync"});
  EXPECT_EQ(testutil::Slurp(Ws("bob-ws", "b.txt")), "b2\n") << r.out << r.err;
  zqsys::Result rlog =
      zqsys::Exec({"/usr/bin/rlog", s.Root() + "/depot/b.txt,v"}, {"PATH=/usr/bin:/bin"}, s.Dir());
  EXPECT_TRUE(Has(rlog.out, "total revisions: 1")) << rlog.out << rlog.err;
}

TEST(ZqMainCrash, SubmitKilledDuringTheUploadLeavesItRetryable) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  std::string file = s.Workspace("alice-ws") + "/a.txt";
  testutil::Spit(file, "a\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);
  ASSERT_EQ(s.Zq("alice", {"change", "-i"}, Desc("A.") + "\nFiles:\n\t//depot/a.txt\n").status, 0);
  // A pipe in place of the file holds the client in its upload.
  unlink(file.c_str());
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  Result killed;
  std::thread client([&] { killed = s.Zq("alice", {"submit", "-c", "1"}); });
  pid_t main = s.Pid();
  for (int i = 0; i < 500; i++) {
    bool child = false;
    for (pid_t p : s.Processes()) child |= p != main;
    if (child) break;
    usleep(10000);
  }
  usleep(200000);
  for (pid_t p : s.Processes())
    if (p != main) kill(p, SIGKILL);
  int fd = open(file.c_str(), O_WRONLY);
  if (fd >= 0) {
    (void)!write(fd, "a\n", 2);
    close(fd);
  }
  client.join();
  EXPECT_NE(killed.status, 0) << killed.out;

  unlink(file.c_str());
  testutil::Spit(file, "a\n");
  Result r = s.Zq("alice", {"change", "-o", "1"});
  EXPECT_TRUE(Has(r.out, "Status:\tpending")) << r.out << r.err;
  r = s.Zq("alice", {"submit", "-c", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Change 1 submitted.")) << r.out;
  r = s.Zq("bob", {"sync"});
  EXPECT_EQ(testutil::Slurp(s.Workspace("bob-ws") + "/a.txt"), "a\n") << r.out << r.err;
  EXPECT_EQ(s.Stop(), 0);
  Result v =
      zqsys::Exec({zqsys::ZqdPath(), "-r", s.Root(), "-xv"}, {"PATH=/usr/bin:/bin"}, s.Dir());
  EXPECT_EQ(v.status, 0) << v.out << v.err;
}

TEST(ZqMainCrash, SubmitKilledBetweenTheTransactionsLeavesItRetryable) {
  ServerOptions o;
  testutil::TempDir marks;
  std::string once = marks.P("once");
  // The first run kills the connection's server process after the files
  // were locked.
  o.rows = "pv 0 @db.trigger@ 0 @kill@ 0 @//depot/...@ " +
           zqsys::JournalWord("test -f " + once + " || { touch " + once + "; kill -9 $PPID; }") +
           " \n";
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  testutil::Spit(s.Workspace("alice-ws") + "/a.txt", "a\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);
  Result r = Submit(s, "alice", "Killed.", "\t//depot/a.txt\n");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(testutil::Slurp(once), "");

  r = s.Zq("alice", {"change", "-o", "1"});
  EXPECT_TRUE(Has(r.out, "Status:\tpending")) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "//depot/a.txt\t# add")) << r.out;
  r = s.Zq("alice", {"submit", "-c", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Change 1 submitted.")) << r.out;
  r = s.Zq("bob", {"sync"});
  EXPECT_EQ(testutil::Slurp(s.Workspace("bob-ws") + "/a.txt"), "a\n") << r.out << r.err;
  EXPECT_EQ(s.Stop(), 0);
  Result v =
      zqsys::Exec({zqsys::ZqdPath(), "-r", s.Root(), "-xv"}, {"PATH=/usr/bin:/bin"}, s.Dir());
  EXPECT_EQ(v.status, 0) << v.out << v.err;
}

// A submit refused at its commit, after its files were uploaded (the
// next change number is taken: the change counter was set back), takes
// the revisions it checked in out of the archives again: GNU rlog and co
// see only the submitted ones. The retry, once the number is free, goes
// through.
TEST(ZqMainCrash, SubmitRefusedAfterItsUploadsRemovesItsRevisions) {
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  std::string ws = s.Workspace("alice-ws");
  testutil::Spit(ws + "/a.txt", "a1\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);
  ASSERT_EQ(Submit(s, "alice", "A.", "\t//depot/a.txt\n").status, 0);  // change 1

  ASSERT_EQ(s.Zq("bob", {"change", "-i"}, Desc("Empty.")).status, 0);  // change 2
  ASSERT_EQ(s.Zq("alice", {"edit", "a.txt"}).status, 0);
  testutil::Spit(ws + "/a.txt", "a2\n");
  testutil::Spit(ws + "/b.txt", "b1\n");
  ASSERT_EQ(s.Zq("alice", {"add", "b.txt"}).status, 0);
  Result r = s.Zq("alice", {"change", "-i"},
                  Desc("Refused.") + "\nFiles:\n\t//depot/a.txt\n\t//depot/b.txt\n");
  ASSERT_EQ(r.status, 0) << r.err;  // change 3
  ASSERT_EQ(s.Zq("admin", {"counter", "-f", "change", "1"}).status, 0);

  r = s.Zq("alice", {"submit", "-c", "3"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "Submit aborted")) << r.out << r.err;
  std::string depot = s.Root() + "/depot";
  EXPECT_EQ(testutil::Shell("ls -A '" + depot + "'"), "a.txt,v\n");
  Result log = zqsys::Exec({"/usr/bin/rlog", depot + "/a.txt,v"}, {"PATH=/usr/bin:/bin"}, s.Dir());
  EXPECT_TRUE(Has(log.out, "head: 1.1\n")) << log.out << log.err;
  EXPECT_TRUE(Has(log.out, "total revisions: 1;")) << log.out;
  EXPECT_FALSE(Has(log.out, "revision 1.2")) << log.out;
  Result co =
      zqsys::Exec({"/usr/bin/co", "-q", "-p", depot + "/a.txt,v"}, {"PATH=/usr/bin:/bin"}, s.Dir());
  EXPECT_EQ(co.out, "a1\n") << co.err;

  ASSERT_EQ(s.Zq("admin", {"counter", "-f", "change", "3"}).status, 0);
  r = s.Zq("alice", {"submit", "-c", "3"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Change 3 submitted.")) << r.out;
  r = s.Zq("bob", {"sync"});
  EXPECT_EQ(testutil::Slurp(s.Workspace("bob-ws") + "/a.txt"), "a2\n") << r.out << r.err;
  EXPECT_EQ(testutil::Slurp(s.Workspace("bob-ws") + "/b.txt"), "b1\n") << r.out << r.err;
  EXPECT_EQ(s.Stop(), 0);
}

// The side file cannot be written (a directory holds its name): the
// transaction that locks the files fails, and the submit stops there with
// the reason, before its triggers run; the change stays pending and goes
// through once the side file can be written.
TEST(ZqMainCrash, SubmitWhoseLocksCannotBeWrittenStopsBeforeItsTriggers) {
  ServerOptions o;
  testutil::TempDir marks;
  std::string ran = marks.P("ran");
  o.rows =
      "pv 0 @db.trigger@ 0 @mark@ 0 @//depot/...@ " + zqsys::JournalWord("touch " + ran) + " \n";
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  testutil::Spit(s.Workspace("alice-ws") + "/a.txt", "a\n");
  ASSERT_EQ(s.Zq("alice", {"add", "a.txt"}).status, 0);
  std::string side = s.Root() + "/db.xact";
  unlink(side.c_str());
  ASSERT_EQ(mkdir(side.c_str(), 0700), 0);
  Result r = Submit(s, "alice", "A.", "\t//depot/a.txt\n");
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "db.xact")) << r.out << r.err;
  EXPECT_FALSE(Has(r.err, "became unlocked")) << r.err;
  struct stat st;
  EXPECT_NE(stat(ran.c_str(), &st), 0) << "the trigger ran";
  r = s.Zq("alice", {"change", "-o", "1"});
  EXPECT_TRUE(Has(r.out, "Status:\tpending")) << r.out << r.err;

  ASSERT_EQ(rmdir(side.c_str()), 0);
  r = s.Zq("alice", {"submit", "-c", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Change 1 submitted.")) << r.out;
  EXPECT_EQ(stat(ran.c_str(), &st), 0);
  EXPECT_EQ(s.Stop(), 0);
}

// A submit of two files killed at its nth write to a file in the
// connection's server process, for every n until the submit gets through.
class SubmitKilledAtAWrite {
 public:
  explicit SubmitKilledAtAWrite(int n) : s(Options()) {
    // The server journals from a checkpoint of the fixture.
    testutil::Spit(s.Root() + "/journal", "");
    zqsys::Exec({zqsys::ZqdPath(), "-r", s.Root(), "-jc"}, {"PATH=/usr/bin:/bin"}, s.Dir());
    ok = s.Start();
    if (!ok) return;
    testutil::Spit(s.Workspace("alice-ws") + "/a.txt", "a\n");
    testutil::Spit(s.Workspace("alice-ws") + "/b.txt", "b\n");
    ok = s.Zq("alice", {"add", "a.txt", "b.txt"}).status == 0 &&
         s.Zq("alice", {"change", "-i"},
              Desc("Killed.") + "\nFiles:\n\t//depot/a.txt\n\t//depot/b.txt\n")
                 .status == 0;
    testutil::Spit(plan, std::to_string(n));
    killed = s.Zq("alice", {"submit", "-c", "1"});
    testutil::Spit(plan, "0");
  }

  // The tables as a dump, and as the checkpoint and journal rebuild them.
  std::string Dump(const std::string &root) {
    std::string out = marks.P("dump");
    unlink(out.c_str());
    zqsys::Exec({zqsys::ZqdPath(), "-r", root, "-jd", out}, {"PATH=/usr/bin:/bin"}, s.Dir());
    return testutil::Slurp(out);
  }
  std::string Replayed() {
    std::string fresh = marks.P("fresh");
    mkdir(fresh.c_str(), 0700);
    zqsys::Exec(
        {zqsys::ZqdPath(), "-r", fresh, "-jr", s.Root() + "/checkpoint.1", s.Root() + "/journal"},
        {"PATH=/usr/bin:/bin"}, s.Dir());
    return Dump(fresh);
  }

  testutil::TempDir marks;
  std::string plan = marks.P("plan");
  ZqServer s;
  bool ok = false;
  Result killed;

 private:
  ServerOptions Options() {
    testutil::Spit(plan, "0");
    ServerOptions o;
    o.start = false;
    o.env = zqsys::KillWriteEnv(plan);
    return o;
  }
};

// Under the sanitizers, whose processes are several times slower, the
// kill points below are every third write; the plain build visits them all.
#ifdef __SANITIZE_ADDRESS__
const int kKillStride = 3;
#else
const int kKillStride = 1;
#endif

// Each transaction of the submit commits as one: killed at any write, the
// tables are sound and each archive whole or absent; the submit is either
// not done (the change pending, its files still open and submitted by a
// retry) or done whole (the change submitted, its files no longer open and
// openable again), once the first process to open the tables (the
// verifier here) has finished a commit the kill cut short; and the
// checkpoint and journal rebuild the change as the tables hold it.
TEST(ZqMainCrash, SubmitKilledAtAnyWriteLeavesTheChangePendingOrSubmittedWhole) {
  int pending = 0, submitted = 0;
  for (int n = 1;; n += kKillStride) {
    SCOPED_TRACE("killed at write " + std::to_string(n));
    SubmitKilledAtAWrite k(n);
    ASSERT_TRUE(k.ok) << k.s.Err();
    if (k.killed.status == 0) {
      EXPECT_GT(n, 1);
      break;
    }
    ASSERT_LT(n, 10000) << "the submit never got through";
    // The verifier, the first process to open the tables, finds them sound.
    Result v =
        zqsys::Exec({zqsys::ZqdPath(), "-r", k.s.Root(), "-xv"}, {"PATH=/usr/bin:/bin"}, k.s.Dir());
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    // An archive is there whole or not at all.
    for (const char *f : {"a", "b"}) {
      std::string archive = k.s.Root() + "/depot/" + f + ".txt,v";
      struct stat st;
      if (stat(archive.c_str(), &st) != 0) continue;
      Result co =
          zqsys::Exec({"/usr/bin/co", "-q", "-p", archive}, {"PATH=/usr/bin:/bin"}, k.s.Dir());
      EXPECT_EQ(co.status, 0) << co.err;
      EXPECT_EQ(co.out, std::string(f) + "\n");
    }
    // The journal rebuilds the change as the tables hold it. (Rows that
    // the uploads write outside the transactions are journaled before
    // their pages, and may be in the journal only.)
    auto changeRows = [](const std::string &dump) {
      std::string rows;
      for (size_t p = 0; (p = dump.find("@db.change@", p)) != std::string::npos; p++)
        rows += dump.substr(p, dump.find('\n', p) - p) + "\n";
      return rows;
    };
    std::string dumped = k.Dump(k.s.Root());
    EXPECT_EQ(changeRows(dumped), changeRows(k.Replayed()));
    Result r = k.s.Zq("alice", {"change", "-o", "1"});
    if (Has(r.out, "Status:\tpending")) {
      pending++;
      r = k.s.Zq("alice", {"submit", "-c", "1"});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(Has(r.out, "Change 1 submitted.")) << r.out;
    } else {
      submitted++;
      EXPECT_TRUE(Has(r.out, "Status:\tsubmitted")) << r.out << r.err;
      r = k.s.Zq("alice", {"opened"});
      EXPECT_EQ(r.out, "") << r.err;
    }
    r = k.s.Zq("bob", {"sync"});
    EXPECT_EQ(testutil::Slurp(k.s.Workspace("bob-ws") + "/a.txt"), "a\n") << r.out << r.err;
    EXPECT_EQ(testutil::Slurp(k.s.Workspace("bob-ws") + "/b.txt"), "b\n") << r.out << r.err;
    r = k.s.Zq("alice", {"edit", "a.txt", "b.txt"});
    EXPECT_EQ(r.out, "//depot/a.txt#1 - opened for edit\n//depot/b.txt#1 - opened for edit\n")
        << r.err;
    // Nothing the killed writer left stays beside the archives.
    EXPECT_EQ(testutil::Shell("ls -A '" + k.s.Root() + "/depot'"), "a.txt,v\nb.txt,v\n");
    EXPECT_EQ(k.s.Stop(), 0);
    EXPECT_TRUE(k.s.NoneLeft());
  }
  // Kills fell on both sides of the commit.
  EXPECT_GT(pending, 0);
  EXPECT_GT(submitted, 0);
}

// A submit killed anywhere and given up (its files reverted, never checked
// in again): the next check-in in the same directory, of another file,
// removes the new-text files the killed process left.
TEST(ZqMainCrash, SubmitKilledAndRevertedLeavesNoNewTextFiles) {
  for (int n = 1;; n += kKillStride) {
    SCOPED_TRACE("killed at write " + std::to_string(n));
    SubmitKilledAtAWrite k(n);
    ASSERT_TRUE(k.ok) << k.s.Err();
    if (k.killed.status == 0) break;
    ASSERT_LT(n, 10000) << "the submit never got through";
    Result r = k.s.Zq("alice", {"change", "-o", "1"});
    if (!Has(r.out, "Status:\tpending")) {
      EXPECT_EQ(k.s.Stop(), 0);
      continue;
    }
    r = k.s.Zq("alice", {"revert", "//..."});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    testutil::Spit(k.s.Workspace("alice-ws") + "/c.txt", "c\n");
    r = k.s.Zq("alice", {"add", "c.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = k.s.Zq("alice", {"submit", "-i"}, Desc("Next.") + "\nFiles:\n\t//depot/c.txt\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string left = testutil::Shell("ls -A '" + k.s.Root() + "/depot' | grep '^,' || true");
    EXPECT_EQ(left, "");
    EXPECT_EQ(k.s.Stop(), 0);
    EXPECT_TRUE(k.s.NoneLeft());
  }
}

}  // namespace
