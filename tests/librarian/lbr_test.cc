// Archive revisions of every storage: layout, round trips, digests,
// sizes, failures that must keep the previous head, and name checks.
#include <sys/stat.h>

#include "faultsim.h"
#include "filesys.h"
#include "lbrdb.h"
#include "lbrfile.h"
#include "lbrrcs.h"
#include "lbrtest.h"

namespace {

class Storage : public LbrRoot, public ::testing::WithParamInterface<int> {};

std::string Md5sum(const std::string &content) {
  Spit("md5.in", content);
  std::string out = Shell("md5sum md5.in");
  std::string hex = out.substr(0, 32);
  for (char &c : hex) c = (char)toupper((unsigned char)c);
  return hex;
}

std::string Big() {
  std::string s;
  for (int i = 0; i < 3000; i++) s += "line " + std::to_string(i) + " of a bigger text\n";
  return s;
}

TEST_P(Storage, RoundTripDigestAndSize) {
  int type = GetParam();
  for (const std::string &content :
       {std::string("abc"), std::string(""), Big(), std::string("x@y\n$Id$\n\xc3\xa9\n")}) {
    std::string rev = type == 0 ? "1.1" : "1.1";
    ASSERT_EQ("", Put(type, "depot/a/b.c", rev, content));
    Error e;
    EXPECT_EQ(content, Get(type, "depot/a/b.c", rev, &e)) << type;
    EXPECT_FALSE(e.Test()) << ErrText(e);
    Lbr *l = Lbr::Create(type, StrRef("depot/a/b.c"), StrRef(rev.c_str()), &e);
    ASSERT_TRUE(l);
    StrBuf digest, size;
    l->Digest(&digest, &e);
    l->FileSize(&size, &e);
    unsigned char raw[16];
    l->Digest(raw, &e);
    delete l;
    ASSERT_FALSE(e.Test()) << ErrText(e);
    EXPECT_EQ(Md5sum(content), std::string(digest.Text()));
    EXPECT_EQ(std::to_string(content.size()), std::string(size.Text()));
    StrBuf hex;
    StrOps::XfromO(hex, raw, 16);
    EXPECT_EQ(std::string(digest.Text()), std::string(hex.Text()));
  }
}

TEST_P(Storage, FailedOrAbandonedWriteKeepsPreviousHead) {
  int type = GetParam();
  std::string rev = type == 4 ? "1.2" : "1.1";  // type 4 has one file for all
  ASSERT_EQ("", Put(type, "depot/f", "1.1", "old head\n"));

  // A write that fails on the disk.
  {
    Error e;
    Lbr *l = Lbr::Create(type, StrRef("depot/f"), StrRef(rev.c_str()), &e);
    l->Open(1, &e);
    std::string big = Big();
    {
      FaultScope f(1, FK_FULL);
      for (size_t i = 0; i < big.size() && !e.Test(); i += 4096)
        l->Write(big.data() + i, (int)std::min<size_t>(4096, big.size() - i), &e);
      if (!e.Test()) l->Close(&e);
      if (!e.Test()) l->CheckIn(&e);
    }
    delete l;
    // The table-held type fails too: its pages meet the same full disk.
    EXPECT_TRUE(e.Test()) << type;
  }
  Error e;
  EXPECT_EQ("old head\n", Get(type, "depot/f", "1.1", &e)) << type;
  EXPECT_FALSE(e.Test()) << ErrText(e);

  ASSERT_EQ("", Put(type, "depot/f", "1.1", "old head\n"));
  // A check-in that never happens: the object goes after its writes.
  {
    Lbr *l = Lbr::Create(type, StrRef("depot/f"), StrRef(rev.c_str()), &e);
    l->Open(1, &e);
    l->Write("new", 3, &e);
    l->Close(&e);
    delete l;
  }
  EXPECT_EQ("old head\n", Get(type, "depot/f", "1.1", &e)) << type;
  EXPECT_FALSE(e.Test()) << ErrText(e);
  // No temporary is left beside the archive.
  std::string left = Shell("find depot -name 'tmp.*' -o -name ',*,' 2>/dev/null");
  EXPECT_EQ("", left);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, Storage, ::testing::Values(0, 1, 2, 3, 4));

class Files : public LbrRoot {};

int Mode(const std::string &p) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return -1;
  return st.st_mode & 0777;
}

