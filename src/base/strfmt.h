// Printf-style formatting with the verbs the program's messages are written
// in: %s %q %d %v %w %x %c %f (with precision) %#v and %%, flags "-", "0",
// "+", width and precision, "*" taking the width from an argument. %v shows
// an error as its message, a list as "[a b]" and a duration as "1m0s".
// Errorf keeps the argument formatted by %w attached as the cause.
//
// A literal format is checked while compiling: its verbs must take exactly
// the arguments given, each of a kind the verb prints (%w an error, %d a
// number, %c a code point...). A format built at run time says so with
// RuntimeFormat(text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace qiv {

class FmtArg {
 public:
  enum class Kind { kStr, kInt, kUint, kFloat, kBool, kError, kList, kDuration };

  FmtArg(std::string_view s) : kind_(Kind::kStr), str_(s) {}      // NOLINT
  FmtArg(const std::string& s) : kind_(Kind::kStr), str_(s) {}    // NOLINT
  FmtArg(const char* s) : kind_(Kind::kStr), str_(s ? s : "") {}  // NOLINT
  FmtArg(bool b) : kind_(Kind::kBool), i_(b) {}                   // NOLINT
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  FmtArg(T v) : kind_(Kind::kInt), i_(v) {}  // NOLINT
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_signed_v<T>, int> = 0>
  FmtArg(T v) : kind_(Kind::kUint), u_(v) {}                                    // NOLINT
  FmtArg(double d) : kind_(Kind::kFloat), f_(d) {}                              // NOLINT
  FmtArg(const Error& e) : kind_(Kind::kError), err_(&e) {}                     // NOLINT
  FmtArg(const std::vector<std::string>& l) : kind_(Kind::kList), list_(&l) {}  // NOLINT
  FmtArg(Duration d) : kind_(Kind::kDuration), i_(d.ns) {}                      // NOLINT

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double f() const { return f_; }
  const Error* err() const { return err_; }
  const std::vector<std::string>* list() const { return list_; }

 private:
  Kind kind_;
  std::string_view str_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  const Error* err_ = nullptr;
  const std::vector<std::string>* list_ = nullptr;
};

// Formats `format` with `args`. A verb without an argument prints
// "%!v(MISSING)"; unused arguments are ignored. `wrapped`, when given,
// receives the argument formatted by the first %w.
std::string VFormat(std::string_view format, const FmtArg* args, size_t n, Error* wrapped = nullptr);

namespace fmtcheck {

// The FmtArg kind an argument of type T becomes.
template <class T>
consteval FmtArg::Kind KindOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>)
    return FmtArg::Kind::kBool;
  else if constexpr (std::is_enum_v<U>)
    return FmtArg::Kind::kInt;
  else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>)
    return FmtArg::Kind::kInt;
  else if constexpr (std::is_integral_v<U>)
    return FmtArg::Kind::kUint;
  else if constexpr (std::is_floating_point_v<U>)
    return FmtArg::Kind::kFloat;
  else if constexpr (std::is_same_v<U, Error>)
    return FmtArg::Kind::kError;
  else if constexpr (std::is_same_v<U, std::vector<std::string>>)
    return FmtArg::Kind::kList;
  else if constexpr (std::is_same_v<U, Duration>)
    return FmtArg::Kind::kDuration;
  else
    return FmtArg::Kind::kStr;
}

// Whether a verb prints an argument of this kind as meant.
constexpr bool VerbTakes(char verb, FmtArg::Kind k) {
  using K = FmtArg::Kind;
  switch (verb) {
    case 's':
    case 'v': return true;
    case 'w': return k == K::kError;
    case 'q': return k == K::kStr || k == K::kError || k == K::kList || k == K::kInt || k == K::kUint;
    case 'd': return k == K::kInt || k == K::kUint || k == K::kFloat || k == K::kDuration;
    case 'x':
    case 'X': return k == K::kInt || k == K::kUint || k == K::kStr;
    case 'c': return k == K::kInt || k == K::kUint;
    case 'f':
    case 'F': return k == K::kFloat || k == K::kInt || k == K::kUint;
    default: return false;
  }
}

// Whether the verbs of `f` take exactly the n arguments of these kinds.
constexpr bool Matches(std::string_view f, const FmtArg::Kind* kinds, size_t n) {
  size_t argi = 0;
  auto take = [&](bool (*ok)(FmtArg::Kind), char) { return argi < n && ok(kinds[argi++]); };
  auto isCount = [](FmtArg::Kind k) { return k == FmtArg::Kind::kInt || k == FmtArg::Kind::kUint; };
  for (size_t i = 0; i < f.size(); i++) {
    if (f[i] != '%') continue;
    if (++i >= f.size()) return false;
    while (i < f.size() && (f[i] == '-' || f[i] == '0' || f[i] == '+' || f[i] == '#')) i++;
    if (i < f.size() && f[i] == '*') {
      if (!take(isCount, '*')) return false;
      i++;
    } else {
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') i++;
    }
    if (i < f.size() && f[i] == '.') {
      i++;
      if (i < f.size() && f[i] == '*') {
        if (!take(isCount, '*')) return false;
        i++;
      } else {
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') i++;
      }
    }
    if (i >= f.size()) return false;
    if (f[i] == '%') continue;
    if (argi >= n || !VerbTakes(f[i], kinds[argi])) return false;
    argi++;
  }
  return argi == n;
}

// Not constexpr: reaching it while compiling is the error a caller sees.
void FormatVerbsDoNotMatchTheArguments();

}  // namespace fmtcheck

// A format made at run time, unchecked.
struct RuntimeFormat {
  std::string_view text;
};

// A format string checked against the argument types while compiling.
template <class... A>
class FormatString {
 public:
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval FormatString(const S& s) : str_(s) {  // NOLINT: implicit by design
    constexpr FmtArg::Kind kinds[] = {fmtcheck::KindOf<A>()..., FmtArg::Kind::kStr};
    if (!fmtcheck::Matches(str_, kinds, sizeof...(A))) fmtcheck::FormatVerbsDoNotMatchTheArguments();
  }
  FormatString(RuntimeFormat r) : str_(r.text) {}  // NOLINT: implicit by design
  std::string_view get() const { return str_; }

 private:
  std::string_view str_;
};

template <class... A>
std::string Sprintf(FormatString<std::type_identity_t<A>...> format, const A&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg("")};
  return VFormat(format.get(), list, sizeof...(A));
}

// An error whose message is the formatted text; the %w argument, if any,
// stays attached as the cause so Is() sees through it.
template <class... A>
Error Errorf(FormatString<std::type_identity_t<A>...> format, const A&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg("")};
  Error cause;
  std::string msg = VFormat(format.get(), list, sizeof...(A), &cause);
  return cause ? Error::Wrap(std::move(msg), cause) : Error(std::move(msg));
}

// The shortest decimal text that reads back as d, without an exponent for
// ordinary magnitudes ("3", "0.25", "1e+21").
std::string FormatFloat(double d);
// The shortest decimal text that reads back as d, never with an exponent
// ("1000000000000000000000", "0.0000001").
std::string FormatFloatFixed(double d);

}  // namespace qiv
