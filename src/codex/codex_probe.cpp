/*
 * Asks the Codex CLI whether it can load a config.toml by running `codex doctor` with CODEX_HOME
 * set to the file's folder and searching its output for one phrase. runCodexDoctor does the run
 * and judgeCodexDoctor reads the verdict. verifyCodex asks about the file where it sits and counts
 * an unrunnable Codex as success. AskCodexLoadsConfig asks about a copy in a throwaway CODEX_HOME
 * and wraps an unrunnable Codex in ErrCannotVerify.
 */
#include "codex/codex_probe.h"

#include "base/surface.h"

#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::codex {

Result<std::string> runCodexDoctor(const std::string& configFile, const CodexProbe& probe) {
  auto codex = probe.lookPath ? probe.lookPath("codex") : LookPath("codex");
  if (!codex.ok()) return codex.error();
  RunSpec spec;
  spec.argv = {*codex, "doctor"};
  spec.env = {"CODEX_HOME=" + DirName(configFile)};
  spec.timeout = Duration::Seconds(20);
  // The exit status is never looked at: a failing doctor that prints output still returns that
  // output for judging.
  RunResult r = probe.run ? probe.run(spec) : RunProcess(spec);
  if (!r.started) return r.error ? r.error : Error("codex doctor did not start");
  if (r.timedOut) return Errorf("codex doctor: no answer within %v", spec.timeout);
  return r.out + r.err;
}

Error judgeCodexDoctor(std::string_view output) {
  // Lowering first makes the match ignore case.
  if (ToLowerASCII(output).find("config could not be loaded") != std::string::npos)
    return Error("codex doctor reported `config could not be loaded`");
  return Error();
}

Error verifyCodex(const std::string& surface, const std::string& file, const CodexProbe& probe) {
  if (ParseSurface(surface) != SurfaceKind::kCodex) return Error();
  auto out = runCodexDoctor(file, probe);
  if (!out.ok()) return Error();  // Codex cannot be asked: the write stands unverified
  if (Error verdict = judgeCodexDoctor(*out)) return Errorf("%s: %w", file, verdict);
  return Error();
}

const Error& ErrCannotVerify() {
  // Made once and never freed, so every caller gets the same object.
  static const Error* e = new Error(Error::Sentinel("cannot verify"));
  return *e;
}

Error AskCodexLoadsConfig(const std::string& surface, const std::string& file, const CodexProbe& probe,
                          const std::string& tempParent) {
  if (ParseSurface(surface) != SurfaceKind::kCodex) return Error();
  auto data = ReadFileIfExists(file);
  if (!data.ok()) return data.error();
  // A missing file is checked as an empty config.
  std::string text = data->value_or("");
  auto dir = MakeTempDir(tempParent, "qiv-doctor-");
  if (!dir.ok()) return Errorf("%w: %v", ErrCannotVerify(), dir.error());
  std::string copy = JoinPath(JoinPath(*dir, ".codex"), "config.toml");
  Error err = MkdirAll(DirName(copy), 0700);
  if (!err && data.ok()) err = CreateExclusive(copy, text, 0600);
  Result<std::string> out = err ? Result<std::string>(err) : runCodexDoctor(copy, probe);
  // The temporary folder goes whether the copy, the run or neither failed.
  RemoveAll(*dir);
  if (!out.ok()) return Errorf("%w: %v", ErrCannotVerify(), out.error());
  return judgeCodexDoctor(*out);
}

}  // namespace qiv::codex
