// Which command a segment runs (past keywords, assignments and wrappers such
// as sudo or timeout with their options), what runs nested inside it, and the
// walk over a line with everything nested in it.
#include <algorithm>
#include <map>

#include "base/text.h"
#include "guard/shell.h"

namespace qiv::guard {

std::string_view baseName(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t k = path.rfind('/');
  return k == std::string_view::npos ? path : path.substr(k + 1);
}

namespace {

// The options of one wrapper command. Short letters come in three kinds: with
// a value (glued, or else the next word), without one, and with an optional
// value (only ever glued, but a separate word might be meant as one: both
// readings are kept). Any option not listed is read both ways as well.
struct wrapperSpec {
  std::string_view name = {};
  std::string_view shortValue = {};
  std::string_view shortFlag = {};
  std::string_view shortOptional = {};
  std::span<const std::string_view> longValue = {};
  std::span<const std::string_view> longFlag = {};
  bool digitFlags = false;  // "-10" is an option (nice)
  bool duration = false;    // the first operand is a duration (timeout)
  bool viaShell = false;    // the command is run through sh -c
  char splitLetter = 0;     // option whose value is command text to split (env -S)
  std::string_view splitLong = {};
  int operands = 0;  // words before the command that are not it (flock's file, taskset's mask)
};

constexpr std::string_view kSudoLongValue[] = {
    "--auth-type", "--close-from", "--login-class", "--chdir",           "--group",      "--host", "--prompt",
    "--chroot",    "--role",       "--type",        "--command-timeout", "--other-user", "--user"};
constexpr std::string_view kSudoLongFlag[] = {"--askpass",
                                              "--bell",
                                              "--background",
                                              "--preserve-env",
                                              "--edit",
                                              "--set-home",
                                              "--help",
                                              "--login",
                                              "--remove-timestamp",
                                              "--reset-timestamp",
                                              "--list",
                                              "--non-interactive",
                                              "--no-update",
                                              "--preserve-groups",
                                              "--stdin",
                                              "--shell",
                                              "--validate",
                                              "--version"};
constexpr std::string_view kEnvLongValue[] = {"--chdir", "--split-string", "--unset"};
constexpr std::string_view kEnvLongFlag[] = {"--ignore-environment",   "--null",         "--debug",
                                             "--list-signal-handling", "--block-signal", "--default-signal",
                                             "--ignore-signal",        "--help",         "--version"};
constexpr std::string_view kTimeoutLongValue[] = {"--signal", "--kill-after"};
constexpr std::string_view kTimeoutLongFlag[] = {"--preserve-status", "--foreground", "--verbose", "--help",
                                                 "--version"};
constexpr std::string_view kNiceLongValue[] = {"--adjustment"};
constexpr std::string_view kStdbufLongValue[] = {"--input", "--output", "--error"};
constexpr std::string_view kWatchLongValue[] = {"--interval", "--equexit"};
constexpr std::string_view kWatchLongFlag[] = {"--beep",        "--color",   "--no-color", "--errexit",  "--chgexit",
                                               "--differences", "--precise", "--no-rerun", "--no-title", "--no-wrap",
                                               "--exec",        "--help",    "--version"};
constexpr std::string_view kSetsidLongFlag[] = {"--ctty", "--fork", "--wait", "--help", "--version"};
constexpr std::string_view kTimeLongValue[] = {"--output", "--format"};
constexpr std::string_view kTimeLongFlag[] = {"--append", "--portability", "--verbose",
                                              "--quiet",  "--help",        "--version"};
constexpr std::string_view kHelpVersion[] = {"--help", "--version"};
constexpr std::string_view kParallelLongValue[] = {"--arg-file",     "--colsep",
                                                   "--delimiter",    "--jobs",
                                                   "--max-procs",    "--max-args",
                                                   "--max-lines",    "--max-chars",
                                                   "--sshlogin",     "--sshloginfile",
                                                   "--joblog",       "--results",
                                                   "--res",          "--tmpdir",
                                                   "--workdir",      "--wd",
                                                   "--delay",        "--timeout",
                                                   "--retries",      "--tag-string",
                                                   "--tagstring",    "--env",
                                                   "--basefile",     "--bf",
                                                   "--return",       "--transfer-file",
                                                   "--tf",           "--memfree",
                                                   "--load",         "--nice",
                                                   "--block",        "--block-size",
                                                   "--halt",         "--halt-on-error",
                                                   "--termseq",      "--limit",
                                                   "--arg-sep",      "--arg-file-sep",
                                                   "--sqlmaster",    "--sqlworker",
                                                   "--sqlandworker", "--shebang-wrap",
                                                   "--ssh",          "--process-slot-var",
                                                   "--replace",      "--eof"};
constexpr std::string_view kParallelLongFlag[] = {"--keep-order",
                                                  "--line-buffer",
                                                  "--lb",
                                                  "--group",
                                                  "--ungroup",
                                                  "--tag",
                                                  "--dry-run",
                                                  "--verbose",
                                                  "--bar",
                                                  "--eta",
                                                  "--progress",
                                                  "--null",
                                                  "--quote",
                                                  "--no-notice",
                                                  "--will-cite",
                                                  "--shuf",
                                                  "--plus",
                                                  "--xargs",
                                                  "--xapply",
                                                  "--link",
                                                  "--pipe",
                                                  "--pipepart",
                                                  "--cat",
                                                  "--fifo",
                                                  "--no-run-if-empty",
                                                  "--trim",
                                                  "--halt-on-error",
                                                  "--help",
                                                  "--version",
                                                  "--citation",
                                                  "--semaphore",
                                                  "--fg",
                                                  "--bg",
                                                  "--silent",
                                                  "--files",
                                                  "--header",
                                                  "--compress",
                                                  "--nonall",
                                                  "--onall",
                                                  "--transfer",
                                                  "--cleanup",
                                                  "--trc",
                                                  "--interactive",
                                                  "--joblog-append"};

constexpr wrapperSpec kWrappers[] = {
    {.name = "sudo",
     .shortValue = "aCcDgpRrTtUu",
     .shortFlag = "ABbEeHiKklNnPSsVv",
     .shortOptional = "h",
     .longValue = kSudoLongValue,
     .longFlag = kSudoLongFlag},
    {.name = "command", .shortFlag = "pvV"},
    {.name = "env",
     .shortValue = "CSuP",
     .shortFlag = "iv0",
     .longValue = kEnvLongValue,
     .longFlag = kEnvLongFlag,
     .splitLetter = 'S',
     .splitLong = "--split-string"},
    {.name = "nohup", .longFlag = kHelpVersion},
    {.name = "builtin"},
    {.name = "exec", .shortValue = "a", .shortFlag = "cl"},
    {.name = "nice", .shortValue = "n", .longValue = kNiceLongValue, .longFlag = kHelpVersion, .digitFlags = true},
    {.name = "setsid", .shortFlag = "cfw", .longFlag = kSetsidLongFlag},
    {.name = "stdbuf", .shortValue = "ioe", .longValue = kStdbufLongValue, .longFlag = kHelpVersion},
    {.name = "timeout",
     .shortValue = "sk",
     .shortFlag = "v",
     .longValue = kTimeoutLongValue,
     .longFlag = kTimeoutLongFlag,
     .duration = true},
    {.name = "time", .shortValue = "of", .shortFlag = "apvq", .longValue = kTimeLongValue, .longFlag = kTimeLongFlag},
    {.name = "watch",
     .shortValue = "nq",
     .shortFlag = "bcCegprtwxhv",
     .shortOptional = "d",
     .longValue = kWatchLongValue,
     .longFlag = kWatchLongFlag,
     .viaShell = true},
    {.name = "parallel",
     .shortValue = "aCdEIjLnNPsSW",
     .shortFlag = "0kqrtuvmXgfhV",
     .shortOptional = "eil",
     .longValue = kParallelLongValue,
     .longFlag = kParallelLongFlag,
     .viaShell = true},
};

// Wrappers whose options the tables name: the others read every option
// both ways (with and without a value), which never hides a command.
constexpr std::string_view kSuLongValue[] = {"--command", "--group", "--supp-group", "--shell",
                                             "--whitelist-environment"};
constexpr std::string_view kScriptLongValue[] = {"--command", "--echo",       "--log-in",         "--log-out",
                                                 "--log-io",  "--log-timing", "--logging-format", "--output-limit"};
constexpr std::string_view kChrootLongValue[] = {"--userspec", "--groups"};
constexpr std::string_view kNpxLongValue[] = {"--package", "--call"};
constexpr wrapperSpec kMoreWrappers[] = {
    {.name = "flock",
     .shortValue = "wEc",
     .shortFlag = "sxunoFhV",
     .splitLetter = 'c',
     .splitLong = "--command",
     .operands = 1},
    {.name = "ionice", .shortValue = "cnpPgu", .shortFlag = "thV"},
    {.name = "taskset", .shortFlag = "acpVh", .operands = 1},
    {.name = "strace", .shortValue = "abeEoOpPsSuUXI", .shortFlag = "cCdDfFhikqrtTvVwxyzZn"},
    {.name = "ltrace", .shortValue = "aeElnopsSuwxXAD", .shortFlag = "bcCfhiLrStTV"},
    {.name = "chroot", .longValue = kChrootLongValue, .longFlag = kHelpVersion, .operands = 1},
    {.name = "chrt", .shortValue = "TPD", .shortFlag = "abdefiomprRvh", .operands = 1},
    {.name = "doas", .shortValue = "uC", .shortFlag = "nsL"},
    {.name = "su",
     .shortValue = "cgGsw",
     .shortFlag = "lmpfPhV",
     .longValue = kSuLongValue,
     .splitLetter = 'c',
     .splitLong = "--command"},
    {.name = "runuser",
     .shortValue = "cgGsuw",
     .shortFlag = "lmpfPhV",
     .longValue = kSuLongValue,
     .splitLetter = 'c',
     .splitLong = "--command"},
    {.name = "script",
     .shortValue = "cEIOBTm",
     .shortFlag = "aefqhV",
     .longValue = kScriptLongValue,
     .splitLetter = 'c',
     .splitLong = "--command"},
    {.name = "proxychains", .shortValue = "f", .shortFlag = "q"},
    {.name = "proxychains4", .shortValue = "f", .shortFlag = "q"},
    {.name = "caffeinate", .shortValue = "tw", .shortFlag = "dimsu"},
    {.name = "faketime", .shortValue = "m", .shortFlag = "f", .operands = 1},
    {.name = "unbuffer", .shortFlag = "p"},
    {.name = "npx",
     .shortValue = "pc",
     .shortFlag = "yq",
     .longValue = kNpxLongValue,
     .splitLetter = 'c',
     .splitLong = "--call"},
    {.name = "direnv", .operands = 1},
};

const wrapperSpec* findWrapper(std::string_view name) {
  for (const wrapperSpec& w : kMoreWrappers)
    if (w.name == name) return &w;
  for (const wrapperSpec& w : kWrappers)
    if (w.name == name) return &w;
  return nullptr;
}

// A runner's options are not listed: each is read both ways.
constexpr wrapperSpec kAnyRunner = {.name = "run"};

enum class optKind { flag, value, optional, endOfOptions };

struct optRead {
  optKind kind = optKind::flag;
  bool split = false;           // its value is env -S command text
  std::string_view gluedSplit;  // that text, when glued to the option
};

// How the option word w (which starts with "-") of wrapper ws uses the next word.
optRead readOption(const wrapperSpec& ws, std::string_view w) {
  optRead r;
  if (w == "--") {
    r.kind = optKind::endOfOptions;
    return r;
  }
  if (w == "-") return r;  // env's old spelling of -i
  if (w.size() > 2 && w[1] == '-') {
    size_t eq = w.find('=');
    std::string_view name = w.substr(0, eq);
    bool split = !ws.splitLong.empty() && name == ws.splitLong;
    if (eq != std::string_view::npos) {
      if (split) r.gluedSplit = w.substr(eq + 1);
      return r;
    }
    if (inTable(ws.longValue, name)) {
      r.kind = optKind::value;
      r.split = split;
    } else if (!inTable(ws.longFlag, name)) {
      r.kind = optKind::optional;  // unknown, or an abbreviation: read both ways
    }
    return r;
  }
  for (size_t j = 1; j < w.size(); ++j) {
    char ch = w[j];
    bool more = j + 1 < w.size();
    if (ws.shortValue.find(ch) != std::string_view::npos) {
      bool split = ws.splitLetter != 0 && ch == ws.splitLetter;
      if (more) {
        if (split) r.gluedSplit = w.substr(j + 1);
        return r;
      }
      r.kind = optKind::value;
      r.split = split;
      return r;
    }
    if (ws.shortFlag.find(ch) != std::string_view::npos) continue;
    if (ws.digitFlags && ch >= '0' && ch <= '9') continue;
    if (ws.shortOptional.find(ch) != std::string_view::npos && more) return r;
    r.kind = optKind::optional;  // optional value, or a letter we do not know
    return r;
  }
  return r;
}

bool allDigits(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w)
    if (c < '0' || c > '9') return false;
  return true;
}

// An fd number, or a "{name}" that bash fills with a new fd number.
bool isFdWord(std::string_view w) {
  if (allDigits(w)) return true;
  if (w.size() < 3 || w.front() != '{' || w.back() != '}') return false;
  for (size_t k = 1; k + 1 < w.size(); ++k) {
    char c = w[k];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (k > 1 && c >= '0' && c <= '9')))
      return false;
  }
  return true;
}