TEST_F(Files, LayoutModesAndDelete) {
  ASSERT_EQ("", Put(1, "depot/a/b.c", "1.3", "full"));
  EXPECT_EQ("full", Slurp("depot/a/b.c,d/1.3"));
  EXPECT_EQ(0700, Mode("depot/a/b.c,d"));
  EXPECT_EQ(0700, Mode("depot/a"));
  EXPECT_EQ(0600, Mode("depot/a/b.c,d/1.3"));

  ASSERT_EQ("", Put(3, "depot/a/z.c", "1.3", "compressed\n"));
  int st;
  EXPECT_EQ("compressed\n", Shell("zcat depot/a/z.c,d/1.3.gz", &st));
  EXPECT_EQ(0, st);
  Shell("gzip -t depot/a/z.c,d/1.3.gz", &st);
  EXPECT_EQ(0, st);

  ASSERT_EQ("", Put(4, "depot/t", "1.1", "one"));
  ASSERT_EQ("", Put(4, "depot/t", "1.7", "two"));
  EXPECT_EQ("two", Slurp("depot/t,t"));
  Error e;
  EXPECT_EQ("two", Get(4, "depot/t", "1.1", &e));

  ASSERT_EQ("", Put(0, "depot/r/x", "1.1", "rcs\n"));
  EXPECT_EQ(0600, Mode("depot/r/x,v"));
  EXPECT_EQ(0700, Mode("depot/r"));
  EXPECT_EQ(0600, Mode("depot/a/z.c,d/1.3.gz"));
  EXPECT_EQ(0700, Mode("depot/a/z.c,d"));
  EXPECT_EQ(0600, Mode("depot/t,t"));

  // Deleting the only revisions empties directories up to the depot.
  for (auto [type, file] : {std::pair<int, const char *>{1, "depot/a/b.c"}, {3, "depot/a/z.c"}}) {
    Lbr *l = Lbr::Create(type, StrRef(file), StrRef("1.3"), &e);
    l->Delete(&e);
    delete l;
    ASSERT_FALSE(e.Test()) << ErrText(e);
  }
  EXPECT_FALSE(Exists("depot/a"));
  EXPECT_TRUE(Exists("depot"));

  // The depot directory itself stays even when it empties.
  ASSERT_EQ("", Put(1, "solo/f", "1.1", "x"));
  Lbr *l = Lbr::Create(1, StrRef("solo/f"), StrRef("1.1"), &e);
  l->Delete(&e);
  delete l;
  EXPECT_FALSE(Exists("solo/f,d"));
  EXPECT_TRUE(Exists("solo"));

  // A file without a directory lies in the server root, which stays.
  ASSERT_EQ("", Put(1, "top.c", "1.1", "x"));
  l = Lbr::Create(1, StrRef("top.c"), StrRef("1.1"), &e);
  l->Delete(&e);
  delete l;
  ASSERT_FALSE(e.Test()) << ErrText(e);
  EXPECT_FALSE(Exists("top.c,d"));
  EXPECT_TRUE(Exists(dir));

  // A deeper depot directory given as the root stays too.
  ASSERT_EQ("", Put(1, "deep/depot/x/y", "1.1", "x"));
  l = Lbr::Create(1, StrRef("deep/depot/x/y"), StrRef("1.1"), &e);
  l->SetRoot(StrRef("deep/depot"));
  l->Delete(&e);
  delete l;
  EXPECT_FALSE(Exists("deep/depot/x"));
  EXPECT_TRUE(Exists("deep/depot"));

  // A missing revision is reported.
  l = Lbr::Create(1, StrRef("depot/q"), StrRef("1.1"), &e);
  l->Delete(&e);
  delete l;
  EXPECT_NE(std::string::npos, ErrText(e).find("unlink")) << ErrText(e);
}

TEST_F(Files, ReadOnlyHeadsAreReplaced) {
  ASSERT_EQ("", Put(4, "depot/t", "1.1", "one"));
  chmod("depot/t,t", 0400);
  ASSERT_EQ("", Put(4, "depot/t", "1.2", "two"));
  ASSERT_EQ("", Put(0, "depot/r", "1.1", "one\n"));
  chmod("depot/r,v", 0400);
  ASSERT_EQ("", Put(0, "depot/r", "1.2", "two\n"));
  Error e;
  EXPECT_EQ("two", Get(4, "depot/t", "1.2", &e));
  EXPECT_EQ("one\n", Get(0, "depot/r", "1.1", &e));
  EXPECT_FALSE(e.Test()) << ErrText(e);
}

