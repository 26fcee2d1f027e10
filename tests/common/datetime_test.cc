#include "datetime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using testutil::Shell;

// Sets the process's zone for one test and puts it back.
class ZoneTest : public testing::Test {
 protected:
  void SetZone(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override { SetZone("UTC"); }
};

std::string Fmt(int t) {
  char buf[DateTime::kBufSize];
  DateTime(t).Fmt(buf);
  return buf;
}

// Every time our formats can hold, from before 1970 to the last second.
const std::vector<int> kTimes = {0,          1,          59,         86399,          86400,
                                 951782400,  951868799,  983404800,  1000000000,     1234567890,
                                 1300000000, 1583020800, 1710054000, 1730613600,     2000000000,
                                 2147483647, -1,         -86400,     -2147483647 - 1};

TEST_F(ZoneTest, FormatAgreesWithDate) {
  const char *zones[] = {"UTC", "EST5EDT,M3.2.0,M11.1.0", "Asia/Kolkata"};
  for (const char *zone : zones) {
    SetZone(zone);
    std::string cmd;
    for (int t : kTimes)
      cmd += "TZ='" + std::string(zone) + "' date -d @" + std::to_string(t) +
             " '+%Y/%m/%d %H:%M:%S %Z';";
    std::string want = Shell(cmd);
    std::string got;
    for (int t : kTimes) {
      char tz[DateTime::kBufSize];
      DateTime(t).FmtTz(tz);
      got += Fmt(t) + " " + tz + "\n";
    }
    EXPECT_EQ(got, want) << zone;
  }
}

TEST_F(ZoneTest, FmtDay) {
  SetZone("UTC");
  char buf[DateTime::kBufSize];
  DateTime(0).FmtDay(buf);
  EXPECT_STREQ(buf, "1970/01/01");
  DateTime(1000000000).FmtDay(buf);
  EXPECT_STREQ(buf, "2001/09/09");
  SetZone("EST5EDT,M3.2.0,M11.1.0");
  DateTime(1000000000).FmtDay(buf);
  EXPECT_STREQ(buf, "2001/09/08");
}

TEST_F(ZoneTest, FmtLocalUsesTheZoneAndTheBufferSize) {
  SetZone("EST5EDT,M3.2.0,M11.1.0");
  char buf[DateTime::kBufSize];
  EXPECT_EQ(DateTime(0).FmtLocal("%Y/%m/%d %H", buf, sizeof buf), 13);
  EXPECT_STREQ(buf, "1969/12/31 19");
  // A result that does not fit writes nothing.
  EXPECT_EQ(DateTime(0).FmtLocal("%Y/%m/%d", buf, 5), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(ZoneTest, ParseRoundTrips) {
  // Formatted text parses back to the same text in either zone, and to the
  // same time except in the hour that repeats when summer time ends.
  const char *zones[] = {"UTC", "EST5EDT,M3.2.0,M11.1.0"};
  for (const char *zone : zones) {
    SetZone(zone);
    for (int t : kTimes) {
      if (t < 86400) continue;  // local dates before 1970 are refused
      DateTime d;
      Error e;
      d.Set(Fmt(t).c_str(), &e);
      EXPECT_FALSE(e.Test()) << zone << " " << t;
      EXPECT_EQ(Fmt(d.Value()), Fmt(t)) << zone;
      if (t != 1730613600) {
        EXPECT_EQ(d.Value(), t) << zone << " " << Fmt(t);
      }
      EXPECT_FALSE(d.IsWholeDay());
    }
  }
}

struct ParseCase {
  const char *text;
  const char *gnu;  // the same moment in the words of date -d; null: invalid
  int wholeDay;
};

TEST_F(ZoneTest, ParseAgreesWithDate) {
  const ParseCase cases[] = {
      {"2001/05/17", "2001-05-17 00:00:00", 1},
      {"05/17/2001", "2001-05-17 00:00:00", 1},
      {"2001/05/17 09:30", "2001-05-17 09:30:00", 0},
      {"2001/05/17:09:30:15", "2001-05-17 09:30:15", 0},
      {"2001/05/17 09", "2001-05-17 09:00:00", 0},
      {"99/12/31 23:59:59", "1999-12-31 23:59:59", 0},
      {"12/31/99", "1999-12-31 00:00:00", 1},
      {"2024/02/29 12:00:00", "2024-02-29 12:00:00", 0},
      {"2024/07/04", "2024-07-04 00:00:00", 1},
      {"2038/01/19 03:14:07", nullptr, 0},  // checked below in UTC
      {"2001/05/17x", nullptr, 0},
      {"2001/05/17 09:30x", nullptr, 0},
      {"yesterday", nullptr, 0},
      {"", nullptr, 0},
      {"1969/12/31", nullptr, 0},
      {"2100/01/01", nullptr, 0},
      {"99999999999", nullptr, 0},
      {"2001/05/17 9999999999:00", nullptr, 0},
      {"/", nullptr, 0},
      {"-5", nullptr, 0},
      {"1/2/3/4", nullptr, 0},
      {"2001/05/17 ::::", nullptr, 0},
      {"2001/05/17 09:30:15:99", nullptr, 0},
      {"2001/05/17  09:30", nullptr, 0},
  };
  const char *zones[] = {"UTC", "EST5EDT,M3.2.0,M11.1.0"};
  for (const char *zone : zones) {
    SetZone(zone);
    for (const auto &c : cases) {
      DateTime d;
      Error e;
      d.Set(c.text, &e);
      if (!c.gnu) {
        if (std::string(c.text) == "2038/01/19 03:14:07") continue;
        EXPECT_TRUE(e.Test()) << zone << " " << c.text;
        StrBuf msg;
        e.Fmt(&msg);
        EXPECT_EQ(std::string(msg.Text()), "Invalid date '" + std::string(c.text) + "'.\n");
        continue;
      }
      ASSERT_FALSE(e.Test()) << zone << " " << c.text;
      std::string want = Shell("TZ='" + std::string(zone) + "' date -d '" + c.gnu + "' +%s");
      EXPECT_EQ(std::to_string(d.Value()) + "\n", want) << zone << " " << c.text;
      EXPECT_EQ(d.IsWholeDay(), c.wholeDay) << c.text;
    }
  }
  SetZone("UTC");
  DateTime d;
  Error e;
  d.Set("2038/01/19 03:14:07", &e);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(d.Value(), 2147483647);
  d.Set("2038/01/19 03:14:08", &e);
  EXPECT_TRUE(e.Test());
}

TEST(DateTime, BareNumbersAndNow) {
  DateTime d;
  Error e;
  d.Set("1000000000", &e);
  EXPECT_FALSE(e.Test());
  EXPECT_EQ(d.Value(), 1000000000);
  EXPECT_FALSE(d.IsWholeDay());
  d.Set("0", &e);
  EXPECT_EQ(d.Value(), 0);

  time_t before = time(nullptr);
  d.Set("now", &e);
  time_t after = time(nullptr);
  EXPECT_FALSE(e.Test());
  EXPECT_GE(d.Value(), (int)before);
  EXPECT_LE(d.Value(), (int)after);
  EXPECT_EQ(ErrDate::Invalid.code, ErrorOf(3, 1, 0x01, 1, 0));
}

TEST(DateTime, ErrorStopsSet) {
  DateTime d(5);
  Error e;
  e.Set(ErrDate::Invalid) << "x";
  d.Set("1000", &e);
  EXPECT_EQ(d.Value(), 5);
}

TEST(DateTime, DateTimeParse) {
  const char *text = "2001/05x";
  const char *p = text;
  EXPECT_EQ(DateTimeParse(p, '/'), 2001);
  EXPECT_EQ(p, text + 5);
  EXPECT_EQ(DateTimeParse(p, '/'), 5);
  EXPECT_EQ(*p, 'x');
  EXPECT_EQ(DateTimeParse(p, 'x'), 0);
  EXPECT_EQ(*p, 0);
  const char *big = "123456789012";
  EXPECT_EQ(DateTimeParse(big, 0), 2147483647);
}

TEST_F(ZoneTest, FileTimeOffsetIsZeroHere) {
  EXPECT_EQ(DateTime::TzOffset(), 0);
  EXPECT_EQ(DateTime::ToFileTime(12345), 12345);
  EXPECT_EQ(DateTime::FromFileTime(12345), 12345);
}

}  // namespace