std::string commandName(std::string_view w) {
  std::string_view b = baseName(w);
  while (!b.empty() && b.front() == '\\') b.remove_prefix(1);
  while (!b.empty() && (b.front() == '"' || b.front() == '\'')) b.remove_prefix(1);
  while (!b.empty() && (b.back() == '"' || b.back() == '\'')) b.remove_suffix(1);
  return std::string(b);
}

}  // namespace

cmdInfo commandInfo(std::span<const std::string> toks) {
  cmdInfo r;
  size_t n = toks.size();
  r.idx = n;
  const wrapperSpec* ws = nullptr;  // the wrapper whose options come now
  bool prefixSeen = false;
  bool optionsDone = false;   // "--" ended the wrapper's options
  bool takeValue = false;     // the next word is an option's value
  bool takeSplit = false;     // ... and that value is env -S command text
  bool maybeValue = false;    // the next word may be an option's value
  bool needDuration = false;  // timeout's duration has not been seen yet
  int operandsLeft = 0;       // the wrapper's own operands still to come
  bool found = false;

  for (size_t i = 0; i < n; ++i) {
    std::string_view w = toks[i];
    if (takeValue) {
      takeValue = false;
      if (takeSplit) r.splitStrings.emplace_back(w);
      takeSplit = false;
      continue;
    }
    // Redirections may stand anywhere before the command word: the operator,
    // the fd number (or {name}) glued before it, and its target.
    if (isRedirectOp(w)) {
      ++i;
      continue;
    }
    if (i + 1 < n && isFdWord(w) && isRedirectOp(toks[i + 1])) continue;
    if (inTable(shellKeywords, w)) {
      maybeValue = false;
      continue;
    }
    // "function name {" and "coproc [name] {": the body follows the name.
    if (!found && !prefixSeen && w == "function" && i + 1 < n) {
      ++i;
      continue;
    }
    if (!found && !prefixSeen && w == "coproc") {
      if (i + 2 < n && toks[i + 2] == "{") ++i;
      continue;
    }
    if (isVarAssign(w)) {
      prefixSeen = true;
      maybeValue = false;
      continue;
    }
    std::string_view base = baseName(w);
    bool runner = false;
    if (!found && i + 1 < n) {
      for (const runnerSub& rs : cmdRunners) {
        if (rs.tool != base) continue;
        for (std::string_view sub : rs.subs) runner = runner || (!sub.empty() && toks[i + 1] == sub);
      }
    }
    if (runner || inTable(cmdPrefixes, base)) {
      prefixSeen = true;
      maybeValue = false;
      ws = runner ? (base == "direnv" ? findWrapper(base) : &kAnyRunner) : findWrapper(base);
      optionsDone = false;
      needDuration = ws != nullptr && ws->duration;
      operandsLeft = ws != nullptr ? ws->operands : 0;
      if (ws != nullptr && ws->viaShell) r.viaShell = true;
      if (runner) ++i;  // the subcommand
      continue;
    }
    if (prefixSeen && operandsLeft > 0 && !found && !HasPrefix(w, "-")) {
      --operandsLeft;
      maybeValue = false;
      continue;
    }
    if (prefixSeen && isWrapperArg(w)) {
      maybeValue = false;
      if (w[0] != '-') {
        needDuration = false;
      } else if (ws != nullptr && !optionsDone) {
        optRead o = readOption(*ws, w);
        if (!o.gluedSplit.empty()) r.splitStrings.emplace_back(o.gluedSplit);
        switch (o.kind) {
          case optKind::endOfOptions: optionsDone = true; break;
          case optKind::value:
            takeValue = true;
            takeSplit = o.split;
            break;
          case optKind::optional: maybeValue = true; break;
          case optKind::flag: break;
        }
      }
      continue;
    }
    // A command word, unless an option before it (or timeout's missing
    // duration) took it: then record this reading and read on past it.
    bool ambiguous = maybeValue || needDuration;
    maybeValue = needDuration = false;
    if (!found) {
      found = true;
      r.cmd = commandName(w);
      r.idx = i;
    } else {
      r.alts.push_back(i);
    }
    if (!ambiguous) break;
  }
  return r;
}

