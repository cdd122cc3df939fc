/*
 * Reads a project's .aiguard.json into a Config and holds the built-in protected and unprotected
 * file patterns. FindConfig walks from a directory up to the root, stops at the first level where
 * the file name exists, and hands its bytes to parseConfig, which either fills every list or
 * leaves the Config empty. Bad dangerDeny entries are kept with a Problem text so compileDeny can
 * report each by position, while compileAllow drops patterns that fail to compile. LoadConfig and
 * LoadGuardConfig are thin wrappers over FindConfig.
 */
#include "guard/config.h"
#include "guard/config_internal.h"

#include <climits>

#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::guard {

namespace {
// Defined further down, beside the code they belong to.
std::vector<DenyRule> denyList(const Json* value);
}  // namespace
namespace {

constexpr std::string_view kDefaultDeny[] = {
    ".aiguard.json",
    ".env",
    ".env.*",
    "wp-config.php",
    "id_rsa",
    "id_dsa",
    "id_ecdsa",
    "id_ed25519",
    "*.pem",
    "*.key",
    "*.p12",
    "*.pfx",
    "*.keystore",
    "*.jks",
    ".npmrc",
    ".pypirc",
    ".netrc",
    ".git-credentials",
    ".htpasswd",
    "secrets.yml",
    "secrets.yaml",
    "secret.yml",
    "secret.yaml",
    "*/credentials",
    "*.env",
    ".kube/config",
    ".docker/config.json",
    // The hosts' own sign-ins and the credential stores of the common CLIs.
    ".credentials.json",
    ".codex/auth.json",
    "gh/hosts.yml",
    ".pgpass",
    "gcloud/credentials.db",
    "gcloud/access_tokens.db",
    "gcloud/legacy_credentials/*",
    "application_default_credentials.json",
    ".azure/accessTokens.json",
    ".azure/msal_token_cache.*",
    ".azure/service_principal_entries.*",
};
constexpr std::string_view kDefaultAllow[] = {
    ".env.example", ".env.sample", ".env.template", ".env.dist",  ".env.defaults",
    "*.pub",        "*.example",   "*.sample",      "*.template",
};

// Non-empty texts of an array member; anything else counts as absent.
std::vector<std::string> textList(const Json& obj, std::string_view key) {
  std::vector<std::string> out;
  const Json* arr = MemberArray(obj, key);
  if (!arr) return out;
  for (const Json& e : *arr)
    if (e.is_string() && !e.get_ref<const std::string&>().empty()) out.push_back(e.get<std::string>());
  return out;
}

}  // namespace

// Both return spans over the static arrays above, so the views stay valid for the whole program.
std::span<const std::string_view> DefaultDeny() { return kDefaultDeny; }
std::span<const std::string_view> DefaultAllow() { return kDefaultAllow; }

Error parseConfig(std::string_view data, const std::string& path, Config* cfg) {
  *cfg = Config{};
  Result<Json> doc = ParseJson(data);
  // A parse failure and a non-object both come back prefixed with the path, and cfg stays the
  // empty Config set above.
  if (!doc.ok()) return Errorf("%s: %w", path, doc.error());
  if (!doc->is_object()) return Errorf("%s: %w", path, Error("the file is not a JSON object"));
  const Json& obj = *doc;
  // Built in a local and moved in only at the end, so a caller never sees a half-filled Config.
  Config c;
  c.Deny = textList(obj, "deny");
  c.Allow = textList(obj, "allow");
  c.DangerAllow = textList(obj, "dangerAllow");
  // Unlike the text lists, bad dangerDeny entries are kept, each with its Problem, so compileDeny
  // can name them by position.
  c.DangerDeny = denyList(Member(obj, "dangerDeny"));
  c.PushBranches = textList(obj, "pushBranches");
  c.PushTags = textList(obj, "pushTags");
  *cfg = std::move(c);
  return Error();
}

