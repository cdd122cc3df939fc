// .aiguard.json contents: parsing, compiling the project's patterns and
// expressions, and running both guards under them must never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "guard/config.h"
#include "guard/config_internal.h"
#include "guard/danger.h"
#include "guard/secret.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qiv::guard;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Config cfg;
  if (parseConfig(bytes, "/fuzz/.aiguard.json", &cfg)) {
    // A broken file leaves nothing behind.
    if (!cfg.Deny.empty() || !cfg.Allow.empty() || !cfg.DangerDeny.empty()) __builtin_trap();
    return 0;
  }
  ReexposedSecrets(cfg);
  CheckSecret({".env", "src/app/config.yml", "a/b/credentials", "notes.txt"}, "cat .env.local x.pem; grep K .npmrc",
              cfg);
  CheckDanger("git push origin main && rm -rf build; git push origin tag v1.2.3; npm publish", cfg);
  return 0;
}