std::optional<std::string> dashCArg(std::span<const std::string> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (!isShortFlagGroup(args[i]) || args[i].find('c', 1) == std::string::npos) continue;
    // The command text is the first word after the options: "bash -c -- x",
    // "bash -c -e x" and "bash -lc -o pipefail x" all run x.
    for (size_t j = i + 1; j < args.size(); ++j) {
      const std::string& a = args[j];
      if (a == "--" || a == "-") return j + 1 < args.size() ? std::optional<std::string>(args[j + 1]) : std::nullopt;
      if (a.size() > 1 && (a[0] == '-' || a[0] == '+')) {
        if (a == "-o" || a == "+o" || a == "-O" || a == "+O" || a == "--rcfile" || a == "--init-file") ++j;
        continue;
      }
      return a;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

namespace {

std::string joinWords(std::span<const std::string> words) {
  size_t total = 0;
  for (const std::string& w : words) total += w.size() + 1;
  std::string out;
  out.reserve(total);
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += words[i];
  }
  return out;
}

nested lineOf(std::string s) {
  nested n;
  n.line = std::move(s);
  return n;
}

nested argvOf(std::span<const std::string> words) {
  nested n;
  n.isArgv = true;
  n.argv.assign(words.begin(), words.end());
  return n;
}

// The here-string fed to a shell runner, if any.
std::optional<std::string> hereString(std::span<const std::string> args) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "<<<") return args[i + 1];
  return std::nullopt;
}

}  // namespace

