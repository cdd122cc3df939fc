/*
 * Runs gh as a child process: finds it on PATH, shortens the time limit to the caller's deadline,
 * and turns a timeout, a failed start or a missing program into errors. The not-found error is one
 * shared sentinel, so callers can test for it by identity.
 */
#include "tracker/gh.h"

#include <utility>

#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::tracker {

const Error& ErrGHNotFound() {
  static const Error e = Error::Sentinel(
      "gh, the GitHub command-line program, is not on PATH; install it (https://cli.github.com) and then run "
      "`gh auth login`");
  return e;
}

GhExec::GhExec(Duration timeout, ProcessRunner proc) : timeout_(timeout), proc_(std::move(proc)) {}

GhOutput GhExec::Run(const Context& ctx, const std::vector<std::string>& args) {
  auto path = LookPath("gh");
  if (!path.ok()) return {"", "", ErrGHNotFound()};

  // The caller's deadline can only shorten the call, never lengthen it.
  Duration limit = timeout_;
  if (ctx.deadline) {
    auto left = Duration::From(*ctx.deadline - std::chrono::steady_clock::now());
    // Example: timeout 60s and 20s left gives a 20s limit; a deadline already passed gives 1ns, so
    // the limit stays positive and the run ends almost at once.
    if (left < limit) limit = left.ns > 0 ? left : Duration::Nanoseconds(1);
  }

  RunSpec spec;
  spec.argv.reserve(args.size() + 1);
  spec.argv.push_back(*path);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.timeout = limit;
  RunResult res = proc_(spec);

  if (res.timedOut)
    return {
        "", "",
        Error(Sprintf("gh did not answer within %v (%s)", limit, StripControlKeepLines(Capped(TrimSpace(res.err)))))};
  if (!res.started) {
    // gh vanished between the lookup and the start.
    if (Is(res.error, ErrExecNotFound())) return {"", "", ErrGHNotFound()};
    // Falls back to a generic message when the runner gave no error.
    return {"", "", res.error ? res.error : Error("gh could not be started")};
  }
  // Once gh ran, a non-zero exit arrives in res.error beside both outputs.
  return {std::move(res.out), std::move(res.err), res.error};
}

}  // namespace qiv::tracker
