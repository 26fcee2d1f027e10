// Random and mutated input for the parsers that read outside bytes: each
// must answer or report an error, never crash or read past what it got.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "applefork.h"
#include "spec.h"
#include "specparse.h"

namespace {

// Takes every entry and drops the bytes.
class Sink : public AppleFork {
 public:
  int WillHandle(unsigned int) override { return 1; }
  void WriteOpen(unsigned int, Error *) override {}
  void Write(const char *, int, Error *) override {}
  void WriteClose(Error *) override {}
};

std::string Mutate(std::mt19937 &rng, std::string s) {
  int edits = 1 + (int)(rng() % 6);
  for (int i = 0; i < edits && !s.empty(); i++) {
    size_t at = rng() % s.size();
    switch (rng() % 4) {
      case 0:
        s[at] = (char)rng();
        break;
      case 1:
        s.erase(at, 1 + rng() % 8);
        break;
      case 2:
        s.insert(at, std::string(1 + rng() % 4, (char)rng()));
        break;
      default:
        s.resize(at);
        break;
    }
  }
  return s;
}

std::string Be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = (char)(v >> (24 - 8 * i));
  return s;
}

TEST(ParserFuzz, AppleForkSplitNeverCrashes) {
  // A well-formed AppleDouble stream with two entries, then damage to it.
  std::string good = Be32(0x00051607) + Be32(0x00020000) + std::string(16, '\0');
  good += std::string("\0\2", 2);
  good += Be32(2) + Be32(50) + Be32(4);
  good += Be32(9) + Be32(54) + Be32(3);
  good += "abcdxyz";
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; i++) {
    std::string in = i % 5 ? Mutate(rng, good) : std::string(rng() % 80, (char)rng());
    Sink sink;
    AppleForkSplit split;
    split.AddHandler(&sink);
    Error e;
    size_t at = 0;
    while (at < in.size() && !e.Test()) {
      size_t n = 1 + rng() % 9;
      if (n > in.size() - at) n = in.size() - at;
      split.Write(in.data() + at, (int)n, &e);
      at += n;
    }
    if (!e.Test()) split.Done(&e);
  }
}

TEST(ParserFuzz, FormTextNeverCrashes) {
  static const char *kDef =
      "Job;code:101;rq;len:32;;Status;code:102;type:select;rq;len:10;"
      "val:open/suspended/closed;;Description;code:105;type:text;rq;;"
      "Files;code:106;type:wlist;words:2;;";
  const std::string good =
      "# c\nJob:\tj1\n\nStatus:\topen\n\nDescription:\n\tline one\n\t\"q\"\n\n"
      "Files:\n\ta b\n\t\"c d\" e\n";
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; i++) {
    std::string in = Mutate(rng, good);
    std::vector<char> text(in.begin(), in.end());
    text.push_back('\0');
    Spec s(kDef, "");
    SpecDataTable data;
    Error e;
    s.Parse(text.data(), &data, &e, i & 1);

    std::vector<char> raw(in.begin(), in.end());
    raw.push_back('\0');
    SpecParse p(raw.data());
    StrBuf tok;
    Error te;
    for (int n = 0; n < 10000 && p.GetToken(n & 1, &tok, &te) != SpecParse::tEOS; n++) {
    }
  }
}

}  // namespace
