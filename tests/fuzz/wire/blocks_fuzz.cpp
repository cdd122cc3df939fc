// Host prompt files and config.toml text: finding, adding and removing our
// blocks never crashes, adding then removing the prompt block gives the
// input back, a tidied config.toml always means what it meant before, and
// our block is only ever added where the result still parses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/prompt_block.h"
#include "wire/prompt_block_internal.h"
#include "wire/toml_block.h"
#include "wire/toml_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qiv::wire;
  std::string_view src(reinterpret_cast<const char*>(data), size);

  auto found = findPromptBlock(src);
  if (found.ok() && !*found) {
    std::string added(src);
    if (!added.empty()) added += '\n';
    added += promptBlockBytes("placeholder\n", "1.0");
    auto b = findPromptBlock(added);
    if (!b.ok() || !*b || (*b)->edited) __builtin_trap();
    if (removePromptBlock(added, **b) != src) __builtin_trap();
  }

  (void)tableKey(src.substr(0, src.find('\n')));
  TidyResult t = tidyTomlBlock(src);
  if (t.changed) {
    auto same = sameToml(src, t.text);
    if (!same.ok() || !*same) __builtin_trap();
  }
  auto stripped = stripTomlBlock(t.text);
  if (stripped.ok() && foreignTui(*stripped).empty()) {
    std::string next = *stripped;
    if (!next.empty()) next += '\n';
    next += codexStatusBlock();
    // Nothing foreign (and so the text parses): with our block it still parses.
    if (checkToml(next)) __builtin_trap();
    auto again = stripTomlBlock(next);
    if (!again.ok() || *again != *stripped) __builtin_trap();
  }
  return 0;
}
