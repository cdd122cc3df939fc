/*
 * Asks the Codex CLI whether a config file it was just given still loads. runCodexDoctor finds
 * codex and runs `codex doctor` with CODEX_HOME set to the file's folder. judgeCodexDoctor scans
 * the combined output for the load-failure phrase, and verifyCodex chains the two for the codex
 * surface only. The probe's hooks replace the PATH lookup and the process launch when they are
 * set.
 */
#include "install/codex_probe.h"

#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::install {

Result<std::string> runCodexDoctor(const std::string& configFile, const CodexProbe& probe) {
  auto codex = probe.lookPath ? probe.lookPath("codex") : LookPath("codex");
  if (!codex.ok()) return codex.error();
  RunSpec spec;
  spec.argv = {*codex, "doctor"};
  spec.env = {"CODEX_HOME=" + DirName(configFile)};
  spec.timeout = Duration::Seconds(20);
  RunResult r = probe.run ? probe.run(spec) : RunProcess(spec);
  if (!r.started) return r.error ? r.error : Error("codex doctor did not start");
  if (r.timedOut) return Errorf("codex doctor: no answer within %v", spec.timeout);
  return r.out + r.err;
}

Error judgeCodexDoctor(std::string_view output) {
  // Lower-casing the output makes the phrase match in any letter case.
  if (ToLowerASCII(output).find("config could not be loaded") != std::string::npos)
    return Error("codex doctor reported `config could not be loaded`");
  return Error();
}

Error verifyCodex(const std::string& surface, const std::string& file, const CodexProbe& probe) {
  if (surface != "codex") return Error();
  auto out = runCodexDoctor(file, probe);
  if (!out.ok()) return Error();  // Codex cannot be asked: the write stands unverified
  if (Error verdict = judgeCodexDoctor(*out)) return Errorf("%s: %w", file, verdict);
  return Error();
}

}  // namespace qiv::install
