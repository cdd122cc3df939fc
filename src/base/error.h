// Error values: a message, an optional wrapped cause, and identity for
// sentinel errors. Errors are returned, never thrown.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qiv {

// [[nodiscard]]: an error that nobody looks at is a failure reported as
// success. Where a failure really does not matter, say so with (void).
class [[nodiscard]] Error {
 public:
  // The success value.
  Error() = default;
  // A new error with this message and no cause.
  explicit Error(std::string message);

  // A distinct error whose identity Is() can recognise through any wrapping.
  // Keep sentinels in function-local statics so nothing runs at start-up.
  static Error Sentinel(std::string message);
  // An error with `message` (which already reads the cause's text, as the
  // formatted "%w" does) that keeps `cause` attached.
  static Error Wrap(std::string message, const Error& cause);
  // An operating-system failure: "<op> <path>: <reason>", carrying errno.
  static Error Path(const std::string& op, const std::string& path, int errnum);
  // An operating-system failure with a free message, carrying errno.
  static Error Errno(std::string message, int errnum);

  bool ok() const { return node_ == nullptr; }
  // True when this holds an error (Go's err != nil).
  explicit operator bool() const { return node_ != nullptr; }
  // The full message; empty for success.
  const std::string& message() const;
  // The wrapped cause, or success when there is none.
  Error cause() const;
  // The errno of the nearest operating-system failure in the chain, else 0.
  int errnum() const;

  // True when `target` is `err` or any cause in its chain.
  friend bool Is(const Error& err, const Error& target);

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    int errnum = 0;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

bool Is(const Error& err, const Error& target);
// True when the chain holds an operating-system "does not exist" failure.
bool IsNotExist(const Error& err);
// True when the chain holds an operating-system "already exists" failure.
bool IsExist(const Error& err);
// The lower-case reason text for an errno ("no such file or directory").
std::string ErrnoText(int errnum);

// Several failures as one: their messages one per line, the first kept as
// the cause (so Is and errnum see it). Successes in the list are skipped;
// an empty list, or one of successes only, is success.
Error JoinErrors(const std::vector<Error>& errs);

// A value or an error, never both and never neither. Reading the value of a
// failed result is a programming error: debug builds stop on it with a
// message; release builds hand out a default value (or stop, when T has none)
// rather than read uninitialised memory.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)) {     // NOLINT: implicit by design
    if (!err_) {
      misuse("a result made from a success error");
      err_ = Error("internal error: a result with neither a value nor an error");
    }
  }
  bool ok() const { return value_.has_value(); }
  const Error& error() const { return err_; }
  T& value() { return get(); }
  const T& value() const { return get(); }
  T& operator*() { return get(); }
  const T& operator*() const { return get(); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }

 private:
  static void misuse([[maybe_unused]] const char* what) {
#ifndef NDEBUG
    std::fprintf(stderr, "qiv: internal error: %s\n", what);
    std::abort();
#endif
  }
  T& get() const {
    if (!value_) {
      misuse("the value of a failed result was read");
      if constexpr (std::is_default_constructible_v<T>)
        value_.emplace();
      else
        std::abort();
    }
    return *value_;
  }
  mutable std::optional<T> value_;
  Error err_;
};

}  // namespace qiv
