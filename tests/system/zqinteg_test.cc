// Integrate and resolve through real processes: branching files by pairs
// and by branch views, merging changes back three ways on the server,
// the client's automatic and forced choices, and submitting the results
// with their integration records.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "system/zqfixture.h"

namespace {

using zqsys::Packed;
using zqsys::Result;
using zqsys::ZqServer;

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A db.working row: no revision had, revision 1 to be written.
std::string WorkRec(const std::string &cfile, const std::string &dfile, const std::string &client,
                    const std::string &user, int action) {
  return zqsys::PackedWorking(cfile, dfile, client, user, 0, 1, action);
}

// db.resolve: tfile ffile sfrev efrev strev etrev how res bfile brev.
std::string IntegRec(const std::string &tfile, const std::string &ffile, int sfrev, int efrev,
                     int how, int res) {
  return Packed()
      .S(tfile)
      .S(ffile)
      .I(sfrev)
      .I(efrev)
      .I(0)
      .I(0)
      .B(how)
      .I(res)
      .S(ffile)
      .I(sfrev)
      .Hex();
}

// db.rev: dfile rev type action change date modtime digest afile arev atype.
std::string RevRec(const std::string &dfile, int rev) {
  return Packed().S(dfile).I(rev).I(0).B(1).I(1).I(0).I(0).Zeros(16).S("").S("").I(0).Hex();
}

std::vector<std::string> CommandVars(const std::string &user) {
  return {"set",         "client=" + user + "-ws", "set", "cwd=/tmp", "set", "os=UNIX", "set",
          "user=" + user};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int Count(const std::string &hay, const std::string &needle) {
  int n = 0;
  for (size_t p = 0; (p = hay.find(needle, p)) != std::string::npos; p++) n++;
  return n;
}

class ZqInteg : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(s.Started()) << s.Err(); }
  void TearDown() override {
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_TRUE(s.NoneLeft());
  }
  std::string Ws(const std::string &f = "") {
    return s.Workspace("alice-ws") + (f.empty() ? "" : "/" + f);
  }
  Result Zq(const std::vector<std::string> &args, const std::string &input = "") {
    return s.Zq("alice", args, input);
  }
  // Submits the default change; the output's last line names it.
  Result Submit(const std::string &text) {
    Result o = Zq({"opened"});
    std::string files;
    size_t at = 0;
    while (at < o.out.size()) {
      size_t nl = o.out.find('\n', at);
      std::string line = o.out.substr(at, nl - at);
      files += "\t" + line.substr(0, line.find('#')) + "\n";
      at = nl == std::string::npos ? o.out.size() : nl + 1;
    }
    return Zq({"submit", "-i"}, "Change: new\n\nDescription:\n\t" + text + "\n\nFiles:\n" + files);
  }
  void Write(const std::string &f, const char *text, size_t n) { Write(f, std::string(text, n)); }
  void Write(const std::string &f, const std::string &text) {
    for (size_t i = f.find('/'); i != std::string::npos; i = f.find('/', i + 1))
      mkdir(Ws(f.substr(0, i)).c_str(), 0700);
    chmod(Ws(f).c_str(), 0644);
    testutil::Spit(Ws(f), text);
  }
  ZqServer s;
};

