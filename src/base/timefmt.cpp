/*
 * Converts between system-clock time points and RFC 3339 text, and also gives strftime output and
 * whole Unix seconds. Formatting splits the nanosecond count into seconds and a fraction. It then
 * lets the C library break the seconds into calendar fields, in UTC or the local zone, and appends
 * the zone offset. Parsing goes the other way by hand: it checks each fixed field, turns the date
 * into a day count with daysFromCivil, and subtracts the offset to reach UTC.
 */
#include "base/timefmt.h"

#include <time.h>

#include <cstdint>
#include <cstdio>

#include "base/strfmt.h"

namespace qiv {
namespace {

std::string format(TimePoint t, bool fractional, bool utc) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  // The fraction is kept non-negative, so times before 1970 round down: ns = -1 gives secs -1 and
  // frac 999999999.
  if (frac < 0) frac += 1000000000, secs -= 1;
  time_t tt = static_cast<time_t>(secs);
  struct tm tm;
  if (utc)
    gmtime_r(&tt, &tm);
  else
    localtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (fractional && frac) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  long off = utc ? 0 : tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // tm_gmtoff counts seconds east of UTC. 3600 prints +01:00, -16200 prints -04:30, and any
  // leftover seconds are not shown.
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  return out + buf;
}

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so February and its leap day come last. Trace for 1970-03-01:
  // era 4, yoe 370, doy 0, doe 135139, and 584388 + 135139 - 719468 = 59 days.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

TimePoint Now() { return std::chrono::system_clock::now(); }
std::string FormatRFC3339Local(TimePoint t, bool fractional) { return format(t, fractional, false); }
std::string FormatRFC3339UTC(TimePoint t, bool fractional) { return format(t, fractional, true); }

Result<TimePoint> ParseRFC3339(std::string_view s) {
  auto bad = [&]() { return Errorf("parsing time %q: not RFC 3339", s); };
  int Y, M, D, h, m, sec;
  // The size check comes after the year check but before every fixed index from 4 to 19; digits
  // checks its own bounds.
  if (!digits(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, m) || s[16] != ':' || !digits(s, 17, 2, sec))
    return bad();
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // mdays allows February 29 and leaves that day to the leap-year test below. The check sec > 59
  // rejects a leap second of 60.
  if (M < 1 || M > 12 || D < 1 || D > mdays[M - 1] || h > 23 || m > 59 || sec > 59) return bad();
  bool leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
  if (M == 2 && D == 29 && !leap) return bad();
  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    i++;
    size_t start = i;
    // The first fraction digit counts tenths, so ".25" gives 250000000 ns. After nine digits scale
    // reaches 0, so any further digits are read but add nothing.
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      i++;
    }
    if (i == start) return bad();
  }
  int64_t off = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return bad();
    // The offset is local time minus UTC, so it is subtracted below: 12:00+05:30 becomes 06:30
    // UTC.
    off = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  int64_t secs =
      daysFromCivil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D)) * 86400 + h * 3600 + m * 60 + sec - off;
  // A time point counts nanoseconds in 64 bits: about the years 1678 to 2262.
  constexpr int64_t kMaxSecs = INT64_MAX / 1000000000 - 1;
  if (secs > kMaxSecs || secs < -kMaxSecs) return Errorf("parsing time %q: out of range", s);
  return TimePoint(
      std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

std::string FormatLocal(TimePoint t, const char* fmt) {
  time_t tt = static_cast<time_t>(UnixSeconds(t));
  struct tm tm;
  localtime_r(&tt, &tm);
  char buf[256];
  size_t n = strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

// floor rounds toward earlier times, so half a second before 1970 gives -1, not 0.
int64_t UnixSeconds(TimePoint t) { return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count(); }
TimePoint FromUnixSeconds(int64_t s) { return TimePoint(std::chrono::seconds(s)); }

}  // namespace qiv
