// RCS archives: our checkout, checkin and delete against GNU RCS both ways.
#include <sys/stat.h>

#include <random>
#include <vector>

#include "filesys.h"
#include "lbrtest.h"
#include "rcsarchive.h"
#include "rcsckin.h"
#include "rcsckout.h"
#include "rcsfile.h"
#include "readfile.h"

namespace {

// Checks out with GNU co: -p sends the text to stdout and -ko leaves keyword strings such as $Id$
// as stored, so the answer can be compared byte for byte. Diagnostics are discarded, so a failure
// shows only through `status`.
std::string GnuCo(const std::string &archive, const std::string &rev, int *status = nullptr) {
  return Shell("co -q -ko -p -r" + rev + " " + Quote(archive) + " 2>/dev/null", status);
}

// Each line holds zero to four words, each followed by a space, and ends in a newline, which
// Edit() relies on. The word list mixes in "@", which RCS doubles in its strings, a keyword, and
// empty or blank words.
std::string RandomText(std::mt19937 &rng, int lines) {
  static const char *const words[] = {"alpha",   "beta", "gamma", "@",  "@@", "delta",
                                      "épsilon", "$Id$", "",      "  ", "x"};
  std::string s;
  for (int i = 0; i < lines; i++) {
    int n = (int)(rng() % 5);
    for (int j = 0; j < n; j++) {
      s += words[rng() % (sizeof words / sizeof *words)];
      s += ' ';
    }
    s += "\n";
  }
  return s;
}

// Random edits: deletes, insertions and changes of line runs.
std::string Edit(std::mt19937 &rng, const std::string &text) {
  std::vector<std::string> lines = testutil::Lines(text);
  int edits = 1 + (int)(rng() % 4);
  for (int k = 0; k < edits; k++) {
    // `at` may equal the line count. An insertion then appends, while a deletion or change does
    // nothing.
    size_t at = lines.empty() ? 0 : rng() % (lines.size() + 1);
    switch (rng() % 3) {
      case 0:
        // Takes out one to three lines, cut off at the end: with 5 lines, at 3 and a draw of 2,
        // the end is min(5, 6), so two lines go.
        if (at < lines.size())
          lines.erase(lines.begin() + (long)at,
                      lines.begin() + (long)std::min(lines.size(), at + 1 + rng() % 3));
        break;
      case 1: {
        std::string add = RandomText(rng, 1 + (int)(rng() % 3));
        size_t a = 0;
        while (a < add.size()) {
          // The next line runs up to and including its newline. Without a final newline, npos + 1
          // would wrap to 0 and the loop would not advance.
          size_t b = add.find('\n', a) + 1;
          lines.insert(lines.begin() + (long)at, add.substr(a, b - a));
          a = b;
          // Moving on after each insertion keeps the added lines in their own order.
          at++;
        }
        break;
      }
      default:
        if (at < lines.size()) lines[at] = "changed " + std::to_string(rng() % 1000) + " @\n";
    }
  }
  std::string out;
  // Nothing is put between the lines, so each has to carry its own newline.
  for (auto &l : lines) out += l;
  return out;
}

class Rcs : public LbrRoot {};

TEST_F(Rcs, CheckinCheckoutRoundTripWithGnu) {
  // The steps cover a changed and an appended line, a line added in front together with a lost
  // final newline, and an empty text.
  std::vector<std::string> revs = {"one\ntwo\nthree\n", "one\n2\nthree\nfour\n",
                                   "zero\none\n2\nthree\nfour", ""};
  for (size_t i = 0; i < revs.size(); i++)
    ASSERT_EQ("", Put(0, "depot/a/f.c", "1." + std::to_string(i + 1), revs[i]));
  // Reading starts only after the last check-in, so the older revisions have to be rebuilt through
  // deltas from the head.
  for (size_t i = 0; i < revs.size(); i++) {
    std::string r = "1." + std::to_string(i + 1);
    Error e;
    EXPECT_EQ(revs[i], Get(0, "depot/a/f.c", r, &e)) << r;
    EXPECT_FALSE(e.Test()) << ErrText(e);
    int st;
    EXPECT_EQ(revs[i], GnuCo("depot/a/f.c,v", r, &st)) << r;
    EXPECT_EQ(0, st);
  }
  int st;
  std::string log = Shell("rlog depot/a/f.c,v", &st);
  EXPECT_EQ(0, st) << log;
  EXPECT_NE(std::string::npos, log.find("total revisions: 4"));
  EXPECT_NE(std::string::npos, log.find("author: zq;  state: Exp;"));
}

// Every revision rlog lists, newest first.
std::vector<std::string> GnuRevisions(const std::string &archive) {
  std::vector<std::string> revs;
  std::string log = Shell("rlog " + Quote(archive) + " 2>/dev/null");
  size_t p = 0;
  while ((p = log.find("\nrevision ", p)) != std::string::npos) {
    // Skips the 10 characters of the search string. Its leading newline ties the match to the
    // start of a line.
    p += 10;
    // The number can be followed by a tab as well as a newline, since rlog notes a lock on the
    // same line.
    size_t q = log.find_first_of("\t\n ", p);
    revs.push_back(log.substr(p, q - p));
  }
  return revs;
}

// Builds g/f,v with GNU ci: trunk 1.1 to 1.3, a branch 1.2.1.1 to 1.2.1.2,
// symbols, a state other than Exp, "@" and non-ASCII in texts and logs.
void GnuArchive() {
  int st;
  std::string out = Shell(
      "set -e; mkdir -p g; cd g; export LOGNAME=tester USER=tester;"
      "printf 'a\\n@b\\nc\\n' > f;"
      "ci -q -i -t-'desc @ \xc3\xa9' -m'first @ log \xc3\xa9' f;"
      "co -q -l f; printf 'a\\n@b\\nc\\nd \xc3\xa9\\n@@\\n' > f; ci -q -m'second @@' -sStab f;"
      "co -q -l f; printf 'a\\nc\\nd \xc3\xa9\\n@@\\nno newline' > f; ci -q -m'third' f;"
      "rcs -q -nREL:1.2 -nTOP:1.3 f,v;"
      "co -q -l1.2 f; printf 'branch @\\n' > f; ci -q -r1.2.1 -m'br' f;"
      "co -q -l1.2.1.1 f; printf 'branch @\\nmore\\n' > f; ci -q -m'br2 \xc3\xa9' -sdead f;"
      "rcs -q -nBR:1.2.0.1 f,v 2>&1",
      &st);
  // A failed assertion here leaves only this function; the calling test goes on.
  ASSERT_EQ(0, st) << out;
}

TEST_F(Rcs, ReadsArchivesWrittenByGnu) {
  GnuArchive();
  std::vector<std::string> revs = GnuRevisions("g/f,v");
  // Three trunk revisions and two on the branch.
  ASSERT_EQ(5u, revs.size());
  for (const std::string &r : revs) {
    // The small sizes make reads end inside lines and inside the two bytes of a non-ASCII
    // character.
    for (int chunk : {4096, 1, 3}) {
      Error e;
      std::string ours = Get(0, "g/f", r, &e, chunk);
      EXPECT_FALSE(e.Test()) << r << ": " << ErrText(e);
      EXPECT_EQ(GnuCo("g/f,v", r), ours) << r;
    }
  }
  // The archive is written back byte for byte.
  ReadFile map;
  Error e;
  map.Open("g/f,v", &e);
  ASSERT_FALSE(e.Test());
  RcsArchive a;
  a.Parse(&map, 0, &e);
  ASSERT_FALSE(e.Test()) << ErrText(e);
  EXPECT_EQ(std::string("1.3"), a.head.Text());
  // REL, TOP and BR.
  ASSERT_EQ(3u, a.symbols.size());
  StrBuf desc;
  a.desc.Content(&desc);
  // The "@" comes back single although the archive stores it doubled, and the text ends in a
  // newline that the ci option did not contain.
  EXPECT_EQ(std::string("desc @ \xc3\xa9\n"), desc.Text());
  StrBuf written;
  RcsOut out(&written);
  a.Write(&out, &e);
  RcsArchive b;
  Spit("again,v", written.Text());
  ReadFile map2;
  map2.Open("again,v", &e);
  b.Parse(&map2, 0, &e);
  ASSERT_FALSE(e.Test()) << ErrText(e);
  StrBuf twice;
  RcsOut out2(&twice);
  b.Write(&out2, &e);
  // Compares our first writing with our second, not with g/f,v: parsing what we wrote and writing
  // it again must change nothing.
  EXPECT_EQ(std::string(written.Text()), std::string(twice.Text()));
  for (const std::string &r : revs) EXPECT_EQ(GnuCo("g/f,v", r), GnuCo("again,v", r)) << r;
}

TEST_F(Rcs, ChecksInOverGnuArchive) {
  GnuArchive();
  std::vector<std::string> before = GnuRevisions("g/f,v");
  std::vector<std::string> contents;
  // The texts are taken before the check-in, which rewrites the archive: 1.3 stops being the head
  // and is then stored as a delta against 1.4.
  for (auto &r : before) contents.push_back(GnuCo("g/f,v", r));
  ASSERT_EQ("", Put(0, "g/f", "1.4", "new head @\n"));
  EXPECT_EQ("new head @\n", GnuCo("g/f,v", "1.4"));
  for (size_t i = 0; i < before.size(); i++) {
    EXPECT_EQ(contents[i], GnuCo("g/f,v", before[i])) << before[i];
    Error e;
    EXPECT_EQ(contents[i], Get(0, "g/f", before[i], &e)) << before[i];
  }
  // A branch revision after the last one of its branch.
  ASSERT_EQ("", Put(0, "g/f", "1.2.1.3", "on the branch\n"));
  EXPECT_EQ("on the branch\n", GnuCo("g/f,v", "1.2.1.3"));
  EXPECT_EQ(contents[2], GnuCo("g/f,v", before[2]));
  std::string log = Shell("rlog g/f,v");
  EXPECT_NE(std::string::npos, log.find("BR: 1.2.0.1"));
  EXPECT_NE(std::string::npos, log.find("state: dead;"));
}

TEST_F(Rcs, GnuEmptyHeadIsRefused) {
  // "rcs -i" writes an archive without revisions as "head ;", which the
  // grammar refuses: a head must be a revision number.
  int st;
  Shell("rcs -q -i -t-x empty 2>&1", &st);
  ASSERT_EQ(0, st);
  Error e;
  Get(0, "empty", "1.1", &e);
  EXPECT_NE(std::string::npos, ErrText(e).find("expected <rev>, got ;")) << ErrText(e);
  EXPECT_NE(std::string::npos, ErrText(e).find("RCS parse error at line 1")) << ErrText(e);
}

TEST_F(Rcs, GnuSymbolNamedLikeAKeywordIsRefused) {
  // GNU rcs takes a symbol called "text"; in our grammar the word is the
  // keyword, which no list may hold.
  GnuArchive();
  int st;
  Shell("rcs -q -ntext:1.1 g/f,v 2>&1", &st);
  // GNU has to accept the symbol, or the refusal below would prove nothing about our grammar.
  ASSERT_EQ(0, st);
  Error e;
  Get(0, "g/f", "1.1", &e);
  EXPECT_NE(std::string::npos, ErrText(e).find("expected ;")) << ErrText(e);
  EXPECT_NE(std::string::npos, ErrText(e).find("RCS parse error at line 4")) << ErrText(e);
}

TEST_F(Rcs, ARevisionGivenTwiceIsRefused) {
  // Two deltas of one number cannot be told apart when the archive is
  // written back; GNU rlog refuses such a file too.
  const std::string archive =
      "head\t1.2;\naccess;\nsymbols;\nlocks; strict;\n\n\n"
      "1.2\ndate\t2020.01.01.00.00.00;\tauthor a;\tstate Exp;\nbranches;\nnext\t1.1;\n\n"
      "1.1\ndate\t2019.01.01.00.00.00;\tauthor a;\tstate Exp;\nbranches;\nnext\t;\n\n"
      "1.2\ndate\t2019.01.01.00.00.00;\tauthor b;\tstate Exp;\nbranches;\nnext\t;\n\n\n"
      "desc\n@@\n\n\n1.2\nlog\n@@\ntext\n@a\n@\n\n\n1.1\nlog\n@@\ntext\n@d1 1\n@\n";
  testutil::Spit("dup,v", archive);
  int st;
  Shell("rlog dup,v >/dev/null 2>&1", &st);
  EXPECT_NE(0, st);
  Error e;
  Get(0, "dup", "1.2", &e);
  EXPECT_NE(std::string::npos, ErrText(e).find("duplicate revision 1.2")) << ErrText(e);
  EXPECT_NE(std::string::npos, ErrText(e).find("RCS parse error at line 17")) << ErrText(e);
}

TEST_F(Rcs, HundredsOfRandomRevisions) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  std::vector<std::string> texts;
  std::string text = RandomText(rng, 40);
  const int kRevs = 300;
  for (int i = 1; i <= kRevs; i++) {
    if (i > 1) text = Edit(rng, text);
    // Every 37th revision loses its final newline, and later edits start from that text. The empty
    // check must come first, as back() needs a character.
    if (i % 37 == 0 && !text.empty() && text.back() == '\n') text.pop_back();
    texts.push_back(text);
    ASSERT_EQ("", Put(0, "depot/r", "1." + std::to_string(i), text)) << i;
  }
  // Revision 1.1 lies 299 deltas below the head, so an error in one delta would show in the
  // revisions beneath it.
  for (int i = 1; i <= kRevs; i++) {
    std::string r = "1." + std::to_string(i);
    Error e;
    ASSERT_EQ(texts[(size_t)i - 1], Get(0, "depot/r", r, &e, i % 2 ? 4096 : 7)) << r;
    ASSERT_FALSE(e.Test()) << ErrText(e);
  }
  // GNU rlog and co over every revision.
  int st;
  std::string log = Shell("rlog depot/r,v", &st);
  ASSERT_EQ(0, st);
  EXPECT_NE(std::string::npos, log.find("total revisions: " + std::to_string(kRevs)));
  // The loop stops at the first co that fails and passes its failure on as the status.
  Shell("mkdir gnu && for i in $(seq 1 " + std::to_string(kRevs) +
            "); do co -q -ko -p -r1.$i depot/r,v > gnu/$i || exit 1; done",
        &st);
  ASSERT_EQ(0, st);
  for (int i = 1; i <= kRevs; i++)
    ASSERT_EQ(texts[(size_t)i - 1], Slurp("gnu/" + std::to_string(i))) << i;
}

}  // namespace

