/*
 * Picks the next issues to work on: keeps open, unblocked issues as candidates, ranks them by
 * priority and then by an order key, and cuts the list to a limit. NextFromIssues takes priority
 * from p1/p2/p3 labels and orders by issue number. NextFromProject matches project items to the
 * repository's open issues by number, takes priority from the item and orders by the item's
 * position. Both fail outright when gh's blocker list is shorter than its count.
 */
#include "tracker/rank.h"

#include <algorithm>
#include <unordered_map>

#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::tracker {
namespace {

// Case-insensitive, so "OPEN" and "open" both count.
bool isOpen(const std::string& state) { return ToLowerASCII(state) == "open"; }

bool hasLabel(const Issue& is, const char* name) {
  // Exact, case-sensitive match against the label names.
  return std::find(is.labels.begin(), is.labels.end(), name) != is.labels.end();
}

// P1 -> 1, P2 -> 2, P3 -> 3, anything else (empty included) -> 4.
int PriorityRank(const std::string& priority) {
  if (priority == "P1") return 1;
  if (priority == "P2") return 2;
  if (priority == "P3") return 3;
  return 4;
}

}  // namespace

Result<bool> Workable(const Issue& issue) {
  // Example: blockedByTotal 3 with only 2 blockers listed is an error, since an unlisted blocker
  // might still be open.
  if (static_cast<int64_t>(issue.blockedBy.size()) < issue.blockedByTotal)
    return Error(
        Sprintf("issue #%d is blocked by %d issues but gh returned %d, so whether it is workable cannot be told",
                issue.number, issue.blockedByTotal, issue.blockedBy.size()));
  for (const Blocker& b : issue.blockedBy)
    if (isOpen(b.state)) return false;
  // Any unfinished sub-issue makes the issue not workable, e.g. 2 of 3 done.
  return issue.subIssuesTotal == issue.subIssuesCompleted;
}

Result<std::vector<Candidate>> NextFromIssues(const std::vector<Issue>& open, size_t limit) {
  std::vector<Candidate> cands;
  for (const Issue& is : open) {
    // Ideas and work already in progress are never offered.
    if (!isOpen(is.state) || hasLabel(is, "idea") || hasLabel(is, "in-progress")) continue;
    auto ok = Workable(is);
    if (!ok.ok()) return ok.error();
    if (!*ok) continue;
    Candidate c;
    c.Number = is.number;
    c.Title = is.title;
    // The first of p1, p2, p3 found wins, so an issue labelled p3 and p1 ranks as P1.
    for (const char* p : {"p1", "p2", "p3"}) {
      if (hasLabel(is, p)) {
        // Example: "p2" gives "P2".
        c.Priority = std::string("P") + p[1];  // the label in upper case
        break;
      }
    }
    c.Order = is.number;
    cands.push_back(std::move(c));
  }
  return Rank(std::move(cands), limit);
}

Result<ProjectPicks> NextFromProject(const std::vector<Item>& items, const std::vector<Issue>& open,
                                     const std::string& repository, size_t limit) {
  std::unordered_map<int64_t, const Issue*> byNumber;
  // With duplicate numbers, emplace keeps the first issue.
  for (const Issue& is : open) byNumber.emplace(is.number, &is);
  ProjectPicks picks;
  std::string repo = ToLowerASCII(repository);
  for (size_t k = 0; k < items.size(); k++) {
    const Item& it = items[k];
    if (it.content.type != "Issue") continue;
    // Issues of another repository cannot be matched against this repository's open list; they are
    // counted, not ranked.
    if (ToLowerASCII(it.content.repository) != repo) {
      picks.skipped++;
      continue;
    }
    if (!it.status.empty() && it.status != "Todo") continue;
    auto found = byNumber.find(it.content.number);
    // Items whose issue is not in the open list are dropped.
    if (found == byNumber.end()) continue;
    auto ok = Workable(*found->second);
    if (!ok.ok()) return ok.error();
    if (!*ok) continue;
    Candidate c;
    c.Number = found->second->number;
    c.Title = found->second->title;
    c.Priority = it.priority;
    // The item's position in the list as read keeps the board's order among items of equal
    // priority.
    c.Order = static_cast<int64_t>(k);
    picks.candidates.push_back(std::move(c));
  }
  picks.candidates = Rank(std::move(picks.candidates), limit);
  return picks;
}

std::vector<Candidate> Rank(std::vector<Candidate> candidates, size_t limit) {
  // Stable, so candidates with equal rank and order keep their input order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    int ra = PriorityRank(a.Priority), rb = PriorityRank(b.Priority);
    if (ra != rb) return ra < rb;
    return a.Order < b.Order;
  });
  // With fewer candidates than the limit, all are kept.
  if (candidates.size() > limit) candidates.resize(limit);
  return candidates;
}

// Example: number 12, no priority, title "Fix crash" gives "#12 -- Fix crash".
std::string Format(const Candidate& c) {
  // Titles and field values are anyone's text on a public repository.
  return Sprintf("#%d %s %s", c.Number, c.Priority.empty() ? std::string("--") : StripControl(c.Priority),
                 StripControl(c.Title));
}

}  // namespace qiv::tracker
