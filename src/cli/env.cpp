#include "base/files.h"
#include "base/process.h"
#include "base/strfmt.h"
#include "cli/handlers.h"
#include "cli/usage.h"
#include "guard/eligible.h"
#include "project/envfile.h"
#include "project/scaffold.h"

namespace qiv::cli {
namespace {

// Nothing here ever writes a value: the lines name keys, the errors name
// keys and files.
int usageError(std::FILE* err, const std::string& msg) {
  Write(err, Sprintf("qiv env: %s\n\n%s", msg, kEnvUsage));
  return 2;
}

int runEnvIn(const std::string& wd, TimePoint now, const ProcessRunner& run, const Args& args, std::FILE* out,
             std::FILE* err) {
  if (args.empty()) return usageError(err, "names a subcommand: set");
  // No argument is echoed before it is accepted: a secret given in the
  // wrong place must not come back on the terminal.
  if (args[0] != "set") return usageError(err, "argument 1 is no such subcommand (not shown); names one of: set");
  if (args.size() < 3) return usageError(err, "set takes a file and at least one KEY=VALUE");
  const std::string& typed = args[1];
  std::string path = IsAbsPath(typed) ? CleanPath(typed) : JoinPath(wd, typed);
  if (guard::Eligible(path)) return usageError(err, "the file (argument 2, not shown) is not a .env or .env.* file");
  auto pairs = project::ParsePairs(Args(args.begin() + 2, args.end()));
  if (!pairs.ok()) return usageError(err, pairs.error().message());

  auto report = project::SetFile(path, typed, now, *pairs);
  if (!report.ok()) {
    Write(err, Sprintf("qiv env: %v\n", report.error()));
    return 1;
  }
  std::string lines;
  for (const project::KeyResult& r : report->results)
    lines += Sprintf("%s %s\n", r.Outcome == project::EnvOutcome::kAdded ? "added" : "set", r.Key);
  Write(out, lines);
  if (report->anyExisted) {
    Write(err, Sprintf("note: an overwritten value is kept in %s%s<time> beside the file; it holds the old secret, so "
                       "keep it out of git\n",
                       BaseName(path), ".qiv-bak-"));
    // A name of the backup's form: what matters is the rules, not the time.
    std::string sample = BaseName(path) + ".qiv-bak-00000000T000000";
    if (project::BackupIgnored(run, DirName(path), sample) == project::IgnoreState::kNotIgnored)
      Write(err, Sprintf("note: this repository does not ignore it yet, so `git add -A` would commit it; add this "
                         "line to .gitignore (qiv init does): %s\n",
                         project::kBackupIgnoreEntry));
  }
  return 0;
}

}  // namespace

int RunEnv(const Args& args, Io io) {
  auto wd = WorkingDir("env", io);
  if (!wd) return 1;
  return runEnvIn(*wd, Now(), RunProcess, args, io.out, io.err);
}

}  // namespace qiv::cli
