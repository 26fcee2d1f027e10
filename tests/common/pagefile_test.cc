/*
 * Checks a page file against a real file system: creation mode, offsets past 4 GB, truncation,
 * errors under injected faults, and a lock handed between processes. An Error is carried from call
 * to call, so after an expected failure it is cleared before the next check. Where a test forks,
 * the child reports through its exit status, because a failed assertion there would not reach the
 * parent.
 */
#include "pagefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "faultsim.h"
#include "testutil.h"

namespace {

// A file in a scratch directory that goes with the test.
struct TempFile {
  testutil::TempDir dir;
  // Built from dir, so dir has to stay declared above it: members are initialised in declaration
  // order.
  std::string path = dir.P("f");
  const char *c_str() const { return path.c_str(); }
};

TEST(PageFile, CreatesPrivateFileAndReadsShortAtEnd) {
  TempFile p;
  Error e;
  PageFile f;
  ASSERT_EQ(f.Open(p.c_str(), 1, 1, "open", &e), 0);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(f.IsRegular());
  ASSERT_EQ(f.WriteAt(5000000000LL, "abc", 3, &e), 0);  // past 4 GB
  EXPECT_EQ(f.Size(&e), 5000000003LL);
  char buf[8];
  // Three bytes start at 5000000000, so a read of 8 from one byte further finds only two.
  EXPECT_EQ(f.ReadAt(5000000001LL, buf, 8, &e), 2);
  EXPECT_EQ(std::string(buf, 2), "bc");
  ASSERT_EQ(f.Truncate(10, &e), 0);
  EXPECT_EQ(f.Size(&e), 10);
  EXPECT_EQ(f.Sync(&e), 0);
  EXPECT_FALSE(e.Test());
}

// A strict umask must not leave a new table without its owner's write bit.
TEST(PageFile, NewFileIsPrivateWhateverTheUmask) {
  TempFile p;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The umask belongs to the whole process, hence the fork. It would cut 0600 down to 0400, so
    // the expected 0600 cannot come from the creation mode alone.
    umask(0277);
    Error e;
    PageFile f;
    int bad = f.Open(p.c_str(), 1, 1, "open", &e);
    f.Close();
    struct stat st;
    bad |= stat(p.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600;
    bad |= f.Open(p.c_str(), 1, 0, "open", &e);  // writable again next time
    _exit(bad || e.Test() ? 1 : 0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // An existing file keeps the mode it has.
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  Error e;
  PageFile f;
  ASSERT_EQ(f.Open(p.c_str(), 1, 1, "open", &e), 0);
  struct stat sb;
  ASSERT_EQ(stat(p.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0640u);
}

TEST(PageFile, MissingFileAndInjectedFailures) {
  Error e;
  PageFile f;
  EXPECT_EQ(f.Open("/nonexistent/dir/f", 0, 0, "dbopen", &e), 1);
  EXPECT_TRUE(e.CheckId(ErrSys::Sys));
  StrBuf msg;
  e.Fmt(&msg);
  EXPECT_NE(std::string(msg.Text()).find("dbopen: /nonexistent/dir/f:"), std::string::npos);

  e.Clear();
  TempFile p;
  ASSERT_EQ(f.Open(p.c_str(), 1, 1, "open", &e), 0);
  {
    // The count picks the call that fails: the first write passes, the second does not.
    FaultScope fault(2, FK_FAIL);
    EXPECT_EQ(f.WriteAt(0, "1234", 4, &e), 0);
    EXPECT_EQ(f.WriteAt(0, "5678", 4, &e), 1);
    EXPECT_TRUE(e.Test());
    e.Clear();
    EXPECT_EQ(f.WriteAt(0, "5678", 4, &e), 0);  // a failure fires once
  }
  char buf[4];
  {
    FaultScope fault(1, FK_SHORT);  // retried: the page is whole
    EXPECT_EQ(f.WriteAt(0, "abcd", 4, &e), 0);
    EXPECT_TRUE(fault.Fired());
    EXPECT_EQ(f.ReadAt(0, buf, 4, &e), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
  }
  {
    // Two of the four bytes fit, so "wx" lands over "abcd" and leaves "wxcd". Unlike FK_FAIL, this
    // fault also stops the next write.
    FaultScope fault(1, FK_FULL);  // what fitted is stored, then no more
    EXPECT_EQ(f.WriteAt(0, "wxyz", 4, &e), 1);
    EXPECT_TRUE(e.Test());
    e.Clear();
    EXPECT_EQ(f.WriteAt(8, "more", 4, &e), 1);
    e.Clear();
    EXPECT_EQ(f.ReadAt(0, buf, 4, &e), 4);
    EXPECT_EQ(std::string(buf, 4), "wxcd");
  }
  EXPECT_EQ(f.WriteAt(0, "wxyz", 4, &e), 0);  // disarmed with the scope
}

TEST(PageFile, LockPassesToAnotherProcessOnUnlock) {
  TempFile p;
  Error e;
  PageFile f;
  ASSERT_EQ(f.Open(p.c_str(), 1, 1, "open", &e), 0);
  ASSERT_EQ(f.Lock(2, &e), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Error ce;
    PageFile g;
    g.Open(p.c_str(), 1, 0, "open", &ce);
    g.Lock(1, &ce);  // blocks until the parent unlocks
    char c = 'x';
    _exit(write(fds[1], &c, 1) == 1 ? 0 : 1);
  }
  // With the parent's write end closed, a child that dies early makes the read below return 0
  // instead of hanging.
  close(fds[1]);
  ASSERT_EQ(f.WriteAt(0, "locked", 6, &e), 0);
  ASSERT_EQ(f.Lock(0, &e), 0);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(fds[0]);
}

}  // namespace
