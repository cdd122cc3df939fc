// Which command a segment runs (past keywords, assignments and wrappers such
// as sudo or timeout with their options), what runs nested inside it, and the
// walk over a line with everything nested in it.
#include <algorithm>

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
};

constexpr std::string_view kSudoLongValue[] = {
    "--auth-type", "--close-from", "--login-class", "--chdir", "--group", "--host",
    "--prompt", "--chroot", "--role", "--type", "--command-timeout", "--other-user", "--user"};
constexpr std::string_view kSudoLongFlag[] = {
    "--askpass", "--bell", "--background", "--preserve-env", "--edit", "--set-home", "--help",
    "--login", "--remove-timestamp", "--reset-timestamp", "--list", "--non-interactive",
    "--no-update", "--preserve-groups", "--stdin", "--shell", "--validate", "--version"};
constexpr std::string_view kEnvLongValue[] = {"--chdir", "--split-string", "--unset"};
constexpr std::string_view kEnvLongFlag[] = {
    "--ignore-environment", "--null", "--debug", "--list-signal-handling", "--block-signal",
    "--default-signal", "--ignore-signal", "--help", "--version"};
constexpr std::string_view kTimeoutLongValue[] = {"--signal", "--kill-after"};
constexpr std::string_view kTimeoutLongFlag[] = {"--preserve-status", "--foreground", "--verbose", "--help", "--version"};
constexpr std::string_view kNiceLongValue[] = {"--adjustment"};
constexpr std::string_view kStdbufLongValue[] = {"--input", "--output", "--error"};
constexpr std::string_view kWatchLongValue[] = {"--interval", "--equexit"};
constexpr std::string_view kWatchLongFlag[] = {
    "--beep", "--color", "--no-color", "--errexit", "--chgexit", "--differences", "--precise",
    "--no-rerun", "--no-title", "--no-wrap", "--exec", "--help", "--version"};
constexpr std::string_view kSetsidLongFlag[] = {"--ctty", "--fork", "--wait", "--help", "--version"};
constexpr std::string_view kTimeLongValue[] = {"--output", "--format"};
constexpr std::string_view kTimeLongFlag[] = {"--append", "--portability", "--verbose", "--quiet", "--help", "--version"};
constexpr std::string_view kHelpVersion[] = {"--help", "--version"};
constexpr std::string_view kParallelLongValue[] = {
    "--arg-file", "--colsep", "--delimiter", "--jobs", "--max-procs", "--max-args", "--max-lines",
    "--max-chars", "--sshlogin", "--sshloginfile", "--joblog", "--results", "--res", "--tmpdir",
    "--workdir", "--wd", "--delay", "--timeout", "--retries", "--tag-string", "--tagstring", "--env",
    "--basefile", "--bf", "--return", "--transfer-file", "--tf", "--memfree", "--load", "--nice",
    "--block", "--block-size", "--halt", "--halt-on-error", "--termseq", "--limit", "--arg-sep",
    "--arg-file-sep", "--sqlmaster", "--sqlworker", "--sqlandworker", "--shebang-wrap", "--ssh",
    "--process-slot-var", "--replace", "--eof"};
constexpr std::string_view kParallelLongFlag[] = {
    "--keep-order", "--line-buffer", "--lb", "--group", "--ungroup", "--tag", "--dry-run",
    "--verbose", "--bar", "--eta", "--progress", "--null", "--quote", "--no-notice", "--will-cite",
    "--shuf", "--plus", "--xargs", "--xapply", "--link", "--pipe", "--pipepart", "--cat", "--fifo",
    "--no-run-if-empty", "--trim", "--halt-on-error", "--help", "--version", "--citation",
    "--semaphore", "--fg", "--bg", "--silent", "--files", "--header", "--compress", "--nonall",
    "--onall", "--transfer", "--cleanup", "--trc", "--interactive", "--joblog-append"};

