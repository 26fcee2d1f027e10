#include "dbtable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "btree.h"
#include "dbjournal.h"
#include "dbrows.h"
#include "dbtables.h"
#include "dbtableset.h"
#include "debug.h"
#include "faultsim.h"
#include "filesys.h"
#include "memjournal.h"

static std::string Msg(const Error &e) {
  StrBuf b;
  e.Fmt(&b);
  return b.Text();
}

static std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

static void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Each test runs in a fresh, empty directory, the way zqd runs in its root.
class DbRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    home = cwd;
    char tmpl[] = "/tmp/dbroot.XXXXXX";
    dir = mkdtemp(tmpl);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(home.c_str()), 0);
    system(("rm -rf " + dir).c_str());
  }

  // Writes a journal file and replays it into the set.
  void Replay(DbTableSet &set, const std::string &name, const std::string &text, int force,
              Error *e) {
    WriteFile(name, text);
    DbJournalFile j(FST_TEXT);
    j.SetName(name.c_str());
    j.Open(FOM_READ, e);
    set.Replay(&j, force, e);
    Error ce;
    j.Close(&ce);
  }

  std::string Checkpoint(DbTableSet &set, Error *e, const char *name = "ckp") {
    DbJournalFile j(FST_TEXT);
    j.SetName(name);
    j.Open(FOM_WRITE, e);
    set.Checkpoint(&j, e);
    j.Close(e);
    return ReadFile(name);
  }

  std::string home, dir;
};

TEST_F(DbRoot, FirstRunCreatesTableFiles) {
  mode_t old = umask(0);
  DbTableSet set(dbTables(), DBT_NTABLES);
  Error e;
  {
    DbLockHolder h(&set);
    h.LockAll(1, &e);
    ASSERT_FALSE(e.Test()) << Msg(e);
  }
  umask(old);
  for (DbTableDesc *t = dbTables(); t->name; t++) {
    struct stat st;
    if (t->noFile) {
      EXPECT_NE(stat(t->name, &st), 0) << t->name;
      continue;
    }
    ASSERT_EQ(stat(t->name, &st), 0) << t->name;
    EXPECT_EQ(st.st_size, 8192) << t->name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << t->name;
  }
}

TEST_F(DbRoot, PutGetDeleteJournal) {
  MemJournal j;
  Error e;
  DbTable t(&dbTables()[DBT_COUNTERS], &j, &e);
  ASSERT_FALSE(e.Test()) << Msg(e);
  DmrCounters c;
  c.COname.Set("change");
  c.COvalue = 12;
  t.Put(&c, &e);
  EXPECT_EQ(Msg(e), "dbput db.counters: no write lock!\n");
  e.Clear();
  DmrCounters g;
  g.COname.Set("change");
  EXPECT_EQ(t.Get(&g, &e), 0);
  EXPECT_EQ(Msg(e), "dbget db.counters: no read lock!\n");
  e.Clear();

  t.Lock(2, &e);
  t.Put(&c, &e);
  c.COvalue = 13;
  t.Put(&c, &e);
  EXPECT_EQ(t.Get(&g, &e), 1);
  EXPECT_EQ(g.COvalue, 13);
  EXPECT_EQ(t.Delete(&c, &e), 1);
  EXPECT_EQ(t.Delete(&c, &e), 0);
  EXPECT_EQ(t.Get(&g, &e), 0);
  EXPECT_FALSE(e.Test()) << Msg(e);
  t.Verify(&c, &e);
  t.Lock(0, &e);
  EXPECT_EQ(j.output,
            "pv 0 @db.counters@ @change@ 12 \n"
            "rv 0 @db.counters@ @change@ 13 \n"
            "dv 0 @db.counters@ @change@ 13 \n"
            "vv 0 @db.counters@ @change@ 13 \n");
}

TEST_F(DbRoot, NoFileTable) {
  Error e;
  DbTable t(&dbTables()[DBT_JOBPEND], nullptr, &e);
  t.Lock(2, &e);
  DmrJob job;
  job.JOjob.Set("job1");
  t.Put(&job, &e);
  EXPECT_EQ(t.Get(&job, &e), 0);
  t.Position(nullptr);
  EXPECT_EQ(t.Scan(&job, &e), 0);
  t.Lock(0, &e);
  EXPECT_FALSE(e.Test());
  struct stat st;
  EXPECT_NE(stat("db.jobpend", &st), 0);
}

// Writes a raw row (key bytes, version byte, data bytes) into db.rev.
static void PutRawRev(const DbRecord &schema, void *rec, int version) {
  Error e;
  DbTableDesc &d = dbTables()[DBT_REV];
  BTree tree("db.rev", O_RDWR | O_CREAT, 0600, 409600, 4096, 1, &e);
  ASSERT_FALSE(e.Test()) << Msg(e);
  StrBuf key, data;
  schema.Pack(key, rec, 0, 2);
  data.Alloc(1)[0] = (char)version;
  schema.Pack(data, rec, 2, schema.Count());
  BTDBT k(d.compare), v;
  k.Set(0, key.Length(), key.Text());
  v.Set(0, data.Length(), data.Text());
  tree.Lock(1, &e);
  EXPECT_EQ(tree.Put(k, v, &e), 0);
  tree.Unlock(&e);
}

TEST_F(DbRoot, OldVersionRowsConvertOnRead) {
  DbTableDesc &d = dbTables()[DBT_REV];
  const DbRecord *v0 = d.FindVersion(0);
  void *o = v0->NewRecord();
  v0->FindField("REdfile")->SetData(o, "//depot/a");
  v0->FindField("RErev")->SetInt(o, 2);
  v0->FindField("REtype")->SetInt(o, 0x21);
  v0->FindField("REishead")->SetInt(o, 1);
  v0->FindField("REdate")->SetInt(o, 5000);
  v0->FindField("REarev")->SetData(o, "1.2");
  PutRawRev(*v0, o, 0);
  v0->FindField("REdfile")->SetData(o, "//depot/b");
  PutRawRev(*v0, o, 9);
  v0->FreeRecord(o);

  MemJournal j;
  Error e;
  DbTable t(&d, &j, &e);
  t.Lock(1, &e);
  DmrRev r;
  r.REdfile.Set("//depot/a");
  r.RErev = 2;
  r.REmodtime = 77;
  ASSERT_EQ(t.Get(&r, &e), 1) << Msg(e);
  EXPECT_EQ(r.REtype, 0x04);
  EXPECT_EQ(r.REmodtime, 5000);
  EXPECT_EQ(r.REarev, "1.2");
  t.Position(nullptr);
  DmrRev s;
  ASSERT_EQ(t.Scan(&s, &e), 1);
  EXPECT_EQ(s.REdfile, "//depot/a");
  EXPECT_EQ(s.REmodtime, 5000);
  EXPECT_EQ(t.Scan(&s, &e), 0);
  EXPECT_EQ(Msg(e),
            "dbscan: db.rev record format mismatch!\n"
            "Database must be 98.1 through 2000.2 format.\n");
  e.Clear();
  DmrRev b;
  b.REdfile.Set("//depot/b");
  b.RErev = 2;
  EXPECT_EQ(t.Get(&b, &e), 0);
  EXPECT_EQ(Msg(e),
            "dbget: db.rev record format mismatch!\n"
            "Database must be 98.1 through 2000.2 format.\n");
  t.Lock(0, &e);
  EXPECT_EQ(j.output, "");  // read, never written back
}

