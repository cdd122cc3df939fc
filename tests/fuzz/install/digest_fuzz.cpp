// Fuzzes the reader of a release's published digest file, which comes from
// the network. Beyond not crashing: an accepted file yields exactly 64
// lower-case hex digits that occur, in some case, in the input itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "install/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto got = qiv::install::update::ParseDigest(in, "qiv-linux-amd64");
  if (!got.ok()) return 0;
  const std::string& hex = *got;
  bool shape = hex.size() == 64;
  for (char c : hex) shape = shape && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!shape || qiv::ToLowerASCII(in).find(hex) == std::string::npos) {
    std::fprintf(stderr, "accepted a digest that is not one: %s\n", hex.c_str());
    std::abort();
  }
  return 0;
}
