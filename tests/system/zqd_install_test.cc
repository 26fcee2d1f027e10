// cmake --install puts the three programs under the prefix, and they run
// from there, away from the checkout and the build.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "system/zqfixture.h"

namespace {

using zqsys::Result;
using zqsys::ZqServer;

TEST(ZqdInstall, ProgramsRunFromThePrefix) {
  testutil::TempDir prefix;
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TZ=UTC", "HOME=" + prefix.Path()};
  Result r = zqsys::Exec({ZQ_CMAKE_COMMAND, "--install", ZQ_BINARY_DIR, "--prefix", prefix.Path()},
                         env, prefix.Path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string bin = prefix.P("bin");

  r = zqsys::Exec({bin + "/zqd", "-h"}, env, prefix.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.compare(0, 7, "Usage:\n"), 0) << r.out;
  r = zqsys::Exec({bin + "/zqweb", "-h"}, env, prefix.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("zqweb"), std::string::npos) << r.out;

  // The installed zqd works a root and the installed zq talks to a server.
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  r = zqsys::Exec({bin + "/zqd", "-r", s.Root(), "-jd", "-"}, env, prefix.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("@db.user@ @alice@"), std::string::npos) << r.out;
  std::vector<std::string> zqEnv = env;
  zqEnv.push_back("ZQPORT=" + s.Address());
  zqEnv.push_back("ZQUSER=alice");
  r = zqsys::Exec({bin + "/zq", "users"}, zqEnv, prefix.Path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("alice <alice@test>"), std::string::npos) << r.out;
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace
