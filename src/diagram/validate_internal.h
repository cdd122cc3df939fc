// Pieces of validate.cpp kept out of its public header: the file uses them and
// its tests call them directly.
#pragma once

#include "diagram/validate.h"

namespace qiv::diagram {

// The free cell nearest (r, c) within three rows and columns, a row away
// costing twice a column away; (r, c + 1) when there is none.
std::pair<int64_t, int64_t> nearestFreeCell(const cellMap& taken, int64_t r, int64_t c);
// The free column of a lane nearest c within 0..7; c + 1 when there is none.
int64_t nearestFreeCol(const laneMap& taken, const std::string& lane, int64_t c);
// "state/many-starts" per scope (top level, then each boundary) holding more
// than one start.
Diagnostics manyStarts(const nest& n, const std::vector<std::string>& starts);

}  // namespace qiv::diagram
