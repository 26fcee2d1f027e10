// Protections: the maps and maximum results that protect lines and group
// memberships give a user at an address for a right.
#include "dmprotect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dbfmt.h"
#include "dbrecordarray.h"
#include "dbtableset.h"
#include "maplist.h"
#include "testutil.h"

using testutil::ErrText;

namespace {

// Tables in a fresh directory, the process's cwd while the test runs.
class ProtectRoot : public testutil::TempDirTest {
 protected:
  // The table set is given no path, so the directory must be changed before it is made. The old
  // directory is saved first, as an absolute path to return to.
  void SetUp() override {
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    set = new DbTableSet(dbTables(), DBT_NTABLES);
  }
  // The set is deleted while its directory is still the current one, and only then does the
  // process go back.
  void TearDown() override {
    delete set;
    ASSERT_EQ(chdir(home), 0);
  }

  // Starts over with empty tables.
  void Fresh() {
    // The old set goes before its files do. After the tree is removed the process still stands in
    // the deleted directory, and making a new one of the same name does not change that, so chdir
    // must be called again before the new set is made.
    delete set;
    testutil::RemoveTree(dir);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    set = new DbTableSet(dbTables(), DBT_NTABLES);
  }

  // "perm user|group name host path", the form's words.
  void Protect(const std::vector<std::string> &lines) {
    // The holder keeps the write lock until this method returns, so the table is free again when a
    // question is asked.
    DbLockHolder h(set);
    Error e;
    DbTable *t = h.GetDb(DBT_PROTECT, 2, &e);
    ASSERT_FALSE(e.Test()) << ErrText(e);
    // Order carries meaning, as later lines override earlier ones. Numbering starts at 0 on each
    // call, so two calls would give lines the same numbers; pass the whole table in one call.
    int seq = 0;
    for (const std::string &l : lines) {
      // The widths in the format are one less than the buffers, leaving room for the terminating
      // null. Words are split at blanks, so no name or path in a test line can contain one.
      char perm[32], ind[32], name[64], host[64], path[256];
      ASSERT_EQ(sscanf(l.c_str(), "%31s %31s %63s %63s %255s", perm, ind, name, host, path), 5);
      DmrProtect p;
      p.PRseq = seq++;
      // The word may start with "=", as in "=write", which limits the line to that one right.
      p.PRperm = (unsigned char)ParsePermission(StrRef(perm), &e);
      p.PRgroup = std::string(ind) == "group";
      p.PRuser.Set(name);
      p.PRhost.Set(host);
      StrRef rest(path);
      // The flag has to be parsed before the path is stored, because this takes the leading "-" or
      // "+" off rest: "-//depot/secret/..." is stored as //depot/secret/... with the exclusion
      // kept in PRmapflag.
      p.PRmapflag = ParseMapFlag(rest);
      p.PRdfile.Set(rest);
      t->Put(&p, &e);
      ASSERT_FALSE(e.Test()) << ErrText(e);
    }
  }

  // "member group [sub] [maxr]": member is in group (a subgroup with sub).
  void Groups(const std::vector<std::string> &rows) {
    DbLockHolder h(set);
    Error e;
    DbTable *t = h.GetDb(DBT_GROUP, 2, &e);
    for (const std::string &r : rows) {
      char user[64], group[64];
      // The last two words are optional, and sscanf leaves a variable alone when its word is
      // absent, so the zeros are the defaults. The words go by position: a limit needs the sub
      // word written before it, as in "u1 g5000 0 5000".
      int sub = 0, maxr = 0;
      ASSERT_GE(sscanf(r.c_str(), "%63s %63s %d %d", user, group, &sub, &maxr), 2);
      DmrGroup g;
      g.GRuser.Set(user);
      g.GRgroup.Set(group);
      g.GRissub = sub;
      g.GRmaxr = maxr;
      t->Put(&g, &e);
      ASSERT_FALSE(e.Test()) << ErrText(e);
    }
  }

  // What the user may do with the path: "access" (the right is granted
  // there) and/or "list" (the user may see it), "none", or the error.
  std::string Ask(const char *user, const char *peer, int right, const char *path) {
    MapList access, list;
    int maxr = -1;
    Error e;
    // A refusal arrives as an error, not as empty maps, and its text becomes the answer.
    DmGetAccess(set, StrRef(peer), StrRef(user), right, &access, &list, &maxr, &e);
    if (e.Test()) return ErrText(e);
    // The two maps are asked separately because they can differ. A path under an "=write"
    // exclusion is refused for write but still seen, giving "list", while an "=branch" grant gives
    // "access" without "list".
    std::string out;
    if (access.Check(0, StrRef(path)) >= 0) out = "access";
    if (list.Check(0, StrRef(path)) >= 0) out += out.empty() ? "list" : " list";
    return out.empty() ? "none" : out;
  }

