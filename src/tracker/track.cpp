/*
 * Runs the `track` command. ParseTrackArgs turns the words after `track` into a checked
 * TrackRequest, or a usage message. TrackOn then picks the project or the issues flavour from the
 * client's configured Kind and runs the subcommand through the matching Client calls. Output is
 * gathered into local buffers and appended only on success.
 */
#include "tracker/track.h"

#include <algorithm>
#include <cstdint>

#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::tracker {
namespace {

// Each subcommand makes one Client call and formats its result. Only "next" writes to `err`, to
// note items it skipped.
Error trackProject(const Context& ctx, Client& c, const TrackRequest& req, std::string& out, std::string& err) {
  std::string target = c.Target();
  if (req.sub == "next") {
    auto picks = c.ProjectNext(ctx);
    if (!picks.ok()) return picks.error();
    out += PrintNext(picks->candidates);
    if (picks->skipped > 0)
      err += Sprintf("qiv track: skipped %d item(s) that are issues of another repository\n", picks->skipped);
    return Error();
  }
  if (req.sub == "idea") {
    auto id = c.ProjectIdea(ctx, req.title);
    if (!id.ok()) return id.error();
    out += Sprintf("idea %q is a draft item on project %s\n", req.title, target);
    return Error();
  }
  if (req.sub == "add") {
    auto added = c.ProjectAdd(ctx, req.number);
    if (!added.ok()) return added.error();
    // `*added` false means the issue was already on the project; both cases succeed.
    out += *added ? Sprintf("#%d added to project %s\n", req.number, target)
                  : Sprintf("#%d is already on project %s\n", req.number, target);
    return Error();
  }
  if (req.sub == "status") {
    if (Error e = c.ProjectStatus(ctx, req.number, req.state)) return e;
    out += Sprintf("#%d is %s on project %s\n", req.number, req.state, target);
    return Error();
  }
  if (req.sub == "check") {
    if (auto setup = c.CheckProject(ctx); !setup.ok()) return setup.error();
    out += Sprintf("project %s is set up: Status and Priority fields present\n", target);
    return Error();
  }
  return Error(Sprintf("no such subcommand %q", req.sub));
}

// Mirrors trackProject for a repository tracked by labels. Nothing here writes notes, so it takes
// no `err`.
Error trackIssues(const Context& ctx, Client& c, const TrackRequest& req, std::string& out) {
  std::string target = c.Target();
  if (req.sub == "next") {
    auto cands = c.IssuesNext(ctx);
    if (!cands.ok()) return cands.error();
    out += PrintNext(*cands);
    return Error();
  }
  if (req.sub == "idea") {
    auto url = c.IssuesIdea(ctx, req.title);
    if (!url.ok()) return url.error();
    out += Sprintf("idea %q is issue %s, labelled idea\n", req.title, StripControl(*url));
    return Error();
  }
  if (req.sub == "add") {
    // Every issue of the repository is already on this tracker: no gh call.
    out += Sprintf("#%d needs no adding: every issue of %s is on this tracker\n", req.number, target);
    return Error();
  }
  if (req.sub == "status") {
    if (Error e = c.IssuesStatus(ctx, req.number, req.state)) return e;
    out += Sprintf("#%d is %s in %s\n", req.number, req.state, target);
    return Error();
  }
  if (req.sub == "check") {
    if (Error e = c.CheckIssues(ctx)) return e;
    out += Sprintf("repo %s is set up: the p1, p2, p3, idea and in-progress labels are present\n", target);
    return Error();
  }
  return Error(Sprintf("no such subcommand %q", req.sub));
}

// The states `status` moves an issue between, in the order they are shown.
const std::vector<std::string>& TrackStates() {
  // Built once. Its order is the order shown in usage messages and the list that `status` checks
  // its state against.
  static const std::vector<std::string> states = {"todo", "in-progress", "done"};
  return states;
}

}  // namespace

// Trace: "#+12" drops "#" and "+" and gives 12. "-3", "#", "", "1a" and "0" all give 0, which
// callers treat as invalid, since only values above 0 count.
int64_t IssueNumber(const std::string& text) {
  std::string_view s = text;
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || negative) return 0;
  int64_t n = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return 0;
    // Checks before multiplying: n*10+d overflows exactly when n > (INT64_MAX-d)/10, so
    // "9223372036854775808" returns 0 instead of wrapping.
    if (n > (INT64_MAX - (ch - '0')) / 10) return 0;
    n = n * 10 + (ch - '0');
  }
  return n;
}

// Every error is a usage message. User-typed words pass through Capped before they are quoted.
Result<TrackRequest> ParseTrackArgs(const std::vector<std::string>& args) {
  if (args.empty()) return Error("names a subcommand: next, idea, add, status, check");
  TrackRequest req;
  req.sub = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (req.sub == "next" || req.sub == "check") {
    if (!rest.empty()) return Error(Sprintf("%s takes no arguments, got %d", req.sub, rest.size()));
    return req;
  }
  if (req.sub == "idea") {
    // Blankness is judged on the trimmed title, but the title is stored as typed.
    if (rest.size() != 1 || TrimSpace(rest[0]).empty())
      return Error(Sprintf("idea takes one non-empty title (quote it), got %d arguments", rest.size()));
    req.title = rest[0];
    return req;
  }
  if (req.sub == "add") {
    if (rest.size() != 1) return Error(Sprintf("add takes one issue number, got %d arguments", rest.size()));
    req.number = IssueNumber(rest[0]);
    if (req.number <= 0) return Error(Sprintf("add: %q is not an issue number", Capped(rest[0])));
    return req;
  }
  if (req.sub == "status") {
    std::string states = Join(TrackStates(), ", ");
    if (rest.size() != 2)
      return Error(Sprintf("status takes an issue number and one of %s, got %d arguments", states, rest.size()));
    req.number = IssueNumber(rest[0]);
    if (req.number <= 0) return Error(Sprintf("status: %q is not an issue number", Capped(rest[0])));
    const auto& known = TrackStates();
    // The state must match one of TrackStates exactly; "Done" is rejected.
    if (std::find(known.begin(), known.end(), rest[1]) == known.end())
      return Error(Sprintf("status: %q is not a state; use one of %s", Capped(rest[1]), states));
    req.state = rest[1];
    return req;
  }
  return Error(Sprintf("no such subcommand %q", Capped(req.sub)));
}

// Writing into local `o` and `e` and appending only after success is what keeps `out` and `err`
// untouched when the request fails partway.
Error TrackOn(const Context& ctx, Client& client, const TrackRequest& req, std::string& out, std::string& err) {
  std::string o, e;
  Error failed =
      client.config().Kind == Kind::kProject ? trackProject(ctx, client, req, o, e) : trackIssues(ctx, client, req, o);
  if (failed) return failed;
  out += o;
  err += e;
  return Error();
}

// Each line comes from Format.
std::string PrintNext(const std::vector<Candidate>& candidates) {
  std::string s;
  for (const Candidate& c : candidates) s += Format(c) + "\n";
  return s;
}

}  // namespace qiv::tracker
