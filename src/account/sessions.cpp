#include "account/sessions.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "base/files.h"
#include "base/jsonscan.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::account {
namespace {

// Session files and the daemon lock are a few hundred bytes.
constexpr size_t kMaxSessionFile = 1 << 20;

// Decodes a session file or the daemon lock. False when the text is not an
// object or a member read has the wrong type; callers then refuse, since a
// session that cannot be read cannot be told apart from a running one.
bool decodeSession(std::string_view text, Session& s) {
  auto members = jsonscan::Members(text);
  if (!members.ok()) return false;
  if (const auto* m = jsonscan::Find(*members, "pid"); m && !jsonscan::IsNull(m->raw)) {
    auto n = jsonscan::Integer(m->raw);
    if (!n) return false;
    s.PID = *n;
  }
  struct {
    const char* key;
    std::string* into;
  } texts[] = {{"sessionId", &s.ID}, {"cwd", &s.Cwd}, {"name", &s.Name}, {"status", &s.Status}};
  for (auto& t : texts) {
    const auto* m = jsonscan::Find(*members, t.key);
    if (!m || jsonscan::IsNull(m->raw)) continue;
    auto v = jsonscan::String(m->raw);
    if (!v) return false;
    *t.into = *v;
  }
  if (const auto* m = jsonscan::Find(*members, "procStart"); m && !jsonscan::IsNull(m->raw)) {
    // Recorded as text or as a plain number; either way it is compared as text.
    if (auto v = jsonscan::String(m->raw)) {
      s.ProcStart = *v;
    } else if (jsonscan::Integer(m->raw)) {
      s.ProcStart = std::string(TrimSpace(m->raw));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<std::vector<Session>> LiveSessions(const std::string& folder, const AliveTest& alive) {
  std::vector<Session> out;
  auto names = ListDir(folder);
  if (!names.ok()) {
    if (IsNotExist(names.error())) return out;
    return Errorf("cannot read %s: %w", folder, names.error());
  }
  for (const auto& n : *names) {
    if (!HasSuffix(n, ".json")) continue;
    std::string path = JoinPath(folder, n);
    auto st = Lstat(path);
    if (!st.ok() || !S_ISREG(st->st_mode)) continue;
    auto data = ReadRegularFile(path, kMaxSessionFile, nullptr, true);
    if (!data.ok()) return Errorf("cannot read %s: %w", path, data.error());
    Session s;
    if (!decodeSession(*data, s) || s.PID < 1)
      return Errorf("cannot tell whether %s is a running session (no pid)", path);
    if (alive(s)) out.push_back(std::move(s));
  }
  return out;
}

Result<Daemon> LiveDaemon(const std::string& lockPath, const AliveTest& alive) {
  Daemon d;
  auto data = ReadRegularFile(lockPath, kMaxSessionFile);
  if (!data.ok()) {
    if (IsNotExist(data.error())) return d;
    return Errorf("cannot read %s: %w", lockPath, data.error());
  }
  Session s;
  if (!decodeSession(*data, s) || s.PID < 1)
    return Errorf("cannot tell whether %s names a running daemon (no pid)", lockPath);
  d.session.PID = s.PID;
  d.session.ProcStart = s.ProcStart;
  d.session.Name = "daemon";
  d.session.Daemon = true;
  d.running = alive(d.session);
  return d;
}

const Error& ErrProcessDone() {
  static const Error e = Error::Sentinel("process already finished");
  return e;
}

std::optional<std::string> StartToken(std::string_view statLine) {
  size_t close = statLine.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  auto fields = Fields(statLine.substr(close + 1));
  if (fields.size() < 20) return std::nullopt;
  return std::string(fields[19]);
}

ProcessTable RealProcessTable() {
  ProcessTable t;
  auto statLine = [](int64_t pid) -> std::optional<std::string> {
    auto data = ReadFile(Sprintf("/proc/%d/stat", pid));
    if (!data.ok()) return std::nullopt;
    return *data;
  };
  t.alive = [statLine](int64_t pid) {
    if (pid < 1 || pid > INT_MAX) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // A zombie has ended; it only waits for its parent to collect it.
    if (auto line = statLine(pid)) {
      size_t close = line->rfind(')');
      if (close != std::string::npos) {
        auto fields = Fields(std::string_view(*line).substr(close + 1));
        if (!fields.empty() && (fields[0] == "Z" || fields[0] == "X")) return false;
      }
    }
    return true;
  };
  t.started = [statLine](int64_t pid) -> std::optional<std::string> {
    if (pid < 1 || pid > INT_MAX) return std::nullopt;
    auto line = statLine(pid);
    return line ? StartToken(*line) : std::nullopt;
  };
  t.terminate = [](int64_t pid) -> Error {
    if (pid < 1 || pid > INT_MAX) return Error::Wrap("process already finished", ErrProcessDone());
    if (::kill(static_cast<pid_t>(pid), SIGTERM) == 0) return Error();
    if (errno == ESRCH) return Error::Wrap("process already finished", ErrProcessDone());
    return Error::Errno(ErrnoText(errno), errno);
  };
  return t;
}

bool Running(const ProcessTable& table, const Session& s) {
  if (!table.alive(s.PID)) return false;
  if (s.ProcStart.empty()) return true;
  auto now = table.started(s.PID);
  return !now || *now == s.ProcStart;
}

}  // namespace qiv::account
