// The workspace boundary for paths that come from the server.

#include "pathguard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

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
  int Check(const std::string &p, int flags = 0) {
    Error e;
    int ok = guard.Check(StrRef(p.data(), (int)p.size()), flags, &e);
    EXPECT_EQ(ok == 0, e.Test() != 0) << p;
    return ok;
  }

  TempDir dir;
  TempDir outside;
  PathGuard guard;
};

TEST_F(PathGuardTest, InsideAndOutside) {
  symlink(dir.path.c_str(), (dir / "self").c_str());
  const int F = PathGuard::kFollowLast, R = PathGuard::kRootToo;
  std::string deep = dir.path, longName = dir / std::string(5000, 'n');
  while (deep.size() + 2 < PATH_MAX) deep += "/d";  // as deep as the system allows
  struct Case {
    std::string path;
    int flags;
    int ok;
  } cases[] = {
      {dir / "f", 0, 1},
      {dir / "sub/new/deeper/f", 0, 1},  // parents that do not exist yet
      {dir / "sub", 0, 1},
      {dir.path, 0, 0},  // the root itself only where allowed
      {dir.path + "/", 0, 0},
      {dir.path, R, 1},
      {dir.path + "/", F | R, 1},
      {dir / "self", 0, 1},  // a link to the root, as a link
      {dir / "self", F, 0},  // followed, it is the root
      {dir / "self", F | R, 1},
      {dir / "in/f", 0, 1},  // a link that stays inside
      {dir / "leak", 0, 1},  // the link itself may be replaced or removed
      {dir / "leak", F, 0},  // but not followed
      {dir / "dangling", 0, 1},
      {dir / "dangling", F, 0},
      {dir / "dangling/f", 0, 0},  // below a link to nowhere
      {dir / "out/secret", 0, 0},  // a linked directory outside
      {dir / "out/new/f", 0, 0},
      {outside / "secret", 0, 0},
      {dir.path + "x/f", 0, 0},  // a sibling sharing the prefix
      {dir / "sub/../f", 0, 0},
      {dir / "..", 0, 0},
      {dir / ".", R, 0},
      {dir / "./f", 0, 0},
      {dir / "sub/.", 0, 0},
      {dir / ".hidden", 0, 1},
      {dir / "..f", 0, 1},
      {"../f", 0, 0},
      {"/", 0, 0},
      {"", 0, 0},
      {deep, 0, 1},
      {deep + "/d", 0, 0},  // one step too long
      {longName, 0, 0},
  };
  for (auto &c : cases)
    EXPECT_EQ(c.ok, Check(c.path, c.flags)) << c.path.substr(0, 200) << " " << c.flags;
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
