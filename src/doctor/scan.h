// The doctor's reader of host configuration files: finds the program's hook
// and status-line commands wherever they sit in a JSON file, and records the
// JSON path, the enclosing matcher and the kind of each.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace qiv::doctor {

// One command of the program found in a configuration file.
struct Marker {
  std::string bin;   // the launcher path as written
  std::string verb;  // "hook run" or "statusline"
  std::string surface;
  std::string unit;     // hooks only
  std::string at;       // JSON path of the "command" member: keys joined by ".", "[n]" for elements
  std::string matcher;  // the nearest enclosing "matcher" text
  std::string kind;     // the "type" text of the object holding the command
};

// One configuration file as scanned.
struct ParsedConfig {
  std::string path;
  bool exists = false;
  Error err;                 // why the file could not be used
  std::optional<Json> tree;  // none for a missing, empty or white-space file
  std::vector<Marker> markers;
};

// Reads and scans one file: a missing file does not exist and has no error;
// one that cannot be read has "cannot read: %w"; one that is not JSON has
// "not valid JSON: %w".
ParsedConfig ScanFile(const std::string& path);
// The same on text already read.
ParsedConfig ScanText(const std::string& path, std::string_view text);

// The program's command in `cmd`, if the wiring recognises it as one (path,
// matcher and kind unset).
std::optional<Marker> readMarker(std::string_view cmd);
// A hook marker at `at` sits in `branch`: branch + "[n].command" or
// branch + "[n].hooks[m].command".
bool branchMatches(std::string_view at, std::string_view branch);

}  // namespace qiv::doctor
