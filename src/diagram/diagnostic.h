// Findings of the diagram compiler: one stable code, a level, the subject,
// one sentence, the measurement behind it and the fields that may fix it.
// Nothing in the compiler throws or prints; every stage appends these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qiv::diagram {

// Basic findings make the geometry undefined and always block; showcase
// findings concern readability. Checking at a level runs every lower one too.
enum class Level { basic = 0, showcase = 1 };

// "basic" or "showcase".
std::string LevelText(Level l);
// "basic" or "showcase", else "unknown level %q (basic or showcase)".
Result<Level> ParseLevel(std::string_view text);

struct Diagnostic {
  std::string Code;              // layer/name, e.g. "schema/missing"
  std::string Level;             // "basic" or "showcase"
  std::string Subject;           // an id, a list position, a key path or a fixed word
  std::string Message;           // one sentence
  std::string Evidence;          // the measurement; may be empty
  std::vector<std::string> Fix;  // repairs, first to try first; may be empty

  // "%s [%s] %s: %s" of code, level, subject, message, then " (%s)" with the
  // evidence when there is one.
  std::string header() const;
  // The header, then "\n  fix: %s" per fix.
  std::string String() const;

  bool operator==(const Diagnostic&) const = default;
};

using Diagnostics = std::vector<Diagnostic>;

// A finding at that level with no evidence and no fixes.
Diagnostic basic(std::string code, std::string subject, std::string message);
Diagnostic showcase(std::string code, std::string subject, std::string message);
// A copy of d with its evidence and fixes set.
Diagnostic with(Diagnostic d, std::string evidence, std::vector<std::string> fixes);

// True when any entry is basic.
bool Blocking(const Diagnostics& ds);
// True when any entry's code begins with "output/".
bool OutputFault(const Diagnostics& ds);
// Every entry in order, the first of each code in full and the later ones as
// their header, then "by code: " with each code's count joined by " · ".
// Empty for an empty list; no trailing line feed.
std::string String(const Diagnostics& ds);

}  // namespace qiv::diagram
