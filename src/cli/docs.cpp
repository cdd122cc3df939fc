/*
 * Handles the docs command's one subcommand, record. runDocsIn drops an optional leading -C <dir>,
 * checks that record is followed by exactly one valid slug, finds the repository root from the
 * chosen folder, and asks project::NewPath for a new path built from the repository, the time, the
 * slug and random digits, then prints that path. RunDocs supplies the real working folder, clock
 * and random source. Usage mistakes exit 2 with the usage text, and failures of the project calls
 * exit 1.
 */
#include "base/files.h"
#include "base/strfmt.h"
#include "cli/handlers.h"
#include "cli/usage.h"
#include "project/decisions.h"

namespace qiv::cli {
namespace {

int usageError(std::FILE* err, const std::string& msg) {
  Write(err, Sprintf("qiv docs: %s\n\n%s", msg, kDocsUsage));
  return 2;
}

int failed(std::FILE* err, const Error& e) {
  Write(err, Sprintf("qiv docs: %v\n", e));
  return 1;
}

// The command with its collaborators passed in: the folder it runs in, the
// time, and where the random digits come from.
int runDocsIn(const std::string& wd, TimePoint now, const project::RandomSource& random, std::FILE* out,
              const Args& argsIn, std::FILE* err) {
  Args args = argsIn;
  std::string start = wd;
  bool withC = false;
  if (!args.empty() && args[0] == "-C") {
    if (args.size() < 2) return usageError(err, "-C takes a directory");
    auto dir = DirFlag(wd, args[1]);
    if (!dir.ok()) return failed(err, dir.error());
    start = *dir;
    withC = true;
    // The flag and its folder are removed so the checks below see record at index 0; for example,
    // `-C sub record x` leaves `record x`.
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usageError(err, "names a subcommand: record");
  if (args[0] != "record") return usageError(err, Sprintf("no such subcommand %q; names one of: record", args[0]));
  if (args.size() != 2) return usageError(err, "record takes exactly one argument, the slug");
  if (Error e = project::CheckSlug(args[1])) return usageError(err, e.message());

  auto root = project::RepoRoot(start);
  if (!root.ok()) return failed(err, root.error());
  project::DirFS repo(*root);
  auto path = project::NewPath(repo, now, args[1], random);
  if (!path.ok()) return failed(err, path.error());
  std::string shown = *path;
  // With -C, the printed path is made relative to the caller's folder by CallerRel; otherwise it
  // is printed as NewPath returned it.
  if (withC) {
    auto rel = project::CallerRel(wd, *root, *path);
    if (!rel.ok()) return failed(err, rel.error());
    shown = *rel;
  }
  Write(out, shown + "\n");
  return 0;
}

}  // namespace

int RunDocs(const Args& args, Io io) {
  auto wd = WorkingDir("docs", io);
  if (!wd) return 1;
  return runDocsIn(*wd, Now(), project::SystemRandom(), io.out, args, io.err);
}

}  // namespace qiv::cli
