// The listing commands through zq and a tagged client: changes, counters,
// depots, clients, labels, branches, groups and users.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/zqrep_fixture.h"

namespace {

using namespace zqrep;
using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

// History adds whole days of 86400 seconds to this, so its changes 1 to 4 print as 2023/11/14 to
// 2023/11/17. The time lies under two hours before midnight UTC, so dates formatted two hours east
// of it would read a day later. Rows further down spell out 1700086400 and 1700172800, one and two
// days on, and do not follow a change made here.
const long kT = 1700000000;  // 2023/11/14 22:13:20 UTC

// Three submitted changes and a pending one, over two files.
std::string History() {
  // The number before each description is 1 for a submitted change and 0 for the pending one.
  // Change 1 brings in both files, change 2 touches only a.c and change 3 only b.c, so a file
  // argument can tell them apart. Change 4 has no revision rows, hence no path leads to it, yet
  // the counter still stands at its number.
  return ChangeRows(1, "alice-ws", "alice", kT, 1, "First change\nwith two lines.\n") +
         RevRows("//depot/a.c", 1, 0, 0, 1, kT) + RevRows("//depot/b.c", 1, 0, 0, 1, kT) +
         ChangeRows(2, "bob-ws", "bob", kT + 86400, 1, "Edit a.\n") +
         RevRows("//depot/a.c", 2, 0, 1, 2, kT + 86400) +
         ChangeRows(3, "alice-ws", "alice", kT + 2 * 86400, 1, "Delete b.\n") +
         RevRows("//depot/b.c", 2, 0, 2, 3, kT + 2 * 86400) +
         ChangeRows(4, "bob-ws", "bob", kT + 3 * 86400, 0, "Pending work.\n") +
         CounterRow("change", 4);
}

// The extra text goes straight behind the history as table rows, so it must be made of whole rows,
// each with its closing newline.
ServerOptions WithHistory(const std::string &more = "") {
  ServerOptions o;
  o.rows = History() + more;
  return o;
}

TEST(ZqrepLists, ChangesLines) {
  ZqServer s(WithHistory());
  // A fatal check, unlike the EXPECT lines: nothing below means anything without a running server,
  // so the test ends here and prints its error text.
  ASSERT_TRUE(s.Started()) << s.Err();
  // The limit counts after the status filter: submitted with -m 1 gives change 3, although pending
  // change 4 is newer. A path selects revisions first and then their changes, so b.c#1 leads to
  // change 1 alone and the pending listing over //depot/... is empty. The short form turns each
  // newline of a description into a space, which explains the blank before the closing quote; -l
  // keeps the lines and indents them with a tab.
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"changes"},
       "Change 4 on 2023/11/17 by bob@bob-ws *pending* 'Pending work. '\n"
       "Change 3 on 2023/11/16 by alice@alice-ws 'Delete b. '\n"
       "Change 2 on 2023/11/15 by bob@bob-ws 'Edit a. '\n"
       "Change 1 on 2023/11/14 by alice@alice-ws 'First change with two lines. '\n"},
      {{"changes", "-m", "2"},
       "Change 4 on 2023/11/17 by bob@bob-ws *pending* 'Pending work. '\n"
       "Change 3 on 2023/11/16 by alice@alice-ws 'Delete b. '\n"},
      {{"changes", "-s", "submitted", "-m", "1"},
       "Change 3 on 2023/11/16 by alice@alice-ws 'Delete b. '\n"},
      {{"changes", "-s", "pending"},
       "Change 4 on 2023/11/17 by bob@bob-ws *pending* 'Pending work. '\n"},
      {{"changes", "//depot/a.c"},
       "Change 2 on 2023/11/15 by bob@bob-ws 'Edit a. '\n"
       "Change 1 on 2023/11/14 by alice@alice-ws 'First change with two lines. '\n"},
      {{"changes", "//depot/b.c#1"},
       "Change 1 on 2023/11/14 by alice@alice-ws 'First change with two lines. '\n"},
      {{"changes", "-s", "pending", "//depot/..."}, ""},
      {{"changes", "-l", "-m", "1", "//depot/b.c"},
       "Change 3 on 2023/11/16 by alice@alice-ws\n\n\tDelete b.\n\n"},
      {{"changes", "-l", "//depot/a.c#1"},
       "Change 1 on 2023/11/14 by alice@alice-ws\n\n\tFirst change\n\twith two lines.\n\n"},
  };
  // Every case here must exit with 0, the one with an empty listing included: finding no change is
  // not an error.
  for (auto &c : cases) {
    Result r = s.Zq("alice", c.args);
    EXPECT_EQ(r.status, 0) << c.args.back() << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  // Kept out of the table because it must fail: an unknown status stops the command before it
  // prints a single change.
  Result bad = s.Zq("alice", {"changes", "-s", "closed"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Invalid status 'closed'."), std::string::npos) << bad.err;
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(s.Stop(), 0);
}

TEST(ZqrepLists, ChangesTagged) {
  ZqServer s(WithHistory());
  ASSERT_TRUE(s.Started()) << s.Err();
  auto recs = Stats(Tagged(s, "alice", "user-changes", {"-l", "-m", "2", "//depot/..."}));
  // Fatal, since the lines below index both records. Change 4 has no files and so does not use up
  // the limit of 2, which leaves changes 3 and 2.
  ASSERT_EQ(recs.size(), 2u);
  // The whole record is compared, so an added or missing field fails as well. The time stays in
  // raw seconds and the description keeps its newline, unlike the printed line.
  EXPECT_EQ(recs[0], (Record{{"change", "3"},
                             {"time", N(kT + 2 * 86400)},
                             {"user", "alice"},
                             {"client", "alice-ws"},
                             {"status", "submitted"},
                             {"desc", "Delete b.\n"}}));
  EXPECT_EQ(recs[1]["change"], "2");
  EXPECT_EQ(s.Stop(), 0);
}

// The changes of files the protections hide are not found through them.
TEST(ZqrepLists, ChangesHiddenFiles) {
  // The row shuts alice out of b.c alone. With a.c still visible, the wildcard query below shows
  // that files are filtered one by one and the command itself is not refused.
  ServerOptions o = WithHistory("pv 2 @db.protect@ 2 0 @alice@ @*@ 31 1 @//depot/b.c@ \n");
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  Result r = s.Zq("alice", {"changes", "//depot/b.c"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0) << r.err;
  // The pattern is "..." followed by ".c", so it covers both files. Change 3 touched only the
  // hidden b.c and drops out; change 1 brought in both files and stays, reached through a.c.
  EXPECT_EQ(s.Zq("alice", {"changes", "//depot/....c"}).out,
            "Change 2 on 2023/11/15 by bob@bob-ws 'Edit a. '\n"
            "Change 1 on 2023/11/14 by alice@alice-ws 'First change with two lines. '\n");
  EXPECT_EQ(s.Stop(), 0);
}

TEST(ZqrepLists, Counters) {
  ZqServer s(WithHistory(CounterRow("mark", 7)));
  ASSERT_TRUE(s.Started()) << s.Err();
  Result all = s.Zq("alice", {"counters"});
  // No row passed in here sets upgrade, so this text and the count of three below also depend on
  // what the started server already holds.
  EXPECT_EQ(all.out, "change = 4\nmark = 7\nupgrade = 2\n");
  auto recs = Stats(Tagged(s, "alice", "user-counters", {}));
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1], (Record{{"counter", "mark"}, {"value", "7"}}));

  // The cases share one server and must keep their order, since each set or delete shows in later
  // reads: mark goes from 7 to 12 and is then deleted, which is why the second delete fails.
  // Reading an unknown counter gives 0 with status 0, while deleting one is an error. With -f an
  // admin may set change, but not delete it.
  struct {
    std::string user;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {"alice", {"counter", "mark"}, 0, "7\n", ""},
      {"alice", {"counter", "nosuch"}, 0, "0\n", ""},
      // Setting needs the review right.
      {"alice", {"counter", "mark", "12"}, 1, "", "You don't have permission for this operation."},
      {"alice", {"counter", "-d", "mark"}, 1, "", "You don't have permission for this operation."},
      {"admin", {"counter", "mark", "12"}, 0, "Counter mark set.\n", ""},
      {"alice", {"counter", "mark"}, 0, "12\n", ""},
      // Not a number: refused, and the counter keeps its value.
      {"admin", {"counter", "mark", "abc"}, 1, "", "Invalid counter value 'abc'."},
      {"admin", {"counter", "mark", "12x"}, 1, "", "Invalid counter value '12x'."},
      {"admin", {"counter", "mark", ""}, 1, "", "Invalid counter value ''."},
      {"alice", {"counter", "mark"}, 0, "12\n", ""},
      {"admin", {"counter", "change", "9"}, 1, "", "Too dangerous to touch counter 'change'."},
      {"alice",
       {"counter", "-f", "change", "9"},
       1,
       "",
       "You don't have permission for this operation."},
      {"admin", {"counter", "-f", "change", "9"}, 0, "Counter change set.\n", ""},
      {"admin",
       {"counter", "-d", "-f", "change"},
       1,
       "",
       "Too dangerous to touch counter 'change'."},
      {"admin", {"counter", "-d", "mark"}, 0, "Counter mark deleted.\n", ""},
      {"admin", {"counter", "-d", "mark"}, 1, "", "No such counter 'mark'."},
      {"alice", {"counter"}, 1, "", "Missing/wrong number of arguments."},
  };
  for (auto &c : cases) {
    Result r = s.Zq(c.user, c.args);
    std::string what = c.user + " " + c.args.back();
    EXPECT_EQ(r.status, c.status) << what << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    // An empty expected text is found in any string, so for the successful cases this check says
    // nothing about the error output.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
  }
  // Still the 9 of the forced set: the refused delete that came after it left the counter in
  // place.
  EXPECT_EQ(s.Zq("alice", {"counter", "change"}).out, "9\n");
  EXPECT_EQ(s.Stop(), 0);
}

TEST(ZqrepLists, Depots) {
  ServerOptions o;
  // A depot is described by two rows joined by name: db.depot gives its kind, address and map,
  // db.domain its date and description. The helper adds only the domain row of the default depot,
  // while far needs both written out.
  o.rows = DepotDomainRow() +
           "pv 0 @db.depot@ @far@ 1 @far.example:1666@ @//depot/far/...@ \n"
           "pv 1 @db.domain@ @far@ 100 @@ @@ @admin@ 1700086400 0 0 @Remote one\nline two@ \n";
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  Result r = s.Zq("alice", {"depots"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Depot depot 2023/11/14 local subdir depot/... 'Default depot'\n"
            "Depot far 2023/11/15 remote far.example:1666 //depot/far/... 'Remote one line two'\n");
  // Depots have no tagged form.
  auto lines = Tagged(s, "alice", "user-depots", {});
  EXPECT_TRUE(Stats(lines).empty());
  // Even a tagged client gets the depots as plain text messages, one for each depot.
  EXPECT_EQ(Values(lines, "client-OutputData", "data").size(), 2u);
  EXPECT_EQ(s.Stop(), 0);
}

// A depot without its domain row is a fault of the tables, reported.
TEST(ZqrepLists, DepotsOutOfSync) {
  // Started without the DepotDomainRow that the test above supplies, which leaves the default
  // depot with no domain row to match.
  ZqServer s;
  ASSERT_TRUE(s.Started()) << s.Err();
  Result r = s.Zq("alice", {"depots"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Depot and domains table out of sync!"), std::string::npos) << r.err;
  EXPECT_EQ(s.Stop(), 0);
}

// The number after the name decides which command lists the row: those with 108 show up under
// labels, the one with 98 under branches. rel1 holds a.c#1, rel2 holds a.c#2 and b.c#1, so a file
// argument can pick either label or both.
std::string Domains() {
  return "pv 1 @db.domain@ @rel1@ 108 @@ @@ @bob@ 1700086400 1700086400 8 @Release 1.\n@ \n"
         "pv 1 @db.domain@ @rel2@ 108 @@ @@ @bob@ 1700172800 1700172800 0 @Release 2.\n@ \n"
         "pv 1 @db.domain@ @dev@ 98 @@ @@ @alice@ 1700000000 1700000000 0 @Dev branch.@ \n"
         "pv 0 @db.label@ @rel1@ @//depot/a.c@ 1 \n"
         "pv 0 @db.label@ @rel2@ @//depot/a.c@ 2 \n"
         "pv 0 @db.label@ @rel2@ @//depot/b.c@ 1 \n";
}

TEST(ZqrepLists, ClientsLabelsBranches) {
  ZqServer s(WithHistory(Domains()));
  ASSERT_TRUE(s.Started()) << s.Err();
  std::string ws = s.Workspace("alice-ws"), bws = s.Workspace("bob-ws");
  // A path without a revision matches whichever revision a label holds, so a.c finds both labels
  // and a.c#1 only rel1. The description of dev has no final newline, hence no blank before its
  // closing quote.
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"clients"},
       "Client alice-ws 1970/01/01 root " + ws + " 'Workspace of alice. '\n" +
           "Client bob-ws 1970/01/01 root " + bws + " 'Workspace of bob. '\n"},
      {{"labels"}, "Label rel1 2023/11/15 'Release 1. '\nLabel rel2 2023/11/16 'Release 2. '\n"},
      {{"branches"}, "Branch dev 2023/11/14 'Dev branch.'\n"},
      // With files: the labels holding a selected revision.
      {{"labels", "//depot/a.c"},
       "Label rel1 2023/11/15 'Release 1. '\nLabel rel2 2023/11/16 'Release 2. '\n"},
      {{"labels", "//depot/a.c#1"}, "Label rel1 2023/11/15 'Release 1. '\n"},
      {{"labels", "//depot/b.c"}, "Label rel2 2023/11/16 'Release 2. '\n"},
      {{"clients", "//depot/a.c"}, ""},
  };
  for (auto &c : cases) {
    Result r = s.Zq("alice", c.args);
    EXPECT_EQ(r.status, 0) << c.args.back() << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  auto labels = Stats(Tagged(s, "alice", "user-labels", {}));
  ASSERT_EQ(labels.size(), 2u);
  // Host and Root are sent even though they are empty, so they belong in the expected record.
  EXPECT_EQ(labels[0], (Record{{"label", "rel1"},
                               {"Update", "1700086400"},
                               {"Access", "1700086400"},
                               {"Owner", "bob"},
                               {"Host", ""},
                               {"Description", "Release 1.\n"},
                               {"Root", ""},
                               {"Options", "locked"}}));
  auto clients = Stats(Tagged(s, "alice", "user-clients", {}));
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[1]["client"], "bob-ws");
  EXPECT_EQ(clients[1]["Root"], bws);
  // Only the presence of the field is checked here, not its value.
  EXPECT_EQ(clients[1].count("Options"), 1u);
  EXPECT_EQ(s.Stop(), 0);
}

TEST(ZqrepLists, GroupsAndUsers) {
  ServerOptions o;
  // Each row names the user first and then the group: alice is in dev, bob in dev and qa.
  o.rows =
      "pv 2 @db.group@ @alice@ @dev@ 0 0 \npv 2 @db.group@ @bob@ @dev@ 0 0 \n"
      "pv 2 @db.group@ @bob@ @qa@ 0 0 \n" +
      zqsys::UserRow("carol", "secret");
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  // carol has a password, yet lists users without a challenge.
  Result u = s.Zq("carol", {"users"});
  EXPECT_EQ(u.status, 0) << u.err;
  EXPECT_EQ(u.out,
            "admin <admin@test> (admin) accessed 1970/01/01\n"
            "alice <alice@test> (alice) accessed 1970/01/01\n"
            "bob <bob@test> (bob) accessed 1970/01/01\n"
            "carol <carol@test> (carol) accessed 1970/01/01\n");
  auto recs = Stats(Tagged(s, "bob", "user-users", {"alice"}));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0], (Record{{"User", "alice"},
                             {"Update", "0"},
                             {"Access", "0"},
                             {"FullName", "alice"},
                             {"Email", "alice@test"}}));
  // dev has two member rows but is listed once. Bob's answer below is the same because he is in
  // both groups; alice's shows that the argument does narrow the list.
  EXPECT_EQ(s.Zq("alice", {"groups"}).out, "dev\nqa\n");
  EXPECT_EQ(s.Zq("alice", {"groups", "bob"}).out, "dev\nqa\n");
  EXPECT_EQ(s.Zq("alice", {"groups", "alice"}).out, "dev\n");
  Result two = s.Zq("alice", {"groups", "a", "b"});
  EXPECT_EQ(two.status, 1);
  EXPECT_NE(two.err.find("Missing/wrong number of arguments."), std::string::npos) << two.err;
  EXPECT_NE(two.err.find("groups [ user ]"), std::string::npos) << two.err;

  // One argument that matches nobody is reported without costing the other its output: b* still
  // lists bob.
  Result some = s.Zq("alice", {"users", "b*", "zed"});
  EXPECT_EQ(some.out, "bob <bob@test> (bob) accessed 1970/01/01\n");
  EXPECT_NE(some.err.find("zed - no such user(s)."), std::string::npos) << some.err;
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace
