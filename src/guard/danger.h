// The danger unit: denies shell commands that destroy work or history, push
// outside work branches, reroute pushes, or write an agent's identity or a
// session link into a commit. Each finding names a safe way forward.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guard/config.h"
#include "guard/decision.h"
#include "guard/hookio.h"
#include "guard/shell.h"

namespace qiv::guard {

// The danger unit's entry in the check table (no note).
CheckResult DangerUnitCheck(const input& in, const Config& cfg);

// The decision for one command line under a project's configuration.
Decision CheckDanger(std::string_view line, const Config& cfg);
// The decision for a host tool that commits straight onto a branch (a GitHub
// server's push_files, create_or_update_file, delete_file): the branch is
// judged as a pushed branch name; an empty one lands on the default branch.
// Any other tool is let through. A dangerAllow entry matching the tool's name,
// a blank and the branch lets it through.
Decision CheckToolPush(std::string_view tool, std::string_view branch, const Config& cfg);

// One finding: what was seen and the safe alternative.
struct hit {
  std::string what;
  std::string safe;
};

// Compiled push allowances: the work branches plus the project's, and its tags.
struct pushRules {
  std::vector<Regex> branches;
  std::vector<Regex> tags;
  // Whether a target of this kind ("branch", "tag" or "name") may be pushed.
  bool allows(std::string_view kind, std::string_view name) const;
};

// Facts about the whole line that a git check needs.
struct gitRun {
  bool plain = false;    // the line only does cd and git workflow steps
  bool expands = false;  // this segment holds "$" or a backtick
};

}  // namespace qiv::guard
