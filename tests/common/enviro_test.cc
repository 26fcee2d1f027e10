/*
 * Checks how Enviro resolves a variable from three sources, in rising order of strength: the
 * process environment, a config file found by Config, and a value given to Update. The tests write
 * config files into a small directory tree, then look at the values, their reported source and
 * what Print, List and SaveConfig put out. An Enviro remembers what it has looked up, so tests
 * start a new one after changing the environment or the files. HostEnv is checked on its own
 * against the environment and system calls.
 */
#include "enviro.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testutil.h"

namespace {

using testutil::Slurp;

// The tree is a/b/c with a/sib beside a/b, so a search upward from a/b/c passes a/b and a but not
// a/sib.
class EnviroTest : public testutil::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(P("a").c_str(), 0755), 0);
    for (const char *d : {"a/b", "a/b/c", "a/sib"}) ASSERT_EQ(mkdir(P(d).c_str(), 0755), 0);
    // A relative name makes Config try it in the starting directory and then in the parents.
    setenv("ZQCONFIG", ".zqconfig", 1);
    unsetenv("ZQPORT");
    unsetenv("ZQPASSWD");
  }
  void TearDown() override {
    unsetenv("ZQCONFIG");
    unsetenv("ZQPORT");
  }
  // The default mode leaves group and others without write permission, which Config requires
  // before it reads a file.
  static void Spit(const std::string &path, const std::string &data, mode_t mode = 0644) {
    testutil::Spit(path, data, mode);
  }
};

TEST_F(EnviroTest, LookupAndCache) {
  setenv("ZQPORT", "", 1);
  Enviro env;
  // A variable set to nothing reads as null, yet its type still says it came from the environment.
  EXPECT_EQ(env.Get("ZQPORT"), nullptr);
  EXPECT_EQ(env.GetType("ZQPORT"), ENV_ENVIRON);
  EXPECT_EQ(env.Get("ZQNOSUCH"), nullptr);
  EXPECT_EQ(env.GetType("ZQNOSUCH"), ENV_UNSET);
  setenv("ZQNOSUCH", "late", 1);
  EXPECT_EQ(env.Get("ZQNOSUCH"), nullptr);  // cached
  unsetenv("ZQNOSUCH");
  env.Update("ZQUSER", "bob");
  EXPECT_STREQ(env.Get("ZQUSER"), "bob");
  EXPECT_EQ(env.GetType("ZQUSER"), ENV_UPDATE);
}

TEST_F(EnviroTest, ConfigFoundUpwardNotSideways) {
  setenv("ZQPORT", "env:1", 1);
  // The value is split off at the first equals sign, so ZQUSER becomes "a=b". The line without one
  // is passed over, and the CR before the newline is not part of ZQCLIENT.
  Spit(P("a/.zqconfig"), "ZQPORT=cfghost:1666\nZQUSER=a=b\nno equals here\nZQCLIENT=ws\r\n");
  Spit(P("a/sib/.zqconfig"), "ZQPORT=sibling:1\n");
  Enviro env;
  // This lookup caches the environment's value, so the check after Config also shows that a config
  // entry replaces a cached one.
  EXPECT_STREQ(env.Get("ZQPORT"), "env:1");
  env.Config(StrRef(P("a/b/c").c_str()));
  EXPECT_STREQ(env.Get("ZQPORT"), "cfghost:1666");
  EXPECT_EQ(env.GetType("ZQPORT"), ENV_CONFIG);
  EXPECT_STREQ(env.Get("ZQUSER"), "a=b");
  EXPECT_STREQ(env.Get("ZQCLIENT"), "ws");
  env.Update("ZQPORT", "cmdline:2");
  EXPECT_STREQ(env.Get("ZQPORT"), "cmdline:2");

  // A file in a sibling directory is never found.
  unlink(P("a/.zqconfig").c_str());
  Enviro none;
  none.Config(StrRef(P("a/b/c").c_str()));
  EXPECT_STREQ(none.Get("ZQPORT"), "env:1");
}

TEST_F(EnviroTest, LongLinesStayWhole) {
  // The name and equals sign take 7 characters, and 7 + 4089 fills 4096 exactly, leaving the
  // newline for the next piece.
  const std::string exact = "ZQDIFF=" + std::string(4096 - 7, 'x');  // one full piece
  // With "ZQEDITOR=" this line has 9 + 5000 + 11 = 5020 characters, more than one piece. The
  // assignment at its tail must stay part of the value and not set ZQUSER.
  const std::string longValue = std::string(5000, 'y') + "ZQUSER=evil";
  Spit(P(".zqconfig"), exact + "\nZQEDITOR=" + longValue + "\r\nZQPORT=p:1\n");
  unsetenv("ZQUSER");
  Enviro env;
  env.Config(StrRef(dir.c_str()));
  EXPECT_EQ(std::string(env.Get("ZQDIFF")), exact.substr(7));
  EXPECT_EQ(std::string(env.Get("ZQEDITOR")), longValue);
  EXPECT_STREQ(env.Get("ZQPORT"), "p:1");
  EXPECT_EQ(env.Get("ZQUSER"), nullptr);
}

