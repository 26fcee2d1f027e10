// diff and diff2 against GNU diff for the same pairs of files, the -s
// forms, and the callbacks only the running diff may call.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "system/zqrep_fixture.h"

namespace {

using namespace zqrep;
using zqsys::Result;
using zqsys::ServerOptions;
using zqsys::ZqServer;

std::string Form(const std::string &text, const std::string &files) {
  return "Change: new\n\nDescription:\n\t" + text + "\n\nFiles:\n" + files;
}

bool Has(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}

const char kOld[] = "one\ntwo\nthree\nfour\nfive\nsix\nseven\n";
const char kNew[] = "one\n2\nthree\nfour\nfive\nsix\nseven\neight\n";

// a.txt#1 kOld, a.txt#2 kNew; b.txt#1; then alice opens a.txt and b.txt,
// changes a.txt back to kOld and leaves b.txt as it is.
class ZqrepDiff : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.Started()) << s.Err();
    testutil::Spit(Ws("a.txt"), kOld);
    testutil::Spit(Ws("b.txt"), "bee\n");
    Run({"add", "a.txt", "b.txt"});
    Run({"submit", "-i"}, Form("Two.", "\t//depot/a.txt\n\t//depot/b.txt\n"));
    Run({"edit", "a.txt"});
    testutil::Spit(Ws("a.txt"), kNew);
    Run({"submit", "-i"}, Form("Edit.", "\t//depot/a.txt\n"));
    Run({"edit", "a.txt", "b.txt"});
    testutil::Spit(Ws("a.txt"), kOld);
  }
  void TearDown() override {
    EXPECT_EQ(s.Stop(), 0);
    EXPECT_TRUE(s.NoneLeft());
  }
  void Run(const std::vector<std::string> &args, const std::string &input = "") {
    Result r = s.Zq("alice", args, input);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  }
  std::string Ws(const std::string &f) { return s.Workspace("alice-ws") + "/" + f; }
  // GNU diff of two texts.
  std::string Gnu(const std::vector<std::string> &flags, const std::string &a,
                  const std::string &b) {
    testutil::Spit(s.Dir() + "/l", a);
    testutil::Spit(s.Dir() + "/r", b);
    std::vector<std::string> argv = {"/usr/bin/diff"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back("l");
    argv.push_back("r");
    return zqsys::Exec(argv, {"PATH=/usr/bin:/bin"}, s.Dir()).out;
  }
  ZqServer s;
};