// A file branched by a pair of arguments, changed on both sides and
// merged back; the records it leaves, both ways, and a second integrate
// that finds nothing left to do.
TEST_F(ZqInteg, FilePairBranchMergeAndSubmit) {
  Write("a.txt", "one\ntwo\nthree\n");
  ASSERT_EQ(Zq({"add", "a.txt"}).status, 0);
  ASSERT_EQ(Submit("First.").status, 0);

  // A preview prints the line and neither opens nor sends anything.
  Result r = Zq({"integrate", "-n", "//depot/a.txt", "//depot/b.txt"});
  EXPECT_EQ(r.out, "//depot/b.txt#1 - branch/sync from //depot/a.txt#1\n") << r.err;
  EXPECT_FALSE(Exists(Ws("b.txt")));
  EXPECT_EQ(Zq({"opened"}).out, "");

  r = Zq({"integrate", "//depot/a.txt", "//depot/b.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "//depot/b.txt#1 - branch/sync from //depot/a.txt#1\n") << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("b.txt")), "one\ntwo\nthree\n");
  struct stat st;
  ASSERT_EQ(stat(Ws("b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "a branched copy is read-only";
  EXPECT_EQ(Zq({"opened"}).out, "//depot/b.txt#1 - branch default change (text)\n");
  // Already scheduled: the pending resolve row covers it.
  r = Zq({"integrate", "//depot/a.txt", "//depot/b.txt"});
  EXPECT_TRUE(Has(r.err, "all revision(s) already integrated in pending changelist.")) << r.err;

  r = Submit("Branch.");
  EXPECT_TRUE(Has(r.out, "branch //depot/b.txt#1\nChange 2 submitted.\n")) << r.out << r.err;
  r = Zq({"integrate", "//depot/a.txt", "//depot/b.txt"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "//depot/a.txt - all revision(s) already integrated.")) << r.err;

  // Theirs changes the first line, yours the last: no conflict.
  ASSERT_EQ(Zq({"edit", "a.txt"}).status, 0);
  Write("a.txt", "ONE\ntwo\nthree\n");
  ASSERT_EQ(Submit("Theirs.").status, 0);
  ASSERT_EQ(Zq({"edit", "b.txt"}).status, 0);
  Write("b.txt", "one\ntwo\nTHREE\n");
  ASSERT_EQ(Submit("Yours.").status, 0);

  r = Zq({"integrate", "//depot/a.txt", "//depot/b.txt"});
  EXPECT_EQ(r.out, "//depot/b.txt#2 - integrate from //depot/a.txt#2\n") << r.err;
  r = Zq({"resolve", "-n"});
  EXPECT_EQ(r.out, Ws("b.txt") + " - merging //depot/a.txt#2\n") << r.err;
  r = Zq({"resolve", "-am"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Ws("b.txt") +
                       " - merging //depot/a.txt#2\n"
                       "Diff chunks: 1 yours + 1 theirs + 0 both + 0 conflicting\n"
                       "//depot/b.txt - merge from //depot/a.txt\n")
      << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("b.txt")), "ONE\ntwo\nTHREE\n");
  r = Zq({"resolve"});
  EXPECT_TRUE(Has(r.err, "No file(s) to resolve.")) << r.out << r.err;
  EXPECT_EQ(Zq({"resolved"}).out, Ws("b.txt") + " - merge from //depot/a.txt#2\n");

  r = Submit("Merge.");
  EXPECT_TRUE(Has(r.out, "integrate //depot/b.txt#3\nChange 5 submitted.\n")) << r.out << r.err;
  EXPECT_EQ(Zq({"integrated", "//depot/b.txt"}).out,
            "//depot/b.txt#1 - branch from //depot/a.txt#1\n"
            "//depot/b.txt#3 - merge from //depot/a.txt#2\n");
  EXPECT_EQ(Zq({"integrated", "//depot/a.txt"}).out,
            "//depot/a.txt#1 - branch into //depot/b.txt#1\n"
            "//depot/a.txt#2 - merge into //depot/b.txt#3\n");
  r = Zq({"integrate", "//depot/a.txt", "//depot/b.txt"});
  EXPECT_TRUE(Has(r.err, "all revision(s) already integrated.")) << r.err;
  // A revision given on the source: up to it.
  r = Zq({"integrate", "//depot/a.txt#1", "//depot/c.txt"});
  EXPECT_EQ(r.out, "//depot/c.txt#1 - branch/sync from //depot/a.txt#1\n") << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("c.txt")), "one\ntwo\nthree\n");
}

TEST_F(ZqInteg, UsageAndRefusals) {
  Write("a.txt", "one\n");
  ASSERT_EQ(Zq({"add", "a.txt"}).status, 0);
  ASSERT_EQ(Submit("First.").status, 0);
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"integrate", "//depot/a.txt"},
       "Usage: integrate [ -c changelist# -d -f -i -n -r -s -t from -v ] [ -b branch to... | "
       "from to ]"},
      {{"integrate", "-b", "nosuch"},
       "Branch 'nosuch' unknown - use 'branch' command to create it."},
      {{"integrate", "-c", "9", "//depot/a.txt", "//depot/b.txt"}, "Change 9 unknown."},
      {{"integrate", "//depot/x.txt", "//depot/y.txt"}, "//depot/x.txt - no such file(s)."},
      {{"resolve", "-as"}, "No file(s) to resolve."},
  };
  for (const auto &c : cases) {
    Result r = Zq(c.args);
    EXPECT_TRUE(Has(r.err, c.err)) << c.args[1] << ": " << r.out << r.err;
  }
  // A target opened on this client for another action.
  ASSERT_EQ(Zq({"integrate", "//depot/a.txt", "//depot/b.txt"}).status, 0);
  ASSERT_EQ(Submit("Branch.").status, 0);
  ASSERT_EQ(Zq({"edit", "a.txt"}).status, 0);
  Write("a.txt", "two\n");
  ASSERT_EQ(Submit("Two.").status, 0);
  ASSERT_EQ(Zq({"delete", "b.txt"}).status, 0);
  Result r = Zq({"integrate", "//depot/a.txt", "//depot/b.txt"});
  EXPECT_EQ(r.out, "//depot/b.txt - can't integrate (already opened for delete)\n") << r.err;
}

