// The doctor's probes that run other programs: the launcher's test run and
// the Codex configuration check. Both leave the user's files as they are.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "base/process.h"
#include "doctor/doctor.h"
#include "install/codex_probe.h"
#include "install/codex_rpc.h"

namespace qiv::doctor {

// The launcher's test run: `<path> version` with a deadline (5 seconds for
// the command). Success: no error. A failure is the run's error, followed by
// " (<output on one line>)" when it printed anything.
Error TryRunBinary(const std::string& path, const ProcessRunner& run = {}, Duration deadline = Duration::Seconds(5));

// Whether Codex can load `file`, for the surface codex (any other surface:
// no error). `codex doctor` runs against a private copy of the file in a
// temporary CODEX_HOME under `tempParent` (the system's when empty), since
// Codex writes its own scratch files into CODEX_HOME. When Codex cannot be
// run the answer wraps ErrCannotVerify ("cannot verify: <why>"); otherwise
// it is Codex's verdict.
Error AskCodexLoadsConfig(const std::string& surface, const std::string& file, const install::CodexProbe& probe = {},
                          const std::string& tempParent = "");

// How the trust probe reaches Codex; empty members use the machine.
struct TrustProbe {
  std::function<Result<std::string>(std::string_view)> lookPath;  // LookPath on $PATH
  // Starts `codex app-server` for a CODEX_HOME (StartCodexRpc).
  std::function<Result<std::unique_ptr<install::CodexRpc>>(const std::string& codex, const std::string& codexHome)>
      appServer;
  std::string tempParent;  // the system temp dir when empty
  std::string clientVersion;
};

// Asks Codex (`codex app-server`, hooks/list) how it trusts the program's
// hooks in `hooksFile`. Codex is given private copies of hooks.json and
// config.toml in a temporary CODEX_HOME — the trust keys renamed to the copy
// — so nothing it writes lands in the user's folder; the keys come back
// under the real path. Codex missing wraps ErrCannotVerify.
Result<HookTrust> AskCodexTrust(const std::string& hooksFile, const std::string& configFile,
                                const TrustProbe& probe = {});

// A fresh private folder under `parent` (the system temp dir when empty),
// and its removal with everything in it.
Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix);
void RemoveTree(const std::string& dir);

}  // namespace qiv::doctor