  int MaxResults(const char *user) {
    MapList access, list;
    // Starting at -1 keeps a value that was never set apart from 0, the answer for a user with no
    // limit.
    int maxr = -1;
    Error e;
    DmGetAccess(set, StrRef("10.0.0.1"), StrRef(user), RT_LIST, &access, &list, &maxr, &e);
    EXPECT_FALSE(e.Test()) << ErrText(e);
    return maxr;
  }

  char home[4096];
  DbTableSet *set = nullptr;
};

// This is the answer when no line grants the user the right anywhere. If the right is granted but
// not at the path, the answer is "none". With only "read user * * //depot/...", write on //depot/a
// is denied outright, while read on //other/a gives "none".
const char *const kDenied = "You don't have permission for this operation.\n";

struct Question {
  const char *user, *peer;
  int right;
  const char *path;
  const char *answer;
};

// The lines are in table order and the group rows follow the short form that Groups reads. All
// questions of one scenario are put to the same tables.
struct Scenario {
  const char *name;
  std::vector<std::string> protect;
  std::vector<std::string> groups;
  std::vector<Question> questions;
};

}  // namespace

// Some answers rest on how rights relate. A "read" exclusion also takes away write and list, while
// an "=write" one takes away write alone. In the subgroup case h is in g and k is in h, so u2, a
// member of k, gets the line for g after three steps.
TEST_F(ProtectRoot, LinesAgainstQuestions) {
  const Scenario scenarios[] = {
      {"empty table: everyone may do everything",
       {},
       {},
       {{"bob", "10.0.0.1", RT_SUPER, "//depot/a", "access list"},
        {"bob", "10.0.0.1", RT_WRITE, "//other/x/y", "access list"},
        {"anyone", "::1", DM_RIGHT_ANY, "//a", "access list"}}},
      {"read only below one depot",
       {"read user * * //depot/..."},
       {},
       {{"bob", "10.0.0.1", RT_WRITE, "//depot/a", kDenied},
        {"bob", "10.0.0.1", RT_READ, "//depot/a", "access list"},
        {"bob", "10.0.0.1", RT_LIST, "//depot/a", "access list"},
        {"bob", "10.0.0.1", RT_READ, "//other/a", "none"},
        {"bob", "10.0.0.1", RT_BRANCH, "//depot/a", "access list"},
        {"bob", "10.0.0.1", DM_RIGHT_ANY, "//depot/a", "access list"},
        {"bob", "10.0.0.1", RT_SUPER, "//depot/a", kDenied}}},
      {"a later exclusion hides an earlier grant, for every right",
       {"write user * * //...", "read user * * -//depot/secret/..."},
       {},
       {{"bob", "10.0.0.1", RT_WRITE, "//depot/secret/x", "none"},
        {"bob", "10.0.0.1", RT_LIST, "//depot/secret/x", "none"},
        {"bob", "10.0.0.1", RT_WRITE, "//depot/x", "access list"}}},
      {"an exclusion of one right only",
       {"write user * * //...", "=write user * * -//depot/rel/..."},
       {},
       {{"bob", "10.0.0.1", RT_WRITE, "//depot/rel/x", "list"},
        {"bob", "10.0.0.1", RT_READ, "//depot/rel/x", "access list"},
        {"bob", "10.0.0.1", RT_WRITE, "//depot/dev/x", "access list"}}},
      {"a later grant reopens what an exclusion hid",
       {"write user * * //...", "read user * * -//depot/x/...", "write user * * //depot/x/y/..."},
       {},
       {{"bob", "10.0.0.1", RT_WRITE, "//depot/x/y/z", "access list"},
        {"bob", "10.0.0.1", RT_WRITE, "//depot/x/a", "none"}}},
      {"an exclusion alone grants nothing",
       {"read user bob * -//depot/...", "write user ann * //..."},
       {},
       {{"bob", "10.0.0.1", RT_LIST, "//depot/a", kDenied},
        {"ann", "10.0.0.1", RT_LIST, "//depot/a", "access list"}}},
      {"host patterns, IPv4-mapped peers compare as IPv4",
       {"write user * 10.0.0.* //..."},
       {},
       {{"bob", "10.0.0.7", RT_WRITE, "//depot/a", "access list"},
        {"bob", "10.0.1.7", RT_WRITE, "//depot/a", kDenied},
        {"bob", "::ffff:10.0.0.7", RT_WRITE, "//depot/a", "access list"},
        {"bob", "::FFFF:10.0.0.7", RT_WRITE, "//depot/a", "access list"},
        {"bob", "::ffff:10.0.1.7", RT_WRITE, "//depot/a", kDenied}}},
      {"a host-restricted exclusion applies only from that host",
       {"write user * * //...", "read user * 10.9.* -//depot/secret/..."},
       {},
       {{"bob", "10.9.1.1", RT_READ, "//depot/secret/a", "none"},
        {"bob", "::ffff:10.9.1.1", RT_READ, "//depot/secret/a", "none"},
        {"bob", "10.8.1.1", RT_READ, "//depot/secret/a", "access list"}}},
      {"group lines reach members of subgroups at any depth",
       {"write group g * //depot/g/..."},
       {"h g 1", "k h 1", "u1 h", "u2 k", "u3 other"},
       {{"u1", "10.0.0.1", RT_WRITE, "//depot/g/a", "access list"},
        {"u2", "10.0.0.1", RT_WRITE, "//depot/g/a", "access list"},
        {"u3", "10.0.0.1", RT_WRITE, "//depot/g/a", kDenied},
        // A user line naming a group's name is not a group line.
        {"g", "10.0.0.1", RT_WRITE, "//depot/g/a", kDenied}}},
      {"a user named like a group does not get the group's lines",
       {"write group g * //depot/g/...", "read user g * //depot/u/..."},
       {"g other"},
       {{"g", "10.0.0.1", RT_WRITE, "//depot/g/a", kDenied},
        {"g", "10.0.0.1", RT_READ, "//depot/u/a", "access list"}}},
      {"subgroup cycles end",
       {"write group a * //..."},
       {"a b 1", "b a 1", "u b"},
       {{"u", "10.0.0.1", RT_WRITE, "//x", "access list"}}},
      {"group patterns",
       {"write group dev* * //..."},
       {"u devs", "v qa"},
       {{"u", "10.0.0.1", RT_WRITE, "//x", "access list"},
        {"v", "10.0.0.1", RT_WRITE, "//x", kDenied}}},
      {"super only for the super user, so a set table is edited only by super",
       {"write user * * //...", "super user admin * //..."},
       {},
       {{"bob", "10.0.0.1", RT_SUPER, "//...", kDenied},
        {"admin", "10.0.0.1", RT_SUPER, "//...", "access list"},
        {"bob", "10.0.0.1", RT_WRITE, "//depot/a", "access list"}}},
      {"review implies read, not open",
       {"review user * * //..."},
       {},
       {{"bob", "10.0.0.1", RT_REVIEW, "//a", "access list"},
        {"bob", "10.0.0.1", RT_READ, "//a", "access list"},
        {"bob", "10.0.0.1", RT_OPEN, "//a", kDenied}}},
      {"=branch grants branch alone, and no list",
       {"=branch user * * //depot/..."},
       {},
       {{"bob", "10.0.0.1", RT_BRANCH, "//depot/a", "access"},
        {"bob", "10.0.0.1", RT_LIST, "//depot/a", kDenied}}},
      {"user patterns",
       {"open user dev* * //..."},
       {},
       {{"developer", "10.0.0.1", RT_OPEN, "//a", "access list"},
        {"developer", "10.0.0.1", RT_WRITE, "//a", kDenied},
        {"bob", "10.0.0.1", RT_OPEN, "//a", kDenied}}},
  };
  for (const Scenario &s : scenarios) {
    SCOPED_TRACE(s.name);
    // Without this, lines and group rows of the scenario before would still count, and the empty
    // table case would depend on its place in the list.
    Fresh();
    Protect(s.protect);
    Groups(s.groups);
    for (const Question &q : s.questions)
      EXPECT_EQ(Ask(q.user, q.peer, q.right, q.path), q.answer)
          << q.user << " " << q.peer << " right " << q.right << " " << q.path;
  }
}