TEST_F(ZqrepDiff, WorkspaceAgainstDepot) {
  Result r = s.Zq("alice", {"diff"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "==== //depot/a.txt#2 - " + Ws("a.txt") + " ====\n" + Gnu({}, kNew, kOld) +
                       "==== //depot/b.txt#1 - " + Ws("b.txt") + " ====\n");
  // Against a named revision: a.txt#1 holds what the workspace holds.
  r = s.Zq("alice", {"diff", "a.txt#1"});
  EXPECT_EQ(r.out, "==== //depot/a.txt#1 - " + Ws("a.txt") + " ====\n");
  r = s.Zq("alice", {"diff", "-dn", "a.txt"});
  EXPECT_EQ(r.out, "==== //depot/a.txt#2 - " + Ws("a.txt") + " ====\n" + Gnu({"-n"}, kNew, kOld));
}

TEST_F(ZqrepDiff, NothingToCompare) {
  Result r = s.Zq("bob", {"diff"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "File(s) not opened for edit.")) << r.err;
  r = s.Zq("alice", {"diff", "//depot/nosuch"});
  EXPECT_TRUE(Has(r.err, "//depot/nosuch - file(s) not opened for edit.")) << r.err;
  r = s.Zq("alice", {"diff", "-sx"});
  EXPECT_TRUE(Has(r.err, "Usage: diff [ -d<flag> -f -sd -se -sr -t ] [files...]")) << r.err;
}

TEST_F(ZqrepDiff, StatusForms) {
  struct {
    std::string user;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // Opened: a.txt differs from #2, b.txt is unchanged.
      {"alice", {"diff", "-sa"}, Ws("a.txt") + "\n"},
      {"alice", {"diff", "-sr"}, Ws("b.txt") + "\n"},
  };
  for (auto &c : cases) {
    Result r = s.Zq(c.user, c.args);
    EXPECT_EQ(r.out, c.out) << c.args[1] << r.err;
  }
  // bob has both, not opened: remove one and change the other.
  ASSERT_EQ(s.Zq("bob", {"sync"}).status, 0);
  std::string bws = s.Workspace("bob-ws");
  unlink((bws + "/b.txt").c_str());
  chmod((bws + "/a.txt").c_str(), 0644);
  testutil::Spit(bws + "/a.txt", "changed\n");
  EXPECT_EQ(s.Zq("bob", {"diff", "-sd"}).out, bws + "/b.txt\n");
  EXPECT_EQ(s.Zq("bob", {"diff", "-se"}).out, bws + "/a.txt\n");
  EXPECT_EQ(s.Zq("bob", {"diff", "-sl"}).out,
            "diff " + bws + "/a.txt\nmissing " + bws + "/b.txt\n");
}

// -se, -sd and -sl over unopened files of several kinds: the same lines
// whether a revision's digest is stored or has to come from its archive,
// a deleted head is never reported, nor a file the user may not read.
TEST_F(ZqrepDiff, StatusFormsOverKindsAndDigests) {
  testutil::Spit(Ws("k.txt"), "id $Id$ end\n");
  testutil::Spit(Ws("c.bin"), std::string("\0\1\2bin", 6));
  testutil::Spit(Ws("d.txt"), "gone\n");
  testutil::Spit(Ws("p.txt"), "private\n");
  Run({"add", "-t", "ktext", "k.txt"});
  Run({"add", "-t", "binary", "c.bin"});
  Run({"add", "d.txt", "p.txt"});
  Run({"submit", "-i"}, Form("Kinds.",
                             "\t//depot/k.txt\n\t//depot/c.bin\n\t//depot/d.txt\n"
                             "\t//depot/p.txt\n"));
  Run({"delete", "d.txt"});
  Run({"submit", "-i"}, Form("Gone.", "\t//depot/d.txt\n"));
  ASSERT_EQ(s.Zq("bob", {"sync"}).status, 0);
  std::string bws = s.Workspace("bob-ws");
  ASSERT_FALSE(testutil::Slurp(bws + "/k.txt").empty());
  s.Load("pv 2 @db.protect@ 2 0 @bob@ @*@ 31 1 @//depot/p.txt@ \n");
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"diff", "-se"}, ""},
      {{"diff", "-sd"}, ""},
      {{"diff", "-sl"},
       "same " + bws + "/a.txt\nsame " + bws + "/b.txt\nsame " + bws + "/c.bin\nsame " + bws +
           "/k.txt\n"},
  };
  auto check = [&](const char *when) {
    for (auto &c : cases) {
      Result r = s.Zq("bob", c.args);
      EXPECT_EQ(r.out, c.out) << when << " " << c.args[1] << r.err;
    }
  };
  check("digests stored");
  // The same rows without digests: the archives are read instead.
  auto bare = [](const std::string &dfile, int rev, int type, int change) {
    return "pv 3 @db.rev@ " + JournalWord(dfile) + " " + N(rev) + " " + N(type) + " " + N(rev > 1) +
           " " + N(change) + " 1700000000 1700000000 " + std::string(32, '0') + " " +
           JournalWord(dfile) + " " + JournalWord("1." + N(rev)) + " " + N(type) + " \n";
  };
  s.Load(bare("//depot/a.txt", 2, 0, 2) + bare("//depot/b.txt", 1, 0, 1) +
         bare("//depot/k.txt", 1, 0x20, 3) + bare("//depot/c.bin", 1, 0x103, 3));
  check("no digests");
  // Changed, removed and private files.
  for (const char *f : {"k.txt", "c.bin", "p.txt"}) chmod((bws + "/" + f).c_str(), 0644);
  testutil::Spit(bws + "/k.txt", "id $Id$ changed\n");
  testutil::Spit(bws + "/p.txt", "changed\n");
  unlink((bws + "/c.bin").c_str());
  EXPECT_EQ(s.Zq("bob", {"diff", "-se"}).out, bws + "/k.txt\n");
  EXPECT_EQ(s.Zq("bob", {"diff", "-sd"}).out, bws + "/c.bin\n");
}

