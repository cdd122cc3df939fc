// Uninstall: takes off a machine exactly what install placed and can prove
// is the program's — its entries in every surface's host files (the extra
// Claude dirs recorded at install time included), the skill links and
// canonical copies the lockfile records, the launcher's folder on the user
// PATH when install added it — and then the lockfile and the claude-dirs
// record. Whenever anything could not be removed, both records stay as they
// are so a second run can finish the job. The launcher, the store folder,
// the user's own skills and every backup stay.
//
// Nothing here prints or asks: the command shows the plan and the result.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "home/layout.h"
#include "home/skipnote.h"
#include "install/launcher.h"
#include "wire/wire.h"

namespace qiv::install {

// What an uninstall would touch, for the confirmation prompt.
struct UninstallPlan {
  std::vector<std::string> configs;  // host files that look wired
  std::vector<std::string> links;    // recorded links
  std::vector<std::string> skills;   // "<name> → <canonical>"
  std::vector<std::string> notes;
  bool empty() const { return configs.empty() && links.empty() && skills.empty() && notes.empty(); }
};

struct UninstallResult {
  std::string backupDir;
  std::vector<std::string> configsWritten;
  std::vector<std::string> linksRemoved;
  std::vector<std::string> skillsRemoved;
  std::vector<SkipNote> skipped;
  std::string launcherRemaining;            // the launcher path when the file is still there
  std::string pathRemoved;                  // the folder taken off the user PATH
  std::vector<std::string> createdRemoved;  // files and folders install had created, now removed
  bool storeRemoved = false;                // the canonical store folder was among them
};

// The collaborators of one uninstall run; empty members use the real thing.
struct UninstallEnv {
  TimePoint now{};
  launcher::UserPathIO userPath;              // absent where the system keeps no user PATH
  wire::FileWriter write;                     // host-file writer (atomicWrite)
  Duration lockWait = Duration::Seconds(10);  // waiting for another install or uninstall
  std::string tempDir;                        // where install keeps its run folders; empty: $TMPDIR or /tmp
};

// What the layout (to be extended by the recorded Claude dirs by the
// caller) would lose. Reads only.
UninstallPlan PlanUninstall(const home::Layout& layout);
// "qiv uninstall will touch:" and the lists, then the never-touched line.
std::string UninstallPlanText(const UninstallPlan& plan);
// The confirmation question, printed without a line break.
std::string_view ConfirmQuestion();
// Only "yes" (surrounding white space aside) confirms.
bool ConfirmAnswer(std::string_view line);

// Runs the whole uninstall. A fatal error (the claude-dirs record cannot be
// read, the backup session cannot be opened, another run holds the home)
// stops it before any file changes; the others are collected, every other
// step still runs, and they come back together, one per line.
Error UninstallAll(const home::Layout& layout, const UninstallEnv& env, UninstallResult* result);

// One recorded link or canonical copy. `reason` set: left alone, with why.
struct RemoveOutcome {
  bool removed = false;
  std::string reason;
};

// The report of a run, as printed on standard output. `failed`: the run
// returned an error, so an empty result does not mean there was nothing to do.
std::string UninstallResultText(const UninstallResult& result, bool failed = false);

}  // namespace qiv::install
