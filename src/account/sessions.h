// Which Claude Code processes run: the session files Claude Code writes
// under ~/.claude/sessions and its daemon lock, checked against the process
// table, and the process table itself (existence, start token, SIGTERM).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qiv::account {

// One Claude Code process as its session file (or the daemon lock) describes it.
struct Session {
  int64_t PID = 0;
  std::string ID;         // "sessionId"
  std::string Cwd;        // "cwd"
  std::string Name;       // "name"
  std::string Status;     // "status"
  std::string ProcStart;  // "procStart": the start token Claude Code recorded
  bool Daemon = false;
};

// Decides whether the process a session names is still that session.
using AliveTest = std::function<bool(const Session&)>;

// The sessions whose files lie in `folder` and that pass `alive`. A session
// file without a usable pid fails the whole look-up rather than being guessed.
Result<std::vector<Session>> LiveSessions(const std::string& folder, const AliveTest& alive);

struct Daemon {
  Session session;
  bool running = false;
};
// The daemon the lock names, and whether it passes `alive`; a missing lock
// means no daemon.
Result<Daemon> LiveDaemon(const std::string& lockPath, const AliveTest& alive);

// The operating system's view of processes, as collaborators.
struct ProcessTable {
  std::function<bool(int64_t pid)> alive;                          // a process with this id exists
  std::function<std::optional<std::string>(int64_t pid)> started;  // its start token, when known
  std::function<Error(int64_t pid)> terminate;                     // SIGTERM; ErrProcessDone when gone
};

// The running system's table: kill(pid, 0) (zombies count as ended), the
// 22nd field of /proc/<pid>/stat, SIGTERM.
ProcessTable RealProcessTable();
// The error terminate returns for a process that had already finished.
const Error& ErrProcessDone();
// The start token of a /proc/<pid>/stat line: the 20th field after the last
// closing parenthesis; nullopt without one or with fewer fields.
std::optional<std::string> StartToken(std::string_view statLine);

// A session is running when its pid exists and, when both the session and
// the system know a start token, the two agree (a reused pid is not it).
bool Running(const ProcessTable& table, const Session& s);

}  // namespace qiv::account
