// Base64 both ways: the standard cases, white space and padding, and
// buffers too small for the result.

#include "base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The encoder's result counts the closing zero byte, so "f" gives 5 for the four characters of
// "Zg==" and one is taken off. An empty input gives 1 and thus an empty string.
std::string B64(const std::string &s) {
  char out[512];
  int n = Base64Encode((const unsigned char *)s.data(), (int)s.size(), out, sizeof out);
  return n > 0 ? std::string(out, (size_t)n - 1) : "<too long>";
}

TEST(Base64, EncodeDecode) {
  struct {
    const char *plain, *coded;
  } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"alice:pw", "YWxpY2U6cHc="}};
  for (auto &c : cases) {
    EXPECT_EQ(B64(c.plain), c.coded);
    unsigned char buf[64];
    int n = Base64Decode(c.coded, buf, sizeof buf);
    EXPECT_EQ(std::string((char *)buf, n > 0 ? (size_t)n : 0), c.plain) << c.coded;
  }
  // White space is skipped wherever it stands, but padding must be exact: missing or surplus "="
  // signs, a foreign character or text after the padding give -1.
  struct {
    const char *coded;
    int result;
  } odd[] = {
      {" Zm9v\r\n", 3}, {"Zm 9v", 3},  {"Zm8= ", 2}, {"Zg", -1},   {"Zm8", -1},   {"Zg=", -1},
      {"Zm8==", -1},    {"Zm9v=", -1}, {"Z", -1},    {"Zm*v", -1}, {"Zg==x", -1},
  };
  for (auto &c : odd) {
    unsigned char buf[64];
    EXPECT_EQ(Base64Decode(c.coded, buf, sizeof buf), c.result) << c.coded;
  }
  // "Zm9v" decodes to three bytes, one more than fits.
  unsigned char small[2];
  EXPECT_EQ(Base64Decode("Zm9v", small, sizeof small), -1);
  // Four characters would fit, but the closing zero byte needs a fifth place.
  char tiny[4];
  EXPECT_EQ(Base64Encode((const unsigned char *)"f", 1, tiny, sizeof tiny), -1);
}

}  // namespace
