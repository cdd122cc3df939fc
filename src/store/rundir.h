// The scratch folder of one install run: qiv-install-<home id>-<random>
// under $TMPDIR (or /tmp), where the skill source is staged and fetched
// skills are unpacked.
#pragma once

#include <string>

#include "base/error.h"

namespace qiv::store {

// $TMPDIR, else /tmp.
std::string SystemTempDir();

// Creates a fresh run folder for `home` under parent, with a note inside
// naming the home in full.
Result<std::string> MakeRunDir(const std::string& parent, const std::string& home);

// Removes a run folder and everything in it (best effort).
void RemoveRunDir(const std::string& dir);

// Removes the run folders earlier runs for `home` left under parent: those
// named for it (unless their note names another home) and older ones whose
// note names it. Call it with the home's install lock held, so that none of
// them belongs to a live run.
void CleanStaleRunDirs(const std::string& parent, const std::string& home);

}  // namespace qiv::store
