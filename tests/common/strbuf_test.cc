/*
 * Checks the string buffer, its pointer and number forms, and the packing, splitting and
 * formatting helpers that work on them. Many tests run a table of inputs through one call and
 * compare the resulting bytes, through S where a NUL may lie inside. The pack tests write fields
 * into a buffer and read them back through a reference that moves past whatever was unpacked, so
 * fields must be read in the order they were written. Exact capacities are asserted as well, so a
 * change in how buffers grow shows up here.
 */
#include "strbuf.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "strdict.h"

namespace {

// Copies by length instead of stopping at a NUL, so packed fields are compared whole.
std::string S(const StrPtr &p) {
  return std::string(p.Text(), p.Length());
}

TEST(StrBuf, EmptySharesOneStaticText) {
  StrBuf a, b;
  EXPECT_TRUE(a.IsShared());
  EXPECT_EQ(a.Text(), b.Text());
  EXPECT_STREQ(a.Text(), "");
  EXPECT_EQ(a.Length(), 0);
  // Capacity 0 marks the shared text as storage the buffer does not own; Clear must leave it
  // shared.
  EXPECT_EQ(a.BufSize(), 0);
  a.Clear();
  EXPECT_TRUE(a.IsShared());
}

TEST(StrBuf, Growth) {
  StrBuf b;
  b.Append("0123456789");
  EXPECT_EQ(b.BufSize(), 12);
  b.Append("a");
  EXPECT_EQ(b.BufSize(), 12);
  // Twelve characters and the NUL need 13 bytes, one more than the capacity of 12, so this append
  // reallocates. The one before needed exactly 12 and stayed in place.
  b.Append("b");
  EXPECT_EQ(b.BufSize(), 64);
  EXPECT_STREQ(b.Text(), "0123456789ab");

  StrBuf big;
  std::string s(5000, 'x');
  big.Append(s.c_str());
  EXPECT_EQ(big.BufSize(), 5001);
  EXPECT_EQ(big.Length(), 5000);
  EXPECT_EQ(big.Text()[5000], 0);

  // From 4096 reserved bytes on, the first capacity is exact.
  StrBuf below, exact;
  // 4094 characters and the NUL reserve 4095 bytes, just under the bound, and get one spare. 4095
  // characters reserve 4096 and get no more than that.
  below.Append(std::string(4094, 'y').c_str());
  EXPECT_EQ(below.BufSize(), 4096);
  exact.Append(std::string(4095, 'y').c_str());
  EXPECT_EQ(exact.BufSize(), 4096);
  EXPECT_EQ(exact.Text()[4095], 0);
}

TEST(StrBuf, AllocWritesNoNul) {
  StrBuf b;
  char *p = b.Alloc(3);
  // Alloc has already added these three bytes to the length, so the caller must fill them. The
  // Append below starts at offset 3 and supplies the NUL.
  memcpy(p, "abc", 3);
  EXPECT_EQ(b.Length(), 3);
  EXPECT_EQ(b.BufSize(), 4);
  b.Append("d");
  EXPECT_STREQ(b.Text(), "abcd");
}

TEST(StrBuf, SetClearAndReuse) {
  StrBuf b("hello world");
  // Kept to show that Clear drops the length but not the allocation: the shorter text set next
  // lands at the same address.
  char *buf = b.Text();
  b.Clear();
  EXPECT_EQ(b.Length(), 0);
  EXPECT_STREQ(b.Text(), "");
  b.Set("bye");
  EXPECT_EQ(b.Text(), buf);
  EXPECT_STREQ(b.Text(), "bye");
  b << " " << 42 << " " << -7;
  EXPECT_STREQ(b.Text(), "bye 42 -7");
  // Offset 4 of "bye 42 -7" is where "42" starts, so source and destination overlap in one
  // allocation.
  StrRef r(b.Text() + 4, 2);
  b.Set(r);  // from inside itself
  EXPECT_STREQ(b.Text(), "42");
  b.Append(b.Text(), b.Length());
  EXPECT_STREQ(b.Text(), "4242");
  for (int i = 0; i < 6; i++) b.Append(&b);  // grows while reading itself
  EXPECT_EQ(b.Length(), 4 << 6);
  // Copies of "42" put '4' at even and '2' at odd offsets. Bytes read from a block already given
  // up during growth would break the pattern.
  for (int i = 0; i < b.Length(); i++) ASSERT_EQ(b.Text()[i], i % 2 ? '2' : '4');
}

TEST(StrBuf, CopyAndAssign) {
  StrBuf a("one");
  StrBuf b(a);
  // Changing the copy must leave the original alone, so the two cannot share storage.
  b.Append("two");
  EXPECT_STREQ(a.Text(), "one");
  EXPECT_STREQ(b.Text(), "onetwo");
  a = b;
  EXPECT_STREQ(a.Text(), "onetwo");
  a = a;
  EXPECT_STREQ(a.Text(), "onetwo");
  a = "x";
  EXPECT_STREQ(a.Text(), "x");
}

TEST(StrBufDeathTest, GrowthPastTheLimitFailsCleanly) {
  // Sizes are computed in 64 bits: a length past the 32-bit limit stops
  // the process instead of wrapping into a small allocation, whichever
  // operation asks for it (none of them reads its source first).
  static const unsigned char octet = 0;
  // Each buffer already holds ten bytes. INT_MAX - 10 more give a length of exactly INT_MAX, and
  // the NUL then passes the limit. INT_MAX / 2 octets become 2147483646 hex digits, too many on
  // top of ten.
  const struct {
    const char *what;
    // A plain function pointer takes only lambdas without captures; they can still name octet
    // because it is static.
    void (*grow)(StrBuf &);
  } cases[] = {
      {"Alloc", [](StrBuf &b) { b.Alloc(INT_MAX - 5); }},
      {"Append", [](StrBuf &b) { b.Append("x", INT_MAX); }},
      {"Append at the limit", [](StrBuf &b) { b.Append("x", INT_MAX - 10); }},
      {"XfromO", [](StrBuf &b) { StrOps::XfromO(b, &octet, INT_MAX / 2); }},
  };
  for (const auto &c : cases) {
    // The statement runs in a child process whose error output must match the pattern, so the test
    // program survives every case.
    EXPECT_DEATH(
        {
          StrBuf b;
          b.Append("0123456789");
          c.grow(b);
        },
        "cannot grow")
        << c.what;
  }
}

TEST(StrNum, Renders) {
  EXPECT_EQ(S(StrNum(0)), "0");
  EXPECT_EQ(S(StrNum(-5)), "-5");
  EXPECT_EQ(S(StrNum(INT_MAX)), "2147483647");
  // INT_MIN has no positive counterpart in an int, so rendering cannot simply negate the value
  // first.
  EXPECT_EQ(S(StrNum(INT_MIN)), "-2147483648");
  StrNum a(12), b(a);
  EXPECT_EQ(S(b), "12");
  EXPECT_EQ(b.Text()[b.Length()], 0);
}

TEST(StrPtr, CompareAndAtoi) {
  EXPECT_EQ(StrRef("abc").Compare(StrRef("abd")), -1);
  // When one string is a prefix of the other, the shorter sorts first.
  EXPECT_EQ(StrRef("ab").Compare(StrRef("abc")), -1);
  EXPECT_EQ(StrRef("abc").Compare(StrRef("abc")), 0);
  EXPECT_EQ(StrRef("ABC").CCompare(StrRef("abc")), 0);
  EXPECT_TRUE(StrRef("x") == "x");
  EXPECT_FALSE(StrRef("x") == "xy");
  EXPECT_EQ(StrRef("12345", 3).Atoi(), 123);  // bounded by the length
  // A leading blank is skipped, the sign is honoured and the first non-digit ends the number. The
  // next case stops at INT_MAX instead of wrapping.
  EXPECT_EQ(StrRef(" -42x").Atoi(), -42);
  EXPECT_EQ(StrRef("99999999999").Atoi(), INT_MAX);
}

// The expected bytes are built with an explicit length, since both encodings contain zeros that
// would cut a C string short.
struct PackCase {
  int v;
  std::string bytes;
};

// An int is packed as four bytes, lowest first: 258 is 0x0102 and becomes 02 01 00 00.
TEST(StrOps, PackInt) {
  const PackCase cases[] = {
      {258, std::string("\x02\x01\x00\x00", 4)},
      {-1, std::string("\xff\xff\xff\xff", 4)},
      {INT_MIN, std::string("\x00\x00\x00\x80", 4)},
      {0x7f000000, std::string("\x00\x00\x00\x7f", 4)},
  };
  for (const auto &c : cases) {
    StrBuf b;
    StrOps::PackInt(b, c.v);
    EXPECT_EQ(S(b), c.bytes) << c.v;
    StrRef r(b);
    EXPECT_EQ(StrOps::UnpackInt(r), c.v);
    EXPECT_EQ(r.Length(), 0);
  }
  // Three bytes cannot hold an int, so the result is 0 and nothing is consumed. The unchanged
  // length is what tells this from a packed 0.
  StrRef shortIn("\x02\x01\x00", 3);
  EXPECT_EQ(StrOps::UnpackInt(shortIn), 0);
  EXPECT_EQ(shortIn.Length(), 3);
}

// The number is written as decimal text closed by a NUL, so its size varies: 0 takes 2 bytes,
// INT_MIN takes 12.
TEST(StrOps, PackIntA) {
  const PackCase cases[] = {
      {-5, std::string("-5\0", 3)},
      {0, std::string("0\0", 2)},
      {1666, std::string("1666\0", 5)},
      {INT_MAX, std::string("2147483647\0", 11)},
      {INT_MIN, std::string("-2147483648\0", 12)},
  };
  for (const auto &c : cases) {
    StrBuf b;
    StrOps::PackIntA(b, c.v);
    EXPECT_EQ(S(b), c.bytes) << c.v;
    // Text behind the number shows that unpacking consumes the NUL and nothing after it.
    b.Append("rest");
    StrRef r(b);
    EXPECT_EQ(StrOps::UnpackIntA(r), c.v);
    EXPECT_EQ(S(r), "rest");
  }
  StrRef noNul("12", 2);
  EXPECT_EQ(StrOps::UnpackIntA(noNul), 12);
  EXPECT_EQ(noNul.Length(), 0);
  StrRef empty("", 0);
  EXPECT_EQ(StrOps::UnpackIntA(empty), 0);
}

TEST(StrOps, PackCharAndOctet) {
  StrBuf b;
  // Copying ends at the limit or just after a NUL, whichever comes first: here 3 of 5 bytes are
  // written. The next call reaches its limit of 2 and writes no NUL.
  StrOps::PackChar(b, "ab\0cd", 5);
  EXPECT_EQ(S(b), std::string("ab\0", 3));
  StrOps::PackChar(b, "xyz", 2);
  EXPECT_EQ(S(b), std::string("ab\0xy", 5));
  const unsigned char oct[] = {0, 1, 0xff};
  StrOps::PackOctet(b, oct, 3);
  EXPECT_EQ(b.Length(), 8);

  StrRef r(b);
  char dest[8] = {0};
  // The same rule applies when reading: the NUL ends the field after 3 bytes, leaving 5 of 8.
  StrOps::UnpackChar(r, dest, 8);
  EXPECT_EQ(std::string(dest, 3), std::string("ab\0", 3));
  EXPECT_EQ(r.Length(), 5);
  StrOps::UnpackChar(r, dest, 2);
  EXPECT_EQ(std::string(dest, 2), "xy");
  unsigned char got[8];
  StrOps::UnpackOctet(r, got, 8);  // only what remains
  EXPECT_EQ(r.Length(), 0);
  EXPECT_EQ(got[2], 0xff);
}

TEST(StrOps, PackStrBufRoundTrip) {
  StrRef text("a\0b", 3);
  StrBuf b;
  StrOps::PackStrBuf(b, &text);
  StrOps::PackStrBufA(b, &text);
  // A 4-byte count and 3 bytes of text, then the count as "3" with its NUL and the text again: 4 +
  // 3 + 2 + 3 = 12.
  EXPECT_EQ(S(b), std::string("\x03\0\0\0a\0b3\0a\0b", 12));
  StrRef r(b);
  StrBuf out;
  StrOps::UnpackStrBuf(r, &out);
  EXPECT_EQ(S(out), S(text));
  StrOps::UnpackStrBufA(r, &out);
  EXPECT_EQ(S(out), S(text));
  EXPECT_EQ(out.Text()[3], 0);
  EXPECT_EQ(r.Length(), 0);

  // Truncated: the bytes present. Negative: nothing, out emptied.
  StrRef trunc("9\0abc", 5);
  StrOps::UnpackStrBufA(trunc, &out);
  EXPECT_EQ(S(out), "abc");
  StrRef neg("-3\0abc", 6);
  out.Set("old");
  StrOps::UnpackStrBufA(neg, &out);
  EXPECT_EQ(out.Length(), 0);
  EXPECT_STREQ(out.Text(), "");
  // The negative count itself is consumed, but the bytes after it stay in the input. The binary
  // form below behaves alike and leaves "xy".
  EXPECT_EQ(S(neg), "abc");
  StrBuf nb;
  StrOps::PackInt(nb, -1);
  nb.Append("xy");
  StrRef negBin(nb);
  StrOps::UnpackStrBuf(negBin, &out);
  EXPECT_EQ(out.Length(), 0);
  EXPECT_EQ(negBin.Length(), 2);
}

// Names between two percent signs are looked up with case respected, and an unset one expands to
// nothing. A sign without a partner stays as it is: in "%user%%" the first two signs pair up to
// give bob and the third is copied.
TEST(StrOps, Expand) {
  StrBufDict d;
  d.SetVar("user", "bob");
  d.SetVar("User", "BOB");
  struct {
    const char *tmpl, *want;
  } cases[] = {
      {"a%%b", "a%b"}, {"%nosuch%", ""},   {"%user%@%User%", "bob@BOB"}, {"x% user%y", "xy"},
      {"50%", "50%"},  {"%user", "%user"}, {"%user%%", "bob%"},          {"", ""},
  };
  for (const auto &c : cases) {
    StrBuf out;
    // The text already present shows that Expand appends to its output.
    out.Set(">");
    StrOps::Expand(out, StrRef(c.tmpl), d);
    EXPECT_EQ(std::string(out.Text()), std::string(">") + c.want) << c.tmpl;
  }
}

// CR, LF and CR LF each end one line, so "a\r\nb\rc\n" gives three. An empty line between breaks
// is kept, but a break at the end adds none.
TEST(StrOps, Lines) {
  struct {
    std::string text;
    int max;
    std::vector<std::string> want;
  } cases[] = {
      {"a\r\nb\rc\n", 10, {"a", "b", "c"}},
      {"", 10, {}},
      {"one", 10, {"one"}},
      {"x\r", 10, {"x"}},
      {"a\n\nb", 10, {"a", "", "b"}},
      {"a\nb\nc", 2, {"a", "b"}},
  };
  for (const auto &c : cases) {
    StrBuf b;
    b.Set(c.text.c_str());
    char *vec[10];
    int n = StrOps::Lines(b, vec, c.max);
    ASSERT_EQ(n, (int)c.want.size()) << c.text;
    for (int i = 0; i < n; i++) EXPECT_STREQ(vec[i], c.want[i].c_str());
  }
}

TEST(StrOps, Words) {
  struct {
    const char *text;
    int max;
    std::vector<std::string> want;
  } cases[] = {
      {"  one two  ", 1, {"one"}},
      {"  one two  ", 5, {"one", "two"}},
      {"a\tb\nc", 5, {"a", "b", "c"}},
      {"   ", 5, {}},
      {"", 5, {}},
  };
  for (const auto &c : cases) {
    StrBuf b(c.text);
    // Holds as many pointers as the largest max in the table; a larger max would need a larger
    // array.
    char *vec[5];
    int n = StrOps::Words(b, vec, c.max);
    ASSERT_EQ(n, (int)c.want.size()) << c.text;
    for (int i = 0; i < n; i++) EXPECT_STREQ(vec[i], c.want[i].c_str());
  }
}

TEST(StrOps, Hex) {
  const unsigned char o[] = {0x0a, 0xff};
  StrBuf b;
  StrOps::XfromO(b, o, 2);
  EXPECT_STREQ(b.Text(), "0AFF");
  unsigned char back[2] = {0, 0};
  // The count is in octets, so 2 consumes four digits.
  StrOps::OfromX(b, back, 2);
  EXPECT_EQ(back[0], 0x0a);
  EXPECT_EQ(back[1], 0xff);
  StrOps::OfromX(StrRef("7f"), back, 1);
  EXPECT_EQ(back[0], 0x7f);
}

TEST(StrOps, SmallEdits) {
  StrBuf b("Hello WORLD");
  StrOps::Lower(b);
  EXPECT_STREQ(b.Text(), "hello world");
  // Caps raises the first letter of the text, not of each word.
  StrOps::Caps(b);
  EXPECT_STREQ(b.Text(), "Hello world");

  StrBuf out;
  // Every line gets a tab, and a last line without a newline is given one. Text that already ends
  // in a newline gains no extra line.
  StrOps::Indent(out, StrRef("a\nb"));
  EXPECT_STREQ(out.Text(), "\ta\n\tb\n");
  out.Clear();
  StrOps::Indent(out, StrRef("a\n"));
  EXPECT_STREQ(out.Text(), "\ta\n");

  StrBuf s("a/b/c");
  StrOps::Sub(s, '/', '\\');
  EXPECT_STREQ(s.Text(), "a\\b\\c");

  StrBuf r;
  // Matches are taken left to right without overlap: "aa" becomes "b", "a-" is copied, and the
  // last "aa" becomes "b".
  StrOps::Replace(r, StrRef("aaa-aa"), StrRef("aa"), StrRef("b"));
  EXPECT_STREQ(r.Text(), "ba-b");
  StrOps::Replace(r, StrRef("xyz"), StrRef("q"), StrRef("b"));
  EXPECT_STREQ(r.Text(), "xyz");
  StrOps::Replace(r, StrRef("xyz"), StrRef(""), StrRef("b"));  // terminates
}

TEST(StrOps, Dump) {
  testing::internal::CaptureStdout();
  // Unprintable bytes, the newline included, appear as two hex digits in angle brackets; the final
  // newline is Dump's own.
  StrOps::Dump(StrRef("a\x01z\n", 4));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a<01>z<0a>\n");
}

}  // namespace

