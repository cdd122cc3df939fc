// Whole-text regular expressions for the guard: project patterns and the
// built-in trailer and routing expressions, all RE2 (linear time).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <re2/re2.h>

namespace qiv::guard {

using Regex = std::shared_ptr<const RE2>;

// Compiles `pattern` quietly (RE2 logs nothing). On failure returns nullptr
// and, when `err` is given, sets it to a message such as
// "error parsing regexp: missing closing ): `(`".
Regex CompileRegex(std::string_view pattern, std::string* err = nullptr);

// True when `re` matches all of `text` (both ends anchored, so alternations
// cannot escape the anchors).
bool MatchWhole(const RE2& re, std::string_view text);

}  // namespace qiv::guard
