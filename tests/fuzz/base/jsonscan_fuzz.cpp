// The raw JSON scanner reads Claude Code's credential and state files: it must
// never crash, and what it accepts must compact and indent to equivalent text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/jsonscan.h"

using namespace qiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  qiv::Error bad = jsonscan::Validate(text);
  auto members = jsonscan::Members(text);
  (void)jsonscan::String(text);
  (void)jsonscan::Integer(text);
  (void)jsonscan::IsNull(text);
  if (bad) {
    if (members.ok()) std::abort();  // Members accepted what Validate refused
    return 0;
  }
  auto compact = jsonscan::Compact(text, false);
  auto escaped = jsonscan::Compact(text, true);
  if (!compact.ok() || !escaped.ok()) std::abort();
  if (jsonscan::Validate(*compact) || jsonscan::Validate(*escaped)) std::abort();
  std::string indented = jsonscan::Indent(*compact, "  ");
  auto again = jsonscan::Compact(indented, false);
  if (!again.ok() || *again != *compact) std::abort();
  if (members.ok())
    for (const auto& m : *members)
      if (jsonscan::Validate(m.raw)) std::abort();
  return 0;
}
