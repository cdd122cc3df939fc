/*
 * Checks TOML text with toml++: whether it parses at all, whether a given root key exists and is a
 * table, and whether two texts hold the same data. Each function parses afresh and reports a parse
 * failure as an error naming its line and column.
 */
#include "install/toml_check.h"

// Header-only and without exceptions: errors come back as values, and the
// executable gains no shared library.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include "base/strfmt.h"

namespace qiv::install {
namespace {

// Turns a toml++ parse error into "line L, column C: description", using the position where the
// bad input begins.
Error parseError(const toml::parse_error& e) {
  return Errorf("line %d, column %d: %s", static_cast<int64_t>(e.source().begin.line),
                static_cast<int64_t>(e.source().begin.column), std::string(e.description()));
}

}  // namespace

Error checkToml(std::string_view text) {
  toml::parse_result r = toml::parse(text);
  if (!r) return parseError(r.error());
  return Error();
}

// On valid text, present tells whether key is at the root, and isTable also counts an array of
// tables ([[key]]) as a table.
Result<TomlRootKey> tomlRootKey(std::string_view text, const std::string& key) {
  toml::parse_result r = toml::parse(text);
  if (!r) return parseError(r.error());
  const toml::table& root = r.table();
  TomlRootKey out;
  if (const toml::node* n = root.get(key)) {
    out.present = true;
    out.isTable = n->is_table() || n->is_array_of_tables();
  }
  return out;
}

// Compares parsed values rather than text, so texts that differ only in spacing or comments are
// equal; the first text that fails to parse gives the error.
Result<bool> sameToml(std::string_view a, std::string_view b) {
  toml::parse_result ra = toml::parse(a);
  if (!ra) return parseError(ra.error());
  toml::parse_result rb = toml::parse(b);
  if (!rb) return parseError(rb.error());
  return ra.table() == rb.table();
}

}  // namespace qiv::install
