// The RCS metadata dump and the server's dump mode over its arguments.
#include "rcsimport.h"

#include <sys/stat.h>

#include <cstring>

#include "lbrrcs.h"
#include "lbrtest.h"

namespace {

int Checksum(const std::string &log) {
  uint32_t c = 0;
  for (unsigned char b : log) c = (c * 0xad124c3bu) ^ b;
  return (int)c;
}

// Dump lines into a string.
class MemOut : public RcsDumpOut {
 public:
  std::string text;
  void WriteLine(const StrPtr &line, Error *) override {
    text.append(line.Text(), (size_t)line.Length());
  }
};

class Dump : public LbrRoot {
 protected:
  std::string Run(const std::string &file, std::string *errs = nullptr,
                  std::string *error = nullptr) {
    char *r = nullptr;
    size_t rn = 0;
    MemOut out;
    FILE *err = open_memstream(&r, &rn);
    LbrRcs lbr(StrRef(file.c_str()), StrRef(""));
    Error e;
    RcsMetadataDump(&lbr, &out, err, &e);
    fclose(err);
    if (errs) errs->assign(r, rn);
    if (error) *error = ErrText(e);
    free(r);
    return out.text;
  }
};

std::string Rev(const std::string &name, const std::string &date, const std::string &state,
                const std::string &branches, const std::string &next) {
  return name + " date " + date + "; author al; state " + state + "; branches " + branches +
         "; next " + next + ";\n";
}

TEST_F(Dump, TrunkLabelsAndChecksums) {
  ASSERT_EQ(0, mkdir("d", 0700));
  Spit("d/f,v", "head 1.3; symbols REL:1.2; locks; comment @# @;\n" +
                    Rev("1.3", "2021.01.01.00.00.00", "Exp", "", "1.2") +
                    Rev("1.2", "2020.01.01.00.00.00", "Exp", "", "1.1") +
                    Rev("1.1", "99.01.01.00.00.00", "Exp", "", "") +
                    "desc @@\n1.3 log @same@ text @c\n@\n1.2 log @same@ text @d1 1\n@\n"
                    "1.1 log @x @@ y@ text @@\n");
  std::string err;
  std::string out = Run("d/f", nullptr, &err);
  EXPECT_EQ("", err);
  int c1 = Checksum("x @@ y"), c2 = Checksum("same");
  std::string want =
      "@change@ 915148800 " + std::to_string(c1) + " @al@ @x @@ y@\n" +
      "@rev@ @//depot/main/d/f@ 1 0 0 915148800 @//depot/IMPORT/d/f@ @1.1@ " + std::to_string(c1) +
      " @al@ \n" + "@change@ 1577836800 " + std::to_string(c2) + " @al@ @same@\n" +
      "@rev@ @//depot/main/d/f@ 2 0 1 1577836800 @//depot/IMPORT/d/f@ @1.2@ " + std::to_string(c2) +
      " @al@ \n" + "@label@ @REL@ @//REL/main/d/f@ @//depot/main/d/f@ 2 1577836800 \n" +
      "@change@ 1609459200 " + std::to_string(c2) + " @al@ @same@\n" +
      "@rev@ @//depot/main/d/f@ 3 1 1 1609459200 @//depot/IMPORT/d/f@ @1.3@ " + std::to_string(c2) +
      " @al@ \n";
  EXPECT_EQ(want, out);
  // Worked out by hand; printed signed.
  EXPECT_EQ(1931303514, Checksum("same"));
  EXPECT_EQ(-1813061063, Checksum("ab"));
}

TEST_F(Dump, AtticDeadAndBranches) {
  ASSERT_EQ(0, mkdir("d", 0700));
  ASSERT_EQ(0, mkdir("d/Attic", 0700));
  Spit("d/Attic/g,v", "head 1.3; symbols B:1.2.0.2 L:1.2; locks; comment @# @;\n" +
                          Rev("1.3", "2021.01.01.00.00.00", "Exp", "", "1.2") +
                          Rev("1.2", "2020.01.01.00.00.00", "Exp", "1.2.2.1", "1.1") +
                          Rev("1.1", "2019.01.01.00.00.00", "Exp", "", "") +
                          Rev("1.2.2.1", "2020.02.01.00.00.00", "Exp", "", "1.2.2.2") +
                          Rev("1.2.2.2", "2020.03.01.00.00.00", "Exp", "1.2.2.2.1.1", "") +
                          "desc @@\n1.3 log @@ text @c\n@\n1.2 log @@ text @@\n1.1 log @@ text @@\n"
                          "1.2.2.1 log @@ text @@\n1.2.2.2 log @@ text @@\n");
  std::string errs;
  std::string out = Run("d/Attic/g", &errs);
  // Revision lines: path, number, newest, action.
  std::vector<std::string> revs;
  size_t p = 0;
  while ((p = out.find("@rev@ ", p)) != std::string::npos) {
    size_t q = out.find('\n', p);
    std::string line = out.substr(p, q - p);
    size_t t = line.find(" 1", 6);
    revs.push_back(line.substr(6, line.find(" @//depot/IMPORT") - 6));
    (void)t;
    p = q;
  }
  std::vector<std::string> want = {
      "@//depot/main/d/g@ 1 0 0 1546300800",  // 1.1 add
      "@//depot/main/d/g@ 2 0 1 1577836800",  // 1.2
      "@//depot/B/d/g@ 1 0 3 1577836800",     // branch point on the new line
      "@//depot/B/d/g@ 2 0 1 1580515200",     // 1.2.2.1
      "@//depot/B/d/g@ 3 1 2 1583020800",     // 1.2.2.2, newest in the Attic
      "@//depot/main/d/g@ 3 1 2 1609459200",  // head in the Attic: delete
  };
  EXPECT_EQ(want, revs) << out;
  // The import path keeps "Attic/". The label on the branch point names
  // no branch; the branch off the branch has no symbol of its own.
  EXPECT_NE(std::string::npos, out.find("@//depot/IMPORT/d/Attic/g@"));
  EXPECT_NE(std::string::npos,
            out.find("@integ@ @//depot/B/d/g@ @//depot/main/d/g@ 0 2 1 2 1 1 0 \n"
                     "@integ@ @//depot/main/d/g@ @//depot/B/d/g@ 0 1 2 3 1 1 0 \n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("@label@ @L@ @//L/main/d/g@ @//depot/main/d/g@ 2 "));
  EXPECT_EQ("d/Attic/g/1.2.2.2.1.1 has no branch\n", errs);
}

TEST_F(Dump, AddAfterDeadAndLongNames) {
  Spit("h,v", "head 1.3; locks; comment @# @;\n" +
                  Rev("1.3", "2021.01.01.00.00.00", "Exp", "", "1.2") +
                  Rev("1.2", "2020.01.01.00.00.00", "dead", "", "1.1") +
                  Rev("1.1", "2019.01.01.00.00.00", "Exp", "1.1.1234567890.1", "") +
                  Rev("1.1.1234567890.1", "2019.01.01.00.00.00", "Exp", "", "") +
                  "desc @@\n1.3 log @@ text @c\n@\n1.2 log @@ text @@\n1.1 log @@ text @@\n"
                  "1.1.1234567890.1 log @@ text @@\n");
  std::string errs;
  std::string out = Run("h", &errs);
  EXPECT_NE(std::string::npos, out.find("@//depot/main/h@ 3 1 0 "));  // add after dead
  Spit("k,v", "head 1.1; symbols B:1.1.0.1234567890; locks; comment @# @;\n" +
                  Rev("1.1", "2019.01.01.00.00.00", "Exp", "1.1.1234567890.1", "") +
                  Rev("1.1.1234567890.1", "2019.01.01.00.00.00", "Exp", "", "") +
                  "desc @@\n1.1 log @@ text @@\n1.1.1234567890.1 log @@ text @@\n");
  out = Run("k", &errs);
  EXPECT_EQ("k/1.1.1234567890.1 is too long a rev\n", errs);
}

TEST_F(Dump, LoopsAreCaught) {
  const struct {
    std::string archive;
    const char *loopAt;
  } cases[] = {
      // A branch whose revisions lead back along it.
      {"head 1.2; symbols B:1.2.0.1; locks; comment @# @;\n" +
           Rev("1.2", "2020.01.01.00.00.00", "Exp", "1.2.1.1", "1.1") +
           Rev("1.1", "2019.01.01.00.00.00", "Exp", "", "") +
           Rev("1.2.1.1", "2019.01.01.00.00.00", "Exp", "", "1.2.1.2") +
           Rev("1.2.1.2", "2019.01.01.00.00.00", "Exp", "", "1.2.1.1") +
           "desc @@\n1.2 log @@ text @@\n1.1 log @@ text @@\n"
           "1.2.1.1 log @@ text @@\n1.2.1.2 log @@ text @@\n",
       "1.2.1.1"},
      // A trunk that leads back up.
      {"head 1.2; locks; comment @# @;\n" + Rev("1.2", "2020.01.01.00.00.00", "Exp", "", "1.1") +
           Rev("1.1", "2019.01.01.00.00.00", "Exp", "", "1.2") +
           "desc @@\n1.2 log @@ text @@\n1.1 log @@ text @@\n",
       "1.2"},
      // A branch list naming a revision nearer the trunk, which a symbol
      // makes look like a branch: walking it would never end.
      {"head 1.2; symbols B:1.2.0.2 S:1; locks; comment @# @;\n" +
           Rev("1.2", "2020.01.01.00.00.00", "Exp", "1.2.2.1", "1.1") +
           Rev("1.1", "2019.01.01.00.00.00", "Exp", "", "") +
           Rev("1.2.2.1", "2020.02.01.00.00.00", "Exp", "1.2", "") +
           "desc @@\n1.2 log @@ text @@\n1.1 log @@ text @@\n1.2.2.1 log @@ text @@\n",
       "1.2"},
      // A branch list naming its own revision.
      {"head 1.1; symbols S:1; locks; comment @# @;\n" +
           Rev("1.1", "2019.01.01.00.00.00", "Exp", "1.1", "") + "desc @@\n1.1 log @@ text @@\n",
       "1.1"},
      // The same branch twice in a list: its revisions would go out twice.
      {"head 1.2; symbols B:1.2.0.2; locks; comment @# @;\n" +
           Rev("1.2", "2020.01.01.00.00.00", "Exp", "1.2.2.1 1.2.2.1", "") +
           Rev("1.2.2.1", "2020.02.01.00.00.00", "Exp", "", "") +
           "desc @@\n1.2 log @@ text @@\n1.2.2.1 log @@ text @@\n",
       "1.2.2.1"},
  };
  for (auto &c : cases) {
    Spit("l,v", c.archive);
    std::string err;
    Run("l", nullptr, &err);
    EXPECT_NE(std::string::npos, err.find(std::string("loop in revision tree at ") + c.loopAt))
        << c.archive << "\n"
        << err;
  }
}

TEST_F(Dump, ModeOverArguments) {
  ASSERT_EQ("", Put(0, "a", "1.1", "x\n"));
  ASSERT_EQ("", Put(0, "b", "1.1", "y\n"));
  const char *args[] = {"a,v", "missing", "b"};
  MemOut out;
  FILE *errf = tmpfile();
  // Failures go to the error log: point it at a file for the test (each
  // test runs in a process of its own).
  Error::SetLog((dir + "/dump.log").c_str());
  Error e;
  int status = DumpRcsMetadata(3, args, &out, errf, &e);
  fclose(errf);
  std::string s = out.text;
  // One archive failed: the others are dumped, and the status says so.
  EXPECT_EQ(1, status);
  EXPECT_FALSE(e.Test());
  EXPECT_NE(std::string::npos, s.find("@//depot/main/a@ 1 1 0 "));
  EXPECT_NE(std::string::npos, s.find("@//depot/main/b@ 1 1 0 "));
  EXPECT_NE(std::string::npos, s.find("@zq@ @@\n"));
  std::string log = Slurp("dump.log");
  EXPECT_NE(std::string::npos, log.find("missing: metadata dump failed")) << log;
  EXPECT_NE(std::string::npos, log.find("open for read: missing,v")) << log;
}

}  // namespace

namespace {

TEST_F(Dump, AsAProcess) {
  ASSERT_EQ("", Put(0, "a", "1.1", "x\n"));
  std::string tool = std::string(ZQ_BINARY_DIR) + "/tests/tools/rcsdump";
  int st;
  std::string out = Shell(Quote(tool) + " a,v nothere a 2>err.txt", &st);
  EXPECT_NE(0, st);
  std::string rec = "@rev@ @//depot/main/a@ 1 1 0 ";
  size_t first = out.find(rec);
  ASSERT_NE(std::string::npos, first) << out;
  EXPECT_NE(std::string::npos, out.find(rec, first + 1)) << out;
  std::string err = Slurp("err.txt");
  EXPECT_NE(std::string::npos, err.find("nothere: metadata dump failed")) << err;
}

}  // namespace

namespace {

// Lines are held back and sent in large writes; when sending fails, every
// archive whose lines were lost is reported, not only the last one.
TEST_F(Dump, LostOutputIsReportedForEveryArchive) {
  ASSERT_EQ("", Put(0, "a", "1.1", "x\n"));
  ASSERT_EQ("", Put(0, "b", "1.1", "y\n"));
  std::string tool = std::string(ZQ_BINARY_DIR) + "/tests/tools/rcsdump";
  int st;
  Shell(Quote(tool) + " a nothere b,v >/dev/full 2>err.txt", &st);
  EXPECT_NE(0, st);
  // Lost output alone is a failure too.
  Shell(Quote(tool) + " a >/dev/full 2>/dev/null", &st);
  EXPECT_NE(0, st);
  std::string err = Slurp("err.txt");
  for (const char *name : {"a", "b,v"}) {
    EXPECT_NE(std::string::npos, err.find(std::string(name) + ": metadata dump failed")) << err;
  }
  EXPECT_NE(std::string::npos, err.find("nothere: metadata dump failed")) << err;
  size_t full = 0, n = 0;
  while ((full = err.find("No space left on device", full)) != std::string::npos) n++, full++;
  EXPECT_EQ(n, 2u) << err;

  // Sent whole, the lines are the same as one archive at a time gives.
  std::string both = Shell(Quote(tool) + " a b", &st);
  EXPECT_EQ(both, Shell(Quote(tool) + " a", &st) + Shell(Quote(tool) + " b", &st));
}

}  // namespace
