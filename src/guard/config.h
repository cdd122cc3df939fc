// A project's additions to the guard (.aiguard.json, found by walking up from
// the tool call's directory) and every built-in table the guards consult.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "guard/regex.h"

namespace qiv::guard {

// The file's name; the guard protects it like a secret.
inline constexpr std::string_view kConfigFile = ".aiguard.json";

// One "dangerDeny" entry as read. Problem is empty when the entry is usable.
struct DenyRule {
  std::string Pattern;
  std::string Use;
  std::string Problem;
};

// A project's additions; every list is empty without a file or with a broken one.
struct Config {
  std::vector<std::string> Deny;          // protected file patterns, after defaultDeny
  std::vector<std::string> Allow;         // unprotected file patterns, after defaultAllow
  std::vector<std::string> DangerAllow;   // command expressions let through
  std::vector<DenyRule> DangerDeny;       // the project's forbidden commands
  std::vector<std::string> PushBranches;  // further branch expressions an agent may push to
  std::vector<std::string> PushTags;      // tag expressions an agent may push
};

// A compiled DangerDeny entry.
struct denyRule {
  Regex re;
  std::string pattern;
  std::string use;
};

// Built-in protected and unprotected file patterns (case-insensitive globs).
std::span<const std::string_view> DefaultDeny();
std::span<const std::string_view> DefaultAllow();
// The branches an agent may always push to.
inline constexpr std::string_view kWorkBranchPattern = "(fix|feat|chore|docs|refactor|test)/.+";

// The nearest .aiguard.json at or above startDir, read. `path` gets the file
// found (empty when none); a broken file leaves `cfg` empty and returns why.
Error FindConfig(const std::string& startDir, std::string* path, Config* cfg);
// FindConfig without the path.
Error LoadConfig(const std::string& startDir, Config* cfg);

// What the doctor shows of a project's guard configuration.
struct GuardConfigInput {
  std::string Path;
  Config Cfg;
  Error Err;  // why the file is broken, or success
};
// None when there is no file above startDir (or startDir cannot be made
// absolute); otherwise the file, what it holds and whether it is broken.
std::optional<GuardConfigInput> LoadGuardConfig(const std::string& startDir);

// The usable rules, and a problem text for each unusable one ("entry N: ...").
std::vector<denyRule> compileDeny(const std::vector<DenyRule>& rules, std::vector<std::string>* problems);
// Each pattern compiled for whole-text matching; ones that do not compile are dropped.
std::vector<Regex> compileAllow(const std::vector<std::string>& patterns);

}  // namespace qiv::guard
