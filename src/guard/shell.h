// The shell command reader: reads a command line the way a POSIX shell would,
// far enough to tell which commands run, with which words, which words are
// redirection targets, what runs nested inside what and what a variable
// holds. It never runs anything and never fails: what it cannot read safely
// it marks as unbalanced, and the guards then fall back to coarser readings.
// It decodes what bash decodes before running a word ($'...' escapes, brace
// expansion, line continuations, comments) and marks the words whose globs
// the shell would expand, for a guard to expand against the file system. Every function here is linear-ish in its input
// and uses a bounded amount of C++ stack, whatever the input (NUL bytes, invalid UTF-8, deep nesting, megabyte lines).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiv::guard {

// ---- tables -----------------------------------------------------------------

// Commands that run the command after them: shell built-ins, process
// control, tracing and sandboxing wrappers, and runners that start a tool.
inline constexpr std::string_view cmdPrefixes[] = {
    "sudo",         "command",  "env",         "nohup",      "builtin",  "exec",      "nice",      "setsid",
    "stdbuf",       "timeout",  "time",        "watch",      "parallel", "busybox",   "flock",     "ionice",
    "taskset",      "strace",   "ltrace",      "chroot",     "unshare",  "nsenter",   "chrt",      "numactl",
    "doas",         "runuser",  "su",          "script",     "firejail", "xvfb-run",  "catchsegv", "proxychains",
    "proxychains4", "torsocks", "systemd-run", "caffeinate", "pkexec",   "faketime",  "unbuffer",  "dbus-run-session",
    "npx",          "bunx",     "pnpx",        "uvx",        "dotenv",   "dotenv-cli"};
// Tools whose subcommand runs the command after it ("uv run pytest"): the
// tool, then its subcommands that do.
struct runnerSub {
  std::string_view tool;
  std::string_view subs[2];
};
inline constexpr runnerSub cmdRunners[] = {
    {"uv", {"run"}},           {"poetry", {"run"}},     {"pdm", {"run"}},
    {"hatch", {"run"}},        {"rye", {"run"}},        {"pipenv", {"run"}},
    {"conda", {"run"}},        {"mamba", {"run"}},      {"micromamba", {"run"}},
    {"pixi", {"run"}},         {"pipx", {"run"}},       {"pnpm", {"exec", "dlx"}},
    {"yarn", {"exec", "dlx"}}, {"mise", {"exec", "x"}}, {"asdf", {"exec"}},
    {"dotenvx", {"run"}},      {"bun", {"x"}},          {"direnv", {"exec"}},
    {"nix", {"shell"}},        {"devbox", {"run"}}};
// Words skipped before the command word (reserved words of compound commands).
inline constexpr std::string_view shellKeywords[] = {"if", "while", "until", "do", "then", "else", "elif",
                                                     "fi", "done",  "esac",  "{",  "}",    "!",    "in"};
// Shells whose "-c" argument, here-string or here-document is a command line.
inline constexpr std::string_view shellRunners[] = {"sh", "bash", "zsh", "dash", "ksh", "fish"};
// find options whose following words, up to ";" or "+", are a command.
inline constexpr std::string_view findExecOpts[] = {"-exec", "-execdir", "-ok", "-okdir"};
// xargs options that take the next argument as their value.
inline constexpr std::string_view xargsValueOpts[] = {"-I",
                                                      "-J",
                                                      "-n",
                                                      "-P",
                                                      "-d",
                                                      "-E",
                                                      "-s",
                                                      "-a",
                                                      "-L",
                                                      "--max-args",
                                                      "--max-procs",
                                                      "--delimiter",
                                                      "--eof",
                                                      "--max-chars",
                                                      "--arg-file",
                                                      "--max-lines",
                                                      "--process-slot-var"};
// Commands whose arguments are assignments.
inline constexpr std::string_view declarers[] = {"export", "local", "declare", "readonly", "typeset"};

// True when word is one of table's entries.
bool inTable(std::span<const std::string_view> table, std::string_view word);

// ---- word tests ----------------------------------------------------------------
// Each is identical to the regular expression it is named after, matched over
// bytes: a byte that is not UTF-8 is one more character, never a mismatch.