constexpr wrapperSpec kWrappers[] = {
    {.name = "sudo", .shortValue = "aCcDgpRrTtUu", .shortFlag = "ABbEeHiKklNnPSsVv", .shortOptional = "h",
     .longValue = kSudoLongValue, .longFlag = kSudoLongFlag},
    {.name = "command", .shortFlag = "pvV"},
    {.name = "env", .shortValue = "CSuP", .shortFlag = "iv0", .longValue = kEnvLongValue,
     .longFlag = kEnvLongFlag, .splitLetter = 'S', .splitLong = "--split-string"},
    {.name = "nohup", .longFlag = kHelpVersion},
    {.name = "builtin"},
    {.name = "exec", .shortValue = "a", .shortFlag = "cl"},
    {.name = "nice", .shortValue = "n", .longValue = kNiceLongValue, .longFlag = kHelpVersion, .digitFlags = true},
    {.name = "setsid", .shortFlag = "cfw", .longFlag = kSetsidLongFlag},
    {.name = "stdbuf", .shortValue = "ioe", .longValue = kStdbufLongValue, .longFlag = kHelpVersion},
    {.name = "timeout", .shortValue = "sk", .shortFlag = "v", .longValue = kTimeoutLongValue,
     .longFlag = kTimeoutLongFlag, .duration = true},
    {.name = "time", .shortValue = "of", .shortFlag = "apvq", .longValue = kTimeLongValue, .longFlag = kTimeLongFlag},
    {.name = "watch", .shortValue = "nq", .shortFlag = "bcCegprtwxhv", .shortOptional = "d",
     .longValue = kWatchLongValue, .longFlag = kWatchLongFlag, .viaShell = true},
    {.name = "parallel", .shortValue = "aCdEIjLnNPsSW", .shortFlag = "0kqrtuvmXgfhV", .shortOptional = "eil",
     .longValue = kParallelLongValue, .longFlag = kParallelLongFlag, .viaShell = true},
};

const wrapperSpec* findWrapper(std::string_view name) {
  for (const wrapperSpec& w : kWrappers)
    if (w.name == name) return &w;
  return nullptr;
}

enum class optKind { flag, value, optional, endOfOptions };

struct optRead {
  optKind kind = optKind::flag;
  bool split = false;          // its value is env -S command text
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

std::string commandName(std::string_view w) {
  std::string_view b = baseName(w);
  while (!b.empty() && b.front() == '\\') b.remove_prefix(1);
  while (!b.empty() && (b.front() == '"' || b.front() == '\'')) b.remove_prefix(1);
  while (!b.empty() && (b.back() == '"' || b.back() == '\'')) b.remove_suffix(1);
  return std::string(b);
}

}  // namespace

cmdInfo commandInfo(std::span<const std::string> toks, std::span<const size_t> holes) {
  cmdInfo r;
  size_t n = toks.size();
  r.idx = n;
  const wrapperSpec* ws = nullptr;  // the wrapper whose options come now
  bool prefixSeen = false;
  bool optionsDone = false;     // "--" ended the wrapper's options
  bool takeValue = false;       // the next word is an option's value
  bool takeSplit = false;       // ... and that value is env -S command text
  bool maybeValue = false;      // the next word may be an option's value
  bool needDuration = false;    // timeout's duration has not been seen yet
  bool found = false;
  size_t nextHole = 0;

  for (size_t i = 0; i < n; ++i) {
    std::string_view w = toks[i];
    if (takeValue) {
      takeValue = false;
      if (takeSplit) r.splitStrings.emplace_back(w);
      takeSplit = false;
      continue;
    }
    // Redirections may stand anywhere before the command word: the operator,
    // the fd number glued before it, and its target (unless the target was a
    // substitution, which left a hole right after the operator).
    if (isRedirectOp(w)) {
      while (nextHole < holes.size() && holes[nextHole] < i + 1) ++nextHole;  // holes ascend
      if (nextHole == holes.size() || holes[nextHole] != i + 1) ++i;
      continue;
    }
    if (i + 1 < n && allDigits(w) && isRedirectOp(toks[i + 1])) continue;
    if (inTable(shellKeywords, w)) {
      maybeValue = false;
      continue;
    }
    if (isVarAssign(w)) {
      prefixSeen = true;
      maybeValue = false;
      continue;
    }
    std::string_view base = baseName(w);
    if (inTable(cmdPrefixes, base)) {
      prefixSeen = true;
      maybeValue = false;
      ws = findWrapper(base);
      optionsDone = false;
      needDuration = ws != nullptr && ws->duration;
      if (ws != nullptr && ws->viaShell) r.viaShell = true;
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
          case optKind::endOfOptions:
            optionsDone = true;
            break;
          case optKind::value:
            takeValue = true;
            takeSplit = o.split;
            break;
          case optKind::optional:
            maybeValue = true;
            break;
          case optKind::flag:
            break;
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
    } else if (r.alts.size() < kMaxAltReadings) {
      r.alts.push_back(i);
    } else {
      r.overflow = true;
      if (!ambiguous) r.alts.back() = i;  // keep the last, certain reading
    }
    if (!ambiguous) break;
  }
  return r;
}