namespace {

// The "dangerDeny" member as rules, keeping bad entries so they can be named.
std::vector<DenyRule> denyList(const Json* value) {
  std::vector<DenyRule> rules;
  // An absent member yields no rules; a present non-array yields one rule whose Problem says so,
  // which compileDeny then reports as entry 1.
  if (!value) return rules;
  if (!value->is_array()) {
    rules.push_back({"", "", "dangerDeny is not an array"});
    return rules;
  }
  for (const Json& e : *value) {
    DenyRule r;
    if (e.is_object()) {
      r.Pattern = MemberString(e, "pattern");
      r.Use = MemberString(e, "use");
    }
    // A non-object entry leaves both fields empty and so gets this Problem too; text made only of
    // blanks counts as empty.
    if (TrimSpace(r.Pattern).empty() || TrimSpace(r.Use).empty())
      r.Problem = "needs a non-empty \"pattern\" and \"use\"";
    rules.push_back(std::move(r));
  }
  return rules;
}

}  // namespace

std::vector<denyRule> compileDeny(const std::vector<DenyRule>& rules, std::vector<std::string>* problems) {
  std::vector<denyRule> out;
  int n = 0;
  for (const DenyRule& r : rules) {
    // n counts every entry, usable or not, so "entry 3" is always the third element of the file's
    // dangerDeny array.
    ++n;
    if (!r.Problem.empty()) {
      problems->push_back(Sprintf("entry %d: %s", n, r.Problem));
      continue;
    }
    std::string err;
    // An expression that fails to compile becomes a problem carrying the library's message instead
    // of a rule.
    Regex re = CompileRegex(r.Pattern, &err);
    if (!re) {
      problems->push_back(Sprintf("entry %d: pattern %q does not compile: %v", n, r.Pattern, err));
      continue;
    }
    out.push_back({std::move(re), r.Pattern, r.Use});
  }
  return out;
}

std::vector<Regex> compileAllow(const std::vector<std::string>& patterns) {
  std::vector<Regex> out;
  for (const std::string& p : patterns)
    if (Regex re = CompileRegex(p)) out.push_back(std::move(re));
  return out;
}

Error FindConfig(const std::string& startDir, std::string* path, Config* cfg) {
  path->clear();
  *cfg = Config{};
  // On failure path is still empty, which LoadGuardConfig reports as no file at all.
  Result<std::string> abs = AbsPath(startDir);
  if (!abs.ok()) return abs.error();
  // The walk runs over prefixes of one string: a payload may name a directory
  // megabytes long, and levels no file system could hold (too long, or with a
  // NUL byte) are passed over without building their names.
  const std::string& full = *abs;
  size_t nul = full.find('\0');
  std::string_view dir = full;
  for (;;) {
    // A level whose candidate would reach PATH_MAX, or that reaches past an embedded NUL byte, is
    // skipped, but the walk still goes on to its parent.
    if (dir.size() + kConfigFile.size() + 1 < PATH_MAX && (nul == std::string::npos || dir.size() <= nul)) {
      std::string candidate(dir);  // already clean: no JoinPath needed
      // At the root the separator is already there, so "/" gives "/.aiguard.json" rather than a
      // doubled slash.
      if (candidate != "/") candidate += '/';
      candidate += kConfigFile;
      Result<struct stat> st = Stat(candidate);
      if (st.ok()) {
        *path = candidate;
        // Any Stat failure, not only a missing file, moves on to the parent; once something
        // exists, path is already set, so a directory or an unreadable file still reports where it
        // sits.
        if (!S_ISREG(st->st_mode)) return Errorf("%s: not a regular file", candidate);
        Result<std::string> data = ReadFile(candidate);
        if (!data.ok()) return data.error();
        return parseConfig(*data, candidate, cfg);
      }
    }
    // Example: "/a/b" tries "/a/b/.aiguard.json", then "/a/.aiguard.json"; at "/a" rfind gives 0
    // so dir becomes "/", which is tried last before the loop returns success with path empty.
    size_t k = dir.rfind('/');
    if (dir == "/" || k == std::string_view::npos) return Error();
    dir = k == 0 ? std::string_view("/") : dir.substr(0, k);
  }
}

Error LoadConfig(const std::string& startDir, Config* cfg) {
  std::string path;
  return FindConfig(startDir, &path, cfg);
}

std::optional<GuardConfigInput> LoadGuardConfig(const std::string& startDir) {
  GuardConfigInput in;
  in.Err = FindConfig(startDir, &in.Path, &in.Cfg);
  // An empty path means no level held the file; a file found but broken still returns its input,
  // with Err set.
  if (in.Path.empty()) return std::nullopt;
  return in;
}

}  // namespace qiv::guard
