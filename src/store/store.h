// The canonical skill store: one real copy of each skill we install under
// <home>/.agents/skills/<name>, one link to it in every skills folder of
// every surface, and the lockfile that records exactly what we placed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "home/layout.h"
#include "store/lock.h"

namespace qiv::store {

// Something left alone because it is not, or no longer, ours.
struct Conflict {
  std::string Path;
  std::string Reason;
  bool operator==(const Conflict&) const = default;
};

struct SyncResult {
  std::vector<std::string> Installed;  // new to us
  std::vector<std::string> Refreshed;  // ours already, copied again
  std::vector<std::string> Removed;    // ours, gone from the source, removed
  std::vector<std::string> Kept;       // ours, gone from the source, kept by request
  std::vector<std::string> Linked;     // links created or re-created
  std::vector<Conflict> Conflicts;
};

// Collaborators a test can fail. Empty members use the real thing.
struct SyncHooks {
  // Copies one regular file of a skill; the real one keeps the source's
  // permission bits.
  std::function<Error(const std::string& src, const std::string& dst)> copyFile;
};

// Makes the store and the links match srcDir. Orphans (ours, no longer in
// the source) are removed unless keep(name) says otherwise. The lockfile is
// rewritten after every claim and link, and a skill's folder is claimed in
// it before a byte is copied, so a sync that stops part-way leaves a
// lockfile that covers everything on disk. An error stops the sync; `out`
// holds what was done until then. Conflicts never stop it.
Error Sync(const home::Layout& layout, const std::string& srcDir,
           const std::function<bool(const std::string& name)>& keep, TimePoint now, SyncResult* out,
           const SyncHooks& hooks = {});

// The real copy of one file: the source's nine permission bits, the
// destination created or truncated, a link at the destination refused.
Error copyStoreFile(const std::string& src, const std::string& dst);

// Removes what writes cut short by a killed run left beside `files`: the
// atomic writer's temporary files (".<name>.tmp-" and twelve hex digits in
// the folder of each file's real target). Anything else is left alone.
// Call while holding the HomeLock. Returns the paths removed.
Result<std::vector<std::string>> CleanStaleTemps(const std::vector<std::string>& files);
// The same for our own records beside the lockfile (the lockfile and the
// Claude-dirs record).
Result<std::vector<std::string>> CleanStaleTemps(const home::Layout& layout);

}  // namespace qiv::store
