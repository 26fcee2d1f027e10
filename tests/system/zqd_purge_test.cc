// Commands over stored history through real processes: labelsync keeps a
// label's rows in step with a workspace, obliterate removes revisions with
// their rows and archives (lazy copies keep their content), and verify
// checks archive digests against the stored ones.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "system/zqfixture.h"

namespace {

using zqsys::JournalWord;
using zqsys::Result;
using zqsys::ZqServer;

std::string Desc(const std::string &text) {
  return "Change: new\n\nDescription:\n\t" + text + "\n";
}

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// A label of owner over //depot/..., with the options word (8 locked).
std::string LabelRows(const std::string &label, const std::string &owner, int options = 0) {
  return "pv 1 @db.domain@ " + JournalWord(label) + " 108 @@ @@ " + JournalWord(owner) + " 0 0 " +
         std::to_string(options) + " @Label.@ \n" + "pv 0 @db.view@ " + JournalWord(label) +
         " 0 0 @@ @//depot/...@ \n";
}

// //depot/br/a.txt#1, branched in change 3 from //depot/a.txt#2 as a
// lazy copy: it names that archive revision instead of one of its own.
const char kLazyCopy[] =
    "pv 3 @db.rev@ @//depot/br/a.txt@ 1 0 3 3 1700000000 1700000000 "
    "00000000000000000000000000000000 @//depot/a.txt@ @1.2@ 0 \n"
    "pv 0 @db.revcx@ 3 @//depot/br/a.txt@ 1 3 \n"
    "pv 0 @db.change@ 3 3 @alice-ws@ @alice@ 1700000000 1 @Branch.@ \n"
    "pv 0 @db.desc@ 3 @Branch.@ \n";

class ZqPurge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.Started()) << s.Err();
    // Change 1 adds a, b and c; change 2 edits a.
    for (const char *f : {"a.txt", "b.txt", "c.txt"})
      testutil::Spit(Ws(f), std::string(f) + " one\n");
    ASSERT_EQ(s.Zq("alice", {"add", "a.txt", "b.txt", "c.txt"}).status, 0);
    Result r = Submit("Three.", "\t//depot/a.txt\n\t//depot/b.txt\n\t//depot/c.txt\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(s.Zq("alice", {"edit", "a.txt"}).status, 0);
    testutil::Spit(Ws("a.txt"), "a.txt two\n");
    r = Submit("Edit a.", "\t//depot/a.txt\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  void TearDown() override {
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_TRUE(s.NoneLeft());
  }
  Result Submit(const std::string &text, const std::string &files) {
    return s.Zq("alice", {"submit", "-i"}, Desc(text) + "\nFiles:\n" + files);
  }
  std::string Ws(const std::string &f) { return s.Workspace("alice-ws") + "/" + f; }
  std::string Run(const std::string &user, const std::vector<std::string> &args) {
    Result r = s.Zq(user, args);
    return r.out + r.err;
  }
  // zqd's maintenance mode in the root.
  Result Zqd(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {zqsys::ZqdPath(), "-r", s.Root()};
    argv.insert(argv.end(), args.begin(), args.end());
    return zqsys::Exec(argv, {"PATH=/usr/bin:/bin", "TZ=UTC"}, s.Root());
  }
  // The rows of one table as a checkpoint holds them; for "" those of
  // every table but users and domains (their access times move).
  std::string Rows(const std::string &table) {
    std::string dump = s.P("dump.jnl");
    unlink(dump.c_str());
    Result r = Zqd({"-jd", dump});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string all = testutil::Slurp(dump), out;
    size_t p = 0;
    while (p < all.size()) {
      size_t nl = all.find('\n', p);
      std::string line = all.substr(p, nl == std::string::npos ? std::string::npos : nl - p + 1);
      bool every = Has(line, " @db.") && !Has(line, "@db.user@") && !Has(line, "@db.domain@");
      if (table.empty() ? every : Has(line, "@" + table + "@")) out += line;
      p = nl == std::string::npos ? all.size() : nl + 1;
    }
    return out;
  }
  ZqServer s;
};

