// Whole pipeline: any bytes decoded as any type, checked at showcase, and
// whatever has defined geometry laid out and rendered. Nothing may crash, and
// the page may carry no character XML cannot hold, whatever the text was.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "diagram/deliver.h"
#include "diagram/layout.h"
#include "diagram/page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qiv::diagram;
  static const char* const types[] = {"architecture", "flow", "sequence", "state", "data"};
  if (size == 0 || size > 8192) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  Loaded l = Load(types[data[0] % 5], bytes, Level::showcase);
  if (!l.doc || Blocking(l.diags)) return 0;
  std::string page = Render(*l.doc);
  if (page.rfind("<!doctype html>\n", 0) != 0) __builtin_trap();
  for (unsigned char c : page)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') __builtin_trap();
  return 0;
}
