// Asking the Codex CLI itself whether it can load a config.toml: `codex
// doctor` run against the file's folder as CODEX_HOME.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/process.h"

namespace qiv::codex {

// How the probe reaches Codex; empty members use the real machine.
struct CodexProbe {
  ProcessRunner run;                                              // RunProcess
  std::function<Result<std::string>(std::string_view)> lookPath;  // LookPath on $PATH
};

// Runs `codex doctor` with CODEX_HOME set to the file's folder and a
// 20-second deadline; its standard output and error together, whatever its
// exit status. Codex missing from the search path, a start failure or the
// deadline passing is the error.
Result<std::string> runCodexDoctor(const std::string& configFile, const CodexProbe& probe = {});

// "codex doctor reported `config could not be loaded`" when the output says
// so in any letter case; else success.
Error judgeCodexDoctor(std::string_view output);

// The check install runs after writing a host config: for the surface
// "codex", the doctor's verdict on the file ("<file>: <verdict>"). When Codex
// cannot be run at all the write stands unverified (success); every other
// surface passes.
Error verifyCodex(const std::string& surface, const std::string& file, const CodexProbe& probe = {});

// "cannot verify": a probe wraps it when it could not ask the host at all.
const Error& ErrCannotVerify();

// Whether Codex can load `file`, for the surface codex (any other surface:
// no error). `codex doctor` runs against a private copy of the file in a
// temporary CODEX_HOME under `tempParent` (the system's when empty), since
// Codex writes its own scratch files into CODEX_HOME. When Codex cannot be
// run the answer wraps ErrCannotVerify ("cannot verify: <why>"); otherwise
// it is Codex's verdict.
Error AskCodexLoadsConfig(const std::string& surface, const std::string& file, const CodexProbe& probe = {},
                          const std::string& tempParent = "");

}  // namespace qiv::codex