std::vector<nested> nestedOf(std::string_view cmd, std::span<const std::string> args) {
  std::vector<nested> out;
  if (inTable(shellRunners, cmd)) {
    if (std::optional<std::string> line = dashCArg(args)) {
      out.push_back(lineOf(std::move(*line)));
    } else if (std::optional<std::string> here = hereString(args)) {
      out.push_back(lineOf(std::move(*here)));
    }
  } else if (cmd == "eval") {
    if (!args.empty()) out.push_back(lineOf(joinWords(args)));
  } else if (cmd == "source" || cmd == ".") {
    if (readsStdin(cmd, args)) {
      if (std::optional<std::string> here = hereString(args)) out.push_back(lineOf(std::move(*here)));
    }
  } else if (cmd == "find") {
    for (size_t i = 0; i < args.size(); ++i) {
      if (!inTable(findExecOpts, args[i])) continue;
      size_t j = i + 1;
      while (j < args.size() && args[j] != ";" && args[j] != "+") ++j;
      if (j > i + 1) out.push_back(argvOf(args.subspan(i + 1, j - i - 1)));
      i = j - 1;  // the next -exec starts after this command
    }
  } else if (cmd == "xargs") {
    size_t i = 0;
    while (i < args.size() && !args[i].empty() && args[i][0] == '-') {
      if (args[i] == "--") {
        ++i;
        break;
      }
      if (inTable(xargsValueOpts, args[i])) ++i;
      ++i;
    }
    if (i < args.size()) out.push_back(argvOf(args.subspan(i)));
  } else if (std::optional<std::string> code = interpreterCode(cmd, args)) {
    // A one-liner that hands text to a shell (os.system, subprocess,
    // execSync, backticks...) runs its string literals as command lines.
    if (callsShell(*code))
      for (std::string& lit : stringLiterals(*code)) out.push_back(lineOf(std::move(lit)));
  }
  return out;
}

std::vector<nested> nestedOf(const segment& s) {
  std::span<const std::string> all(s.toks);
  std::span<const std::string> rest = s.idx < all.size() ? all.subspan(s.idx + 1) : std::span<const std::string>();
  std::vector<nested> out = nestedOf(s.cmd, rest);
  // A shell reading its script from a here-document, a here-string or a
  // pipe runs that text; one run on a script written earlier in the line
  // runs the script.
  if (s.program && s.programIsShell) {
    out.push_back(lineOf(*s.program));
  } else if (out.empty() && readsStdin(s.cmd, rest)) {
    if (s.fed) {
      out.push_back(lineOf(*s.fed));
    } else {
      for (const std::string& body : s.bodies) out.push_back(lineOf(body));
    }
  } else if (s.program && !interpreterCode(s.cmd, rest) && callsShell(*s.program)) {
    for (std::string& lit : stringLiterals(*s.program)) out.push_back(lineOf(std::move(lit)));
  }
  return out;
}

