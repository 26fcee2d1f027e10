// A checkpoint with journal rotation whose nth file write fails, for every
// n: the live journal's records are never lost, a file at a checkpoint's
// name is always complete, no temporary file is left, and the tables are
// as they were.
#include "rhdbmaint.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "dbjournal.h"
#include "dbtableset.h"
#include "dmhandle.h"
#include "faultsim.h"
#include "filesys.h"
#include "testutil.h"

namespace {

class Lines : public RhMaintOutput {
 public:
  void Line(const StrPtr &t) override { text.append(t.Text(), t.Length()); }
  std::string text;
};

// The tables in journal syntax.
std::string Dump(const std::string &dir) {
  std::string path = dir + "/.dump";
  DbTableSet set(dbTables(), DBT_NTABLES);
  {
    DbJournalFile j(FST_TEXT);
    j.SetName(path.c_str());
    Error e;
    j.Open(FOM_WRITE, &e);
    set.Checkpoint(&j, &e);
    j.Close(&e);
    EXPECT_FALSE(e.Test()) << testutil::ErrText(e);
  }
  std::string s = testutil::Slurp(path);
  unlink(path.c_str());
  return s;
}

// A journal file's text, read through its type.
std::string Text(const std::string &path, int gz) {
  return gz ? testutil::Shell("zcat '" + path + "'") : testutil::Slurp(path);
}

// The tables a checkpoint file restores, in a directory of their own.
std::string Restore(const std::string &file, int gz, const std::string &into) {
  char cwd[4096];
  EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(mkdir(into.c_str(), 0700), 0);
  EXPECT_EQ(chdir(into.c_str()), 0);
  {
    DbTableSet set(dbTables(), DBT_NTABLES);
    DbJournalFile j(gz ? FST_GZIP : FST_TEXT);
    j.SetName(file.c_str());
    Error e;
    j.Open(FOM_READ, &e);
    set.Replay(&j, 0, &e);
    j.Close(&e);
    EXPECT_FALSE(e.Test()) << testutil::ErrText(e);
  }
  std::string s = Dump(into);
  EXPECT_EQ(chdir(cwd), 0);
  testutil::RemoveTree(into);
  return s;
}

std::set<std::string> Files(const std::string &dir) {
  std::set<std::string> s;
  DIR *d = opendir(dir.c_str());
  while (dirent *ent = d ? readdir(d) : nullptr) {
    std::string n = ent->d_name;
    if (n != "." && n != ".." && n.rfind("db.", 0) != 0) s.insert(n);
  }
  if (d) closedir(d);
  return s;
}

// The counter line of the journal's number removed.
std::string WithoutJournalCounter(std::string t) {
  size_t at = t.find("pv 0 @db.counters@ @journal@ ");
  if (at != std::string::npos) t.erase(at, t.find('\n', at) + 1 - at);
  return t;
}

}  // namespace

