#include "account/switch.h"

#include "account/vault.h"
#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "home/backup.h"

namespace qiv::account {
namespace {

void put(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// A failure after parsing: exit 1 with "qiv switch: <error>".
int fail(std::FILE* err, const Error& e) {
  put(err, Sprintf("qiv switch: %v\n", e));
  return 1;
}

int usageError(const SwitchEnv& env, std::FILE* err, const std::string& msg) {
  put(err, "qiv switch: " + msg + "\n\n" + std::string(env.usage));
  return 2;
}

std::vector<std::string> pidList(const std::vector<Session>& procs) {
  std::vector<std::string> pids;
  for (const auto& p : procs) pids.push_back(std::to_string(p.PID));
  return pids;
}

Error joinLines(const std::vector<Error>& errs) {
  std::string msg;
  for (const auto& e : errs) {
    if (!msg.empty()) msg += "\n";
    msg += e.message();
  }
  return Error::Wrap(msg, errs.front());
}

// A session id is normally a UUID and is shown as it is; anything a shell
// would read differently is quoted so the printed line resumes that id.
std::string shellWord(const std::string& s) {
  bool plain = !s.empty();
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    plain = plain && ok;
  }
  return plain ? s : shellQuote(s);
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

int switchList(const SwitchEnv& env, const std::vector<Vault>& vaults, std::FILE* out, std::FILE* err) {
  auto active = ActiveUUID(env.layout.ClaudeState());
  if (!active.ok()) return fail(err, active.error());
  std::string text;
  bool activeSaved = false;
  for (const auto& v : vaults) {
    bool isActive = !active->empty() && v.UUID() == *active;
    activeSaved = activeSaved || isActive;
    text += Sprintf("%s %s  %s\n", isActive ? "*" : " ", v.Name, v.Email());
  }
  if (!active->empty() && !activeSaved) text += "* (signed-in account not saved: qiv switch save <name>)\n";
  if (vaults.empty() && active->empty()) text += "no saved accounts: qiv switch save <name>\n";
  put(out, text);
  return 0;
}

int switchSave(const SwitchEnv& env, const std::vector<Vault>& vaults, const std::string& name,
               const std::string& from, std::FILE* out, std::FILE* err) {
  Host host = ClaudeHost(env.layout);
  if (!from.empty()) {
    host = {JoinPath(from, ".credentials.json"), JoinPath(from, ".claude.json")};
    for (const auto& p : {host.Credentials, host.State}) {
      auto st = Stat(p);
      if (!st.ok()) return fail(err, Errorf("--from %s: %w", from, st.error()));
    }
  }
  auto v = Capture(host, name);
  if (!v.ok()) return fail(err, v.error());
  if (Error e = Admit(vaults, name, *v)) return fail(err, e);
  if (Error e = Save(Path(env.layout.AccountVaults(), name), *v)) return fail(err, e);
  put(out, Sprintf("saved %s (%s)\n", name, v->Email()));
  return 0;
}

int switchTo(const SwitchEnv& env, const std::vector<Vault>& vaults, const std::string& name, bool kill,
             std::FILE* out, std::FILE* err) {
  Host host = ClaudeHost(env.layout);
  std::string folder = env.layout.AccountVaults();
  auto target = Load(Path(folder, name));
  if (!target.ok()) {
    if (IsNotExist(target.error()))
      return fail(err, Errorf("no saved account %q: qiv switch save %s, or qiv switch import %s --from <dir>", name,
                              name, name));
    return fail(err, target.error());
  }
  auto active = ActiveUUID(host.State);
  if (!active.ok()) return fail(err, active.error());

  std::string activeName;
  if (!active->empty()) {
    for (const auto& v : vaults) {
      if (v.UUID() == *active) {
        activeName = v.Name;
        break;
      }
    }
    if (activeName.empty())
      return fail(err,
                  Error("the signed-in account was never saved; qiv switch save <name> first, or it is lost on the swap"));
    // Checked now so that a pair of host files that disagree stops the swap
    // before any process is touched.
    if (auto o = outgoing(env, vaults, activeName); !o.ok()) return fail(err, o.error());
  }
  if (target->UUID() == *active) {
    put(out, Sprintf("already signed in as %s (%s)\n", name, target->Email()));
    return 0;
  }

  auto procs = liveClaude(env);
  if (!procs.ok()) return fail(err, procs.error());

  // From the moment processes were ended, their resume lines follow whatever
  // the swap's outcome.
  std::vector<Session> ended;
  auto finish = [&](const Error& e) {
    int code = 0;
    if (e) code = fail(err, e);
    put(out, resumeText(ended));
    return code;
  };

  if (!procs->empty()) {
    if (!kill)
      return fail(err, Errorf("Claude Code is still running (pid %v); exit every session first, the one this runs from "
                              "included — a running session writes its own token back — or rerun as qiv switch %s "
                              "--kill from a plain terminal",
                              pidList(*procs), name));
    if (!confirmKill(*procs, env.in, out)) {
      put(out, "canceled — nothing touched.\n");
      return 1;
    }
    Error endErr;
    ended = endSessions(env, *procs, &endErr);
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
    backup::SaveResult r = session->Save(file);
    if (r.err) return finish(r.err);
  }
  if (Error e = Apply(host, *target)) return finish(Errorf("%w (the files before the swap are in %s)", e, session->Dir()));
  put(out, Sprintf("switched to %s (%s)\n", name, target->Email()));
  return finish(Error());
}

}  // namespace

const char* HostOS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::string shellQuote(std::string_view s) {
  bool control = false;
  for (size_t i = 0; i < s.size() && !control;) {
    Rune r = DecodeRune(s, i);
    control = IsControlRune(r.cp) || (r.cp == kRuneError && r.width == 1);
    i += r.width;
  }
  if (!control) {
    std::string out = "'";
    for (char c : s) {
      if (c == '\'') out += "'\\''";
      else out += c;
    }
    return out + "'";
  }
  // Printed as it is, a control character would act on the terminal; such a
  // name is spelled with printf's octal escapes, which every POSIX shell
  // reads back byte for byte (dash has no $'...'), but for line feeds at the
  // very end, which command substitution drops. Bytes that are not UTF-8 are
  // spelled the same way.
  std::string fmt;
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (IsControlRune(r.cp) || (r.cp == kRuneError && r.width == 1)) {
      for (size_t k = 0; k < r.width; k++) {
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        fmt += '\\';
        fmt += static_cast<char>('0' + (b >> 6));
        fmt += static_cast<char>('0' + ((b >> 3) & 7));
        fmt += static_cast<char>('0' + (b & 7));
      }
    } else {
      for (char c : s.substr(i, r.width)) {
        if (c == '\'') fmt += "'\\''";
        else if (c == '\\') fmt += "\\\\";
        else if (c == '%') fmt += "%%";
        else fmt += c;
      }
    }
    i += r.width;
  }
  return "\"$(printf '" + fmt + "')\"";
}

bool confirmKill(const std::vector<Session>& procs, std::FILE* in, std::FILE* out) {
  std::string text = "--kill ends these Claude Code processes:\n";
  for (const auto& p : procs) {
    text += Sprintf("  pid %d", p.PID);
    // Session files are written by whatever ran: shown without control characters.
    if (!p.Name.empty()) text += Sprintf("  %s", StripControl(p.Name));
    if (!p.Status.empty()) text += Sprintf("  (%s)", StripControl(p.Status));
    if (!p.Cwd.empty()) text += Sprintf("  %s", StripControl(p.Cwd));
    text += "\n";
  }
  text += "End them and switch? [y/N]: ";
  put(out, text);
  std::string line;
  if (in) {
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
  }
  put(out, "\n");
  std::string answer = ToLowerASCII(TrimSpace(line));
  return answer == "y" || answer == "yes";
}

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
  *err = errs.empty() ? Error() : joinLines(errs);
  return ended;
}

