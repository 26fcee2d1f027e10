// review, reviews and logger as a review daemon uses them: the changes
// after its mark, who reviews what, and the event log with its mark.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/zqrep_fixture.h"

namespace {

using namespace zqrep;
using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

const long kT = 1700000000;

std::string Changes() {
  return ChangeRows(1, "alice-ws", "alice", kT, 1, "one\n") +
         RevRows("//depot/src/a.c", 1, 0, 0, 1, kT) +
         ChangeRows(2, "bob-ws", "bob", kT, 0, "pending\n") +
         ChangeRows(3, "bob-ws", "bob", kT, 1, "three\n") +
         RevRows("//depot/doc/x.txt", 1, 0, 0, 3, kT) +
         ChangeRows(4, "gone-ws", "gone", kT, 1, "four\n") +
         RevRows("//depot/src/b.c", 1, 0, 0, 4, kT) + CounterRow("change", 4) +
         // alice reviews src, bob everything but doc (an excluding line).
         "pv 0 @db.review@ @alice@ 0 0 @//depot/src/...@ 0 \n"
         "pv 0 @db.review@ @bob@ 0 0 @//depot/...@ 0 \n"
         "pv 0 @db.review@ @bob@ 1 1 @//depot/doc/...@ 0 \n";
}

TEST(ZqrepReview, Review) {
  ServerOptions o;
  o.rows = Changes() + CounterRow("mark", 2);
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  struct {
    std::string user;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      // Pending change 2 is passed over; the user without a row shows its
      // name three times.
      {"alice",
       {"review"},
       0,
       "Change 1 alice <alice@test> (alice)\nChange 3 bob <bob@test> (bob)\n"
       "Change 4 gone <gone> (gone)\n",
       ""},
      {"alice",
       {"review", "-t", "mark"},
       0,
       "Change 3 bob <bob@test> (bob)\nChange 4 gone <gone> (gone)\n",
       ""},
      {"alice",
       {"review", "-t", "nosuch"},
       0,
       "Change 1 alice <alice@test> (alice)\nChange 3 bob <bob@test> (bob)\nChange 4 gone <gone> "
       "(gone)\n",
       ""},
      {"alice", {"review", "-c", "4"}, 0, "Change 4 gone <gone> (gone)\n", ""},
      {"alice", {"review", "-c", "9"}, 0, "", ""},
      {"alice",
       {"review", "-c", "3", "-t", "mark"},
       1,
       "",
       "You don't have permission for this operation."},
      {"admin", {"review", "-c", "3", "-t", "mark"}, 0, "", ""},
      {"alice", {"review", "-t", "mark"}, 0, "Change 4 gone <gone> (gone)\n", ""},
      {"admin",
       {"review", "-c", "3", "-t", "change"},
       1,
       "",
       "Too dangerous to touch counter 'change'."},
      {"alice", {"review", "x"}, 1, "", "Unexpected arguments."},
  };
  for (auto &c : cases) {
    Result r = s.Zq(c.user, c.args);
    std::string what = c.user;
    for (auto &a : c.args) what += " " + a;
    EXPECT_EQ(r.status, c.status) << what << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
  }
  EXPECT_EQ(s.Zq("alice", {"counter", "mark"}).out, "3\n");
  EXPECT_EQ(s.Stop(), 0);
}

TEST(ZqrepReview, Reviews) {
  ServerOptions o;
  o.rows = Changes();
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  const std::string alice = "alice <alice@test> (alice)\n", bob = "bob <bob@test> (bob)\n";
  struct {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"reviews"}, alice + bob, ""},
      {{"reviews", "-c", "1"}, alice + bob, ""},
      // bob's excluding line keeps him off change 3 ...
      {{"reviews", "-c", "3"}, "", ""},
      {{"reviews", "-c", "2"}, "", ""},
      {{"reviews", "//depot/src/a.c"}, alice + bob, ""},
      // ... but a file argument counts any line by its pattern.
      {{"reviews", "//depot/doc/x.txt"}, bob, ""},
      {{"reviews", "//depot/src/a.c#1", "//depot/doc/..."},
       bob,
       "A revision specification (# or @) cannot be used here."},
  };
  for (auto &c : cases) {
    Result r = s.Zq("alice", c.args);
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args.back() << ": " << r.err;
  }
  Result bad = s.Zq("alice", {"reviews", "-c", "x"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Invalid changelist number 'x'."), std::string::npos) << bad.err;
  EXPECT_EQ(s.Stop(), 0);
}

// Who reviews a path is as hidden as the path: alice may not see src, so
// she learns of no reviewer through it, by argument, by change or by a
// listing of every review; admin still sees them all.
TEST(ZqrepReview, ReviewsOfAHiddenPathNameNoOne) {
  ServerOptions o;
  o.rows = Changes() + "pv 2 @db.protect@ 2 0 @alice@ @*@ 31 1 @//depot/src/...@ \n" +
           // carol reviews only the hidden files, dave only a hidden one.
           "pv 0 @db.review@ @carol@ 0 0 @//depot/src/...@ 0 \n"
           "pv 0 @db.review@ @dave@ 0 0 @//depot/src/a.c@ 0 \n" +
           zqsys::UserRow("carol") + zqsys::UserRow("dave");
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  const std::string alice = "alice <alice@test> (alice)\n", bob = "bob <bob@test> (bob)\n",
                    carol = "carol <carol@test> (carol)\n", dave = "dave <dave@test> (dave)\n";
  struct {
    std::string user;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"alice", {"reviews", "//depot/src/a.c"}, ""},
      {"alice", {"reviews", "//depot/src/..."}, ""},
      {"alice", {"reviews", "-c", "1"}, ""},
      {"alice", {"reviews", "-c", "4"}, ""},
      // bob reviews visible files too; the others only hidden ones.
      {"alice", {"reviews"}, bob},
      {"alice", {"reviews", "//depot/..."}, bob},
      {"alice", {"reviews", "-c", "3"}, ""},
      {"admin", {"reviews", "//depot/src/a.c"}, alice + bob + carol + dave},
      {"admin", {"reviews", "-c", "1"}, alice + bob + carol + dave},
      {"admin", {"reviews"}, alice + bob + carol + dave},
  };
  for (auto &c : cases) {
    Result r = s.Zq(c.user, c.args);
    std::string what = c.user;
    for (auto &a : c.args) what += " " + a;
    EXPECT_EQ(r.out, c.out) << what << ": " << r.err;
  }
  EXPECT_EQ(s.Stop(), 0);
}