TEST_F(DbRoot, ScanOrderAndPosition) {
  Error e;
  DbTable t(&dbTables()[DBT_REV], nullptr, &e);
  t.Lock(2, &e);
  for (const char *f : {"//d/a", "//d/c"})
    for (int rev = 1; rev <= 3; rev++) {
      DmrRev r;
      r.REdfile.Set(f);
      r.RErev = rev;
      t.Put(&r, &e);
    }
  std::vector<std::string> seen;
  DmrRev r;
  t.Position(nullptr);
  while (t.Scan(&r, &e))
    seen.push_back(std::string(r.REdfile.Text()) + "#" + std::to_string(r.RErev));
  EXPECT_EQ(seen, (std::vector<std::string>{"//d/a#3", "//d/a#2", "//d/a#1", "//d/c#3", "//d/c#2",
                                            "//d/c#1"}));
  DmrRev p;
  p.REdfile.Set("//d/b");
  t.Position(&p);
  ASSERT_EQ(t.Scan(&r, &e), 1);
  EXPECT_EQ(r.REdfile, "//d/c");
  EXPECT_EQ(r.RErev, 3);
  t.Lock(0, &e);
  EXPECT_FALSE(e.Test()) << Msg(e);
}

TEST_F(DbRoot, LockRules) {
  DbTableSet set(dbTables(), DBT_NTABLES);
  Error e;
  {
    DbLockHolder h(&set);
    EXPECT_NE(h.GetDb(DBT_REV, 1, &e), nullptr);
    EXPECT_NE(h.GetDb(DBT_CHANGE, 1, &e), nullptr);
    EXPECT_FALSE(e.Test());
  }
  {
    DbLockHolder h(&set);
    h.GetDb(DBT_CHANGE, 1, &e);
    EXPECT_EQ(h.GetDb(DBT_REV, 1, &e), nullptr);
    EXPECT_EQ(Msg(e), "Locking failure: db.rev locked after db.change!\n");
    e.Clear();
  }
  {
    DbLockHolder h(&set);
    h.GetDb(DBT_HAVE, 1, &e);
    EXPECT_EQ(h.GetDb(DBT_HAVE, 2, &e), nullptr);
    EXPECT_EQ(Msg(e), "Locking failure: no upgrading db.have's lock!\n");
    e.Clear();
    EXPECT_EQ(h.GetDb(StrRef("db.nothing"), 1, &e), nullptr);
    EXPECT_EQ(Msg(e), "Table db.nothing not known!\n");
    e.Clear();
  }
  {
    DbXact x(&set);
    DbLockHolder h(&set);
    DbTable *t = h.GetDb(DBT_HAVE, 1, &e);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->LockMode(), 2);
    EXPECT_NE(h.GetDb(DBT_HAVE, 2, &e), nullptr);
    EXPECT_FALSE(e.Test());
  }
  // Two holders: released only when the second ends; asking twice counts once.
  DbLockHolder *a = new DbLockHolder(&set);
  DbLockHolder *b = new DbLockHolder(&set);
  DbTable *t = a->GetDb(DBT_USER, 1, &e);
  a->GetDb(DBT_USER, 1, &e);
  b->GetDb(DBT_USER, 1, &e);
  delete a;
  EXPECT_EQ(t->LockMode(), 1);
  delete b;
  EXPECT_EQ(t->LockMode(), 0);
}

TEST_F(DbRoot, XactEndsWithHolderAlive) {
  EXPECT_DEATH(
      {
        DbTableSet set(dbTables(), DBT_NTABLES);
        DbLockHolder *h = nullptr;
        {
          DbXact x(&set);
          Error e;
          h = new DbLockHolder(&set);
          h->GetDb(DBT_USER, 1, &e);
        }
      },
      "End xact with db.user still locked!");
}

// Rows of several tables with awkward values, as a journal.
static const char kRows[] =
    "pv 0 @db.counters@ @change@ 12 \n"
    "pv 0 @db.counters@ @journal@ -4 \n"
    "pv 2 @db.user@ @bob@ @bob@@host@ @@ 100 200 @Bob @@ Home@ @5EBE2294ECD0E0F08EAB7690D2A6EE69@ "
    "\n"
    "pv 3 @db.rev@ @//depot/a@ 3 0 1 7 1000 1001 000102030405060708090A0B0C0D0EFF @//depot/a@ "
    "@1.3@ "
    "0 \n"
    "pv 3 @db.rev@ @//depot/a@ 1 0 0 5 900 900 00000000000000000000000000000000 @//depot/a@ @1.1@ "
    "0 \n"
    "pv 0 @db.change@ 7 7 @ws@ @bob@ 1000 1 @first line\n"
    "second @@ line\n"
    "@ \n"
    "pv 0 @db.desc@ 7 @first line\n"
    "second @@ line\n"
    "@ \n"
    "pv 1 @db.fix@ @job1@ 7 1000 @closed@ @ws@ @bob@ \n"
    "pv 1 @db.fixrev@ @job1@ 7 1000 @closed@ @ws@ @bob@ \n"
    "pv 0 @db.ixtext@ @word@ 101 @job1@ \n"
    "pv 2 @db.protect@ 0 0 @*@ @*@ 127 0 @//...@ \n";

TEST_F(DbRoot, CheckpointReplayRoundTrip) {
  Error e;
  {
    DbTableSet set(dbTables(), DBT_NTABLES);
    Replay(set, "in", kRows, 0, &e);
    ASSERT_FALSE(e.Test()) << Msg(e);
    std::string ckp = Checkpoint(set, &e, "ckp1");
    ASSERT_FALSE(e.Test()) << Msg(e);
    // Catalogue order, key order within each table, "rv" never written.
    EXPECT_EQ(ckp.substr(0, 32), "pv 0 @db.counters@ @change@ 12 \n");
    EXPECT_LT(ckp.find("@//depot/a@ 3 "), ckp.find("@//depot/a@ 1 "));
    EXPECT_EQ(ckp.size(), strlen(kRows));
  }
  // Into an empty root and out again: byte for byte the same.
  std::string first = ReadFile("ckp1");
  ASSERT_EQ(mkdir("again", 0700), 0);
  ASSERT_EQ(chdir("again"), 0);
  DbTableSet set(dbTables(), DBT_NTABLES);
  Replay(set, "in", first, 0, &e);
  ASSERT_FALSE(e.Test()) << Msg(e);
  EXPECT_EQ(Checkpoint(set, &e, "ckp2"), first);
  ASSERT_EQ(chdir(".."), 0);
}

