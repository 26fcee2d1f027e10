// describe, filelog and integrated after real submits and edits, with
// integration records put into the tables beside them; the differences
// describe prints are checked against GNU diff.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "system/zqrep_fixture.h"

namespace {

using namespace zqrep;
using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

// Builds the change form that submit -i and change -i read from their input. Only the first line
// of text gets its tab here, so a further description line brings its own, as in "Edit
// a.\n\tSecond line.". The files are passed as finished lines, each with its leading tab and its
// newline; an empty string gives a change without files.
std::string Form(const std::string &text, const std::string &files) {
  return "Change: new\n\nDescription:\n\t" + text + "\n\nFiles:\n" + files;
}

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

// The text after the first line.
std::string Rest(const std::string &s) {
  // The first line of a describe carries the time of the submit, so callers check its start apart
  // and compare the remainder exactly. Text without a newline gives "".
  size_t nl = s.find('\n');
  return nl == std::string::npos ? "" : s.substr(nl + 1);
}

// "@@ -7 +7,2 @@" written "@@ -7,1 +7,2 @@".
std::string OneLineRanges(const std::string &text) {
  std::string out;
  size_t p = 0;
  while (p < text.size()) {
    size_t nl = text.find('\n', p);
    // The line keeps its newline, so lines that are not hunk headers are copied unchanged; a last
    // line without one stays without one.
    std::string line = text.substr(p, nl == std::string::npos ? std::string::npos : nl - p + 1);
    p = nl == std::string::npos ? text.size() : nl + 1;
    // Content lines of a unified diff start with a space, '+' or '-', so none is taken for a
    // header. A context diff has no such header and passes through as it is.
    if (line.compare(0, 3, "@@ ") == 0) {
      std::string fixed;
      std::istringstream words(line);
      std::string w;
      while (words >> w) {
        // In "@@ -7 +7,2 @@" the word "-7" has no comma and becomes "-7,1", while "+7,2" is left
        // alone. The size check spares a lone sign.
        if ((w[0] == '-' || w[0] == '+') && w.size() > 1 && w.find(',') == std::string::npos)
          w += ",1";
        fixed += (fixed.empty() ? "" : " ") + w;
      }
      // Reading word by word dropped the newline, so it is put back here.
      line = fixed + "\n";
    }
    out += line;
  }
  return out;
}

const char kOld[] = "one\ntwo\nthree\nfour\nfive\nsix\nseven\n";
const char kNew[] = "one\n2\nthree\nfour\nfive\nsix\nseven\neight\n";

// Change 1 adds a.txt and b.txt, change 2 edits a.txt, change 3 deletes
// b.txt; a pending change 4 holds nothing. A branch of a.txt#1 into
// c.txt is in the tables as change 5 (rows of its own).
class ZqrepHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions o;
    ZqServer *p = new ZqServer(o);
    // The fixture owns the server before the check below can fail: gtest calls TearDown even after
    // a fatal failure in SetUp, and TearDown uses s.
    s.reset(p);
    ASSERT_TRUE(s->Started()) << s->Err();
    testutil::Spit(Ws("a.txt"), kOld);
    testutil::Spit(Ws("b.txt"), "bee\n");
    Run({"add", "a.txt", "b.txt"});
    Run({"submit", "-i"}, Form("Two files.", "\t//depot/a.txt\n\t//depot/b.txt\n"));
    Run({"edit", "a.txt"});
    testutil::Spit(Ws("a.txt"), kNew);
    Run({"submit", "-i"}, Form("Edit a.\n\tSecond line.", "\t//depot/a.txt\n"));
    Run({"delete", "b.txt"});
    Run({"submit", "-i"}, Form("Delete b.", "\t//depot/b.txt\n"));
    // c.txt#1 names the archive of a.txt at 1.1, so it shares the content of a.txt#1. The branch
    // needs two db.integed rows, one seen from each file: the first is reported as "branch from",
    // the second as "branch into". The counter is raised to 5 so that the next new change is 6,
    // which DescribeTaggedAndPending counts on.
    s->Load(ChangeRows(5, "bob-ws", "bob", 1700000000, 1, "Branch a into c.\n") +
            RevRows("//depot/c.txt", 1, 0, 3, 5, 1700000000, "//depot/a.txt") +
            "pv 0 @db.integed@ @//depot/c.txt@ @//depot/a.txt@ 0 1 0 1 2 5 \n"
            "pv 0 @db.integed@ @//depot/a.txt@ @//depot/c.txt@ 0 1 0 1 3 5 \n" +
            CounterRow("change", 5));
  }
  void TearDown() override {
    EXPECT_EQ(s->Stop(), 0);
    EXPECT_TRUE(s->NoneLeft());
  }
  // Runs a command as alice that has to succeed. A failed ASSERT returns from Run only, so the
  // caller goes on to its next step with the failure recorded.
  void Run(const std::vector<std::string> &args, const std::string &input = "") {
    Result r = s->Zq("alice", args, input);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  }
  std::string Ws(const std::string &f) { return s->Workspace("alice-ws") + "/" + f; }
  // Writes both texts into the server's directory and runs diff there, so that its arguments are
  // the bare names old and new. Only the output is returned; diff exits with 1 when files differ,
  // so its status tells nothing here.
  std::string GnuDiff(const std::vector<std::string> &flags) {
    testutil::Spit(s->Dir() + "/old", kOld);
    testutil::Spit(s->Dir() + "/new", kNew);
    std::vector<std::string> argv = {"/usr/bin/diff"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back("old");
    argv.push_back("new");
    return zqsys::Exec(argv, {"PATH=/usr/bin:/bin"}, s->Dir()).out;
  }
  std::unique_ptr<ZqServer> s;
};

