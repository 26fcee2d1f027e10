// The default port of zqweb.

#include "zqwprocess.h"

#include <gtest/gtest.h>

namespace {

TEST(ChoosePort, FromUidElseFromUserName) {
  struct {
    bool hasUid;
    int uid;
    const char *user;
    int port;
  } cases[] = {
      {true, 4711, "ignored", 9711},
      {true, 30000, nullptr, 10000},
      {true, 0, nullptr, 5000},
      {false, 0, "ab", (97 * 9 + 98) % 25000 + 5000},
      {false, 0, "", 0},
      {false, 0, nullptr, 0},
      // Bytes count as signed: 0xE9 is -23.
      {false, 0, "\xe9", -23 % 25000 + 5000},
  };
  for (auto &c : cases) EXPECT_EQ(ChoosePortFrom(c.hasUid, c.uid, c.user), c.port) << c.uid;
  EXPECT_EQ(ChoosePortFrom(false, 0, "ab"), 5971);
  // A long name wraps the 32-bit sum; the remainder keeps the sign.
  int32_t h = 0;
  for (const char *p = "zzzzzzzzzzzzzzzz"; *p; p++)
    h = (int32_t)((uint32_t)h * 9u + (uint32_t)(signed char)*p);
  EXPECT_EQ(ChoosePortFrom(false, 0, "zzzzzzzzzzzzzzzz"), h % 25000 + 5000);
  EXPECT_GT(ChoosePort(), 0);
}

}  // namespace
