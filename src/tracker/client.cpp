/*
 * Runs the gh command-line tool for one configured tracker, either a project (owner and number) or
 * a repository (owner and repo), and turns its replies into typed results. Every call goes through
 * run, which returns gh's output or an error built from gh's error text. runJSON adds a decode
 * step, and the public readers build gh's argument list from the config and check the decoded
 * reply. Readers of a bounded list fail rather than return a cut-short list, so callers never act
 * on part of a project or repository. Text from gh or GitHub is capped and stripped of control
 * characters before a message shows it.
 */
#include "tracker/client.h"

#include <algorithm>

#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::tracker {
namespace {

// The call as a message shows it: an argument can be a long title.
std::string argsText(const std::vector<std::string>& args) { return StripControl(Capped(Join(args, " "))); }
// Wraps the call as a message quotes it; for example, args {"repo", "view"} give "`gh repo view`".
std::string cmdText(const std::vector<std::string>& args) { return "`gh " + argsText(args) + "`"; }

}  // namespace

std::string Client::Target() const {
  // A project is named by owner and number, so owner "team" and number 7 give "team/7"; any other
  // kind is named owner/repo.
  if (cfg_.Kind == Kind::kProject) return Sprintf("%s/%d", cfg_.Owner, cfg_.Number);
  return cfg_.Owner + "/" + cfg_.Repo;
}

Result<std::string> Client::run(const Context& ctx, const std::vector<std::string>& args) {
  GhOutput o = gh_.Run(ctx, args);
  if (!o.error) return std::move(o.out);
  // A missing gh comes back unchanged so callers can still test it with Is; wrapping it in a new
  // message would lose that.
  if (Is(o.error, ErrGHNotFound())) return o.error;
  // gh's error output is GitHub's text (an issue body, a title): shown in
  // part, and never with a terminal's control characters.
  std::string msg = StripControlKeepLines(Capped(TrimSpace(o.err)));
  // When gh wrote nothing to its error output, the run's own error message is shown instead.
  if (msg.empty()) msg = o.error.message();
  std::string cmd = cmdText(args);
  // gh's own words, matched to the fix that usually works.
  if (Contains(msg, "missing required scopes"))
    return Error(Sprintf("%s: the gh login lacks a scope (%s); run `gh auth refresh -s project` and retry", cmd, msg));
  // The checks run in order and the first phrase found picks the message, so a text holding two
  // phrases gets the earlier one.
  if (Contains(msg, "Could not resolve to a ProjectV2"))
    return Error(Sprintf("project %s does not exist, or this gh login cannot see it (%s)", Target(), msg));
  if (Contains(msg, "unknown owner type"))
    return Error(Sprintf(
        "%s: owner %q of %s was not found, or gh is not logged in — check the Tracker: line and `gh auth status` (%s)",
        cmd, cfg_.Owner, Target(), msg));
  if (Contains(msg, "Could not resolve to a Repository"))
    return Error(Sprintf("%s: the repository does not exist, or this gh login cannot see it (%s)", cmd, msg));
  if (Contains(msg, "resource not found"))
    return Error(Sprintf("%s: GitHub has no such issue, or this gh login cannot see it (%s)", cmd, msg));
  if (Contains(msg, "not a git repository") || Contains(msg, "no git remotes"))
    return Error(
        Sprintf("%s: run qiv track inside a clone of the GitHub repo whose issues the tracker holds (%s)", cmd, msg));
  // No known phrase matched, so the message gives the command and gh's text as they are.
  return Error(Sprintf("%s failed: %s", cmd, msg));
}

template <class T>
Result<T> Client::runJSON(const Context& ctx, const std::vector<std::string>& args,
                          Result<T> (*decode)(std::string_view)) {
  auto out = run(ctx, args);
  if (!out.ok()) return out.error();
  auto v = decode(*out);
  if (!v.ok())
    return Errorf("could not read the reply of `gh %s` (%v)", argsText(args),
                  StripControl(Capped(v.error().message())));
  return v;
}

// The other operation files decode these replies too.
template Result<std::string> Client::runJSON<std::string>(const Context&, const std::vector<std::string>&,
                                                          Result<std::string> (*)(std::string_view));

Result<Project> Client::ProjectView(const Context& ctx) {
  auto p = runJSON<Project>(
      ctx, {"project", "view", std::to_string(cfg_.Number), "--owner", cfg_.Owner, "--format", "json"}, DecodeProject);
  if (!p.ok()) return p;
  // A reply that decodes but carries no id is refused here, so every caller of a successful
  // ProjectView gets a non-empty id.
  if (p->id.empty()) return Error(Sprintf("`gh project view` answered for %s without a project id", Target()));
  return p;
}