TEST_F(ZqPurge, LabelSyncAddsUpdatesAndDeletesRows) {
  s.Load(LabelRows("lab", "alice") + LabelRows("bobs", "bob") + LabelRows("frozen", "", 8));
  EXPECT_EQ(Run("alice", {"labelsync", "-n", "-l", "lab"}),
            "//depot/a.txt#2 - added\n//depot/b.txt#1 - added\n//depot/c.txt#1 - added\n");
  EXPECT_EQ(Rows("db.label"), "");
  EXPECT_EQ(Run("alice", {"labelsync", "-l", "lab"}),
            "//depot/a.txt#2 - added\n//depot/b.txt#1 - added\n//depot/c.txt#1 - added\n");
  EXPECT_EQ(Rows("db.label"),
            "pv 0 @db.label@ @lab@ @//depot/a.txt@ 2 \n"
            "pv 0 @db.label@ @lab@ @//depot/b.txt@ 1 \n"
            "pv 0 @db.label@ @lab@ @//depot/c.txt@ 1 \n");
  EXPECT_EQ(Run("alice", {"labelsync", "-l", "lab"}), "Label in sync.\n");

  // The workspace moves: a back to #1, c gone.
  ASSERT_EQ(s.Zq("alice", {"sync", "a.txt#1", "c.txt#none"}).status, 0);
  EXPECT_EQ(Run("alice", {"labelsync", "-a", "-l", "lab"}), "//depot/a.txt#1 - updated\n");
  EXPECT_EQ(Run("alice", {"labelsync", "-l", "lab"}), "//depot/c.txt#1 - deleted\n");
  EXPECT_EQ(Run("alice", {"labelsync", "-d", "-l", "lab", "b.txt"}), "//depot/b.txt#1 - deleted\n");
  EXPECT_EQ(Rows("db.label"), "pv 0 @db.label@ @lab@ @//depot/a.txt@ 1 \n");
  // Revisions named by the argument, not the workspace.
  EXPECT_EQ(Run("alice", {"labelsync", "-l", "lab", "//depot/...@2"}),
            "//depot/a.txt#2 - updated\n//depot/b.txt#1 - added\n//depot/c.txt#1 - added\n");

  // Refusals change nothing.
  std::string before = Rows("db.label");
  EXPECT_TRUE(
      Has(Run("alice", {"labelsync", "-l", "bobs"}), "Can't modify label 'bobs' owned by 'bob'."));
  EXPECT_TRUE(Has(Run("alice", {"labelsync", "-n", "-l", "bobs"}),
                  "Can't modify label 'bobs' owned by 'bob'."));
  EXPECT_TRUE(Has(Run("alice", {"labelsync", "-l", "frozen"}),
                  "Can't modify locked label 'frozen'.\nUse 'label' to change label options."));
  EXPECT_TRUE(Has(Run("alice", {"labelsync", "-l", "nolabel"}),
                  "Label 'nolabel' unknown - use 'label' command to create it."));
  EXPECT_TRUE(Has(Run("alice", {"labelsync", "-a", "-d", "-l", "lab"}),
                  "Can't add (-a) and delete (-d) at the same time."));
  EXPECT_TRUE(Has(Run("alice", {"labelsync"}), "Usage: labelsync [-a -d -n] -l label [files...]"));
  EXPECT_EQ(Rows("db.label"), before);
}

