// zqd -m: the RCS metadata dump of archives written by GNU RCS, run as the
// real binary. Names are taken relative to the server root.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testutil.h"

namespace {

using testutil::Slurp;

int Sh(const std::string &cmd) {
  int st = system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class ZqdRcsDump : public testutil::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Sh("cd '" + dir +
                 "' && mkdir root && cd root && printf 'one\\n' > f && "
                 "ci -q -t-desc -mfirst -l f && printf 'one\\ntwo\\n' > f && "
                 "ci -q -msecond f </dev/null"),
              0);
  }

  int Zqd(const std::string &args) {
    return Sh("cd '" + dir +
              "' && env -u ZQROOT -u ZQDEBUG TZ=UTC '" ZQ_BINARY_DIR "/server/zqd' -r root " +
              args + " >out 2>err </dev/null");
  }
  std::string Out() { return Slurp(dir + "/out"); }
  std::string Err() { return Slurp(dir + "/err"); }
};

TEST_F(ZqdRcsDump, NamesWithAndWithoutSuffixGiveTheSameDump) {
  ASSERT_EQ(Zqd("-m f,v"), 0) << Err();
  std::string withSuffix = Out();
  ASSERT_EQ(Zqd("-m f"), 0) << Err();
  EXPECT_EQ(Out(), withSuffix);
  EXPECT_EQ(Err(), "");
  // One change and one revision record per revision, oldest first.
  size_t first = withSuffix.find("@rev@ @//depot/main/f@ 1 ");
  size_t second = withSuffix.find("@rev@ @//depot/main/f@ 2 ");
  ASSERT_NE(first, std::string::npos) << withSuffix;
  ASSERT_NE(second, std::string::npos) << withSuffix;
  EXPECT_LT(first, second);
  EXPECT_NE(withSuffix.find("@1.2@"), std::string::npos);
}

// A failed archive is reported, the others still dumped, and the exit
// status is not 0 once any failed.
TEST_F(ZqdRcsDump, MissingArchiveIsReportedAndTheNextOneStillDumped) {
  EXPECT_EQ(Zqd("-m nosuch f"), 1);
  EXPECT_NE(Err().find("nosuch: metadata dump failed"), std::string::npos) << Err();
  EXPECT_NE(Out().find("@rev@ @//depot/main/f@ 2 "), std::string::npos) << Out();
  EXPECT_EQ(Zqd("-m nosuch alsonot"), 1);
  EXPECT_NE(Err().find("alsonot: metadata dump failed"), std::string::npos) << Err();
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Zqd("-m f f,v"), 0) << Err();
}

// A revision dated after 2038 is dumped with its own time, in the change
// and the revision record alike.
TEST_F(ZqdRcsDump, DatesPast2038KeepTheirValue) {
  ASSERT_EQ(Sh("cd '" + dir +
               "/root' && printf 'later\n' > g && "
               "ci -q -t-desc -mlater '-d2040-06-01 12:00:00' -zUTC g </dev/null"),
            0);
  ASSERT_EQ(Zqd("-m g"), 0) << Err();
  EXPECT_NE(Out().find("@change@ 2222164800 "), std::string::npos) << Out();
  EXPECT_NE(Out().find("@rev@ @//depot/main/g@ 1 1 0 2222164800 "), std::string::npos) << Out();
}

TEST_F(ZqdRcsDump, GnuBranchWithSymbolGivesBranchAndIntegrationRecords) {
  ASSERT_EQ(Sh("cd '" + dir +
               "/root' && co -q -l1.1 f && printf 'side\\n' > f && "
               "ci -q -r1.1.1 -mside f </dev/null && rcs -q -nSIDE:1.1.1 -nREL:1.2 f,v"),
            0);
  ASSERT_EQ(Zqd("-m f"), 0) << Err();
  std::string out = Out();
  EXPECT_EQ(Err(), "");
  for (const char *want : {
           "@rev@ @//depot/SIDE/f@ 1 0 3 ",  // the branch point opens the line
           "@rev@ @//depot/SIDE/f@ 2 1 1 ",  // 1.1.1.1, newest of its line
           "@label@ @REL@ @//REL/main/f@ @//depot/main/f@ 2 ",
           "@integ@ @//depot/SIDE/f@ @//depot/main/f@ 0 1 1 2 1 1 0 \n",
           "@integ@ @//depot/main/f@ @//depot/SIDE/f@ 0 1 1 3 1 1 0 \n",
       })
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  // A change line ends with its log, as stored, without a blank; its
  // revision line follows.
  EXPECT_NE(out.find(" @side\n@\n@rev@ @//depot/SIDE/f@ 2 "), std::string::npos) << out;
}

}  // namespace
