// Wall-clock times and their RFC 3339 text.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qiv {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

TimePoint Now();
// "2006-01-02T15:04:05+01:00" in the local zone ("Z" when the offset is 0).
// Whole seconds unless fractional is set, then nanoseconds with trailing zeros dropped.
std::string FormatRFC3339Local(TimePoint t, bool fractional = false);
// The same in UTC, ending in "Z".
std::string FormatRFC3339UTC(TimePoint t, bool fractional = false);
// Parses an RFC 3339 time ("Z" or a numeric offset, optional fraction).
Result<TimePoint> ParseRFC3339(std::string_view s);
// strftime in the local zone.
std::string FormatLocal(TimePoint t, const char* strftimeFormat);
// Seconds since 1970 (floor).
int64_t UnixSeconds(TimePoint t);
TimePoint FromUnixSeconds(int64_t s);

}  // namespace qiv
