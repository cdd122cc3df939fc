// Pieces of config.cpp kept out of its public header: the file uses them and
// its tests call them directly.
#pragma once

#include "guard/config.h"

namespace qiv::guard {

// Reads the bytes of a configuration file; "<path>: <why>" when they are not
// a JSON object. A well-formed object always succeeds.
Error parseConfig(std::string_view data, const std::string& path, Config* cfg);

}  // namespace qiv::guard
