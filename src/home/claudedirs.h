// The claude-dirs record: the extra Claude config dirs a machine declared,
// remembered between runs in <home>/.agents/.claude-dirs.json so every later
// install re-wires them and uninstall can unwire them.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "home/layout.h"
#include "home/skipnote.h"

namespace qiv::claudedirs {

struct Record {
  int Version = 1;
  std::string UpdatedAt;
  std::vector<std::string> Dirs;
};

// <home>/.agents/.claude-dirs.json
std::string Path(const home::Layout& layout);
// The record at path; a missing file is an empty version-1 record.
Result<Record> Load(const std::string& path);
// Writes the sorted, de-duplicated set, unless the file already holds exactly
// that set (then nothing is written) or the set is empty and no file exists.
Error Save(const std::string& path, const std::vector<std::string>& dirs, TimePoint now);
// Deletes the record; a record already gone is success.
Error Remove(const std::string& path);
// True when dir cannot be examined or is not a directory (links followed).
bool Missing(const std::string& dir);

// Empty for an absolute path, else "--claude-dir %s: must be an absolute path".
std::string badClaudeDirFlag(const std::string& value);

struct Declared {
  home::Layout layout;            // the layout wired this run
  std::vector<SkipNote> skipped;  // recorded dirs not on disk right now
  // Dirs first declared by this run that are not there: remembered all the
  // same, which the user should hear of with the way to forget them.
  std::vector<std::string> newMissing;
};
// Install's step: the record's dirs plus the proposals (CLAUDE_CONFIG_DIR
// first, then each --claude-dir), recorded, and the present ones wired.
Result<Declared> declareClaudeDirs(const home::Layout& layout, const std::vector<std::string>& proposals,
                                   TimePoint now);

struct Recorded {
  home::Layout layout;               // extended by the recorded dirs that exist
  std::vector<std::string> missing;  // recorded dirs not on disk, record order
};
// Uninstall's and doctor's view: the recorded dirs split into present and missing.
Result<Recorded> recordedClaudeDirs(const home::Layout& layout);

}  // namespace qiv::claudedirs