TEST_F(EnviroTest, PrintAndListMaskThePassword) {
  Spit(P(".zqconfig"), "ZQPORT=h:1\nZQPASSWD=hunter2\n");
  // The config file's password outranks this one, hence the "(config)" mark expected on the masked
  // line.
  setenv("ZQPASSWD", "fromenv", 1);
  Enviro env;
  env.Config(StrRef(dir.c_str()));
  env.Update("ZQUSER", "u");
  ::testing::internal::CaptureStdout();
  env.Print("ZQPORT");
  env.Print("ZQUSER");  // updated: not printed
  env.List();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("hunter2"), std::string::npos);
  EXPECT_NE(out.find("ZQPORT=h:1 (config)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ZQPASSWD=******** (config)\n"), std::string::npos) << out;
  // Values from the environment carry no source mark.
  EXPECT_NE(out.find("ZQCONFIG=.zqconfig\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("ZQUSER"), std::string::npos) << out;
  unsetenv("ZQPASSWD");
}

TEST_F(EnviroTest, UnsafeConfigFilesAreSkipped) {
  Spit(P("a/.zqconfig"), "ZQPORT=good:1\n");
  // A file that others can write is skipped, and the search goes on to the parent, where
  // a/.zqconfig supplies "good:1".
  Spit(P("a/b/.zqconfig"), "ZQPORT=rsh:evil\n", 0666);
  // Only root can give a file away; others test the writable case alone.
  if (geteuid() == 0) {
    Spit(P("a/b/c/.zqconfig"), "ZQPORT=rsh:evil2\n");
    ASSERT_EQ(chown(P("a/b/c/.zqconfig").c_str(), 12345, 12345), 0);
  }
  Enviro env;
  ::testing::internal::CaptureStderr();
  env.Config(StrRef(P("a/b/c").c_str()));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(env.Get("ZQPORT"), "good:1");
  if (geteuid() == 0) {
    EXPECT_NE(log.find("Ignoring configuration file " + P("a/b/c/.zqconfig")), std::string::npos)
        << log;
  }
  EXPECT_NE(log.find("Ignoring configuration file " + P("a/b/.zqconfig")), std::string::npos);

  // An absolute name is one file, looked at (and warned about) once.
  setenv("ZQCONFIG", P("a/b/.zqconfig").c_str(), 1);
  Enviro abs;
  ::testing::internal::CaptureStderr();
  abs.Config(StrRef(P("a/b/c").c_str()));
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(abs.Get("ZQPORT"), nullptr);
  // The first and last match being the same means at most one warning; the next check rules out
  // none.
  EXPECT_EQ(log.find("Ignoring"), log.rfind("Ignoring")) << log;
  EXPECT_NE(log.find("Ignoring"), std::string::npos);
}

TEST_F(EnviroTest, SaveAndSaveConfig) {
  Enviro env;
  Error e;
  const char *vars[] = {"ZQPORT", "ZQUSER", nullptr};
  env.Save(vars, &e);
  ASSERT_TRUE(e.CheckId(ErrEnviro::NoUnixReg));
  StrBuf m;
  e.Fmt(&m);
  EXPECT_STREQ(m.Text(), "Can't set registry on UNIX.\n");
  // Save left its error in e, which would make the later checks of e.Test() fail.
  e.Clear();

  env.Update("ZQPORT", "h:1");
  env.SaveConfig(vars, &e, StrRef(dir.c_str()));
  ASSERT_FALSE(e.Test());
  // A listed variable without a value is still written, with nothing after the equals sign.
  EXPECT_EQ(Slurp(P(".zqconfig")), "ZQPORT=h:1\nZQUSER=\n");

  env.Update("ZQPASSWD", "s3cret");
  const char *withPass[] = {"ZQPORT", "ZQPASSWD", nullptr};
  env.SaveConfig(withPass, &e, StrRef(dir.c_str()));
  ASSERT_FALSE(e.Test());
  struct stat st;
  ASSERT_EQ(stat(P(".zqconfig").c_str(), &st), 0);
  // The file already exists from the save above, so the private mode must also hold when it is
  // rewritten with a password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  unsetenv("ZQCONFIG");
  Enviro bare;
  bare.SaveConfig(vars, &e, StrRef(dir.c_str()));
  EXPECT_TRUE(e.CheckId(ErrEnviro::NoZQConfig));
}

TEST(HostEnvTest, Facts) {
  const char *old = getenv("PWD");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("PWD", "/not/the/real/one", 1);
  StrBuf b;
  EXPECT_TRUE(HostEnv::GetCwd(b));
  // GetCwd takes PWD as it stands, even when it names another directory, and asks the system only
  // when PWD is unset.
  EXPECT_STREQ(b.Text(), "/not/the/real/one");
  unsetenv("PWD");
  EXPECT_TRUE(HostEnv::GetCwd(b));
  char real[4096];
  ASSERT_NE(getcwd(real, sizeof real), nullptr);
  if (strlen(real) < 256) {
    EXPECT_STREQ(b.Text(), real);
  }
  if (old) setenv("PWD", saved.c_str(), 1);

  EXPECT_TRUE(HostEnv::GetHost(b));
  EXPECT_GT(b.Length(), 0);
  const char *oldUser = getenv("USER");
  std::string savedUser = oldUser ? oldUser : "";
  setenv("USER", "someone", 1);
  EXPECT_TRUE(HostEnv::GetUser(b));
  EXPECT_STREQ(b.Text(), "someone");
  if (oldUser) {
    setenv("USER", savedUser.c_str(), 1);
  } else {
    unsetenv("USER");
  }
  int uid = -1;
  if (HostEnv::GetUid(uid)) {
    EXPECT_EQ(uid, (int)getuid());
  }
}

}  // namespace
