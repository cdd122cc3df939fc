/*
 * Keeps nettle's SHA-256 context inside Sha256's fixed 128-byte aligned buffer so the header names
 * no nettle type; the static_assert checks that the context fits, and ctx reinterprets the buffer
 * for each nettle call. Sha256Hex is one Update followed by HexDigest.
 */
#include "base/sha256.h"

#include <nettle/sha2.h>

#include "base/strfmt.h"

namespace qiv {

static_assert(sizeof(struct sha256_ctx) <= 128, "state buffer too small");

static sha256_ctx* ctx(unsigned char* s) { return reinterpret_cast<sha256_ctx*>(s); }

Sha256::Sha256() { sha256_init(ctx(state_)); }
void Sha256::Update(std::string_view d) {
  sha256_update(ctx(state_), d.size(), reinterpret_cast<const uint8_t*>(d.data()));
}
std::string Sha256::Digest() {
  std::string out(SHA256_DIGEST_SIZE, '\0');
  sha256_digest(ctx(state_), SHA256_DIGEST_SIZE, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}
std::string Sha256::HexDigest() { return Sprintf("%x", Digest()); }

std::string Sha256Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.HexDigest();
}

}  // namespace qiv
