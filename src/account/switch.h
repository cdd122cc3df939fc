// The flows of `qiv switch`: list, save and import saved accounts, and swap
// which saved account ~/.claude is signed in as, refusing while Claude Code
// runs unless asked to end it. Everything taken from the machine comes in
// through SwitchEnv so the flows can run against fakes.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "account/sessions.h"
#include "base/duration.h"
#include "base/timefmt.h"
#include "home/layout.h"

namespace qiv::account {

struct SwitchEnv {
  home::Layout layout = home::Layout::New("");
  std::string os;                        // "linux", "darwin", "windows"
  std::string configDir;                 // CLAUDE_CONFIG_DIR as read at start
  TimePoint now;                         // the command's start time
  ProcessTable procs;                    // alive, started, terminate
  bool insideClaude = false;             // CLAUDECODE is set
  std::FILE* in = nullptr;               // where the --kill confirmation is read
  std::function<void(Duration)> sleep;   // between polls for ended processes
  std::string_view usage;                // the command's usage text
};

// How long --kill waits for ended processes: kPollLimit sleeps of kPollInterval.
inline constexpr Duration kPollInterval = Duration::Milliseconds(200);
inline constexpr int kPollLimit = 50;

// The operating system this build runs on, by the names SwitchEnv uses.
const char* HostOS();

// Parses the arguments after "switch", applies the refusals and runs the
// subcommand. Returns the exit status (0, 1 refused or failed, 2 malformed).
int RunSwitchIn(const SwitchEnv& env, const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The steps of a swap under --kill, exposed for tests.
// Lists the processes, asks, and reads one answer: only "y" or "yes" accept.
bool confirmKill(const std::vector<Session>& procs, std::FILE* in, std::FILE* out);
// Sends SIGTERM to each and waits for them; returns those found ended and
// the collected failures, one per line.
std::vector<Session> endSessions(const SwitchEnv& env, const std::vector<Session>& procs, Error* err);
// The "claude --resume" lines for the ended sessions (nothing when none).
std::string resumeText(const std::vector<Session>& ended);
// A folder in single quotes for a POSIX shell; one holding control
// characters as "$(printf '...')" with octal escapes, so none is printed.
std::string shellQuote(std::string_view s);

}  // namespace qiv::account
