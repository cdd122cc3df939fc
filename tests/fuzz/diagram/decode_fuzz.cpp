// Diagram documents: decoding any bytes as any of the five types, then
// validating whatever decodes, must never crash, and decoding gives either a
// document or exactly one finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "diagram/ir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qiv::diagram;
  static const char* const types[] = {"architecture", "flow", "sequence", "state", "data"};
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  Decoded d = Decode(types[data[0] % 5], bytes);
  if ((d.doc == nullptr) == d.diags.empty() || d.diags.size() > 1) __builtin_trap();
  if (d.doc) {
    Diagnostics ds = d.doc->validate();
    for (const Diagnostic& x : ds)
      if (x.Code.empty() || x.Level != "basic") __builtin_trap();
    (void)String(ds);
  } else {
    (void)String(d.diags);
  }
  return 0;
}
