#include "faultsim.h"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "filesys.h"
#include "pagefile.h"
#include "testutil.h"

namespace {

using testutil::Slurp;

class FaultSimTest : public testutil::TempDirTest {
 protected:
  // Writes "aaaa", "bbbb", "cccc" with one write call each; answers the
  // results, each followed by a blank ("4 -1io ...").
  std::string ThreeWrites(int fd) {
    std::string r;
    for (const char *s : {"aaaa", "bbbb", "cccc"}) {
      errno = 0;
      ssize_t n = FaultSim::Write(fd, s, 4);
      r += std::to_string(n) + (n < 0 ? (errno == ENOSPC ? "nospc" : "io") : "") + " ";
    }
    return r;
  }
};

// Each kind as a table: what the three writes answer and what they leave.
TEST_F(FaultSimTest, KindsAtTheSecondWrite) {
  struct Case {
    FaultKind kind;
    const char *answers;
    const char *stored;
  } cases[] = {
      {FK_NONE, "4 4 4 ", "aaaabbbbcccc"},
      {FK_FAIL, "4 -1io 4 ", "aaaacccc"},
      {FK_SHORT, "4 2 4 ", "aaaabbcccc"},
      {FK_FULL, "4 2 -1nospc ", "aaaabb"},
  };
  for (const Case &c : cases) {
    std::string path = P("f");
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    {
      FaultScope f(2, c.kind);
      EXPECT_EQ(ThreeWrites(fd), c.answers) << c.kind;
      EXPECT_EQ(f.Fired(), c.kind != FK_NONE) << c.kind;
    }
    // Disarmed with the scope, even a full disk.
    EXPECT_EQ(FaultSim::Write(fd, "z", 1), 1);
    close(fd);
    EXPECT_EQ(Slurp(path), std::string(c.stored) + "z") << c.kind;
  }
}

TEST_F(FaultSimTest, CountsEveryWriteAndNestedScopesRestore) {
  int fd = open(P("f").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  long w0 = FaultSim::Writes();
  {
    FaultScope outer(3, FK_FAIL);
    EXPECT_EQ(FaultSim::Write(fd, "a", 1), 1);
    {
      FaultScope inner(1, FK_SHORT);
      EXPECT_EQ(FaultSim::Write(fd, "bb", 2), 1);
      EXPECT_TRUE(inner.Fired());
    }
    // The outer plan goes on where it was: its third write fails.
    EXPECT_FALSE(outer.Fired());
    EXPECT_EQ(FaultSim::Write(fd, "c", 1), 1);
    EXPECT_EQ(FaultSim::Write(fd, "d", 1), -1);
    EXPECT_TRUE(outer.Fired());
  }
  EXPECT_EQ(FaultSim::Writes() - w0, 4);
  close(fd);
}

// An ASSERT that returns from the middle of a test leaves nothing armed.
void ArmAndBail(int *reached) {
  FaultScope f(1, FK_FULL);
  ASSERT_TRUE(false) << "expected failure";
  *reached = 1;
}

TEST_F(FaultSimTest, EarlyReturnDisarms) {
  int reached = 0;
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter quiet(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    ArmAndBail(&reached);
  }
  EXPECT_EQ(failures.size(), 1);
  EXPECT_EQ(reached, 0);
  int fd = open(P("f").c_str(), O_WRONLY | O_CREAT, 0600);
  EXPECT_EQ(FaultSim::Write(fd, "abc", 3), 3);
  close(fd);
}

// File writes and page writes consult the same plan and the same count.
TEST_F(FaultSimTest, FilesAndPagesShareThePlan) {
  PageFile pf;
  Error e;
  ASSERT_EQ(pf.Open(P("pages").c_str(), 1, 1, "open", &e), 0);
  std::unique_ptr<FileSys> f(FileSys::Create(FST_BINARY));
  f->Set(P("file").c_str());
  f->Open(FOM_WRITE, &e);
  ASSERT_FALSE(e.Test());
  {
    FaultScope fault(2, FK_FULL);
    EXPECT_EQ(pf.WriteAt(0, "page", 4, &e), 0);
    f->Write("file", 4, &e);
    EXPECT_TRUE(e.Test());
    e.Clear();
    EXPECT_EQ(pf.WriteAt(4, "more", 4, &e), 1);
    EXPECT_NE(testutil::ErrText(e).find("No space left on device"), std::string::npos)
        << testutil::ErrText(e);
    e.Clear();
  }
  f->Close(&e);
  EXPECT_EQ(Slurp(P("file")), "fi");
  EXPECT_EQ(Slurp(P("pages")), "page");
}

// A killed writer: the armed write never happens, or (torn) half of it.
TEST_F(FaultSimTest, KillAndTornWriteEndTheProcess) {
  for (FaultKind k : {FK_KILL, FK_TORN}) {
    std::string path = P("k");
    unlink(path.c_str());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
      FaultScope f(2, k);
      FaultSim::Write(fd, "1234", 4);
      FaultSim::Write(fd, "5678", 4);
      FaultSim::Write(fd, "9abc", 4);
      _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(st)) << k;
    EXPECT_EQ(WTERMSIG(st), SIGKILL);
    EXPECT_EQ(Slurp(path), k == FK_KILL ? "1234" : "123456");
  }
}

}  // namespace
