// The shared character classes: a table of the cases that matter, and the C
// library's own classes (in the C locale) as the oracle for every byte.

#include "charclass.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

TEST(CharClass, Table) {
  struct {
    char c;
    int hex;
    bool word, cspace;
  } cases[] = {
      {'0', 0, false, false},   {'9', 9, false, false},     {'a', 10, false, false},
      {'f', 15, false, false},  {'A', 10, false, false},    {'F', 15, false, false},
      {'g', -1, false, false},  {'G', -1, false, false},    {'/', -1, false, false},
      {':', -1, false, false},  {'@', -1, false, false},    {'`', -1, false, false},
      {' ', -1, true, true},    {'\t', -1, true, true},     {'\r', -1, true, true},
      {'\n', -1, true, true},   {'\f', -1, false, true},    {'\v', -1, false, true},
      {'\0', -1, false, false}, {'\xa0', -1, false, false}, {'\xff', -1, false, false},
  };
  for (auto &k : cases) {
    EXPECT_EQ(HexDigitValue(k.c), k.hex) << (int)k.c;
    EXPECT_EQ(IsWordSpace(k.c), k.word) << (int)k.c;
    EXPECT_EQ(IsCSpace(k.c), k.cspace) << (int)k.c;
  }
}

TEST(CharClass, AgreesWithTheCLocaleForEveryByte) {
  for (int i = 0; i < 256; i++) {
    char c = (char)i;
    EXPECT_EQ(HexDigitValue(c) >= 0, isxdigit(i) != 0) << i;
    EXPECT_EQ(IsCSpace(c), isspace(i) != 0) << i;
    EXPECT_TRUE(!IsWordSpace(c) || IsCSpace(c)) << i;
  }
  // A journal reader's end of input is not white space.
  EXPECT_FALSE(IsCSpace(-1));
  EXPECT_EQ(HexDigitValue(-1), -1);
}

}  // namespace