TEST_F(DbRoot, ReplaySemantics) {
  DbTableSet set(dbTables(), DBT_NTABLES);
  Error e;
  Replay(set, "j0", "pv 0 @db.counters@ @a@ 1 \n", 0, &e);
  const std::string jnl =
      "pv 0 @db.counters@ @b@ 2 \n"
      "dv 0 @db.counters@ @a@ 1 \n";
  Replay(set, "j1", jnl, 0, &e);
  ASSERT_FALSE(e.Test()) << Msg(e);
  // Twice: the delete of an absent row fails without force.
  Replay(set, "j1", jnl, 0, &e);
  EXPECT_EQ(Msg(e), "Journal file 'j1' replay failed at line 2!\nJournal record replay failed!\n");
  e.Clear();
  Replay(set, "j1", jnl, 1, &e);
  EXPECT_FALSE(e.Test()) << Msg(e);

  // A first vv that differs: nothing applied, out-of-sequence warning.
  Replay(set, "j2",
         "vv 0 @db.counters@ @b@ 99 \n"
         "pv 0 @db.counters@ @c@ 3 \n",
         0, &e);
  EXPECT_TRUE(e.IsWarning());
  EXPECT_EQ(Msg(e), "Journal file 'j2' skipped (out of sequence).\n");
  e.Clear();
  // A vv that matches after a mismatch resumes.
  Replay(set, "j3",
         "vv 0 @db.counters@ @zz@ 1 \n"
         "pv 0 @db.counters@ @skipped@ 1 \n"
         "vv 0 @db.counters@ @b@ 2 \n"
         "pv 0 @db.counters@ @applied@ 1 \n",
         0, &e);
  EXPECT_FALSE(e.Test()) << Msg(e);
  std::string ckp = Checkpoint(set, &e);
  EXPECT_EQ(ckp,
            "pv 0 @db.counters@ @applied@ 1 \n"
            "pv 0 @db.counters@ @b@ 2 \n");
}

TEST_F(DbRoot, ReplayOldFormsAndVersions) {
  DbTableSet set(dbTables(), DBT_NTABLES);
  Error e;
  Replay(set, "old",
         "ver @db.rev@ 1 \n"
         "put @db.rev@ @//d/f@ 2 33 1 0 4 1000 @//d/f@ @1.2@ 0 \n"
         "put @db.rev@ @//d/g@ 1 0 1 0 4 1000 @//d/g@ @1.1@ 0 \n"
         "del @db.rev@ @//d/g@ 1 0 1 0 4 1000 @//d/g@ @1.1@ 0 \n"
         "pv 1 @db.rev@ @//d/h@ 1 0 1 0 5 2000 0102030405060708090A0B0C0D0E0F10 @//d/h@ @1.1@ 0 \n"
         "pv 0 @db.user@ @u@ @u@@h@ 3 10 20 @U U@ \n"
         "pv 0 @db.protect@ 1 @u@ @*@ 2 0 @//...@ \n"
         "pv 0 @db.fix@ @job@ 4 1000 1 @ws@ @u@ \n"
         "pv 0 @db.group@ @u@ @g@ \n"
         "pv 0 @db.have@ @//ws/f@ @//d/f@ 2 \n",
         0, &e);
  ASSERT_FALSE(e.Test()) << Msg(e);
  std::string ckp = Checkpoint(set, &e);
  EXPECT_EQ(
      ckp,
      "pv 2 @db.user@ @u@ @u@@h@ @@ 10 20 @U U@ @@ \n"
      "pv 2 @db.group@ @u@ @g@ 0 0 \n"
      "pv 1 @db.have@ @//ws/f@ @//d/f@ 2 65535 \n"
      "pv 3 @db.rev@ @//d/f@ 2 4 0 4 1000 1000 00000000000000000000000000000000 @//d/f@ @1.2@ 0 \n"
      "pv 3 @db.rev@ @//d/h@ 1 0 0 5 2000 2000 0102030405060708090A0B0C0D0E0F10 @//d/h@ @1.1@ 0 \n"
      "pv 1 @db.fix@ @job@ 4 1000 @closed@ @ws@ @u@ \n"
      "pv 2 @db.protect@ 1 0 @u@ @*@ 31 0 @//...@ \n");
}

TEST_F(DbRoot, ReplayFailures) {
  struct {
    std::string jnl;
    const char *msg;
  } cases[] = {
      // A stored string cannot hold a NUL.
      {std::string("pv 0 @db.counters@ @a\0b@ 1 \n", 28),
       "Journal file 'bad' replay failed at line 1!\nNUL byte in journal word 'a\\0b'!\n"},
      {std::string("pv 0 @db.cou\0nters@ @a@ 1 \n", 28),
       "Journal file 'bad' replay failed at line 1!\nMissing table name in journal record!\n"
       "NUL byte in journal word 'db.cou\\0nters'!\n"},
      {std::string("pv 0\0 @db.counters@ @a@ 1 \n", 28),
       "Journal file 'bad' replay failed at line 1!\nMissing version number in journal record!\n"
       "Bad number '0\\0' in journal record!\n"},
      {"pv 0 @db.nope@ @a@ 1 \n",
       "Journal file 'bad' replay failed at line 1!\nTable db.nope not known!\n"},
      {"pv 0 @db.counters@ @a@ 1 \npv 0 @db.counters@ @b@ 1x \n",
       "Journal file 'bad' replay failed at line 2!\nBad number '1x' in journal record!\n"},
      {"pv 0 @db.counters@ @a@ 99999999999 \n",
       "Journal file 'bad' replay failed at line 1!\nBad number '99999999999' in journal "
       "record!\n"},
      // A byte column takes 0 to 255 only.
      {"pv 2 @db.protect@ 0 0 @*@ @*@ 256 0 @//...@ \n",
       "Journal file 'bad' replay failed at line 1!\nBad number '256' in journal record!\n"},
      {"pv 0 @db.counters@ @a@ 1 \npv 0 @db.revcx@ 7 @//d/f@ 1 -1 \n",
       "Journal file 'bad' replay failed at line 2!\nBad number '-1' in journal record!\n"},
      {"pv 7 @db.counters@ @a@ 1 \n",
       "Journal file 'bad' replay failed at line 1!\nRecord version not known in journal "
       "record!\n"},
      {"pv x \n",
       "Journal file 'bad' replay failed at line 1!\nMissing version number in journal record!\n"
       "Bad number 'x' in journal record!\n"},
      {"zz 0 @db.counters@ @a@ 1 \n",
       "Journal file 'bad' replay failed at line 1!\nBad opcode 'zz' journal record!\n"},
      // A bad opcode is named by its own line, not by the record before.
      {"pv 0 @db.counters@ @a@ 1 \n\nzz 0 @db.counters@ @b@ 2 \n",
       "Journal file 'bad' replay failed at line 3!\nBad opcode 'zz' journal record!\n"},
      {std::string("pv 0 @db.counters@ @a@ 1 \np\0v 0 @db.counters@ @b@ 2 \n", 53),
       "Journal file 'bad' replay failed at line 2!\nBad opcode 'p\\0v' journal record!\n"},
      // Cut short, but not at the end: the next record's opcode is no number.
      {"pv 0 @db.counters@ @a@ \npv 0 @db.counters@ @b@ 2 \n",
       "Journal file 'bad' replay failed at line 2!\nBad number 'pv' in journal record!\n"},
      // At the end, but wrong rather than cut.
      {"pv 0 @db.counters@ @a@ 1x ",
       "Journal file 'bad' replay failed at line 1!\nBad number '1x' in journal record!\n"},
      {"pv 0 @db.counters@ @a@x",
       "Journal file 'bad' replay failed at line 1!\nBad quoting in journal file at line 1!\n"},
  };
  for (auto &c : cases) {
    DbTableSet set(dbTables(), DBT_NTABLES);
    Error e;
    Replay(set, "bad", c.jnl, 0, &e);
    EXPECT_EQ(Msg(e), c.msg) << c.jnl;
  }
  // Records before a failure stay applied.
  DbTableSet set(dbTables(), DBT_NTABLES);
  Error e;
  std::string ckp = Checkpoint(set, &e);
  EXPECT_EQ(ckp, "pv 0 @db.counters@ @a@ 1 \n");
}

