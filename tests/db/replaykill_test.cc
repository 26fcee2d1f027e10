// The real zqd killed (SIGKILL, through the preloaded killwrite) in the
// middle of a replay of 200,000 rows from a checkpoint and a journal into
// a fresh root, at writes chosen with a fixed seed: some while it writes
// the side file of a batch, some while it writes the batch's pages. After
// every kill the root passes the verifier, holds the rows of a whole
// prefix of the records, and a replay of the same files again into it
// ends with the dump of a replay that was never killed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crashroot.h"

namespace {

using testutil::Slurp;

const int kCheckpointRows = 150000;
const int kJournalRecords = 50000;

// Record g of the two files: a counter (value g), or now and then a
// description whose text starts "t<g> " (some long enough for overflow
// pages). The journal also replaces and deletes rows the checkpoint put.
struct Rec {
  bool del;
  bool desc;
  std::string key;  // a counter's name, or a description's number
  int value;
  std::string text;
};

std::string CounterName(int n) {
  char b[16];
  snprintf(b, sizeof b, "c%07d", n);
  return b;
}

std::vector<Rec> Records(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Rec> recs;
  std::vector<std::string> names;
  for (int g = 0; g < kCheckpointRows + kJournalRecords; g++) {
    Rec r{false, false, "", g, ""};
    unsigned pick = rng() % 100;
    if (g < kCheckpointRows || pick < 50) {
      if (g % 10 == 9) {
        r.desc = true;
        r.key = std::to_string((g * 31) % 20011);
        size_t len = rng() % 8 == 0 ? 2100 + rng() % 3000 : 20 + rng() % 400;
        r.text = "t" + std::to_string(g) + " " + std::string(len, (char)('a' + g % 26));
      } else {
        // Scattered over the key space, so pages split everywhere.
        r.key = CounterName((int)(((long long)g * 7919) % 1000003));
        names.push_back(r.key);
      }
    } else if (pick < 80) {
      r.key = names[rng() % names.size()];  // replaced
    } else {
      // Deleted: a counter put before and not deleted since.
      size_t at = rng() % names.size();
      r.del = true;
      r.key = names[at];
      names[at] = names.back();
      names.pop_back();
    }
    recs.push_back(r);
  }
  return recs;
}

std::string Quote(const std::string &s) {
  return "@" + s + "@";
}

std::string Line(const Rec &r, int value) {
  if (r.desc) return "pv 0 @db.desc@ " + r.key + " " + Quote(r.text) + " \n";
  return std::string(r.del ? "dv" : "pv") + " 0 @db.counters@ " + Quote(r.key) + " " +
         std::to_string(value) + " \n";
}

class ReplayKill : public CrashRoot {
 protected:
  void SetUp() override {
    CrashRoot::SetUp();
    recs = Records(2901);
    std::string ckp, jnl;
    for (int g = 0; g < (int)recs.size(); g++) {
      // A deleted row is deleted with the value it holds.
      int value = recs[(size_t)g].del ? held[recs[(size_t)g].key] : g;
      if (!recs[(size_t)g].del && !recs[(size_t)g].desc) held[recs[(size_t)g].key] = g;
      (g < kCheckpointRows ? ckp : jnl) += Line(recs[(size_t)g], value);
    }
    testutil::Spit(P("ckp"), ckp);
    testutil::Spit(P("jnl"), jnl);
    files = P("ckp") + " " + P("jnl");
  }

  // zqd in the scratch directory, under the environment given.
  Run Zqd(const std::string &args, const std::string &env = "") {
    std::string cmd = "cd '" + dir + "' && env -u ZQROOT -u ZQJOURNAL -u ZQDEBUG " + env + " '" +
                      ZQ_BINARY_DIR "/server/zqd' " + args + " >zqd.out 2>&1 </dev/null";
    int st = system(cmd.c_str());
    Run r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    r.out = Slurp(P("zqd.out"));
    return r;
  }

  std::string Preload(const std::string &name, long plan) {
    testutil::Spit(P("plan"), plan ? std::to_string(plan) : "");
    return "LD_PRELOAD='" ZQ_BINARY_DIR "/tests/tools/killwrite.so' ZQKILLPLAN='" + P("plan") +
           "' ZQKILLNAME='" + name + "' ZQWRITECOUNT='" + P("count") +
           "' ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";
  }

