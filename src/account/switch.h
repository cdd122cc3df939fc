// The flows of `qiv switch`: list, save and import saved accounts, and swap
// which saved account ~/.claude is signed in as, refusing while Claude Code
// runs unless asked to end it. Everything taken from the machine comes in
// through SwitchEnv so the flows can run against fakes; what happened comes
// back as a SwitchReport for the command to print.
#pragma once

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
  std::string os;             // OSName() (base/platform.h): "linux", "darwin", ...
  std::string configDir;      // CLAUDE_CONFIG_DIR as read at start
  TimePoint now;              // the command's start time
  ProcessTable procs;         // alive, started, terminate
  bool insideClaude = false;  // CLAUDECODE is set
  // Asked before --kill ends the listed processes; true goes ahead.
  std::function<bool(const std::vector<Session>&)> confirm;
  std::function<void(Duration)> sleep;  // between polls for ended processes
  int lockWaitMs = 30000;               // how long a run waits for another one to finish
};

enum class SwitchCmd { kList, kSave, kImport, kSwap };

// A parsed call.
struct SwitchRequest {
  SwitchCmd cmd = SwitchCmd::kList;
  std::string name;   // save, import, swap
  std::string from;   // import: the other Claude config folder (absolute)
  bool kill = false;  // swap: end running Claude Code processes first
};

struct ListedAccount {
  std::string name, email;
  bool active = false;  // the account ~/.claude is signed in as
};

enum class SwitchOutcome {
  kListed,    // accounts, activeUnsaved
  kSaved,     // name, email
  kAlready,   // name, email: already signed in as that account, nothing written
  kSwitched,  // name, email
  kCanceled,  // the --kill confirmation was refused; nothing touched
  kFailed,    // err
};

struct SwitchReport {
  SwitchOutcome outcome = SwitchOutcome::kFailed;
  std::vector<ListedAccount> accounts;
  bool activeUnsaved = false;  // signed in as an account that no vault holds
  std::string name, email;
  // Processes that --kill ended: their resume lines follow any outcome.
  std::vector<Session> ended;
  Error err;
};

// How long --kill waits for ended processes: kPollLimit sleeps of kPollInterval.
inline constexpr Duration kPollInterval = Duration::Milliseconds(200);
inline constexpr int kPollLimit = 50;

// Applies the refusals and runs the request. The runs that write (save,
// import, swap) take turns through a lock in the vault folder, so two at
// once never leave one account's token under the other's name.
SwitchReport Switch(const SwitchEnv& env, const SwitchRequest& req);

// Sends SIGTERM to each and waits for them; returns those found ended and
// the collected failures, one per line.
std::vector<Session> endSessions(const SwitchEnv& env, const std::vector<Session>& procs, Error* err);

}  // namespace qiv::account
