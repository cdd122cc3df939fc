// The Windows user PATH as text: the ';'-separated list the registry keeps,
// edited the way Windows compares its entries. Pure string work, so it is
// tested on every system; only the registry reader and writer are Windows'.
#pragma once

#include <string>
#include <string_view>

namespace qiv::install::winpath {

struct Edit {
  std::string value;
  bool changed = false;
};

// dir put first in the ';'-separated current, unless an entry already names
// it (compared trimmed, without trailing '\', case-folded).
Edit Add(std::string_view current, std::string_view dir);
// Every entry naming dir dropped; the other entries, empty ones included,
// kept in order.
Edit Remove(std::string_view current, std::string_view dir);

}  // namespace qiv::install::winpath