// Enough files that a diff takes them in several batches, their digests
// worked out ahead on other threads: every line in the files' order, the
// same as file by file, and an archive that cannot be read fails alone.
TEST_F(ZqrepDiff, ManyFilesInOrder) {
  const int n = 300;
  auto name = [](int i) {
    char b[16];
    snprintf(b, sizeof b, "m/f%03d.txt", i);
    return std::string(b);
  };
  std::vector<std::string> add = {"add"};
  std::string files;
  mkdir(Ws("m").c_str(), 0755);
  for (int i = 0; i < n; i++) {
    testutil::Spit(Ws(name(i)), "file " + std::to_string(i) + "\n");
    add.push_back(name(i));
    files += "\t//depot/" + name(i) + "\n";
  }
  Run(add);
  Run({"submit", "-i"}, Form("Many.", files));
  ASSERT_EQ(s.Zq("bob", {"sync", "//depot/m/..."}).status, 0);
  std::string bws = s.Workspace("bob-ws") + "/";
  for (int i : {5, 130, 299}) {
    chmod((bws + name(i)).c_str(), 0644);
    testutil::Spit(bws + name(i), "changed\n");
  }
  unlink((bws + name(200)).c_str());
  unlink((s.Root() + "/depot/" + name(260) + ",v").c_str());

  std::string edits, list;
  for (int i = 0; i < n; i++) {
    std::string st = i == 5 || i == 130 || i == 299 ? "diff" : i == 200 ? "missing" : "same";
    if (st == "diff") edits += bws + name(i) + "\n";
    if (i != 260) list += st + " " + bws + name(i) + "\n";
  }
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"diff", "-se", "//depot/m/..."}, edits},
      {{"diff", "-sd", "//depot/m/..."}, bws + name(200) + "\n"},
      {{"diff", "-sl", "//depot/m/..."}, list},
  };
  for (auto &c : cases) {
    Result r = s.Zq("bob", c.args);
    EXPECT_EQ(r.out, c.out) << c.args[1];
    // -sd needs no archive.
    EXPECT_EQ(Has(r.err, "f260.txt"), c.args[1] != "-sd") << c.args[1] << ": " << r.err;
    EXPECT_FALSE(Has(r.err, "f259.txt") || Has(r.err, "f261.txt")) << r.err;
  }

  // Plain diff of opened files: a header for each, in order, the changed
  // ones with their lines.
  std::vector<std::string> edit = {"edit"};
  for (int i = 0; i < n; i++)
    if (i != 260) edit.push_back(name(i));
  Run(edit);
  for (int i : {7, 250}) testutil::Spit(Ws(name(i)), "new " + std::to_string(i) + "\n");
  std::string want;
  for (int i = 0; i < n; i++) {
    if (i == 260) continue;
    want += "==== //depot/" + name(i) + "#1 - " + Ws(name(i)) + " ====\n";
    if (i == 7 || i == 250)
      want += Gnu({}, "file " + std::to_string(i) + "\n", "new " + std::to_string(i) + "\n");
  }
  Result r = s.Zq("alice", {"diff", "//depot/m/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want);
}

// Files of every storage, more than a window of them: their archives are
// opened by the digest threads at once (each storage makes and drops file
// objects of its own there), and every run of -s says the same.
TEST_F(ZqrepDiff, ManyFilesOfEveryStorage) {
  const char *const types[] = {"text+S", "binary", "text+F", "text+C", "text"};
  const int n = 2500;
  auto name = [](int i) {
    char b[16];
    snprintf(b, sizeof b, "k/f%04d", i);
    return std::string(b);
  };
  std::vector<std::vector<std::string>> adds;
  for (const char *t : types) adds.push_back({"add", "-t", t});
  std::string files;
  mkdir(Ws("k").c_str(), 0755);
  for (int i = 0; i < n; i++) {
    testutil::Spit(Ws(name(i)), "file " + std::to_string(i) + "\n");
    adds[(size_t)i % 5].push_back(name(i));
    files += "\t//depot/" + name(i) + "\n";
  }
  for (auto &a : adds) Run(a);
  Run({"submit", "-i"}, Form("Kinds.", files));
  ASSERT_EQ(s.Zq("bob", {"sync", "//depot/k/..."}).status, 0);
  std::string bws = s.Workspace("bob-ws") + "/";
  std::string edits, missing, list;
  for (int i = 0; i < n; i++) {
    std::string st = "same";
    if (i % 97 == 3) {
      chmod((bws + name(i)).c_str(), 0644);
      testutil::Spit(bws + name(i), "changed\n");
      st = "diff";
      edits += bws + name(i) + "\n";
    } else if (i % 89 == 7) {
      unlink((bws + name(i)).c_str());
      st = "missing";
      missing += bws + name(i) + "\n";
    }
    list += st + " " + bws + name(i) + "\n";
  }
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"diff", "-se", "//depot/k/..."}, edits},
      {{"diff", "-sd", "//depot/k/..."}, missing},
      {{"diff", "-sl", "//depot/k/..."}, list},
  };
  for (int round = 0; round < 3; round++)
    for (auto &c : cases) {
      Result r = s.Zq("bob", c.args);
      EXPECT_EQ(r.status, 0) << c.args[1] << " round " << round << ": " << r.err.substr(0, 300);
      EXPECT_EQ(r.out, c.out) << c.args[1] << " round " << round;
    }
}

