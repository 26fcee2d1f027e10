// A scratch directory holding server roots for the fault and crash tests:
// roots made in this process from a checkpoint, the real zqd run on them
// (a rebuild from checkpoint and journal into a fresh root, a dump, the
// verifier), and the state a root should hold.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "dbjournal.h"
#include "dbtables.h"
#include "dbtableset.h"
#include "testutil.h"

class CrashRoot : public testutil::TempDirTest {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    home = cwd;
  }
  void TearDown() override { ASSERT_EQ(chdir(home.c_str()), 0); }

  struct Run {
    int status;
    std::string out;  // standard output and error together
  };

  // The real zqd, in the scratch directory.
  Run Zqd(const std::string &args) {
    std::string cmd = "cd '" + dir +
                      "' && env -u ZQROOT -u ZQJOURNAL -u ZQDEBUG '" ZQ_BINARY_DIR "/server/zqd' " +
                      args + " >zqd.out 2>&1 </dev/null";
    int st = system(cmd.c_str());
    Run r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = testutil::Slurp(P("zqd.out"));
    return r;
  }

  // Runs `f` with the root `name` (made if missing) as the working
  // directory, the way the server runs in its root.
  void InRoot(const std::string &name, const std::function<void()> &f) {
    mkdir(P(name).c_str(), 0700);
    ASSERT_EQ(chdir(P(name).c_str()), 0);
    f();
    ASSERT_EQ(chdir(home.c_str()), 0);
  }

  // Replays a journal file (a path in the scratch directory) into a set.
  static void Replay(DbTableSet &set, const std::string &path, Error *e) {
    DbJournalFile j(FST_TEXT);
    j.SetName(path.c_str());
    j.Open(FOM_READ, e);
    set.Replay(&j, 0, e);
    Error ce;
    j.Close(&ce);
  }

  // A checkpoint of the set as text, written beside the roots.
  std::string Checkpoint(DbTableSet &set, const char *name) {
    Error e;
    DbJournalFile j(FST_TEXT);
    j.SetName(P(name).c_str());
    j.OpenReplace(&e);
    set.Checkpoint(&j, &e);
    j.Commit(&e);
    EXPECT_FALSE(e.Test()) << testutil::ErrText(e);
    return testutil::Slurp(P(name));
  }

  // What a root holds after the checkpoint `ckp` and then `change`: made
  // in a root of its own, without faults.
  std::string Expected(const std::string &ckp,
                       const std::function<void(DbTableSet &, Error *)> &change) {
    std::string name = "expected." + std::to_string(++made);
    std::string text;
    InRoot(name, [&] {
      DbTableSet set(dbTables(), DBT_NTABLES);
      Error e;
      Replay(set, P(ckp), &e);
      if (change) change(set, &e);
      EXPECT_FALSE(e.Test()) << testutil::ErrText(e);
      text = Checkpoint(set, "expected.ckp");
    });
    testutil::RemoveTree(P(name));
    unlink(P("expected.ckp").c_str());
    return text;
  }

  // A checkpoint of the root `name` made in this process, without a file.
  std::string Dump(const std::string &name) {
    struct Mem : DbJournalFile {
      std::string out;
      int Fill(char *, int, Error *) override { return 0; }
      void Flush(const char *b, int n, Error *) override { out.append(b, (size_t)n); }
    } mem;
    InRoot(name, [&] {
      DbTableSet set(dbTables(), DBT_NTABLES);
      Error e;
      set.Checkpoint(&mem, &e);
      EXPECT_FALSE(e.Test()) << testutil::ErrText(e);
    });
    return mem.out;
  }

  // A rebuild from the given files (absolute paths, oldest first) into a
  // fresh root with the real zqd -jr, checked with -xv, dumped (see Dump).
  // A failed rebuild answers "rebuild failed" and what zqd said.
  std::string Rebuild(const std::string &files) {
    std::string fresh = "fresh." + std::to_string(++made);
    mkdir(P(fresh).c_str(), 0700);
    Run r = Zqd("-r " + fresh + " -jr " + files);
    std::string text;
    if (r.status != 0) {
      text = "rebuild failed: " + r.out;
    } else {
      lastRebuildOut = r.out;
      // What a rebuild makes passes the verifier.
      Run v = Zqd("-r " + fresh + " -xv");
      text = v.status ? "rebuilt root failed the verifier: " + v.out : Dump(fresh);
    }
    testutil::RemoveTree(P(fresh));
    return text;
  }

  std::string home;
  std::string lastRebuildOut;
  int made = 0;
};
