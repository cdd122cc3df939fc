// A small strict JSON scanner that works on the raw text: it checks values,
// splits an object into its members' raw texts, and compacts or indents text
// without re-encoding any value. Claude Code's files are carried through
// untouched except for whitespace, so nothing here builds a value tree.
//
// Error texts name a byte offset and what went wrong, never the input itself:
// the files scanned here hold live credentials.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qiv::account::rawjson {

// The first offset at or after pos that is not JSON white space.
size_t SkipSpace(std::string_view text, size_t pos);
// Checks that text[pos..] holds one well-formed JSON value (after white
// space) and moves pos just past it.
Error ScanValue(std::string_view text, size_t& pos);
// Checks that text is exactly one JSON value, with only white space around it.
Error Validate(std::string_view text);

// The value with insignificant white space removed. With escapeHTML, '<', '>'
// and '&' inside strings become \u003c, \u003e, \u0026 and U+2028/U+2029
// become escapes too; nothing else changes.
Result<std::string> Compact(std::string_view raw, bool escapeHTML);
// Compact JSON text laid out with one member or element per line, `indent`
// per level, ": " after names, empty objects and arrays kept as {} and [].
std::string Indent(std::string_view compact, std::string_view indent);

struct Member {
  std::string name;  // decoded
  std::string raw;   // the value's text as it stands in the input
};
// The members of an object in input order, repeats included. Fails when raw
// is not a well-formed object.
Result<std::vector<Member>> Members(std::string_view raw);
// The last member with this name (the one a decoder would keep), or nullptr.
const Member* Find(const std::vector<Member>& members, std::string_view name);

// The decoded text when raw is a JSON string.
std::optional<std::string> String(std::string_view raw);
// The value when raw is an integer literal (no fraction or exponent) that fits.
std::optional<int64_t> Integer(std::string_view raw);
// True when raw is the literal null.
bool IsNull(std::string_view raw);

}  // namespace qiv::account::rawjson
