// Choosing what to work on next: which issues are workable, and their order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "tracker/replies.h"

namespace qiv::tracker {

// An issue that can be worked on.
struct Candidate {
  int64_t Number = 0;
  std::string Title;
  std::string Priority;  // "P1", "P2", "P3", another option name, or empty
  int64_t Order = 0;     // position on the project, or the issue number
};

// True when nothing open blocks the issue and all its sub-issues (if any) are
// done. Fails when gh returned only some of the blockers, since the missing
// ones might be open.
Result<bool> Workable(const Issue& issue);

// The open issues that are neither ideas nor in progress and are workable,
// prioritised by their p1/p2/p3 label and ordered by number; at most `limit`.
Result<std::vector<Candidate>> NextFromIssues(const std::vector<Issue>& open, size_t limit);

struct ProjectPicks {
  std::vector<Candidate> candidates;
  int skipped = 0;  // issue items that belong to another repository
};

// The project's to-do issue items of `repository` that are open and
// workable, prioritised by the item's Priority and ordered by position on the
// project; at most `limit`.
Result<ProjectPicks> NextFromProject(const std::vector<Item>& items, const std::vector<Issue>& open,
                                     const std::string& repository, size_t limit);

// Stable order by priority rank, then by Order; the first `limit` kept.
std::vector<Candidate> Rank(std::vector<Candidate> candidates, size_t limit);

// "#<number> <priority or --> <title>".
std::string Format(const Candidate& c);

}  // namespace qiv::tracker