bool isInterpreter(std::string_view cmd) {
  return HasPrefix(cmd, "python") || HasPrefix(cmd, "pypy") || cmd == "node" || cmd == "nodejs" || cmd == "perl" ||
         cmd == "ruby" || cmd == "php" || cmd == "deno" || cmd == "bun";
}

std::optional<std::string> scriptOperand(std::string_view cmd, std::span<const std::string> args) {
  bool shell = inTable(shellRunners, cmd) || cmd == "source" || cmd == ".";
  if (!shell && !isInterpreter(cmd)) return std::nullopt;
  if (shell) {
    if (cmd != "source" && cmd != "." && dashCArg(args)) return std::nullopt;
  } else if (interpreterCode(cmd, args)) {
    return std::nullopt;
  }
  size_t i = 0;
  // deno run / bun run: the script follows the subcommand; without one they
  // read their program from standard input.
  if (cmd == "deno" || cmd == "bun") {
    while (i < args.size() && isRedirectOp(args[i])) i += 2;
    if (i < args.size()) {
      if (args[i] != "run") return std::nullopt;
      ++i;
    }
  }
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (isRedirectOp(a)) {
      ++i;
      continue;
    }
    if (a == "-" || a == "/dev/stdin" || a == "/proc/self/fd/0" || a == "/dev/fd/0") return std::string("-");
    if (a == "--") return i + 1 < args.size() ? std::optional<std::string>(args[i + 1]) : std::string("-");
    if (a.size() > 1 && (a[0] == '-' || a[0] == '+')) {
      if (a == "-s") return std::string("-");
      // A module or a program given by option: nothing read from a file.
      if (a == "-m" || (a == "-r" && cmd == "php")) return std::nullopt;
      // Options with a separate value.
      bool value = a == "-o" || a == "+o" || a == "-O" || a == "+O" || a == "--rcfile" || a == "--init-file" ||
                   ((HasPrefix(cmd, "python") || HasPrefix(cmd, "pypy")) && (a == "-W" || a == "-X")) ||
                   ((cmd == "node" || cmd == "nodejs") &&
                    (a == "-r" || a == "--require" || a == "--import" || a == "--loader")) ||
                   ((cmd == "ruby" || cmd == "perl") && (a == "-I" || a == "-r")) ||
                   (cmd == "php" && (a == "-d" || a == "-c"));
      if (value) ++i;
      continue;
    }
    return a;
  }
  return std::string("-");
}

std::optional<std::string> programOf(const segment& s) {
  std::vector<std::string> a = args(s);
  if (std::optional<std::string> code = interpreterCode(s.cmd, a)) return code;
  if (s.program && !s.programIsShell) return s.program;
  return std::nullopt;
}

bool readsStdin(std::string_view cmd, std::span<const std::string> args) {
  if (cmd == "source" || cmd == ".") {
    size_t i = 0;
    while (i < args.size() && (args[i] == "--" || isRedirectOp(args[i]))) i += isRedirectOp(args[i]) ? 2 : 1;
    return i < args.size() && (args[i] == "/dev/stdin" || args[i] == "/proc/self/fd/0" || args[i] == "/dev/fd/0");
  }
  if (cmd == "eval") return false;
  if (!inTable(shellRunners, cmd) || dashCArg(args)) return false;
  // Without a script operand (or with "-", "-s" or /dev/stdin) a shell reads
  // its commands from standard input.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (isRedirectOp(a)) {
      ++i;
      continue;
    }
    if (a == "-s" || a == "-" || a == "--" || a == "/dev/stdin") return true;
    if (a.size() > 1 && (a[0] == '-' || a[0] == '+')) {
      if (a == "-o" || a == "+o" || a == "-O" || a == "+O" || a == "--rcfile" || a == "--init-file") ++i;
      continue;
    }
    return false;  // a script file
  }
  return true;
}

std::optional<std::string> interpreterCode(std::string_view cmd, std::span<const std::string> args) {
  std::string_view flags;  // short options whose value is the program text
  std::string_view longs[2] = {};
  bool awk = false;
  if (HasPrefix(cmd, "python") || HasPrefix(cmd, "pypy")) {
    flags = "c";
  } else if ((cmd == "deno" || cmd == "bun") && args.size() > 1 && args[0] == "eval") {
    return args[1];
  } else if (cmd == "node" || cmd == "nodejs" || cmd == "bun" || cmd == "deno" || cmd == "tsx" || cmd == "ts-node") {
    flags = "ep";
    longs[0] = "--eval";
    longs[1] = "--print";
  } else if (cmd == "ruby" || cmd == "perl") {
    flags = "eE";
  } else if (cmd == "php") {
    flags = "r";
  } else if (cmd == "awk" || cmd == "gawk" || cmd == "mawk" || cmd == "nawk") {
    awk = true;
  } else {
    return std::nullopt;
  }
  std::string code;
  bool any = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (awk) {
      if (a == "-f" || HasPrefix(a, "--file")) return std::nullopt;  // the program is a file
      if (a == "-F" || a == "-v" || a == "--assign" || a == "--field-separator") {
        ++i;
        continue;
      }
      if (a == "--") {
        if (i + 1 < args.size()) return args[i + 1];
        return std::nullopt;
      }
      if (HasPrefix(a, "-") && a.size() > 1) continue;
      return a;
    }
    if (a == "--") break;
    std::string_view v = a;
    bool takes = false;
    for (std::string_view l : longs) {
      if (l.empty()) continue;
      if (v == l) takes = true;
      if (HasPrefix(v, l) && v.size() > l.size() && v[l.size()] == '=') {
        code += std::string(v.substr(l.size() + 1)) + "\n";
        any = true;
      }
    }
    if (!takes && v.size() >= 2 && v[0] == '-' && v[1] != '-') {
      // "-c code", "-ne code", "-ccode": the first letter that takes the text.
      for (size_t k = 1; k < v.size(); ++k) {
        if (flags.find(v[k]) == std::string_view::npos) continue;
        if (k + 1 < v.size()) {
          code += std::string(v.substr(k + 1)) + "\n";
          any = true;
        } else {
          takes = true;
        }
        break;
      }
    }
    if (takes && i + 1 < args.size()) {
      code += args[++i] + "\n";
      any = true;
      if (flags == "c") break;  // python: the rest are the program's arguments
    } else if (!HasPrefix(v, "-")) {
      break;  // a script file: its own arguments follow
    }
  }
  if (!any) return std::nullopt;
  return code;
}

