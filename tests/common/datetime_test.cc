#include "datetime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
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

namespace {

std::vector<int> Fields(time_t t) {
  struct tm tm;
  if (!localtime_r(&t, &tm)) return {};
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Moments of 2019 to 2022 at which the zone's offset changes.
std::vector<time_t> Changes() {
  auto offset = [](time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
  };
  std::vector<time_t> out;
  for (time_t t = 1546300800; t < 1672531200; t += 3600) {
    if (offset(t) == offset(t + 3600)) continue;
    time_t lo = t, hi = t + 3600;  // the offset changes in (lo, hi]
    while (hi - lo > 1) {
      time_t mid = lo + (hi - lo) / 2;
      (offset(mid) == offset(lo) ? lo : hi) = mid;
    }
    out.push_back(hi);
  }
  return out;
}

// 1 with the time in *t when mktime converts the fields.
int Mktime(const int f[6], time_t *t) {
  struct tm tm = {};
  tm.tm_year = f[0] - 1900;
  tm.tm_mon = f[1] - 1;
  tm.tm_mday = f[2];
  tm.tm_hour = f[3];
  tm.tm_min = f[4];
  tm.tm_sec = f[5];
  tm.tm_isdst = -1;
  *t = mktime(&tm);
  return *t != (time_t)-1;
}

// Local times of random moments come back as the same moment, or as the
// earlier one where clocks went back and the time occurred twice; never
// later than mktime's answer for them.
TEST_F(ZoneTest, LocalTimeToTimeGivesTheEarliestMoment) {
  const char *zones[] = {"UTC",          "America/New_York",    "Europe/Berlin",
                         "Asia/Kolkata", "Australia/Lord_Howe", "EST5EDT,M3.2.0,M11.1.0"};
  std::mt19937 rng(106);
  for (const char *zone : zones) {
    SetZone(zone);
    std::vector<time_t> changes = Changes();
    int earlier = 0;
    for (int i = 0; i < 20000; i++) {
      // Half of them within two hours of a change of offset.
      time_t t = i % 2 || changes.empty()
                     ? (time_t)(int32_t)rng()
                     : changes[rng() % changes.size()] + (time_t)(rng() % 14401) - 7200;
      std::vector<int> f = Fields(t);
      int32_t got = 0;
      ASSERT_TRUE(LocalTimeToTime(f.data(), &got)) << zone << " " << t;
      ASSERT_EQ(Fields(got), f) << zone << " " << t;
      ASSERT_LE(got, t) << zone;
      earlier += got < t;
      time_t m;
      if (Mktime(f.data(), &m) && Fields(m) == f) {
        ASSERT_LE(got, m) << zone << " " << t;
      }
    }
    // Zones with daylight saving have times that occur twice.
    if (!changes.empty()) {
      EXPECT_GT(earlier, 0) << zone;
    }
  }
}

TEST_F(ZoneTest, LocalTimeToTimeEdges) {
  struct Case {
    const char *zone;
    std::vector<int> fields;
    int ok;
    int32_t time;
  } cases[] = {
      {"UTC", {1970, 1, 1, 0, 0, 0}, 1, 0},
      {"UTC", {2000, 2, 29, 12, 0, 0}, 1, 951825600},
      {"UTC", {1999, 12, 31, 23, 59, 60}, 1, 946684800},  // a second over carries
      {"UTC", {2000, 13, 1, 0, 0, 0}, 1, 978307200},      // so does a month
      {"UTC", {2001, 0, 1, 0, 0, 0}, 1, 975628800},
      {"UTC", {2001, 3, 0, 0, 0, 0}, 1, 983318400},
      {"UTC", {2001, 1, 1, -1, 0, 0}, 1, 978303600},
      {"UTC", {2038, 1, 19, 3, 14, 7}, 1, 2147483647},
      {"UTC", {2038, 1, 19, 3, 14, 8}, 0, 0},
      {"UTC", {1901, 12, 13, 20, 45, 52}, 1, -2147483647 - 1},
      {"UTC", {1901, 12, 13, 20, 45, 51}, 0, 0},
      {"UTC", {2147483647, 1, 1, 0, 0, 0}, 0, 0},
      {"UTC", {1969, 12, 31, 23, 59, 59}, 1, -1},
      {"Asia/Kolkata", {2001, 1, 1, 5, 30, 0}, 1, 978307200},
      // Skipped by clocks going forward: read with the offset from before.
      {"America/New_York", {2021, 3, 14, 2, 30, 0}, 1, 1615707000},
      // Twice as clocks go back: the earlier.
      {"America/New_York", {2021, 11, 7, 1, 30, 0}, 1, 1636263000},
      {"America/New_York", {2021, 11, 7, 2, 30, 0}, 1, 1636270200},
  };
  for (const Case &c : cases) {
    SetZone(c.zone);
    int32_t t = 12345;
    EXPECT_EQ(LocalTimeToTime(c.fields.data(), &t), c.ok) << c.zone << " " << c.fields[0];
    if (c.ok) {
      EXPECT_EQ(t, c.time) << c.zone << " " << c.fields[0] << "/" << c.fields[1];
    }
    time_t m;
    // Where mktime gives a time, it is the same.
    if (c.ok && c.time != -1 && Mktime(c.fields.data(), &m) && c.fields[3] != 1) {
      EXPECT_EQ(m, c.time) << c.zone;
    }
  }
}

// Fields out of range carry over as mktime carries them.
TEST_F(ZoneTest, LocalTimeToTimeCarriesLikeMktime) {
  std::mt19937 rng(1106);
  for (const char *zone : {"UTC", "Asia/Kolkata"}) {
    SetZone(zone);
    for (int i = 0; i < 20000; i++) {
      int f[6] = {1975 + (int)(rng() % 60), (int)(rng() % 40) - 10,  (int)(rng() % 80) - 20,
                  (int)(rng() % 80) - 20,   (int)(rng() % 200) - 50, (int)(rng() % 200) - 50};
      time_t m;
      int32_t got;
      int ok = LocalTimeToTime(f, &got);
      if (!Mktime(f, &m) || m > INT32_MAX) {
        EXPECT_FALSE(ok);
        continue;
      }
      ASSERT_TRUE(ok) << f[0] << "/" << f[1] << "/" << f[2];
      ASSERT_EQ(got, m) << zone << " " << f[0] << "/" << f[1] << "/" << f[2] << " " << f[3] << ":"
                        << f[4] << ":" << f[5];
    }
  }
}

}  // namespace
