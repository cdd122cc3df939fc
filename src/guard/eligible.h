// The .env family: the files `qiv env set` may write and the secret guard
// points agents to it for.
#pragma once

#include <string_view>

#include "base/error.h"

namespace qiv::guard {

// Success when the base name of path (after the last '/' or '\') is ".env"
// or begins with ".env."; else "<base> is not a .env or .env.* file".
Error Eligible(std::string_view path);

}  // namespace qiv::guard
