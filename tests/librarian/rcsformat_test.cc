// The RCS grammar, delta scripts, revision comparison, dates, delete and
// the new-text file, on hand-made archives.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <random>

#include "faultsim.h"
#include "filesys.h"
#include "lbrtest.h"
#include "rcsarchive.h"
#include "rcsckin.h"
#include "rcsckout.h"
#include "rcsfile.h"
#include "rcsimport.h"
#include "readfile.h"

namespace {

class RcsFormat : public LbrRoot {
 protected:
  // Parses text written to a file; answers the error text.
  std::string Parse(const std::string &text, RcsArchive *a) {
    Spit("p,v", text);
    Error e;
    map.Open("p,v", &e);
    a->Parse(&map, 0, &e);
    return ErrText(e);
  }
  ReadFile map;
};

// A two-revision archive: 1.2 with the given head text, 1.1 with a delta.
std::string Archive(const std::string &head, const std::string &delta,
                    const std::string &extra = "") {
  return "head 1.2; access; symbols; locks; strict; comment @# @;\n" + extra +
         "1.2 date 2020.01.01.00.00.00; author a; state Exp; branches; next 1.1;\n"
         "1.1 date 2019.01.01.00.00.00; author a; state Exp; branches; next ;\n"
         "desc @@\n"
         "1.2 log @@ text @" +
         head +
         "@\n"
         "1.1 log @@ text @" +
         delta + "@\n";
}

TEST_F(RcsFormat, Grammar) {
  std::string w127(127, 'w'), w128(128, 'w');
  const struct {
    std::string text;
    const char *error;  // empty: parses
  } cases[] = {
      {Archive("a\n", "d1 1\n"), ""},
      // The head item directly followed by access on the same line.
      {"head 1.1;access;symbols;locks;comment @@;\n1.1 date 1.1; author a; state Exp; "
       "branches; next ;\ndesc @@ 1.1 log @@ text @@",
       ""},
      // Revision blocks before "strict".
      {"head 1.1; 1.1 date 1.1; author a; state Exp; branches; next ; strict; desc @@\n"
       "1.1 log @@ text @x@",
       ""},
      {"head 1.1; symbols " + w127 + ":1.1; desc @@", ""},
      {"head 1.1; symbols " + w128 + ":1.1; desc @@", "token too big"},
      {"head 1.1; desc @never ends", "EOF in @ block"},
      {"head 1.1; desc %5\nab", "EOF in @ block"},
      {"head 1.1; desc %99999999999999999999\nab", "EOF in @ block"},
      {"head 1.1; desc %2\nab", ""},
      {"head 1.1; desc @@ 1.1 log @@ text @@", "log without matching revision"},
      {"head 1.1; junk; desc @@", "expected desc"},
      {"head 1.1; desc @@ ;", "expected EOF"},
      {"head x; desc @@", "expected <rev>, got <string>"},
      {"head 1.1; branch x; desc @@", "expected optional revision"},
      {"head 1.1; symbols a:1.1 @x@; desc @@", "expected ;"},
      {"head 1.1; symbols a: b; desc @@", "expected <rev>, got <string>"},
      {"head 1.1; access a ,1.1; desc @@", "expected <string>, got <rev>"},
      // A "," does not end a word.
      {"head 1.1; access a,b; desc @@", ""},
      // Lists hold only what the writer writes back: access names, symbol
      // and lock pairs, branch revisions.
      {"head 1.1; symbols a 1.1 b:1.1; locks u:1.1; desc @@", ""},
      {"head 1.1; symbols a; desc @@", "expected :, got ;"},
      {"head 1.1; symbols a b:1.1; desc @@", "expected :, got <string>"},
      {"head 1.1; symbols 1.1; desc @@", "expected <string>, got <rev>"},
      {"head 1.1; locks :1.1; desc @@", "expected <string>, got <rev>"},
      {"head 1.1; access a:1.1; desc @@", "expected <string>, got <rev>"},
      {"head 1.1; access 1.1; desc @@", "expected <string>, got <rev>"},
      {"head 1.1; 1.1 date 1.1; author a; state Exp; branches x; next ; desc @@",
       "expected <rev>, got <string>"},
      // No head item: "head ;" is refused, so this could not be written back.
      {"1.1 date 1.1; author a; state Exp; branches; next ; desc @@ 1.1 log @@ text @@",
       "expected head, got desc"},
      {"head 1.1;\n\n1.1 date 1.1; author a; state Exp; branches; next ;\ndesc @@\n1.1 log @@",
       "RCS parse error at line 5"},
      {"head 1.1; format binary; ext @ignored@ desc @@", ""},
      {"", "expected desc"},
  };
  for (auto &c : cases) {
    RcsArchive a;
    std::string err = Parse(c.text, &a);
    if (!*c.error) {
      EXPECT_EQ("", err) << c.text;
    } else {
      EXPECT_NE(std::string::npos, err.find(c.error)) << c.text << "\n" << err;
      EXPECT_NE(std::string::npos, err.find("RCS parse error at line")) << err;
    }
  }
}

TEST_F(RcsFormat, AtSignsAreKeptAndDoubled) {
  RcsArchive a;
  ASSERT_EQ("", Parse(Archive("a@@b\n", "d1 1\n"), &a));
  Error e;
  RcsRev *r = a.FindRevision(StrRef("1.2"), &e);
  ASSERT_TRUE(r);
  StrBuf content;
  r->text.Content(&content);
  EXPECT_EQ(std::string("a@b\n"), content.Text());
  EXPECT_EQ(RCS_DOUBLED, r->text.Flag());
  // A new log holding "@" is doubled when written; stored text is copied.
  r->log.Set("x@y", 3);
  StrBuf out;
  RcsOut o(&out);
  a.Write(&o, &e);
  EXPECT_NE(nullptr, strstr(out.Text(), "log\n@x@@y@\n"));
  EXPECT_NE(nullptr, strstr(out.Text(), "text\n@a@@b\n@\n"));
}

// A counted ("%") string holding "@" is written in "@" form with the "@"
// doubled, so that the archive written parses to the same text.
TEST_F(RcsFormat, CountedStringsWriteBackWhole) {
  RcsArchive a;
  ASSERT_EQ("", Parse("head 1.1; 1.1 date 1.1; author a; state Exp; branches; next ;\n"
                      "desc %5\na@b@c\n1.1 log %3\n@@@ text @x@",
                      &a));
  StrBuf out;
  RcsOut o(&out);
  Error e;
  a.Write(&o, &e);
  o.Flush();
  RcsArchive b;
  ASSERT_EQ("", Parse(out.Text(), &b)) << out.Text();
  StrBuf desc, log;
  b.desc.Content(&desc);
  ASSERT_EQ(1, b.RevCount());
  b.Rev(0)->log.Content(&log);
  EXPECT_STREQ("a@b@c", desc.Text());
  EXPECT_STREQ("@@@", log.Text());
}

TEST_F(RcsFormat, WriterLayout) {
  RcsArchive a;
  ASSERT_EQ("", Parse("head 1.1; branch 1.1.1; access u v; symbols s:1.1 t:1.1.0.2; "
                      "locks u:1.1; strict; comment @# @; expand @o@;\n"
                      "1.1 date 2020.01.02.03.04.05; author u; state Exp; branches; next ;\n"
                      "desc @d@ 1.1 log @l@ text @t\n@",
                      &a));
  StrBuf out;
  RcsOut o(&out);
  Error e;
  a.Write(&o, &e);
  EXPECT_EQ(std::string("head     1.1;\nbranch   1.1.1;\naccess   u v;\n"
                        "symbols  s:1.1 t:1.1.0.2;\nlocks    u:1.1; strict;\n"
                        "comment  @# @;\nexpand   @o@;\n\n"
                        "\n1.1\ndate     2020.01.02.03.04.05;  author u;  state Exp;\n"
                        "branches ;\nnext     ;\n"
                        "\n\ndesc\n@d@\n"
                        "\n\n1.1\nlog\n@l@\ntext\n@t\n@\n"),
            std::string(out.Text()));
}

// Checks out `rev` of an archive; answers content or the error text.
std::string Checkout(RcsArchive *a, const char *rev, int chunk = 4096) {
  RcsCkout co(a);
  Error e;
  co.Checkout(rev, &e);
  if (e.Test()) return "error: " + ErrText(e);
  std::string s, buf((size_t)chunk, 0);
  int n;
  while ((n = co.Read(&buf[0], chunk)) > 0) s.append(buf.data(), (size_t)n);
  return s;
}

TEST_F(RcsFormat, DeltaScripts) {
  const struct {
    const char *head, *delta, *want;
  } cases[] = {
      {"one\ntwo\n", "d1 1\na1 1\nONE\n", "ONE\ntwo\n"},
      {"one\ntwo\n", "a0 2\nx\ny\n", "x\ny\none\ntwo\n"},
      {"one\ntwo", "d2 1\na2 1\nTWO", "one\nTWO"},
      {"1\n2\n3\n4\n5\n", "d2 2\nd5 1\na5 1\n6\n", "1\n4\n6\n"},
      {"1\n2\n", "a1 1\nx\nd1 1\n", "error: editLineNumber past currLineNumber"},
      {"a\n", "d1 1\nd1 1\n", "error: editLineNumber past currLineNumber"},
      {"a\n", "x1 1\n", "error: editLine 'x1 1' bogus"},
      {"a\n", "d1\n", "error: editLine 'd1' bogus"},
      {"a\n", "a1 5\nonly one\n", "error: RCS parse error at line 7"},
      {"a\n", "d1 99999999\n", "error: editLineCount bogus in RcsPieceDelete"},
      {"a\nb\n", "a2 1\nc\n", "a\nb\nc\n"},  // appended after the last line
      {"a\nb", "d2 1\n", "a\n"},
      {"a\nb\n", "d3 1\n", "error: editLineCount bogus in RcsPieceDelete"},
      {"a\nb\n", "a3 1\nc\n", "error: RCS parse error at line 8"},  // past the end
      // Numbers too big for any file, negative or missing.
      {"a\n", "d1 99999999999\n", "error: editLine 'd1 99999999999' bogus"},
      {"a\n", "a99999999999 1\nx\n", "error: editLine 'a99999999999 1' bogus"},
      {"a\n", "a999999999 1\nx\n", "error: RCS parse error at line 7"},
      {"a\n", "d-1 1\n", "error: editLine 'd-1 1' bogus"},
      {"a\n", "d0 1\n", "error: editLineNumber past currLineNumber"},
      {"a\n", "a1 999999999\nx\n", "error: RCS parse error at line 7"},
      {"a\n", "d1 1 \n", "error: editLine 'd1 1 ' bogus"},
      {"a\n", "\n", "error: editLine '' bogus"},
  };
  for (auto &c : cases) {
    RcsArchive a;
    ASSERT_EQ("", Parse(Archive(c.head, c.delta), &a));
    std::string got = Checkout(&a, "1.1");
    if (!strncmp(c.want, "error: ", 7)) {
      EXPECT_NE(std::string::npos, got.find(c.want + 7)) << c.delta << "\n" << got;
      EXPECT_NE(std::string::npos, got.find("checkout 1.1 failed")) << got;
    } else {
      EXPECT_EQ(c.want, got) << c.delta;
    }
  }
}

TEST_F(RcsFormat, ThreeStepsBelowTheHead) {
  RcsArchive b;
  ASSERT_EQ("", Parse("head 1.4;\n"
                      "1.4 date 1.1; author a; state Exp; branches; next 1.3;\n"
                      "1.3 date 1.1; author a; state Exp; branches; next 1.2;\n"
                      "1.2 date 1.1; author a; state Exp; branches; next 1.1;\n"
                      "1.1 date 1.1; author a; state Exp; branches; next ;\n"
                      "desc @@ 1.4 log @@ text @a\nb\nc\n@ 1.3 log @@ text @d1 1\n@"
                      "1.2 log @@ text @a2 1\nd\n@ 1.1 log @@ text @d2 1\na3 1\n@@\n@",
                      &b));
  EXPECT_EQ("a\nb\nc\n", Checkout(&b, nullptr));
  EXPECT_EQ("b\nc\n", Checkout(&b, "1.3"));
  EXPECT_EQ("b\nc\nd\n", Checkout(&b, "1.2"));
  EXPECT_EQ("b\nd\n@\n", Checkout(&b, "1.1"));
  EXPECT_EQ("b\nd\n@\n", Checkout(&b, "1.1", 1));
  EXPECT_NE(std::string::npos, Checkout(&b, "1.0").find("no revision after 1.1!"));
  EXPECT_NE(std::string::npos, Checkout(&b, "1.5").find("no such revision 1.5"));
  EXPECT_NE(std::string::npos, Checkout(&b, "1.3.1.1").find("no such branch 1.3.1.1"));
}

TEST_F(RcsFormat, LoopInRevisionTree) {
  RcsArchive a;
  ASSERT_EQ("", Parse("head 1.2;\n"
                      "1.2 date 1.1; author a; state Exp; branches; next 1.1;\n"
                      "1.1 date 1.1; author a; state Exp; branches; next 1.2;\n"
                      "desc @@ 1.2 log @@ text @a\n@ 1.1 log @@ text @@",
                      &a));
  EXPECT_NE(std::string::npos, Checkout(&a, "1.0").find("loop in revision tree at 1.2"));
}

TEST(RevCmp, Table) {
  const struct {
    const char *a, *b;
    int want;
  } cases[] = {
      {"1.2", "1.3", REV_DOWN},
      {"1.4", "1.3", REV_UP},
      {"1.3.1.1", "1.3", REV_BRANCH},
      {"1.3.1.2", "1.3.1.1", REV_OUT},
      {"1.3.1.1", "1.3.1.2", REV_IN},
      {"1.3.2.1", "1.3.1.1", REV_MISMATCH},
      {"1.3", "1.3", REV_EQUAL},
      {"1.3", "1.3.1.1", REV_MISMATCH},
      {"1.2.2.1", "1.2.0.2", REV_BRANCH},
      {"2.1", "1.9", REV_UP},
      {"1.10", "1.9", REV_UP},
  };
  for (auto &c : cases) EXPECT_EQ(c.want, RevCmp(c.a, c.b)) << c.a << " " << c.b;
}

TEST(RcsDate, FormatsAndParses) {
  char buf[32];
  RcsDateFormat(915148800 + 86400 * 100, buf);  // 1999
  EXPECT_STREQ("99.04.11.00.00.00", buf);
  RcsDateFormat(978307200 + 86400 * 40, buf);  // 2001
  EXPECT_STREQ("2001.02.10.00.00.00", buf);
  EXPECT_EQ(915148800 + 86400 * 100, RcsDateParse("99.04.11.00.00.00"));
  EXPECT_EQ(978307200 + 86400 * 40, RcsDateParse("2001.02.10.00.00.00"));
  EXPECT_EQ(978307200 + 86400 * 40, RcsDateParse("2001.02.10.00.00.00.garbage"));

  // In a zone with daylight saving time a summer date comes back as it
  // went out.
  const char *old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  int summer = 1593561600;  // 2020-07-01 00:00:00 UTC
  RcsDateFormat(summer, buf);
  EXPECT_STREQ("2020.07.01.02.00.00", buf);
  EXPECT_EQ(summer, RcsDateParse(buf));
  int winter = 1577836800;  // 2020-01-01
  RcsDateFormat(winter, buf);
  EXPECT_EQ(winter, RcsDateParse(buf));
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

class RcsDel : public LbrRoot {
 protected:
  std::string Delete(const char *file, const char *rev, int withdraw = 0, int type = 0) {
    Error e;
    Lbr *l = Lbr::Create(type, StrRef(file), StrRef(rev), &e);
    if (withdraw)
      l->Withdraw(&e);
    else
      l->Delete(&e);
    delete l;
    return ErrText(e);
  }
};

// A withdrawn head goes whole: the revision below is the head again, and
// GNU rlog and co see the archive as it was before the check-in. The only
// revision takes the archive with it; other storage removes the revision.
TEST_F(RcsDel, WithdrawnHeadLeavesTheArchiveAsBeforeItsCheckIn) {
  ASSERT_EQ("", Put(0, "depot/f", "1.1", "one\n"));
  ASSERT_EQ("", Put(0, "depot/f", "1.2", "one\ntwo\n"));
  std::string before = Shell("rlog depot/f,v");
  ASSERT_EQ("", Put(0, "depot/f", "1.3", "three\n"));
  EXPECT_EQ("", Delete("depot/f", "1.3", 1));
  EXPECT_EQ(before, Shell("rlog depot/f,v"));
  EXPECT_EQ("one\ntwo\n", Shell("co -q -ko -p depot/f,v"));
  EXPECT_EQ("one\n", Shell("co -q -ko -p -r1.1 depot/f,v"));
  // The next check-in of that number builds on the restored head.
  ASSERT_EQ("", Put(0, "depot/f", "1.3", "one\ntwo\nthree\n"));
  EXPECT_EQ("one\ntwo\nthree\n", Shell("co -q -ko -p depot/f,v"));
  EXPECT_EQ("one\ntwo\n", Shell("co -q -ko -p -r1.2 depot/f,v"));

  ASSERT_EQ("", Put(0, "depot/g", "1.1", "g\n"));
  EXPECT_EQ("", Delete("depot/g", "1.1", 1));
  EXPECT_FALSE(Exists("depot/g,v"));

  ASSERT_EQ("", Put(1, "depot/h", "1.1", "h\n"));
  EXPECT_EQ("", Delete("depot/h", "1.1", 1, 1));
  EXPECT_FALSE(Exists("depot/h,d/1.1"));
}

TEST_F(RcsDel, DeleteRevisions) {
  ASSERT_EQ("", Put(0, "depot/one", "1.1", "x\n"));
  EXPECT_EQ("", Delete("depot/one", "1.1"));
  EXPECT_FALSE(Exists("depot/one,v"));
  EXPECT_FALSE(Exists("depot/,one,"));

  ASSERT_EQ("", Put(0, "depot/two", "1.1", "a\n"));
  ASSERT_EQ("", Put(0, "depot/two", "1.2", "b\n"));
  EXPECT_EQ("", Delete("depot/two", "1.2"));
  std::string log = Shell("rlog -r1.2 depot/two,v");
  EXPECT_NE(std::string::npos, log.find("state: deleted;")) << log;
  EXPECT_EQ("a\n", Shell("co -q -ko -p -r1.1 depot/two,v"));
  EXPECT_NE(std::string::npos,
            Delete("depot/two", "1.7").find("Non-existant revision 1.7 to delete."));
  // The oldest revision goes from the archive.
  EXPECT_EQ("", Delete("depot/two", "1.1"));
  log = Shell("rlog depot/two,v");
  EXPECT_NE(std::string::npos, log.find("total revisions: 1")) << log;
}

TEST_F(RcsDel, DeletedRevisionsBelowAreReclaimed) {
  // Both spellings of the deleted state count.
  ASSERT_EQ(0, mkdir("depot", 0700));
  for (const char *state : {"delete", "deleted"}) {
    std::string s = state;
    Spit("depot/d,v",
         "head 1.3;\n"
         "1.3 date 2020.01.01.00.00.00; author a; state Exp; branches; next 1.2;\n"
         "1.2 date 2020.01.01.00.00.00; author a; state " +
             s +
             "; branches; next 1.1;\n"
             "1.1 date 2020.01.01.00.00.00; author a; state " +
             s +
             "; branches; next ;\n"
             "desc @@ 1.3 log @@ text @c\n@ 1.2 log @@ text @d1 1\na1 1\nb\n@"
             " 1.1 log @@ text @d1 1\na1 1\na\n@\n");
    EXPECT_EQ("", Delete("depot/d", "1.3")) << state;
    EXPECT_FALSE(Exists("depot/d,v")) << state;
  }
}

TEST_F(RcsDel, BranchPointsStay) {
  ASSERT_EQ(0, mkdir("depot", 0700));
  Spit("depot/b,v",
       "head 1.2;\n"
       "1.2 date 2020.01.01.00.00.00; author a; state Exp; branches; next 1.1;\n"
       "1.1 date 2020.01.01.00.00.00; author a; state Exp; branches 1.1.1.1; next ;\n"
       "1.1.1.1 date 2020.01.01.00.00.00; author a; state Exp; branches; next ;\n"
       "desc @@ 1.2 log @@ text @b\n@ 1.1 log @@ text @d1 1\na1 1\na\n@"
       " 1.1.1.1 log @@ text @a1 1\nbranch\n@\n");
  EXPECT_EQ("", Delete("depot/b", "1.1"));
  EXPECT_EQ("a\nbranch\n", Shell("co -q -ko -p -r1.1.1.1 depot/b,v 2>&1"));
}

TEST_F(RcsDel, NewTextFileIsTheLock) {
  ASSERT_EQ("", Put(0, "depot/f", "1.1", "first\n"));

  // A new-text file that no writer holds (its writer died) does not block:
  // it is made afresh, and none of its stale bytes reach the archive.
  Spit("depot/,f,",
       "stale bytes of a dead writer, longer than the new archive " + std::string(5000, 's'));
  // (GNU ci takes the same name for its lock.)
  int st;
  Spit("depot/f", "gnu\n");
  Shell("cd depot && LOGNAME=t ci -q -f -m x -l f 2>&1", &st);
  EXPECT_NE(0, st);
  unlink("depot/f");
  std::string err = Put(0, "depot/f", "1.2", "second\n");
  EXPECT_EQ("", err);
  EXPECT_FALSE(Exists("depot/,f,"));
  EXPECT_EQ(std::string::npos, Slurp("depot/f,v").find("stale"));
  EXPECT_EQ("first\n", Shell("co -q -ko -p -r1.1 depot/f,v"));
  EXPECT_EQ("second\n", Shell("co -q -ko -p -r1.2 depot/f,v"));
  std::string before = Slurp("depot/f,v");

  // A planted link is not followed.
  Spit("victim", "keep me");
  ASSERT_EQ(0, symlink("../victim", "depot/,f,"));
  err = Put(0, "depot/f", "1.3", "third\n");
  EXPECT_NE(std::string::npos, err.find("lock on depot/f,v failed")) << err;
  EXPECT_EQ("keep me", Slurp("victim"));
  EXPECT_EQ(before, Slurp("depot/f,v"));
  unlink("depot/,f,");

  ASSERT_EQ("", Put(0, "depot/f", "1.3", "third\n"));
  EXPECT_FALSE(Exists("depot/,f,"));
  EXPECT_EQ("first\n", Shell("co -q -ko -p -r1.1 depot/f,v"));
}

// A check-in also removes the new-text files of other archives in its
// directory that writers which died left behind; one a live writer holds,
// and anything but a plain file, stays.
TEST_F(RcsDel, CheckInRemovesWhatDeadWritersLeftBesideIt) {
  ASSERT_EQ("", Put(0, "depot/b", "1.1", "b\n"));
  Spit("depot/,b,", "stale");
  Spit("depot/,gone,", "stale");
  Spit("depot/,held,", "a live writer");
  Spit("victim", "keep me");
  ASSERT_EQ(0, symlink("../victim", "depot/,link,"));
  ASSERT_EQ(0, mkdir("depot/,dir,", 0700));
  ASSERT_EQ(0, mkdir("other", 0700));
  Spit("other/,x,", "another directory");
  int held = open("depot/,held,", O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  // In a process of its own: a process sweeps each directory once.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(Put(0, "depot/a", "1.1", "a\n").empty() ? 0 : 1);
  int status = -1;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(held);
  EXPECT_FALSE(Exists("depot/,b,"));
  EXPECT_FALSE(Exists("depot/,gone,"));
  EXPECT_EQ("a live writer", Slurp("depot/,held,"));
  EXPECT_EQ("keep me", Slurp("victim"));
  struct stat st;
  EXPECT_EQ(0, lstat("depot/,link,", &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(0, stat("depot/,dir,", &st));
  EXPECT_EQ("another directory", Slurp("other/,x,"));
  EXPECT_EQ("b\n", Shell("co -q -ko -p depot/b,v"));
  EXPECT_EQ("a\n", Shell("co -q -ko -p depot/a,v"));
}

TEST_F(RcsDel, EveryFailedWriteKeepsTheArchive) {
  ASSERT_EQ("", Put(0, "depot/f", "1.1", "first\nline\n"));
  std::string before = Slurp("depot/f,v");
  std::string big;
  for (int i = 0; i < 20000; i++) big += "line " + std::to_string(i) + "\n";
  // Fail the nth write of a check-in, for every n until one succeeds.
  int n = 1, commitFailed = 0;
  for (; n < 200; n++) {
    Error e;
    Lbr *l = Lbr::Create(0, StrRef("depot/f"), StrRef("1.2"), &e);
    l->Open(1, &e);
    l->Write(big.data(), (int)big.size(), &e);
    l->Close(&e);
    long used;
    {
      FaultScope f(1 + (n - 1) / 2, n % 2 ? FK_FAIL : FK_SHORT);
      long w0 = FaultSim::Writes();
      l->CheckIn(&e);
      used = FaultSim::Writes() - w0;
    }
    delete l;
    if (!e.Test() && used < 1 + (n - 1) / 2) break;
    if (e.Test()) {
      EXPECT_EQ(before, Slurp("depot/f,v")) << n;
      EXPECT_FALSE(Exists("depot/,f,")) << n;
      if (ErrText(e).find("can't commit changes to depot/f,v") != std::string::npos) commitFailed++;
    } else {
      // A short write that the writer retried: the archive is whole.
      EXPECT_EQ(big, Shell("co -q -ko -p -r1.2 depot/f,v")) << n;
      ASSERT_EQ("", Put(0, "depot/f", "1.2", "first\nline\n"));
      before = Slurp("depot/f,v");
    }
  }
  EXPECT_GT(n, 2);
  EXPECT_GT(commitFailed, 0);
  EXPECT_EQ(big, Shell("co -q -ko -p -r1.2 depot/f,v"));
}

// Directories the archive needs cannot be made: nothing is written.
// Every kind of fault at every write of a check-in, its content included:
// a failure is reported and leaves the archive and its head as they were,
// with nothing beside it; a short write is completed; the next check-in
// works either way.
TEST_F(RcsDel, EveryKindOfFaultAtEveryWriteOfACheckIn) {
  ASSERT_EQ(0, mkdir("tmp", 0700));
  setenv("TEMP", (dir + "/tmp").c_str(), 1);
  std::string big;
  for (int i = 0; i < 6000; i++) big += "line " + std::to_string(i) + "\n";
  const struct {
    FaultKind kind;
    const char *name;
  } kinds[] = {{FK_FAIL, "failed"}, {FK_SHORT, "short"}, {FK_FULL, "disk full"}};
  for (auto k : kinds) {
    int n = 1;
    for (;; n++) {
      std::string at = std::string(k.name) + " write " + std::to_string(n);
      unlink("depot/f,v");
      ASSERT_EQ("", Put(0, "depot/f", "1.1", "first\n"));
      std::string before = Slurp("depot/f,v");
      bool fired;
      std::string err;
      {
        FaultScope f(n, k.kind);
        err = Put(0, "depot/f", "1.2", big);
        fired = f.Fired();
      }
      if (fired && k.kind != FK_SHORT) {
        EXPECT_NE("", err) << at;
      }
      if (!err.empty()) {
        EXPECT_EQ(before, Slurp("depot/f,v")) << at;
      } else {
        EXPECT_EQ(big, Shell("co -q -ko -p -r1.2 depot/f,v")) << at;
      }
      // Scratch files kept for the next check-in are the only leftovers.
      LbrDropScratch();
      EXPECT_EQ("", Shell("ls -A depot tmp | grep -v '^f,v$' | grep -v ':$' | grep -v '^$'")) << at;
      EXPECT_EQ("first\n", Shell("co -q -ko -p -r1.1 depot/f,v")) << at;
      ASSERT_EQ("", Put(0, "depot/f", "1.3", "next\n")) << at;
      EXPECT_EQ("next\n", Shell("co -q -ko -p -r1.3 depot/f,v")) << at;
      if (!fired) break;
    }
    EXPECT_GT(n, 3) << k.name;
  }
  unsetenv("TEMP");
}

TEST_F(RcsDel, ArchiveDirectoryThatCannotBeMade) {
  std::string name = "depot/" + std::string(300, 'n') + "/x";  // too long a name
  std::string err = Put(0, name, "1.1", "x\n");
  EXPECT_NE(std::string::npos, err.find("mkdir")) << err;
  EXPECT_NE(std::string::npos, err.find("can't make directory for " + name + ",v")) << err;
  EXPECT_EQ("", Shell("ls -A depot"));
  // A file where a directory should be is taken as there: the new-text
  // file cannot be made in it.
  Spit("depot/file", "a file, not a directory");
  err = Put(0, "depot/file/x", "1.1", "x\n");
  EXPECT_NE(std::string::npos, err.find("lock on depot/file/x,v failed")) << err;
  EXPECT_EQ("a file, not a directory", Slurp("depot/file"));
}

}  // namespace

namespace {

class DiscardDump : public RcsDumpOut {
 public:
  void WriteLine(const StrPtr &, Error *) override {}
};

// Every prefix and many random corruptions of a real archive parse to an
// error or to an archive whose every revision checks out and dumps,
// without reading outside the mapping.
TEST_F(RcsFormat, DamagedArchivesNeverCrash) {
  int st;
  Shell(
      "mkdir g && cd g && export LOGNAME=t && printf 'a\\n@b\\nc\\n' > f && "
      "ci -q -i -t-d -m'l @' f && co -q -l f && printf 'x\\n@b\\nc\\nd\\n' > f && "
      "ci -q -m2 f && co -q -l1.1 f && printf 'br\\n' > f && ci -q -r1.1.1 -m3 f && "
      "rcs -q -nB:1.1.0.1 -nL:1.2 f,v",
      &st);
  ASSERT_EQ(0, st);
  std::string good = Slurp("g/f,v");
  std::mt19937 rng(7);
  DiscardDump sink;
  FILE *devnull = fopen("/dev/null", "w");
  ASSERT_TRUE(devnull);
  auto tryText = [&](const std::string &text) {
    RcsArchive a;
    if (!Parse(text, &a).empty()) return;
    for (int i = 0; i < a.RevCount(); i++) Checkout(&a, a.Rev(i)->name.Text(), 5);
    RcsImport imp(&a, StrRef("p"), &sink, devnull);
    Error e;
    imp.Dump(&e);
  };
  for (size_t n = 0; n < good.size(); n++) tryText(good.substr(0, n));
  for (int k = 0; k < 2000; k++) {
    std::string t = good;
    int edits = 1 + (int)(rng() % 3);
    for (int j = 0; j < edits; j++) {
      size_t at = rng() % t.size();
      static const char kBytes[] = "@;:,\n 0123456789.adx%";
      t[at] = kBytes[rng() % (sizeof kBytes - 1)];
    }
    tryText(t);
  }
  fclose(devnull);
}

}  // namespace

#include <signal.h>
#include <sys/wait.h>

namespace {

// A writer killed at any point leaves the old archive or the new one,
// whole; a new-text file it leaves behind does not block the next writer.
TEST_F(RcsDel, KilledWriterLeavesArchiveWhole) {
  std::string big;
  for (int i = 0; i < 20000; i++) big += "line " + std::to_string(i) + "\n";
  ASSERT_EQ("", Put(0, "depot/k", "1.1", big));
  for (int round = 0; round < 6; round++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Its temporaries go where the test cleans up.
      setenv("TEMP", dir.c_str(), 1);
      for (int r = 2;; r++) {
        std::string text = big + std::to_string(round) + " " + std::to_string(r) + "\n";
        Put(0, "depot/k", "1.2", text);
      }
    }
    usleep(2000 + 7000 * round);
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
    Error e;
    std::string head = Get(0, "depot/k", "1.1", &e);
    EXPECT_FALSE(e.Test()) << ErrText(e);
    EXPECT_EQ(big, head);
    // A new-text file the killed writer left behind holds nothing up.
    EXPECT_EQ("", Put(0, "depot/k", "1.2", "after\n"));
    EXPECT_FALSE(Exists("depot/,k,"));
    EXPECT_EQ(big, Get(0, "depot/k", "1.1", &e));
  }
}

}  // namespace

namespace {

// Two processes checking in to one archive at once take turns: every
// check-in succeeds and no revision is lost to the other's rename.
TEST_F(RcsDel, ConcurrentCheckInsTakeTurns) {
  const int kEach = 25;
  auto text = [](int r) {
    std::string t;
    for (int i = 0; i < 1500; i++) t += "line " + std::to_string(i) + "\n";
    return t + "revision " + std::to_string(r) + "\n";
  };
  pid_t kids[2];
  for (int c = 0; c < 2; c++) {
    kids[c] = fork();
    ASSERT_GE(kids[c], 0);
    if (kids[c] == 0) {
      setenv("TEMP", dir.c_str(), 1);
      int failed = 0;
      for (int i = 0; i < kEach; i++) {
        int r = 2 * i + 1 + c;  // one takes the odd revisions, one the even
        std::string err = Put(0, "depot/c", "1." + std::to_string(r), text(r));
        if (!err.empty()) {
          fprintf(stderr, "1.%d: %s", r, err.c_str());
          failed = 1;
        }
      }
      _exit(failed);
    }
  }
  for (pid_t k : kids) {
    int st = -1;
    ASSERT_EQ(k, waitpid(k, &st, 0));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  EXPECT_EQ("1." + std::to_string(2 * kEach) + "\n",
            Shell("rlog -h depot/c,v | sed -n 's/^head: //p'"));
  for (int r = 1; r <= 2 * kEach; r++) {
    Error e;
    EXPECT_EQ(text(r), Get(0, "depot/c", "1." + std::to_string(r), &e)) << r;
    EXPECT_FALSE(e.Test()) << r << ": " << ErrText(e);
  }
  EXPECT_EQ("", Shell("ls -A depot | grep -v '^c,v$'"));
}

TEST_F(RcsDel, RevisionsWithoutAPlaceAreRefused) {
  ASSERT_EQ("", Put(0, "depot/p", "1.1", "a\n"));
  ASSERT_EQ("", Put(0, "depot/p", "1.2", "b\n"));
  std::string before = Slurp("depot/p,v");
  for (const char *rev : {"1", "1.1.1.1", "1.2.3.4"}) {
    std::string err = Put(0, "depot/p", rev, "c\n");
    EXPECT_NE(std::string::npos, err.find(std::string("no branch to revision ") + rev)) << err;
    EXPECT_NE(std::string::npos, err.find("RCS checkin ")) << err;
    EXPECT_EQ(before, Slurp("depot/p,v"));
  }
  // Replacing a revision in the middle keeps the ones around it.
  ASSERT_EQ("", Put(0, "depot/p", "1.3", "c\n"));
  ASSERT_EQ("", Put(0, "depot/p", "1.2", "B\n"));
  for (auto [rev, want] :
       {std::pair<const char *, const char *>{"1.1", "a\n"}, {"1.2", "B\n"}, {"1.3", "c\n"}}) {
    Error e;
    EXPECT_EQ(want, Get(0, "depot/p", rev, &e)) << rev;
    EXPECT_EQ(want, Shell(std::string("co -q -ko -p -r") + rev + " depot/p,v")) << rev;
  }
}

}  // namespace

#include <sys/socket.h>
#include <sys/un.h>

namespace {

// An archive that is there but cannot be read is not a new, empty one:
// checking in over it would replace its history by the one new revision.
TEST_F(RcsDel, UnreadableArchiveIsNotTakenForNew) {
  ASSERT_EQ(0, mkdir("depot", 0700));
  // A socket cannot be opened; a dangling link points at nothing.
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "%s", "depot/sock,v");
  ASSERT_EQ(0, bind(s, (struct sockaddr *)&sa, sizeof sa));
  close(s);
  ASSERT_EQ(0, symlink("nowhere,v", "depot/link,v"));
  for (const char *name : {"depot/sock", "depot/link"}) {
    std::string archive = std::string(name) + ",v";
    std::string err = Put(0, name, "1.1", "new\n");
    EXPECT_NE(std::string::npos, err.find("open for read: " + archive)) << err;
    struct stat st;
    ASSERT_EQ(0, lstat(archive.c_str(), &st)) << name;
    EXPECT_FALSE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ("", Shell("ls -A depot | grep '^,'")) << name;
    Error e;
    Lbr *l = Lbr::Create(0, StrRef(name), StrRef("1.1"), &e);
    l->Delete(&e);
    delete l;
    EXPECT_NE(std::string::npos, ErrText(e).find("open for read: " + archive)) << ErrText(e);
  }
  // A missing archive is a new one.
  EXPECT_EQ("", Put(0, "depot/new", "1.1", "new\n"));
}

// A directory in the archive's place: the mapping's failure is no news,
// the check-in's own failure is, and the directory stays as it was.
TEST_F(RcsDel, DirectoryForAnArchiveGivesTheRealFailure) {
  ASSERT_EQ(0, mkdir("depot", 0700));
  ASSERT_EQ(0, mkdir("depot/d,v", 0700));
  Spit("depot/d,v/inside", "kept");
  std::string err = Put(0, "depot/d", "1.1", "new\n");
  EXPECT_EQ(std::string::npos, err.find("mmap")) << err;
  EXPECT_NE(std::string::npos, err.find("Is a directory")) << err;
  EXPECT_NE(std::string::npos, err.find("can't commit changes to depot/d,v")) << err;
  EXPECT_EQ("kept", Slurp("depot/d,v/inside"));
  EXPECT_EQ("", Shell("ls -A depot | grep '^,'"));

  Error e;
  Get(0, "depot/d", "1.1", &e);
  EXPECT_NE(std::string::npos, ErrText(e).find("open for read: depot/d,v: Is a directory"))
      << ErrText(e);
}

}  // namespace
