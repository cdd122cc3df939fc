// Printf-style formatting with the verbs the program's messages are written
// in: %s %q %d %v %w %x %c %f (with precision) %#v and %%, flags "-", "0",
// "+", width and precision, "*" taking the width from an argument. %v shows
// an error as its message, a list as "[a b]" and a duration as "1m0s".
// Errorf keeps the argument formatted by %w attached as the cause.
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

  FmtArg(std::string_view s) : kind_(Kind::kStr), str_(s) {}    // NOLINT
  FmtArg(const std::string& s) : kind_(Kind::kStr), str_(s) {}  // NOLINT
  FmtArg(const char* s) : kind_(Kind::kStr), str_(s ? s : "") {}  // NOLINT
  FmtArg(bool b) : kind_(Kind::kBool), i_(b) {}                 // NOLINT
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  FmtArg(T v) : kind_(Kind::kInt), i_(v) {}  // NOLINT
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_signed_v<T>, int> = 0>
  FmtArg(T v) : kind_(Kind::kUint), u_(v) {}  // NOLINT
  FmtArg(double d) : kind_(Kind::kFloat), f_(d) {}                           // NOLINT
  FmtArg(const Error& e) : kind_(Kind::kError), err_(&e) {}                  // NOLINT
  FmtArg(const std::vector<std::string>& l) : kind_(Kind::kList), list_(&l) {}  // NOLINT
  FmtArg(Duration d) : kind_(Kind::kDuration), i_(d.ns) {}                   // NOLINT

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

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg("")};
  return VFormat(format, list, sizeof...(A));
}

// An error whose message is the formatted text; the %w argument, if any,
// stays attached as the cause so Is() sees through it.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  const FmtArg list[] = {FmtArg(args)..., FmtArg("")};
  Error cause;
  std::string msg = VFormat(format, list, sizeof...(A), &cause);
  return cause ? Error::Wrap(std::move(msg), cause) : Error(std::move(msg));
}

// The shortest decimal text that reads back as d, without an exponent for
// ordinary magnitudes ("3", "0.25", "1e+21").
std::string FormatFloat(double d);
// The shortest decimal text that reads back as d, never with an exponent
// ("1000000000000000000000", "0.0000001").
std::string FormatFloatFixed(double d);

}  // namespace qiv
