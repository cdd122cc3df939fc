// What a skill declares about itself in the front matter of its SKILL.md:
// which other skills it may hand work to (its "uses" line).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qiv::project::skillmeta {

// The skill's declared uses, in declaration order; empty when it declares
// none. Only the first "uses:" line inside the front matter counts, at any
// indentation (so "metadata:\n  uses: [...]" and a top-level line read
// alike). Errors: "skillmeta: open %s: %w", "skillmeta: read %s: %w",
// "skillmeta: %s: uses: %w", "skillmeta: %s: frontmatter opened with ---
// but was never closed".
Result<std::vector<std::string>> Read(const std::string& skillDir);

// The same on text already read (`file` only names it in messages).
Result<std::vector<std::string>> ParseFrontMatter(std::string_view text, const std::string& file);

}  // namespace qiv::project::skillmeta
