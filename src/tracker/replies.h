// The JSON replies of gh that the tracker reads back. Members not listed are
// ignored; an absent or null member reads as empty, a member of the wrong
// JSON type fails the decoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qiv::tracker {

struct Project {
  std::string id;
  int64_t number = 0;
  std::string title;
};

struct ItemContent {
  std::string type;  // "Issue" for issues; drafts and pull requests otherwise
  int64_t number = 0;
  std::string repository;  // owner/name
};

// One project item; status and priority are the option names of the
// Status and Priority single-select fields.
struct Item {
  std::string id;
  std::string title;
  std::string status;
  std::string priority;
  ItemContent content;
};

struct ItemList {
  std::vector<Item> items;
  int64_t totalCount = 0;
};

struct Blocker {
  int64_t number = 0;
  std::string state;
};

struct Issue {
  int64_t number = 0;
  std::string title;
  std::string state;  // "OPEN" or another state, compared without regard to case
  std::vector<std::string> labels;
  std::vector<Blocker> blockedBy;  // the nodes gh returned
  int64_t blockedByTotal = 0;      // how many blockers there are in all
  int64_t subIssuesTotal = 0;
  int64_t subIssuesCompleted = 0;
};

struct FieldOption {
  std::string id;
  std::string name;
};

struct Field {
  std::string id;
  std::string name;
  std::string type;  // "ProjectV2SingleSelectField" for single selects
  std::vector<FieldOption> options;
};

// Each reads one reply; the error says which member did not fit.
Result<Project> DecodeProject(std::string_view text);
Result<ItemList> DecodeItemList(std::string_view text);
Result<std::vector<Issue>> DecodeIssues(std::string_view text);
Result<std::vector<Field>> DecodeFields(std::string_view text);
// {"nameWithOwner"} of `repo view`.
Result<std::string> DecodeNameWithOwner(std::string_view text);
// [{"name"}] of `label list`.
Result<std::vector<std::string>> DecodeLabelNames(std::string_view text);
// {"state"} of `issue view`.
Result<std::string> DecodeState(std::string_view text);
// {"id"} of `project item-create`.
Result<std::string> DecodeId(std::string_view text);

}  // namespace qiv::tracker