TEST_F(ZqPurge, ObliterateRemovesRowsAndArchivesAndKeepsLazyCopies) {
  // //depot/br/a.txt#1 is a lazy copy of //depot/a.txt#2: it names that
  // archive revision instead of one of its own.
  std::string aRev2 = Rows("db.rev");
  ASSERT_TRUE(Has(aRev2, "@//depot/a.txt@ 2 ")) << aRev2;
  s.Load(kLazyCopy);
  s.Load(LabelRows("lab", "alice"));
  ASSERT_EQ(s.Zq("alice", {"labelsync", "-l", "lab"}).status, 0);
  ASSERT_EQ(s.Zq("bob", {"sync"}).status, 0);
  ASSERT_EQ(s.Zq("bob", {"edit", "a.txt"}).status, 0);
  std::string tables = Rows("");

  // Report mode lists and counts, and changes nothing.
  Result r = s.Zq("admin", {"obliterate", "//depot/a.txt"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "//depot/br/a.txt#1 - copy from //depot/a.txt 1.2\n"
            "//depot/a.txt#1 - purged\n"
            "//depot/a.txt#2 - purged\n"
            "Would delete 2 client 1 label 1 opened 2 revision record(s).\n")
      << r.err;
  EXPECT_TRUE(Has(r.err, "This was report mode.  Use -y to remove files.")) << r.err;
  EXPECT_EQ(Rows(""), tables);

  // Only the super user may, and nobody for files that are not there.
  r = s.Zq("alice", {"obliterate", "-y", "//depot/a.txt"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.err, "You don't have permission for this operation.")) << r.out << r.err;
  EXPECT_EQ(Rows(""), tables);
  EXPECT_EQ(Run("admin", {"obliterate", "-y", "//depot/nosuch"}), "No records to delete.\n");

  r = s.Zq("admin", {"obliterate", "-y", "//depot/a.txt"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "//depot/br/a.txt#1 - copy from //depot/a.txt 1.2\n"
            "//depot/a.txt#1 - purged\n"
            "//depot/a.txt#2 - purged\n"
            "Deleted 2 client 1 label 1 opened 2 revision record(s).\n")
      << r.err;
  EXPECT_EQ(r.err, "");
  std::string rev = Rows("db.rev");
  EXPECT_FALSE(Has(rev, "@//depot/a.txt@")) << rev;
  EXPECT_TRUE(Has(rev,
                  "@//depot/br/a.txt@ 1 0 3 3 1700000000 1700000000 "
                  "00000000000000000000000000000000 @//depot/br/a.txt@ @1.1@"))
      << rev;
  EXPECT_FALSE(Has(Rows("db.label"), "a.txt")) << Rows("db.label");
  EXPECT_FALSE(Has(Rows("db.have"), "//depot/a.txt")) << Rows("db.have");
  EXPECT_EQ(Rows("db.working"), "");
  struct stat st;
  EXPECT_NE(stat((s.Root() + "/depot/a.txt,v").c_str(), &st), 0) << "the archive is gone";

  // The lazy copy reads its own content; the tables are consistent.
  EXPECT_EQ(Run("admin", {"print", "-q", "//depot/br/a.txt"}), "a.txt two\n");
  Result x = Zqd({"-xx"});
  EXPECT_EQ(x.status, 0) << x.out << x.err;
  EXPECT_EQ(x.err, "");
  EXPECT_EQ(testutil::Slurp(s.Root() + "/jnl.fix"), "");
  EXPECT_EQ(Run("admin", {"verify", "-q", "//depot/..."}), "");
}

TEST_F(ZqPurge, ObliterateZOnlyGivesLazyCopiesTheirOwnArchive) {
  s.Load(kLazyCopy);
  std::string before = Rows("");
  Result r = s.Zq("admin", {"obliterate", "-z", "//depot/a.txt"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "//depot/br/a.txt#1 - copy from //depot/a.txt 1.2\n") << r.err;
  EXPECT_TRUE(Has(r.err, "This was report mode.  Use -y to remove files.")) << r.err;
  std::string after = Rows("");
  EXPECT_TRUE(Has(after, "@//depot/br/a.txt@ @1.1@")) << after;
  EXPECT_TRUE(Has(after, "@db.rev@ @//depot/a.txt@ 2 ")) << after;
  EXPECT_EQ(Run("admin", {"print", "-q", "//depot/br/a.txt"}), "a.txt two\n");
  EXPECT_EQ(Run("admin", {"print", "-q", "//depot/a.txt"}), "a.txt two\n");
  // Nothing shares a's archive any more.
  r = s.Zq("admin", {"obliterate", "//depot/a.txt"});
  EXPECT_EQ(r.out,
            "//depot/a.txt#1 - purged\n//depot/a.txt#2 - purged\n"
            "Would delete 1 client 2 revision record(s).\n")
      << r.err;
}

TEST_F(ZqPurge, ObliterateOfARevisionKeepsTheOthers) {
  Result r = s.Zq("admin", {"obliterate", "-y", "//depot/a.txt#1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "//depot/a.txt#1 - purged\nDeleted 1 revision record(s).\n") << r.err;
  EXPECT_EQ(Run("admin", {"print", "-q", "//depot/a.txt"}), "a.txt two\n");
  EXPECT_EQ(Run("admin", {"print", "-q", "//depot/a.txt#1"}),
            "//depot/a.txt#1 - no file(s) at that revision.\n");
  Result x = Zqd({"-xx"});
  EXPECT_EQ(x.err, "");
}

TEST_F(ZqPurge, VerifyReportsBadAndMissingArchivesAndKeepsStoredDigests) {
  auto md5 = [](const std::string &text) { return zqsys::PasswordDigest(text); };
  // Nothing stored yet: plain verify computes and reports no fault.
  EXPECT_EQ(Run("admin", {"verify", "-q", "//depot/..."}), "");
  EXPECT_EQ(Run("admin", {"verify", "//depot/b.txt"}),
            "//depot/b.txt#1 - add change 1 (text) " + md5("b.txt one\n") + "\n");
  EXPECT_EQ(Run("admin", {"verify", "-u", "//depot/..."}),
            "//depot/a.txt#2 - edit change 2 (text) " + md5("a.txt two\n") + "\n" +
                "//depot/a.txt#1 - add change 1 (text) " + md5("a.txt one\n") + "\n" +
                "//depot/b.txt#1 - add change 1 (text) " + md5("b.txt one\n") + "\n" +
                "//depot/c.txt#1 - add change 1 (text) " + md5("c.txt one\n") + "\n");
  EXPECT_EQ(Run("admin", {"verify", "-u", "//depot/..."}),
            "//depot/... - file(s) already have digests.\n");
  EXPECT_TRUE(Has(Rows("db.rev"), "@//depot/c.txt@ 1 0 0 1 ")) << Rows("db.rev");
  EXPECT_TRUE(Has(Rows("db.rev"), " " + md5("c.txt one\n") + " @//depot/c.txt@"));

  // One byte of c's archive changed, b's archive removed.
  std::string c = s.Root() + "/depot/c.txt,v";
  std::string text = testutil::Slurp(c);
  size_t at = text.find("c.txt one");
  ASSERT_NE(at, std::string::npos) << text;
  text[at] = 'C';
  chmod(c.c_str(), 0600);
  testutil::Spit(c, text);
  ASSERT_EQ(unlink((s.Root() + "/depot/b.txt,v").c_str()), 0);

  std::string stored = Rows("db.rev");
  EXPECT_EQ(Run("admin", {"verify", "-q", "//depot/..."}),
            "//depot/b.txt#1 - add change 1 (text) " + md5("b.txt one\n") + " MISSING!\n" +
                "//depot/c.txt#1 - add change 1 (text) " + md5("C.txt one\n") + " BAD!\n");
  EXPECT_EQ(Rows("db.rev"), stored) << "plain verify keeps the stored digest";

  EXPECT_EQ(Run("admin", {"verify", "-v", "-q", "//depot/c.txt"}),
            "//depot/c.txt#1 - add change 1 (text) " + md5("C.txt one\n") + " BAD!\n");
  EXPECT_TRUE(Has(Rows("db.rev"), " " + md5("C.txt one\n") + " @//depot/c.txt@"))
      << "verify -v stores the new digest";
  EXPECT_EQ(Run("admin", {"verify", "-q", "//depot/c.txt"}), "");
  EXPECT_TRUE(Has(Run("alice", {"verify", "//depot/..."}),
                  "You don't have permission for this operation."));
}

// Many revisions of one archive: verify shows each as reading it alone
// would, in order, through deletes, keyword expansion, binary storage and
// lazy copies that read another file's archive out of order; a spoilt
// delta fails its revision and those before it, spoilt text only its own.
TEST_F(ZqPurge, VerifyOfManyRevisionsOfOneArchive) {
  auto md5 = [](const std::string &text) { return zqsys::PasswordDigest(text); };
  auto text = [](const std::string &f, int i) {
    return "$Revision$ " + f + "\nline r" + std::to_string(i) + "\ncommon\n";
  };
  auto step = [&](const std::vector<std::string> &args, const std::string &files) {
    Result r = s.Zq("alice", args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = Submit("Step.", files);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  };
  const std::string all = "\t//depot/m.txt\n\t//depot/k.txt\n\t//depot/p.bin\n";
  for (const char *f : {"m.txt", "k.txt", "p.bin"}) testutil::Spit(Ws(f), text(f, 1));
  ASSERT_EQ(s.Zq("alice", {"add", "-t", "ktext", "k.txt"}).status, 0);
  ASSERT_EQ(s.Zq("alice", {"add", "-t", "binary", "p.bin"}).status, 0);
  step({"add", "m.txt"}, all);  // change 3
  for (int i = 2; i <= 3; i++) {
    ASSERT_EQ(s.Zq("alice", {"edit", "m.txt", "k.txt", "p.bin"}).status, 0);
    for (const char *f : {"m.txt", "k.txt", "p.bin"}) testutil::Spit(Ws(f), text(f, i));
    Result r = Submit("Step.", all);  // changes 4 and 5
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  ASSERT_EQ(s.Zq("alice", {"edit", "k.txt"}).status, 0);
  testutil::Spit(Ws("k.txt"), text("k.txt", 4));
  step({"delete", "m.txt"}, "\t//depot/m.txt\n\t//depot/k.txt\n");  // change 6
  testutil::Spit(Ws("m.txt"), text("m.txt", 5));
  step({"add", "m.txt"}, "\t//depot/m.txt\n");  // change 7
  testutil::Spit(Ws("m.txt"), text("m.txt", 6));
  step({"edit", "m.txt"}, "\t//depot/m.txt\n");  // change 8
  s.Load(
      "pv 3 @db.rev@ @//depot/br/m.txt@ 3 0 3 9 1700000000 1700000000 "
      "00000000000000000000000000000000 @//depot/m.txt@ @1.1@ 0 \n"
      "pv 3 @db.rev@ @//depot/br/m.txt@ 2 0 3 9 1700000000 1700000000 "
      "00000000000000000000000000000000 @//depot/m.txt@ @1.6@ 0 \n"
      "pv 3 @db.rev@ @//depot/br/m.txt@ 1 0 3 9 1700000000 1700000000 "
      "00000000000000000000000000000000 @//depot/m.txt@ @1.2@ 0 \n"
      "pv 0 @db.change@ 9 9 @alice-ws@ @alice@ 1700000000 1 @Branch.@ \n"
      "pv 0 @db.desc@ 9 @Branch.@ \n");

  // What each revision gives when printed alone.
  struct Row {
    std::string file;
    int rev;
    const char *action;
    int change;
    const char *type;
    std::string digest;
  };
  std::vector<Row> rows = {
      {"a.txt", 2, "edit", 2, "text", ""},      {"a.txt", 1, "add", 1, "text", ""},
      {"b.txt", 1, "add", 1, "text", ""},       {"br/m.txt", 3, "branch", 9, "text", ""},
      {"br/m.txt", 2, "branch", 9, "text", ""}, {"br/m.txt", 1, "branch", 9, "text", ""},
      {"c.txt", 1, "add", 1, "text", ""}};
  for (int i = 4; i >= 1; i--)
    rows.push_back({"k.txt", i, i == 1 ? "add" : "edit", i == 4 ? 6 : i + 2, "ktext", ""});
  for (int i = 6; i >= 1; i--)
    rows.push_back({"m.txt", i,
                    i == 1 || i == 5 ? "add"
                    : i == 4         ? "delete"
                                     : "edit",
                    i == 1 ? 3 : i + 2, "text", ""});
  for (int i = 3; i >= 1; i--)
    rows.push_back({"p.bin", i, i == 1 ? "add" : "edit", i + 2, "binary", ""});
  std::string k3;
  for (Row &r : rows) {
    if (!strcmp(r.action, "delete")) {
      r.digest = "00000000000000000000000000000000";
      continue;
    }
    Result p = s.Zq("admin", {"print", "-q", "//depot/" + r.file + "#" + std::to_string(r.rev)});
    ASSERT_EQ(p.status, 0) << p.err;
    ASSERT_TRUE(Has(p.out, " one\n") || Has(p.out, " two\n") || Has(p.out, "line r")) << p.out;
    if (r.file == "k.txt" && r.rev == 3) k3 = p.out;
    r.digest = md5(p.out);
  }
  ASSERT_TRUE(Has(k3, "$Revision: #3 $")) << k3;
  auto report = [&](const std::vector<const char *> &suffix) {
    std::string out;
    for (size_t i = 0; i < rows.size(); i++) {
      const Row &r = rows[i];
      out += "//depot/" + r.file + "#" + std::to_string(r.rev) + " - " + r.action + " change " +
             std::to_string(r.change) + " (" + r.type + ") " + r.digest;
      out += suffix.empty() || !suffix[i] ? "\n" : std::string(" ") + suffix[i] + "\n";
    }
    return out;
  };
  EXPECT_EQ(Run("admin", {"verify", "//depot/..."}), report({}));
  EXPECT_EQ(Run("admin", {"verify", "-u", "-q", "//depot/..."}), "");
  EXPECT_EQ(Run("admin", {"verify", "//depot/..."}), report({}));

  // m's delta to 1.3 spoilt (m#3 to #1 and the copies of 1.1 and 1.2 can't
  // be read); k#3's own line changed in the archive.
  std::string m = s.Root() + "/depot/m.txt,v";
  std::string a = testutil::Slurp(m);
  size_t at = a.find("\ntext\n@", a.find("\n1.3\nlog\n"));
  ASSERT_NE(at, std::string::npos) << a;
  a[at + 7] = 'x';
  chmod(m.c_str(), 0600);
  testutil::Spit(m, a);
  std::string k = s.Root() + "/depot/k.txt,v";
  a = testutil::Slurp(k);
  at = a.find("line r3");
  ASSERT_NE(at, std::string::npos) << a;
  a[at + 5] = 'R';
  chmod(k.c_str(), 0600);
  testutil::Spit(k, a);

  std::vector<const char *> suffix(rows.size(), nullptr);
  suffix[3] = suffix[5] = "MISSING!";                 // br/m#3 and #1
  suffix[8] = "BAD!";                                 // k#3
  suffix[14] = suffix[15] = suffix[16] = "MISSING!";  // m#3 to #1
  std::string good = k3;
  good[good.find("line r3") + 5] = 'R';
  std::string k3digest = rows[8].digest;
  rows[8].digest = md5(good);  // the digest read is shown
  std::string want = report(suffix);
  EXPECT_EQ(Run("admin", {"verify", "//depot/..."}), want);
  std::string quiet;
  for (size_t p = 0; p < want.size();) {
    size_t nl = want.find('\n', p);
    std::string line = want.substr(p, nl - p + 1);
    if (Has(line, "!")) quiet += line;
    p = nl + 1;
  }
  EXPECT_EQ(Run("admin", {"verify", "-q", "//depot/..."}), quiet);
  EXPECT_TRUE(Has(Rows("db.rev"), " " + k3digest + " @//depot/k.txt@"))
      << "plain verify keeps the stored digest";
}

// Lazy copies made by a real integrate: obliterating their source gives
// them their own archive first; a pending resolve from the source goes
// with it, so the target's later commands meet no missing revision.
TEST_F(ZqPurge, ObliterateTheSourceOfIntegrations) {
  Result r = s.Zq("alice", {"integrate", "//depot/a.txt", "//depot/br/a.txt"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = Submit("Branch.", "\t//depot/br/a.txt\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = s.Zq("alice", {"integrate", "//depot/b.txt", "//depot/br/b.txt"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  r = s.Zq("admin", {"obliterate", "-y", "//depot/a.txt", "//depot/b.txt"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The integration counts hold the records into br/a.txt and the
  // pending resolve of br/b.txt.
  EXPECT_EQ(r.out,
            "//depot/br/a.txt#1 - copy from //depot/a.txt 1.2\n"
            "//depot/a.txt#1 - purged\n//depot/a.txt#2 - purged\n"
            "Deleted 1 client 2 integration 2 revision record(s).\n"
            "//depot/b.txt#1 - purged\n"
            "Deleted 1 client 1 integration 1 revision record(s).\n")
      << r.err;
  EXPECT_EQ(Run("admin", {"print", "-q", "//depot/br/a.txt"}), "a.txt two\n");
  EXPECT_EQ(Run("alice", {"resolve", "-am"}), "No file(s) to resolve.\n");
  EXPECT_EQ(Run("alice", {"opened"}), "//depot/br/b.txt#1 - branch default change (text)\n");
  r = Submit("Branch b.", "\t//depot/br/b.txt\n");
  EXPECT_TRUE(Has(r.out, "Change 4 submitted.\n")) << r.out << r.err;
  EXPECT_EQ(Run("admin", {"print", "-q", "//depot/br/b.txt"}), "b.txt one\n");
  Result x = Zqd({"-xx"});
  EXPECT_EQ(x.err, "");
}

// An obliterate -y killed at its nth write to a file, for every n until
// it gets through: the killed root, and the tables its checkpoint and
// journal rebuild, are ones the consistency check finds nothing in, and
// every revision row left still reads from its archive (GNU co).
TEST(ZqPurgeCrash, ObliterateKilledAtAnyWriteLeavesRowsWithTheirArchives) {
  for (int n = 1;; n++) {
    SCOPED_TRACE("killed at write " + std::to_string(n));
    testutil::TempDir marks;
    std::string plan = marks.P("plan");
    testutil::Spit(plan, "0");
    zqsys::ServerOptions o;
    o.start = false;
    o.env = zqsys::KillWriteEnv(plan);
    ZqServer s(o);
    testutil::Spit(s.Root() + "/journal", "");
    zqsys::Exec({zqsys::ZqdPath(), "-r", s.Root(), "-jc"}, {"PATH=/usr/bin:/bin"}, s.Dir());
    ASSERT_TRUE(s.Start()) << s.Err();
    std::string ws = s.Workspace("alice-ws");
    testutil::Spit(ws + "/a.txt", "a one\n");
    testutil::Spit(ws + "/b.txt", "b one\n");
    ASSERT_EQ(s.Zq("alice", {"add", "a.txt", "b.txt"}).status, 0);
    ASSERT_EQ(s.Zq("alice", {"submit", "-i"},
                   Desc("Two.") + "\nFiles:\n\t//depot/a.txt\n\t//depot/b.txt\n")
                  .status,
              0);
    ASSERT_EQ(s.Zq("alice", {"integrate", "//depot/a.txt", "//depot/br/a.txt"}).status, 0);
    ASSERT_EQ(
        s.Zq("alice", {"submit", "-i"}, Desc("Branch.") + "\nFiles:\n\t//depot/br/a.txt\n").status,
        0);
    ASSERT_EQ(s.Zq("alice", {"edit", "a.txt"}).status, 0);
    testutil::Spit(ws + "/a.txt", "a two\n");
    ASSERT_EQ(s.Zq("alice", {"submit", "-i"}, Desc("Edit.") + "\nFiles:\n\t//depot/a.txt\n").status,
              0);

    testutil::Spit(plan, std::to_string(n));
    Result killed = s.Zq("admin", {"obliterate", "-y", "//depot/a.txt"});
    testutil::Spit(plan, "0");

    // The killed root itself first: opening it finishes a commit that
    // died after its side file was whole, and the check finds nothing.
    std::string fresh = marks.P("fresh"), dump = marks.P("dump");
    mkdir(fresh.c_str(), 0700);
    Result x =
        zqsys::Exec({zqsys::ZqdPath(), "-r", s.Root(), "-xx"}, {"PATH=/usr/bin:/bin"}, s.Dir());
    EXPECT_EQ(x.err, "") << x.out;
    EXPECT_EQ(testutil::Slurp(s.Root() + "/jnl.fix"), "");
    // Then the checkpoint and journal rebuild the same clean tables.
    Result r = zqsys::Exec(
        {zqsys::ZqdPath(), "-r", fresh, "-jr", s.Root() + "/checkpoint.1", s.Root() + "/journal"},
        {"PATH=/usr/bin:/bin"}, s.Dir());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    x = zqsys::Exec({zqsys::ZqdPath(), "-r", fresh, "-xx"}, {"PATH=/usr/bin:/bin"}, fresh);
    EXPECT_EQ(x.err, "") << x.out;
    EXPECT_EQ(testutil::Slurp(fresh + "/jnl.fix"), "");
    zqsys::Exec({zqsys::ZqdPath(), "-r", fresh, "-jd", dump}, {"PATH=/usr/bin:/bin"}, s.Dir());
    std::string rows = testutil::Slurp(dump);
    int revs = 0;
    for (size_t p = 0; (p = rows.find("@db.rev@ ", p)) != std::string::npos; p++) {
      // pv 3 @db.rev@ @FILE@ REV TYPE ACTION CHANGE DATE MOD DIGEST @AFILE@ @AREV@ ATYPE
      std::string line = rows.substr(p, rows.find('\n', p) - p);
      size_t a = line.find(" @//", line.find("@ ", 9) + 2);
      ASSERT_NE(a, std::string::npos) << line;
      size_t ae = line.find("@ @", a + 2);
      std::string afile = line.substr(a + 4, ae - a - 4);
      std::string arev = line.substr(ae + 3, line.find('@', ae + 3) - ae - 3);
      Result co = zqsys::Exec({"/usr/bin/co", "-q", "-p" + arev, s.Root() + "/" + afile + ",v"},
                              {"PATH=/usr/bin:/bin"}, s.Dir());
      EXPECT_EQ(co.status, 0) << line << "\n" << co.err;
      revs++;
    }
    EXPECT_GE(revs, 2);
    EXPECT_EQ(s.Stop(), 0);
    if (killed.status == 0) {
      EXPECT_TRUE(Has(killed.out, "Deleted ")) << killed.out << killed.err;
      EXPECT_EQ(revs, 2) << rows;
      break;
    }
    ASSERT_LT(n, 2000) << "the obliterate never got through";
  }
}

}  // namespace
