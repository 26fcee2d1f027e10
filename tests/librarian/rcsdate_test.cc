// RCS dates at the turn of 2000: two-digit years up to 1999, four from
// 2000 on, written, read back and read by GNU rlog.
#include <string>

#include "lbrtest.h"
#include "rcsarchive.h"
#include "readfile.h"

namespace {

TEST(RcsDate, TurnOfTheCentury) {
  const struct {
    int32_t time;
    const char *text;
  } cases[] = {
      {0, "70.01.01.00.00.00"},
      {946684799, "99.12.31.23.59.59"},
      {946684800, "2000.01.01.00.00.00"},
      {951825600, "2000.02.29.12.00.00"},
      {978307199, "2000.12.31.23.59.59"},
      {978307200, "2001.01.01.00.00.00"},
      {2147483647, "2038.01.19.03.14.07"},
  };
  for (const auto &c : cases) {
    char buf[32];
    RcsDateFormat(c.time, buf);
    EXPECT_STREQ(buf, c.text) << c.time;
    EXPECT_EQ(RcsDateParse(c.text), c.time) << c.text;
  }
}

// Dates past the 32 bits keep their value when read back.
TEST(RcsDate, PastTwentyThirtyEight) {
  const struct {
    int64_t time;
    const char *text;
  } cases[] = {
      {2147483648LL, "2038.01.19.03.14.08"},
      {2222164800LL, "2040.06.01.12.00.00"},
      {4296844800LL, "2106.03.01.00.00.00"},
  };
  for (const auto &c : cases) EXPECT_EQ(RcsDateParse(c.text), c.time) << c.text;
}

class RcsDateArchive : public LbrRoot {};

// An archive dated 2000 keeps its dates through our reader and writer,
// and GNU reads the written dates as the same days.
TEST_F(RcsDateArchive, WrittenAndReadBack) {
  char d1[32], d2[32];
  RcsDateFormat(946684799, d1);
  RcsDateFormat(946684800 + 86400 * 59, d2);  // 2000-02-29
  Spit("f,v", std::string("head 1.2; access; symbols; locks; strict; comment @# @;\n") +
                  "1.2 date " + d2 + "; author a; state Exp; branches; next 1.1;\n" + "1.1 date " +
                  d1 + "; author a; state Exp; branches; next ;\n" +
                  "desc @@\n1.2 log @second@ text @x\n@\n1.1 log @first@ text @@\n");
  RcsArchive a;
  ReadFile map;
  Error e;
  map.Open("f,v", &e);
  a.Parse(&map, 0, &e);
  ASSERT_FALSE(e.Test()) << ErrText(e);
  ASSERT_EQ(a.RevCount(), 2);
  EXPECT_EQ(RcsDateParse(a.Rev(0)->date.Text()), 946684800 + 86400 * 59);
  EXPECT_EQ(RcsDateParse(a.Rev(1)->date.Text()), 946684799);
  StrBuf written;
  RcsOut o(&written);
  a.Write(&o, &e);
  ASSERT_FALSE(e.Test()) << ErrText(e);
  std::string text(written.Text(), (size_t)written.Length());
  EXPECT_NE(text.find("2000.02.29.00.00.00"), std::string::npos) << text;
  EXPECT_NE(text.find("99.12.31.23.59.59"), std::string::npos) << text;
  Spit("g,v", text);
  int st;
  std::string log = Shell("TZ=UTC rlog g,v", &st);
  EXPECT_EQ(st, 0) << log;
  EXPECT_NE(log.find("date: 2000/02/29 00:00:00;"), std::string::npos) << log;
  EXPECT_NE(log.find("date: 1999/12/31 23:59:59;"), std::string::npos) << log;
}

}  // namespace