namespace {

// Header items GNU writes (access list, a held lock, strict locking, a
// keyword-substitution mode, symbols) survive our check-in, and binary
// content with NUL bytes and "@" goes both ways.
TEST_F(Rcs, GnuHeaderItemsAndBinaryContentSurviveOurCheckin) {
  // The explicit length of 12 is needed: without it the string would end at the leading NUL and be
  // empty.
  std::string binary("\x00@@\x01\n@\xff\x00tail", 12);
  Spit("b1", binary);
  int st;
  std::string out = Shell(
      "set -e; mkdir g; export LOGNAME=t USER=t; cp b1 g/f; cd g;"
      "ci -q -i -t-d -m'one' f; rcs -q -kb -aone,two -nSYM:1.1 f,v; rcs -q -l f,v 2>&1",
      &st);
  ASSERT_EQ(0, st) << out;
  Error e;
  EXPECT_EQ(binary, Get(0, "g/f", "1.1", &e, 5));
  EXPECT_FALSE(e.Test()) << ErrText(e);

  std::string second = binary + "\nmore \x00@\n";
  second.push_back('\0');
  ASSERT_EQ("", Put(0, "g/f", "1.2", second));
  std::string log = Shell("rlog g/f,v", &st);
  ASSERT_EQ(0, st) << log;
  // The lock is still listed on 1.1, so checking in 1.2 neither releases nor moves it.
  for (const char *want : {"locks: strict\n\tt: 1.1\n", "access list:\n\tone\n\ttwo\n",
                           "\tSYM: 1.1\n", "keyword substitution: b\n", "total revisions: 2;"})
    EXPECT_NE(std::string::npos, log.find(want)) << want << "\n" << log;
  EXPECT_EQ(binary, GnuCo("g/f,v", "1.1"));
  EXPECT_EQ(second, GnuCo("g/f,v", "1.2"));
  EXPECT_EQ(binary, Get(0, "g/f", "1.1", &e, 3));
  EXPECT_EQ(second, Get(0, "g/f", "1.2", &e, 3));
  // `e` was clean before the two reads above, so this one check covers both.
  EXPECT_FALSE(e.Test()) << ErrText(e);
}

}  // namespace