// The client's choices over conflicting changes: -am leaves the file
// pending, -af keeps the markers, -at takes theirs, -ay keeps yours.
TEST_F(ZqInteg, ResolveChoicesOverAConflict) {
  const char *names[] = {"m", "f", "t", "y"};
  for (const char *n : names) Write(std::string(n) + ".txt", "one\ntwo\nthree\n");
  for (const char *n : names) ASSERT_EQ(Zq({"add", std::string(n) + ".txt"}).status, 0);
  ASSERT_EQ(Submit("Base.").status, 0);
  Result r = Zq({"integrate", "//depot/*.txt", "//depot/rel/*.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Submit("Branch.").status, 0);
  for (const char *n : names) ASSERT_EQ(Zq({"edit", std::string(n) + ".txt"}).status, 0);
  for (const char *n : names) Write(std::string(n) + ".txt", "one\nTHEIRS\nthree\n");
  ASSERT_EQ(Submit("Theirs.").status, 0);
  for (const char *n : names) ASSERT_EQ(Zq({"edit", "rel/" + std::string(n) + ".txt"}).status, 0);
  for (const char *n : names) Write("rel/" + std::string(n) + ".txt", "one\nYOURS\nthree\n");
  ASSERT_EQ(Submit("Yours.").status, 0);
  r = Zq({"integrate", "//depot/*.txt", "//depot/rel/*.txt"});
  EXPECT_EQ(r.out,
            "//depot/rel/f.txt#2 - integrate from //depot/f.txt#2\n"
            "//depot/rel/m.txt#2 - integrate from //depot/m.txt#2\n"
            "//depot/rel/t.txt#2 - integrate from //depot/t.txt#2\n"
            "//depot/rel/y.txt#2 - integrate from //depot/y.txt#2\n")
      << r.err;

  const std::string chunks = "Diff chunks: 0 yours + 0 theirs + 0 both + 1 conflicting\n";
  r = Zq({"resolve", "-am", "rel/m.txt"});
  EXPECT_EQ(r.out, Ws("rel/m.txt") + " - merging //depot/m.txt#2\n" + chunks +
                       "//depot/rel/m.txt - resolve skipped.\n")
      << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("rel/m.txt")), "one\nYOURS\nthree\n");
  // Asked with nothing to answer: skipped too.
  r = Zq({"resolve", "rel/m.txt"});
  EXPECT_TRUE(Has(r.out, "//depot/rel/m.txt - resolve skipped.\n")) << r.out << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("rel/m.txt")), "one\nYOURS\nthree\n");
  EXPECT_EQ(Zq({"resolve", "-n", "//depot/rel/m.txt"}).out,
            Ws("rel/m.txt") + " - merging //depot/m.txt#2\n");
  EXPECT_EQ(Zq({"resolve", "-n", "rel/m.txt"}).out,
            Ws("rel/m.txt") + " - merging //depot/m.txt#2\n");

  r = Zq({"resolve", "-af", "rel/f.txt"});
  EXPECT_EQ(r.out, Ws("rel/f.txt") + " - merging //depot/f.txt#2\n" + chunks +
                       "//depot/rel/f.txt - edit from //depot/f.txt\n")
      << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("rel/f.txt")),
            "one\n>>>> ORIGINAL f.txt#1\ntwo\n==== THEIRS f.txt#2\nTHEIRS\n==== YOURS f.txt\n"
            "YOURS\n<<<<\nthree\n");

  r = Zq({"resolve", "-at", "rel/t.txt"});
  EXPECT_EQ(r.out, Ws("rel/t.txt") +
                       " - vs //depot/t.txt#2\n//depot/rel/t.txt - copy from //depot/t.txt\n")
      << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("rel/t.txt")), "one\nTHEIRS\nthree\n");

  r = Zq({"resolve", "-ay", "rel/y.txt"});
  EXPECT_EQ(r.out,
            Ws("rel/y.txt") + " - vs //depot/y.txt#2\n//depot/rel/y.txt - ignored //depot/y.txt\n")
      << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("rel/y.txt")), "one\nYOURS\nthree\n");

  // Resolved rows come back only for reresolve (or -f).
  EXPECT_TRUE(Has(Zq({"resolve", "-n", "rel/t.txt"}).err, "no file(s) to resolve."));
  EXPECT_EQ(Zq({"reresolve", "-n", "rel/t.txt"}).out,
            Ws("rel/t.txt") + " - merging //depot/t.txt#2\n");
  EXPECT_EQ(Zq({"resolve", "-f", "-n", "rel/y.txt"}).out,
            Ws("rel/y.txt") + " - merging //depot/y.txt#2\n");

  // The one still pending stops the submit; resolved, all go in.
  r = Submit("Merges.");
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r.out + r.err, "must resolve")) << r.out << r.err;
  ASSERT_EQ(Zq({"resolve", "-at", "rel/m.txt"}).status, 0);
  r = Zq({"submit", "-c", "5"});
  EXPECT_TRUE(Has(r.out, "submitted.")) << r.out << r.err;
  EXPECT_EQ(Zq({"integrated", "//depot/rel/..."}).out,
            "//depot/rel/f.txt#1 - branch from //depot/f.txt#1\n"
            "//depot/rel/f.txt#3 - edit from //depot/f.txt#2\n"
            "//depot/rel/m.txt#1 - branch from //depot/m.txt#1\n"
            "//depot/rel/m.txt#3 - copy from //depot/m.txt#2\n"
            "//depot/rel/t.txt#1 - branch from //depot/t.txt#1\n"
            "//depot/rel/t.txt#3 - copy from //depot/t.txt#2\n"
            "//depot/rel/y.txt#1 - branch from //depot/y.txt#1\n"
            "//depot/rel/y.txt#3 - ignored //depot/y.txt#2\n");
}