TEST_F(Files, NamesThatLeaveTheDepotAreRefused) {
  const char *const bad[][2] = {
      {"/etc/passwd", "1.1"},
      {"../up", "1.1"},
      {"depot/../../x", "1.1"},
      {"depot/./x", "1.1"},
      {"", "1.1"},
      {"depot//x", "1.1"},
      {"depot/x/", "1.1"},
      {"depot/x", "../../y"},
      {"depot/x", ".."},
      {"depot/x", "a/b"},
  };
  for (auto &b : bad) {
    for (int type : {0, 1, 2, 3, 4}) {
      // The revision names a file for full and gzip copies and ends the
      // key of a table-held one.
      if (std::string(b[1]) != "1.1" && type != 1 && type != 2 && type != 3) continue;
      Error e;
      Lbr *l = Lbr::Create(type, StrRef(b[0]), StrRef(b[1]), &e);
      EXPECT_FALSE(l) << b[0] << " " << b[1] << " type " << type;
      EXPECT_NE(std::string::npos, ErrText(e).find("must be relative")) << ErrText(e);
      delete l;
    }
  }
  // Made directly, the storages still refuse to write or remove there.
  {
    Error e;
    LbrRcs r(StrRef("../outside"), StrRef("1.1"));
    r.Open(1, &e);
    r.Write("x", 1, &e);
    r.Close(&e);
    r.CheckIn(&e);
    EXPECT_NE(std::string::npos, ErrText(e).find("must be relative")) << ErrText(e);
    Error e2;
    r.Delete(&e2);
    EXPECT_NE(std::string::npos, ErrText(e2).find("must be relative")) << ErrText(e2);
    Error e3;
    LbrTempobj t(StrRef("/tmp/abs"), StrRef("1.1"));
    t.Open(1, &e3);
    EXPECT_NE(std::string::npos, ErrText(e3).find("must be relative")) << ErrText(e3);
    Error e4;
    t.Delete(&e4);
    EXPECT_NE(std::string::npos, ErrText(e4).find("must be relative")) << ErrText(e4);
  }
  EXPECT_FALSE(Exists("../outside,v"));
  EXPECT_EQ("", Shell("ls -A"));
  Error e;
  Lbr *l = Lbr::Create(5, StrRef("depot/x"), StrRef("1.1"), &e);
  EXPECT_FALSE(l);
  EXPECT_EQ("Unsupported librarian file type 5!\n", ErrText(e));
  EXPECT_TRUE(e.IsFatal());
}

TEST_F(Files, CopiesAndTemporaries) {
  Error e;
  Lbr *t = Lbr::CreateTemp(1);
  t->Open(1, &e);
  t->Write("temp data", 9, &e);
  t->Close(&e);
  std::string tempPath = t->GetFile().Text();
  EXPECT_TRUE(Exists(tempPath));
  Lbr *dst = Lbr::Create(0, StrRef("depot/c"), StrRef("1.1"), &e);
  dst->CopyFrom(t, &e);
  ASSERT_FALSE(e.Test()) << ErrText(e);
  delete t;
  EXPECT_FALSE(Exists(tempPath));
  EXPECT_EQ("temp data", Get(0, "depot/c", "1.1", &e));

  FileSys *f = FileSys::Create(FST_BINARY);
  f->Set("copied");
  dst->CopyToFile(f, &e);
  delete f;
  delete dst;
  ASSERT_FALSE(e.Test()) << ErrText(e);
  EXPECT_EQ("temp data", Slurp("copied"));
}

class Tiny : public LbrRoot {};