// Exclusion and overlay lines keep their type in both maps; the empty
// table's line maps "..." to "...".
TEST_F(ProtectRoot, MapsHoldTheLinesLastFirst) {
  Protect({"write user * * //...", "read user * * -//depot/secret/...",
           "list user * * +//depot/extra/..."});
  MapList access, list;
  int maxr;
  Error e;
  DmGetAccess(set, StrRef("1.2.3.4"), StrRef("u"), RT_READ, &access, &list, &maxr, &e);
  ASSERT_FALSE(e.Test()) << ErrText(e);
  // The maps run from the last line to the first, so index 0 is the overlay, 1 the exclusion and 2
  // the write grant. The first match from the front is then the latest line.
  ASSERT_EQ(list.Count(), 3);
  EXPECT_STREQ(list.GetHalf(0, 0)->Text().Text(), "//depot/extra/...");
  EXPECT_EQ(list.GetType(0), MapOverlay);
  EXPECT_EQ(list.GetType(1), MapExclude);
  EXPECT_STREQ(list.GetHalf(1, 1)->Text().Text(), "");
  // The list-only line does not grant read: access holds the other two.
  ASSERT_EQ(access.Count(), 2);
  // With the overlay left out, the exclusion moves up to index 0, ahead of the write grant, so it
  // still overrides it.
  EXPECT_STREQ(access.GetHalf(0, 0)->Text().Text(), "//depot/secret/...");

  Fresh();
  // New maps are used because access and list still hold the lines from the full table.
  MapList a2, l2;
  DmGetAccess(set, StrRef("1.2.3.4"), StrRef("u"), RT_SUPER, &a2, &l2, &maxr, &e);
  ASSERT_EQ(a2.Count(), 1);
  EXPECT_STREQ(a2.GetHalf(0, 0)->Text().Text(), "...");
  EXPECT_STREQ(a2.GetHalf(0, 1)->Text().Text(), "...");
  EXPECT_EQ(maxr, 0);
}