// A stored branch view: branching, the reverse direction, and a delete
// carried to the target.
TEST_F(ZqInteg, BranchViewBranchIntegrateAndDelete) {
  s.Load(
      "pv 1 @db.domain@ @rel@ 98 @@ @@ @alice@ 1700000000 1700000000 0 @Rel.@ \n"
      "pv 0 @db.view@ @rel@ 0 0 @//depot/rel/...@ @//depot/main/...@ \n");
  Write("main/a.txt", "a\n");
  Write("main/b.txt", "b\n");
  ASSERT_EQ(Zq({"add", "main/a.txt", "main/b.txt"}).status, 0);
  ASSERT_EQ(Submit("Main.").status, 0);

  Result r = Zq({"integrate", "-b", "rel"});
  EXPECT_EQ(r.out,
            "//depot/rel/a.txt#1 - branch/sync from //depot/main/a.txt#1\n"
            "//depot/rel/b.txt#1 - branch/sync from //depot/main/b.txt#1\n")
      << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("rel/b.txt")), "b\n");
  ASSERT_EQ(Submit("Branch.").status, 0);

  // A target argument narrows the view; -r integrates the other way.
  ASSERT_EQ(Zq({"edit", "rel/b.txt"}).status, 0);
  Write("rel/b.txt", "b\nfix\n");
  ASSERT_EQ(Submit("Fix.").status, 0);
  r = Zq({"integrate", "-b", "rel", "//depot/rel/a.txt"});
  EXPECT_TRUE(Has(r.err, "all revision(s) already integrated.")) << r.out << r.err;
  r = Zq({"integrate", "-r", "-b", "rel"});
  EXPECT_EQ(r.out, "//depot/main/b.txt#1 - integrate from //depot/rel/b.txt#2\n") << r.err;
  r = Zq({"resolve", "-am"});
  EXPECT_TRUE(Has(r.out,
                  "Diff chunks: 0 yours + 1 theirs + 0 both + 0 conflicting\n"
                  "//depot/main/b.txt - copy from //depot/rel/b.txt\n"))
      << r.out << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("main/b.txt")), "b\nfix\n");
  ASSERT_EQ(Submit("Back.").status, 0);

  // A deleted source deletes the target.
  ASSERT_EQ(Zq({"delete", "main/a.txt"}).status, 0);
  ASSERT_EQ(Submit("Gone.").status, 0);
  r = Zq({"integrate", "-b", "rel"});
  EXPECT_EQ(r.out, "//depot/rel/a.txt#1 - delete from //depot/main/a.txt#2\n") << r.err;
  EXPECT_FALSE(Exists(Ws("rel/a.txt")));
  r = Submit("Delete.");
  EXPECT_TRUE(Has(r.out, "delete //depot/rel/a.txt#2\n")) << r.out << r.err;
  EXPECT_EQ(Zq({"integrated", "//depot/rel/a.txt"}).out,
            "//depot/rel/a.txt#1 - branch from //depot/main/a.txt#1\n"
            "//depot/rel/a.txt#2 - delete from //depot/main/a.txt#2\n");
  r = Zq({"integrate", "-b", "rel"});
  EXPECT_TRUE(Has(r.err, "already integrated.")) << r.out << r.err;

  // -s names the source; the view is read both ways.
  Write("main/c.txt", "c\n");
  ASSERT_EQ(Zq({"add", "main/c.txt"}).status, 0);
  ASSERT_EQ(Submit("C.").status, 0);
  r = Zq({"integrate", "-n", "-b", "rel", "-s", "//depot/main/c.txt"});
  EXPECT_EQ(r.out, "//depot/rel/c.txt#1 - branch/sync from //depot/main/c.txt#1\n") << r.err;
  r = Zq({"integrate", "-n", "-b", "rel", "-s", "//depot/main/c.txt", "//depot/rel/b.txt"});
  EXPECT_TRUE(
      Has(r.err, "//depot/main/c.txt - no target file(s) in both client and branch view.") ||
      Has(r.err, "//depot/main/c.txt - no such file(s)."))
      << r.out << r.err;
}