TEST_F(ZqrepDiff, Diff2) {
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"diff2", "//depot/a.txt#1", "//depot/a.txt#2"},
       "==== //depot/a.txt#1 (text) - //depot/a.txt#2 (text) ==== content\n" + Gnu({}, kOld, kNew)},
      {{"diff2", "-dc", "//depot/a.txt#1", "//depot/a.txt#2"},
       "==== //depot/a.txt#1 (text) - //depot/a.txt#2 (text) ==== content\n" +
           Gnu({"-c"}, kOld, kNew).substr(Gnu({"-c"}, kOld, kNew).find("***************"))},
      {{"diff2", "//depot/a.txt#2", "//depot/a.txt"},
       "==== //depot/a.txt#2 (text) - //depot/a.txt#2 (text) ==== identical\n"},
      {{"diff2", "-q", "//depot/a.txt#2", "//depot/a.txt"}, ""},
      {{"diff2", "-u", "//depot/a.txt#2", "//depot/a.txt"}, ""},
  };
  for (auto &c : cases) {
    Result r = s.Zq("alice", c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
  Result u = s.Zq("alice", {"diff2", "-u", "//depot/a.txt#1", "//depot/a.txt#2"});
  EXPECT_TRUE(Has(u.out, "--- //depot/a.txt\t")) << u.out;
  std::string gnu = Gnu({"-u"}, kOld, kNew);
  EXPECT_TRUE(Has(u.out, gnu.substr(gnu.find("@@")))) << u.out;

  // Two files: the pair is made by the relation of the two arguments.
  Result pair = s.Zq("alice", {"diff2", "//depot/a.txt", "//depot/b.txt"});
  EXPECT_TRUE(Has(pair.out, "==== //depot/a.txt#2 (text) - //depot/b.txt#1 (text) ==== content\n"))
      << pair.out << pair.err;

  Result one = s.Zq("alice", {"diff2", "a.txt"});
  EXPECT_TRUE(Has(one.err, "Missing/wrong number of arguments.")) << one.err;
  EXPECT_TRUE(Has(one.err, "Usage: diff2 [ -d<flag> -q -t ] file file2")) << one.err;
  Result none = s.Zq("alice", {"diff2", "//depot/x*", "//depot/y*"});
  EXPECT_TRUE(Has(none.err, "no file(s) to diff.") || Has(none.err, "no such file(s)."))
      << none.err;
}

// diff2 over a branch view (a.txt and b.txt into rel/): the pairs come
// from the view, the arguments narrow either side or only the target.
TEST_F(ZqrepDiff, Diff2Branch) {
  Run({"sync", "//depot/a.txt#1"});
  s.Load(
      "pv 1 @db.domain@ @rel@ 98 @@ @@ @alice@ 1700000000 1700000000 0 @Rel.@ \n"
      "pv 0 @db.view@ @rel@ 0 0 @//depot/rel/*.txt@ @//depot/*.txt@ \n" +
      RevRows("//depot/rel/a.txt", 1, 0, 3, 2, 1700000000, "//depot/a.txt") +
      ChangeRows(3, "alice-ws", "alice", 1700000000, 1, "Rel.\n") + CounterRow("change", 3));
  const std::string header =
      "==== //depot/a.txt#2 (text) - //depot/rel/a.txt#1 (text) ==== content\n";
  struct {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      // b.txt has no target: one-sided, left only.
      {{"diff2", "-q", "-b", "rel"}, header + "==== //depot/b.txt#1 - <none> ===\n", ""},
      {{"diff2", "-b", "rel", "//depot/rel/a.txt"}, header + Gnu({}, kNew, kOld), ""},
      {{"diff2", "-b", "rel", "//depot/a.txt#1", "//depot/rel/..."},
       "==== //depot/a.txt#1 (text) - //depot/rel/a.txt#1 (text) ==== identical\n",
       ""},
      {{"diff2", "-q", "-b", "rel", "//depot/a.txt#1", "//depot/rel/a.txt"},
       "",
       "//depot/a.txt#1 - //depot/rel/a.txt - no file(s) to diff."},
      {{"diff2", "-b", "nosuch"}, "", "Branch 'nosuch' doesn't exist."},
      {{"diff2", "-b", "rel", "a", "b", "c"},
       "",
       "Usage: diff2 [ -d<flag> -q -t ] -b branchName [ [ file ] file2 ]"},
  };
  for (auto &c : cases) {
    Result r = s.Zq("alice", c.args);
    EXPECT_EQ(r.out, c.out) << c.args.back();
    if (!c.err.empty()) {
      EXPECT_TRUE(Has(r.err, c.err)) << c.args.back() << ": " << r.err;
    }
  }
}

// The diff callbacks run only for the diff that asked for them.
TEST_F(ZqrepDiff, CallbacksOutsideADiffAreRefused) {
  int status = 0;
  auto lines =
      s.Peer({"set",    "client=alice-ws", "set",      "cwd=/tmp",         "set", "os=UNIX",
              "set",    "user=alice",      "set",      "path=/etc/passwd", "set", "type=text",
              "set",    "message=x",       "set",      "status=exists",    "set", "depotRec=x",
              "invoke", "server-DiffFile", "dispatch", "release2"},
             &status, {"-q", "-Pclient=6"});
  std::string all;
  for (auto &l : lines) all += l + "\n";
  EXPECT_TRUE(Has(all, "refused")) << all;
  EXPECT_FALSE(Has(all, "client-OpenDiff")) << all;
}

}  // namespace