namespace {

// Contains finds a needle anywhere, the very end included: the trace of
// "client-Crypto" is hidden because its name ends in "rypto".
TEST(StrPtr, ContainsAtEveryPlace) {
  struct Case {
    const char *hay, *needle;
    int at;  // offset of the first match, -1 for none
  } cases[] = {
      {"client-Crypto", "rypto", 8},
      {"abc", "c", 2},
      {"abc", "bc", 1},
      {"abc", "abc", 0},
      {"abc", "abcd", -1},
      {"abc", "cd", -1},
      {"abcabc", "bc", 1},
      {"", "a", -1},
      {"abc", "", 0},
      {"aab", "ab", 1},
      {"user-Password", "assw", 6},
  };
  for (const Case &c : cases) {
    StrRef h(c.hay);
    const char *got = h.Contains(StrRef(c.needle));
    // Subtracting c.hay works because the match points into the caller's own text, which h only
    // refers to.
    EXPECT_EQ(got ? (int)(got - c.hay) : -1, c.at) << c.hay << " / " << c.needle;
  }
  // Bytes past the length are not looked at.
  StrRef cut("abcdef", 4);
  EXPECT_EQ(cut.Contains(StrRef("ef")), nullptr);
  EXPECT_EQ(cut.Contains(StrRef("cd")), cut.Text() + 2);
}

}  // namespace
