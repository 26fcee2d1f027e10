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

// The identity of what a descriptor or a path names.
std::pair<dev_t, ino_t> Id(int fd) {
  struct stat st;
  EXPECT_EQ(0, fstat(fd, &st));
  return {st.st_dev, st.st_ino};
}
std::pair<dev_t, ino_t> Id(const std::string &p) {
  struct stat st;
  EXPECT_EQ(0, lstat(p.c_str(), &st)) << p;
  return {st.st_dev, st.st_ino};
}

TEST_F(PathGuardTest, HeldDirOpensPlainWaysAndLeavesTheRestToCheck) {
  guard.Allow(StrRef(dir.P("allowed").c_str()));
  struct Case {
    std::string path;
    std::string dir;  // the directory held, "" for none
    std::string leaf;
  } cases[] = {
      {dir.P("f"), dir.Path(), "f"},
      {dir.P("sub/f"), dir.P("sub"), "f"},
      {dir.P("sub/new/deeper/f"), dir.P("sub/new/deeper"), "f"},  // made on the way
      {dir.P("in/f"), "", ""},  // a link, even one that stays inside
      {dir.P("out/f"), "", ""},
      {dir.P("out/new/f"), "", ""},
      {dir.P("dangling/f"), "", ""},
      {dir.P("sub/../f"), "", ""},
      {dir.P("./f"), "", ""},
      {dir.P("sub//f"), "", ""},
      {dir.P("sub/"), "", ""},
      {dir.Path(), "", ""},
      {dir.Path() + "/", "", ""},
      {dir.Path() + "x/f", "", ""},  // a sibling sharing the prefix
      {outside.P("f"), "", ""},
      {"sub/f", "", ""},  // relative: by name
      {dir.P("allowed"), "", ""},
      {"", "", ""},
  };
  for (auto &c : cases) {
    StrBuf leaf;
    DirRef d = guard.HeldDir(StrRef(c.path.c_str()), &leaf);
    EXPECT_EQ(!c.dir.empty(), d != nullptr) << c.path;
    if (!d || c.dir.empty()) continue;
    EXPECT_EQ(Id(c.dir), Id(d->Fd())) << c.path;
    EXPECT_STREQ(c.leaf.c_str(), leaf.Text()) << c.path;
  }
  EXPECT_FALSE(Exists(outside.P("new")));
  // A directory is opened once, then held.
  StrBuf leaf;
  EXPECT_EQ(guard.HeldDir(StrRef(dir.P("sub/g").c_str()), &leaf),
            guard.HeldDir(StrRef(dir.P("sub/h").c_str()), &leaf));
}

// A directory swapped for a link once held: the held one is used, and
// a link that appears below it is not taken.
TEST_F(PathGuardTest, HeldDirNeverFollowsALinkPlantedLater) {
  StrBuf leaf;
  DirRef held = guard.HeldDir(StrRef(dir.P("sub/f").c_str()), &leaf);
  ASSERT_TRUE(held);
  auto before = Id(dir.P("sub"));
  ASSERT_EQ(0, rename(dir.P("sub").c_str(), dir.P("sub.old").c_str()));
  ASSERT_EQ(0, symlink(outside.Path().c_str(), dir.P("sub").c_str()));
  DirRef again = guard.HeldDir(StrRef(dir.P("sub/f").c_str()), &leaf);
  ASSERT_TRUE(again);
  EXPECT_EQ(before, Id(again->Fd()));
  EXPECT_NE(Id(outside.Path()), Id(again->Fd()));

  ASSERT_EQ(0, symlink(outside.Path().c_str(), dir.P("sub.old/deeper").c_str()));
  EXPECT_FALSE(guard.HeldDir(StrRef(dir.P("sub/deeper/f").c_str()), &leaf));

  // Forgotten, the way is opened afresh: now a link, it is left to Check.
  guard.ForgetDirs();
  EXPECT_FALSE(guard.HeldDir(StrRef(dir.P("sub/f").c_str()), &leaf));
  EXPECT_EQ(0, Check(dir.P("sub/f")));
  // What a holder keeps stays open after the guard lets go.
  EXPECT_EQ(before, Id(held->Fd()));
}

TEST_F(PathGuardTest, HeldDirsGoWithTheRootAndWithARemovedDirectory) {
  StrBuf leaf;
  DirRef a = guard.HeldDir(StrRef(dir.P("x/y/f").c_str()), &leaf);
  ASSERT_TRUE(a);
  // RmDir removes x/y and x; a new x/y is a new directory.
  guard.RmDir(StrRef(dir.P("x/y/f").c_str()));
  ASSERT_FALSE(Exists(dir.P("x")));
  DirRef b = guard.HeldDir(StrRef(dir.P("x/y/f").c_str()), &leaf);
  ASSERT_TRUE(b);
  EXPECT_NE(a, b);
  EXPECT_EQ(Id(dir.P("x/y")), Id(b->Fd()));

  TempDir other;
  StrBuf r(other.Path().c_str());
  guard.SetRoot(r);
  EXPECT_FALSE(guard.HeldDir(StrRef(dir.P("x/y/f").c_str()), &leaf));
  DirRef c = guard.HeldDir(StrRef(other.P("x/y/f").c_str()), &leaf);
  ASSERT_TRUE(c);
  EXPECT_EQ(Id(other.P("x/y")), Id(c->Fd()));
}

}  // namespace
