// The two-line status line that Claude Code and Antigravity draw from the
// session payload: a header (directory, git branch, model, account) and a
// line of usage segments (context window, rate limits or quotas, credits).
// Every field is optional; a missing or odd value drops its segment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/process.h"
#include "base/timefmt.h"

namespace qiv::statusline {

struct GitInfo {
  std::string Branch;  // empty when unknown
  bool Dirty = false;  // the working tree has changes
};
using GitProbe = std::function<GitInfo(const std::string& dir)>;

struct Options {
  std::string Home;                      // the user's home, or empty
  TimePoint Now;                         // the current time
  GitProbe Git;                          // none disables it
  std::function<std::string()> Account;  // the signed-in account's name; none when not wanted
  bool Colour = true;                    // false: plain text, no escape sequences (NO_COLOR)
};

// The status line text (two lines, each ending in a line break) and an error
// about the payload; the text is usable even when the error is set.
struct Built {
  std::string text;
  Error err;
};
Built Claude(std::string_view payload, const Options& opts);
Built Antigravity(std::string_view payload, const Options& opts);

// The production git probe: two git runs with a 2-second deadline each.
GitInfo RealGit(const std::string& dir);
// The same through a process runner, so tests can script git.
GitInfo GitWith(const ProcessRunner& run, const std::string& dir);

// The directory as shown: "~" for the home, at most the last few parts.
std::string ShortenDir(std::string_view dir, std::string_view home);
// A reset time relative to now ("1d1h", "1h", "5m", "now"), both in seconds since 1970.
std::string RelativeTime(int64_t t, int64_t now);
// The shortest decimal text of d without an exponent ("3.5", "1000000000000000000000").
std::string FormatNumber(double d);
// s without control characters (below 32, 127, and 128 to 159).
std::string Clean(std::string_view s);
// The NO_COLOR convention: colour is off when the variable is set and not
// empty (`value` is its value, or null when unset).
bool NoColour(const char* value);

}  // namespace qiv::statusline
