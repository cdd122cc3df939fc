// How qiv drives the Codex CLI on install: the feature switch (`codex
// features`) and trust for qiv's own hooks (`codex app-server`). Every
// refusal is a skip note naming what the user can do, never an error.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/process.h"
#include "codex/codex_rpc.h"
#include "home/backup.h"
#include "home/skipnote.h"

namespace qiv::codex {

// The Codex feature behind its ask-the-user tool outside Plan mode.
inline constexpr std::string_view kCodexFeature = "default_mode_request_user_input";

// What switching one feature did: the config file Codex changed (or empty),
// or why it was left alone (or empty).
struct FeatureOutcome {
  std::string written;
  std::string skip;
};

// What trusting the program's Codex hooks did.
struct TrustOutcome {
  std::vector<std::string> trusted;  // hook keys newly marked trusted
  bool wrote = false;                // Codex rewrote config.toml
  std::vector<SkipNote> skipped;
};

// How install reaches the Codex CLI; empty members use the machine.
struct CodexCli {
  ProcessRunner run;                                              // RunProcess
  std::function<Result<std::string>(std::string_view)> lookPath;  // LookPath on $PATH
  // Starts `codex app-server` for a CODEX_HOME (StartCodexRpc).
  std::function<Result<std::unique_ptr<CodexRpc>>(const std::string& codex, const std::string& codexHome,
                                                  Duration timeout)>
      appServer;
  Duration timeout = Duration::Seconds(20);  // per codex run, and per app-server talk
  std::string clientVersion;                 // named to the app server
};

// --- the Codex feature switch ----------------------------------------------

struct FeatureState {
  bool on = false;     // the feature's line ends in `true`
  bool known = false;  // this codex has a feature of that name
};
// Reads `codex features list` output: the first line with at least two
// white-space-separated fields whose first field is `name`.
FeatureState ParseCodexFeatureState(std::string_view output, std::string_view name);

// Runs codex with `args`, CODEX_HOME set to the config file's folder (created
// first: Codex refuses a CODEX_HOME that does not exist) and the CLI's time
// limit; returns standard output and error together. A failed run's error is
// the child's compacted output, else its error; a run past the limit is
// "`codex <args>` did not finish within 20s" with any output after it.
Result<std::string> RunCodex(const CodexCli& cli, const std::string& codex, const std::string& configFile,
                             const std::vector<std::string>& args);

// Turns `name` on through `codex features enable`, saving the config file in
// the session first. Every refusal is a skip, never an error.
FeatureOutcome EnableCodexFeature(const CodexCli& cli, backup::Session& session, const std::string& configFile,
                                  const std::string& name);

// Marks exactly the program's own hooks in `hooksFile` trusted the way
// Codex's /hooks panel does (`codex app-server`: hooks/list, then one
// config/batchWrite upserting hooks.state), after saving `configFile` in the
// session. Hooks already trusted, and every hook of the user's, are left
// alone. Without codex, or when Codex refuses, a skip tells the user to trust
// them in Codex's /hooks panel.
TrustOutcome TrustCodexHooks(const CodexCli& cli, backup::Session& session, const std::string& hooksFile,
                             const std::string& configFile, const std::string& home);

}  // namespace qiv::codex