namespace {

// A db.rev row (dfile rev type action change date modtime digest afile
// arev atype) of an add in change 1, archived as afile 1.1, for setx.
std::string PackedRev(const std::string &dfile, int rev, const std::string &afile) {
  return zqsys::Packed()
      .S(dfile)
      .I(rev)
      .I(0)
      .B(0)
      .I(1)
      .I(0)
      .I(0)
      .Zeros(16)
      .S(afile)
      .S("1.1")
      .I(0)
      .Hex();
}

}  // namespace

// While a diff runs, a revision row sent back to server-DiffFile reads
// only what the command may read, and only from the server's own row.
TEST_F(ZqrepDiff, DiffFileReadsOnlyReadableRevisions) {
  s.Load("pv 2 @db.protect@ 2 0 @alice@ @*@ 31 1 @//depot/b.txt@ \n");
  auto forged = [&](const std::string &row) {
    std::vector<std::string> a = {
        "set",      "client=alice-ws", "set",    "cwd=" + s.Workspace("alice-ws"),
        "set",      "os=UNIX",         "set",    "user=alice",
        "arg",      "//depot/a.txt",   "invoke", "user-diff",
        "setx",     "depotRec=" + row, "set",    "path=" + Ws("x"),
        "set",      "type=text",       "set",    "message=M",
        "set",      "status=exists",   "invoke", "server-DiffFile",
        "dispatch", "release2"};
    std::string all;
    for (auto &l : s.Peer(a, nullptr, {"-q", "-Pclient=6"})) all += l + "\n";
    return all;
  };
  std::string hidden = forged(PackedRev("//depot/b.txt", 1, "depot/b.txt"));
  EXPECT_TRUE(Has(hidden, "protected\\x20namespace")) << hidden;
  EXPECT_FALSE(Has(hidden, "bee")) << hidden;
  // The revision asked about, naming another file's archive, gets its own
  // content.
  std::string own = forged(PackedRev("//depot/a.txt", 2, "depot/b.txt"));
  EXPECT_TRUE(Has(own, "client-WriteDiff")) << own;
  EXPECT_FALSE(Has(own, "bee")) << own;
  EXPECT_TRUE(Has(own, "one\\x0a2\\x0athree")) << own;
}
