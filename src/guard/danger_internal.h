// Pieces of danger.cpp kept out of its public header: the file uses them and
// its tests call them directly.
#pragma once

#include "guard/danger.h"

namespace qiv::guard {

// The kind ("branch", "tag", "name", or empty for none) and name a refspec pushes to.
std::pair<std::string, std::string> pushTarget(std::string_view refspec);
bool isAgentCoAuthor(std::string_view text);
bool isAgentGenerated(std::string_view text);
std::string paddedWords(std::string_view text);

}  // namespace qiv::guard