TEST_F(DbRoot, CopyOutAndInPlace) {
  Error e;
  DbTableSet set(dbTables(), DBT_NTABLES);
  Replay(set, "in", kRows, 0, &e);
  ASSERT_FALSE(e.Test()) << Msg(e);
  std::string before = Checkpoint(set, &e, "c1");
  set.CopyFiles(nullptr, "save/", &e);
  ASSERT_FALSE(e.Test()) << Msg(e);
  struct stat st;
  ASSERT_EQ(stat("save/db.rev", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat("save", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  struct stat live;
  ASSERT_EQ(stat("db.rev", &live), 0);
  Replay(set, "more", "pv 0 @db.counters@ @extra@ 5 \n", 0, &e);
  set.CopyFiles("save/", nullptr, &e);
  ASSERT_FALSE(e.Test()) << Msg(e);
  struct stat after;
  ASSERT_EQ(stat("db.rev", &after), 0);
  EXPECT_EQ(after.st_ino, live.st_ino);  // rewritten in place
  EXPECT_EQ(Checkpoint(set, &e, "c2"), before);
  // Onto itself: nothing is touched.
  set.CopyFiles("save/", "save/", &e);
  set.CopyFiles(nullptr, "", &e);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(Checkpoint(set, &e, "c3"), before);
}

// Another process holds db.counters while we copy: copy out waits for its
// write lock to go (and so copies its row), copy in waits for its read
// lock. A copy that took no lock would finish first.
TEST_F(DbRoot, CopyWaitsForTheTableLocks) {
  Error e;
  {
    DbTableSet set(dbTables(), DBT_NTABLES);
    Replay(set, "in", "pv 0 @db.counters@ @early@ 1 \n", 0, &e);
    ASSERT_FALSE(e.Test()) << Msg(e);
  }
  // Holds db.counters in the given mode, says so on the pipe, then after a
  // while (a put first, when writing) leaves the file "released" and
  // lets go.
  auto holder = [](int mode, int fd) {
    pid_t pid = fork();
    if (pid) return pid;
    Error ce;
    DbTableSet set(dbTables(), DBT_NTABLES);
    {
      DbLockHolder h(&set);
      DbTable *t = h.GetDb(DBT_COUNTERS, mode, &ce);
      if (write(fd, "x", 1) != 1) _exit(2);
      usleep(300000);
      DmrCounters c;
      c.COname.Set("late");
      if (t && mode == 2) t->Put(&c, &ce);
      WriteFile("released", "");
    }
    _exit(ce.Test() ? 1 : 0);
  };
  for (int mode : {2, 1}) {
    SCOPED_TRACE(mode);
    unlink("released");
    if (mode == 1) {
      // Only the copy can bring the writer's row back now.
      DbTableSet set(dbTables(), DBT_NTABLES);
      Replay(set, "del", "dv 0 @db.counters@ @late@ 0 \n", 0, &e);
      ASSERT_FALSE(e.Test()) << Msg(e);
    }
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = holder(mode, p[1]);
    ASSERT_GT(pid, 0);
    char c;
    ASSERT_EQ(read(p[0], &c, 1), 1);
    DbTableSet set(dbTables(), DBT_NTABLES);
    if (mode == 2)
      set.CopyFiles(nullptr, "save/", &e);
    else
      set.CopyFiles("save/", nullptr, &e);
    struct stat st;
    EXPECT_EQ(stat("released", &st), 0);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(p[0]);
    close(p[1]);
    ASSERT_FALSE(e.Test()) << Msg(e);
  }
  // The copy made after the writer let go holds its row, and copying it
  // back in brought the row into the tables.
  DbTableSet set(dbTables(), DBT_NTABLES);
  EXPECT_EQ(Checkpoint(set, &e),
            "pv 0 @db.counters@ @early@ 1 \n"
            "pv 0 @db.counters@ @late@ 0 \n");
}

TEST_F(DbRoot, ValidatePrintsEachTable) {
  DbTableSet set(dbTables(), DBT_NTABLES);
  Error e;
  Replay(set, "in", kRows, 0, &e);
  testing::internal::CaptureStderr();
  set.Validate(&e);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(e.Test()) << Msg(e);
  EXPECT_EQ(err.find("Validating db.counters\nValidating db.logger\n"), 0u);
  EXPECT_EQ(err.find("db.jobpend"), std::string::npos);
  EXPECT_NE(err.find("Validating db.trigger\n"), std::string::npos);
}

TEST(DbSort, MatchesStdSort) {
  const DbRecord *s = dbTables()[DBT_COUNTERS].Current();
  DbRecord order;
  order.SetOrder(s, "COvalue,COname");
  std::mt19937 rng(5);
  for (int n : {0, 1, 5, 7, 8, 40, 41, 300, 5000}) {
    for (int dup : {3, 1000000}) {
      std::vector<DmrCounters> rows(n);
      std::vector<void *> ptrs;
      for (auto &r : rows) {
        r.COvalue = (int)(rng() % dup);
        r.COname.Set(std::to_string(rng() % 7).c_str());
        ptrs.push_back(&r);
      }
      std::vector<void *> want = ptrs;
      std::sort(want.begin(), want.end(), [&](void *a, void *b) {
        return DbRecord::Compare(order, a, b, order, nullptr) < 0;
      });
      DbSortRecords(ptrs.data(), n, order);
      for (int i = 0; i < n; i++)
        ASSERT_EQ(DbRecord::Compare(order, ptrs[i], want[i], order, nullptr), 0) << n << " " << i;
    }
  }
  // Nearly sorted input with a few far-moved records exercises the
  // insertion sort giving up.
  std::vector<DmrCounters> rows(3000);
  std::vector<void *> ptrs;
  for (int i = 0; i < 3000; i++) {
    rows[i].COvalue = i;
    ptrs.push_back(&rows[i]);
  }
  std::swap(ptrs[1], ptrs[1500]);
  std::swap(ptrs[2000], ptrs[2999]);
  DbSortRecords(ptrs.data(), 3000, order);
  for (int i = 0; i < 3000; i++) ASSERT_EQ(((DmrCounters *)ptrs[i])->COvalue, i);
}

// Several processes writing the same and different tables at once, every
// change journaled to one shared append-under-lock journal.
TEST_F(DbRoot, ConcurrentWriters) {
  const int kProcs = 6, kRows = 200;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; p++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid) {
      kids.push_back(pid);
      continue;
    }
    DbJournalFile j(FST_ATEXT);
    Error e;
    j.SetName("journal");
    j.Open(FOM_WRITE, &e);
    DbTableSet set(dbTables(), DBT_NTABLES);
    set.SetJournal(&j);
    // Some processes work in transactions (every lock a write lock, held
    // to the end); change descriptions are large, so that records are far
    // longer than a pipe or page buffer.
    std::string big = "a\nb @ c" + std::string(9000, 'x');
    for (int i = 0; i < kRows && !e.Test(); i++) {
      DbXact *x = p % 3 == 2 ? new DbXact(&set) : nullptr;
      DbLockHolder *hp = new DbLockHolder(&set);
      DbLockHolder &h = *hp;
      // Everyone writes db.counters; even processes also db.rev, odd ones
      // db.change, and all read db.desc between.
      DbTable *c = h.GetDb(DBT_COUNTERS, 2, &e);
      DmrCounters row;
      row.COname.Set(("p" + std::to_string(p) + "." + std::to_string(i)).c_str());
      row.COvalue = i;
      if (c) c->Put(&row, &e);
      if (p % 2 == 0) {
        DbTable *r = h.GetDb(DBT_REV, 2, &e);
        DmrRev rev;
        rev.REdfile.Set(("//d/p" + std::to_string(p)).c_str());
        rev.RErev = i;
        if (r) r->Put(&rev, &e);
      } else {
        DbTable *ch = h.GetDb(DBT_CHANGE, 2, &e);
        DmrChange cr;
        cr.CHchange = p * 1000 + i;
        cr.CHdesc.Set(big.c_str());
        if (ch) ch->Put(&cr, &e);
      }
      DbTable *d = h.GetDb(DBT_DESC, 1, &e);
      DmrDesc dd;
      if (d) d->Get(&dd, &e);
      delete hp;
      delete x;
    }
    j.Close(&e);
    _exit(e.Test() ? 1 : 0);
  }
  for (pid_t k : kids) {
    int st;
    ASSERT_EQ(waitpid(k, &st, 0), k);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  Error e;
  DbTableSet set(dbTables(), DBT_NTABLES);
  std::string ckp = Checkpoint(set, &e, "ckp.live");
  ASSERT_FALSE(e.Test()) << Msg(e);
  int counters = 0, revs = 0, changes = 0;
  for (size_t at = 0; (at = ckp.find("pv ", at)) != std::string::npos; at++) {
    auto is = [&](const char *p) { return ckp.compare(at, strlen(p), p) == 0; };
    counters += is("pv 0 @db.counters@ ");
    revs += is("pv 3 @db.rev@ ");
    changes += is("pv 0 @db.change@ ");
  }
  EXPECT_EQ(counters, kProcs * kRows);
  EXPECT_EQ(revs, kProcs / 2 * kRows);
  EXPECT_EQ(changes, kProcs / 2 * kRows);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  set.Validate(&e);
  std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(e.Test()) << Msg(e);
  EXPECT_EQ(out, "");

  // The journal replays into an empty root to the same tables.
  std::string jnl = ReadFile("journal");
  ASSERT_EQ(mkdir("fresh", 0700), 0);
  ASSERT_EQ(chdir("fresh"), 0);
  {
    DbTableSet fresh(dbTables(), DBT_NTABLES);
    Replay(fresh, "journal", jnl, 0, &e);
    ASSERT_FALSE(e.Test()) << Msg(e);
    EXPECT_EQ(Checkpoint(fresh, &e), ckp);
  }
  ASSERT_EQ(chdir(".."), 0);
}

// Garbage journals made of plausible pieces: every one either replays or
// stops with an error, and the tables stay sound.
TEST_F(DbRoot, GarbageJournalsNeverHurt) {
  static const char *const pieces[] = {"pv ",
                                       "rv ",
                                       "dv ",
                                       "vv ",
                                       "put ",
                                       "del ",
                                       "ver ",
                                       "0 ",
                                       "1 ",
                                       "3 ",
                                       "-7 ",
                                       "99999999999 ",
                                       "@db.rev@ ",
                                       "@db.counters@ ",
                                       "@db.change@ ",
                                       "@db.jobpend@ ",
                                       "@a@@b@ ",
                                       "@@ ",
                                       "@",
                                       "\n",
                                       "x",
                                       "00FF ",
                                       "000102030405060708090A0B0C0D0E0F ",
                                       "@q@z ",
                                       "\t",
                                       "@line\nbreak@ "};
  std::mt19937 rng(11);
  DbTableSet set(dbTables(), DBT_NTABLES);
  for (int round = 0; round < 300; round++) {
    std::string j;
    int n = (int)(rng() % 40);
    for (int i = 0; i < n; i++) j += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    if (!j.empty() && rng() % 4 == 0) j[rng() % j.size()] ^= (char)(rng() & 0xff);
    Error e;
    Replay(set, "g", j, (int)(rng() % 2), &e);
    if (e.IsError()) {
      StrBuf b;
      e.Fmt(&b);
      EXPECT_NE(strstr(b.Text(), "Journal file 'g' replay failed at line "), nullptr) << b.Text();
    }
  }
  Error e;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  set.Validate(&e);
  std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(e.Test()) << Msg(e);
  EXPECT_EQ(out, "");
}

// A row of every older schema of the catalogue, as journaled then, and the
// current row it becomes.
struct OldRow {
  std::string in, out;
};

static std::vector<OldRow> OldRows() {
  static const char kDigest[] = "0102030405060708090A0B0C0D0E0F10";
  return {
      {"pv 0 @db.user@ @u@ @m@ 1 10 20 @U@ \n", "pv 2 @db.user@ @u@ @m@ @@ 10 20 @U@ @@ \n"},
      {"pv 1 @db.group@ @u@ @g@ 5 \n", "pv 2 @db.group@ @u@ @g@ 0 5 \n"},
      {"pv 0 @db.group@ @u@ @g@ \n", "pv 2 @db.group@ @u@ @g@ 0 0 \n"},
      {"pv 0 @db.domain@ @c1@ 99 @h@ @/m@ @bob@ 10 8 @desc@ \n",
       "pv 1 @db.domain@ @c1@ 99 @h@ @/m@ @bob@ 10 0 8 @desc@ \n"},
      {"pv 0 @db.have@ @//c/f@ @//d/f@ 3 \n", "pv 1 @db.have@ @//c/f@ @//d/f@ 3 65535 \n"},
      {"pv 0 @db.locks@ @//d/f@ @c@ @u@ 1 \n", "pv 1 @db.locks@ @//d/f@ @c@ @u@ 1 1 \n"},
      {"pv 2 @db.rev@ @//d/r@ 1 289 0 3 500 " + std::string(kDigest) + " @//d/r@ @1.1@ 33 \n",
       "pv 3 @db.rev@ @//d/r@ 1 260 0 3 500 500 " + std::string(kDigest) + " @//d/r@ @1.1@ 4 \n"},
      {"pv 1 @db.rev@ @//d/r@ 1 0 1 2 3 500 " + std::string(kDigest) + " @//d/r@ @1.1@ 0 \n",
       "pv 3 @db.rev@ @//d/r@ 1 0 2 3 500 500 " + std::string(kDigest) + " @//d/r@ @1.1@ 0 \n"},
      {"pv 0 @db.rev@ @//d/r@ 1 0 1 2 3 500 @//d/r@ @1.1@ 0 \n",
       "pv 3 @db.rev@ @//d/r@ 1 0 2 3 500 500 00000000000000000000000000000000 @//d/r@ @1.1@ 0 \n"},
      {"pv 0 @db.working@ @//c/f@ @//d/f@ @c@ @u@ 1 2 33 1 0 0 0 \n",
       "pv 1 @db.working@ @//c/f@ @//d/f@ @c@ @u@ 1 2 4 1 0 0 0 \n"},
      {"pv 0 @db.fix@ @j@ 2 100 0 @c@ @u@ \n", "pv 1 @db.fix@ @j@ 2 100 @closed@ @c@ @u@ \n"},
      {"pv 0 @db.fixrev@ @j@ 2 100 0 @c@ @u@ \n", "pv 1 @db.fixrev@ @j@ 2 100 @closed@ @c@ @u@ \n"},
      {"pv 1 @db.protect@ 3 1 @g@ @*@ 5 0 @//...@ \n",
       "pv 2 @db.protect@ 3 1 @g@ @*@ 39 0 @//...@ \n"},
      {"pv 0 @db.protect@ 3 @g@ @*@ 7 1 @//...@ \n",
       "pv 2 @db.protect@ 3 0 @g@ @*@ 3 1 @//...@ \n"},
  };
}

// Every older schema of the catalogue, replayed, comes out converted.
TEST_F(DbRoot, EveryOlderVersionConverts) {
  int n = 0;
  for (auto &c : OldRows()) {
    std::string sub = "v" + std::to_string(n++);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(chdir(sub.c_str()), 0);
    {
      DbTableSet set(dbTables(), DBT_NTABLES);
      Error e;
      Replay(set, "old", c.in, 0, &e);
      EXPECT_FALSE(e.Test()) << c.in << Msg(e);
      EXPECT_EQ(Checkpoint(set, &e), c.out) << c.in;
    }
    ASSERT_EQ(chdir(".."), 0);
  }
}

// The same rows stored under their old version in the table files: Get
// and Scan convert them, and a record that held another row before keeps
// nothing of it (columns the old version lacks come out empty).
TEST_F(DbRoot, EveryOlderVersionConvertsFromTheFile) {
  int n = 0;
  for (auto &c : OldRows()) {
    SCOPED_TRACE(c.in);
    std::string sub = "f" + std::to_string(n++);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(chdir(sub.c_str()), 0);
    Error e;
    // Read the old row under its own schema.
    WriteFile("old", c.in);
    DbJournalFile in(FST_TEXT);
    in.SetName("old");
    in.Open(FOM_READ, &e);
    int op = 0, version = 0;
    StrBuf name;
    ASSERT_TRUE(in.GetOpcode(&op, &e) && in.GetNumber(&version, &e) && in.GetWord(&name, &e));
    DbTableDesc *d = &dbTables()[dbTableIndex(name)];
    const DbRecord *old = d->FindVersion(version), *cur = d->Current();
    ASSERT_NE(old, cur);
    void *orow = old->NewRecord();
    ASSERT_TRUE(old->GetJournal(&in, orow, &e)) << Msg(e);
    in.Close(&e);

    // Store it packed as that version wrote it.
    int k = d->KeyCount();
    {
      BTree tree(d->name, O_RDWR | O_CREAT, 0600, 409600, 4096, 1, &e);
      StrBuf key, data;
      old->Pack(key, orow, 0, k);
      data.Alloc(1)[0] = (char)version;
      old->Pack(data, orow, k, old->Count());
      BTDBT kd(d->compare), vd;
      kd.Set(0, key.Length(), key.Text());
      vd.Set(0, data.Length(), data.Text());
      tree.Lock(1, &e);
      tree.Put(kd, vd, &e);
      tree.Unlock(&e);
      ASSERT_FALSE(e.Test()) << Msg(e);
    }

    // A record full of another row's values.
    auto stale = [&]() {
      void *r = cur->NewRecord();
      for (int i = 0; i < cur->Count(); i++) {
        const DbField &f = cur->Field(i);
        if (f.IsString())
          f.SetData(r, "stale");
        else if (f.type == DBT_OCTETS)
          memset((char *)r + f.position, 0xAB, f.size);
        else
          f.SetInt(r, 99);
      }
      return r;
    };
    DbTable t(d, nullptr, &e);
    t.Lock(1, &e);
    void *got = stale(), *scanned = stale();
    for (int i = 0; i < k; i++) cur->Field(i).CopyField(got, old->Field(i), orow);
    EXPECT_EQ(t.Get(got, &e), 1) << Msg(e);
    t.Position(nullptr);
    EXPECT_EQ(t.Scan(scanned, &e), 1) << Msg(e);
    t.Lock(0, &e);
    ASSERT_FALSE(e.Test()) << Msg(e);
    for (void *r : {got, scanned}) {
      MemJournal out;
      out.PutRecord(d->name, *cur, DBJ_PUT, r, &e);
      EXPECT_EQ(out.output, c.out);
      cur->FreeRecord(r);
    }
    old->FreeRecord(orow);
    ASSERT_EQ(chdir(".."), 0);
  }
}

TEST_F(DbRoot, PutTraceAtDbLevel3) {
  Error e;
  DbTable t(&dbTables()[DBT_COUNTERS], nullptr, &e);
  t.Lock(2, &e);
  DmrCounters c;
  c.COname.Set("a@b");
  c.COvalue = -1;
  zqdebug.SetLevel(DT_DB, 3);
  testing::internal::CaptureStdout();
  t.Put(&c, &e);
  std::string out = testing::internal::GetCapturedStdout();
  zqdebug.SetLevel(DT_DB, 0);
  t.Lock(0, &e);
  EXPECT_FALSE(e.Test()) << Msg(e);
  EXPECT_EQ(out, "dbput db.counters: @a@@b@ -1 \n");
}

// A journal write that fails is the put's failure; the journal never holds
// a torn record.
TEST_F(DbRoot, JournalWriteFailureIsReported) {
  DbJournalFile j(FST_ATEXT);
  Error e;
  j.SetName("journal");
  j.Open(FOM_WRITE, &e);
  DbTableSet set(dbTables(), DBT_NTABLES);
  set.SetJournal(&j);
  DbLockHolder h(&set);
  DbTable *t = h.GetDb(DBT_COUNTERS, 2, &e);
  ASSERT_NE(t, nullptr);
  DmrCounters c;
  c.COname.Set("one");
  t->Put(&c, &e);
  ASSERT_FALSE(e.Test()) << Msg(e);
  {
    FaultScope f(1, FK_FAIL);
    c.COname.Set("two");
    t->Put(&c, &e);
  }
  EXPECT_TRUE(e.IsError());
  EXPECT_NE(Msg(e).find("journal"), std::string::npos) << Msg(e);
  j.Close(&e);
  EXPECT_EQ(ReadFile("journal"), "pv 0 @db.counters@ @one@ 0 \n");
}

TEST_F(DbRoot, CutShortRowIsRefused) {
  Error e;
  {
    BTree tree("db.counters", O_RDWR | O_CREAT, 0600, 409600, 4096, 1, &e);
    BTDBT k(dbTables()[DBT_COUNTERS].compare), v;
    k.Set(0, 2, "a");       // "a" and its NUL
    v.Set(0, 3, "\0\1\2");  // version 0, then only two bytes of COvalue
    tree.Lock(1, &e);
    tree.Put(k, v, &e);
    tree.Unlock(&e);
    ASSERT_FALSE(e.Test()) << Msg(e);
  }
  DbTable t(&dbTables()[DBT_COUNTERS], nullptr, &e);
  t.Lock(1, &e);
  DmrCounters c;
  c.COname.Set("a");
  EXPECT_EQ(t.Get(&c, &e), 0);
  EXPECT_EQ(Msg(e), "Row of db.counters is cut short!\n");
  e.Clear();
  t.Position(nullptr);
  EXPECT_EQ(t.Scan(&c, &e), 0);
  EXPECT_EQ(Msg(e), "Row of db.counters is cut short!\n");
  t.Lock(0, &e);
}

// A failure carries the system-error line of the call that failed, and
// none made from whatever errno an earlier call left behind.
TEST_F(DbRoot, FailuresCarryOnlyTheirOwnSystemError) {
  {
    Error e;
    DbTableSet set(dbTables(), DBT_NTABLES);
    DbLockHolder h(&set);
    DbTable *t = h.GetDb(DBT_USER, 2, &e);
    ASSERT_NE(t, nullptr);
    DmrUser u;
    u.USuser.Set("ann");
    t->Put(&u, &e);
    ASSERT_FALSE(e.Test()) << Msg(e);
  }
  std::string f = ReadFile("db.user");
  ASSERT_EQ(f.size(), 8192u);
  WriteFile("db.user", f.substr(0, 4096) + std::string(4096, '\x7f'));

  enum { kGet, kPut, kDelete, kScan };
  for (int op : {kGet, kPut, kDelete, kScan}) {
    Error e;
    DbTable t(&dbTables()[DBT_USER], nullptr, &e);
    ASSERT_FALSE(e.Test()) << Msg(e);
    t.Lock(2, &e);
    DmrUser u;
    u.USuser.Set("ann");
    errno = EEXIST;
    switch (op) {
      case kGet:
        EXPECT_EQ(t.Get(&u, &e), 0);
        break;
      case kPut:
        t.Put(&u, &e);
        break;
      case kDelete:
        EXPECT_EQ(t.Delete(&u, &e), 0);
        break;
      case kScan:
        EXPECT_EQ(t.Scan(&u, &e), 0);
        break;
    }
    EXPECT_TRUE(e.IsError()) << op;
    EXPECT_NE(Msg(e).find("Page 1 of db.user is invalid"), std::string::npos) << Msg(e);
    EXPECT_EQ(Msg(e).find(strerror(EEXIST)), std::string::npos) << op << "\n" << Msg(e);
    Error ue;
    t.Lock(0, &ue);
  }

  // A write that fails keeps its own line.
  Error e;
  DbTable t(&dbTables()[DBT_COUNTERS], nullptr, &e);
  t.Lock(2, &e);
  DmrCounters c;
  for (int i = 0; i < 1000 && !e.Test(); i++) {
    c.COname.Set(StrNum(i));
    t.Put(&c, &e);
  }
  ASSERT_FALSE(e.Test()) << Msg(e);
  {
    FaultScope fault(1, FK_FAIL);
    t.Lock(0, &e);
  }
  EXPECT_NE(Msg(e).find("write: db.counters: " + std::string(strerror(EIO))), std::string::npos)
      << Msg(e);
}

// The verifier reads every row as a checkpoint would: a table whose rows
// cannot be unpacked fails it, with the first bad row of each table.
TEST_F(DbRoot, ValidateReadsEveryRow) {
  Error e;
  auto raw = [&](const char *file, const std::string &k, const std::string &v) {
    BTree tree(file, O_RDWR | O_CREAT, 0600, 409600, 4096, 1, &e);
    BTDBT key(BTDBT::BytesCompare), val;
    key.Set(0, (int)k.size(), k.data());
    val.Set(0, (int)v.size(), v.data());
    tree.Lock(1, &e);
    tree.Put(key, val, &e);
    tree.Unlock(&e);
  };
  {
    DbTableSet set(dbTables(), DBT_NTABLES);
    Replay(set, "in", "pv 0 @db.counters@ @a@ 1 \npv 0 @db.counters@ @d@ 4 \n", 0, &e);
  }
  raw("db.counters", std::string("b\0", 2), std::string("\0\1\2", 3));  // COvalue cut short
  raw("db.counters", std::string("c\0", 2), std::string("\0", 1));
  raw("db.user", std::string("ann\0", 4), std::string("\x09", 1));  // a version never made
  ASSERT_FALSE(e.Test()) << Msg(e);

  DbTableSet set(dbTables(), DBT_NTABLES);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  set.Validate(&e);
  std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "bad row 2 of db.counters:\n"
            "\tRow of db.counters is cut short!\n"
            "bad row 1 of db.user:\n"
            "\tdbscan: db.user record format mismatch!\n"
            "\tDatabase must be 98.1 through 2000.2 format.\n");
  EXPECT_TRUE(e.CheckId(ErrDb::Invalid)) << Msg(e);
  EXPECT_NE(Msg(e).find("db.counters"), std::string::npos) << Msg(e);

  // What the verifier refused, a checkpoint cannot take either.
  e.Clear();
  Checkpoint(set, &e);
  EXPECT_EQ(Msg(e), "Row of db.counters is cut short!\n");
}

// A journal whose last record is cut short anywhere (a crash in the middle
// of its write) replays every record before it, and warns of the torn one
// by file and line. A multi-line record is named by the line it starts on.
TEST_F(DbRoot, TornLastRecordIsSkippedWithAWarning) {
  const std::string head =
      "pv 0 @db.counters@ @a@ 1 \n"
      "pv 0 @db.desc@ 7 @two\nlines@ \n";
  const std::string last = "pv 0 @db.change@ 7 7 @ws@ @bob@ 1000 1 @first\nsecond @@ line@ \n";
  std::string want;
  {
    DbTableSet set(dbTables(), DBT_NTABLES);
    Error e;
    Replay(set, "whole", head, 0, &e);
    ASSERT_FALSE(e.Test()) << Msg(e);
    want = Checkpoint(set, &e, "want");
  }
  for (size_t cut = 1; cut < last.size(); cut++) {
    ASSERT_EQ(system("rm -f db.*"), 0);
    DbTableSet set(dbTables(), DBT_NTABLES);
    Error e;
    Replay(set, "torn", head + last.substr(0, cut), 0, &e);
    EXPECT_TRUE(e.IsWarning()) << cut << "\n" << Msg(e);
    EXPECT_EQ(Msg(e),
              "Journal file 'torn' ends in a record cut short at line 4: the record is "
              "skipped.\n")
        << cut;
    e.Clear();
    EXPECT_EQ(Checkpoint(set, &e), want) << cut;
  }
  // Whole, it is applied and nothing is said.
  ASSERT_EQ(system("rm -f db.*"), 0);
  DbTableSet set(dbTables(), DBT_NTABLES);
  Error e;
  Replay(set, "whole", head + last, 0, &e);
  EXPECT_FALSE(e.Test()) << Msg(e);
  EXPECT_NE(Checkpoint(set, &e).find("@db.change@"), std::string::npos);
}

// A journal that cannot be read, at a record's start or inside one, is a
// failure, not a torn tail: the replay says so and does not succeed.
TEST_F(DbRoot, AReadFailureIsNoTornRecord) {
  const std::string rec = "pv 0 @db.counters@ @a@ 1 \n";
  // A directory opens for reading, and its first read fails.
  ASSERT_EQ(mkdir("adir", 0700), 0);
  // Gzip members: what follows a whole member is no member.
  WriteFile("one", rec);
  WriteFile("cut", rec.substr(0, 20));
  ASSERT_EQ(system("gzip -n -c one > one.gz && gzip -n -c cut > cut.gz"), 0);
  ASSERT_EQ(system("cat one.gz > junk.gz && printf junk >> junk.gz"), 0);
  ASSERT_EQ(system("cat cut.gz > cutjunk.gz && printf junk >> cutjunk.gz"), 0);
  struct {
    const char *name;
    FileSysType type;
    const char *msg;
  } cases[] = {
      {"adir", FST_TEXT, "read: adir: Is a directory"},
      {"junk.gz", FST_GZIP, "Gzip magic header wrong!"},
      {"cutjunk.gz", FST_GZIP, "Gzip magic header wrong!"},
  };
  for (auto &c : cases) {
    ASSERT_EQ(system("rm -f db.*"), 0);
    DbTableSet set(dbTables(), DBT_NTABLES);
    Error e;
    DbJournalFile j(c.type);
    j.SetName(c.name);
    j.Open(FOM_READ, &e);
    set.Replay(&j, 0, &e);
    Error ce;
    j.Close(&ce);
    EXPECT_TRUE(e.IsError()) << c.name << "\n" << Msg(e);
    EXPECT_NE(Msg(e).find(c.msg), std::string::npos) << c.name << "\n" << Msg(e);
    EXPECT_EQ(Msg(e).find("cut short"), std::string::npos) << c.name << "\n" << Msg(e);
  }
}

// A key word far longer than a key can hold is refused as soon as it
// passes that, with the reason, not read whole first; so are a table's
// name and a table version of that size. A long value word is still taken.
TEST_F(DbRoot, OverlongKeyWordIsRefusedEarly) {
  // HEAD, then 200 MB of "x", then TAIL, made as read.
  struct Gen : DbJournalFile {
    Gen(const char *h, const char *t) : DbJournalFile(FST_TEXT), head(h), tail(t) {}
    std::string head, tail;
    long long size = 200LL << 20, given = 0;
    int Fill(char *b, int len, Error *) override {
      int n = 0;
      for (; n < len && given < size + (long long)tail.size(); n++, given++) {
        if (given < (long long)head.size())
          b[n] = head[(size_t)given];
        else if (given < size)
          b[n] = 'x';
        else
          b[n] = tail[(size_t)(given - size)];
      }
      return n;
    }
  };
  struct Case {
    const char *head, *tail, *also;
  } cases[] = {
      {"pv 0 @db.counters@ @", "@ 1 \n", ""},
      {"pv 0 @", "@ @a@ 1 \n", "Missing table name in journal record!\n"},
      {"ver @db.counters@ @", "@ \n", "Missing table version in journal record!\n"},
  };
  DbTableSet set(dbTables(), DBT_NTABLES);
  for (const Case &c : cases) {
    Gen gen(c.head, c.tail);
    gen.SetName("big");
    Error e;
    set.Replay(&gen, 0, &e);
    std::string want = "Journal file 'big' replay failed at line 1!\n" + std::string(c.also) +
                       "Journal word longer than a row can hold!\n";
    EXPECT_TRUE(Msg(e) == want) << c.head << "\n" << Msg(e).substr(0, 300);
    EXPECT_LT(gen.given, 1LL << 20) << c.head;
  }

  Error e;
  e.Clear();
  std::string text(300000, 't');
  Replay(set, "long", "pv 0 @db.desc@ 5 @" + text + "@ \n", 0, &e);
  EXPECT_FALSE(e.Test()) << Msg(e);
  EXPECT_TRUE(Checkpoint(set, &e) == "pv 0 @db.desc@ 5 @" + text + "@ \n");
}

// A replay into a table whose pages are out of key order (within a page,
// or a page holding keys outside the range its parent gives it) fails at
// the first such page it meets, naming the table, instead of adding rows
// the table cannot find again.
TEST_F(DbRoot, ReplayIntoMisorderedPagesFails) {
  std::string load, more;
  char b[64];
  for (int i = 0; i < 20000; i++) {
    snprintf(b, sizeof b, "pv 0 @db.counters@ @key%08d@ %d \n", i, i);
    load += b;
  }
  for (int i = 0; i < 20000; i += 3) {
    snprintf(b, sizeof b, "pv 0 @db.counters@ @key%08dz@ %d \n", i, i);
    more += b;
  }
  {
    DbTableSet set(dbTables(), DBT_NTABLES);
    Error e;
    Replay(set, "load", load, 0, &e);
    ASSERT_FALSE(e.Test()) << Msg(e);
  }
  const std::string good = ReadFile("db.counters");
  const size_t P = 4096;
  std::vector<size_t> leaves, internal;
  for (size_t pg = 1; (pg + 1) * P <= good.size(); pg++)
    ((good[pg * P + 12] & 0x1f) == 2 ? leaves : internal).push_back(pg);
  ASSERT_GT(leaves.size(), 10u);
  ASSERT_FALSE(internal.empty());
  size_t mid = leaves[leaves.size() / 2];
  // Swaps two index slots of a page.
  auto swapSlots = [&](std::string &s, size_t pg, int a, int c) {
    size_t x = pg * P + 20 + 2 * (size_t)a, y = pg * P + 20 + 2 * (size_t)c;
    std::swap(s[x], s[y]);
    std::swap(s[x + 1], s[y + 1]);
  };
  struct {
    const char *name;
    std::function<void(std::string &)> damage;
    const char *why;
  } cases[] = {
      {"leaf slots", [&](std::string &s) { swapSlots(s, mid, 3, 40); }, "keys out of order"},
      {"internal slots", [&](std::string &s) { swapSlots(s, internal[0], 3, 10); },
       "keys out of order"},
      {"leaf of another range",
       [&](std::string &s) {
         // An early leaf's bytes at a later one's place, its own number kept.
         std::string num = s.substr(mid * P, 4);
         s.replace(mid * P, P, s.substr(leaves[1] * P, P));
         s.replace(mid * P, 4, num);
       },
       "keys below the range of its parent"},
  };
  for (auto &c : cases) {
    std::string bad = good;
    c.damage(bad);
    WriteFile("db.counters", bad);
    DbTableSet set(dbTables(), DBT_NTABLES);
    Error e;
    Replay(set, "more", more, 0, &e);
    std::string msg = Msg(e);
    EXPECT_NE(msg.find("Journal file 'more' replay failed"), std::string::npos) << c.name << msg;
    EXPECT_NE(msg.find(" of db.counters is invalid: " + std::string(c.why)), std::string::npos)
        << c.name << "\n"
        << msg;
  }
}
