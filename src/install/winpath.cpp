/*
 * Edits a ';'-separated PATH value as text: Add puts a folder first unless some entry already
 * names it, and Remove drops every entry naming it. Both compare entries through one normalised
 * key and say through Edit whether the value changed.
 */
#include "install/winpath.h"

#include <vector>

#include "base/text.h"

namespace qiv::install::winpath {
namespace {

std::string key(std::string_view entry) {
  std::string_view t = TrimSpace(entry);
  while (!t.empty() && t.back() == '\\') t.remove_suffix(1);
  return ToLowerASCII(t);
}

}  // namespace

Edit Add(std::string_view current, std::string_view dir) {
  if (dir.empty()) return {std::string(current), false};
  std::string want = key(dir);
  for (std::string_view entry : Split(current, ";")) {
    if (key(entry) == want) return {std::string(current), false};
  }
  if (TrimSpace(current).empty()) return {std::string(dir), true};
  return {std::string(dir) + ";" + std::string(current), true};
}

Edit Remove(std::string_view current, std::string_view dir) {
  if (current.empty() || dir.empty()) return {std::string(current), false};
  std::string want = key(dir);
  std::vector<std::string_view> kept;
  bool dropped = false;
  for (std::string_view entry : Split(current, ";")) {
    if (key(entry) == want) {
      dropped = true;
    } else {
      kept.push_back(entry);
    }
  }
  if (!dropped) return {std::string(current), false};
  return {Join(kept, ";"), true};
}

}  // namespace qiv::install::winpath
