/*
 * Formats a Duration as text: spans under a second use the largest fitting unit of ns, µs or ms,
 * and longer ones use hours, minutes and seconds, with the fraction's trailing zeros dropped.
 */
#include "base/duration.h"

namespace qiv {
namespace {

// Appends v / 10^prec as a decimal with trailing zeros of the fraction dropped.
void appendFrac(std::string& out, uint64_t v, int prec) {
  // Digits are taken from the least significant end, and print turns on at the first non-zero
  // digit, so zeros to its right are dropped. For prec 3, v 1500 gives "1.5" and v 2000 gives "2".
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  out += std::to_string(v);
  if (print) out += "." + frac;
}

}  // namespace

std::string Duration::String() const {
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Negates through -(ns + 1) + 1 so that INT64_MIN, whose negation does not fit in int64_t, still
  // maps to its magnitude.
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      appendFrac(out, u, 3);
      out += "µs";
    } else {
      appendFrac(out, u, 6);
      out += "ms";
    }
  } else {
    uint64_t secs = u / 1000000000ULL;
    uint64_t frac = u % 1000000000ULL;
    // For example, 3723.5e9 ns gives h 1, m 2, s 3 and frac 500000000, printed "1h2m3.5s". Minutes
    // are shown whenever hours are, so one hour prints as "1h0m0s".
    uint64_t h = secs / 3600, m = (secs / 60) % 60, s = secs % 60;
    if (h > 0) out += std::to_string(h) + "h";
    if (h > 0 || m > 0) out += std::to_string(m) + "m";
    appendFrac(out, s * 1000000000ULL + frac, 9);
    out += "s";
  }
  return neg ? "-" + out : out;
}

}  // namespace qiv
