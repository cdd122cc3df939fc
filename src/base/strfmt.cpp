/*
 * Turns a format string and a list of FmtArg values into text: VFormat walks the format, parses
 * flags, width and precision for each verb (taking "*" values from the arguments), renders the
 * argument by verb and kind, and pads the result to width in code points. Format errors become
 * inline markers such as "%!(NOVERB)" or "%!d(MISSING)" rather than failures. Float text starts
 * from shortestDigits, the fewest significant digits that read back, which FormatFloat and
 * FormatFloatFixed lay out with or without an exponent.
 */
#include "base/strfmt.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"

namespace qiv {
namespace {

struct Spec {
  bool minus = false, zero = false, plus = false, sharp = false;
  int width = -1, prec = -1;
};

// Width counts code points, not bytes; "-" pads on the right, and "0" puts zeros after a leading
// sign, so "-5" at width 4 becomes "-005".
std::string pad(std::string s, const Spec& sp) {
  if (sp.width < 0) return s;
  size_t n = RuneCount(s);
  if (n >= static_cast<size_t>(sp.width)) return s;
  size_t fill = static_cast<size_t>(sp.width) - n;
  if (sp.minus) return s + std::string(fill, ' ');
  if (sp.zero) {
    size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    return s.insert(at, std::string(fill, '0'));
  }
  return std::string(fill, ' ') + s;
}

std::string intText(const FmtArg& a, const Spec& sp) {
  std::string s = a.kind() == FmtArg::Kind::kUint ? std::to_string(a.u()) : std::to_string(a.i());
  if (sp.plus && a.kind() != FmtArg::Kind::kUint && a.i() >= 0) s = "+" + s;
  return s;
}

std::string listText(const std::vector<std::string>& l, bool quoted) {
  std::string out = "[";
  for (size_t i = 0; i < l.size(); i++) {
    if (i) out += ' ';
    out += quoted ? Quote(l[i]) : l[i];
  }
  return out + "]";
}

std::string plain(const FmtArg& a, const Spec& sp) {
  switch (a.kind()) {
    case FmtArg::Kind::kStr: return std::string(a.str());
    case FmtArg::Kind::kInt:
    case FmtArg::Kind::kUint: return intText(a, sp);
    case FmtArg::Kind::kFloat: return FormatFloat(a.f());
    case FmtArg::Kind::kBool: return a.i() ? "true" : "false";
    case FmtArg::Kind::kError: return a.err()->ok() ? "<nil>" : a.err()->message();
    case FmtArg::Kind::kList: return listText(*a.list(), false);
    case FmtArg::Kind::kDuration: return Duration{a.i()}.String();
  }
  return "";
}

// Precision is capped at 64 so the text fits the 400-byte buffer: the largest double has 309
// integer digits, plus sign, point and 64 decimals.
std::string fixed(double d, int prec) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (prec > 64) prec = 64;
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.*f", prec, d);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return FormatFloat(d);
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

namespace {

// The fewest significant digits that read back as a (a finite, non-zero
// magnitude), and the decimal exponent of the first: a = 0.d1d2... x 10^(exp+1).
// Built on snprintf/strtod rather than std::to_chars: the latter drags libm
// into the executable, one more shared library to load at every start.
void shortestDigits(double a, std::string& digits, int& exp) {
  // Tries 1 to 17 significant digits, the last always kept; for 0.1 the first try prints "1e-01",
  // which reads back, giving digits "1" and exp -1.
  char buf[64];
  for (int p = 1; p <= 17; p++) {
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, a);
    if (std::strtod(buf, nullptr) == a || p == 17) break;
  }
  std::string_view t(buf);
  size_t e = t.find('e');
  digits.clear();
  for (char c : t.substr(0, e))
    if (c >= '0' && c <= '9') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  exp = std::atoi(std::string(t.substr(e + 1)).c_str());
}

// Digits "25" with exp -1 give "0.25"; "1" with exp 2 give "100"; "125" with exp 0 give "1.25".
std::string fixedFromDigits(const std::string& digits, int exp) {
  std::string out;
  if (exp < 0) {
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out = digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
  }
  return out;
}

}  // namespace

std::string FormatFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  double a = std::fabs(d);
  std::string digits;
  int exp;
  shortestDigits(a, digits, exp);
  std::string out = d < 0 ? "-" : "";
  // Digits "15" with exp -7 give "1.5e-07".
  if (a < 1e-6 || a >= 1e21) {
    // "1e+21", "1.5e-07": two exponent digits at least, with a sign.
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ex[16];
    std::snprintf(ex, sizeof ex, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out + ex;
  }
  return out + fixedFromDigits(digits, exp);
}

std::string FormatFloatFixed(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  std::string digits;
  int exp;
  shortestDigits(std::fabs(d), digits, exp);
  return (d < 0 ? "-" : "") + fixedFromDigits(digits, exp);
}

namespace fmtcheck {
// Not constexpr, so reaching it in FormatString's consteval constructor stops compilation on a
// mismatch; at run time it does nothing.
void FormatVerbsDoNotMatchTheArguments() {}
}  // namespace fmtcheck

std::string VFormat(std::string_view f, const FmtArg* args, size_t n, Error* wrapped) {
  std::string out;
  size_t argi = 0;
  auto next = [&]() -> const FmtArg* { return argi < n ? &args[argi++] : nullptr; };
  for (size_t i = 0; i < f.size(); i++) {
    char c = f[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec sp;
    // A "0" after "-" is ignored, since left justification pads with spaces.
    for (; i < f.size(); i++) {
      char fl = f[i];
      if (fl == '-')
        sp.minus = true;
      else if (fl == '0')
        sp.zero = !sp.minus;
      else if (fl == '+')
        sp.plus = true;
      else if (fl == '#')
        sp.sharp = true;
      else
        break;
    }
    // A negative width from an argument left-justifies, so -5 becomes "-" with width 5; a missing
    // argument gives width 0.
    if (i < f.size() && f[i] == '*') {
      const FmtArg* w = next();
      sp.width = w ? static_cast<int>(w->i()) : 0;
      if (sp.width < 0) sp.minus = true, sp.width = -sp.width;
      i++;
    } else {
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') sp.width = (sp.width < 0 ? 0 : sp.width * 10) + (f[i++] - '0');
    }
    // A bare "." means precision 0.
    if (i < f.size() && f[i] == '.') {
      i++;
      sp.prec = 0;
      if (i < f.size() && f[i] == '*') {
        const FmtArg* p = next();
        sp.prec = p ? static_cast<int>(p->i()) : 0;
        i++;
      } else {
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') sp.prec = sp.prec * 10 + (f[i++] - '0');
      }
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = f[i];
    // %% takes no argument.
    if (verb == '%') {
      out += '%';
      continue;
    }
    const FmtArg* a = next();
    if (!a) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    std::string s;
    switch (verb) {
      case 'w':
        // Only the first error is kept, while wrapped is still empty; the printed text is the same
        // as %v.
        if (wrapped && a->kind() == FmtArg::Kind::kError && wrapped->ok()) *wrapped = *a->err();
        s = plain(*a, sp);
        break;
      case 's':
      case 'v':
        if (verb == 'v' && sp.sharp && a->kind() == FmtArg::Kind::kStr)
          s = Quote(a->str());
        else if (a->kind() == FmtArg::Kind::kFloat && sp.prec >= 0)
          s = fixed(a->f(), sp.prec);
        else
          s = plain(*a, sp);
        break;
      case 'q':
        // An integer prints as its code point in single quotes: 65 gives 'A'.
        if (a->kind() == FmtArg::Kind::kList)
          s = listText(*a->list(), true);
        else if (a->kind() == FmtArg::Kind::kInt || a->kind() == FmtArg::Kind::kUint) {
          std::string r;
          AppendRune(r, static_cast<char32_t>(a->kind() == FmtArg::Kind::kInt ? a->i() : static_cast<int64_t>(a->u())));
          s = "'" + r + "'";
        } else
          s = Quote(plain(*a, sp));
        break;
      // A float is rounded to a whole number.
      case 'd': s = (a->kind() == FmtArg::Kind::kFloat) ? fixed(a->f(), 0) : plain(*a, sp); break;
      case 'x':
      case 'X': {
        char buf[32];
        // Each byte becomes two digits: "hi" gives "6869".
        if (a->kind() == FmtArg::Kind::kStr) {
          for (unsigned char b : a->str()) {
            std::snprintf(buf, sizeof buf, verb == 'x' ? "%02x" : "%02X", b);
            s += buf;
          }
        } else {
          // Negative values print as two's complement: -1 gives ffffffffffffffff.
          std::snprintf(buf, sizeof buf, verb == 'x' ? "%llx" : "%llX",
                        static_cast<unsigned long long>(a->kind() == FmtArg::Kind::kUint ? a->u() : a->i()));
          s = buf;
        }
        break;
      }
      case 'c': AppendRune(s, static_cast<char32_t>(a->kind() == FmtArg::Kind::kUint ? a->u() : a->i())); break;
      case 'f':
      case 'F':
        // Default precision is 6; integers are converted to double.
        s = fixed(a->kind() == FmtArg::Kind::kFloat ? a->f() : static_cast<double>(a->i()), sp.prec < 0 ? 6 : sp.prec);
        if (sp.plus && !s.empty() && s[0] != '-') s = "+" + s;
        break;
      // An unknown verb z with argument 3 prints "%!z(3)".
      default:
        s = "%!";
        s += verb;
        s += "(" + plain(*a, sp) + ")";
    }
    if (verb == 's' && sp.prec >= 0 && a->kind() == FmtArg::Kind::kStr) {
      // Precision on a text cuts it to that many code points.
      size_t k = 0, cnt = 0;
      while (k < s.size() && cnt < static_cast<size_t>(sp.prec)) k += DecodeRune(s, k).width, cnt++;
      s.resize(k);
    }
    // Truncation comes before padding, so width is measured on the cut text.
    out += pad(std::move(s), sp);
  }
  return out;
}

}  // namespace qiv
