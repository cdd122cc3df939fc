// Output helpers shared by several commands.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace qiv::cli {

// Writes v as JSON indented by two spaces per level and a newline; '<', '>'
// and '&' inside strings are written as they are. Returns a write failure.
Error printJSON(std::FILE* out, const OrderedJson& v);

// The reason a child process failed: its output on one line when it printed
// anything, else the error's message.
std::string childError(std::string_view output, const Error& err);

}  // namespace qiv::cli
