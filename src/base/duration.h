// A span of time that prints the way the program's messages show durations:
// "5s", "1m0s", "200ms", "1h2m3.5s".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qiv {

struct Duration {
  int64_t ns = 0;

  static constexpr Duration Nanoseconds(int64_t n) { return Duration{n}; }
  static constexpr Duration Milliseconds(int64_t n) { return Duration{n * 1000000}; }
  static constexpr Duration Seconds(int64_t n) { return Duration{n * 1000000000}; }
  static constexpr Duration Minutes(int64_t n) { return Seconds(n * 60); }
  template <class Rep, class Period>
  static constexpr Duration From(std::chrono::duration<Rep, Period> d) {
    return Duration{std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()};
  }
  constexpr std::chrono::nanoseconds chrono() const { return std::chrono::nanoseconds(ns); }
  constexpr bool operator==(const Duration&) const = default;
  constexpr auto operator<=>(const Duration&) const = default;

  // The text form: hours, minutes and seconds ("1h0m0s", "1m0s", "5s",
  // "1.5s"), or a sub-second unit below one second ("200ms", "1.5µs", "0s").
  std::string String() const;
};

}  // namespace qiv
