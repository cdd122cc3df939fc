// Pieces of hookio.cpp kept out of its public header: the file uses them and
// its tests call them directly.
#pragma once

#include "guard/hookio.h"

namespace qiv::guard {

// The check of a live unit, or nullptr.
UnitCheck unitCheck(std::string_view unit);
// The paths of a patch text: every line that opens with a patch marker.
std::vector<std::string> applyPatchPaths(std::string_view text);
// True when the text is a patch envelope: it begins, after white space, with "*** Begin Patch".
bool isPatchEnvelope(std::string_view text);

}  // namespace qiv::guard
