// Which GitHub tracker a repository opts into: the one "Tracker:" line in the
// repository's uncommitted CLAUDE.local.md, found from the working folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qiv::tracker {

enum class Kind {
  kProject,  // "github-project": a project board with Status and Priority fields
  kIssues,   // "github-issues": the plain issues of one repository, organised by labels
};

// The parsed opt-in line.
struct Config {
  tracker::Kind Kind = tracker::Kind::kIssues;
  std::string Owner;
  int64_t Number = 0;  // the project number; 0 for an issues tracker
  std::string Repo;    // the repository name; empty for a project
};

// The file that opts a repository in, and the committed one whose line is ignored.
constexpr const char* kOptInFile = "CLAUDE.local.md";
constexpr const char* kCommittedFile = "CLAUDE.md";

// "tracker not enabled": the repository has no opt-in line.
const Error& ErrNotEnabled();

// The repository root holding `folder`: the nearest folder upward (at most 64
// levels) with an entry named ".git", file or folder, a link not followed.
Result<std::string> FindRoot(const std::string& folder);

// The tracker configuration of the repository at `root`, from the single
// Tracker line of its CLAUDE.local.md.
Result<Config> Load(const std::string& root);

// The Tracker lines of a file, each trimmed; a missing file has none.
Result<std::vector<std::string>> TrackerLines(const std::string& path);
// The Tracker lines of a text (line breaks LF or CRLF), each trimmed.
std::vector<std::string> TrackerLinesOf(std::string_view text);

// Parses one Tracker line read from `path` (named in the messages).
Result<Config> ParseLine(const std::string& line, const std::string& path);

}  // namespace qiv::tracker
