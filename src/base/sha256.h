// SHA-256 digests.
#pragma once

#include <string>
#include <string_view>

namespace qiv {

// Incremental digest, for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  void Update(std::string_view data);
  // The 32-byte digest; the object must not be updated afterwards.
  std::string Digest();
  // The digest as 64 lower-case hex digits.
  std::string HexDigest();

 private:
  alignas(16) unsigned char state_[128];
};

// Lower-case hex SHA-256 of data.
std::string Sha256Hex(std::string_view data);

}  // namespace qiv
