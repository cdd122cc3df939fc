#include "account/switch.h"

#include "account/vault.h"
#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "home/backup.h"

namespace qiv::account {
namespace {

std::vector<std::string> pidList(const std::vector<Session>& procs) {
  std::vector<std::string> pids;
  for (const auto& p : procs) pids.push_back(std::to_string(p.PID));
  return pids;
}

// Every Claude Code process that runs now: the sessions, then the daemon.
Result<std::vector<Session>> liveClaude(const SwitchEnv& env) {
  AliveTest running = [&env](const Session& s) { return Running(env.procs, s); };
  auto sessions = LiveSessions(env.layout.ClaudeSessions(), running);
  if (!sessions.ok()) return sessions.error();
  auto daemon = LiveDaemon(env.layout.ClaudeDaemonLock(), running);
  if (!daemon.ok()) return daemon.error();
  if (daemon->running) sessions->push_back(daemon->session);
  return sessions;
}

// The signed-in account's live token, captured under its name, after making
// sure the host files agree on whose token it is.
Result<Vault> outgoing(const SwitchEnv& env, const std::vector<Vault>& vaults, const std::string& activeName) {
  Host host = ClaudeHost(env.layout);
  auto live = Capture(host, activeName);
  if (!live.ok()) return live.error();
  auto [owner, found] = TokenOwner(vaults, *live, activeName);
  if (found)
    return Errorf("%s holds the token of %q but %s names %q; restore both from %s before switching", host.Credentials,
                  owner, host.State, activeName, env.layout.BackupRoot());
  return live;
}

SwitchReport failed(Error e) {
  SwitchReport r;
  r.outcome = SwitchOutcome::kFailed;
  r.err = std::move(e);
  return r;
}

SwitchReport switchList(const SwitchEnv& env, const std::vector<Vault>& vaults) {
  auto active = ActiveUUID(env.layout.ClaudeState());
  if (!active.ok()) return failed(active.error());
  SwitchReport r;
  r.outcome = SwitchOutcome::kListed;
  bool activeSaved = false;
  for (const auto& v : vaults) {
    bool isActive = !active->empty() && v.UUID() == *active;
    activeSaved = activeSaved || isActive;
    r.accounts.push_back({v.Name, v.Email(), isActive});
  }
  r.activeUnsaved = !active->empty() && !activeSaved;
  return r;
}

SwitchReport switchSave(const SwitchEnv& env, const std::vector<Vault>& vaults, const std::string& name,
                        const std::string& from) {
  Host host = ClaudeHost(env.layout);
  if (!from.empty()) {
    host = {JoinPath(from, ".credentials.json"), JoinPath(from, ".claude.json")};
    for (const auto& p : {host.Credentials, host.State}) {
      auto st = Stat(p);
      if (!st.ok()) return failed(Errorf("--from %s: %w", from, st.error()));
    }
  }
  auto v = Capture(host, name);
  if (!v.ok()) return failed(v.error());
  if (Error e = Admit(vaults, name, *v)) return failed(e);
  if (Error e = Save(Path(env.layout.AccountVaults(), name), *v)) return failed(e);
  SwitchReport r;
  r.outcome = SwitchOutcome::kSaved;
  r.name = name;
  r.email = v->Email();
  return r;
}

SwitchReport switchTo(const SwitchEnv& env, const std::vector<Vault>& vaults, const std::string& name, bool kill) {
  Host host = ClaudeHost(env.layout);
  std::string folder = env.layout.AccountVaults();
  auto target = Load(Path(folder, name));
  if (!target.ok()) {
    if (IsNotExist(target.error()))
      return failed(
          Errorf("no saved account %q: qiv switch save %s, or qiv switch import %s --from <dir>", name, name, name));
    return failed(target.error());
  }
  auto active = ActiveUUID(host.State);
  if (!active.ok()) return failed(active.error());

  std::string activeName;
  if (!active->empty()) {
    for (const auto& v : vaults) {
      if (v.UUID() == *active) {
        activeName = v.Name;
        break;
      }
    }
    if (activeName.empty())
      return failed(
          Error("the signed-in account was never saved; qiv switch save <name> first, or it is lost on the swap"));
    // Checked now so that a pair of host files that disagree stops the swap
    // before any process is touched.
    if (auto o = outgoing(env, vaults, activeName); !o.ok()) return failed(o.error());
  }
  SwitchReport r;
  r.name = name;
  r.email = target->Email();
  if (target->UUID() == *active) {
    r.outcome = SwitchOutcome::kAlready;
    return r;
  }

  auto procs = liveClaude(env);
  if (!procs.ok()) return failed(procs.error());

  // From the moment processes were ended, the report carries them whatever
  // the swap's outcome.
  auto finish = [&](Error e) {
    r.err = std::move(e);
    r.outcome = r.err ? SwitchOutcome::kFailed : SwitchOutcome::kSwitched;
    return r;
  };

  if (!procs->empty()) {
    if (!kill)
      return failed(
          Errorf("Claude Code is still running (pid %v); exit every session first, the one this runs from "
                 "included — a running session writes its own token back — or rerun as qiv switch %s "
                 "--kill from a plain terminal",
                 pidList(*procs), name));
    if (!env.confirm || !env.confirm(*procs)) {
      r.outcome = SwitchOutcome::kCanceled;
      return r;
    }
    Error endErr;
    r.ended = endSessions(env, *procs, &endErr);
    if (endErr) return finish(Errorf("%w; nothing was swapped", endErr));
    auto again = liveClaude(env);
    if (!again.ok()) return finish(again.error());
    if (!again->empty())
      return finish(Errorf("Claude Code started again while the others were ending (pid %v); nothing was swapped",
                           pidList(*again)));
    auto now = ActiveUUID(host.State);
    if (!now.ok()) return finish(now.error());
    if (*now != *active)
      return finish(Errorf("%s changed account while the sessions were ending; nothing was swapped", host.State));
  }

  if (!activeName.empty()) {
    // Tokens rotate: the live one is the newest, so it goes back to its vault.
    auto o = outgoing(env, vaults, activeName);
    if (!o.ok()) return finish(o.error());
    if (Error e = Save(Path(folder, activeName), *o)) return finish(e);
  }
  auto session = backup::InstallSession(env.layout.BackupRoot(), env.now);
  if (!session.ok()) return finish(session.error());
  for (const auto& file : {host.Credentials, host.State}) {
    backup::SaveResult saved = session->Save(file);
    if (saved.err) return finish(saved.err);
  }
  if (Error e = Apply(host, *target))
    return finish(Errorf("%w (the files before the swap are in %s)", e, session->Dir()));
  return finish(Error());
}

}  // namespace

std::vector<Session> endSessions(const SwitchEnv& env, const std::vector<Session>& procs, Error* err) {
  std::vector<Error> errs;
  for (const auto& p : procs) {
    Error e = env.procs.terminate(p.PID);
    if (e && !Is(e, ErrProcessDone())) errs.push_back(Errorf("cannot end pid %d: %w", p.PID, e));
  }
  std::vector<Session> running, ended;
  for (int sleeps = 0;; sleeps++) {
    running.clear();
    ended.clear();
    for (const auto& p : procs) (Running(env.procs, p) ? running : ended).push_back(p);
    if (running.empty() || sleeps == kPollLimit) break;
    env.sleep(kPollInterval);
  }
  if (!running.empty()) {
    Duration limit = Duration::Nanoseconds(kPollInterval.ns * kPollLimit);
    errs.push_back(Errorf("pid %v still running %s after the signal", pidList(running), limit.String()));
  }
  *err = errs.empty() ? Error() : JoinErrors(errs);
  return ended;
}

SwitchReport Switch(const SwitchEnv& env, const SwitchRequest& req) {
  if (env.os == "darwin")
    return failed(Error("not supported on macOS yet: Claude Code keeps the token in the Keychain, not in a file"));
  if (!env.configDir.empty())
    return failed(
        Errorf("CLAUDE_CONFIG_DIR is set (%s); switch serves the one ~/.claude — unset it first", env.configDir));
  if (req.kill && env.os == "windows")
    return failed(Error("--kill is not supported on Windows yet; exit every Claude Code session, then switch"));
  if (req.kill && env.insideClaude)
    return failed(Error("--kill runs from a plain terminal, not from inside Claude Code (CLAUDECODE is set)"));

  // Runs that write take turns: each then reads the host files and vaults
  // as the one before left them. Listing only reads, and waits for no one.
  FileLock lock;
  if (req.cmd != SwitchCmd::kList) {
    std::string folder = env.layout.AccountVaults();
    if (Error e = MkdirAll(folder, 0700)) return failed(Errorf("cannot create %s: %w", folder, e));
    auto held = FileLock::Acquire(JoinPath(folder, ".switch.lock"), env.lockWaitMs);
    if (!held.ok()) return failed(held.error());
    lock = std::move(*held);
  }

  auto vaults = List(env.layout.AccountVaults());
  if (!vaults.ok()) return failed(vaults.error());
  switch (req.cmd) {
    case SwitchCmd::kList: return switchList(env, *vaults);
    case SwitchCmd::kSave: return switchSave(env, *vaults, req.name, "");
    case SwitchCmd::kImport: return switchSave(env, *vaults, req.name, req.from);
    case SwitchCmd::kSwap: return switchTo(env, *vaults, req.name, req.kill);
  }
  return failed(Error("unknown switch request"));
}

}  // namespace qiv::account