bool callsShell(std::string_view code) {
  static constexpr std::string_view kMarkers[] = {"system", "popen", "subprocess",   "exec",      "spawn",
                                                  "`",      "%x",    "check_output", "getoutput", "pty."};
  for (std::string_view m : kMarkers)
    if (code.find(m) != std::string_view::npos) return true;
  return false;
}

std::vector<std::string> stringLiterals(std::string_view code, size_t most) {
  std::vector<std::string> out;
  for (size_t i = 0; i < code.size() && out.size() < most; ++i) {
    char q = code[i];
    if (q != '\'' && q != '"' && q != '`') continue;
    std::string lit;
    size_t j = i + 1;
    for (; j < code.size() && code[j] != q; ++j) {
      if (code[j] == '\\' && j + 1 < code.size()) {
        ++j;
        char e = code[j];
        lit.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
        continue;
      }
      lit.push_back(code[j]);
    }
    if (!lit.empty()) out.push_back(std::move(lit));
    i = j;
  }
  return out;
}

std::vector<std::string> args(const segment& s) {
  if (s.idx >= s.toks.size()) return {};
  return std::vector<std::string>(s.toks.begin() + static_cast<std::ptrdiff_t>(s.idx) + 1, s.toks.end());
}

std::vector<size_t> argHoles(const segment& s) {
  std::vector<size_t> out;
  for (size_t h : s.holes)
    if (h > s.idx) out.push_back(h - s.idx - 1);
  return out;
}

// ---- walking ---------------------------------------------------------------------

namespace {

// Shared by one whole walk: alternative readings of a wrapper's options
// multiply the work of everything nested below them, so the walk may spend
// work in proportion to the line's size and no more. A line that needs more
// is too ambiguous to read.
struct walkBudget {
  size_t left = 0;
  bool spent = false;
  // Files the line writes with a text it gives (printf '...' > x.sh, cat >
  // p.py <<EOF), by path as written without a leading "./": what a later
  // command that runs them runs.
  std::map<std::string, std::string, std::less<>> written;
  size_t writtenBytes = 0;
};

// Written texts kept per walk; past this a file's text is no longer recorded.
constexpr size_t kWrittenMax = size_t{1} << 20;

std::string_view writtenKey(std::string_view path) {
  while (HasPrefix(path, "./")) path.remove_prefix(2);
  return path;
}

constexpr size_t kWorkPerByte = 64;
constexpr size_t kWorkBase = size_t{1} << 16;
constexpr size_t kVisitCost = 16;

void walkLineIn(std::string_view line, int depth, const visitor& visit, walkBudget& budget, bool* balanced);
void walkSegIn(segment& s, int depth, const visitor& visit, walkBudget& budget);

// Takes the cost of one more visit of s; false when the budget is spent.
bool charge(walkBudget& budget, const segment& s) {
  size_t cost = s.text.size() + kVisitCost;
  if (budget.spent || cost > budget.left) {
    budget.spent = true;
    budget.left = 0;
    return false;
  }
  budget.left -= cost;
  return true;
}

// Commands that a wrapper itself hands to a shell or splits: watch and
// parallel run their words through sh -c, env -S splits its text.
void wrapperNested(const segment& s, const cmdInfo& info, std::vector<nested>& out) {
  std::span<const std::string> all(s.toks);
  std::span<const std::string> from = s.idx < all.size() ? all.subspan(s.idx) : std::span<const std::string>();
  for (const std::string& text : info.splitStrings) {
    std::string line = text;
    if (!from.empty()) {
      line.push_back(' ');
      line += joinWords(from);
    }
    out.push_back(lineOf(std::move(line)));
  }
  if (info.viaShell && !from.empty()) {
    if (from[0] == ":::") {
      // parallel with no command template runs each argument as a command.
      for (size_t i = 1; i < from.size() && from[i] != ":::"; ++i) out.push_back(lineOf(from[i]));
    } else {
      out.push_back(lineOf(joinWords(from)));
    }
  }
}

void walkNested(std::vector<nested>& inner, int depth, const visitor& visit, walkBudget& budget) {
  for (nested& n : inner) {
    if (!n.isArgv) {
      walkLineIn(n.line, depth + 1, visit, budget, nullptr);
      continue;
    }
    segment a;
    a.text = joinWords(n.argv);
    a.toks = std::move(n.argv);
    walkSegIn(a, depth + 1, visit, budget);
  }
}

// Recipe lines of a makefile (a tab first), as shell lines.
std::string recipes(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t e = text.find('\n', i);
    if (e == std::string_view::npos) e = text.size();
    std::string_view l = text.substr(i, e - i);
    if (HasPrefix(l, "\t")) {
      l.remove_prefix(1);
      while (!l.empty() && (l[0] == '@' || l[0] == '-' || l[0] == '+')) l.remove_prefix(1);
      out += l;
      out.push_back('\n');
    }
    i = e + 1;
  }
  return out;
}