TEST_F(Tiny, RecordsOfTheTable) {
  Error e;
  EXPECT_EQ("", Get(2, "depot/a", "1.1", &e));  // never checked in
  EXPECT_FALSE(e.Test()) << ErrText(e);
  EXPECT_TRUE(Exists("tiny.db"));
  EXPECT_EQ(0600, Mode("tiny.db"));
  ASSERT_EQ("", Put(2, "depot/a", "1.1", "abc"));
  ASSERT_EQ("", Put(2, "depot/a", "1.2", "def"));
  ASSERT_EQ("", Put(2, "depot/a", "1.1", "replaced"));
  EXPECT_EQ("replaced", Get(2, "depot/a", "1.1", &e));
  EXPECT_EQ("def", Get(2, "depot/a", "1.2", &e));
  // The key is the archive file, "/" and the revision, with its NUL.
  std::string db = Slurp("tiny.db");
  EXPECT_NE(std::string::npos, db.find(std::string("depot/a/1.2\0", 12)));
  // The data is the schema version 0, then the value with its NUL.
  EXPECT_NE(std::string::npos, db.find(std::string("\0replaced\0", 10)));

  Lbr *l = Lbr::Create(2, StrRef("depot/a"), StrRef("1.2"), &e);
  l->Delete(&e);
  delete l;
  l = Lbr::Create(2, StrRef("depot/a"), StrRef("9.9"), &e);
  l->Delete(&e);  // absent: no error
  delete l;
  EXPECT_FALSE(e.Test()) << ErrText(e);
  EXPECT_EQ("", Get(2, "depot/a", "1.2", &e));

  // Content with a NUL byte is refused; the old value stays.
  std::string nul("ab\0cd", 5);
  EXPECT_NE(std::string::npos, Put(2, "depot/a", "1.1", nul).find("holds a NUL byte"));
  EXPECT_EQ("replaced", Get(2, "depot/a", "1.1", &e));
}

TEST_F(Tiny, UnopenableTableIsReported) {
  ASSERT_EQ(0, mkdir("tiny.db", 0700));
  Error e;
  Get(2, "depot/a", "1.1", &e);
  EXPECT_NE(std::string::npos, ErrText(e).find("Database open error on tiny.db!")) << ErrText(e);
}

}  // namespace

#include <signal.h>
#include <sys/wait.h>

namespace {

class KilledWriter : public LbrRoot, public ::testing::WithParamInterface<int> {};

// A writer killed at any point while replacing a revision leaves it whole:
// the old content or one of the new ones, never a part.
TEST_P(KilledWriter, LeavesTheRevisionWhole) {
  int type = GetParam();
  std::string big = Big();
  ASSERT_EQ("", Put(type, "depot/k", "1.1", big));
  for (int round = 0; round < 4; round++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("TEMP", dir.c_str(), 1);
      for (int r = 0;; r++)
        Put(type, "depot/k", "1.1", big + "rewrite " + std::to_string(r) + "\n");
    }
    usleep(3000 + 5000 * round);
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
    Error e;
    std::string got = Get(type, "depot/k", "1.1", &e);
    EXPECT_FALSE(e.Test()) << type << ": " << ErrText(e);
    std::string tail = got.size() >= big.size() ? got.substr(big.size()) : "short";
    EXPECT_EQ(big, got.substr(0, big.size())) << type;
    EXPECT_TRUE(tail.empty() || (tail.rfind("rewrite ", 0) == 0 && tail.back() == '\n'))
        << type << ": " << tail;
    // What a killed RCS writer leaves is its lock; nothing else is left.
    unlink("depot/,k,");
    Shell("rm -f depot/tmp.* depot/k,d/tmp.*");
    ASSERT_EQ("", Put(type, "depot/k", "1.1", big));
  }
}

INSTANTIATE_TEST_SUITE_P(FileStorages, KilledWriter, ::testing::Values(0, 1, 3, 4));

}  // namespace

// Check-ins sharing one sync: nothing shows before the flush, everything
// after it; a batch never flushed leaves every archive as it was.
class Batch : public LbrRoot {
 protected:
  std::string PutIn(LbrBatch *b, const std::string &file, const std::string &rev,
                    const std::string &content) {
    Error e;
    Lbr *l = Lbr::Create(0, StrRef(file.c_str()), StrRef(rev.c_str()), &e);
    if (!l) return ErrText(e);
    l->SetBatch(b);
    l->Open(1, &e);
    l->Write(content.data(), (int)content.size(), &e);
    l->Close(&e);
    l->CheckIn(&e);
    delete l;
    return ErrText(e);
  }
  std::string Heads(const std::vector<std::string> &files) {
    std::string out;
    for (auto &f : files) {
      Error e;
      out += f + "=" + Get(0, f, "1.2", &e) + ";";
    }
    return out;
  }
  std::string Archives(const std::vector<std::string> &files) {
    std::string out;
    for (auto &f : files) out += Slurp(f + ",v");
    return out;
  }
};

