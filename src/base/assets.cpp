/*
 * Looks up files in the embedded table internal::kFiles. The binary search in lowerBound needs
 * that table sorted by path in byte order. Read finds an exact path. List and Walk start at the
 * first path not below a folder prefix and scan forward until a path no longer starts with it, so
 * each call touches only the matching run of the table.
 */
#include "base/assets.h"

#include <algorithm>

namespace qiv::assets {
namespace {

std::string_view pathOf(unsigned long i) { return internal::kFiles[i].path; }

// Index of the first file whose path is not below `p` in byte order.
unsigned long lowerBound(std::string_view p) {
  // hi starts at kFileCount, so a path beyond every entry yields kFileCount, which callers test
  // before indexing.
  unsigned long lo = 0, hi = internal::kFileCount;
  while (lo < hi) {
    unsigned long mid = (lo + hi) / 2;
    if (pathOf(mid) < p)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Brings a folder to "a/b/" form so that prefix matching cannot hit a sibling such as "a/bc". Both
// "" and "/" give "", which matches every path.
std::string prefixOf(std::string_view dir) {
  std::string p(dir);
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (!p.empty()) p += '/';
  return p;
}

}  // namespace

std::optional<std::string_view> Read(std::string_view path) {
  unsigned long i = lowerBound(path);
  // lowerBound only says where path would sit; the equality test turns that into a hit or a miss.
  if (i < internal::kFileCount && pathOf(i) == path)
    return std::string_view(internal::kFiles[i].data, internal::kFiles[i].size);
  return std::nullopt;
}

std::vector<Entry> List(std::string_view dir) {
  std::string prefix = prefixOf(dir);
  std::vector<Entry> out;
  for (unsigned long i = lowerBound(prefix); i < internal::kFileCount; i++) {
    std::string_view p = pathOf(i);
    // Paths sharing the prefix are contiguous in sorted order, so the first mismatch ends the run.
    if (p.substr(0, prefix.size()) != prefix) break;
    std::string_view rest = p.substr(prefix.size());
    // With prefix "skills/", the path "skills/core/SKILL.md" gives name "core" and isDir true,
    // while "skills/x.md" gives "x.md" and false.
    size_t slash = rest.find('/');
    std::string name(rest.substr(0, slash));
    bool isDir = slash != std::string_view::npos;
    // All paths of one subfolder share a prefix and so sit together, which means a repeated name
    // can only be the previous entry.
    if (!out.empty() && out.back().name == name) continue;
    out.push_back({name, isDir});
  }
  // Table order compares whole paths, and '/' sorts after '.', so folder "b" (from "b/x") would
  // follow file "b.txt". Sorting by name restores name order.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

void Walk(std::string_view dir, const std::function<void(std::string_view, std::string_view)>& fn) {
  std::string prefix = prefixOf(dir);
  for (unsigned long i = lowerBound(prefix); i < internal::kFileCount; i++) {
    std::string_view p = pathOf(i);
    if (p.substr(0, prefix.size()) != prefix) break;
    if (p.empty()) continue;
    fn(p, std::string_view(internal::kFiles[i].data, internal::kFiles[i].size));
  }
}

}  // namespace qiv::assets