// ^\w+=  : a word that assigns (ASCII letters, digits, underscore before '=').
bool isVarAssign(std::string_view w);
// ^(-|[0-9]+(\.[0-9]+)?[smhd]?$)  : an option, or a number or duration given to a wrapper.
bool isWrapperArg(std::string_view w);
// ^-[A-Za-z]+$  : a group of one-letter options.
bool isShortFlagGroup(std::string_view w);
// ^[<>]+$  : a word made only of redirection signs.
bool isRedirectOnly(std::string_view w);
// A redirection operator as the reader forms it: "<", ">>", "<<<", "<>",
// ">&", "<&", "&>", "&>>", ">|" (only < > & | and at least one < or >).
bool isRedirectOp(std::string_view w);
// ^([A-Za-z_][A-Za-z0-9_]*)=(.*)$ with '.' also taking newlines: the name and
// value of an assignment word, or nothing when w is not one.
std::optional<std::pair<std::string_view, std::string_view>> matchAssignment(std::string_view w);
// One variable reference \$(?:\{(name)\}|(name)): where it starts, how long
// it is written, and the name.
struct varRef {
  size_t pos;
  size_t len;
  std::string_view name;
};
// The leftmost reference in w at or after `from`, as RE2 would find it.
std::optional<varRef> findVarRef(std::string_view w, size_t from);

// ---- reading one line ---------------------------------------------------------

// One simple command of a line, as read.
struct segment {
  // The command's source text, from its start to the operator that ends it,
  // trimmed; quotes, escapes and any substitution inside stay as written.
  std::string text;
  // Its words after quote removal. Redirection operators are words of their
  // own (see isRedirectOp; an fd number before one is a word of its own too)
  // and a redirection's target is the word after the operator.
  std::vector<std::string> toks;
  // The command's name (set by walkSeg from commandInfo); empty when none.
  std::string cmd;
  // Position of the command word in toks; toks.size() when there is none.
  size_t idx = 0;
  // False when the line ended inside quotes, a substitution or after a lone
  // backslash, or held something the reader could not follow.
  bool balanced = true;
  // Positions in toks of words that were a substitution alone: each stands
  // in toks as an empty word (its text is unknown), so an option that takes
  // a value takes it, as the shell would.
  std::vector<size_t> holes;
  // Bodies of the here-documents that feed this command, as written (they
  // are data to the line itself; a shell reading its script runs them).
  std::vector<std::string> bodies;
  // The text the command reads on standard input when the line itself gives
  // it: a here-string, a here-document body, or what echo, printf or cat of
  // such a text (or of a file written earlier in the line) pipes into it.
  std::optional<std::string> fed;
  // Program text the command runs that is not on its own command line: an
  // interpreter's program fed on standard input or written to a file earlier
  // in the line; for a shell, source, make -f or a script run by its path,
  // the command lines it runs (programIsShell).
  std::optional<std::string> program;
  bool programIsShell = false;
  // Positions in toks of words with a glob character outside quotes.
  std::vector<size_t> globs;
  // The command's output goes to the next segment through a pipe.
  bool pipedOut = false;
  // The walk ran out of work for this line's ambiguous readings: the
  // segment was not read in every way it could run (guards must not allow it).
  bool tooAmbiguous = false;
};

// A here-document opened by "<<".
struct heredoc {
  std::string delim;     // the delimiter line, quotes removed
  bool literal = false;  // the delimiter was quoted: the body is not expanded
  bool strip = false;    // "<<-": leading tabs of body lines are ignored
};

// What scanLine read.
struct scanResult {
  std::vector<segment> segs;  // in source order, a substitution's after its container
  bool balanced = true;
};

// Substitutions ($(…), `…`, <(…), >(…)) nested deeper than this are not
// opened; the line is then reported unbalanced. Bounds the work per byte.
inline constexpr size_t kMaxSubstDepth = 32;

// Splits line into its simple commands in one pass; never fails.
scanResult scanLine(std::string_view line);

// ---- which command runs -----------------------------------------------------

// The part of path after its last "/", trailing slashes removed first.
std::string_view baseName(std::string_view path);

// The command word of a segment's words.
struct cmdInfo {
  // Its base name, leading backslashes removed and quotes trimmed from both
  // ends; empty when there is no command word.
  std::string cmd;
  // Its position in the words; the number of words when there is none.
  size_t idx = 0;
  // Later positions that are the command word under another reading: a
  // wrapper option the reader does not know (or whose value is optional) may
  // have taken the word at idx as its value. Never hides a command.
  std::vector<size_t> alts;
  // Values of env -S / --split-string: command text the wrapper splits.
  std::vector<std::string> splitStrings;
  // A wrapper that runs its command through sh -c (watch, parallel) was seen.
  bool viaShell = false;
};

// Finds the command word after keywords, assignments, redirections (with
// their fd numbers and targets) and wrappers (with their options and option
// values) in toks.
cmdInfo commandInfo(std::span<const std::string> toks);