TEST_F(ZqrepHistory, DescribeLines) {
  Result r = s->Zq("alice", {"describe", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Change 2 by alice@alice-ws on ")) << r.out;
  // Without a -d flag the difference is in the normal format, the one GNU diff prints when given
  // no flags.
  EXPECT_EQ(Rest(r.out),
            "\n\tEdit a.\n\tSecond line.\n\nAffected files ...\n\n... //depot/a.txt#2 edit\n\n"
            "Differences ...\n\n==== //depot/a.txt#2 (text) ====\n\n" +
                GnuDiff({}));

  // -s ends the report after the list of files, without even the "Differences ..." heading.
  r = s->Zq("alice", {"describe", "-s", "1"});
  EXPECT_EQ(Rest(r.out),
            "\n\tTwo files.\n\nAffected files ...\n\n... //depot/a.txt#1 add\n"
            "... //depot/b.txt#1 add\n\n");
  // An add and a delete get no difference section entries.
  r = s->Zq("alice", {"describe", "3"});
  // The delete is itself a revision, hence #2. The heading is still printed, with nothing below
  // it.
  EXPECT_EQ(Rest(r.out),
            "\n\tDelete b.\n\nAffected files ...\n\n... //depot/b.txt#2 delete\n\n"
            "Differences ...\n");

  // A bad argument does not end the command: 9 and x each get their message and change 1 is still
  // described.
  r = s->Zq("alice", {"describe", "9", "x", "1"});
  EXPECT_TRUE(Has(r.err, "9 - no such changelist.")) << r.err;
  EXPECT_TRUE(Has(r.err, "Invalid changelist number 'x'.")) << r.err;
  EXPECT_TRUE(Has(r.out, "Change 1 by alice@alice-ws")) << r.out;
}

// Each form of -d against GNU diff for the same two files.
TEST_F(ZqrepHistory, DescribeDiffForms) {
  struct {
    std::string flag;
    std::vector<std::string> gnu;
  } cases[] = {
      {"-dn", {"--rcs"}},
      {"-dc", {"-c"}},
      {"-du", {"-u"}},
      {"-du1", {"-U1"}},
  };
  for (auto &c : cases) {
    Result r = s->Zq("alice", {"describe", c.flag, "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string head = "==== //depot/a.txt#2 (text) ====\n\n";
    size_t p = r.out.find(head);
    ASSERT_NE(p, std::string::npos) << r.out;
    // Change 2 has a single file, so all that follows its header up to the end of the output is
    // the difference.
    std::string ours = r.out.substr(p + head.size());
    // --rcs and -n are two names of one GNU format. That format has no file-name lines, so it is
    // left whole, while the others are cut after their second newline.
    std::string gnu = c.gnu[0] == "--rcs" ? GnuDiff({"-n"}) : GnuDiff(c.gnu);
    // GNU's two file-name lines of the context forms are not part of a
    // describe; a one-line range keeps its ",1" in our unified hunks.
    if (c.flag != "-dn") gnu = OneLineRanges(gnu.substr(gnu.find("\n", gnu.find("\n") + 1) + 1));
    EXPECT_EQ(ours, gnu) << c.flag;
  }
}

TEST_F(ZqrepHistory, DescribeTaggedAndPending) {
  auto recs = Stats(Tagged(*s, "alice", "user-describe", {"1"}));
  // This must be fatal, as the checks below index recs[0].
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["change"], "1");
  EXPECT_EQ(recs[0]["status"], "submitted");
  EXPECT_EQ(recs[0]["desc"], "Two files.\n");
  EXPECT_EQ(recs[0]["depotFile0"], "//depot/a.txt");
  EXPECT_EQ(recs[0]["depotFile1"], "//depot/b.txt");
  EXPECT_EQ(recs[0]["action1"], "add");
  EXPECT_EQ(recs[0]["rev1"], "1");
  EXPECT_EQ(recs[0]["type1"], "text");
  // count is used because operator[] would add the missing key.
  EXPECT_EQ(recs[0].count("depotFile2"), 0u);

  // The tables left the change counter at 5, so this change becomes 6. It lists no files, and the
  // section for them is then absent.
  Run({"change", "-i"}, Form("Pending one.", ""));
  Result r = s->Zq("alice", {"describe", "6"});
  EXPECT_TRUE(Has(r.out, " *pending*\n\n\tPending one.\n\n")) << r.out;
  EXPECT_FALSE(Has(r.out, "Affected files")) << r.out;
}

TEST_F(ZqrepHistory, Filelog) {
  Result r = s->Zq("alice", {"filelog", "//depot/a.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string out = r.out;
  EXPECT_TRUE(Has(out, "//depot/a.txt\n... #2 change 2 edit on ")) << out;
  // The short form turns each newline of the description into a space, the last one too, which
  // explains the space before the closing quote.
  EXPECT_TRUE(Has(out, " by alice@alice-ws (text) 'Edit a. Second line. '\n")) << out;
  EXPECT_TRUE(Has(out, "... #1 change 1 add on ")) << out;
  EXPECT_TRUE(Has(out, "... ... branch into //depot/c.txt#1\n")) << out;

  r = s->Zq("alice", {"filelog", "-m", "1", "//depot/a.txt"});
  EXPECT_FALSE(Has(r.out, "#1 change 1")) << r.out;
  r = s->Zq("alice", {"filelog", "-l", "//depot/a.txt#2"});
  EXPECT_TRUE(Has(r.out, "(text)\n\n\tEdit a.\n\tSecond line.\n")) << r.out;

  // c.txt was branched from a.txt#1: -i goes on into a.txt at #1.
  r = s->Zq("alice", {"filelog", "//depot/c.txt"});
  // The date comes from the loaded row and not from the clock, so the whole output can be
  // compared: 1700000000 is 2023/11/14 22:13:20 UTC.
  EXPECT_EQ(r.out,
            "//depot/c.txt\n... #1 change 5 branch on 2023/11/14 by bob@bob-ws (text) "
            "'Branch a into c. '\n... ... branch from //depot/a.txt#1\n");
  r = s->Zq("alice", {"filelog", "-i", "//depot/c.txt"});
  EXPECT_TRUE(Has(r.out, "... ... branch from //depot/a.txt#1\n//depot/a.txt\n... #1 change 1 add"))
      << r.out;
  // The branch took a.txt#1, so the later edit #2 is no part of the history of c.txt.
  EXPECT_FALSE(Has(r.out, "#2 change 2")) << r.out;

  auto recs = Stats(Tagged(*s, "alice", "user-filelog", {"//depot/c.txt"}));
  ASSERT_EQ(recs.size(), 1u);
  // The whole record is compared, so an extra variable fails as well as a missing one. A source
  // range from 0 to 1 is given as "#none" and "#1".
  EXPECT_EQ(recs[0], (Record{{"depotFile", "//depot/c.txt"},
                             {"rev0", "1"},
                             {"change0", "5"},
                             {"action0", "branch"},
                             {"type0", "text"},
                             {"time0", "1700000000"},
                             {"user0", "bob"},
                             {"client0", "bob-ws"},
                             {"desc0", "Branch a into c.\n"},
                             {"how0,0", "branch from"},
                             {"file0,0", "//depot/a.txt"},
                             {"srev0,0", "#none"},
                             {"erev0,0", "#1"}}));

  r = s->Zq("alice", {"filelog", "//depot/nosuch"});
  EXPECT_TRUE(Has(r.err, "//depot/nosuch - no such file(s).")) << r.err;
  // A revision range is refused; the wording of the message is left open.
  r = s->Zq("alice", {"filelog", "//depot/a.txt#1,#2"});
  EXPECT_FALSE(r.err.empty());
}

TEST_F(ZqrepHistory, Integrated) {
  // One branch gives two lines, one from each of its db.integed rows.
  EXPECT_EQ(s->Zq("alice", {"integrated", "//depot/..."}).out,
            "//depot/a.txt#1 - branch into //depot/c.txt#1\n"
            "//depot/c.txt#1 - branch from //depot/a.txt#1\n");
  // The file is named relative to the workspace here, and integed gives the same report as
  // integrated.
  EXPECT_EQ(s->Zq("alice", {"integed", "c.txt"}).out,
            "//depot/c.txt#1 - branch from //depot/a.txt#1\n");
  // changes -i follows the branch into the changes of its source.
  Result c = s->Zq("alice", {"changes", "//depot/c.txt"});
  EXPECT_EQ(c.out, "Change 5 on 2023/11/14 by bob@bob-ws 'Branch a into c. '\n");
  c = s->Zq("alice", {"changes", "-i", "//depot/c.txt"});
  EXPECT_TRUE(Has(c.out, "Change 5 on 2023/11/14 by bob@bob-ws 'Branch a into c. '\nChange 1 on "))
      << c.out;
  // Change 2 made a.txt#2, which came after the branched revision, so -i must not reach it.
  EXPECT_FALSE(Has(c.out, "Change 2 ")) << c.out;
  // b.txt has revisions but no integration row, which gives a warning of its own.
  Result none = s->Zq("alice", {"integrated", "//depot/b.txt"});
  EXPECT_TRUE(Has(none.err, "//depot/b.txt - no file(s) integrated.")) << none.err;
}

// A revision the protections hide appears in no report.
TEST(ZqrepHidden, NoReportShowsAHiddenFile) {
  ServerOptions o;
  // The hidden file is put wherever a report could pick it up: in the same change as open.txt, in
  // alice's have list and as the partner of a merge.
  o.rows = ChangeRows(1, "alice-ws", "alice", 1700000000, 1, "Two.\n") +
           RevRows("//depot/open.txt", 1, 0, 0, 1, 1700000000) +
           RevRows("//depot/secret.txt", 1, 0, 0, 1, 1700000000) +
           HaveRow("//alice-ws/secret.txt", "//depot/secret.txt", 1) + CounterRow("change", 1) +
           "pv 2 @db.protect@ 2 0 @alice@ @*@ 31 1 @//depot/secret.txt@ \n"
           // open.txt#1 took a merge from the hidden file.
           "pv 0 @db.integed@ @//depot/open.txt@ @//depot/secret.txt@ 0 1 0 1 0 1 \n"
           "pv 0 @db.integed@ @//depot/secret.txt@ @//depot/open.txt@ 0 1 0 1 1 1 \n";
  ZqServer s(o);
  ASSERT_TRUE(s.Started()) << s.Err();
  // The first list spells out its type because the element type of the loop is deduced from it;
  // bare braces alone give none.
  for (std::vector<std::string> args : {std::vector<std::string>{"files", "//depot/..."},
                                        {"fstat", "//depot/..."},
                                        {"filelog", "//depot/..."},
                                        {"filelog", "//depot/open.txt"},
                                        {"integrated", "//depot/..."},
                                        {"describe", "-s", "1"},
                                        {"dirs", "//*"},
                                        {"changes", "//depot/secret.txt"}}) {
    Result r = s.Zq("alice", args);
    // Only the output is searched, since an error may repeat the path that was asked for, as the
    // files check below shows.
    EXPECT_FALSE(Has(r.out, "secret")) << args[0] << ": " << r.out;
  }
  // Every received line is searched, not just the tagged records, so a message naming the file
  // would fail too.
  for (const std::string &line : Tagged(s, "alice", "user-filelog", {"//depot/open.txt"}))
    EXPECT_FALSE(Has(line, "secret")) << line;
  // admin does see the merge, which shows that the rows are in place and that the protections are
  // what keeps them from alice.
  EXPECT_TRUE(Has(s.Zq("admin", {"filelog", "//depot/open.txt"}).out,
                  "... ... merge from //depot/secret.txt#1\n"));
  Result f = s.Zq("alice", {"files", "//depot/secret.txt"});
  EXPECT_TRUE(Has(f.err, "//depot/secret.txt - protected namespace - access denied.")) << f.err;
  EXPECT_EQ(
      s.Zq("admin", {"files", "//depot/..."}).out,
      "//depot/open.txt#1 - add change 1 (text)\n//depot/secret.txt#1 - add change 1 (text)\n");
  EXPECT_EQ(s.Stop(), 0);
}

// A change of file type shows both types, the new one first; a type
// stored as full copies gets its header and no difference. Fixed jobs
// are listed after the description.
TEST_F(ZqrepHistory, DescribeTypesAndFixes) {
  // The db.rev rows are written out because RevRows would name archive revision 1.3 and 1.4. Both
  // new revisions point at 1.2, the content of a.txt#2, so that only the type changes: 512 is
  // shown as xtext and 259 as binary. The fix row ties the job to change 6 alone.
  s->Load(ChangeRows(6, "alice-ws", "alice", 1700000000, 1, "Make a executable.\n") +
          "pv 3 @db.rev@ @//depot/a.txt@ 3 512 1 6 1700000000 1700000000 "
          "00000000000000000000000000000000 @//depot/a.txt@ @1.2@ 0 \n"
          "pv 0 @db.revcx@ 6 @//depot/a.txt@ 3 1 \n" +
          ChangeRows(7, "alice-ws", "alice", 1700000000, 1, "Make a binary.\n") +
          "pv 3 @db.rev@ @//depot/a.txt@ 4 259 1 7 1700000000 1700000000 "
          "00000000000000000000000000000000 @//depot/a.txt@ @1.2@ 0 \n"
          "pv 0 @db.revcx@ 7 @//depot/a.txt@ 4 1 \n"
          "pv 1 @db.fixrev@ @job000001@ 6 1700000000 @closed@ @alice-ws@ @alice@ \n"
          // The job as the job form stores it: its fields in the body.
          "pv 0 @db.job@ @job000001@ @@ 0 0 @Fix the thing.\n@ \n"
          "pv 0 @db.bodtext@ @job000001@ 101 @job000001@ \n"
          "pv 0 @db.bodtext@ @job000001@ 102 @closed@ \n"
          "pv 0 @db.bodtext@ @job000001@ 103 @bob@ \n"
          "pv 0 @db.boddate@ @job000001@ 104 1700000000 \n"
          "pv 0 @db.bodtext@ @job000001@ 105 @Fix the thing.\n@ \n" +
          CounterRow("change", 7));
  Result r = s->Zq("alice", {"describe", "6"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The fix row names alice, but the line shows bob, the user in the job's own fields.
  EXPECT_TRUE(Has(
      r.out, "\n\tMake a executable.\n\nJobs fixed ...\n\njob000001 on 2023/11/14 by bob *closed*"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "*\n\n\tFix the thing.\n\nAffected files ...\n")) << r.out;
  // Same content, new type: the header names both and no line differs.
  EXPECT_TRUE(Has(r.out, "==== //depot/a.txt#3 (xtext/text) ====\n\n")) << r.out;
  // Comparing from the header to the end of the output proves that no difference follows it.
  EXPECT_EQ(r.out.substr(r.out.find("(xtext/text) ====")), "(xtext/text) ====\n\n");
  r = s->Zq("alice", {"describe", "7"});
  EXPECT_TRUE(Has(r.out, "==== //depot/a.txt#4 (binary/xtext) ====\n\n")) << r.out;
  EXPECT_EQ(r.out.substr(r.out.find("(binary/xtext) ====")), "(binary/xtext) ====\n\n");
}

}  // namespace
