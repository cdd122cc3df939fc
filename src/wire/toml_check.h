// A real TOML parser's verdict on config.toml text, so that nothing we write
// into a host's config.toml can leave it unloadable.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qiv::wire {

// Success when `text` parses as TOML 1.0; else "line %d, column %d: %s".
Error checkToml(std::string_view text);

// How the root table uses a top-level key.
struct TomlRootKey {
  bool present = false;
  bool isTable = false;  // a table (header, dotted keys or inline); else another value
};
// Parses `text` and looks up `key` at the root. Errors as checkToml.
Result<TomlRootKey> tomlRootKey(std::string_view text, const std::string& key);

// Both texts parse and hold the same tables, keys and values (comments,
// layout and key order aside). A parse error of either is returned.
Result<bool> sameToml(std::string_view a, std::string_view b);

}  // namespace qiv::wire
