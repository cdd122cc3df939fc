/*
 * Runs the doctor checks over the home layout and prints the report as text, or as JSON with
 * --json, exiting 1 when the report holds a failure. RunDoctor accepts only --json, repeated or
 * not. It fills doctor::Options with callbacks for binary, Codex config, Codex trust and bundle
 * probes, plus the embedded base prompt, its version, the other tool's lock path and the working
 * folder's guard config. runDoctorChecks then runs and writes the report.
 */
#include <cstdlib>

#include "base/assets.h"
#include "base/files.h"
#include "base/strfmt.h"
#include "cli/handlers.h"
#include "cli/usage.h"
#include "doctor/doctor.h"
#include "doctor/probes.h"
#include "guard/config.h"
#include "home/layout.h"
#include "skillsrc/bundle.h"
#include "store/lock.h"

namespace qiv::cli {
namespace {

int runDoctorChecks(const home::Layout& layout, const doctor::Options& opts, bool json, std::FILE* out) {
  doctor::Report report = doctor::Run(layout, opts);
  Write(out, json ? doctor::ReportJSON(layout.Home(), report) : doctor::ReportText(layout.Home(), report));
  return report.Failed() ? 1 : 0;
}

}  // namespace

int RunDoctor(const Args& args, Io io) {
  bool json = false;
  for (const auto& a : args) {
    if (a != "--json") {
      Write(io.err, Sprintf("qiv doctor: unknown argument %q\n\n%s", a, kDoctorUsage));
      return 2;
    }
    json = true;
  }
  auto layout = home::Layout::Default();
  if (!layout.ok()) {
    Write(io.err, Sprintf("qiv doctor: cannot resolve the home directory: %v\n", layout.error()));
    return 1;
  }
  doctor::Options opts;
  opts.Probe = [](const std::string& path) { return doctor::TryRunBinary(path); };
  opts.ConfigProbe = [](const std::string& surface, const std::string& file) {
    return codex::AskCodexLoadsConfig(surface, file);
  };
  opts.InferBundles = [](const std::vector<std::string>& names) { return skillsrc::InferBundles(names); };
  if (auto prompt = assets::Read("prompt/base.md")) opts.Prompt = std::string(*prompt);
  opts.Version = PromptVersion();
  // An unset XDG_STATE_HOME is passed on as an empty string.
  const char* state = std::getenv("XDG_STATE_HOME");
  opts.OtherSkillLock = store::OtherToolLockPath(*layout, state ? state : "");
  opts.CodexTrust = [](const std::string& hooks, const std::string& config) {
    codex::TrustProbe probe;
    probe.clientVersion = PromptVersion();
    return codex::AskCodexTrust(hooks, config, probe);
  };
  // When the working folder cannot be read, GuardConfig keeps its default.
  if (auto wd = Getwd(); wd.ok()) opts.GuardConfig = guard::LoadGuardConfig(*wd);
  return runDoctorChecks(*layout, opts, json, io.out);
}

}  // namespace qiv::cli
