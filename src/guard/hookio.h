// The exchange around one hook run: the surface and unit words, the payload
// read from standard input with a deadline, what each host's payload names
// (command, file paths, directory), the project's configuration, the unit's
// check, and the decision written in the shape each host expects.
//
// The guard fails open on its own trouble (no payload, a broken payload, a
// retired unit, a broken .aiguard.json: the call goes through with a note)
// and closed on what it cannot inspect (more paths than it looks at).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/json.h"
#include "base/surface.h"
#include "guard/config.h"
#include "guard/decision.h"

namespace qiv::guard {

using Unit = std::string;

// The live units, "secret" then "danger".
std::span<const std::string_view> Units();

// The paths a payload may name before the guard stops looking.
inline constexpr size_t kPathLimit = 200;
// How long the hook waits for its payload.
inline constexpr Duration kStdinReadTimeout = Duration::Seconds(5);

// The surface a command-line word names, else "unknown surface %q (valid
// names: ...)".
Result<SurfaceKind> ParseSurface(std::string_view name);
// The name when it is a live or retired unit, else "unknown unit %q (valid
// names: secret, danger)".
Result<Unit> ParseUnit(std::string_view name);
// True for "tier" and "workflow".
bool Retired(std::string_view name);

// What one payload yields.
struct input {
  std::vector<std::string> paths;  // in the order found, at most kPathLimit
  std::string command;             // the shell command line, or empty
  std::string dir;                 // where relative paths and .aiguard.json are looked up from
  bool truncated = false;          // more than kPathLimit paths were named
  std::string tool;                // the tool's name as the host gives it ("Bash", "mcp__github__push_files")
  std::string branch;              // a tool's own "branch" input (a host's GitHub tools), or empty
  // A search tool that shows the lines it finds in every file under a folder
  // (Claude's Grep with output_mode "content"): the folder as given ("" for
  // the directory) and the glob that picks its files, if any.
  bool contentSearch = false;
  std::string searchRoot;
  std::string searchGlob;
};

// One unit's check: the decision, and a note for standard error (may be empty).
struct CheckResult {
  Decision decision;
  std::string note;
};
using UnitCheck = CheckResult (*)(const input& in, const Config& cfg);

// The whole effect of one hook run.
struct Output {
  std::string Stdout;
  std::string Stderr;
  int Code = 0;
};

// The decision for one payload, in the surface's shape. Never fails.
Output Run(SurfaceKind surface, std::string_view unit, std::string_view payload, const std::string& fallbackDir);

// Reads the payload into `in`. Errors: "no payload arrived on stdin",
// "cannot read the payload: ...", "the payload is not a JSON object".
Error parse(SurfaceKind surface, std::string_view unit, std::string_view payload, const std::string& fallbackDir,
            input* in);

// The decision (and note) written for a surface.
Output render(SurfaceKind surface, const Decision& d, std::string_view note);

// The most the hook reads from standard input; a larger payload is not read
// at all (nothing is inspected, the call goes through with a note).
inline constexpr size_t kMaxPayload = size_t{64} << 20;

struct Payload {
  std::string data;
  Error err;
  bool tooLarge = false;  // more than kMaxPayload arrived: data is empty
};
// Reads fd to its end, waiting at most `timeout` in all. When the deadline
// passes first the result is no bytes and "stdin still open after 5s"; the
// process is never held up by the unfinished read.
Payload readPayload(int fd, Duration timeout);

}  // namespace qiv::guard
