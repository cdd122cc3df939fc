// The secret unit: denies a tool call that would read, show, copy, upload,
// edit or delete a protected file, judged on the names (the file system is
// consulted only to expand a glob the way the shell will).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "guard/config.h"
#include "guard/decision.h"
#include "guard/glob.h"
#include "guard/hookio.h"

namespace qiv::guard {

// The hit listed when a variable might hide a protected name.
inline constexpr std::string_view kVariableHit = "a shell variable too large to follow";
// The hit listed when a folder search covers more files than the guard looks at.
inline constexpr std::string_view kSearchHit = "a folder too large for the guard to search";
// The hit listed when a line holds more globs than the guard can expand.
inline constexpr std::string_view kGlobHit = "a line with more globs than the guard can expand";

// A payload path that is a glob a search tool selects files with (Claude's
// Grep "glob"): judged by the names it may select, listed as written.
std::string GlobPath(std::string_view glob);

// The secret unit's entry in the check table: CheckSecret of the payload,
// replaced by TooManyPaths (with a note) when paths were dropped.
CheckResult SecretUnitCheck(const input& in, const Config& cfg);

// The decision for a payload's paths and command line under a project's
// configuration. With a directory, words the shell would glob are also
// expanded against the files that exist there ("cat .en*" reads .env).
Decision CheckSecret(const std::vector<std::string>& paths, std::string_view command, const Config& cfg,
                     const std::string& dir = {});

// The built-in protected patterns that a project's allow list un-protects,
// sorted, each once.
std::vector<std::string> ReexposedSecrets(const Config& cfg);

}  // namespace qiv::guard
