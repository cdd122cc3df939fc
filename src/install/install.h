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
#include "codex/cli.h"
#include "codex/codex_rpc.h"
#include "home/backup.h"
#include "home/layout.h"
#include "home/skipnote.h"
#include "install/launcher.h"
#include "skillsrc/bundle.h"
#include "skillsrc/external.h"

namespace qiv::install {

// --- the install run ---------------------------------------------------------

using FeatureSwitch = std::function<codex::FeatureOutcome(backup::Session& session, const std::string& configFile,
                                                          const std::string& name)>;
using HookTruster = std::function<codex::TrustOutcome(backup::Session& session, const home::Surface& surface)>;

struct InstallOptions {
  skillsrc::BundleOptions bundles;        // --from, --with, --without
  bool offline = false;                   // --offline
  bool wireOnly = false;                  // --wire-only
  std::vector<std::string> claudeDirs;    // --claude-dir values, in order
  std::string configDirEnv;               // CLAUDE_CONFIG_DIR at start
  std::string binary;                     // the running executable, placed as the launcher
  std::string manifest;                   // the external-skills manifest text
  skillsrc::manifest::HttpClient client;  // external downloads; empty: the default
  std::string tempDir;                    // parent of the run's temp dir; empty: $TMPDIR or /tmp
  std::string prompt;                     // the base prompt text
  std::string promptVersion;              // the prompt block's version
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
  // What is left for the user to do, one line each: the PATH line, trusting
  // the hooks in Codex, a host file to fix. Printed last, under "to finish:".
  std::vector<std::string> toFinish;
  // The run returned an error: the report then never says that all is in
  // place or up to date.
  bool failed = false;
};

// Run as root on a home that belongs to someone else (sudo, a provisioning
// script), the whole run acts as that home's owner: every file and folder it
// creates there is theirs, so their hosts can read it, and nothing is done
// with more rights than they have. Any other run is left as it is. Returns
// the owner's uid when it switched, -1 when not.
Result<int> ActAsHomeOwner(const std::string& home);

// Runs the install into `layout`'s home. Returns the fatal error, or the
// collected errors joined one per line; `result` holds what was done either
// way. Holds the home's install lock throughout.
Error InstallAll(const home::Layout& layout, TimePoint now, const InstallOptions& opts, InstallResult* result);

// The report as printed on standard output (empty when nothing was
// recorded). `backupExists` tells whether the session directory was made;
// without it and without any new skill, link, config, flag or PATH entry,
// the report says the installation is already up to date.
std::string InstallResultText(const InstallResult& result, bool backupExists);

}  // namespace qiv::install
