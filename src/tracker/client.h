// The tracker's operations, each a fixed sequence of gh calls. Nothing here
// deletes or archives an item or creates a project, field or label: when
// something is missing, the error prints the gh command that creates it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tracker/config.h"
#include "tracker/gh.h"
#include "tracker/rank.h"
#include "tracker/replies.h"

namespace qiv::tracker {

// Every read stops at this many entries and fails rather than act on a
// truncated list.
constexpr int kReadLimit = 500;
// How many candidates `next` shows.
constexpr size_t kNextLimit = 5;

// A project and its fields, once checked.
struct ProjectSetup {
  Project project;
  std::vector<Field> fields;
};

class Client {
 public:
  Client(Runner& gh, Config cfg) : gh_(gh), cfg_(std::move(cfg)) {}

  const Config& config() const { return cfg_; }
  // "<owner>/<number>" for a project, "<owner>/<repo>" for issues; every
  // message names the tracker by it.
  std::string Target() const;

  Result<Project> ProjectView(const Context& ctx);
  // The project's items matching `query` (all of them for an empty query).
  Result<std::vector<Item>> ProjectItems(const Context& ctx, const std::string& query);
  // The issues of `repository` in `state`.
  Result<std::vector<Issue>> Issues(const Context& ctx, const std::string& repository, const std::string& state);
  // owner/name of the repository the working folder is a clone of.
  Result<std::string> CurrentRepo(const Context& ctx);
  // Succeeds when the tracker exists and this gh login can see it.
  Error Probe(const Context& ctx);
  Result<std::vector<Field>> Fields(const Context& ctx);

  // The project with Status (Todo, In Progress, Done) and Priority (P1, P2, P3)
  // single-select fields, or what is missing and how to fix it.
  Result<ProjectSetup> CheckProject(const Context& ctx);
  // The repository exists and has the p1, p2, p3, idea and in-progress labels.
  Error CheckIssues(const Context& ctx);

  Result<std::vector<Candidate>> IssuesNext(const Context& ctx);
  // Files the idea as an issue labelled idea; returns the new issue's address.
  Result<std::string> IssuesIdea(const Context& ctx, const std::string& title);
  // Moves the issue to todo, in-progress or done.
  Error IssuesStatus(const Context& ctx, int64_t number, const std::string& state);

  Result<ProjectPicks> ProjectNext(const Context& ctx);
  // Records the idea as a draft item; returns its item id.
  Result<std::string> ProjectIdea(const Context& ctx, const std::string& title);
  // Puts issue `number` of the working folder's repository on the project;
  // false when it was there already.
  Result<bool> ProjectAdd(const Context& ctx, int64_t number);
  // Sets the Status of the issue's item to the option of `state`.
  Error ProjectStatus(const Context& ctx, int64_t number, const std::string& state);

 private:
  // Runs gh and returns its standard output, or its failure translated into
  // a message that says what to do.
  Result<std::string> run(const Context& ctx, const std::vector<std::string>& args);
  template <class T>
  Result<T> runJSON(const Context& ctx, const std::vector<std::string>& args, Result<T> (*decode)(std::string_view));
  Result<std::vector<std::string>> labels(const Context& ctx);
  Error requireLabels(const Context& ctx, const std::vector<std::string>& wanted);
  // The project item of issue `number` of `repository`, read from all items.
  // Empty when the project does not hold it.
  Result<std::optional<Item>> findIssueItem(const Context& ctx, const std::string& repository, int64_t number);

  Runner& gh_;
  Config cfg_;
};

// The Status option a state of `track status` moves an issue to; empty for
// a word that is not a state.
std::string StatusOption(const std::string& state);

}  // namespace qiv::tracker