TEST(RotationFaults, EveryFailedWriteLosesNothing) {
  char home[4096];
  ASSERT_NE(getcwd(home, sizeof home), nullptr);
  int succeeded = 0;
  for (int n = 1; n < 200 && !succeeded; n++) {
    int gz = n % 2;
    testutil::TempDir tmp;
    ASSERT_EQ(chdir(tmp.Path().c_str()), 0);
    {
      DmHandle h;
      Error e;
      h.OpenJournal("journal", &e);
      for (int i = 0; i < 40; i++) {
        DmrChange c;
        c.CHchange = c.CHkey = h.NextCounter("change", &e);
        DmrDesc d;
        d.DEdesc.Set(std::string(200, 'a' + i % 26).c_str());
        h.PutChange(c, d, &e);
      }
      ASSERT_FALSE(e.Test()) << testutil::ErrText(e);
    }
    std::string live = testutil::Slurp(tmp.P("journal"));
    std::string tables = Dump(tmp.Path());

    Lines out;
    Error e;
    {
      FaultScope fault(n, FK_FAIL);
      RotateJournal(nullptr, 'c', gz, nullptr, &out, &e);
    }

    std::string ckp = tmp.P(gz ? "checkpoint.1.gz" : "checkpoint.1");
    std::string saved = tmp.P(gz ? "journal.0.gz" : "journal.0");
    std::set<std::string> files = Files(tmp.Path());
    for (const std::string &f : files)
      EXPECT_TRUE(f == "journal" || "/" + f == ckp.substr(tmp.Path().size()) ||
                  "/" + f == saved.substr(tmp.Path().size()))
          << "write " << n << " left " << f;

    // Whatever the checkpoint's name holds is the whole database.
    std::string now = Dump(tmp.Path());
    // (A rotation that failed as the transaction ended, writing the
    // counter's page, has a checkpoint one journal number ahead.)
    if (files.count(ckp.substr(tmp.Path().size() + 1))) {
      std::string restored = Restore(ckp, gz, tmp.P("restore"));
      if (e.Test()) {
        EXPECT_EQ(WithoutJournalCounter(restored), WithoutJournalCounter(now)) << "write " << n;
      } else {
        EXPECT_EQ(restored, now) << "write " << n;
      }
    }
    // The tables are as they were, but for the journal's number.
    EXPECT_EQ(WithoutJournalCounter(now), WithoutJournalCounter(tables)) << "write " << n;

    // The live journal's records are in the live journal or, once it is
    // truncated, in the saved one.
    std::string after = testutil::Slurp(tmp.P("journal"));
    int kept = after.compare(0, live.size(), live) == 0;
    int moved =
        files.count(saved.substr(tmp.Path().size() + 1)) && Text(saved, gz).rfind(live, 0) == 0;
    EXPECT_TRUE(kept || moved) << "write " << n << ": " << testutil::ErrText(e);

    if (!e.Test()) {
      succeeded = n;
      EXPECT_EQ(out.text, std::string("Checkpointing to checkpoint.1") + (gz ? ".gz" : "") +
                              "...\nSaving journal to journal.0" + (gz ? ".gz" : "") +
                              "...\nTruncating journal...\n");
      EXPECT_EQ(after, "vv 0 @db.counters@ @journal@ 1 \n");
    }
    ASSERT_EQ(chdir(home), 0);
  }
  EXPECT_GT(succeeded, 2) << "the rotation writes files";
}

// A prefix that comes from a client names files inside the root only.
TEST(RotationPrefix, ClientPrefixesStayInTheRoot) {
  char home[4096];
  ASSERT_NE(getcwd(home, sizeof home), nullptr);
  testutil::TempDir outside;
  testutil::TempDir tmp;
  ASSERT_EQ(chdir(tmp.Path().c_str()), 0);
  ASSERT_EQ(mkdir("sub", 0700), 0);
  ASSERT_EQ(symlink(outside.Path().c_str(), "out"), 0);
  struct {
    std::string prefix;
    int ok;
  } cases[] = {
      {"saved", 1},   {"sub/saved", 1},        {"../saved", 0},     {"sub/../../saved", 0},
      {"./saved", 0}, {outside.P("saved"), 0}, {tmp.P("saved"), 0}, {"out/saved", 0},
  };
  for (auto &c : cases) {
    Lines out;
    Error e;
    RotateJournalForClient(nullptr, 'c', 0, c.prefix.c_str(), &out, &e);
    EXPECT_EQ(!e.Test(), c.ok) << c.prefix << ": " << testutil::ErrText(e);
    if (!c.ok) {
      EXPECT_EQ(out.text, "") << c.prefix;
    }
  }
  EXPECT_EQ(testutil::Shell("ls -A '" + outside.Path() + "'"), "");
  EXPECT_EQ(testutil::Shell("ls -A sub"), "saved.ckp.2\n");
  ASSERT_EQ(chdir(home), 0);
}