  // The root's rows as zqd -jd writes them.
  std::string JdDump(const std::string &root) {
    unlink(P("dump").c_str());
    Run r = Zqd("-r " + root + " -jd " + P("dump"));
    EXPECT_EQ(r.status, 0) << r.out;
    return Slurp(P("dump"));
  }

  // What the tables hold after the first n records, as a dump.
  std::string After(int n) {
    std::map<std::string, int> counters;
    std::map<int, std::string, std::greater<int>> descs;  // the table's order
    for (int g = 0; g < n; g++) {
      const Rec &r = recs[(size_t)g];
      if (r.desc)
        descs[atoi(r.key.c_str())] = r.text;
      else if (r.del)
        counters.erase(r.key);
      else
        counters[r.key] = g;
    }
    std::string out;
    for (auto &c : counters)
      out += "pv 0 @db.counters@ " + Quote(c.first) + " " + std::to_string(c.second) + " \n";
    for (auto &d : descs)
      out += "pv 0 @db.desc@ " + std::to_string(d.first) + " " + Quote(d.second) + " \n";
    return out;
  }

  // The number of records a dump holds the result of: past the highest
  // value or text number in it, and then any deletes that follow.
  int PrefixOf(const std::string &dump) {
    int top = -1;
    for (const std::string &l : testutil::Lines(dump)) {
      int v = -1;
      // "pv 0 @db.counters@ @NAME@ VALUE \n": the number after the name.
      if (l.rfind("pv 0 @db.counters@ ", 0) == 0) v = atoi(l.c_str() + l.find("@ ", 20) + 2);
      size_t t = l.find(" @t");
      if (l.rfind("pv 0 @db.desc@ ", 0) == 0 && t != std::string::npos) v = atoi(l.c_str() + t + 3);
      if (v > top) top = v;
    }
    for (int n = top + 1; n <= (int)recs.size(); n++) {
      if (After(n) == dump) return n;
      if (n < (int)recs.size() && !recs[(size_t)n].del) break;
    }
    return -1;
  }

  void KillAt(const std::string &name, long plan, const std::string &want) {
    std::string at =
        "killed at write " + std::to_string(plan) + " to " + (name.empty() ? "any file" : name);
    std::string root = "root." + std::to_string(++made);
    mkdir(P(root).c_str(), 0700);
    Run k = Zqd("-r " + root + " -jr " + files, Preload(name, plan));
    ASSERT_EQ(k.status, 128 + SIGKILL) << at << "\n" << k.out;
    Run v = Zqd("-r " + root + " -xv");
    EXPECT_EQ(v.status, 0) << at << "\n" << v.out;
    EXPECT_GE(PrefixOf(JdDump(root)), 0) << at;
    Run again = Zqd("-r " + root + " -jr " + files);
    ASSERT_EQ(again.status, 0) << at << "\n" << again.out;
    EXPECT_TRUE(JdDump(root) == want) << at;
    EXPECT_EQ(Zqd("-r " + root + " -xv").status, 0) << at;
    testutil::RemoveTree(P(root));
  }

  std::vector<Rec> recs;
  std::map<std::string, int> held;
  std::string files;
};

TEST_F(ReplayKill, KilledReplaysConvergeAndStayInOrder) {
  // Uninterrupted, counting the writes: to the side file, and in all.
  std::string want;
  long sideWrites = 0, allWrites = 0;
  for (const char *name : {"db.xact", ""}) {
    mkdir(P("whole").c_str(), 0700);
    Run r = Zqd("-r whole -jr " + files, Preload(name, 0));
    ASSERT_EQ(r.status, 0) << r.out;
    (*name ? sideWrites : allWrites) = atol(Slurp(P("count")).c_str());
    want = JdDump("whole");
    testutil::RemoveTree(P("whole"));
  }
  std::string model = After((int)recs.size());
  ASSERT_EQ(want.size(), model.size());
  ASSERT_TRUE(want == model);
  // More than one batch went through the side file.
  ASSERT_GT(sideWrites, 4);
  ASSERT_GT(allWrites, sideWrites);

  std::mt19937 rng(2903);
  for (int i = 0; i < 3 && !HasFailure(); i++)
    KillAt("db.xact", 1 + (long)(rng() % (unsigned long)sideWrites), want);
  for (int i = 0; i < 3 && !HasFailure(); i++)
    KillAt("", 1 + (long)(rng() % (unsigned long)allWrites), want);
}

}  // namespace