// A user who may see all of a directory but one file: a pattern over the
// directory still meets what she sees, one naming only the hidden file
// does not, nor does a change whose only file is the hidden one.
TEST(ZqrepReview, ReviewsWithPartialAccess) {
  ServerOptions o;
  o.rows = Changes() + "pv 2 @db.protect@ 2 0 @alice@ @*@ 31 1 @//depot/src/a.c@ \n" +
           "pv 0 @db.review@ @carol@ 0 0 @//depot/src/...@ 0 \n"
           "pv 0 @db.review@ @dave@ 0 0 @//depot/src/a.c@ 0 \n"
           "pv 0 @db.review@ @erin@ 0 0 @//depot/.../a.c@ 0 \n" +
           zqsys::UserRow("carol") + zqsys::UserRow("dave") + zqsys::UserRow("erin");
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  const std::string alice = "alice <alice@test> (alice)\n", bob = "bob <bob@test> (bob)\n",
                    carol = "carol <carol@test> (carol)\n", dave = "dave <dave@test> (dave)\n",
                    erin = "erin <erin@test> (erin)\n";
  struct {
    std::string user;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // erin's pattern meets no visible file yet but could: it names an
      // a.c anywhere, so it is not hidden as a whole.
      {"alice", {"reviews"}, alice + bob + carol + erin},
      {"alice", {"reviews", "//depot/src/..."}, alice + bob + carol + erin},
      {"alice", {"reviews", "//depot/src/a.c"}, ""},
      {"alice", {"reviews", "//depot/src/b.c"}, alice + bob + carol},
      {"alice", {"reviews", "-c", "1"}, ""},
      {"alice", {"reviews", "-c", "4"}, alice + bob + carol},
      {"admin", {"reviews", "//depot/src/a.c"}, alice + bob + carol + dave + erin},
      {"admin", {"reviews", "-c", "1"}, alice + bob + carol + dave + erin},
  };
  for (auto &c : cases) {
    Result r = s.Zq(c.user, c.args);
    std::string what = c.user;
    for (auto &a : c.args) what += " " + a;
    EXPECT_EQ(r.out, c.out) << what << ": " << r.err;
  }
  EXPECT_EQ(s.Stop(), 0);
}

