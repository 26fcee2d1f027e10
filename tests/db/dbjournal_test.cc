/*
 * Checks the journal text format and the files that carry it. The format tests put rows into an
 * in-memory journal, compare its text, and parse text back into rows, in the order opcode,
 * version, table name, columns. The file tests write through a file journal in a scratch
 * directory, then inspect content, mode and directory entries. A replacing write goes OpenReplace,
 * PutRecord, Commit, and the old file must stay in place until Commit. Errors gather in an Error
 * object passed from call to call, so a test often checks a whole sequence once at its end.
 */
#include "dbjournal.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbrows.h"
#include "dbtables.h"
#include "faultsim.h"
#include "filesys.h"
#include "memjournal.h"
#include "testutil.h"

// Renders the full message, trailing newline included, so that tests can compare it word for word.
static std::string Msg(const Error &e) {
  StrBuf b;
  e.Fmt(&b);
  return b.Text();
}

static const DbTableDesc &T(int n) {
  return dbTables()[n];
}

// A record is the opcode word, the schema version, the quoted table name and the columns. Each
// item is followed by a blank, the last one too, and a newline closes the record.
TEST(DbJournalWrite, RecordSyntax) {
  MemJournal j;
  Error e;
  DmrCounters c;
  c.COname.Set("change");
  c.COvalue = 12;
  j.PutRecord("db.counters", *T(DBT_COUNTERS).Current(), DBJ_PUT, &c, &e);
  c.COname.Set("a@b");
  c.COvalue = -5;
  j.PutRecord("db.counters", *T(DBT_COUNTERS).Current(), DBJ_REPLACE, &c, &e);
  // COvalue is not set again, so -5 carries over into this record and the next. Inside quotes an
  // at sign is doubled: two become four, and the enclosing pair makes six.
  c.COname.Set("@@");
  j.PutRecord("db.counters", *T(DBT_COUNTERS).Current(), DBJ_DEL, &c, &e);
  // An empty string is just the enclosing pair, which looks the same as one escaped at sign; a
  // parser can tell them apart only by knowing whether it is already inside quotes.
  c.COname.Set("");
  j.PutRecord("db.counters", *T(DBT_COUNTERS).Current(), DBJ_VERIFY, &c, &e);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(j.output,
            "pv 0 @db.counters@ @change@ 12 \n"
            "rv 0 @db.counters@ @a@@b@ -5 \n"
            "dv 0 @db.counters@ @@@@@@ -5 \n"
            "vv 0 @db.counters@ @@ -5 \n");
  EXPECT_EQ(j.writes, 4);  // one write per record
}

TEST(DbJournalWrite, DigestAsHex) {
  MemJournal j;
  Error e;
  DmrRev r;
  r.REdfile.Set("//depot/f");
  r.RErev = 3;
  // Sixteen different bytes, A0 to AF, so that swapped bytes or swapped halves of a byte would
  // show in the 32 hex digits. The digest is written without quotes.
  for (int i = 0; i < 16; i++) r.REdigest[i] = (unsigned char)(0xA0 + i);
  j.PutRecord("db.rev", *T(DBT_REV).Current(), DBJ_PUT, &r, &e);
  EXPECT_EQ(j.output,
            "pv 3 @db.rev@ @//depot/f@ 3 0 0 0 0 0 A0A1A2A3A4A5A6A7A8A9AAABACADAEAF @@ @@ 0 \n");
}

