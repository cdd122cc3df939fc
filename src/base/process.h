// Child processes with captured output, an added environment and a deadline.
// A child that outlives its deadline is killed together with everything it
// started, and the parent never waits on pipes a grandchild keeps open.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace qiv {

struct RunSpec {
  std::vector<std::string> argv;  // argv[0] without a slash is looked up on $PATH
  std::vector<std::string> env;   // "KEY=VALUE" entries added to (or replacing in) the inherited environment
  std::string dir;                // working directory; empty for ours
  std::string stdinData;          // written to the child's standard input, then closed
  Duration timeout;               // zero: no deadline
  bool inheritOutput = false;     // the child writes to our stdout/stderr instead of being captured
  size_t maxOutput = 64u << 20;   // bytes kept of each stream; the rest is read and dropped
  // Called after each piece of standard output with the bytes received so
  // far; returning false kills the child (a download past its size limit).
  std::function<bool(size_t outBytes)> onOutput;
};

struct RunResult {
  bool started = false;   // the program was found and executed
  int exitCode = -1;      // its exit status when it exited normally
  int signal = 0;         // the signal that ended it, else 0
  bool timedOut = false;  // the deadline passed and the child was killed
  std::string out, err;   // captured standard output and error
  // Why it did not succeed: the start failure ("exec: \"gh\": executable file
  // not found in $PATH"), "exit status N", "signal: killed", or empty.
  Error error;
  bool ok() const { return started && exitCode == 0 && !timedOut && signal == 0; }
};

// Runs one child to completion (or to its deadline). Never throws, never hangs
// past the deadline.
RunResult RunProcess(const RunSpec& spec);

// The collaborator type for code that runs children, so tests can script them.
using ProcessRunner = std::function<RunResult(const RunSpec&)>;

// The sentinel carried by a start failure because the program is not on $PATH.
const Error& ErrExecNotFound();
// The full path of an executable named `name` on $PATH (or `name` itself when
// it holds a slash and is executable).
Result<std::string> LookPath(std::string_view name);

}  // namespace qiv
