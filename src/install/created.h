// What an install made that was not there before: the host files it wired
// into being and the folders around them and the skills folders. Install
// records them in the lockfile; uninstall takes each one away again when,
// after the unwiring, it holds nothing but what qiv put there (a JSON file
// reduced to {}, an empty text file, an empty folder). The launcher and the
// backups are kept on purpose and are not among them.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "home/layout.h"
#include "home/skipnote.h"

namespace qiv::install {

// The candidates of `layout` that are not there now (links count as there).
std::set<std::string> Absent(const home::Layout& layout);

// Removes the recorded paths that are still candidates of `layout` and hold
// nothing but qiv's leftovers, deepest first, so a folder emptied by the
// removal of its files goes too. Appends what went to `removed`; a path that
// could not be removed becomes a skip note. A path that holds anything else
// is left without a word.
void RemoveCreated(const home::Layout& layout, const std::vector<std::string>& recorded,
                   std::vector<std::string>* removed, std::vector<SkipNote>* skipped);

}  // namespace qiv::install
