/*
 * Checks MD5 against fixed digests and against the md5sum command. Digest feeds a string through
 * one MD5 object, whole or in pieces, while Md5sum writes the same bytes to a temporary file and
 * runs the command on it, so the two results can be compared as text.
 */
#include "md5.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testutil.h"

namespace {

std::string Digest(const std::string &s, size_t piece = 0) {
  MD5 m;
  // An empty string makes no Update call at all, so Final then runs on a fresh object.
  if (!piece) piece = s.size() ? s.size() : 1;
  for (size_t i = 0; i < s.size(); i += piece)
    m.Update(StrRef(s.data() + i, (int)std::min(piece, s.size() - i)));
  StrBuf out;
  m.Final(out);
  return out.Text();
}

// The digest md5sum gives for the bytes, in upper case.
std::string Md5sum(const std::string &s) {
  testutil::TempDir tmp;
  testutil::Spit(tmp.P("in"), s);
  std::string out = testutil::Shell("md5sum '" + tmp.P("in") + "'").substr(0, 32);
  for (char &c : out) c = (char)toupper((unsigned char)c);
  return out;
}

TEST(MD5, KnownDigests) {
  EXPECT_EQ(Digest(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(Digest("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(Digest("message digest"), "F96B697D7CB7938D525A2F31AAF161D0");
}

TEST(MD5, AgreesWithMd5sum) {
  // Lengths around the block and padding boundaries, then a large text.
  std::string s;
  // Padding adds at least 9 bytes: 55 + 9 fills one 64-byte block, while 56 spills into a second;
  // 119 and 120 do the same one block later.
  for (size_t n : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
    s.clear();
    for (size_t i = 0; i < n; i++) s += (char)('a' + i % 26);
    EXPECT_EQ(Digest(s), Md5sum(s)) << n;
  }
  std::string big;
  big.reserve(5 << 20);
  unsigned x = 12345;
  while (big.size() < (5u << 20) + 17) {
    x = x * 1103515245 + 12345;
    // The low bits of this generator repeat after short periods, so a higher byte is taken.
    big += (char)(x >> 16);
  }
  std::string want = Md5sum(big);
  ASSERT_EQ(want.size(), 32u);
  EXPECT_EQ(Digest(big), want);
  // Updates in uneven pieces give the same digest.
  EXPECT_EQ(Digest(big, 1000003), want);
  // Seven does not divide 64, so block ends fall inside pieces.
  EXPECT_EQ(Digest(big.substr(0, 4099), 7), Md5sum(big.substr(0, 4099)));
}

TEST(MD5, RawDigest) {
  MD5 m;
  m.Update(StrRef("abc"));
  unsigned char d[16];
  m.Final(d);
  EXPECT_EQ(d[0], 0x90);
  EXPECT_EQ(d[15], 0x72);
}

}  // namespace
