#include "doctor/probes.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "doctor/doctor.h"

namespace qiv::doctor {

Error TryRunBinary(const std::string& path, const ProcessRunner& run, Duration deadline) {
  RunSpec spec;
  spec.argv = {path, "version"};
  spec.timeout = deadline;
  RunResult r = run ? run(spec) : RunProcess(spec);
  if (r.ok()) return Error();
  Error err = r.error ? r.error : Error("the test run failed");
  std::string said = Compact(r.out + r.err);
  if (said.empty()) return err;
  return Errorf("%w (%s)", err, said);
}

Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix) {
  std::string base = parent;
  if (base.empty()) {
    const char* env = ::getenv("TMPDIR");
    base = env && *env ? env : "/tmp";
  }
  std::string tmpl = JoinPath(base, prefix + "XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) return Error::Path("mkdtemp", tmpl, errno);
  return tmpl;
}

void RemoveTree(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(dir), ec);
}

Error AskCodexLoadsConfig(const std::string& surface, const std::string& file, const install::CodexProbe& probe,
                          const std::string& tempParent) {
  if (surface != "codex") return Error();
  auto data = ReadFile(file);
  std::string text;
  if (data.ok()) text = *data;
  else if (!IsNotExist(data.error())) return data.error();
  auto dir = MakeTempDir(tempParent, "qiv-doctor-");
  if (!dir.ok()) return Errorf("%w: %v", ErrCannotVerify(), dir.error());
  std::string copy = JoinPath(JoinPath(*dir, ".codex"), "config.toml");
  Error err = MkdirAll(DirName(copy), 0700);
  if (!err && data.ok()) err = WriteFileNoFollow(copy, text, 0600);
  Result<std::string> out = err ? Result<std::string>(err) : install::runCodexDoctor(copy, probe);
  RemoveTree(*dir);
  if (!out.ok()) return Errorf("%w: %v", ErrCannotVerify(), out.error());
  return install::judgeCodexDoctor(*out);
}

}  // namespace qiv::doctor