// The journal keeps a user's digest (it is a private file); a trace of the
// same row must not.
TEST(DbJournalWrite, TraceHidesPasswordButJournalKeepsIt) {
  DmrUser u;
  u.USuser.Set("ann");
  u.USpassword.Set("0123456789ABCDEF0123456789ABCDEF");
  const DbRecord &schema = *T(DBT_USER).Current();
  MemJournal trace;
  schema.DumpTo(&trace, &u);
  // Searches for half of the stored value, so a trace that printed just its first 16 characters
  // would fail too.
  EXPECT_EQ(trace.output.find("0123456789ABCDEF"), std::string::npos) << trace.output;
  EXPECT_NE(trace.output.find("@ann@"), std::string::npos) << trace.output;
  EXPECT_NE(trace.output.find("<hidden>"), std::string::npos) << trace.output;

  MemJournal j;
  Error e;
  j.PutRecord("db.user", schema, DBJ_PUT, &u, &e);
  EXPECT_NE(j.output.find("@0123456789ABCDEF0123456789ABCDEF@"), std::string::npos);

  // A row without secrets traces exactly as the journal writes its columns.
  DmrCounters c;
  c.COname.Set("change");
  c.COvalue = 12;
  MemJournal plain;
  T(DBT_COUNTERS).Current()->DumpTo(&plain, &c);
  // DumpTo writes the columns and the newline but no opcode, version or table name.
  EXPECT_EQ(plain.output, "@change@ 12 \n");
}

// The row holds the awkward cases: a negative number, an at sign inside a word, a word of nothing
// but at signs, and text that contains newlines and ends with two.
TEST(DbJournalRead, RoundTripWithNewlinesAndAts) {
  DmrChange c;
  c.CHchange = -7;
  c.CHclient.Set("cl@ient");
  c.CHuser.Set("@@");
  c.CHdesc.Set("line one\nline @ two\n\n");
  c.CHstatus = 255;
  MemJournal w;
  Error e;
  w.PutRecord("db.change", *T(DBT_CHANGE).Current(), DBJ_PUT, &c, &e);
  // A delete carries the full row, not just its key, which is why the loop below can check the
  // same columns for both records.
  w.PutRecord("db.change", *T(DBT_CHANGE).Current(), DBJ_DEL, &c, &e);

  // The outcome must not depend on the piece size given to the reader, so the same text is parsed
  // afresh with each of three.
  for (int piece : {1, 3, 1024}) {
    MemJournal r(w.output, piece);
    for (int rec = 0; rec < 2; rec++) {
      int op, version;
      StrBuf table;
      // GetJournal reads the columns alone. The three header items have to be consumed first and
      // in this order, or the columns would be read from the wrong place.
      ASSERT_TRUE(r.GetOpcode(&op, &e));
      EXPECT_EQ(op, rec ? DBJ_DEL : DBJ_PUT);
      ASSERT_TRUE(r.GetNumber(&version, &e));
      ASSERT_TRUE(r.GetWord(&table, &e));
      EXPECT_EQ(table, "db.change");
      DmrChange b;
      ASSERT_TRUE(T(DBT_CHANGE).Current()->GetJournal(&r, &b, &e)) << Msg(e);
      EXPECT_EQ(b.CHchange, -7);
      EXPECT_EQ(b.CHclient, "cl@ient");
      EXPECT_EQ(b.CHuser, "@@");
      EXPECT_EQ(b.CHdesc, "line one\nline @ two\n\n");
      EXPECT_EQ(b.CHstatus, 255);
    }
    int op;
    // Input that ends between records returns false and leaves the Error unset. Callers need both
    // facts to tell the end of a journal from a damaged one.
    EXPECT_FALSE(r.GetOpcode(&op, &e));
    EXPECT_FALSE(e.Test());
    // Counting starts at 1, so the eight newlines consumed leave it at 9.
    EXPECT_EQ(r.Line(), 9);  // 2 records, each with 3 newlines inside and one at its end
  }
}

// Blanks, tabs and newlines separate words. An at sign quotes only when it begins the word, so
// plain@word comes back unchanged.
TEST(DbJournalRead, Words) {
  std::string big(3000, 'x');
  MemJournal r("  plain@word\t@quoted word@\n@@ " + big + " @" + big + "@\n", 5);
  Error e;
  StrBuf w;
  ASSERT_TRUE(r.GetWord(&w, &e));
  EXPECT_EQ(w, "plain@word");
  ASSERT_TRUE(r.GetWord(&w, &e));
  EXPECT_EQ(w, "quoted word");
  ASSERT_TRUE(r.GetWord(&w, &e));
  // An empty quoted word is still a word: GetWord returns true with length 0, unlike at the end of
  // input.
  EXPECT_EQ(w.Length(), 0);
  ASSERT_TRUE(r.GetWord(&w, &e));
  // Words of 3000 characters, first bare and then quoted, must arrive whole; the short limit that
  // applies to numbers does not hold for words.
  EXPECT_EQ(w.Length(), 3000);
  ASSERT_TRUE(r.GetWord(&w, &e));
  EXPECT_EQ(w.Length(), 3000);
  EXPECT_FALSE(r.GetWord(&w, &e));
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(r.Line(), 3);
}

