// The doctor: is this machine fully installed, and if not, exactly what is
// missing and how to fix it. Every finding is one Check with a fixed group
// and name, a status, a one-line detail, the file concerned and a fix. The
// doctor never writes, creates or repairs anything; the capabilities that
// run other programs are plugged in by the command.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "codex/codex_probe.h"
#include "codex/trust.h"
#include "guard/config.h"
#include "home/layout.h"

namespace qiv::doctor {

enum class Status { kPass = 0, kWarn = 1, kFail = 2 };
// "PASS", "WARN" or "FAIL".
std::string_view StatusWord(Status s);

struct Check {
  std::string Group;
  std::string Name;
  Status status = Status::kPass;
  std::string Detail;
  std::string File;  // "-": none applies
  std::string Fix;   // "-": none applies
};

struct Tally {
  int pass = 0, warn = 0, fail = 0;
};

struct Report {
  std::vector<Check> Checks;  // in the order they were made
  bool Failed() const;
  Tally Count() const;
};

// The Codex answers the doctor reads, from where they are asked.
using codex::ErrCannotVerify;
using codex::HookTrust;

struct Options {
  // Runs a launcher as a test; an error when the run failed.
  std::function<Error(const std::string& launcher)> Probe;
  // Asks a host whether it loads a configuration file (surface, file).
  std::function<Error(const std::string& surface, const std::string& file)> ConfigProbe;
  // Bundle names for a list of skill names.
  std::function<std::vector<std::string>(const std::vector<std::string>&)> InferBundles;
  std::optional<std::string> Prompt;  // the base prompt text of this build
  std::string Version;                // this build's prompt version
  std::optional<guard::GuardConfigInput> GuardConfig;
  // Asks Codex how it trusts the program's hooks (hooks file, config file).
  // An error wrapping ErrCannotVerify because codex is not installed leaves
  // the check out.
  std::function<Result<HookTrust>(const std::string& hooksFile, const std::string& configFile)> CodexTrust;
  // Where the npm `skills` tool keeps its record (store::OtherToolLockPath);
  // empty: the file qiv shares with it.
  std::string OtherSkillLock;
};

// Makes every check, in order, and returns them all.
Report Run(const home::Layout& layout, const Options& opts);

// The report for a person: a title, the checks grouped, a total.
std::string ReportText(const std::string& home, const Report& report);
// The report as one JSON object, two-space indented, '<' '>' '&' escaped.
std::string ReportJSON(const std::string& home, const Report& report);

// The fix the Codex trust check gives.
inline constexpr std::string_view kTrustFix =
    "run qiv install again (it trusts qiv's own hooks through Codex and no others), or open Codex, run /hooks and "
    "trust the qiv hooks";

}  // namespace qiv::doctor
