// The operations of a tracker made of one repository's issues and labels.
#include "base/strfmt.h"
#include "base/text.h"
#include "tracker/client.h"

namespace qiv::tracker {
namespace {

// What a repository tracker needs: the priority labels, ideas, and work in progress.
const std::vector<std::string>& issueLabels() {
  // The labels that requireLabels checks before IssuesNext; the other operations check only the
  // labels they use.
  static const std::vector<std::string> labels = {"p1", "p2", "p3", "idea", "in-progress"};
  return labels;
}

Error notAState(const std::string& state) {
  return Error(Sprintf("%q is not a state; use todo, in-progress or done", state));
}

}  // namespace

Error Client::CheckIssues(const Context& ctx) {
  // Probe runs first, so a missing or unseen repository is reported before any missing label.
  if (Error e = Probe(ctx)) return e;
  return requireLabels(ctx, issueLabels());
}

Result<std::vector<Candidate>> Client::IssuesNext(const Context& ctx) {
  // The labels are checked first: without them the ranking's label filters could not hold.
  if (Error e = requireLabels(ctx, issueLabels())) return e;
  auto open = Issues(ctx, Target(), "open");
  if (!open.ok()) return open.error();
  return NextFromIssues(*open, kNextLimit);
}

Result<std::string> Client::IssuesIdea(const Context& ctx, const std::string& title) {
  if (Error e = requireLabels(ctx, {"idea"})) return e;
  // The issue's address is read from gh's standard output.
  auto out = run(ctx, {"issue", "create", "-R", Target(), "--title", title, "--label", "idea", "--body", ""});
  if (!out.ok()) return out;
  std::string url(TrimSpace(*out));
  // An empty answer is treated as a failure rather than returning an empty address.
  if (url.empty()) return Error("`gh issue create` answered without the new issue's URL");
  return url;
}

Error Client::IssuesStatus(const Context& ctx, int64_t number, const std::string& state) {
  std::string n = std::to_string(number);
  if (state == "done") {
    // Closing is enough; the in-progress label stays as a record.
    return run(ctx, {"issue", "close", n, "-R", Target()}).error();
  }
  if (state == "todo") {
    if (Error e = requireLabels(ctx, {"in-progress"})) return e;
    // Reads the state first so that reopen runs only for an issue that is not open; the state is
    // compared case-insensitively.
    auto current = runJSON<std::string>(ctx, {"issue", "view", n, "-R", Target(), "--json", "state"}, DecodeState);
    if (!current.ok()) return current.error();
    if (ToLowerASCII(*current) != "open") {
      if (Error e = run(ctx, {"issue", "reopen", n, "-R", Target()}).error()) return e;
    }
    // Runs after any reopen, so a failed reopen leaves the labels as they were.
    return run(ctx, {"issue", "edit", n, "-R", Target(), "--remove-label", "in-progress"}).error();
  }
  if (state == "in-progress") {
    if (Error e = requireLabels(ctx, {"in-progress"})) return e;
    return run(ctx, {"issue", "edit", n, "-R", Target(), "--add-label", "in-progress"}).error();
  }
  // Any other word is rejected without running gh.
  return notAState(state);
}

}  // namespace qiv::tracker
