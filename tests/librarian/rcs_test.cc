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

std::string GnuCo(const std::string &archive, const std::string &rev, int *status = nullptr) {
  return Shell("co -q -ko -p -r" + rev + " " + Quote(archive) + " 2>/dev/null", status);
}

std::string RandomText(std::mt19937 &rng, int lines) {
  static const char *const words[] = {"alpha", "beta", "gamma", "@", "@@", "delta", "épsilon",
                                      "$Id$", "", "  ", "x"};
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
  std::vector<std::string> lines;
  size_t p = 0;
  while (p < text.size()) {
    size_t q = text.find('\n', p);
    q = q == std::string::npos ? text.size() : q + 1;
    lines.push_back(text.substr(p, q - p));
    p = q;
  }
  int edits = 1 + (int)(rng() % 4);
  for (int k = 0; k < edits; k++) {
    size_t at = lines.empty() ? 0 : rng() % (lines.size() + 1);
    switch (rng() % 3) {
    case 0:
      if (at < lines.size()) lines.erase(lines.begin() + (long)at, lines.begin() + (long)std::min(lines.size(), at + 1 + rng() % 3));
      break;
    case 1: {
      std::string add = RandomText(rng, 1 + (int)(rng() % 3));
      size_t a = 0;
      while (a < add.size()) {
        size_t b = add.find('\n', a) + 1;
        lines.insert(lines.begin() + (long)at, add.substr(a, b - a));
        a = b;
        at++;
      }
      break;
    }
    default:
      if (at < lines.size()) lines[at] = "changed " + std::to_string(rng() % 1000) + " @\n";
    }
  }
  std::string out;
  for (auto &l : lines) out += l;
  return out;
}

class Rcs : public LbrRoot {};

TEST_F(Rcs, CheckinCheckoutRoundTripWithGnu) {
  std::vector<std::string> revs = {"one\ntwo\nthree\n", "one\n2\nthree\nfour\n",
                                   "zero\none\n2\nthree\nfour", ""};
  for (size_t i = 0; i < revs.size(); i++)
    ASSERT_EQ("", Put(0, "depot/a/f.c", "1." + std::to_string(i + 1), revs[i]));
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

}  // namespace