std::optional<std::string> dashCArg(std::span<const std::string> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (isShortFlagGroup(args[i]) && args[i].find('c', 1) != std::string::npos) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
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
      if (inTable(xargsValueOpts, args[i])) ++i;
      ++i;
    }
    if (i < args.size()) out.push_back(argvOf(args.subspan(i)));
  }
  return out;
}

std::vector<nested> nestedOf(const segment& s) {
  std::span<const std::string> all(s.toks);
  std::span<const std::string> rest = s.idx < all.size() ? all.subspan(s.idx + 1) : std::span<const std::string>();
  std::vector<nested> out = nestedOf(s.cmd, rest);
  // A shell reading its script from a quoted here-document runs the body.
  if (out.empty() && !s.bodies.empty() && inTable(shellRunners, s.cmd) && !dashCArg(rest)) {
    for (const std::string& body : s.bodies) out.push_back(lineOf(body));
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

// Shared by one whole walk: alternative readings multiply the work of
// everything nested below them, so the whole walk gets a fixed number.
struct walkBudget {
  size_t altReadings = kMaxAltReadings;
};

void walkLineIn(std::string_view line, int depth, const visitor& visit, walkBudget& budget, bool* balanced);
void walkSegIn(segment& s, int depth, const visitor& visit, walkBudget& budget);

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

void visitReading(segment& s, const cmdInfo& info, int depth, const visitor& visit, walkBudget& budget) {
  if (!visit(s) || depth >= kMaxNestDepth) return;
  std::vector<nested> inner = nestedOf(s);
  wrapperNested(s, info, inner);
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

void walkSegIn(segment& s, int depth, const visitor& visit, walkBudget& budget) {
  cmdInfo info = commandInfo(s.toks, s.holes);
  s.cmd = info.cmd;
  s.idx = info.idx;
  bool unreadable = info.overflow || info.alts.size() > budget.altReadings;
  if (unreadable) s.balanced = false;
  std::vector<size_t> alts;
  if (!info.alts.empty()) {
    size_t keep = std::min(info.alts.size(), budget.altReadings);
    budget.altReadings -= keep;
    // Past the budget, the last (certain) reading is the one to keep.
    if (keep > 0) {
      alts.assign(info.alts.begin(), info.alts.begin() + static_cast<std::ptrdiff_t>(keep - 1));
      alts.push_back(info.alts.back());
    }
  }
  if (alts.empty()) {
    visitReading(s, info, depth, visit, budget);
    return;
  }
  // The same segment is visited again with another command word; copying it
  // would cost as much as the segment per reading.
  visitReading(s, info, depth, visit, budget);
  for (size_t a : alts) {
    if (a >= s.toks.size()) break;  // the visitor changed the words
    s.idx = a;
    s.cmd = commandName(s.toks[a]);
    visitReading(s, info, depth, visit, budget);
  }
  s.cmd = info.cmd;
  s.idx = info.idx;
}

void walkLineIn(std::string_view line, int depth, const visitor& visit, walkBudget& budget, bool* balanced) {
  scanResult r = scanLine(line);
  if (balanced != nullptr) *balanced = r.balanced;
  for (segment& s : r.segs) {
    s.balanced = r.balanced;
    walkSegIn(s, depth, visit, budget);
  }
}

}  // namespace

bool walkLine(std::string_view line, int depth, const visitor& visit) {
  walkBudget budget;
  bool balanced = true;
  walkLineIn(line, depth, visit, budget, &balanced);
  return balanced;
}

bool walkSegments(std::string_view line, const visitor& visit) { return walkLine(line, 0, visit); }

void walkSeg(segment& s, int depth, const visitor& visit) {
  walkBudget budget;
  walkSegIn(s, depth, visit, budget);
}

}  // namespace qiv::guard
