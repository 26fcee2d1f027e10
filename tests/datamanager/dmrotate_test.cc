// Checkpoints with journal rotation taken by the real zqd while other
// processes write the tables through their own handles: every checkpoint,
// followed by the journals saved after it and the live journal, restores
// exactly the tables the writers left, and the verifier finds them clean.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "datamanager/dmroot.h"

namespace {

using Rotation = DmRoot;

const char kZqd[] = ZQ_BINARY_DIR "/server/zqd";

int Zqd(const std::string &args, std::string *out = nullptr) {
  std::string cmd =
      "env -u ZQROOT -u ZQJOURNAL -u ZQDEBUG '" + std::string(kZqd) + "' " + args + " 2>&1";
  int st = 0;
  std::string o = testutil::Shell(cmd, &st);
  if (out) *out = o;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A writer: counters of its own, changes numbered from the shared counter
// and their descriptions, each operation under its own locks.
// It starts once the file `go` exists.
void Writer(int id, int ops, const std::string &go) {
  struct stat st;
  while (stat(go.c_str(), &st) != 0) usleep(1000);
  DmHandle w;
  Error e;
  w.OpenJournal("journal", &e);
  for (int k = 0; k < ops && !e.Test(); k++) {
    std::string name = "w" + std::to_string(id) + "_" + std::to_string(k);
    w.SetCounter(StrRef(name.c_str()), k, 0, &e);
    if (k % 5 == 0) {
      DmrChange c;
      c.CHchange = c.CHkey = w.NextCounter("change", &e);
      c.CHuser.Set(name.c_str());
      DmrDesc d;
      d.DEdesc.Set(name.c_str());
      w.PutChange(c, d, &e);
    }
    if (k % 7 == 3) w.DeleteCounter(StrRef(name.c_str()), &e);
    usleep(1000);
  }
  if (e.Test()) e.Report();
  _exit(e.Test() ? 1 : 0);
}

}  // namespace

TEST_F(Rotation, CheckpointsTakenWhileOthersWriteLoseNothing) {
  h.reset();
  std::vector<pid_t> writers;
  const std::string go = tmp.P("go");
  for (int id = 0; id < 3; id++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (!pid) Writer(id, 150, go);
    writers.push_back(pid);
  }
  // The writers start after the first rotation, and rotations go on while
  // any of them writes, so later saved journals hold their work however
  // the processes are scheduled.
  int rotations = 0;
  size_t left = writers.size();
  while (rotations < 4 || left) {
    std::string out;
    EXPECT_EQ(Zqd("-r '" + tmp.Path() + "' -jc", &out), 0) << out;
    if (++rotations == 1) testutil::Spit(go, "");
    usleep(20000);
    for (pid_t &pid : writers) {
      int st = 0;
      if (pid > 0 && waitpid(pid, &st, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        pid = 0;
        left--;
      }
    }
  }

  std::string final_;
  ASSERT_EQ(Zqd("-r '" + tmp.Path() + "' -jd '" + tmp.P("final") + "'"), 0);
  final_ = testutil::Slurp(tmp.P("final"));
  for (int id = 0; id < 3; id++) {
    std::string last = "@w" + std::to_string(id) + "_149@ 149";
    EXPECT_NE(final_.find(last), std::string::npos) << last;
  }

  // The writers were at work while the checkpoints were taken.
  int saved = 0;
  for (int j = 1; j < rotations; j++)
    if (testutil::Slurp(tmp.P("journal." + std::to_string(j))).find("@w") != std::string::npos)
      saved++;
  EXPECT_GE(saved, 1);

  for (int k = 1; k <= rotations; k++) {
    std::string into = tmp.P("restore" + std::to_string(k));
    ASSERT_EQ(mkdir(into.c_str(), 0700), 0);
    std::string files = "'" + tmp.P("checkpoint." + std::to_string(k)) + "'";
    for (int j = k; j < rotations; j++) files += " '" + tmp.P("journal." + std::to_string(j)) + "'";
    files += " '" + tmp.P("journal") + "'";
    std::string out;
    EXPECT_EQ(Zqd("-r '" + into + "' -jr " + files, &out), 0) << out;
    EXPECT_EQ(out.find("skipped"), std::string::npos) << out;
    EXPECT_EQ(Zqd("-r '" + into + "' -xv", &out), 0) << out;
    ASSERT_EQ(Zqd("-r '" + into + "' -jd '" + into + ".dump'"), 0);
    EXPECT_EQ(testutil::Slurp(into + ".dump"), final_) << "from checkpoint." << k;
  }
}