// Three-way merges on the server agree with GNU diff3 -m wherever the
// changes do not conflict (-E: the same change on both sides is none).
TEST_F(ZqInteg, MergesAgreeWithDiff3) {
  struct Triple {
    const char *base, *theirs, *yours;
  } triples[] = {
      {"1\n2\n3\n4\n5\n", "one\n2\n3\n4\n5\n", "1\n2\n3\n4\nfive\n"},
      {"1\n2\n3\n", "1\n2\n3\n4\n5\n", "0\n1\n2\n3\n"},
      {"1\n2\n3\n4\n5\n6\n", "1\n3\n4\n5\n6\n", "1\n2\n3\n4\nFIVE\n6\n"},
      {"1\n2\n3\n", "1\nTWO\n3\n", "1\nTWO\n3\n"},
      {"a\nb\nc\nd\ne\nf\ng\nh\n", "a\nB\nc\nd\ne\nf\nG\nh\n", "a\nb\nc\nD\nE\nf\ng\nh\ni\n"},
      {"1\n2\n3\n", "1\n2\n3\n", "1\nmine\n3\n"},  // yours only
      {"1\n2\n3\n", "x\n1\n2\n3\n", "1\n2\n3\n"},  // theirs only
      {"", "new\n", ""},
      {"keep\n", "keep\n", ""},
      // Last lines without a newline, on either side or in the base.
      {"1\n2\n3\n", "1\n2\n3", "one\n2\n3\n"},
      {"1\n2\n3\n", "one\n2\n3\n", "1\n2\n3"},
      {"1\n2\n3", "1\n2\n3\n4\n", "zero\n1\n2\n3"},
      {"1\n2\n3", "one\n2\n3", "1\n2\nthree"},
      {"1\r\n2\r\n3\r\n", "X\r\n2\r\n3\r\n", "1\r\n2\r\nY\r\n"},
      {"", "", ""},
      {"1\n2\n", "", "1\n2\n"},
      {"1\n2\n3\n4\n5\n", "2\n3\n4\n5\n", "1\n2\n3\n4\n"},
      {"\n\n\n", "\n\nx\n\n", "y\n\n\n"},
      // Deletes and inserts next to each other but not touching.
      {"a\nb\nc\nd\ne\nf\n", "a\nc\nd\ne\nf\n", "a\nb\nc\nd\nf\n"},
      {"a\nb\n", "a\nx\nb\n", "a\nb\ny\n"},
  };
  int n = (int)(sizeof triples / sizeof triples[0]);
  auto name = [](int i) { return "t" + std::to_string(i) + ".txt"; };
  for (int i = 0; i < n; i++) Write("src/" + name(i), triples[i].base);
  std::vector<std::string> add = {"add"};
  for (int i = 0; i < n; i++) add.push_back("src/" + name(i));
  ASSERT_EQ(Zq(add).status, 0);
  ASSERT_EQ(Submit("Base.").status, 0);
  ASSERT_EQ(Zq({"integrate", "//depot/src/...", "//depot/dst/..."}).status, 0);
  ASSERT_EQ(Submit("Branch.").status, 0);
  ASSERT_EQ(Zq({"edit", "src/..."}).status, 0);
  for (int i = 0; i < n; i++) Write("src/" + name(i), triples[i].theirs);
  ASSERT_EQ(Submit("Theirs.").status, 0);
  ASSERT_EQ(Zq({"edit", "dst/..."}).status, 0);
  for (int i = 0; i < n; i++) Write("dst/" + name(i), triples[i].yours);
  ASSERT_EQ(Submit("Yours.").status, 0);
  ASSERT_EQ(Zq({"integrate", "//depot/src/...", "//depot/dst/..."}).status, 0);
  Result r = Zq({"resolve", "-am"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Has(r.out, "skipped")) << r.out;

  testutil::TempDir tmp;
  for (int i = 0; i < n; i++) {
    SCOPED_TRACE(name(i));
    testutil::Spit(tmp.P("base"), triples[i].base);
    testutil::Spit(tmp.P("theirs"), triples[i].theirs);
    testutil::Spit(tmp.P("yours"), triples[i].yours);
    Result d =
        zqsys::Exec({"/usr/bin/diff3", "-E", "-m", tmp.P("yours"), tmp.P("base"), tmp.P("theirs")},
                    {"PATH=/usr/bin:/bin"}, tmp.Path());
    ASSERT_EQ(d.status, 0) << "not conflict-free: " << d.out;
    EXPECT_EQ(testutil::Slurp(Ws("dst/" + name(i))), d.out);
  }
  r = Submit("Merged.");
  EXPECT_TRUE(Has(r.out, "submitted.")) << r.out << r.err;
}

// The planner's refusals and its other ways of opening a target.
TEST_F(ZqInteg, PlannerCodes) {
  Write("a.txt", "one\n");
  Write("c.txt", "other\n");
  ASSERT_EQ(Zq({"add", "a.txt"}).status, 0);
  ASSERT_EQ(Submit("A.").status, 0);
  ASSERT_EQ(Zq({"edit", "a.txt"}).status, 0);
  Write("a.txt", "two\n");
  ASSERT_EQ(Submit("A2.").status, 0);
  ASSERT_EQ(Zq({"add", "c.txt"}).status, 0);
  ASSERT_EQ(Submit("C.").status, 0);

  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // A branch that does not reach the source's creation needs -d.
      {{"//depot/a.txt#2,#2", "//depot/n.txt"},
       "//depot/n.txt - can't branch from //depot/a.txt#2 without -d flag\n"},
      {{"-n", "-d", "//depot/a.txt#2,#2", "//depot/n.txt"},
       "//depot/n.txt#1 - branch/sync from //depot/a.txt#2\n"},
      // Into an unrelated file: no common base without -i.
      {{"//depot/a.txt", "//depot/c.txt"},
       "//depot/c.txt - can't integrate from //depot/a.txt#1,#2 without -i flag\n"},
      {{"-n", "-i", "//depot/a.txt", "//depot/c.txt"},
       "//depot/c.txt#1 - integrate from //depot/a.txt#1,#2\n"},
      {{"-n", "-f", "//depot/a.txt#1", "//depot/c.txt"},
       "//depot/c.txt#1 - integrate from //depot/a.txt#1\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"integrate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Zq(args);
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << r.err;
  }
  EXPECT_EQ(Zq({"opened"}).out, "");

  // -v records the branch without copying it to the client.
  Result r = Zq({"integrate", "-v", "//depot/a.txt", "//depot/v.txt"});
  EXPECT_EQ(r.out, "//depot/v.txt#1 - branch from //depot/a.txt#1,#2\n") << r.err;
  EXPECT_FALSE(Exists(Ws("v.txt")));
  // A target already open for edit gets one more resolve and stays open
  // as it was.
  ASSERT_EQ(Zq({"edit", "c.txt"}).status, 0);
  r = Zq({"integrate", "-i", "//depot/a.txt", "//depot/c.txt"});
  EXPECT_EQ(r.out, "//depot/c.txt#1 - integrate from //depot/a.txt#1,#2\n") << r.err;
  EXPECT_EQ(Zq({"opened"}).out,
            "//depot/c.txt#1 - edit default change (text)\n"
            "//depot/v.txt#1 - branch default change (text)\n");
  // No common history: the base is the source's first revision.
  EXPECT_EQ(Zq({"resolve", "-n"}).out, Ws("c.txt") + " - merging //depot/a.txt#1,#2\n");
  r = Zq({"resolve", "-at"});
  EXPECT_TRUE(Has(r.out, "//depot/c.txt - copy from //depot/a.txt\n")) << r.out << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("c.txt")), "two\n");
}

