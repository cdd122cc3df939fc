/*
 * Implements Error as a chain of immutable, shared nodes, each holding a message, an optional
 * cause and an errno; copies of an Error share those nodes. Is compares node addresses. That is
 * why a Sentinel is simply an ordinary error kept and reused, and why Wrap stores a pointer to the
 * cause's node. errnum walks the chain to the first non-zero code, so IsNotExist and IsExist see
 * through any wrapping.
 */
#include "base/error.h"

#include <cstring>

namespace qiv {

Error::Error(std::string message) : node_(std::make_shared<Node>(Node{std::move(message), nullptr, 0})) {}

// A sentinel is distinct only because each call allocates a new node, so two sentinels with the
// same text are still different errors.
Error Error::Sentinel(std::string message) { return Error(std::move(message)); }

Error Error::Wrap(std::string message, const Error& cause) {
  return Error(std::make_shared<Node>(Node{std::move(message), cause.node_, 0}));
}

// For example, op "open", path "/x" and ENOENT give "open /x: no such file or directory".
Error Error::Path(const std::string& op, const std::string& path, int errnum) {
  std::string msg;
  msg.reserve(op.size() + path.size() + 40);
  msg.append(op).append(" ").append(path).append(": ").append(ErrnoText(errnum));
  return Errno(std::move(msg), errnum);
}

Error Error::Errno(std::string message, int errnum) {
  return Error(std::make_shared<Node>(Node{std::move(message), nullptr, errnum}));
}

const std::string& Error::message() const {
  static const std::string empty;
  return node_ ? node_->message : empty;
}

// The cause node is shared, so Is on the returned error matches the same targets as the original
// chain.
Error Error::cause() const { return node_ ? Error(node_->cause) : Error(); }

int Error::errnum() const {
  for (const Node* n = node_.get(); n; n = n->cause.get())
    if (n->errnum) return n->errnum;
  return 0;
}

bool Is(const Error& err, const Error& target) {
  // A success target matches only a success error.
  if (!target.node_) return !err.node_;
  for (const Error::Node* n = err.node_.get(); n; n = n->cause.get())
    if (n == target.node_.get()) return true;
  return false;
}

Error JoinErrors(const std::vector<Error>& errs) {
  std::string msg;
  const Error* first = nullptr;
  for (const auto& e : errs) {
    if (!e) continue;
    if (!first)
      first = &e;
    else
      msg += "\n";
    msg += e.message();
  }
  // With one failure and any number of successes, msg equals that failure's own text, so the error
  // is returned as is rather than wrapped.
  if (!first) return Error();
  if (msg == first->message()) return *first;
  return Error::Wrap(std::move(msg), *first);
}

bool IsNotExist(const Error& err) { return err.errnum() == ENOENT; }
bool IsExist(const Error& err) { return err.errnum() == EEXIST || err.errnum() == ENOTEMPTY; }

std::string ErrnoText(int errnum) {
  char buf[256];
  // The text is taken from the returned pointer, which may point at a static string rather than
  // buf.
  const char* s = strerror_r(errnum, buf, sizeof buf);  // GNU variant
  std::string out = s ? s : "unknown error";
  // Only the first letter is lowered, and only when the second character is not a capital, so a
  // leading acronym keeps its case.
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z' && !(out.size() > 1 && out[1] >= 'A' && out[1] <= 'Z'))
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

}  // namespace qiv
