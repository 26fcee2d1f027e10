// resolved over resolve records put into the tables: only rows no longer
// pending, each target in local syntax, within the client's view and the
// protections.

#include <gtest/gtest.h>

#include <string>

#include "system/zqrep_fixture.h"

namespace {

using namespace zqrep;
using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// target source sfrev efrev strev etrev how res base brev
std::string ResolveRow(const std::string &t, const std::string &f, int sf, int ef, int how,
                       int res) {
  return "pv 0 @db.resolve@ " + JournalWord(t) + " " + JournalWord(f) + " " + N(sf) + " " + N(ef) +
         " 0 0 " + N(how) + " " + N(res) + " " + JournalWord(f) + " " + N(sf) + " \n";
}

TEST(ZqrepResolved, ListsSettledRowsOfTheClient) {
  ServerOptions o;
  o.rows = ResolveRow("//alice-ws/c.txt", "//depot/a.txt", 0, 2, 0, 1) +
           ResolveRow("//alice-ws/d.txt", "//depot/a.txt", 1, 2, 4, 1) +
           ResolveRow("//alice-ws/e.txt", "//depot/a.txt", 0, 2, 6, 0) +
           ResolveRow("//alice-ws/f.txt", "//depot/secret.txt", 0, 1, 2, 2) +
           ResolveRow("//alice-ws/g.txt", "//depot/b.txt", 1, 2, 8, 3) +
           ResolveRow("//bob-ws/h.txt", "//depot/a.txt", 0, 1, 0, 1) +
           "pv 2 @db.protect@ 2 0 @alice@ @*@ 31 1 @//depot/secret.txt@ \n";
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  std::string ws = s.Workspace("alice-ws");

  // The pending row, the hidden source and bob's row are left out; a
  // source outside the argument still shows.
  Result r = s.Zq("alice", {"resolved"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ws + "/c.txt - merge from //depot/a.txt#1,#2\n" + ws +
                       "/d.txt - copy from //depot/a.txt#2\n" + ws +
                       "/g.txt - delete from //depot/b.txt#2\n");
  EXPECT_EQ(s.Zq("alice", {"resolved", "c.txt"}).out,
            ws + "/c.txt - merge from //depot/a.txt#1,#2\n");
  EXPECT_EQ(s.Zq("alice", {"resolved", "//alice-ws/g.txt"}).out,
            ws + "/g.txt - delete from //depot/b.txt#2\n");
  // A depot path names the target too.
  EXPECT_EQ(s.Zq("alice", {"resolved", "//depot/c.txt"}).out,
            ws + "/c.txt - merge from //depot/a.txt#1,#2\n");

  // The stage that emptied the result gives the reason.
  struct {
    const char *file, *reason;
  } empty[] = {{"e.txt", "e.txt - no file(s) resolved."},
               {"f.txt", "f.txt - protected namespace - access denied."},
               {"nosuch.txt", "nosuch.txt - no file(s) resolved."},
               {"//depot/nosuch.txt", "//depot/nosuch.txt - no file(s) resolved."}};
  for (const auto &c : empty) {
    r = s.Zq("alice", {"resolved", c.file});
    EXPECT_EQ(r.out, "") << c.file;
    EXPECT_TRUE(Has(r.err, c.reason)) << c.file << ": " << r.err;
  }
  r = s.Zq("bob", {"resolved"});
  EXPECT_EQ(r.out, s.Workspace("bob-ws") + "/h.txt - merge from //depot/a.txt#1\n");
  r = s.Zq("admin", {"resolved"});
  EXPECT_TRUE(Has(r.err, "No file(s) resolved.")) << r.out << r.err;
  EXPECT_EQ(s.Stop(), 0);
  EXPECT_TRUE(s.NoneLeft());
}

}  // namespace
