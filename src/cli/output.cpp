/*
 * printJSON writes the JSON and flushes it, turning a short write or a failed flush into an errno
 * error. childError prefers a child's compacted output over the error's message.
 */
#include "cli/output.h"

#include <cerrno>

#include "base/text.h"

namespace qiv::cli {

Error printJSON(std::FILE* out, const OrderedJson& v) {
  std::string text = WriteJson(v, {2, false}) + "\n";
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
    return Error::Errno("write: " + ErrnoText(errno), errno);
  return Error();
}

std::string childError(std::string_view output, const Error& err) {
  std::string c = Compact(output);
  return c.empty() ? err.message() : c;
}

}  // namespace qiv::cli