// Malformed input must make the reader return false and report the exact message. A missing blank
// after the last word counts as malformed, because the word may have been cut off.
TEST(DbJournalRead, Refusals) {
  // The size limit for numbers concerns the characters, not the value: sixteen zeros and nine ones
  // would be 111111111, which fits an int, yet the 25 characters are refused. Twenty nines pass
  // that limit and fail on range instead, as do the values one beyond either end of int. For
  // octets, 31 digits, 33 digits, and 32 with two that are not hex share one message.
  struct {
    std::string input;
    int what;  // 0 word, 1 number, 2 octets of 16, 3 opcode
    const char *msg;
  } cases[] = {
      // A NUL is shown, and the rest of its field.
      {std::string("12\0x ", 5), 1, "Bad number '12\\0x' in journal record!\n"},
      {std::string("pv\0 ", 4), 3, "Bad opcode 'pv\\0' journal record!\n"},
      {std::string("@db.us\0er@ ", 12), 0, "NUL byte in journal word 'db.us\\0er'!\n"},
      {std::string("\0\0\0 ", 4), 3, "Bad opcode '\\0\\0\\0' journal record!\n"},
      {std::string("A\0", 2) + std::string(30, 'B') + " ", 0,
       "NUL byte in journal word 'A\\0BBBBBBBBBBBBBBBB...'!\n"},
      {std::string("1\0", 2), 1, "Bad number '1\\0' in journal record!\n"},
      {std::string(16, '0') + std::string(9, '1') + " ", 1, "Word too big for a number!\n"},
      {"pvpvpvpvpvpvpvpvpvpvpvpvpv ", 3,
       "Bad opcode 'pvpvpvpvpvpvpvpvpvpvpvpv...' journal record!\n"},
      {"\n\n@abc@d ", 0, "Bad quoting in journal file at line 3!\n"},
      {"@abc", 0, "End of input in middle of word!\n"},
      {"abc", 0, "End of input in middle of word!\n"},
      {"1234567890123456789012345 ", 1, "Word too big for a number!\n"},
      {"12a ", 1, "Bad number '12a' in journal record!\n"},
      {"- ", 1, "Bad number '-' in journal record!\n"},
      {"+5 ", 1, "Bad number '+5' in journal record!\n"},
      {"2147483648 ", 1, "Bad number '2147483648' in journal record!\n"},
      {"-2147483649 ", 1, "Bad number '-2147483649' in journal record!\n"},
      {"99999999999999999999 ", 1, "Bad number '99999999999999999999' in journal record!\n"},
      {"000102030405060708090A0B0C0D0E0 ", 2, "Octet stream size mismatch!\n"},
      {"000102030405060708090A0B0C0D0E0F0 ", 2, "Octet stream size mismatch!\n"},
      {"000102030405060708090A0B0C0D0EXX ", 2, "Octet stream size mismatch!\n"},
      {"xv ", 3, "Bad opcode 'xv' journal record!\n"},
  };
  for (auto &c : cases) {
    // A fresh reader and Error for each case, so neither a position nor a message carries over.
    MemJournal r(c.input);
    Error e;
    StrBuf w;
    int n;
    unsigned char oct[16];
    int ok = c.what == 0   ? r.GetWord(&w, &e)
             : c.what == 1 ? r.GetNumber(&n, &e)
             : c.what == 2 ? r.GetOctets(16, oct, &e)
                           : r.GetOpcode(&n, &e);
    EXPECT_FALSE(ok) << c.input;
    EXPECT_EQ(Msg(e), c.msg) << c.input;
  }
  MemJournal r("AB ");
  Error e;
  unsigned char big[200];
  // The buffer has room for 129 octets and the input holds just one, yet the complaint is about
  // length and not a mismatch: the requested count is refused before the digits matter.
  EXPECT_FALSE(r.GetOctets(129, big, &e));
  EXPECT_EQ(Msg(e), "Octet stream too long!\n");
}