std::string resumeText(const std::vector<Session>& ended) {
  std::string lines;
  for (const auto& p : ended) {
    if (p.Daemon) continue;
    if (!p.ID.empty() && !p.Cwd.empty()) lines += Sprintf("  cd %s && claude --resume %s\n", shellQuote(p.Cwd), shellWord(p.ID));
    else if (!p.ID.empty()) lines += "  claude --resume " + shellWord(p.ID) + "\n";
    else lines += Sprintf("  pid %d ended; its session file named no session id\n", p.PID);
  }
  return lines.empty() ? "" : "resume the ended sessions:\n" + lines;
}

int RunSwitchIn(const SwitchEnv& env, const std::vector<std::string>& argsIn, std::FILE* out, std::FILE* err) {
  std::vector<std::string> args = argsIn;
  bool kill = false;
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == "--kill") {
      kill = true;
      args.erase(it);
      break;
    }
  }

  enum { kList, kSave, kImport, kSwap } cmd;
  std::string name, from;
  auto isSub = [](const std::string& a) { return a == "list" || a == "save" || a == "import"; };
  if (args.empty() || (args.size() == 1 && args[0] == "list")) {
    cmd = kList;
  } else if (args[0] == "save" && args.size() == 2) {
    cmd = kSave;
    name = args[1];
  } else if (args[0] == "import" && args.size() == 4 && args[2] == "--from") {
    cmd = kImport;
    name = args[1];
    from = args[3];
    if (!IsAbsPath(from)) return usageError(env, err, Sprintf("--from %s: must be an absolute path", from));
  } else if (isSub(args[0])) {
    return usageError(env, err, Sprintf("%s takes different arguments", args[0]));
  } else if (args.size() > 1) {
    return usageError(env, err, "takes one account name");
  } else {
    cmd = kSwap;
    name = args[0];
  }
  if (cmd != kList) {
    if (Error e = CheckName(name)) return usageError(env, err, e.message());
    if (isSub(name)) return usageError(env, err, Sprintf("%q names a subcommand, not an account", name));
  }
  if (kill && cmd != kSwap) return usageError(env, err, "--kill goes with qiv switch <name> only");

  if (env.os == "darwin")
    return fail(err, Error("not supported on macOS yet: Claude Code keeps the token in the Keychain, not in a file"));
  if (!env.configDir.empty())
    return fail(err, Errorf("CLAUDE_CONFIG_DIR is set (%s); switch serves the one ~/.claude — unset it first",
                            env.configDir));
  if (kill && env.os == "windows")
    return fail(err, Error("--kill is not supported on Windows yet; exit every Claude Code session, then switch"));
  if (kill && env.insideClaude)
    return fail(err, Error("--kill runs from a plain terminal, not from inside Claude Code (CLAUDECODE is set)"));

  auto vaults = List(env.layout.AccountVaults());
  if (!vaults.ok()) return fail(err, vaults.error());
  switch (cmd) {
    case kList: return switchList(env, *vaults, out, err);
    case kSave: return switchSave(env, *vaults, name, "", out, err);
    case kImport: return switchSave(env, *vaults, name, from, out, err);
    case kSwap: return switchTo(env, *vaults, name, kill, out, err);
  }
  return 1;
}

}  // namespace qiv::account