TEST_F(ProtectRoot, MaximumResultsAreTheLargestLimitOfTheGroupsReached) {
  Protect({"write user * * //..."});
  Groups({"u1 g5000 0 5000", "u1 gunl 0 0",  // unlimited does not lower 5000
          "u2 g5000 0 5000", "u2 g20000 0 20000", "u3 h 0 0",
          "h g100 1 100",  // through a subgroup: the outer group's rows
          "u4 gunl 0 0"});
  // For u1 the rows are 5000 and 0, and 0 means no limit set, so 5000 stands. For u2 the larger of
  // 5000 and 20000 wins. For u3 its own group h has 0, but h is a subgroup of g100, whose row for
  // h brings 100. For u4 and for a user in no group the result is 0, no limit.
  EXPECT_EQ(MaxResults("u1"), 5000);
  EXPECT_EQ(MaxResults("u2"), 20000);
  EXPECT_EQ(MaxResults("u3"), 100);
  EXPECT_EQ(MaxResults("u4"), 0);
  EXPECT_EQ(MaxResults("nobody"), 0);
}

// From u the walk reaches a and b, then c through both, then d. The row c>d must appear once
// although c is reached twice, and x>d must not appear, as u is not in x. The result is ordered by
// member, then by group.
TEST_F(ProtectRoot, UserGroupsAreTheClosureSortedOnce) {
  Groups({"u a", "u b", "a c 1", "b c 1", "c d 1", "x d 1"});
  DbRecordArray groups(dbTables()[DBT_GROUP].Current());
  int maxr;
  Error e;
  DmUserGroups(set, StrRef("u"), &groups, &maxr, &e);
  ASSERT_FALSE(e.Test()) << ErrText(e);
  std::vector<std::string> got;
  for (int i = 0; i < groups.Count(); i++) {
    DmrGroup *g = (DmrGroup *)groups.Get(i);
    got.push_back(std::string(g->GRuser.Text()) + ">" + g->GRgroup.Text());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a>c", "b>c", "c>d", "u>a", "u>b"}));
}

TEST_F(ProtectRoot, EmptyTableIsReportedAtStart) {
  Error e;
  EXPECT_TRUE(DmProtectionsEmpty(set, &e));
  testing::internal::CaptureStderr();
  DmWarnUnprotected(set, &e);
  std::string logged = testing::internal::GetCapturedStderr();
  // The message is searched for within the output, not compared whole, so other text around it is
  // accepted.
  EXPECT_NE(logged.find("The protections table is empty: every user may do everything"),
            std::string::npos)
      << logged;

  // One line is enough to end the empty state. The warning must then write nothing at all, which
  // the comparison with the whole captured output checks.
  Protect({"super user admin * //..."});
  EXPECT_FALSE(DmProtectionsEmpty(set, &e));
  testing::internal::CaptureStderr();
  DmWarnUnprotected(set, &e);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The same error object went through all four calls, so this one check covers them together.
  EXPECT_FALSE(e.Test()) << ErrText(e);
}
