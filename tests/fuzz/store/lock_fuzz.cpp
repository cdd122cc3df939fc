// Lockfile text: reading never crashes, and whatever reads back is written
// out in a form that reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/lock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qiv::store;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto lock = ParseLock(bytes, "/fuzz/.skill-lock.json");
  if (!lock.ok()) return 0;
  (void)lock->HasAttributionKey("/h/settings.json", "sessionUrl");
  (void)lock->HasAttributionKey("/h/settings.json", "commit");
  std::string once = LockBytes(*lock);
  auto back = ParseLock(once, "/fuzz/.skill-lock.json");
  if (!back.ok()) __builtin_trap();
  if (LockBytes(*back) != once) __builtin_trap();
  return 0;
}
