// Reading the entries of a gzip-compressed tar archive through libarchive
// (linked in). The caller decides what is safe to write.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct archive;  // libarchive's reader

namespace qiv {

struct TarEntry {
  enum class Type { kFile, kDir, kSymlink, kHardlink, kOther };
  std::string name;  // the path as recorded in the archive, unchecked
  Type type = Type::kOther;
  unsigned mode = 0;       // permission bits
  std::string linkTarget;  // for links
  std::string data;        // for files
};

// Every entry of a .tar.gz held in memory, in archive order. Fails when the
// data is not such an archive or when the unpacked file data would exceed
// maxTotal bytes.
Result<std::vector<TarEntry>> ReadTarGz(std::string_view archive, size_t maxTotal);

// Reads a .tar.gz one entry at a time, handing file data out in pieces so a
// caller can stop at its own budget instead of holding the whole archive.
class TarGzReader {
 public:
  ~TarGzReader();
  TarGzReader(const TarGzReader&) = delete;
  TarGzReader& operator=(const TarGzReader&) = delete;

  // Starts on `archive`, which must outlive the reader. Fails with a message
  // starting "archive: " only when the data is not a gzip stream (a plain tar
  // is refused too); damage inside the stream is
  // reported by Next and Read.
  static Result<std::unique_ptr<TarGzReader>> Open(std::string_view archive);
  // Fills *e with the next entry's header (its data left empty); false at the
  // end of the archive. A corrupt stream is an error.
  Result<bool> Next(TarEntry* e);
  // Up to n bytes of the current entry's data; 0 at its end.
  Result<size_t> Read(char* buf, size_t n);

 private:
  TarGzReader() = default;
  ::archive* ar_ = nullptr;
  Error pending_;  // a failure of the first read, reported by Next
};

}  // namespace qiv
