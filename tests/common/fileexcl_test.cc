// The archive writer's file helpers: the exclusive new-text file, removal
// of emptied directories bounded by a root, and local-time conversion.
#include "fileexcl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

class FileExcl : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zqexcl.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    old = cwd;
    ASSERT_EQ(0, chdir(dir.c_str()));
  }
  void TearDown() override {
    ASSERT_EQ(0, chdir(old.c_str()));
    ASSERT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
  }
  static bool Exists(const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  }
  std::string dir, old;
};

TEST_F(FileExcl, RemovesEmptyDirectoriesBelowTheRootOnly) {
  const struct {
    const char *root;
    const char *gone;  // the directories removed, deepest first
    const char *kept;  // the first one left
  } cases[] = {
      {"d", "d/a/b d/a", "d"},
      {"d/", "d/a/b d/a", "d"},
      {"d/a", "d/a/b", "d/a"},
      {"d/a/b", "", "d/a/b"},
      {"d/a/", "d/a/b", "d/a"},
      // A root that is not above the path removes nothing.
      {"dd", "", "d/a/b"},
      {"d/a/bb", "", "d/a/b"},
      {"", "", "d/a/b"},
      {".", "d/a/b d/a d", "."},
      {"/", "", "d/a/b"},
  };
  for (auto &c : cases) {
    ASSERT_EQ(0, system("mkdir -p d/a/b"));
    FileRmDirBelow(StrRef("d/a/b/file"), StrRef(c.root));
    std::string gone = c.gone;
    size_t p = 0;
    while (p < gone.size()) {
      size_t q = gone.find(' ', p);
      if (q == std::string::npos) q = gone.size();
      EXPECT_FALSE(Exists(gone.substr(p, q - p))) << c.root << ": " << gone.substr(p, q - p);
      p = q + 1;
    }
    EXPECT_TRUE(Exists(c.kept)) << c.root;
    ASSERT_EQ(0, system("rm -rf d"));
  }
  // A directory that is not empty stops the walk.
  ASSERT_EQ(0, system("mkdir -p d/a/b && touch d/a/other"));
  FileRmDirBelow(StrRef("d/a/b/file"), StrRef("d"));
  EXPECT_FALSE(Exists("d/a/b"));
  EXPECT_TRUE(Exists("d/a/other"));
  // Absolute paths are never taken for relative ones below ".".
  std::string abs = dir + "/x/y";
  ASSERT_EQ(0, system("mkdir -p x/y"));
  FileRmDirBelow(StrRef((abs + "/file").c_str()), StrRef("."));
  EXPECT_TRUE(Exists("x/y"));
}

TEST_F(FileExcl, NewFileIsExclusivePrivateAndFollowsNoLink) {
  {
    FileIOExcl f;
    f.Set(StrRef("new"));
    Error e;
    f.Open(FOM_WRITE, &e);
    ASSERT_FALSE(e.Test());
    EXPECT_TRUE(f.Created());
    f.Write("abc", 3, &e);
    f.Sync(&e);
    f.Close(&e);
    EXPECT_FALSE(e.Test());
  }
  struct stat st;
  ASSERT_EQ(0, stat("new", &st));
  EXPECT_EQ(0600, (int)(st.st_mode & 0777));
  EXPECT_EQ(3, (int)st.st_size);

  ASSERT_EQ(0, symlink("target", "link"));
  for (const char *name : {"new", "link"}) {
    FileIOExcl f;
    f.Set(StrRef(name));
    Error e;
    f.Open(FOM_WRITE, &e);
    EXPECT_TRUE(e.Test()) << name;
    EXPECT_FALSE(f.Created()) << name;
  }
  EXPECT_FALSE(Exists("target"));
  ASSERT_EQ(0, stat("new", &st));
  EXPECT_EQ(3, (int)st.st_size);
}

std::string Slurp(const char *p) {
  std::string out;
  FILE *f = fopen(p, "rb");
  if (!f) return "<missing>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// The locked new-text file: what it does with each thing found at its name.
TEST_F(FileExcl, LockedFileReplacesLeftoversOnly) {
  ASSERT_EQ(0, symlink("target", "link"));
  ASSERT_EQ(0, mkfifo("fifo", 0600));
  ASSERT_EQ(0, mkdir("dir", 0700));
  FILE *f = fopen("left", "w");
  fputs("stale", f);
  fclose(f);
  struct Case {
    const char *name;
    bool opens;
  } cases[] = {{"new", true}, {"left", true}, {"link", false}, {"fifo", false}, {"dir", false}};
  for (const Case &c : cases) {
    FileIOExcl x;
    x.Set(StrRef(c.name));
    Error e;
    x.OpenLocked(&e);
    EXPECT_EQ(c.opens, !e.Test()) << c.name;
    EXPECT_EQ(c.opens, x.Created() != 0) << c.name;
    if (!c.opens) continue;
    x.Write("ab", 2, &e);
    x.Close(&e);
    EXPECT_FALSE(e.Test()) << c.name;
    EXPECT_EQ("ab", Slurp(c.name)) << c.name;  // made afresh: nothing stale
  }
  EXPECT_FALSE(Exists("target"));
  EXPECT_TRUE(Exists("fifo") && Exists("dir") && Exists("link"));

  // Delete-on-close goes while the lock is held; afterwards the name is
  // no longer this object's to remove.
  {
    FileIOExcl x;
    x.Set(StrRef("gone"));
    Error e;
    x.OpenLocked(&e);
    x.SetDeleteOnClose();
    x.Close(&e);
    EXPECT_FALSE(Exists("gone"));
    f = fopen("gone", "w");
    fclose(f);
    x.Unlink(nullptr);
    EXPECT_TRUE(Exists("gone"));
  }
}

TEST(LocalTime, SplitAndMakeAgreeAcrossDaylightSaving) {
  const char *saved = getenv("TZ");
  std::string was = saved ? saved : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  for (int32_t t : {0, 1593561600, 1577836800, 1710054000, 1710057600, 2000000000}) {
    int f[6];
    ASSERT_TRUE(LocalTimeSplit(t, f)) << t;
    int32_t back = 0;
    ASSERT_TRUE(LocalTimeMake(f, &back)) << t;
    EXPECT_EQ(t, back) << t;
  }
  if (saved)
    setenv("TZ", was.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace

namespace {

// A leftover that cannot be removed (its directory is not writable) is
// reported, not retried for ever. Run as an ordinary user, since the
// super user may remove it anyway.
TEST_F(FileExcl, LeftoverThatCannotBeRemovedIsAnError) {
  ASSERT_EQ(0, chmod(dir.c_str(), 0777));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(5);  // a writer that loops is killed, and the test fails
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    if (mkdir("ro", 0700) != 0) _exit(3);
    FILE *f = fopen("ro/,f,", "w");
    if (!f) _exit(4);
    fputs("stale", f);
    fclose(f);
    if (chmod("ro", 0500) != 0) _exit(5);
    FileIOExcl x;
    x.Set(StrRef("ro/,f,"));
    Error e;
    x.OpenLocked(&e);
    StrBuf m;
    e.Fmt(&m);
    int ok = e.Test() && strstr(m.Text(), "unlink: ro/,f,: Permission denied") && !x.Created();
    chmod("ro", 0700);
    _exit(ok ? 0 : 6);
  }
  int st = 0;
  ASSERT_EQ(pid, waitpid(pid, &st, 0));
  EXPECT_TRUE(WIFEXITED(st)) << "killed by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  EXPECT_EQ(0, WIFEXITED(st) ? WEXITSTATUS(st) : -1);
}

}  // namespace