std::string Log(int from, int to) {
  std::string rows;
  for (int i = from; i <= to; i++)
    rows += "pv 0 @db.logger@ " + N(i) + " @change@ @" + N(i) + "@ \n";
  return rows;
}

TEST(ZqrepReview, Logger) {
  ServerOptions o;
  o.rows = Log(1, 3) + CounterRow("logger", 3) + CounterRow("seen", 1);
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  EXPECT_EQ(s.Zq("alice", {"logger"}).out, "1 change 1\n2 change 2\n3 change 3\n");
  EXPECT_EQ(s.Zq("alice", {"logger", "-t", "seen"}).out, "2 change 2\n3 change 3\n");
  EXPECT_EQ(s.Zq("alice", {"logger", "-c", "3"}).out, "3 change 3\n");
  EXPECT_EQ(s.Zq("alice", {"logger", "-c", "4"}).out, "");
  auto recs = Stats(Tagged(s, "alice", "user-logger", {"-c", "2"}));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0], (Record{{"sequence", "2"}, {"key", "change"}, {"attr", "2"}}));

  // Marking below the last entry keeps the log.
  Result m = s.Zq("admin", {"logger", "-c", "2", "-t", "seen"});
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.out, "");
  EXPECT_EQ(s.Zq("alice", {"counter", "seen"}).out, "2\n");
  EXPECT_EQ(s.Zq("alice", {"logger"}).out, "1 change 1\n2 change 2\n3 change 3\n");
  // Marking the last entry empties it; the numbering goes on.
  EXPECT_EQ(s.Zq("admin", {"logger", "-c", "3", "-t", "seen"}).status, 0);
  EXPECT_EQ(s.Zq("alice", {"logger"}).out, "");
  EXPECT_EQ(s.Zq("alice", {"counter", "logger"}).out, "3\n");
  EXPECT_EQ(s.Zq("alice", {"counter", "seen"}).out, "3\n");

  Result perm = s.Zq("alice", {"logger", "-c", "3", "-t", "seen"});
  EXPECT_NE(perm.err.find("You don't have permission for this operation."), std::string::npos);
  Result bad = s.Zq("admin", {"logger", "-c", "1", "-t", "upgrade"});
  EXPECT_NE(bad.err.find("Too dangerous to touch counter 'upgrade'."), std::string::npos);
  EXPECT_EQ(s.Stop(), 0);
}

// Past 2^30 the numbering starts over only once the log is emptied: a
// reader marking an older entry must find the newer ones where they were.
TEST(ZqrepReview, LoggerResetOnlyWhenEmptied) {
  const int big = 1073741825;
  ServerOptions o;
  o.rows = Log(big - 1, big) + CounterRow("logger", big) + CounterRow("seen", 0);
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  EXPECT_EQ(s.Zq("admin", {"logger", "-c", N(big - 1), "-t", "seen"}).status, 0);
  EXPECT_EQ(s.Zq("alice", {"counter", "logger"}).out, N(big) + "\n");
  EXPECT_EQ(s.Zq("alice", {"counter", "seen"}).out, N(big - 1) + "\n");
  EXPECT_EQ(s.Zq("alice", {"logger", "-t", "seen"}).out, N(big) + " change " + N(big) + "\n");

  EXPECT_EQ(s.Zq("admin", {"logger", "-c", N(big), "-t", "seen"}).status, 0);
  EXPECT_EQ(s.Zq("alice", {"counter", "logger"}).out, "0\n");
  EXPECT_EQ(s.Zq("alice", {"counter", "seen"}).out, "0\n");
  EXPECT_EQ(s.Zq("alice", {"logger"}).out, "");
  EXPECT_EQ(s.Stop(), 0);
}

}  // namespace
