// The install command's logic: brings a home to the installed state in one
// idempotent run (claude dirs, skill source, store and lockfile, launcher,
// wiring of every surface, PATH, the Codex feature flag and hook trust) and
// returns what it did as a report. Printing and the exit status belong to the
// command-line side; every collaborator that reaches the machine (child
// processes, downloads, the PATH, the clock) comes in through the options.
//
// Three outcomes are kept apart: a fatal error stops the run, a collected
// error lets every other step run and is returned at the end (one per line),
// and a skip note is an item left alone on purpose.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/process.h"
#include "base/timefmt.h"
#include "home/backup.h"
#include "home/layout.h"
#include "install/bundle.h"
#include "install/codex_rpc.h"
#include "install/external.h"
#include "install/launcher.h"
#include "install/skipnote.h"

namespace qiv::install {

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

// --- the install run ---------------------------------------------------------

using FeatureSwitch =
    std::function<FeatureOutcome(backup::Session& session, const std::string& configFile, const std::string& name)>;
using HookTruster = std::function<TrustOutcome(backup::Session& session, const home::Surface& surface)>;

struct InstallOptions {
  BundleOptions bundles;                // --from, --with, --without
  bool offline = false;                 // --offline
  bool wireOnly = false;                // --wire-only
  std::vector<std::string> claudeDirs;  // --claude-dir values, in order
  std::string configDirEnv;             // CLAUDE_CONFIG_DIR at start
  std::string binary;                   // the running executable, placed as the launcher
  std::string manifest;                 // the external-skills manifest text
  manifest::HttpClient client;          // external downloads; empty: the default
  std::string tempDir;                  // parent of the run's temp dir; empty: $TMPDIR or /tmp
  std::string prompt;                   // the base prompt text
  std::string promptVersion;            // the prompt block's version
  // The Codex config probe, run after the wiring writes config.toml.
  std::function<Error(const std::string& surface, const std::string& file)> verify;
  FeatureSwitch feature;          // empty: no feature is switched
  HookTruster trust;              // empty: no hook is trusted
  launcher::UserPathIO userPath;  // absent on Linux
  std::string processPath;        // this process's $PATH, for the PATH skip note
  Duration lockWait;              // how long to wait for another install or uninstall of this home
};

// Parses the install arguments into `opts`. Returns the usage message that
// refuses them, or empty when the call is well formed.
std::string ParseInstallFlags(const std::vector<std::string>& args, InstallOptions* opts);

struct InstallResult {
  std::string backupDir;
  std::string source;
  std::string launcher;
  std::string pathAdded;
  std::vector<std::string> storeNew, storeRefreshed, storeRemoved, storeKept, linksPlaced;
  std::vector<std::string> configsWritten;
  std::vector<std::string> featuresEnabled;
  std::vector<std::string> externalInstalled;
  std::vector<std::string> claudeDirs;
  std::vector<SkipNote> skipped;
  std::vector<std::string> bundles;
  std::vector<std::string> warnings;
};

// Runs the install into `layout`'s home. Returns the fatal error, or the
// collected errors joined one per line; `result` holds what was done either
// way. Holds the home's install lock throughout.
Error InstallAll(const home::Layout& layout, TimePoint now, const InstallOptions& opts, InstallResult* result);

// The report as printed on standard output (empty when nothing was
// recorded). `backupExists` tells whether the session directory was made.
std::string InstallResultText(const InstallResult& result, bool backupExists);

}  // namespace qiv::install