// A delete carried into a target this client already has open for
// delete is settled at once: there is nothing to resolve, and the submit
// records it.
TEST_F(ZqInteg, DeleteIntoAnOpenDelete) {
  Write("a.txt", "a\n");
  ASSERT_EQ(Zq({"add", "a.txt"}).status, 0);
  ASSERT_EQ(Submit("A.").status, 0);
  ASSERT_EQ(Zq({"integrate", "//depot/a.txt", "//depot/b.txt"}).status, 0);
  ASSERT_EQ(Submit("Branch.").status, 0);
  ASSERT_EQ(Zq({"delete", "a.txt"}).status, 0);
  ASSERT_EQ(Submit("Gone.").status, 0);
  ASSERT_EQ(Zq({"delete", "b.txt"}).status, 0);
  Result r = Zq({"integrate", "//depot/a.txt", "//depot/b.txt"});
  EXPECT_EQ(r.out, "//depot/b.txt#1 - delete from //depot/a.txt#2\n") << r.err;
  r = Zq({"resolve", "-n"});
  EXPECT_TRUE(Has(r.err, "No file(s) to resolve.")) << r.out << r.err;
  EXPECT_EQ(Zq({"resolved"}).out, Ws("b.txt") + " - delete from //depot/a.txt#2\n");
  r = Submit("Both.");
  EXPECT_TRUE(Has(r.out, "delete //depot/b.txt#2\n")) << r.out << r.err;
  EXPECT_EQ(Zq({"integrated", "//depot/b.txt"}).out,
            "//depot/b.txt#1 - branch from //depot/a.txt#1\n"
            "//depot/b.txt#2 - delete from //depot/a.txt#2\n");
}

// A later target argument that fails its plan ends the command, yet the
// files an earlier one already branched are opened as their lines said.
TEST_F(ZqInteg, AFailedStepKeepsTheEarlierOnesOpened) {
  s.Load(
      "pv 1 @db.domain@ @rel@ 98 @@ @@ @alice@ 1700000000 1700000000 0 @Rel.@ \n"
      "pv 0 @db.view@ @rel@ 0 0 @//depot/rel/...@ @//depot/main/...@ \n"
      "pv 2 @db.group@ @alice@ @small@ 0 3 \n");
  std::vector<std::string> add = {"add"};
  for (const char *f : {"a1", "a2", "b1", "b2", "b3", "b4"}) {
    Write(std::string("main/") + f, std::string(f) + "\n");
    add.push_back(std::string("main/") + f);
  }
  ASSERT_EQ(Zq(add).status, 0);
  ASSERT_EQ(Submit("Main.").status, 0);
  Result r = Zq({"integrate", "-b", "rel", "//depot/rel/a...", "//depot/rel/b..."});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out,
            "//depot/rel/a1#1 - branch/sync from //depot/main/a1#1\n"
            "//depot/rel/a2#1 - branch/sync from //depot/main/a2#1\n")
      << r.err;
  EXPECT_TRUE(Has(r.err, "Request too large")) << r.err;
  EXPECT_EQ(Zq({"opened"}).out,
            "//depot/rel/a1#1 - branch default change (text)\n"
            "//depot/rel/a2#1 - branch default change (text)\n");
}

// The same for resolve: a later argument that stops on a damaged row still
// records the choices the client already made.
TEST_F(ZqInteg, AFailedResolveKeepsTheEarlierChoices) {
  Write("a.txt", "a\n");
  ASSERT_EQ(Zq({"add", "a.txt"}).status, 0);
  ASSERT_EQ(Submit("A.").status, 0);
  ASSERT_EQ(Zq({"integrate", "//depot/a.txt", "//depot/b.txt"}).status, 0);
  ASSERT_EQ(Submit("Branch.").status, 0);
  ASSERT_EQ(Zq({"edit", "a.txt"}).status, 0);
  Write("a.txt", "theirs\n");
  ASSERT_EQ(Submit("A2.").status, 0);
  ASSERT_EQ(Zq({"integrate", "//depot/a.txt", "//depot/b.txt"}).status, 0);
  s.Load(
      "pv 0 @db.resolve@ @//alice-ws/z.txt@ @//depot/none.txt@ 0 1 0 0 6 0 @//depot/none.txt@ 0 "
      "\n");
  Result r = Zq({"resolve", "-at", "b.txt", "z.txt"});
  EXPECT_TRUE(Has(r.err, "//depot/none.txt is missing from the rev table!")) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "//depot/b.txt - copy from //depot/a.txt\n")) << r.out << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("b.txt")), "theirs\n");
  EXPECT_EQ(Zq({"resolved", "b.txt"}).out, Ws("b.txt") + " - copy from //depot/a.txt#2\n");
}

