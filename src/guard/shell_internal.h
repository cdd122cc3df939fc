// Pieces of shell.cpp kept out of its public header: the file uses them and
// its tests call them directly.
#pragma once

#include "guard/shell.h"

namespace qiv::guard {

// The here-document that the "<<" at line[i] opens, if any ("<<<" opens none).
std::optional<heredoc> parseHeredocOp(std::string_view line, size_t i);
// The position just after the body (delimiter line included) of h, whose body
// starts at pos; line.size() when no line ends it.
size_t heredocBodyEnd(std::string_view line, size_t pos, const heredoc& h);

}  // namespace qiv::guard
