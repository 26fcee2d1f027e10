#include "random.h"

#include <gtest/gtest.h>

#include <string>

TEST(Random, HexOfFreshBytesAppended) {
  Error e;
  StrBuf a("x."), b;
  RandomHex(16, &a, &e);
  RandomHex(100, &b, &e);  // more than one read's worth
  ASSERT_FALSE(e.Test());
  std::string s(a.Text(), a.Length());
  EXPECT_EQ(s.size(), 2u + 32u);
  EXPECT_EQ(s.compare(0, 2, "x."), 0);
  EXPECT_EQ(s.find_first_not_of("0123456789abcdef", 2), std::string::npos) << s;
  EXPECT_EQ(b.Length(), 200);
  // Two draws of 128 bits never meet.
  StrBuf c;
  RandomHex(16, &c, &e);
  EXPECT_NE(std::string(c.Text()), s.substr(2));
  // Nothing happens once an error is set.
  Error failed;
  failed.Set(ErrSys::Sys) << "op"
                          << "obj"
                          << "why";
  StrBuf none;
  RandomHex(16, &none, &failed);
  EXPECT_EQ(none.Length(), 0);
}
