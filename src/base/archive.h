// Reading the entries of a gzip-compressed tar archive through libarchive,
// loaded with dlopen on first use. The caller decides what is safe to write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qiv {

struct TarEntry {
  enum class Type { kFile, kDir, kSymlink, kHardlink, kOther };
  std::string name;        // the path as recorded in the archive, unchecked
  Type type = Type::kOther;
  unsigned mode = 0;       // permission bits
  std::string linkTarget;  // for links
  std::string data;        // for files
};

// Every entry of a .tar.gz held in memory, in archive order. Fails when the
// data is not such an archive or when the unpacked file data would exceed
// maxTotal bytes. A missing libarchive is a clear error, not a crash.
Result<std::vector<TarEntry>> ReadTarGz(std::string_view archive, size_t maxTotal);

}  // namespace qiv
