// Feeds arbitrary text to the external-skills manifest parser: it must never
// crash, and whatever it accepts must be safe to use as a folder name, a
// download address and a digest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "skillsrc/manifest.h"

using namespace qiv;
using namespace qiv::skillsrc::manifest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = Parse("f", text);
  if (!r.ok()) {
    for (std::string_view line : Split(r.error().message(), "\n")) {
      if (!HasPrefix(line, "manifest: f: line ") && !HasPrefix(line, "manifest: read f: ")) abort();
    }
    return 0;
  }
  int last = 0;
  for (const Entry& e : *r) {
    if (!CheckName(e.Name).empty() || e.Name == "." || e.Name == "..") abort();
    std::string scheme = ToLowerASCII(e.URL.substr(0, 8));
    if (!HasPrefix(scheme, "http://") && !HasPrefix(scheme, "https://")) abort();
    if (e.SHA256.size() != 64) abort();
    for (char c : e.SHA256) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) abort();
    }
    if (e.Line <= last) abort();
    last = e.Line;
  }
  return 0;
}