TEST(DbJournalRead, NumbersAndOpcodes) {
  MemJournal r("-2147483648 2147483647 0 pv rv dv vv put del ver ");
  Error e;
  int n;
  ASSERT_TRUE(r.GetNumber(&n, &e));
  // The literal 2147483648 does not fit an int, so negating it would give a wider type; the cast
  // yields the lowest int directly.
  EXPECT_EQ(n, (int)0x80000000u);
  ASSERT_TRUE(r.GetNumber(&n, &e));
  EXPECT_EQ(n, 2147483647);
  ASSERT_TRUE(r.GetNumber(&n, &e));
  EXPECT_EQ(n, 0);
  // rv reads back as DBJ_PUT, the same as pv, so a record written with DBJ_REPLACE is no longer
  // distinguishable after reading.
  for (int want : {DBJ_PUT, DBJ_PUT, DBJ_DEL, DBJ_VERIFY, DBJ_OPUT, DBJ_ODEL, DBJ_OVER}) {
    ASSERT_TRUE(r.GetOpcode(&n, &e));
    EXPECT_EQ(n, want);
  }
  EXPECT_FALSE(r.GetOpcode(&n, &e));
  EXPECT_FALSE(e.Test());
}

// Gives each test an empty directory of its own and removes it with its contents afterwards.
class DbJournalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique suffix into this text, so it has to be a writable array rather
    // than a pointer to a literal.
    char tmpl[] = "/tmp/dbjournal.XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { system(("rm -rf " + dir).c_str()); }
  std::string dir;
};

TEST_F(DbJournalFiles, PrivateModeAndGzip) {
  // With no umask bits set, the mode on disk is the one the journal asked for. Under a umask such
  // as 077 a request for 0666 would also show up as 0600.
  mode_t old = umask(0);
  for (FileSysType type : {FST_TEXT, FST_GZIP, FST_ATEXT}) {
    std::string path = dir + "/j" + std::to_string(type);
    DbJournalFile j(type);
    Error e;
    j.SetName(path.c_str());
    j.Open(FOM_WRITE, &e);
    DmrCounters c;
    c.COname.Set("journal");
    c.COvalue = 4;
    // A DmrCounters is passed with table 0, so this relies on db.counters being first in the
    // catalogue.
    for (int i = 0; i < 100; i++) j.PutRecord("db.counters", *T(0).Current(), DBJ_PUT, &c, &e);
    j.Close(&e);
    ASSERT_FALSE(e.Test()) << Msg(e);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << type;
    if (type == FST_GZIP) {
      // gzip -t decompresses the whole file and verifies its checksum, so a stream that Close had
      // not finished would fail.
      EXPECT_EQ(system(("gzip -t " + path).c_str()), 0);
    }

    DbJournalFile r(type);
    r.SetName(path.c_str());
    r.Open(FOM_READ, &e);
    int n = 0, op;
    StrBuf w;
    // The loop stops at the end of the journal and at an opcode error alike; the Error and the
    // count after it tell which one happened.
    while (r.GetOpcode(&op, &e)) {
      int v;
      r.GetNumber(&v, &e);
      r.GetWord(&w, &e);
      DmrCounters b;
      ASSERT_TRUE(T(0).Current()->GetJournal(&r, &b, &e));
      EXPECT_EQ(b.COvalue, 4);
      n++;
    }
    EXPECT_FALSE(e.Test()) << Msg(e);
    EXPECT_EQ(n, 100);
    r.Close(&e);
  }
  // The umask belongs to the process, so a value left at 0 would reach the tests that run later.
  umask(old);
}

// Replacing writes: checkpoints and dumps reach their name only complete.
class DbJournalReplace : public DbJournalFiles {
 protected:
  void TearDown() override { DbJournalFiles::TearDown(); }

