/*
 * Applies the project scaffold at the repository root, found from the working folder or from the
 * folder given by -C <dir>. It prints one line per outcome: the action, the path and, for appended
 * files, the lines that were added. Any other argument exits 2.
 */
#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "cli/handlers.h"
#include "cli/usage.h"
#include "project/decisions.h"
#include "project/scaffold.h"

namespace qiv::cli {
namespace {

int failed(std::FILE* err, const Error& e) {
  Write(err, Sprintf("qiv init: %v\n", e));
  return 1;
}

int runInitIn(const std::string& wd, const Args& args, std::FILE* out, std::FILE* err) {
  std::string start = wd;
  if (args.size() == 2 && args[0] == "-C") {
    auto dir = DirFlag(wd, args[1]);
    if (!dir.ok()) return failed(err, dir.error());
    start = *dir;
  } else if (!args.empty()) {
    Write(err, Sprintf("qiv init: takes no argument but -C <dir>\n\n%s", kInitUsage));
    return 2;
  }

  auto root = project::RepoRoot(start);
  if (!root.ok()) return failed(err, root.error());

  std::vector<project::Outcome> outcomes;
  Error applied = project::Apply(*root, &outcomes);
  std::string text = Sprintf("in %s\n", *root);
  bool created = false;
  for (const project::Outcome& o : outcomes) {
    text += Sprintf("  %-9s %s", project::ActionText(o.action), o.Path);
    if (o.action == project::Action::kAppended) text += Sprintf("  (%s)", Join(o.Lines, ", "));
    text += "\n";
    created = created || o.action == project::Action::kCreated;
  }
  // The outcomes are printed before an Apply error is reported, so files that were already changed
  // are still listed when Apply fails partway.
  Write(out, text);
  if (applied) return failed(err, applied);
  // The next-step hint appears only when Apply succeeded and at least one file was created.
  if (created)
    Write(out, "Next: fill in CONTEXT.md and docs/architecture.md, make scripts/verify-quick.sh pass, and commit.\n");
  return 0;
}

}  // namespace

int RunInit(const Args& args, Io io) {
  auto wd = WorkingDir("init", io);
  if (!wd) return 1;
  return runInitIn(*wd, args, io.out, io.err);
}

}  // namespace qiv::cli