Result<std::vector<Item>> Client::ProjectItems(const Context& ctx, const std::string& query) {
  std::vector<std::string> args = {"project", "item-list", std::to_string(cfg_.Number),
                                   "--owner", cfg_.Owner,  "--format",
                                   "json",    "--limit",   std::to_string(kReadLimit)};
  if (!query.empty()) {
    args.push_back("--query");
    args.push_back(query);
  }
  auto list = runJSON<ItemList>(ctx, args, DecodeItemList);
  if (!list.ok()) return list.error();
  // totalCount counts every match, while items holds only what one read returned. For example, 120
  // matches with 100 items read means the limit cut the list, and the whole read fails.
  if (static_cast<int64_t>(list->items.size()) < list->totalCount)
    return Error(
        Sprintf("project %s holds %d items matching %q, more than the %d one read takes; archive finished "
                "items on the project so the rest fit",
                Target(), list->totalCount, query, kReadLimit));
  return std::move(list->items);
}

Result<std::vector<Issue>> Client::Issues(const Context& ctx, const std::string& repository, const std::string& state) {
  auto issues = runJSON<std::vector<Issue>>(
      ctx,
      {"issue", "list", "-R", repository, "--state", state, "--limit", std::to_string(kReadLimit), "--json",
       "number,title,state,labels,blockedBy,subIssuesSummary"},
      DecodeIssues);
  if (!issues.ok()) return issues;
  // The issue list carries no total, so reaching the limit is taken as a possible cut. A
  // repository with exactly kReadLimit issues in that state also fails.
  if (issues->size() >= static_cast<size_t>(kReadLimit))
    return Error(
        Sprintf("%s has %d or more %s issues, as many as the %d one read takes; close or narrow them so the "
                "list fits",
                repository, kReadLimit, state, kReadLimit));
  return issues;
}

Result<std::string> Client::CurrentRepo(const Context& ctx) {
  auto name = runJSON<std::string>(ctx, {"repo", "view", "--json", "nameWithOwner"}, DecodeNameWithOwner);
  if (!name.ok()) return name;
  if (name->empty()) return Error("`gh repo view` named no repository for the working directory");
  return name;
}

Error Client::Probe(const Context& ctx) {
  // For a project, reading its view shows whether it exists and is visible. For a repository, gh's
  // output is thrown away and only the error counts.
  if (cfg_.Kind == Kind::kProject) return ProjectView(ctx).error();
  return run(ctx, {"repo", "view", Target(), "--json", "nameWithOwner"}).error();
}

Result<std::vector<std::string>> Client::labels(const Context& ctx) {
  auto names = runJSON<std::vector<std::string>>(
      ctx, {"label", "list", "-R", Target(), "--limit", std::to_string(kReadLimit), "--json", "name"},
      DecodeLabelNames);
  if (!names.ok()) return names;
  // As with issues, a label list that reaches the limit may be cut short, so it is refused.
  if (names->size() >= static_cast<size_t>(kReadLimit))
    return Error(
        Sprintf("%s has %d or more labels, as many as the %d one read takes", Target(), kReadLimit, kReadLimit));
  return names;
}

Error Client::requireLabels(const Context& ctx, const std::vector<std::string>& wanted) {
  auto have = labels(ctx);
  if (!have.ok()) return have.error();
  std::vector<std::string> missing, fixes;
  for (const auto& w : wanted) {
    // Labels match by exact name. Each missing label gets its own create command in the message.
    if (std::find(have->begin(), have->end(), w) != have->end()) continue;
    missing.push_back(w);
    fixes.push_back(Sprintf("`gh label create %s -R %s`", w, Target()));
  }
  if (missing.empty()) return Error();
  // One missing label gets a singular message; several are joined with commas in the order wanted
  // lists them.
  if (missing.size() == 1)
    return Error(Sprintf("%s lacks label %s; create it with %s", Target(), missing[0], fixes[0]));
  return Error(Sprintf("%s lacks labels %s; create them with %s", Target(), Join(missing, ", "), Join(fixes, ", ")));
}

Result<std::vector<Field>> Client::Fields(const Context& ctx) {
  return runJSON<std::vector<Field>>(
      ctx, {"project", "field-list", std::to_string(cfg_.Number), "--owner", cfg_.Owner, "--format", "json"},
      DecodeFields);
}

}  // namespace qiv::tracker