  // The names in the directory, sorted.
  std::vector<std::string> Names() {
    std::vector<std::string> v;
    if (DIR *d = opendir(dir.c_str())) {
      while (struct dirent *ent = readdir(d))
        if (strcmp(ent->d_name, ".") && strcmp(ent->d_name, "..")) v.push_back(ent->d_name);
      closedir(d);
    }
    // readdir gives no particular order, and the callers compare with literal lists.
    std::sort(v.begin(), v.end());
    return v;
  }

  // Writes n counter rows as one replacing write of `type` to `path`.
  void Write(DbJournalFile &j, int n, Error *e) {
    // Puts rows only. OpenReplace and Commit stay with the caller, so a test can look at the
    // directory or cause a failure between the two.
    DmrCounters c;
    c.COname.Set("change");
    for (int i = 0; i < n; i++) {
      c.COvalue = i;
      j.PutRecord("db.counters", *T(DBT_COUNTERS).Current(), DBJ_PUT, &c, e);
    }
  }

  // The exact text that Write produces for n rows. The two have to change together.
  std::string Text(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "pv 0 @db.counters@ @change@ " + std::to_string(i) + " \n";
    return s;
  }

  std::string P(const char *name) { return dir + "/" + name; }
};

TEST_F(DbJournalReplace, NameHoldsTheOldFileUntilCommit) {
  // The old file is 0644 and the new one must end as 0600, which shows that the mode is not taken
  // over from the file being replaced.
  testutil::Spit(P("ckp"), "old\n", 0644);
  DbJournalFile j(FST_TEXT);
  Error e;
  j.SetName(P("ckp").c_str());
  j.OpenReplace(&e);
  // These rows come to 100890 bytes, and none of them may be visible under the name before Commit.
  Write(j, 3000, &e);
  ASSERT_FALSE(e.Test()) << Msg(e);
  EXPECT_EQ(testutil::Slurp(P("ckp")), "old\n");
  ASSERT_EQ(Names().size(), 2u);  // the temporary beside it
  struct stat st;
  for (auto &n : Names()) {
    ASSERT_EQ(lstat(P(n.c_str()).c_str(), &st), 0);
    // The name of the temporary is not assumed; whatever is not ckp must already be private while
    // it is being filled.
    if (n != "ckp") {
      EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
    }
  }
  j.Commit(&e);
  ASSERT_FALSE(e.Test()) << Msg(e);
  EXPECT_EQ(testutil::Slurp(P("ckp")), Text(3000));
  EXPECT_EQ(Names(), std::vector<std::string>{"ckp"});
  ASSERT_EQ(stat(P("ckp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A link planted at the name is refused, never written through nor
// replaced; nothing is left behind.
TEST_F(DbJournalReplace, LinkAtTheNameIsRefusedNotFollowed) {
  testutil::Spit(P("victim"), "precious\n", 0644);
  // The link target is relative, so it resolves beside the link, to the victim file in the same
  // directory.
  ASSERT_EQ(symlink("victim", P("ckp").c_str()), 0);
  for (FileSysType type : {FST_TEXT, FST_GZIP}) {
    DbJournalFile j(type);
    Error e;
    j.SetName(P("ckp").c_str());
    j.OpenReplace(&e);
    Write(j, 5, &e);
    // The Error passes through all three calls and is tested afterwards, so the test does not fix
    // which of them refuses. The calls that follow the refusal must do no damage either.
    j.Commit(&e);
    ASSERT_TRUE(e.Test());
    EXPECT_NE(Msg(e).find("ckp is a symbolic link: name the file itself"), std::string::npos)
        << Msg(e);
    EXPECT_EQ(testutil::Slurp(P("victim")), "precious\n");
    struct stat st;
    // lstat describes the link itself; stat would follow it and report the victim.
    ASSERT_EQ(lstat(P("ckp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << type;
    EXPECT_EQ(Names(), (std::vector<std::string>{"ckp", "victim"})) << type;
  }
}

// However the write ends early, the old file stays and nothing is left
// behind.
TEST_F(DbJournalReplace, FailedOrAbandonedWriteKeepsTheOldFile) {
  // Five ways to end early: a failing write, an error the caller reports before Commit, Close in
  // place of Commit, destruction with neither, and a directory standing at the target name.
  enum { kFault, kErrorBeforeCommit, kClose, kDestroy, kTargetIsDirectory };
  for (int how : {kFault, kErrorBeforeCommit, kClose, kDestroy, kTargetIsDirectory}) {
    for (FileSysType type : {FST_TEXT, FST_GZIP}) {
      const char *name = how == kTargetIsDirectory ? "sub" : "ckp";
      if (how == kTargetIsDirectory) {
        ASSERT_EQ(mkdir(P("sub").c_str(), 0700), 0);
      } else {
        testutil::Spit(P("ckp"), "old\n");
      }
      Error e;
      {
        // The inner block ends the life of j before the directory is examined. For kDestroy that
        // destruction is the event under test.
        DbJournalFile j(type);
        j.SetName(P(name).c_str());
        j.OpenReplace(&e);
        // Created after OpenReplace, so opening is not exposed to the fault. Being declared after
        // j it is also destroyed first, so the journal's destructor runs without it.
        FaultScope fault(how == kFault ? 3 : 0, FK_FAIL);
        Write(j, 3000, &e);
        if (how == kErrorBeforeCommit) e.Set(E_FATAL, "scan failed");
        if (how == kClose) {
          // Closing without Commit abandons the write, and that is no error in itself, hence the
          // separate Error. The shared one is then set by hand so that the Commit below is called
          // with a failure pending.
          Error ce;
          j.Close(&ce);
          EXPECT_FALSE(ce.Test());
          e.Set(E_FATAL, "closed");
        }
        if (how != kDestroy) j.Commit(&e);
      }
      if (how != kDestroy) {
        // For kFault and kTargetIsDirectory nothing in the test sets e, so there the error must
        // come from the journal.
        EXPECT_TRUE(e.Test()) << how;
      }
      if (how == kTargetIsDirectory) {
        EXPECT_EQ(Names(), std::vector<std::string>{"sub"}) << how;
        // rmdir refuses a directory that is not empty, so this also shows that nothing was left
        // inside it. The next round needs an empty scratch directory.
        ASSERT_EQ(rmdir(P("sub").c_str()), 0);
      } else {
        EXPECT_EQ(testutil::Slurp(P("ckp")), "old\n") << how << " " << type;
        EXPECT_EQ(Names(), std::vector<std::string>{"ckp"}) << how << " " << type;
        ASSERT_EQ(unlink(P("ckp").c_str()), 0);
      }
    }
  }
}

// A saved journal is a replacing copy: complete or absent.
TEST_F(DbJournalReplace, CopySavesWhole) {
  testutil::Spit(P("journal"), Text(2000));
  testutil::Spit(P("victim"), "precious\n");
  ASSERT_EQ(symlink("victim", P("journal.1").c_str()), 0);
  // The two types differ, so the copy also has to compress what it reads as text.
  DbJournalFile from(FST_TEXT), to(FST_GZIP);
  from.SetName(P("journal").c_str());
  to.SetName(P("journal.1").c_str());
  Error e;
  // Never through a link.
  from.Copy(&to, &e);
  ASSERT_TRUE(e.Test());
  EXPECT_EQ(testutil::Slurp(P("victim")), "precious\n");
  ASSERT_EQ(unlink(P("journal.1").c_str()), 0);
  // The same Error and the same two journals serve the second attempt, so a refused copy must
  // leave both journals usable.
  e.Clear();
  from.Copy(&to, &e);
  ASSERT_FALSE(e.Test()) << Msg(e);
  EXPECT_EQ(testutil::Shell("zcat '" + P("journal.1") + "'"), Text(2000));

  testutil::Spit(P("journal.2"), "old\n");
  DbJournalFile to2(FST_TEXT);
  to2.SetName(P("journal.2").c_str());
  {
    // The fault covers the copy alone; the checks after the block read files normally.
    FaultScope fault(1, FK_FULL);
    from.Copy(&to2, &e);
  }
  EXPECT_TRUE(e.Test());
  EXPECT_EQ(testutil::Slurp(P("journal.2")), "old\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"journal", "journal.1", "journal.2", "victim"}));
}

// A live journal left with a torn last line (a writer killed in the middle
// of its record) is cut back to its last whole line when it is opened for
// appending: the records that follow start a line of their own, and the
// journal replays past the crash. A journal that ends whole is untouched.
TEST_F(DbJournalFiles, AppendingAfterATornLineStartsOnANewLine) {
  const std::string whole = "pv 0 @db.counters@ @x@ 1 \n";
  const std::string next = "pv 0 @db.counters@ @z@ 2 \n";
  // The newline alone marks a record as whole. A line with every column but no newline is cut,
  // while 9000 letters with a newline stay although they are no record. Without any newline the
  // file is cut to nothing. The tails of 5000 and 10000 bytes make the search for the last newline
  // go a long way back.
  struct {
    std::string before, after;
  } cases[] = {
      {"", next},
      {whole, whole + next},
      {whole + "pv 0 @db.counters@ @y", whole + next},
      {whole + "pv 0 @db.counters@ @y@ 3 ", whole + next},
      {"pv 0 @db", next},
      {whole + std::string(10000, 'a'), whole + next},
      {std::string(9000, 'b') + "\n" + std::string(5000, 'c'),
       std::string(9000, 'b') + "\n" + next},
  };
  for (auto &c : cases) {
    std::string path = dir + "/journal";
    testutil::Spit(path, c.before, 0600);
    DbJournalFile j(FST_ATEXT);
    Error e;
    j.SetName(path.c_str());
    j.Open(FOM_WRITE, &e);
    DmrCounters r;
    r.COname.Set("z");
    r.COvalue = 2;
    j.PutRecord("db.counters", *T(DBT_COUNTERS).Current(), DBJ_PUT, &r, &e);
    j.Close(&e);
    EXPECT_FALSE(e.Test()) << Msg(e);
    // Compares inside EXPECT_TRUE and prints at most 60 characters, so a failure does not dump
    // texts of many thousand bytes.
    EXPECT_TRUE(testutil::Slurp(path) == c.after) << c.before.substr(0, 60);
  }
}

// Another writer of the same live journal killed in the middle of its
// record, while this one has the journal open: the record written next
// still starts a line of its own.
TEST_F(DbJournalFiles, AnotherWritersTornLineIsCutBeforeTheNextRecord) {
  std::string path = dir + "/journal";
  DbJournalFile j(FST_ATEXT);
  Error e;
  j.SetName(path.c_str());
  j.Open(FOM_WRITE, &e);
  DmrCounters r;
  r.COname.Set("a");
  r.COvalue = 1;
  j.PutRecord("db.counters", *T(DBT_COUNTERS).Current(), DBJ_PUT, &r, &e);
  {
    // A second, independent handle appends half a record behind the back of the open journal;
    // fclose flushes it to the file before the next PutRecord.
    FILE *f = fopen(path.c_str(), "a");
    ASSERT_TRUE(f);
    fputs("pv 0 @db.desc@ 9 @torn", f);
    fclose(f);
  }
  r.COname.Set("b");
  r.COvalue = 2;
  // The check made at opening is long past, so PutRecord itself has to look at the end of the file
  // and cut the torn part before appending.
  j.PutRecord("db.counters", *T(DBT_COUNTERS).Current(), DBJ_PUT, &r, &e);
  r.COname.Set("c");
  // The file now ends with a whole line, and this record must follow b without cutting it.
  j.PutRecord("db.counters", *T(DBT_COUNTERS).Current(), DBJ_PUT, &r, &e);
  j.Close(&e);
  EXPECT_FALSE(e.Test()) << Msg(e);
  EXPECT_EQ(testutil::Slurp(path),
            "pv 0 @db.counters@ @a@ 1 \npv 0 @db.counters@ @b@ 2 \npv 0 @db.counters@ @c@ 2 \n");
}
