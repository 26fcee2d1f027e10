// The workspace boundary for paths that come from the server.

#include "pathguard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/fakeserver.h"

namespace {

class PathGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir / "sub").c_str(), 0755);
    WriteFileText(outside / "secret", "x");
    symlink(outside.path.c_str(), (dir / "out").c_str());
    symlink((dir / "sub").c_str(), (dir / "in").c_str());
    symlink((outside / "secret").c_str(), (dir / "leak").c_str());
    symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str());
    StrBuf r(dir.path.c_str());
    guard.SetRoot(r);
  }
  int Check(const std::string &p, int followLast = 0) {
    Error e;
    int ok = guard.Check(StrRef(p.c_str()), followLast, &e);
    EXPECT_EQ(ok == 0, e.Test() != 0) << p;
    return ok;
  }

  TempDir dir;
  TempDir outside;
  PathGuard guard;
};

TEST_F(PathGuardTest, InsideAndOutside) {
  struct Case {
    std::string path;
    int follow;
    int ok;
  } cases[] = {
      {dir / "f", 0, 1},
      {dir / "sub/new/deeper/f", 0, 1},  // parents that do not exist yet
      {dir.path, 0, 1},
      {dir.path + "/", 0, 1},
      {dir / "in/f", 0, 1},  // a link that stays inside
      {dir / "leak", 0, 1},  // the link itself may be replaced or removed
      {dir / "leak", 1, 0},  // but not followed
      {dir / "dangling", 0, 1},
      {dir / "dangling", 1, 0},
      {dir / "dangling/f", 0, 0},  // below a link to nowhere
      {dir / "out/secret", 0, 0},  // a linked directory outside
      {dir / "out/new/f", 0, 0},
      {outside / "secret", 0, 0},
      {dir.path + "x/f", 0, 0},  // a sibling sharing the prefix
      {dir / "sub/../f", 0, 0},
      {dir / "..", 0, 0},
      {"../f", 0, 0},
      {"/", 0, 0},
      {"", 0, 0},
  };
  for (auto &c : cases) EXPECT_EQ(c.ok, Check(c.path, c.follow)) << c.path << " " << c.follow;
}

TEST_F(PathGuardTest, RootIsResolvedAndAllowedPathsPass) {
  std::string alias = outside / "alias";
  symlink(dir.path.c_str(), alias.c_str());
  StrBuf r(alias.c_str());
  guard.SetRoot(r);
  EXPECT_EQ(1, Check(dir / "f"));
  EXPECT_EQ(1, Check(alias + "/f"));
  EXPECT_EQ(0, Check(outside / "f"));
  guard.Allow(StrRef((outside / "f").c_str()));
  EXPECT_EQ(1, Check(outside / "f"));
  EXPECT_EQ(0, Check(outside / "g"));

  PathGuard none;
  Error e;
  EXPECT_EQ(0, none.Check(StrRef((dir / "f").c_str()), 0, &e));
}

TEST_F(PathGuardTest, RmDirStopsBelowTheRoot) {
  std::string deep = dir / "a/b/c";
  ASSERT_EQ(0, system(("mkdir -p " + deep).c_str()));
  mkdir((dir / "a/keep").c_str(), 0755);
  guard.RmDir(StrRef((deep + "/file").c_str()));
  EXPECT_FALSE(Exists(dir / "a/b"));
  EXPECT_TRUE(Exists(dir / "a/keep"));

  // A root left empty stays.
  TempDir root;
  ASSERT_EQ(0, system(("mkdir -p " + root / "x/y").c_str()));
  PathGuard g;
  StrBuf r(root.path.c_str());
  g.SetRoot(r);
  g.RmDir(StrRef((root / "x/y/file").c_str()));
  EXPECT_FALSE(Exists(root / "x"));
  EXPECT_TRUE(Exists(root.path));

  // Directories outside the root are never touched.
  mkdir((outside / "empty").c_str(), 0755);
  guard.RmDir(StrRef((outside / "empty/file").c_str()));
  EXPECT_TRUE(Exists(outside / "empty"));
}

}  // namespace