TEST_F(Batch, ArchivesChangeOnlyAtTheFlush) {
  std::vector<std::string> files = {"depot/a", "depot/sub/b", "depot/sub/deeper/c"};
  for (auto &f : files) ASSERT_EQ("", Put(0, f, "1.1", "one\n"));
  std::string before = Archives(files);
  {
    LbrBatch b;
    for (auto &f : files) ASSERT_EQ("", PutIn(&b, f, "1.2", "two " + f + "\n"));
    EXPECT_EQ(3, b.Pending());
    // Written beside the archives, which still hold only 1.1.
    EXPECT_TRUE(Exists("depot/sub/,b,"));
    EXPECT_EQ(before, Archives(files));
    Error e;
    b.Flush(&e);
    ASSERT_FALSE(e.Test()) << ErrText(e);
    EXPECT_EQ(0, b.Pending());
  }
  EXPECT_EQ(
      "depot/a=two depot/a\n;depot/sub/b=two depot/sub/b\n;"
      "depot/sub/deeper/c=two depot/sub/deeper/c\n;",
      Heads(files));
  EXPECT_FALSE(Exists("depot/sub/,b,"));
  EXPECT_EQ("one\n", Shell("co -q -ko -p -r1.1 depot/sub/b,v"));
}

TEST_F(Batch, NeverFlushedLeavesArchivesAsTheyWere) {
  ASSERT_EQ("", Put(0, "depot/a", "1.1", "one\n"));
  std::string before = Slurp("depot/a,v");
  {
    LbrBatch b;
    ASSERT_EQ("", PutIn(&b, "depot/a", "1.2", "two\n"));
    ASSERT_EQ("", PutIn(&b, "depot/new", "1.1", "new\n"));
  }
  EXPECT_EQ(before, Slurp("depot/a,v"));
  EXPECT_FALSE(Exists("depot/new,v"));
  EXPECT_EQ("a,v\n", Shell("ls -A depot"));
  // The locks went with the batch: the next check-in is not kept waiting.
  EXPECT_EQ("", Put(0, "depot/a", "1.2", "two\n"));
}

TEST_F(Batch, SameArchiveTwiceKeepsBothRevisions) {
  LbrBatch b;
  ASSERT_EQ("", PutIn(&b, "depot/a", "1.1", "one\n"));
  ASSERT_EQ("", PutIn(&b, "depot/a", "1.2", "two\n"));
  Error e;
  b.Flush(&e);
  ASSERT_FALSE(e.Test()) << ErrText(e);
  EXPECT_EQ("one\n", Shell("co -q -ko -p -r1.1 depot/a,v"));
  EXPECT_EQ("two\n", Shell("co -q -ko -p -r1.2 depot/a,v"));
}

TEST_F(Batch, FullBatchFlushesItself) {
  LbrBatch b;
  for (int i = 0; i < LbrBatch::kMaxPending + 3; i++)
    ASSERT_EQ("", PutIn(&b, "depot/f" + std::to_string(i), "1.1", std::to_string(i) + "\n"));
  EXPECT_EQ(3, b.Pending());
  EXPECT_EQ("0\n", Shell("co -q -ko -p -r1.1 depot/f0,v"));
  Error e;
  b.Flush(&e);
  ASSERT_FALSE(e.Test()) << ErrText(e);
  std::string last = std::to_string(LbrBatch::kMaxPending + 2);
  EXPECT_EQ(last + "\n", Shell("co -q -ko -p -r1.1 depot/f" + last + ",v"));
}

