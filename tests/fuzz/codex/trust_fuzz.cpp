// Fuzzes the removal of Codex's trust entries from config.toml. Input: the
// file's text; the keys dropped and moved are fixed. Beyond not crashing: an
// edit that changes nothing returns the text as it was, and a second pass
// over the result finds nothing more to drop.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codex/trust.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::set<std::string> drop = {"/h/.codex/hooks.json:pre_tool_use:0:0", "/h/.codex/hooks.json:pre_tool_use:1:0"};
  const std::map<std::string, std::string> moves = {
      {"/h/.codex/hooks.json:pre_tool_use:2:0", "/h/.codex/hooks.json:pre_tool_use:0:0"}};
  auto once = qiv::codex::editTrust(text, drop, moves);
  if (!once.refusal.empty()) return 0;
  if (!once.changed && once.text != text) {
    std::fprintf(stderr, "unchanged but different\n");
    std::abort();
  }
  // The moved key now sits where a dropped one was; dropping only what is
  // still ours must leave the result alone.
  auto twice = qiv::codex::editTrust(once.text, {"/h/.codex/hooks.json:pre_tool_use:1:0"}, {});
  if (twice.refusal.empty() && twice.changed) {
    std::fprintf(stderr, "second pass still changed the text\n");
    std::abort();
  }
  return 0;
}