// A command that a segment runs inside itself: a line to read again, or an
// already split word list.
struct nested {
  bool isArgv = false;
  std::string line;               // when !isArgv
  std::vector<std::string> argv;  // when isArgv
};

// The commands nested in the command cmd run with args: a shell's -c line or
// here-string, eval's joined arguments, find's -exec commands, xargs' command.
std::vector<nested> nestedOf(std::string_view cmd, std::span<const std::string> args);
// nestedOf of s's command and arguments, plus the literal here-document body
// fed to a shell runner.
std::vector<nested> nestedOf(const segment& s);
// The command text of a shell run with a short-option group holding 'c'
// ("-c", "-lc"): the first word after the options that follow it ("--"
// included), when there is one.
std::optional<std::string> dashCArg(std::span<const std::string> args);
// True when the command reads its script from standard input: a shell
// without -c and without a script operand (or with "-s", "-", /dev/stdin),
// or source / "." of /dev/stdin.
bool readsStdin(std::string_view cmd, std::span<const std::string> args);
// The program text an interpreter runs from its own command line (python -c,
// node -e/-p, ruby -e, perl -e, php -r, awk's program), or nothing.
std::optional<std::string> interpreterCode(std::string_view cmd, std::span<const std::string> args);
// Interpreters whose program may come from standard input or a script file:
// python, pypy, node, perl, ruby, php, deno run, bun run.
bool isInterpreter(std::string_view cmd);
// The script operand an interpreter or shell runs ("-" for standard input),
// or nothing when its program is on its command line (-c, -e, -m ...); an
// interpreter or shell with neither reads its program from standard input
// and gives "-".
std::optional<std::string> scriptOperand(std::string_view cmd, std::span<const std::string> args);
// The program text s runs as an interpreter: its one-liner (interpreterCode)
// or s.program when that is not shell lines.
std::optional<std::string> programOf(const segment& s);
// True when program text hands a text to a shell (system, popen, exec...).
bool callsShell(std::string_view code);
// The quoted texts of program text, escapes decoded, at most `most`.
std::vector<std::string> stringLiterals(std::string_view code, size_t most = 64);

// The words of s after its command word.
std::vector<std::string> args(const segment& s);
// The holes of s after its command word, as positions among args(s).
std::vector<size_t> argHoles(const segment& s);

// ---- walking a line with everything nested in it --------------------------------

// Nested commands are followed this many levels deep and no deeper.
inline constexpr int kMaxNestDepth = 3;

// Called with each segment; returns whether to look inside it.
using visitor = std::function<bool(segment&)>;

// Reads line, marks each segment with the line's balanced flag and walks each
// in order with walkSeg at depth; returns the balanced flag. Text that echo
// or printf pipes into a shell is walked as that shell's script. The walk
// may spend work in proportion to the line's size on the readings of
// ambiguous wrapper options; past that, segments are marked tooAmbiguous.
bool walkLine(std::string_view line, int depth, const visitor& visit);
// walkLine at depth 0.
bool walkSegments(std::string_view line, const visitor& visit);
// Fills in s.cmd and s.idx, visits s (and s once more, with that cmd and idx,
// for each alternative reading of its command word), and each time the
// visitor says so and depth is below kMaxNestDepth, walks the commands nested
// in it at depth + 1.
void walkSeg(segment& s, int depth, const visitor& visit);

// ---- variables ----------------------------------------------------------------

// Expansion gives at most this many texts, each at most this many bytes.
inline constexpr size_t kMaxVarTexts = 256;
inline constexpr size_t kMaxVarTextBytes = 4096;
// Bytes that all expansions of one table may produce together; beyond it every
// expansion reports it cannot tell (keeps a hostile line from costing
// 256 × 4096 bytes per word).
inline constexpr size_t kVarWorkBudget = size_t{16} << 20;

// What a variable can hold: a list of texts, or unknown (present, unfollowable).
struct varValue {
  bool unknown = false;
  std::vector<std::string> texts;
};

// The variables of one command line, shared by its segments in order and by
// everything nested in them.
struct varTable {
  std::map<std::string, varValue, std::less<>> vars;
  size_t spent = 0;  // bytes produced by expansions so far
};

// Records the assignments of s (words before its command word, or the
// arguments of a declarer) and a for loop's variable into vars.
void recordVars(const segment& s, varTable& vars);
// Sets out to every text word can stand for and returns true; returns false
// (out empty) when it cannot tell: an unknown variable, more than
// kMaxVarTexts texts, a text over kMaxVarTextBytes, or the budget spent.
bool expandVars(std::string_view word, varTable& vars, std::vector<std::string>& out);

}  // namespace qiv::guard