TEST_F(Batch, RenameThatFailsIsReportedAndLeavesNoNewText) {
  ASSERT_EQ("", Put(0, "depot/ok", "1.1", "one\n"));
  LbrBatch b;
  ASSERT_EQ("", PutIn(&b, "depot/bad", "1.1", "x\n"));
  ASSERT_EQ("", PutIn(&b, "depot/ok", "1.2", "two\n"));
  // Something took the archive's name meanwhile: a directory, not empty.
  ASSERT_EQ(0, mkdir("depot/bad,v", 0700));
  Spit("depot/bad,v/x", "x");
  Error e;
  b.Flush(&e);
  EXPECT_TRUE(e.Test());
  EXPECT_NE(std::string::npos, ErrText(e).find("depot/bad,v")) << ErrText(e);
  EXPECT_FALSE(Exists("depot/,bad,"));
  EXPECT_FALSE(Exists("depot/,ok,"));
  EXPECT_EQ("one\n", Shell("co -q -ko -p -r1.1 depot/ok,v"));
  // The dropped check-ins were answered as done: the flush before a
  // commit fails too, and so does any check-in after.
  Error again;
  b.Flush(&again);
  EXPECT_TRUE(again.Test());
  EXPECT_EQ("", PutIn(&b, "depot/later", "1.1", "x\n"));
  Error last;
  b.Flush(&last);
  EXPECT_TRUE(last.Test());
  EXPECT_FALSE(Exists("depot/later,v"));
  // The renames run together, so ok's may have been done: a retry of its
  // check-in replaces whatever 1.2 it holds.
  LbrBatch retry;
  ASSERT_EQ("", PutIn(&retry, "depot/ok", "1.2", "retried\n"));
  Error re;
  retry.Flush(&re);
  ASSERT_FALSE(re.Test()) << ErrText(re);
  EXPECT_EQ("retried\n", Shell("co -q -ko -p -r1.2 depot/ok,v"));
  EXPECT_EQ("one\n", Shell("co -q -ko -p -r1.1 depot/ok,v"));
  EXPECT_FALSE(Exists("depot/,ok,"));
}

// A new text whose sync fails is never renamed over its archive: the
// flush fails, every archive holds what it held, no new text stays. A
// directory whose sync fails (the renames done) fails the flush as well.
// A text's sync starts as it is held: the fault is armed before.
TEST_F(Batch, SyncThatFailsFailsTheFlush) {
  std::vector<std::string> files = {"depot/a", "depot/sub/b", "depot/sub/c"};
  for (auto &f : files) ASSERT_EQ("", Put(0, f, "1.1", "one\n"));
  std::string before = Archives(files);
  for (long nth = 1; nth <= 3; nth++) {
    FaultSyncScope fault(nth);
    LbrBatch b;
    for (auto &f : files) ASSERT_EQ("", PutIn(&b, f, "1.2", "two\n"));
    Error e;
    b.Flush(&e);
    EXPECT_TRUE(fault.Fired()) << nth;
    ASSERT_TRUE(e.Test()) << nth;
    EXPECT_NE(std::string::npos, ErrText(e).find("fsync")) << ErrText(e);
    EXPECT_EQ(before, Archives(files)) << nth;
    EXPECT_FALSE(Exists("depot/,a,") || Exists("depot/sub/,b,") || Exists("depot/sub/,c,")) << nth;
  }
  FaultSyncScope fault(4);  // the three texts, then a directory
  LbrBatch b;
  for (auto &f : files) ASSERT_EQ("", PutIn(&b, f, "1.2", "two\n"));
  Error e;
  b.Flush(&e);
  EXPECT_TRUE(fault.Fired());
  EXPECT_TRUE(e.Test());
  Error again;
  b.Flush(&again);
  EXPECT_TRUE(again.Test());
}

TEST_F(Files, ScratchFilesAreReusedAndRemovedWhenDropped) {
  setenv("TEMP", dir.c_str(), 1);
  LbrDropScratch();
  FileSys *a = LbrTakeScratch(FST_BINARY);
  std::string name = a->Name()->Text();
  Error e;
  a->Open(FOM_WRITE, &e);
  a->Write("a long first content", 20, &e);
  a->Close(&e);
  LbrGiveScratch(a);
  EXPECT_TRUE(Exists(name));
  FileSys *b = LbrTakeScratch(FST_BINARY);
  EXPECT_EQ(name, b->Name()->Text());
  b->Open(FOM_WRITE, &e);
  b->Write("short", 5, &e);
  b->Close(&e);
  ASSERT_FALSE(e.Test()) << ErrText(e);
  EXPECT_EQ("short", Slurp(name));
  // Another type, or one taken while the first is out, is another file.
  FileSys *c = LbrTakeScratch(FST_BINARY);
  EXPECT_NE(name, c->Name()->Text());
  LbrGiveScratch(b);
  LbrGiveScratch(c);
  LbrDropScratch();
  EXPECT_FALSE(Exists(name));
  unsetenv("TEMP");
}
