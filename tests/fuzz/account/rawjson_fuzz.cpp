// The raw JSON scanner reads Claude Code's credential and state files: it must
// never crash, and what it accepts must compact and indent to equivalent text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "account/rawjson.h"

using namespace qiv::account;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  qiv::Error bad = rawjson::Validate(text);
  auto members = rawjson::Members(text);
  (void)rawjson::String(text);
  (void)rawjson::Integer(text);
  (void)rawjson::IsNull(text);
  if (bad) {
    if (members.ok()) std::abort();  // Members accepted what Validate refused
    return 0;
  }
  auto compact = rawjson::Compact(text, false);
  auto escaped = rawjson::Compact(text, true);
  if (!compact.ok() || !escaped.ok()) std::abort();
  if (rawjson::Validate(*compact) || rawjson::Validate(*escaped)) std::abort();
  std::string indented = rawjson::Indent(*compact, "  ");
  auto again = rawjson::Compact(indented, false);
  if (!again.ok() || *again != *compact) std::abort();
  if (members.ok())
    for (const auto& m : *members)
      if (rawjson::Validate(m.raw)) std::abort();
  return 0;
}
