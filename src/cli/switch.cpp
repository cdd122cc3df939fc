#include "cli/switch.h"

#include <cstdlib>
#include <thread>

#include "account/vault.h"
#include "base/files.h"
#include "base/platform.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "cli/handlers.h"
#include "cli/usage.h"
#include "home/layout.h"

namespace qiv::cli {

namespace {
// Defined further down, beside the code they belong to.
std::string ShellQuote(std::string_view s);
}  // namespace
namespace {

// Written and flushed at once: the --kill prompt must show before the read.
void put(std::FILE* f, std::string_view text) {
  Write(f, text);
  std::fflush(f);
}

int usageError(std::FILE* err, const std::string& msg) {
  put(err, "qiv switch: " + msg + "\n\n" + std::string(kSwitchUsage));
  return 2;
}

// A session id is normally a UUID and is shown as it is; anything a shell
// would read differently is quoted so the printed line resumes that id.
std::string shellWord(const std::string& s) {
  bool plain = !s.empty();
  for (char c : s) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    plain = plain && ok;
  }
  return plain ? s : ShellQuote(s);
}

// The request, or the usage message of a malformed call.
Result<account::SwitchRequest> parse(const Args& argsIn) {
  using account::SwitchCmd;
  Args args = argsIn;
  account::SwitchRequest req;
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == "--kill") {
      req.kill = true;
      args.erase(it);
      break;
    }
  }
  auto isSub = [](const std::string& a) { return a == "list" || a == "save" || a == "import"; };
  if (args.empty() || (args.size() == 1 && args[0] == "list")) {
    req.cmd = SwitchCmd::kList;
  } else if (args[0] == "save" && args.size() == 2) {
    req.cmd = SwitchCmd::kSave;
    req.name = args[1];
  } else if (args[0] == "import" && args.size() == 4 && args[2] == "--from") {
    req.cmd = SwitchCmd::kImport;
    req.name = args[1];
    req.from = args[3];
    if (!IsAbsPath(req.from)) return Errorf("--from %s: must be an absolute path", req.from);
  } else if (isSub(args[0])) {
    return Errorf("%s takes different arguments", args[0]);
  } else if (args.size() > 1) {
    return Error("takes one account name");
  } else {
    req.cmd = SwitchCmd::kSwap;
    req.name = args[0];
  }
  if (req.cmd != SwitchCmd::kList) {
    if (Error e = account::CheckName(req.name)) return e;
    if (isSub(req.name)) return Errorf("%q names a subcommand, not an account", req.name);
  }
  if (req.kill && req.cmd != SwitchCmd::kSwap) return Error("--kill goes with qiv switch <name> only");
  return req;
}

// A folder in single quotes for a POSIX shell; one holding control
// characters as "$(printf '...')" with octal escapes, so none is printed.
std::string ShellQuote(std::string_view s) {
  bool control = false;
  for (size_t i = 0; i < s.size() && !control;) {
    Rune r = DecodeRune(s, i);
    control = IsControlRune(r.cp) || (r.cp == kRuneError && r.width == 1);
    i += r.width;
  }
  if (!control) return ShellSingleQuote(s);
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
        if (c == '\'')
          fmt += "'\\''";
        else if (c == '\\')
          fmt += "\\\\";
        else if (c == '%')
          fmt += "%%";
        else
          fmt += c;
      }
    }
    i += r.width;
  }
  return "\"$(printf '" + fmt + "')\"";
}

// Lists the processes, asks, and reads one answer: only "y" or "yes" accept.
bool ConfirmKill(const std::vector<account::Session>& procs, std::FILE* in, std::FILE* out) {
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

}  // namespace

std::string ResumeText(const std::vector<account::Session>& ended) {
  std::string lines;
  for (const auto& p : ended) {
    if (p.Daemon) continue;
    if (!p.ID.empty() && !p.Cwd.empty())
      lines += Sprintf("  cd %s && claude --resume %s\n", ShellQuote(p.Cwd), shellWord(p.ID));
    else if (!p.ID.empty())
      lines += "  claude --resume " + shellWord(p.ID) + "\n";
    else
      lines += Sprintf("  pid %d ended; its session file named no session id\n", p.PID);
  }
  return lines.empty() ? "" : "resume the ended sessions:\n" + lines;
}

int RunSwitchIn(account::SwitchEnv env, const Args& args, Io io) {
  using account::SwitchOutcome;
  auto req = parse(args);
  if (!req.ok()) return usageError(io.err, req.error().message());
  if (!env.confirm)
    env.confirm = [io](const std::vector<account::Session>& procs) { return ConfirmKill(procs, io.in, io.out); };

  account::SwitchReport r = account::Switch(env, *req);
  int code = 0;
  switch (r.outcome) {
    case SwitchOutcome::kListed: {
      std::string text;
      for (const auto& a : r.accounts) text += Sprintf("%s %s  %s\n", a.active ? "*" : " ", a.name, a.email);
      if (r.activeUnsaved) text += "* (signed-in account not saved: qiv switch save <name>)\n";
      if (r.accounts.empty() && !r.activeUnsaved) text += "no saved accounts: qiv switch save <name>\n";
      put(io.out, text);
      break;
    }
    case SwitchOutcome::kSaved: put(io.out, Sprintf("saved %s (%s)\n", r.name, r.email)); break;
    case SwitchOutcome::kAlready: put(io.out, Sprintf("already signed in as %s (%s)\n", r.name, r.email)); break;
    case SwitchOutcome::kSwitched: put(io.out, Sprintf("switched to %s (%s)\n", r.name, r.email)); break;
    case SwitchOutcome::kCanceled:
      put(io.out, "canceled — nothing touched.\n");
      code = 1;
      break;
    case SwitchOutcome::kFailed:
      put(io.err, Sprintf("qiv switch: %v\n", r.err));
      code = 1;
      break;
  }
  // Ended sessions are resumable whatever became of the swap.
  put(io.out, ResumeText(r.ended));
  return code;
}

int RunSwitch(const Args& args, Io io) {
  auto layout = home::Layout::Default();
  if (!layout.ok()) {
    Write(io.err, Sprintf("qiv switch: could not resolve the home directory (%v)\n", layout.error()));
    return 1;
  }
  account::SwitchEnv env;
  env.layout = *layout;
  env.os = std::string(OSName());
  const char* configDir = std::getenv("CLAUDE_CONFIG_DIR");
  env.configDir = configDir ? configDir : "";
  env.now = Now();
  env.procs = account::RealProcessTable();
  const char* inside = std::getenv("CLAUDECODE");
  env.insideClaude = inside && *inside;
  env.sleep = [](Duration d) { std::this_thread::sleep_for(d.chrono()); };
  return RunSwitchIn(std::move(env), args, io);
}

}  // namespace qiv::cli