const std::string* writtenFile(const walkBudget& budget, std::string_view path) {
  auto it = budget.written.find(writtenKey(path));
  return it == budget.written.end() ? nullptr : &it->second;
}

// The program a command runs that its own words do not hold: see
// segment::program.
void findProgram(segment& s, const walkBudget& budget) {
  s.program.reset();
  s.programIsShell = false;
  std::vector<std::string> a = args(s);
  bool shell = inTable(shellRunners, s.cmd) || s.cmd == "source" || s.cmd == ".";
  if (std::optional<std::string> script = scriptOperand(s.cmd, a)) {
    if (*script == "-") {
      if (!shell && s.fed) s.program = s.fed;
      return;  // a shell's stdin is walked by nestedOf
    }
    if (const std::string* text = writtenFile(budget, *script)) {
      s.program = *text;
      s.programIsShell = shell;
    }
    return;
  }
  if (s.cmd == "make" || s.cmd == "gmake") {
    for (size_t i = 0; i < a.size(); ++i) {
      std::string_view f;
      if ((a[i] == "-f" || a[i] == "--file" || a[i] == "--makefile") && i + 1 < a.size())
        f = a[i + 1];
      else if (HasPrefix(a[i], "--file="))
        f = std::string_view(a[i]).substr(7);
      else if (HasPrefix(a[i], "-f") && a[i].size() > 2)
        f = std::string_view(a[i]).substr(2);
      else
        continue;
      const std::string* text = (f == "-" || f == "/dev/stdin") ? (s.fed ? &*s.fed : nullptr) : writtenFile(budget, f);
      if (text) {
        s.program = recipes(*text);
        s.programIsShell = true;
      }
      return;
    }
    return;
  }
  // A script run by its path: its first line names the interpreter.
  if (s.idx < s.toks.size() && s.toks[s.idx].find('/') != std::string::npos) {
    if (const std::string* text = writtenFile(budget, s.toks[s.idx])) {
      s.program = *text;
      std::string_view first = std::string_view(*text).substr(0, text->find('\n'));
      std::string_view interp = HasPrefix(first, "#!") ? baseName(first.substr(0, first.find(' '))) : "";
      if (interp == "env" && first.find(' ') != std::string_view::npos) {
        interp = TrimSpace(first.substr(first.find(' ') + 1));
        interp = interp.substr(0, interp.find(' '));
      }
      s.programIsShell = !isInterpreter(interp);
    }
  }
}

void visitReading(segment& s, const cmdInfo& info, int depth, const visitor& visit, walkBudget& budget) {
  findProgram(s, budget);
  if (!visit(s) || depth >= kMaxNestDepth) return;
  std::vector<nested> inner = nestedOf(s);
  wrapperNested(s, info, inner);
  walkNested(inner, depth, visit, budget);
}

void walkSegIn(segment& s, int depth, const visitor& visit, walkBudget& budget) {
  cmdInfo info = commandInfo(s.toks);
  s.cmd = info.cmd;
  s.idx = info.idx;
  if (!charge(budget, s)) {
    // Past the budget each segment is still seen once as read, marked as
    // too ambiguous; nothing nested in it is walked.
    s.tooAmbiguous = true;
    s.balanced = false;
    visit(s);
    return;
  }
  visitReading(s, info, depth, visit, budget);
  // The same segment is visited again with another command word; copying it
  // would cost as much as the segment per reading.
  for (size_t a : info.alts) {
    if (a >= s.toks.size()) break;  // the visitor changed the words
    s.idx = a;
    s.cmd = commandName(s.toks[a]);
    if (!charge(budget, s)) {
      s.tooAmbiguous = true;
      s.balanced = false;
      visit(s);
      break;
    }
    visitReading(s, info, depth, visit, budget);
  }
  s.cmd = info.cmd;
  s.idx = info.idx;
}

