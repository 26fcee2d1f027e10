// Shared by the data manager's tests: a fresh server root as the current
// directory, a handle over it with a journal, and the tables and journal
// as text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "dbjournal.h"
#include "dmhandle.h"
#include "filesys.h"
#include "testutil.h"

class DmRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    home = cwd;
    ASSERT_EQ(chdir(tmp.Path().c_str()), 0);
    Reopen();
  }
  void TearDown() override {
    h.reset();
    ASSERT_EQ(chdir(home.c_str()), 0);
  }

  // A new handle over the same root, journaling to "journal".
  void Reopen() {
    h.reset();
    h.reset(new DmHandle);
    Error e;
    h->OpenJournal("journal", &e);
    ASSERT_FALSE(e.Test()) << testutil::ErrText(e);
    h->SetNow(1000000);
  }

  // Every row of every table in journal syntax, as a checkpoint writes it.
  std::string Tables(DmHandle *of = nullptr) {
    std::string path = tmp.P("dump.tmp");
    unlink(path.c_str());
    {
      DbJournalFile j(FST_TEXT);
      j.SetName(path.c_str());
      Error e;
      j.Open(FOM_WRITE, &e);
      (of ? of : h.get())->Tables()->Checkpoint(&j, &e);
      j.Close(&e);
      EXPECT_FALSE(e.Test()) << testutil::ErrText(e);
    }
    std::string s = testutil::Slurp(path);
    unlink(path.c_str());
    return s;
  }
  std::string Journal() { return testutil::Slurp(tmp.P("journal")); }

  std::string Err(const Error &e) { return testutil::ErrText(e); }

  testutil::TempDir tmp;
  std::string home;
  std::unique_ptr<DmHandle> h;
};
