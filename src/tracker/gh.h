// The one way this program talks to GitHub: the `gh` command-line program,
// behind a small interface so every flow can run against a scripted stand-in.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/process.h"

namespace qiv::tracker {

// What a whole operation may take. No deadline: each gh call still has the
// runner's own limit.
struct Context {
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// What one run of gh gave back: both outputs and, when it did not succeed,
// why (a non-zero exit is an error).
struct GhOutput {
  std::string out;
  std::string err;
  Error error;
};

// Runs gh with an argument list (without the program name).
class Runner {
 public:
  virtual ~Runner() = default;
  virtual GhOutput Run(const Context& ctx, const std::vector<std::string>& args) = 0;
};

// How long one gh call may take before it is abandoned.
constexpr Duration kGhTimeout = Duration::Seconds(60);

// gh is not on PATH; the message says where to get it and to log in.
const Error& ErrGHNotFound();

// The program's runner: the gh found on PATH, run in our working folder with
// both outputs captured, killed (with everything it started) at its deadline.
class GhExec : public Runner {
 public:
  explicit GhExec(Duration timeout = kGhTimeout, ProcessRunner proc = RunProcess);
  GhOutput Run(const Context& ctx, const std::vector<std::string>& args) override;
  Duration timeout() const { return timeout_; }

 private:
  Duration timeout_;
  ProcessRunner proc_;
};

}  // namespace qiv::tracker
