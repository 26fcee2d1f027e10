// Sync records the files the client confirmed in batches: a serving child
// killed at any of its writes, or a client killed while it writes the
// files, leaves a workspace and a have table that the next plain sync
// makes whole, with every file byte for byte as submitted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "system/zqfixture.h"

namespace {

using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

// More files than one batch of have rows holds, so that a kill can fall
// before, between and after batches.
const int kFiles = 1100;

std::string Name(int i) {
  char b[32];
  snprintf(b, sizeof b, "d%02d/f%04d.txt", i / 100, i);
  return b;
}
std::string Body(int i) {
  return "file " + std::to_string(i) + "\n";
}

std::string KillLib() {
  return std::string(ZQ_BINARY_DIR) + "/tests/tools/killwrite.so";
}

class SyncBatches : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::Spit(plan, "0");
    ServerOptions o;
    o.env = {"LD_PRELOAD=" + KillLib(), "ZQKILLPLAN=" + plan,
             "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    s.reset(new ZqServer(o));
    ASSERT_TRUE(s->Started()) << s->Err();
    std::string ws = s->Workspace("alice-ws");
    std::string form = "Change: new\n\nDescription:\n\tMany.\n\nFiles:\n";
    for (int i = 0; i < kFiles; i += 100) mkdir((ws + "/" + Name(i).substr(0, 3)).c_str(), 0700);
    std::vector<std::string> add = {"add"};
    for (int i = 0; i < kFiles; i++) {
      testutil::Spit(ws + "/" + Name(i), Body(i));
      add.push_back(Name(i));
      form += "\t//depot/" + Name(i) + "\n";
    }
    ASSERT_EQ(s->Zq("alice", add).status, 0);
    Result r = s->Zq("alice", {"submit", "-i"}, form);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  void TearDown() override {
    if (!s) return;
    EXPECT_EQ(s->Stop(), 0);
    Result v =
        zqsys::Exec({zqsys::ZqdPath(), "-r", s->Root(), "-xv"}, {"PATH=/usr/bin:/bin"}, s->Dir());
    EXPECT_EQ(v.status, 0) << v.out << v.err;
  }

  // A client of bob's of its own, with an empty workspace.
  std::string NewClient() {
    std::string c = "k" + std::to_string(clients++);
    s->Load(zqsys::ClientRows(c, "bob", s->Workspace(c)));
    mkdir(s->Workspace(c).c_str(), 0700);
    return c;
  }

  // zq sync as bob on client c, preloaded to die at its nth file write
  // when n > 0.
  Result Sync(const std::string &c, int clientKill = 0) {
    if (!clientKill) return s->Zq("bob", {"sync"}, "", c);
    testutil::Spit(clientPlan, std::to_string(clientKill));
    return zqsys::Exec(
        {zqsys::ZqPath(), "sync"},
        {"PATH=/usr/bin:/bin", "TZ=UTC", "HOME=" + s->Dir(), "ZQPORT=" + s->Address(), "ZQUSER=bob",
         "ZQCLIENT=" + c, "PWD=" + s->Workspace(c), "LD_PRELOAD=" + KillLib(),
         "ZQKILLPLAN=" + clientPlan, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
        s->Workspace(c));
  }

  // The next plain sync completes the client: it succeeds, the have
  // table lists every file and every file holds its submitted bytes.
  void ExpectMadeWhole(const std::string &c) {
    Result r = Sync(c);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("clobber"), std::string::npos) << r.err;
    Result have = s->Zq("bob", {"have"}, "", c);
    EXPECT_EQ(have.status, 0) << have.err;
    int lines = 0;
    for (char ch : have.out) lines += ch == '\n';
    EXPECT_EQ(lines, kFiles);
    int wrong = 0;
    for (int i = 0; i < kFiles; i++)
      wrong += testutil::Slurp(s->Workspace(c) + "/" + Name(i)) != Body(i);
    EXPECT_EQ(wrong, 0);
    r = Sync(c);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("up-to-date"), std::string::npos) << r.out << r.err;
  }

  testutil::TempDir marks;
  std::string plan = marks.P("plan");
  std::string clientPlan = marks.P("clientplan");
  std::unique_ptr<ZqServer> s;
  int clients = 0;
};

// The serving child killed at its nth write, for every n until a sync gets
// through: the have rows of the batches committed are there, those of a
// batch cut short are not, and the files whose rows were lost are sent
// again over the read-only copies the client already holds.
TEST_F(SyncBatches, ServerKilledAtAnyWriteLeavesANextSyncToFinish) {
  int killed = 0;
  for (int n = 1;; n++) {
    SCOPED_TRACE("serving child killed at write " + std::to_string(n));
    std::string c = NewClient();
    testutil::Spit(plan, std::to_string(n));
    Result r = Sync(c);
    testutil::Spit(plan, "0");
    if (r.status == 0) break;
    killed++;
    ASSERT_LT(n, 2000) << "the sync never got through";
    ExpectMadeWhole(c);
    if (HasFailure()) return;
  }
  EXPECT_GT(killed, 2);
}

// The client killed while it writes the files, early, between batches
// and near the end.
TEST_F(SyncBatches, ClientKilledMidSyncLeavesANextSyncToFinish) {
  for (int n : {1, 450, 700, kFiles - 1}) {
    SCOPED_TRACE("client killed at write " + std::to_string(n));
    std::string c = NewClient();
    Result r = Sync(c, n);
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.out << r.err;
    // Every file under its name is whole, but for the one being written
    // when a client that writes in place was killed: cut short and still
    // writable, it is the user's to remove (a client writing through a
    // temporary leaves none).
    int cut = 0;
    for (int i = 0; i < kFiles; i++) {
      std::string f = s->Workspace(c) + "/" + Name(i);
      struct stat st;
      if (stat(f.c_str(), &st) != 0 || testutil::Slurp(f) == Body(i)) continue;
      cut++;
      EXPECT_TRUE(st.st_mode & S_IWUSR) << f;
      unlink(f.c_str());
    }
    EXPECT_LE(cut, 1);
    ExpectMadeWhole(c);
  }
}

}  // namespace
