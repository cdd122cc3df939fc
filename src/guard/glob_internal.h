// Pieces of glob.cpp kept out of its public header: the file uses them and
// its tests call them directly.
#pragma once

#include "guard/glob.h"

namespace qiv::guard {

// Backslashes become "/", one leading "./" and every trailing "/" go.
std::string normPath(std::string_view path);
// One pattern against a path already split into its base name and normalized form.
bool matchPattern(std::string_view pattern, std::string_view base, std::string_view norm);
// FilePatterns(protect, allow).Sensitive(path).
bool isSensitive(std::string_view path, const std::vector<std::string>& protect, const std::vector<std::string>& allow);

}  // namespace qiv::guard
