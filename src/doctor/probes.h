// The doctor's probes that run other programs: the launcher's test run and
// the Codex configuration check. Both leave the user's files as they are.
#pragma once

#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "base/process.h"
#include "install/codex_probe.h"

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

// A fresh private folder under `parent` (the system temp dir when empty),
// and its removal with everything in it.
Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix);
void RemoveTree(const std::string& dir);

}  // namespace qiv::doctor
