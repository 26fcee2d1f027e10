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
    mkdir(dir.P("sub").c_str(), 0755);
    Spit(outside.P("secret"), "x");
    symlink(outside.Path().c_str(), dir.P("out").c_str());
    symlink(dir.P("sub").c_str(), dir.P("in").c_str());
    symlink(outside.P("secret").c_str(), dir.P("leak").c_str());
    symlink(dir.P("nowhere").c_str(), dir.P("dangling").c_str());
    StrBuf r(dir.Path().c_str());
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
  symlink(dir.Path().c_str(), dir.P("self").c_str());
  const int F = PathGuard::kFollowLast, R = PathGuard::kRootToo;
  std::string deep = dir.Path(), longName = dir.P(std::string(5000, 'n'));
  while (deep.size() + 2 < PATH_MAX) deep += "/d";  // as deep as the system allows
  struct Case {
    std::string path;
    int flags;
    int ok;
  } cases[] = {
      {dir.P("f"), 0, 1},
      {dir.P("sub/new/deeper/f"), 0, 1},  // parents that do not exist yet
      {dir.P("sub"), 0, 1},
      {dir.Path(), 0, 0},  // the root itself only where allowed
      {dir.Path() + "/", 0, 0},
      {dir.Path(), R, 1},
      {dir.Path() + "/", F | R, 1},
      {dir.P("self"), 0, 1},  // a link to the root, as a link
      {dir.P("self"), F, 0},  // followed, it is the root
      {dir.P("self"), F | R, 1},
      {dir.P("in/f"), 0, 1},  // a link that stays inside
      {dir.P("leak"), 0, 1},  // the link itself may be replaced or removed
      {dir.P("leak"), F, 0},  // but not followed
      {dir.P("dangling"), 0, 1},
      {dir.P("dangling"), F, 0},
      {dir.P("dangling/f"), 0, 0},  // below a link to nowhere
      {dir.P("out/secret"), 0, 0},  // a linked directory outside
      {dir.P("out/new/f"), 0, 0},
      {outside.P("secret"), 0, 0},
      {dir.Path() + "x/f", 0, 0},  // a sibling sharing the prefix
      {dir.P("sub/../f"), 0, 0},
      {dir.P(".."), 0, 0},
      {dir.P("."), R, 0},
      {dir.P("./f"), 0, 0},
      {dir.P("sub/."), 0, 0},
      {dir.P(".hidden"), 0, 1},
      {dir.P("..f"), 0, 1},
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
  std::string alias = outside.P("alias");
  symlink(dir.Path().c_str(), alias.c_str());
  StrBuf r(alias.c_str());
  guard.SetRoot(r);
  EXPECT_EQ(1, Check(dir.P("f")));
  EXPECT_EQ(1, Check(alias + "/f"));
  EXPECT_EQ(0, Check(outside.P("f")));
  guard.Allow(StrRef(outside.P("f").c_str()));
  EXPECT_EQ(1, Check(outside.P("f")));
  EXPECT_EQ(0, Check(outside.P("g")));

  PathGuard none;
  Error e;
  EXPECT_EQ(0, none.Check(StrRef(dir.P("f").c_str()), 0, &e));
}

TEST_F(PathGuardTest, RmDirStopsBelowTheRoot) {
  std::string deep = dir.P("a/b/c");
  ASSERT_EQ(0, system(("mkdir -p " + deep).c_str()));
  mkdir(dir.P("a/keep").c_str(), 0755);
  guard.RmDir(StrRef((deep + "/file").c_str()));
  EXPECT_FALSE(Exists(dir.P("a/b")));
  EXPECT_TRUE(Exists(dir.P("a/keep")));

  // A root left empty stays.
  TempDir root;
  ASSERT_EQ(0, system(("mkdir -p " + root.P("x/y")).c_str()));
  PathGuard g;
  StrBuf r(root.Path().c_str());
  g.SetRoot(r);
  g.RmDir(StrRef(root.P("x/y/file").c_str()));
  EXPECT_FALSE(Exists(root.P("x")));
  EXPECT_TRUE(Exists(root.Path()));

  // Directories outside the root are never touched.
  mkdir(outside.P("empty").c_str(), 0755);
  guard.RmDir(StrRef(outside.P("empty/file").c_str()));
  EXPECT_TRUE(Exists(outside.P("empty")));
}

}  // namespace
