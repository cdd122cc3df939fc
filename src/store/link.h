// Symbolic links of the skill store: reading where a link points the way
// the kernel would follow it, placing our links and removing only our own.
#pragma once

#include <string>

#include "base/error.h"

namespace qiv::store {

// Where a write through `path` finally lands: the file-writing layer's own
// link resolution (`path` itself when that fails).
std::string resolveFinal(const std::string& path);

// The target of the link at `link` as an absolute path: a relative target
// is taken from the link's own folder, and ".." inside it is followed as
// the kernel follows it, never folded as text. Error:
// "store: cannot read symlink %s: %w".
Result<std::string> readTarget(const std::string& link);

// The link at `link` leads to `canonical`: its target names the same spot
// (both sides resolved with ResolveParents, so a store reached through a
// linked home folder still matches). Reading errors as readTarget.
Result<bool> pointsAt(const std::string& link, const std::string& canonical);

// `p` is not empty and the folder part of the cleaned `p` equals the
// cleaned `parent`.
bool isDirectChild(const std::string& parent, const std::string& p);

enum class LinkOutcome { kUnchanged, kPlaced, kConflict };
struct LinkResult {
  LinkOutcome outcome = LinkOutcome::kUnchanged;
  std::string reason;  // for a conflict
};

// Makes `link` a symbolic link to the absolute `canonical`. Something that
// is not ours in the way is a conflict; a link of ours (`mine`) pointing
// elsewhere is re-created. Errors stop the caller.
Result<LinkResult> placeLink(const std::string& link, const std::string& canonical, bool mine);

// Removes `link` when it is a link that still leads to `canonical`; a link
// pointing elsewhere or a real file/folder is a conflict (reason returned);
// nothing there is nothing to do.
Result<std::string> removeOurLink(const std::string& link, const std::string& canonical);

}  // namespace qiv::store
