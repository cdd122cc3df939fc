// The read-only file system of files embedded in the executable at build
// time. Paths are relative, '/'-separated ("skills/core/SKILL.md").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiv::assets {

namespace internal {
struct File {
  const char* path;
  const char* data;
  unsigned long size;
};
extern const File kFiles[];
extern const unsigned long kFileCount;
}  // namespace internal

// The bytes of one embedded file, or nothing when there is no such file.
std::optional<std::string_view> Read(std::string_view path);

struct Entry {
  std::string name;  // the entry's own name
  bool dir;          // a folder (holds further entries)
};
// The entries directly inside folder `dir` ("" for the root), sorted by name.
// Empty when there is no such folder.
std::vector<Entry> List(std::string_view dir);

// Calls fn(path, bytes) for every file under `dir` ("" for all), in path order.
void Walk(std::string_view dir, const std::function<void(std::string_view path, std::string_view data)>& fn);

}  // namespace qiv::assets