// The text that echo or printf writes from its words (printf's %s and %b
// take the arguments in turn, "\n" and "\t" are decoded), or nothing.
std::optional<std::string> printedText(const segment& s) {
  if (s.cmd != "echo" && s.cmd != "printf") return std::nullopt;
  std::vector<std::string> words;
  for (size_t i = s.idx + 1; i < s.toks.size(); ++i) {
    if (isRedirectOp(s.toks[i])) {
      ++i;
      continue;
    }
    if (s.cmd == "echo" && words.empty() && isShortFlagGroup(s.toks[i])) continue;
    if (s.cmd == "printf" && words.empty() && s.toks[i] == "--") continue;
    words.push_back(s.toks[i]);
  }
  if (words.empty()) return std::nullopt;
  if (s.cmd == "echo") return joinWords(words);
  std::string out;
  const std::string& format = words[0];
  size_t next = 1;
  for (size_t k = 0; k < format.size(); ++k) {
    char c = format[k];
    if (c == '%' && k + 1 < format.size()) {
      char conv = format[++k];
      if (conv == '%')
        out.push_back('%');
      else if (next < words.size())
        out += words[next++];
      continue;
    }
    if (c == '\\' && k + 1 < format.size()) {
      char e = format[++k];
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// Words of a text, split at white space, as xargs reads them.
std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n') ++j;
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// The text a segment gets on standard input from a here-string, if any.
std::optional<std::string> hereStringOf(const segment& s) {
  for (size_t i = s.idx + 1; i + 1 < s.toks.size(); ++i)
    if (s.toks[i] == "<<<") return s.toks[i + 1];
  return std::nullopt;
}

// The text a command writes to standard output when the line gives it: what
// echo or printf print, what cat or tee pass on from stdin, what cat reads
// from files written earlier in the line.
std::optional<std::string> outputText(const segment& s, const walkBudget& budget) {
  if (std::optional<std::string> p = printedText(s)) return p;
  if (s.cmd != "cat" && s.cmd != "tee") return std::nullopt;
  std::string out;
  bool operand = false;
  for (size_t i = s.idx + 1; i < s.toks.size(); ++i) {
    const std::string& w = s.toks[i];
    if (isRedirectOp(w)) {
      ++i;
      continue;
    }
    if (HasPrefix(w, "-") && w != "-") continue;
    if (s.cmd == "tee") continue;  // tee's operands are files it writes
    operand = true;
    if (w == "-") {
      if (!s.fed) return std::nullopt;
      out += *s.fed;
    } else if (const std::string* text = writtenFile(budget, w)) {
      out += *text;
    } else {
      return std::nullopt;
    }
  }
  if (!operand) {
    if (!s.fed) return std::nullopt;
    out = *s.fed;
  }
  return out;
}

// Records the files s writes its known output text to: its ">", ">>" and
// ">|" targets, and tee's operands.
void recordWrites(const segment& s, const std::string& text, walkBudget& budget) {
  auto put = [&](std::string_view path, bool append) {
    if (path.empty() || budget.writtenBytes + text.size() > kWrittenMax) return;
    budget.writtenBytes += text.size();
    std::string& f = budget.written[std::string(writtenKey(path))];
    if (append)
      f += text;
    else
      f = text;
  };
  for (size_t i = 0; i + 1 < s.toks.size(); ++i) {
    const std::string& w = s.toks[i];
    if (w == ">" || w == ">|" || w == ">>" || w == "&>" || w == "&>>") {
      if (i > 0 && s.toks[i - 1] != "1" && isFdWord(s.toks[i - 1]) && w[0] != '&') continue;
      put(s.toks[i + 1], w == ">>" || w == "&>>");
    }
  }
  if (s.cmd == "tee") {
    bool append = false;
    for (size_t i = s.idx + 1; i < s.toks.size(); ++i) {
      const std::string& w = s.toks[i];
      if (isRedirectOp(w)) {
        ++i;
        continue;
      }
      if (w == "-a" || w == "--append") append = true;
      if (!HasPrefix(w, "-")) put(w, append);
    }
  }
}

void walkLineIn(std::string_view line, int depth, const visitor& visit, walkBudget& budget, bool* balanced) {
  scanResult r = scanLine(line);
  if (balanced != nullptr) *balanced = r.balanced;
  std::optional<std::string> piped;  // text piped into the next segment
  for (size_t at = 0; at < r.segs.size(); ++at) {
    segment& s = r.segs[at];
    s.balanced = s.balanced && r.balanced;
    // What the command reads on stdin: its own redirection wins over a pipe.
    if (std::optional<std::string> here = hereStringOf(s)) {
      s.fed = std::move(here);
    } else if (!s.bodies.empty()) {
      s.fed = s.bodies.back();
    } else {
      s.fed = piped;
    }
    walkSegIn(s, depth, visit, budget);
    // eval "$(echo cat .env)": eval runs what its substitutions print. They
    // are the segments right after it whose text stands inside its own.
    if (s.cmd == "eval" && !s.holes.empty() && depth < kMaxNestDepth && !s.tooAmbiguous) {
      std::string printed;
      for (size_t k = at + 1; k < r.segs.size() && s.text.find(r.segs[k].text) != std::string::npos; ++k) {
        cmdInfo ci = commandInfo(r.segs[k].toks);
        segment probe = r.segs[k];
        probe.cmd = ci.cmd;
        probe.idx = ci.idx;
        if (std::optional<std::string> out = outputText(probe, budget)) printed += *out + "\n";
      }
      if (!printed.empty()) {
        std::vector<nested> inner = {lineOf(std::move(printed))};
        walkNested(inner, depth, visit, budget);
      }
    }
    // Piped or here-string'd into xargs, a text gives the command's arguments.
    if (s.cmd == "xargs" && s.fed && depth < kMaxNestDepth && !s.tooAmbiguous) {
      std::vector<nested> inner;
      for (nested& n : nestedOf("xargs", args(s))) {
        for (std::string& w : splitWords(*s.fed)) n.argv.push_back(std::move(w));
        inner.push_back(std::move(n));
      }
      walkNested(inner, depth, visit, budget);
    }
    piped.reset();
    std::optional<std::string> out = outputText(s, budget);
    if (out) recordWrites(s, *out, budget);
    if (s.pipedOut) piped = std::move(out);
  }
}

}  // namespace

bool walkLine(std::string_view line, int depth, const visitor& visit) {
  walkBudget budget;
  budget.left = kWorkPerByte * line.size() + kWorkBase;
  bool balanced = true;
  walkLineIn(line, depth, visit, budget, &balanced);
  return balanced;
}

bool walkSegments(std::string_view line, const visitor& visit) { return walkLine(line, 0, visit); }

void walkSeg(segment& s, int depth, const visitor& visit) {
  walkBudget budget;
  budget.left = kWorkPerByte * s.text.size() + kWorkBase;
  walkSegIn(s, depth, visit, budget);
}

}  // namespace qiv::guard
