// Pieces of secret.cpp kept out of its public header: the file uses them and
// its tests call them directly.
#pragma once

#include "guard/secret.h"

namespace qiv::guard {

// The arguments of one command that name files it reads or sends: the files
// of grep-like tools, of git's content-printing subcommands and of uploads.
std::vector<std::string> readerFiles(std::string_view cmd, const std::vector<std::string>& args,
                                     const std::vector<size_t>& holes);

}  // namespace qiv::guard