// Binary files are chosen whole on the client, or merged as text with -t.
TEST_F(ZqInteg, BinaryFilesResolveTwoWays) {
  Write("b.bin", "x\0y", 3);
  ASSERT_EQ(Zq({"add", "-t", "binary", "b.bin"}).status, 0);
  ASSERT_EQ(Submit("Bin.").status, 0);
  ASSERT_EQ(Zq({"integrate", "//depot/b.bin", "//depot/c.bin"}).status, 0);
  ASSERT_EQ(Submit("Branch.").status, 0);
  ASSERT_EQ(Zq({"edit", "b.bin"}).status, 0);
  Write("b.bin", std::string("x\0z", 3));
  ASSERT_EQ(Submit("Bin2.").status, 0);
  ASSERT_EQ(Zq({"edit", "c.bin"}).status, 0);
  Write("c.bin", std::string("w\0y", 3));
  ASSERT_EQ(Submit("Mine.").status, 0);
  Result r = Zq({"integrate", "//depot/b.bin", "//depot/c.bin"});
  EXPECT_EQ(r.out, "//depot/c.bin#2 - integrate from //depot/b.bin#2\n") << r.err;
  EXPECT_EQ(Zq({"resolve", "-n"}).out, Ws("c.bin") + " - vs //depot/b.bin#2\n");
  EXPECT_EQ(Zq({"resolve", "-n", "-t"}).out,
            Ws("c.bin") + " - binary/binary merge //depot/b.bin#2\n");
  r = Zq({"resolve", "-am"});
  EXPECT_EQ(r.out, Ws("c.bin") +
                       " - vs //depot/b.bin#2\nMust resolve manually.\n"
                       "//depot/c.bin - resolve skipped.\n")
      << r.err;
  r = Zq({"resolve", "-at"});
  EXPECT_TRUE(Has(r.out, "//depot/c.bin - copy from //depot/b.bin\n")) << r.out << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("c.bin")), std::string("x\0z", 3));
}

// Rows a client sends back are recorded only when the running command
// issued them: another client's file, an altered row and a revision the
// command never named are refused, and nothing is recorded.
TEST_F(ZqInteg, CallbacksTakeOnlyIssuedRows) {
  Write("a.txt", "one\n");
  Write("c.txt", "secret\n");
  ASSERT_EQ(Zq({"add", "a.txt", "c.txt"}).status, 0);
  ASSERT_EQ(Submit("A.").status, 0);

  // No command running.
  std::vector<std::string> out =
      s.Peer(CommandVars("bob") +
             std::vector<std::string>{
                 "setx", "integRec=" + IntegRec("//bob-ws/b.txt", "//depot/a.txt", 0, 1, 6, 0),
                 "invoke", "dm-ResolvedFile", "dispatch"});
  EXPECT_TRUE(Has(zqsys::Join(out), "'dm-ResolvedFile'\\x20refused:")) << zqsys::Join(out);

  // While bob's integrate waits for its confirmation.
  std::string good = IntegRec("//bob-ws/b.txt", "//depot/a.txt", 0, 1, 2, 2);
  out = s.Peer(
      CommandVars("bob") +
      std::vector<std::string>{
          "arg", "//depot/a.txt", "arg", "//depot/b.txt", "invoke", "user-integrate",
          // Another client's file.
          "setx", "workRec=" + WorkRec("//alice-ws/b.txt", "//depot/b.txt", "alice-ws", "alice", 3),
          "setx", "integRec=" + IntegRec("//alice-ws/b.txt", "//depot/a.txt", 0, 1, 2, 2), "invoke",
          "dm-IntegFile",
          // Altered: opened for edit instead.
          "setx", "workRec=" + WorkRec("//bob-ws/b.txt", "//depot/b.txt", "bob-ws", "bob", 1),
          "setx", "integRec=" + good, "invoke", "dm-IntegFile",
          // A working row and a resolve row of different files.
          "setx", "workRec=" + WorkRec("//bob-ws/b.txt", "//depot/b.txt", "bob-ws", "bob", 3),
          "setx", "integRec=" + IntegRec("//bob-ws/c.txt", "//depot/a.txt", 0, 1, 2, 2), "invoke",
          "dm-IntegFile", "dispatch"});
  EXPECT_EQ(Count(zqsys::Join(out), "refused:\\x20not\\x20a\\x20file"), 3) << zqsys::Join(out);
  EXPECT_EQ(s.Zq("bob", {"opened"}).out, "");
  EXPECT_EQ(Zq({"opened"}).out, "");

  // bob integrates for real and has a merge pending.
  ASSERT_EQ(s.Zq("bob", {"integrate", "//depot/a.txt", "//depot/b.txt"}).status, 0);
  ASSERT_EQ(s.Zq("bob", {"submit", "-i"},
                 "Change: new\n\nDescription:\n\tB.\n\nFiles:\n\t//depot/b.txt\n")
                .status,
            0);
  ASSERT_EQ(Zq({"edit", "a.txt"}).status, 0);
  Write("a.txt", "two\n");
  ASSERT_EQ(Submit("A2.").status, 0);
  ASSERT_EQ(s.Zq("bob", {"integrate", "//depot/a.txt", "//depot/b.txt"}).status, 0);

  // While bob's resolve waits for the client: a merge against a revision
  // it never named, and resolve rows it never sent.
  out =
      s.Peer(CommandVars("bob") +
             std::vector<std::string>{
                 "set",     "func=user-resolve",
                 "invoke",  "user-resolve",
                 "set",     "handle=h",
                 "setx",    "depotRec=" + RevRec("//depot/c.txt", 1),
                 "invoke",  "lbr-OpenMerge",
                 "set",     "handle=h",
                 "set",     "path=/tmp/x",
                 "set",     "type=text",
                 "setx",    "depotRec=" + RevRec("//depot/c.txt", 1),
                 "setx",    "baseDepotRec=" + RevRec("//depot/a.txt", 1),
                 "invoke",  "lbr-MergeFile3",
                 "setx",    "integRec=" + IntegRec("//bob-ws/b.txt", "//depot/c.txt", 0, 1, 6, 0),
                 "set",     "mergeHow=theirs",
                 "invoke",  "dm-ResolvedFile",
                 "setx",    "integRec=" + IntegRec("//alice-ws/a.txt", "//depot/a.txt", 0, 1, 6, 0),
                 "invoke",  "dm-ResolvedFailed",
                 "dispatch"});
  std::string all = zqsys::Join(out);
  EXPECT_TRUE(Has(all, "File\\x20'//depot/c.txt'\\x20refused:")) << all;
  EXPECT_EQ(Count(all, "refused:\\x20not\\x20a\\x20file"), 3) << all;
  EXPECT_FALSE(Has(all, "secret")) << all;
  // Still pending, for the real client.
  EXPECT_EQ(s.Zq("bob", {"resolve", "-n"}).out,
            s.Workspace("bob-ws") + "/b.txt - merging //depot/a.txt#2\n");
  EXPECT_TRUE(Has(s.Zq("bob", {"resolve", "-at"}).out, "//depot/b.txt - copy from //depot/a.txt"));
}

