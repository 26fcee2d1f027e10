// Random and mutated input for the parsers that read outside bytes: each
// must answer or report an error, never crash or read past what it got.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "applefork.h"
#include "spec.h"
#include "specparse.h"

namespace {

// Keeps every entry it is given, in order.
class Sink : public AppleFork {
 public:
  struct Entry {
    unsigned int id;
    std::string data;
    bool closed = false;
  };
  int WillHandle(unsigned int) override { return 1; }
  void WriteOpen(unsigned int id, Error *) override { entries.push_back({id, "", false}); }
  void Write(const char *p, int n, Error *) override { entries.back().data.append(p, (size_t)n); }
  void WriteClose(Error *) override { entries.back().closed = true; }
  std::vector<Entry> entries;
};

// Splits `in` in pieces of 1 to 9 bytes into `sink`; answers whether it
// held together.
bool Split(std::mt19937 &rng, const std::string &in, Sink *sink) {
  AppleForkSplit split;
  split.AddHandler(sink);
  Error e;
  size_t at = 0;
  while (at < in.size() && !e.Test()) {
    size_t n = 1 + rng() % 9;
    if (n > in.size() - at) n = in.size() - at;
    split.Write(in.data() + at, (int)n, &e);
    at += n;
  }
  if (!e.Test()) split.Done(&e);
  return !e.Test();
}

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
  int whole = 0;
  for (int i = 0; i < 3000; i++) {
    std::string in = i % 5 ? Mutate(rng, good) : std::string(rng() % 80, (char)rng());
    Sink sink;
    if (!Split(rng, in, &sink)) continue;
    whole++;
    // A stream taken whole gave complete entries made of its own bytes,
    // and they make a stream again that splits into the same entries.
    AppleForkCombine combine;
    Error e;
    for (const Sink::Entry &en : sink.entries) {
      EXPECT_TRUE(en.closed) << i;
      EXPECT_NE(in.find(en.data), std::string::npos) << i;
      combine.WriteOpen(en.id, &e);
      combine.Write(en.data.data(), (int)en.data.size(), &e);
      combine.WriteClose(&e);
    }
    std::string again;
    char buf[256];
    for (int n; (n = combine.Read(buf, sizeof buf, &e)) > 0;) again.append(buf, (size_t)n);
    ASSERT_FALSE(e.Test()) << i;
    Sink back;
    ASSERT_TRUE(Split(rng, again, &back)) << i;
    ASSERT_EQ(back.entries.size(), sink.entries.size()) << i;
    for (size_t k = 0; k < back.entries.size(); k++) {
      EXPECT_EQ(back.entries[k].id, sink.entries[k].id) << i;
      EXPECT_EQ(back.entries[k].data, sink.entries[k].data) << i;
    }
  }
  EXPECT_GT(whole, 0);  // the well-formed cases must not all be lost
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
  int parsed = 0, quoteless = 0;
  for (int i = 0; i < 3000; i++) {
    std::string in = Mutate(rng, good);
    std::vector<char> text(in.begin(), in.end());
    text.push_back('\0');
    Spec s(kDef, "");
    SpecDataTable data;
    Error e;
    s.Parse(text.data(), &data, &e, i & 1);
    if (!e.Test()) {
      // What parses formats to a text that parses again. Without a quote
      // in any value it is the same form: a quoted stretch may run over
      // line ends, and the format writes values as they are.
      parsed++;
      StrBuf once;
      s.Format(&data, &once);
      std::vector<char> t2(once.Text(), once.Text() + once.Length() + 1);
      SpecDataTable data2;
      Error e2;
      s.Parse(t2.data(), &data2, &e2, i & 1);
      EXPECT_FALSE(e2.Test()) << i << "\n" << once.Text();
      StrBuf twice;
      s.Format(&data2, &twice);
      if (!strchr(once.Text(), '"')) {
        quoteless++;
        EXPECT_STREQ(once.Text(), twice.Text()) << i;
      }
    }

    // The tokenizer reaches the end of any text.
    std::vector<char> raw(in.begin(), in.end());
    raw.push_back('\0');
    SpecParse p(raw.data());
    StrBuf tok;
    Error te;
    int n = 0;
    while (n < 10000 && p.GetToken(n & 1, &tok, &te) != SpecParse::tEOS && !te.Test()) n++;
    EXPECT_LT(n, 10000) << i;
  }
  EXPECT_GT(parsed, 0);
  EXPECT_GT(quoteless, 0);
}

}  // namespace
