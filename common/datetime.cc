// Times as seconds since 1970 (UTC) in 32 bits, shown in local time.

#include "datetime.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

const ErrorId ErrDate::Invalid = {ErrorOf(E_FAILED, 1, EV_USAGE, 1, 0), "Invalid date '%1'."};

// Our times are 32-bit; time_t is wider. Every conversion goes through
// these two so that no int32 is ever handed to the C library as a time_t.
static int LocalTime(int32_t t, struct tm *out) {
  time_t tt = (time_t)t;
  return localtime_r(&tt, out) != nullptr;
}

// Converts broken-down local time; 0 when the result does not fit in 32
// bits or cannot be computed.
static int MakeTime(struct tm *tm, int32_t *out) {
  time_t t = mktime(tm);
  if (t == (time_t)-1) {
    // -1 is also one second before 1970; it is negative and refused anyway.
    return 0;
  }
  if (t < INT32_MIN || t > INT32_MAX) return 0;
  *out = (int32_t)t;
  return 1;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar,
// month 1-12.
static long long DaysFromCivil(long long y, long long m, long long d) {
  y -= m <= 2;
  long long era = (y >= 0 ? y : y - 399) / 400;
  long long yoe = y - era * 400;
  long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The fields read as a time in UTC, out-of-range values carried over.
static long long CivilSeconds(const int f[6]) {
  long long m = (long long)f[1] - 1;
  long long y = (long long)f[0] + (m >= 0 ? m / 12 : (m - 11) / 12);
  m -= (y - f[0]) * 12;
  long long days = DaysFromCivil(y, m + 1, 1) + (long long)f[2] - 1;
  return days * 86400 + (long long)f[3] * 3600 + (long long)f[4] * 60 + f[5];
}

// Local time minus UTC at t, in seconds; 0 with *ok cleared when unknown.
// localtime_r reads the zone once, not per call.
static long long OffsetAt(long long t, int *ok) {
  time_t tt = (time_t)t;
  struct tm tm;
  if (!localtime_r(&tt, &tm)) {
    *ok = 0;
    return 0;
  }
  int f[6] = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  return CivilSeconds(f) - t;
}

int LocalTimeToTime(const int fields[6], int32_t *t) {
  int64_t r;
  if (!LocalTimeToTime64(fields, &r) || r < INT32_MIN || r > INT32_MAX) return 0;
  *t = (int32_t)r;
  return 1;
}

int LocalTimeToTime64(const int fields[6], int64_t *t) {
  long long u = CivilSeconds(fields);
  const long long day = 86400;
  // Far beyond any date a file carries, and well inside time_t.
  const long long kFar = 1LL << 40;
  if (u < -kFar || u > kFar) return 0;
  // The offsets a day before and after: a zone changes its offset at most
  // once in between, so the time is u less one of them.
  int ok = 1;
  long long before = OffsetAt(u - day, &ok), after = OffsetAt(u + day, &ok);
  long long early = u - before, late = u - after;
  // Before the change, or twice and the earlier taken; else after it. A
  // time skipped is neither and keeps the offset from before.
  long long r = early;
  if (OffsetAt(early, &ok) != before && OffsetAt(late, &ok) == after) r = late;
  if (!ok) return 0;
  *t = (int64_t)r;
  return 1;
}

static int ParseNumber(const char *&p, char sep, int *overflow) {
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    if (v > INT_MAX) {
      v = INT_MAX;
      if (overflow) *overflow = 1;
    }
  }
  if (sep && *p == sep) p++;
  return (int)v;
}

int DateTimeParse(const char *&p, char sep) {
  return ParseNumber(p, sep, nullptr);
}

void DateTime::SetNow() {
  // Times beyond 2038 do not fit our 32 bits; they wrap as the formats do.
  tval = (int32_t)(uint32_t)(uint64_t)time(nullptr);
  wholeDay = 0;
}

void DateTime::Set(const char *text, Error *e) {
  if (e->Test()) return;
  wholeDay = 0;
  if (!strcmp(text, "now")) {
    SetNow();
    return;
  }

  int over = 0;
  const char *p = text;
  int n1 = ParseNumber(p, '/', &over);

  // Digits alone are seconds since 1970. Empty text goes on as a date
  // and fails there.
  if (!*p && p > text && p[-1] != '/') {
    if (over) {
      e->Set(ErrDate::Invalid) << text;
      return;
    }
    tval = n1;
    return;
  }

  int n2 = ParseNumber(p, '/', &over);
  int n3 = ParseNumber(p, ' ', &over);
  if (*p == ':') p++;

  int year = n1, month = n2, day = n3;
  if (n3 > 31) {
    month = n1;
    day = n2;
    year = n3;
  }
  if (year <= 1900) year += 1900;

  struct tm tm;
  memset(&tm, 0, sizeof tm);
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = -1;

  if (!*p) {
    wholeDay = 1;
  } else {
    tm.tm_hour = ParseNumber(p, ':', &over);
    tm.tm_min = ParseNumber(p, ':', &over);
    tm.tm_sec = ParseNumber(p, 0, &over);
  }

  int32_t t = 0;
  int made = MakeTime(&tm, &t);
  if (made) tval = t;
  if (*p || over || !made || t < 0) e->Set(ErrDate::Invalid) << text;
}

void DateTime::Fmt(char *buf) const {
  struct tm tm;
  if (!LocalTime(tval, &tm)) {
    snprintf(buf, kBufSize, "1970/01/01");
    return;
  }
  snprintf(buf, kBufSize, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void DateTime::FmtDay(char *buf) const {
  struct tm tm;
  if (!LocalTime(tval, &tm)) {
    snprintf(buf, kBufSize, "1970/01/01");
    return;
  }
  snprintf(buf, kBufSize, "%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

int DateTime::FmtLocal(const char *format, char *buf, int size) const {
  struct tm tm;
  if (size <= 0) return 0;
  buf[0] = 0;
  if (!LocalTime(tval, &tm)) return 0;
  size_t n = strftime(buf, (size_t)size, format, &tm);
  if (!n) buf[0] = 0;
  return (int)n;
}

void DateTime::FmtTz(char *buf) const {
  struct tm tm;
  if (!LocalTime(tval, &tm) || !strftime(buf, kBufSize, "%Z", &tm)) snprintf(buf, kBufSize, "???");
}

int DateTime::TzOffset() {
  static int computed = 0;
  static int offset = 0;
  if (computed) return offset;
  computed = 1;

  struct tm epoch;
  memset(&epoch, 0, sizeof epoch);
  epoch.tm_year = 70;
  epoch.tm_mday = 1;
  epoch.tm_isdst = 0;
  time_t a = mktime(&epoch);

  time_t day = 86400;
  struct tm utc;
  if (a == (time_t)-1 || !gmtime_r(&day, &utc)) return offset;
  time_t b = mktime(&utc);
  if (b == (time_t)-1) return offset;
  long long off = (long long)a - (long long)b + 86400;
  if (off > INT32_MIN && off < INT32_MAX) offset = (int)off;
  return offset;
}
