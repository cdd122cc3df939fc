/*
 * Splits text into [begin, end) line spans. A last line without a line feed still counts, and
 * empty text gives none.
 */
#include "wire/blocks.h"

namespace qiv::wire {

std::vector<line> splitLines(std::string_view s) {
  std::vector<line> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('\n', i);
    j = j == std::string_view::npos ? s.size() : j + 1;
    out.push_back({i, j});
    i = j;
  }
  return out;
}

}  // namespace qiv::wire
