// Times as seconds since 1970 (UTC) in 32 bits, shown in local time.
#pragma once

#include <cstdint>

#include "error.h"

// Reads decimal digits at p (0 when there are none) and advances p past
// them; then, when sep is not NUL and the next character is sep, skips it.
// A value too large for an int is held at INT_MAX.
int DateTimeParse(const char *&p, char sep);

class DateTime {
 public:
  DateTime() : tval(0), wholeDay(0) {}
  explicit DateTime(int t) : tval(t), wholeDay(0) {}

  // Parses "now", a number of seconds, or a date: year/month/day (or
  // month/day/year), optionally followed by a blank or ':' and
  // hour:minute:second (missing parts are 0), all in local time. A date
  // without a time means the whole day from local midnight. On failure
  // sets "Invalid date '%1'."; the time is then left as computed so far.
  void Set(const char *text, Error *e);
  void Set(int t) {
    tval = t;
    wholeDay = 0;
  }
  void SetNow();

  int Value() const { return tval; }
  int IsWholeDay() const { return wholeDay; }

  // buf must hold kBufSize bytes. Fmt writes "YYYY/MM/DD hh:mm:ss" in
  // local time, FmtDay "YYYY/MM/DD"; both write "1970/01/01" when local
  // time cannot be computed. FmtTz writes the zone name in effect at the
  // time (standard or daylight), "???" when it cannot be computed.
  void Fmt(char *buf) const;
  void FmtDay(char *buf) const;
  void FmtTz(char *buf) const;
  // Formats the time in local time by a strftime format into buf of size
  // bytes; returns the length written, 0 when nothing fits or local time
  // cannot be computed.
  int FmtLocal(const char *format, char *buf, int size) const;

  // Offset between our times and the file system's, computed once; 0
  // where local-time conversions are consistent around 1970.
  static int TzOffset();
  static int ToFileTime(int t) { return t - TzOffset(); }
  static int FromFileTime(int t) { return t + TzOffset(); }

  static const int kBufSize = 64;

 private:
  int32_t tval;
  int wholeDay;
};

// Broken-down local time (full year, month 1-12, day, hour, minute,
// second; values out of range carry over into the next field up, as
// mktime's do) to a time. Unlike mktime, which looks at the zone file on
// every call when TZ is not set, it leaves the zone to the C library's
// reading of it, made once. A local time that occurs twice (clocks going
// back) gives the earlier time; one skipped by clocks going forward is
// read with the offset in force before the change, as mktime reads it.
// Answers 0 when the time does not fit in 32 bits or cannot be computed.
int LocalTimeToTime(const int fields[6], int32_t *t);
// The same without the 32-bit bound (dates after 2038 keep their value);
// 0 when it cannot be computed.
int LocalTimeToTime64(const int fields[6], int64_t *t);

struct ErrDate {
  static const ErrorId Invalid;  // "Invalid date '%1'."
};
