// fstat's lock and open state, and dirs over deleted files and the
// client's files, from rows put straight into the tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/zqrep_fixture.h"

namespace {

using namespace zqrep;
using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

// Every change and revision below carries this same time, so only change and revision numbers tell
// older from newer.
const long kT = 1700000000;

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// x/a gets its revisions 1, 2 and 3 in the changes of the same numbers, y/b stays at revision 1
// from change 1, and gone/c is deleted by change 2. The domain row adds a third client, carol-ws,
// owned by bob, so that one user can have the same file open in two clients.
std::string Rows() {
  std::string r = ChangeRows(1, "alice-ws", "alice", kT, 1, "one\n") +
                  ChangeRows(2, "alice-ws", "alice", kT, 1, "two\n") +
                  ChangeRows(3, "alice-ws", "alice", kT, 1, "three\n") +
                  RevRows("//depot/x/a", 1, 0, 0, 1, kT) + RevRows("//depot/x/a", 2, 0, 1, 2, kT) +
                  RevRows("//depot/x/a", 3, 0, 1, 3, kT) + RevRows("//depot/y/b", 1, 0, 0, 1, kT) +
                  RevRows("//depot/gone/c", 1, 0, 0, 1, kT) +
                  RevRows("//depot/gone/c", 2, 0, 2, 2, kT) + CounterRow("change", 3) +
                  "pv 1 @db.domain@ @carol-ws@ 99 @@ @/nowhere@ @bob@ 0 0 0 @@ \n";
  // a is opened by alice (locked), bob and carol; b by bob, locked.
  r += WorkingRows("//alice-ws/x/a", "//depot/x/a", "alice-ws", "alice", 3, 3, 0, 1, 0, 1);
  // The last argument is the lock. It is 0 for both of bob's opens of a, which keeps otherLock out
  // of alice's record for that file.
  r += WorkingRows("//bob-ws/x/a", "//depot/x/a", "bob-ws", "bob", 3, 3, 0, 1, 0, 0);
  // Opened at revision 2 while the head is 3, and with action 4, which the listings show as
  // integrate.
  r += WorkingRows("//carol-ws/x/a", "//depot/x/a", "carol-ws", "bob", 2, 2, 0, 4, 0, 0);
  r += WorkingRows("//bob-ws/y/b", "//depot/y/b", "bob-ws", "bob", 1, 1, 0, 1, 0, 1);
  // Only alice has files recorded as held. Bob has none despite his open files, and that is why
  // dirs -H finds nothing for him.
  r += HaveRow("//alice-ws/x/a", "//depot/x/a", 3) + HaveRow("//alice-ws/y/b", "//depot/y/b", 1);
  // One pending resolve of alice's a, one done.
  r += "pv 0 @db.resolve@ @//alice-ws/x/a@ @//depot/y/b@ 0 1 0 3 0 0 @//depot/y/b@ 1 \n"
       "pv 0 @db.resolve@ @//alice-ws/x/a@ @//depot/z@ 0 1 0 3 0 1 @//depot/z@ 1 \n";
  return r;
}

TEST(ZqrepState, FstatLocksOpensAndResolves) {
  ServerOptions o;
  o.rows = Rows();
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  auto recs = Stats(Tagged(s, "alice", "user-fstat", {"//depot/x/a", "//depot/y/b"}));
  ASSERT_EQ(recs.size(), 2u);
  Record a = recs[0];
  // The others are numbered from 0, and the field without a number holds their count. Alice's own
  // open is left out, so three opens of a give 2.
  EXPECT_EQ(a["otherOpen0"], "bob@bob-ws");
  EXPECT_EQ(a["otherAction0"], "edit");
  EXPECT_EQ(a["otherOpen1"], "bob@carol-ws");
  EXPECT_EQ(a["otherAction1"], "integrate");
  EXPECT_EQ(a["otherOpen"], "2");
  EXPECT_EQ(a.count("ourLock"), 1u);
  EXPECT_EQ(a.count("otherLock"), 0u);
  EXPECT_EQ(a.count("unresolved"), 1u);
  EXPECT_EQ(a["action"], "edit");
  Record b = recs[1];
  // Alice holds b but has not opened it, so the record shows bob's open and lock and no action of
  // her own.
  EXPECT_EQ(b["otherOpen0"], "bob@bob-ws");
  EXPECT_EQ(b.count("otherLock"), 1u);
  EXPECT_EQ(b.count("ourLock"), 0u);
  EXPECT_EQ(b.count("unresolved"), 0u);
  EXPECT_EQ(b.count("action"), 0u);

  // -c: files whose selected revision came in that change or later, once.
  auto names = [&](const std::vector<std::string> &args) {
    // Runs fstat as alice and keeps just the depot paths, in the order the server sent them.
    std::vector<std::string> n;
    for (auto &r : Stats(Tagged(s, "alice", "user-fstat", args))) n.push_back(r["depotFile"]);
    return n;
  };
  // The heads of gone/c and x/a came in changes 2 and 3, so both pass, the deleted file too; y/b
  // from change 1 does not. x/a has revisions in both changes and is still named once.
  EXPECT_EQ(names({"-c", "2", "//depot/..."}),
            (std::vector<std::string>{"//depot/gone/c", "//depot/x/a"}));
  EXPECT_EQ(names({"-c", "1", "//depot/x/a#1"}), (std::vector<std::string>{"//depot/x/a"}));
  // The selected revision counts, not the head: #1 came in change 1, and the later revisions do
  // not help it past -c 2.
  EXPECT_EQ(names({"-c", "2", "//depot/x/a#1"}), (std::vector<std::string>{}));

  // opened: alice's own line has no " by ", -a gives every line one.
  EXPECT_EQ(s.Zq("alice", {"opened"}).out, "//depot/x/a#3 - edit default change (text) *locked*\n");
  EXPECT_EQ(s.Zq("alice", {"opened", "-a", "//depot/x/..."}).out,
            "//depot/x/a#3 - edit default change (text) by alice@alice-ws *locked*\n"
            "//depot/x/a#3 - edit default change (text) by bob@bob-ws\n"
            "//depot/x/a#2 - integrate default change (text) by bob@carol-ws\n");
  auto tagged = Stats(Tagged(s, "alice", "user-opened", {}));
  ASSERT_EQ(tagged.size(), 1u);
  EXPECT_EQ(tagged[0].count("ourLock"), 1u);
  EXPECT_EQ(s.Stop(), 0);
}

TEST(ZqrepState, Dirs) {
  ServerOptions o;
  o.rows = Rows();
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  // The only file in gone is deleted at its head revision, so the directory shows only with -D.
  EXPECT_EQ(s.Zq("alice", {"dirs", "//depot/*"}).out, "//depot/x\n//depot/y\n");
  EXPECT_EQ(s.Zq("alice", {"dirs", "-D", "//depot/*"}).out, "//depot/gone\n//depot/x\n//depot/y\n");
  // An old windowed client always sees deleted directories.
  auto old =
      s.Peer({"set", "client=alice-ws", "set", "cwd=/tmp", "set", "os=UNIX", "set", "user=alice",
              "arg", "//depot/*", "invoke", "user-dirs", "dispatch", "release2"},
             nullptr, {"-q", "-Pwingui=3"});
  EXPECT_EQ(Values(old, "client-OutputData", "data"),
            (std::vector<std::string>{"//depot/gone", "//depot/x", "//depot/y"}));
  // With -H the directories come from the files the client holds, and the answer keeps the client
  // syntax of the argument.
  EXPECT_EQ(s.Zq("alice", {"dirs", "-H", "//alice-ws/*"}).out, "//alice-ws/x\n//alice-ws/y\n");
  EXPECT_EQ(s.Zq("bob", {"dirs", "-H", "//bob-ws/*"}).out, "");
  Result gone = s.Zq("alice", {"dirs", "//depot/gone/*"});
  EXPECT_TRUE(Has(gone.err, "//depot/gone/* - no such file(s).")) << gone.err;
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace
