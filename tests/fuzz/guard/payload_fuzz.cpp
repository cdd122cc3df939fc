// Hook payloads from any host: decoding, the path walk, both units' checks
// and the rendered decision must never crash, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "guard/danger.h"
#include "guard/hookio.h"
#include "guard/hookio_internal.h"
#include "guard/secret.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qiv::guard;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte picks the surface and the unit, so one corpus covers all six.
  unsigned pick = size ? data[0] : 0;
  if (size) bytes.remove_prefix(1);
  qiv::SurfaceKind surface = qiv::kSurfaceKinds[pick % 3];
  std::string_view unit = Units()[(pick / 3) % 2];
  input in;
  if (parse(surface, unit, bytes, "/fuzz", &in)) {
    render(surface, Decision{}, "note");
    return 0;
  }
  if (in.paths.size() > kPathLimit) __builtin_trap();
  CheckResult r = unitCheck(unit)(in, Config{});
  Output out = render(surface, r.decision, r.note);
  if (r.decision.Block && surface == qiv::SurfaceKind::kCodex && out.Code != 2) __builtin_trap();
  return 0;
}