// A source whose archive cannot be read is reported for its target,
// which is neither sent nor opened; a client announcing too low a level
// is refused -as and -v before anything else.
TEST_F(ZqInteg, FailuresLeaveTargetsUnopened) {
  Write("a.txt", "one\n");
  Write("b.txt", "two\n");
  ASSERT_EQ(Zq({"add", "a.txt", "b.txt"}).status, 0);
  ASSERT_EQ(Submit("AB.").status, 0);
  ASSERT_EQ(unlink((s.Root() + "/depot/a.txt,v").c_str()), 0);
  Result r = Zq({"integrate", "//depot/*.txt", "//depot/rel/*.txt"});
  EXPECT_EQ(r.out, "//depot/rel/b.txt#1 - branch/sync from //depot/b.txt#1\n") << r.err;
  EXPECT_TRUE(Has(r.err, "Librarian checkout")) << r.err;
  EXPECT_EQ(Zq({"opened"}).out, "//depot/rel/b.txt#1 - branch default change (text)\n");
  EXPECT_FALSE(Exists(Ws("rel/a.txt")));

  // A writable stray file where a branched copy would go is kept, and
  // only that target stays unopened.
  Write("c.txt", "c\n");
  Write("d.txt", "d\n");
  ASSERT_EQ(Zq({"add", "c.txt", "d.txt"}).status, 0);
  ASSERT_EQ(s.Zq("alice", {"submit", "-i"},
                 "Change: new\n\nDescription:\n\tCD.\n\nFiles:\n\t//depot/c.txt\n\t//depot/d.txt\n")
                .status,
            0);
  Write("two/c.txt", "stray\n");
  r = Zq({"integrate", "//depot/*.txt", "//depot/two/*.txt"});
  EXPECT_TRUE(Has(r.err, "two/c.txt")) << r.out << r.err;
  EXPECT_EQ(testutil::Slurp(Ws("two/c.txt")), "stray\n");
  EXPECT_EQ(testutil::Slurp(Ws("two/d.txt")), "d\n");
  r = Zq({"opened", "//depot/two/..."});
  EXPECT_EQ(r.out,
            "//depot/two/b.txt#1 - branch default change (text)\n"
            "//depot/two/d.txt#1 - branch default change (text)\n")
      << r.err;

  struct {
    const char *flag, *level, *err;
  } old[] = {{"-as", "1", "Your\\x20client\\x20doesn't\\x20support\\x20the\\x20-as\\x20flag."},
             {"-v", "2", "Your\\x20client\\x20doesn't\\x20support\\x20the\\x20-v\\x20flag."}};
  for (const auto &c : old) {
    std::vector<std::string> out =
        s.Peer(CommandVars("alice") +
                   std::vector<std::string>{"arg", c.flag, "invoke", "user-resolve", "dispatch"},
               nullptr, {"-q", "-P", std::string("client=") + c.level});
    EXPECT_TRUE(Has(zqsys::Join(out), c.err)) << zqsys::Join(out);
  }
}

}  // namespace
