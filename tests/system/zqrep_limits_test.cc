// The reports at the maximum-results boundary, and their empty-result
// warnings as text below client level 7 and marshalled from it on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/zqrep_fixture.h"

namespace {

using namespace zqrep;
using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

// This is 2023/11/14 22:13:20 UTC, the date expected in the changes output below.
const long kT = 1700000000;

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// Three files, one change each; alice's group allows `most` results.
ServerOptions Rows(int most) {
  ServerOptions o;
  // File fN is added by change N, so files, fstat and changes each have exactly three results to
  // count against the limit.
  for (int i = 1; i <= 3; i++)
    o.rows += ChangeRows(i, "alice-ws", "alice", kT, 1, "c\n") +
              RevRows("//depot/f" + N(i), 1, 0, 0, i, kT);
  o.rows += CounterRow("change", 3) + "pv 2 @db.group@ @alice@ @small@ 0 " + N(most) + " \n";
  return o;
}

TEST(ZqrepLimits, MaximumResultsBoundary) {
  const std::string tooLarge = "Request too large (over 2); see 'zq help maxresults'.";
  {
    // Three results under a limit of 3 must pass. The block ends this server before the one with
    // the lower limit is started.
    ZqServer s(Rows(3));
    ASSERT_TRUE(s.Started()) << s.Err();
    for (auto args :
         {std::vector<std::string>{"files", "//depot/..."}, std::vector<std::string>{"changes"}}) {
      Result r = s.Zq("alice", args);
      EXPECT_EQ(r.status, 0) << args[0] << r.err;
      EXPECT_FALSE(Has(r.err, "Request too large")) << args[0] << r.err;
    }
    EXPECT_EQ(Stats(Tagged(s, "alice", "user-fstat", {"//depot/..."})).size(), 3u);
    EXPECT_EQ(s.Stop(), 0);
  }
  ZqServer s(Rows(2));
  ASSERT_TRUE(s.Started()) << s.Err();
  Result files = s.Zq("alice", {"files", "//depot/..."});
  // A refused request prints nothing, not even the two results that would fit.
  EXPECT_EQ(files.out, "");
  EXPECT_TRUE(Has(files.err, tooLarge)) << files.err;
  Result changes = s.Zq("alice", {"changes"});
  EXPECT_TRUE(Has(changes.err, tooLarge)) << changes.err;
  auto fstat = Tagged(s, "alice", "user-fstat", {"//depot/..."});
  EXPECT_TRUE(Stats(fstat).empty());
  bool refused = false;
  // A tagged client gets the refusal as the "data" variable of some line. For lines without it
  // operator[] gives "", in which the text is not found.
  for (auto &l : fstat) refused = refused || Has(Vars(l)["data"], tooLarge);
  EXPECT_TRUE(refused);
  // bob has no such limit.
  EXPECT_EQ(s.Zq("bob", {"files", "//depot/..."}).status, 0);
  // -m is a count of its own, below the limit.
  EXPECT_EQ(s.Zq("alice", {"changes", "-m", "1"}).out,
            "Change 3 on 2023/11/14 by alice@alice-ws 'c '\n");
  EXPECT_EQ(s.Stop(), 0);
}

TEST(ZqrepLimits, EmptyResultWarningsByClientLevel) {
  ZqServer s(Rows(0));
  ASSERT_TRUE(s.Started()) << s.Err();
  // f1 exists in the depot but alice has no have row for it, so user-have warns where the other
  // cases name things that do not exist.
  struct {
    std::string func;
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {"user-files", {"//depot/nosuch"}, "//depot/nosuch - no such file(s)."},
      {"user-have", {"//depot/f1"}, "//depot/f1 - file(s) not on client."},
      {"user-fstat", {"//depot/nosuch"}, "//depot/nosuch - no such file(s)."},
      {"user-filelog", {"//depot/nosuch"}, "//depot/nosuch - no such file(s)."},
      {"user-describe", {"9"}, "9 - no such changelist."},
      {"user-users", {"nobody"}, "nobody - no such user(s)."},
  };
  for (auto &c : cases) {
    // Levels 6 and 8 lie on either side of the switch at 7. Each must use its own call exactly
    // once and leave the other unused.
    auto text = Tagged(s, "alice", c.func, c.args, "6");
    auto errs = Values(text, "client-OutputError", "data");
    ASSERT_EQ(errs.size(), 1u) << c.func;
    EXPECT_EQ(errs[0], c.text + "\n") << c.func;
    EXPECT_TRUE(Values(text, "client-HandleError", "data").empty()) << c.func;
    auto marshalled = Tagged(s, "alice", c.func, c.args, "8");
    auto m = Values(marshalled, "client-HandleError", "data");
    ASSERT_EQ(m.size(), 1u) << c.func;
    // The marshalled message is not compared whole. Ten characters after " - " are looked for,
    // such as "no such fi" from "//depot/nosuch - no such file(s).".
    EXPECT_TRUE(Has(m[0], c.text.substr(c.text.find(" - ") + 3, 10))) << c.func << m[0];
    EXPECT_TRUE(Values(marshalled, "client-OutputError", "data").empty()) << c.func;
  }
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace
