// Error values: a message, an optional wrapped cause, and identity for
// sentinel errors. Errors are returned, never thrown.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

namespace qiv {

class Error {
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

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)), has_(true) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)) {}               // NOLINT: implicit by design
  bool ok() const { return has_ && !err_; }
  const Error& error() const { return err_; }
  T& value() { return value_; }
  const T& value() const { return value_; }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

 private:
  T value_{};
  Error err_;
  bool has_ = false;
};

}  // namespace qiv
