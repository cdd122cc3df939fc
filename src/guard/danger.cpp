/*
 * Decides whether a shell command line, or a host tool that writes to a repository, must be
 * blocked, and builds one blocking Decision that names every finding and a safer alternative.
 * CheckDanger walks the line segment by segment through the shell helpers, feeding each segment to
 * one visitor that applies the project's dangerDeny and dangerAllow expressions, sends git
 * segments to checkGit and checkGitContext and other commands to checkOther and checkWrites. The
 * visitor carries state across segments: git aliases defined earlier, GIT_* assignments in force,
 * whether the previous segment piped a download or the environment, and whether a commit was seen.
 * Checks that need the whole line (fork bombs, agent trailers in commit messages) run after the
 * walk. Push branch rules are compiled only when a push, branch, checkout or switch appears.
 */
#include "guard/danger.h"
#include "guard/danger_internal.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "guard/shell.h"

namespace qiv::guard {

namespace {
// Defined further down, beside the code they belong to.
std::optional<hit> checkPushTargets(const std::vector<std::string>& args, const pushRules& rules);
}  // namespace
namespace {

// git's global options that take the next word as their value, so gitSubAt steps over two words;
// the joined forms ("--git-dir=x") start with "-" but are not in the table and take one.
constexpr std::string_view kGitValueOpts[] = {"-C",          "-c",          "--git-dir",      "--work-tree",
                                              "--namespace", "--exec-path", "--super-prefix", "--config-env",
                                              "--list-cmds"};
// The only commands plainLine accepts on a line that pushes.
constexpr std::string_view kPushCompanions[] = {"git", "cd", "echo", "head", "tail"};
// The git subcommands plainLine accepts beside a push.
constexpr std::string_view kPushCompanionGit[] = {"add",   "commit", "status", "log",      "diff",     "show",
                                                  "fetch", "push",   "switch", "checkout", "rev-parse"};
// Push options whose value is the next word; checkPushTargets skips that word so it is not taken
// for a remote or refspec.
constexpr std::string_view kPushValueOpts[] = {"-o", "--push-option", "--repo", "--receive-pack", "--exec"};
// git config options whose value is the next word, skipped wherever config positionals are
// gathered.
constexpr std::string_view kGitConfigValueOpts[] = {"--comment", "--file", "-f", "--blob", "--type", "--default"};
// Any of these makes setsPushRouting treat the call as a read and return false.
constexpr std::string_view kGitConfigReadFlags[] = {"--get",          "--get-all", "--get-regexp",
                                                    "--get-urlmatch", "-l",        "--list"};
// A rebase already under way may be continued, skipped or aborted; only starting one is flagged.
constexpr std::string_view kRebaseSteps[] = {"--abort", "--continue",  "--skip",
                                             "--quit",  "--edit-todo", "--show-current-patch"};
// Matched as whole words of paddedWords output, so "Codex" matches " codex " but "codexify" does
// not.
constexpr std::string_view kAgentProducts[] = {"claude code", "codex", "cursor", "copilot", "antigravity"};
// An optional first word before a product name in isAgentGenerated ("OpenAI Codex").
constexpr std::string_view kAgentVendors[] = {"anthropic", "github", "google", "microsoft", "openai"};
// The commit addresses the agents sign with, in small letters.
constexpr std::string_view kAgentEmails[] = {
    "noreply@anthropic.com",
    "noreply@openai.com",
    "cursoragent@cursor.com",
    "copilot@github.com",
    "198982749+copilot@users.noreply.github.com",
};

// The safe alternative every pushHit carries.
constexpr std::string_view kWorkBranchAdvice =
    "push the commits to a work branch (fix/…, feat/…) named on the command line — git push -u origin fix/<name> — "
    "and open a PR; the user pushes main, release branches and tags";

// Built-in expressions, compiled the first time a danger check needs them.
const RE2& pushRouting() {
  // Case-insensitive and anchored at both ends, so even through PartialMatch a config key must
  // match in full: "remote.origin.pushurl" and "url.x.insteadof" match, "remote.origin.url" does
  // not. Function-local statics compile once, on first call.
  static const Regex re = CompileRegex(
      "(?i)^(remote\\..+\\.(push|pushurl|mirror)|push\\..+|include\\.path|includeif\\..+\\.path|url\\..+\\."
      "(push)?insteadof)$");
  return *re;
}
const RE2& coAuthorLine() {
  // Multi-line and case-insensitive; a trailer may start at a line start, after a quote, or after
  // the two characters backslash and n as written inside a shell argument. The group runs to a
  // real newline or quote, so it can swallow later written "\n" pieces, which anyTrailer splits
  // off.
  static const Regex re = CompileRegex(R"re((?im)(?:^|["']|\\n)[ \t]*co-authored-by:([^\n"']*))re");
  return *re;
}
const RE2& generatedLine() {
  // Any run of non-letters and non-digits may come before the phrase, so a leading symbol or emoji
  // still matches; for "Generated with [Claude Code](...)" the group is "Claude Code", ending at
  // the "]".
  static const Regex re = CompileRegex(R"re((?im)(?:^|["']|\\n)[^\pL\pN\n"']*generated with[ \t]*\[?([^\n"'\]]*))re");
  return *re;
}
// A trailer written after a "\n" inside a message, judged on its own.
const RE2& coAuthorPiece() {
  // Anchored at the start of one piece that writtenLines split off.
  static const Regex re = CompileRegex(R"re((?i)^[ \t]*co-authored-by:(.*))re");
  return *re;
}
const RE2& generatedPiece() {
  // The piece form of generatedLine; it may run to the end of the piece since a piece holds no
  // newline or quote boundary of its own.
  static const Regex re = CompileRegex(R"re((?i)^[^\pL\pN\n"']*generated with[ \t]*\[?([^\]]*))re");
  return *re;
}
const RE2& sessionTrailer() {
  // Searched anywhere on the raw line, and only once a commit, merge or commit-tree was seen.
  static const Regex re = CompileRegex(R"re((?i)claude-session:|claude\.ai/code/session)re");
  return *re;
}
const RE2& letterOrDigit() {
  // Used by isWordRune for a multi-byte rune, whose bytes are matched as one character.
  static const Regex re = CompileRegex(R"re([\pL\pN])re");
  return *re;
}

// Wraps the view without copying its bytes.
re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

// Whole-word equality only, so "--force=x" never counts as "--force".
bool hasAny(const std::vector<std::string>& args, std::initializer_list<std::string_view> words) {
  for (const std::string& a : args)
    for (std::string_view w : words)
      if (a == w) return true;
  return false;
}

// An argument that git or GNU tools read as the long option: the option
// itself or an abbreviation of it at least `least` characters long.
bool longPrefix(const std::vector<std::string>& args, std::string_view option, size_t least) {
  for (const std::string& a : args)
    if (a.size() >= least && a.size() <= option.size() && HasPrefix(option, a)) return true;
  return false;
}

// The same, for an argument that may carry its value after "=".
bool longPrefixEq(const std::vector<std::string>& args, std::string_view option, size_t least) {
  // Example: "--force-with-lease=main" is judged by "--force-with-lease", and with least 9
  // "--force-w" is the shortest accepted.
  for (const std::string& a : args) {
    std::string_view name = std::string_view(a).substr(0, a.find('='));
    if (name.size() >= least && name.size() <= option.size() && HasPrefix(option, name)) return true;
  }
  return false;
}

// Looks from index 1, past the dash, so "-fd" carries both 'f' and 'd'.
bool hasShort(const std::vector<std::string>& args, char letter) {
  for (const std::string& a : args)
    if (isShortFlagGroup(a) && a.find(letter, 1) != std::string::npos) return true;
  return false;
}

// The position of git's subcommand in its arguments (args.size() when none).
size_t gitSubAt(const std::vector<std::string>& args) {
  // Example: {"-C", "repo", "push"} jumps 0 to 2 and returns 2; {"-C"} alone jumps to 2, which min
  // brings back to 1, the size, meaning no subcommand.
  size_t i = 0;
  while (i < args.size() && HasPrefix(args[i], "-")) i += inTable(kGitValueOpts, args[i]) ? 2 : 1;
  return std::min(i, args.size());
}

std::string gitSub(const std::vector<std::string>& args) {
  // Empty when there is no subcommand.
  size_t i = gitSubAt(args);
  return i < args.size() ? args[i] : "";
}

hit pushHit(std::string what) { return {std::move(what), std::string(kWorkBranchAdvice)}; }

// A push to a named branch or tag the rules refuse: the same advice, and the
// key that lets agents push there.
constexpr std::string_view kPushListAdvice =
    "; to let agents push it, the user adds the branch to pushBranches (a tag to pushTags) in .aiguard.json";

std::optional<hit> checkPush(const std::vector<std::string>& pre, const std::vector<std::string>& rest,
                             const pushRules& rules, gitRun run) {
  // git takes any unambiguous prefix of a long option ("--mir", "--force-w", "--del").
  bool force = hasAny(rest, {"--force"}) || longPrefix(rest, "--mirror", 3) ||
               longPrefixEq(rest, "--force-with-lease", 9) || hasShort(rest, 'f');
  bool del = longPrefix(rest, "--delete", 4) || longPrefix(rest, "--prune", 5) || hasShort(rest, 'd');
  for (const std::string& a : rest) {
    // A refspec starting with "+" forces that one ref and one starting with ":" deletes it; a lone
    // "+" or ":" is not counted.
    if (a.size() > 1 && a[0] == '+') force = true;
    if (a.size() > 1 && a[0] == ':') del = true;
  }
  if (force)
    return hit{"git push --force (overwrites remote history)",
               "the user pushes it themselves, after checking what the remote loses"};
  if (del)
    return hit{"git push deletes a remote branch/tag",
               "the user deletes it themselves, after making sure it is the right one"};
  // The "-c" prefix covers both "-c" and "-ckey=value"; any such setting before push blocks it
  // whatever the key.
  for (const std::string& a : pre)
    if (HasPrefix(a, "-c") || HasPrefix(a, "--config-env"))
      return pushHit("git push with git config set on the command line (it can change where the push lands)");
  // run.plain comes from plainLine over the whole line, not just this segment.
  if (!run.plain)
    return pushHit("git push on a command line that does more than cd and git (it can change the config git reads)");
  if (run.expands) return pushHit("git push with a shell expansion in it (the guard cannot see the name it becomes)");
  return checkPushTargets(rest, rules);
}

// Lower-case words of a text, each between blanks: letters and digits of any
// script make words, everything else separates them.
bool isWordRune(std::string_view s, size_t i, size_t width) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // ASCII letters and digits are tested directly; any byte from 0x80 up starts a multi-byte rune,
  // tested with letterOrDigit over its full width.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return RE2::FullMatch(piece(s.substr(i, width)), letterOrDigit());
}

// Every piece of a trailer's text that a written "\n" separates. The first is
// the trailer's own text; a later one counts only when it is a trailer line itself.
std::vector<std::string_view> writtenLines(std::string_view text) {
  // Splits at the written two characters backslash and n, not at real newlines: "a\nb" gives {"a",
  // "b"} and text without one gives itself.
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t k = text.find("\\n", start);
    if (k == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, k - start));
    start = k + 2;
  }
}

// Runs `re` over the line and hands every first group to judge; also hands it
// the trailer lines that a match swallowed behind a written "\n".
bool anyTrailer(std::string_view line, const RE2& re, const RE2& pieceRe, bool (*judge)(std::string_view)) {
  re2::StringPiece in = piece(line);
  re2::StringPiece group;
  // FindAndConsume moves in past each match, so every trailer on the line is judged. Example:
  // group " Alice\n\nCo-authored-by: Codex <x>" is judged first as " Alice", since isAgentCoAuthor
  // cuts at the first written "\n"; its third piece matches pieceRe and " Codex <x>" is judged on
  // its own.
  while (RE2::FindAndConsume(&in, re, &group)) {
    std::string_view g(group.data(), group.size());
    if (judge(g)) return true;
    std::vector<std::string_view> lines = writtenLines(g);
    for (size_t k = 1; k < lines.size(); ++k) {
      re2::StringPiece rest;
      if (RE2::PartialMatch(piece(lines[k]), pieceRe, &rest) && judge(std::string_view(rest.data(), rest.size())))
        return true;
    }
  }
  return false;
}

// A push destination given as a URL or a path instead of a remote's name
// ("." is this repository: a push there moves local branches).
bool isUrlRemote(std::string_view r) {
  if (r.find("://") != std::string_view::npos) return true;
  size_t colon = r.find(':');
  if (colon != std::string_view::npos && r.find('@') < colon) return true;
  return !r.empty() && (r[0] == '/' || r[0] == '.' || r[0] == '~');
}

// Records "git config [options] alias.<name> <value>" into aliases.
void recordAlias(const std::vector<std::string>& a, std::map<std::string, std::string, std::less<>>* aliases) {
  // Starts after the subcommand. Example: "git config --global alias.p push" skips "--global" and
  // records aliases["p"] = "push"; an optional "set" verb is dropped first.
  size_t i = gitSubAt(a) + 1;
  std::vector<std::string> pos;
  for (; i < a.size(); ++i) {
    if (HasPrefix(a[i], "-")) {
      if (inTable(kGitConfigValueOpts, a[i])) ++i;
      continue;
    }
    pos.push_back(a[i]);
  }
  if (!pos.empty() && (pos[0] == "set")) pos.erase(pos.begin());
  // The name is lower-cased so a later "git P" finds it; the value keeps its case.
  if (pos.size() >= 2 && HasPrefix(ToLowerASCII(pos[0]), "alias.")) (*aliases)[ToLowerASCII(pos[0].substr(6))] = pos[1];
}

// An agent named as the author, or in a co-author trailer given as an option.
bool namesAgent(const std::vector<std::string>& a) {
  for (size_t i = 0; i < a.size(); ++i) {
    std::string_view opt = a[i], value;
    size_t eq = opt.find('=');
    // Handles "--author=X", "--author X", "--trailer X" and "--trailer=key: X"; a trailer's key
    // and value may be split by ':' or '='.
    if (HasPrefix(opt, "--") && eq != std::string_view::npos) {
      value = opt.substr(eq + 1);
      opt = opt.substr(0, eq);
    } else if ((opt == "--author" || opt == "--trailer") && i + 1 < a.size()) {
      value = a[i + 1];
    }
    if (opt == "--author" && isAgentCoAuthor(value)) return true;
    if (opt == "--trailer") {
      size_t sep = value.find_first_of(":=");
      if (sep == std::string_view::npos) continue;
      // The key is trimmed and lower-cased, so "Co-Authored-By" matches.
      std::string key = ToLowerASCII(TrimSpace(value.substr(0, sep)));
      if (key == "co-authored-by" && isAgentCoAuthor(value.substr(sep + 1))) return true;
    }
  }
  return false;
}

// project marks a finding that came from the project's dangerDeny; it picks the wording of the
// final reason.
struct finding {
  hit h;
  bool project;
};

}  // namespace

bool pushRules::allows(std::string_view kind, std::string_view name) const {
  // A "name" destination, given without refs/heads/ or refs/tags/, passes when either list accepts
  // it; any other kind, including the empty one pushTarget gives for refused refspecs, never
  // passes.
  auto any = [name](const std::vector<Regex>& list) {
    for (const Regex& re : list)
      if (MatchWhole(*re, name)) return true;
    return false;
  };
  if (kind == "branch") return any(branches);
  if (kind == "tag") return any(tags);
  if (kind == "name") return any(branches) || any(tags);
  return false;
}

namespace {

pushRules compilePush(const Config& cfg) {
  // The built-in work-branch expression is always the first branch rule; the project's
  // pushBranches add to it and never replace it.
  std::vector<std::string> branches{std::string(kWorkBranchPattern)};
  branches.insert(branches.end(), cfg.PushBranches.begin(), cfg.PushBranches.end());
  return {compileAllow(branches), compileAllow(cfg.PushTags)};
}

}  // namespace

std::pair<std::string, std::string> pushTarget(std::string_view refspec) {
  size_t colon = refspec.find(':');
  // Examples: "HEAD:refs/heads/fix/x" gives {"branch", "fix/x"}; "main:main" gives {"name",
  // "main"}; "refs/for/main", "HEAD" and any refspec with a glob give {"", ""}, which no rule
  // allows.
  std::string_view dest = colon == std::string_view::npos ? refspec : refspec.substr(colon + 1);
  if (refspec.find_first_of("*?[") != std::string_view::npos) return {"", ""};
  if (dest.empty() || dest == "HEAD" || dest == "@" || dest.find(':') != std::string_view::npos) return {"", ""};
  if (HasPrefix(dest, "refs/heads/")) return {"branch", std::string(dest.substr(11))};
  if (HasPrefix(dest, "refs/tags/")) return {"tag", std::string(dest.substr(10))};
  if (HasPrefix(dest, "refs/")) return {"", ""};
  return {"name", std::string(dest)};
}

namespace {

std::optional<hit> checkPushTargets(const std::vector<std::string>& args, const pushRules& rules) {
  // "--branches" must be whole; "--al", "--ta" and "--fol" are the shortest abbreviations counted.
  if (hasAny(args, {"--branches"}) || longPrefix(args, "--all", 4) || longPrefix(args, "--tags", 4) ||
      longPrefix(args, "--follow-tags", 5))
    return pushHit("git push of every branch or tag (no name the guard can check; a pushed tag is a release)");
  std::vector<std::string> pos;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!HasPrefix(a, "-")) {
      pos.push_back(a);
      continue;
    }
    // A short group ending in 'o' ("-o", "-qo") takes the next word as its push option.
    if (inTable(kPushValueOpts, a) || (isShortFlagGroup(a) && a.back() == 'o')) ++i;
  }
  if (!pos.empty() && isUrlRemote(pos[0]))
    return pushHit("git push to a URL or path instead of a remote (" + Capped(pos[0], 200) + ")");
  // pos[0] is the remote, so at least one refspec after it is needed; a bare "git push" or "git
  // push origin" is refused.
  if (pos.size() < 2) return pushHit("git push without a named branch (the guard cannot see where it lands)");
  // Every refspec is checked and the first one refused returns; "git push origin tag v1" is read
  // as the tag v1.
  for (size_t i = 1; i < pos.size(); ++i) {
    std::string shown = pos[i];
    std::pair<std::string, std::string> target;
    if (pos[i] == "tag" && i + 1 < pos.size()) {
      shown = pos[++i];
      target = {"tag", shown};
    } else {
      target = pushTarget(pos[i]);
    }
    if (!rules.allows(target.first, target.second))
      return hit{"git push to " + Capped(shown, 200) + " (not a work branch an agent may push)",
                 std::string(kWorkBranchAdvice) + std::string(kPushListAdvice)};
  }
  return std::nullopt;
}

// A fork bomb defined on the line (a function that pipes itself into itself
// in the background).
bool setsPushRouting(const std::vector<std::string>& args) {
  // Opening the whole config in an editor can change any key, so it counts as routing; "edit"
  // counts only as the first word.
  if (hasAny(args, {"-e", "--edit"}) || (!args.empty() && args[0] == "edit")) return true;
  bool firstPositional = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (HasPrefix(a, "-")) {
      if (inTable(kGitConfigValueOpts, a))
        ++i;
      else if (inTable(kGitConfigReadFlags, a))
        return false;
      continue;
    }
    // Only the first positional is checked for the "get" or "list" verb; any later one is a key or
    // value.
    if (firstPositional && (a == "get" || a == "list")) return false;
    firstPositional = false;
    // Example: "git config remote.origin.pushurl x" matches; "git config --get remote.origin.push"
    // returned false above.
    if (RE2::PartialMatch(piece(a), pushRouting())) return true;
  }
  return false;
}

// An operand no branch or commit can be named by, so git takes it as a path:
// ".", "./x", "../x", an absolute path, pathspec magic (":/", ":(glob)x"), a
// trailing "/", or a glob character (quoted, git matches it against every file).
bool pathShaped(std::string_view a) {
  // Examples: ".", "./a", "../a", "/tmp/a", ":/", "src/", "*.c", "a\\b" all count as paths; "main"
  // and "HEAD~1" do not.
  if (a == "." || a == ".." || HasPrefix(a, "./") || HasPrefix(a, "../") || HasPrefix(a, "/")) return true;
  if (HasPrefix(a, ":") || HasSuffix(a, "/")) return true;
  return a.find_first_of("*?[\\") != std::string_view::npos;
}

// git checkout <rev> <path>...: two operands without a branch option to
// create one means paths are taken from <rev> over the working tree; so
// does one operand shaped like a path.
bool checkoutPaths(const std::vector<std::string>& rest) {
  size_t operands = 0;
  bool creates = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    // These create a branch and take its name as the next word, which is skipped rather than
    // counted.
    if (a == "-b" || a == "-B" || a == "--orphan") {
      creates = true;
      ++i;
      continue;
    }
    if (HasPrefix(a, "--orphan=")) creates = true;
    // "--conflict" takes the next word as its value; any form of "--pathspec-from-file" means
    // paths are coming.
    if (a == "--conflict" || a == "--pathspec-from-file") {
      if (a == "--pathspec-from-file") return true;
      ++i;
      continue;
    }
    if (HasPrefix(a, "--pathspec-from-file")) return true;
    // Other options are skipped without taking a value; a lone "-" is counted as an operand.
    if (HasPrefix(a, "-") && a.size() > 1) continue;
    if (pathShaped(a)) return true;
    ++operands;
  }
  // Example: "git checkout main src/a.c" has two operands and no creation, so it is true; "git
  // checkout -b new main" has one and creates, so it is false.
  return !creates && operands >= 2;
}

// The branch that "git checkout -B <name>" or "git switch -C <name>" resets, if any.
std::optional<std::string> resetByCreate(std::string_view sub, const std::vector<std::string>& rest) {
  for (size_t i = 0; i < rest.size(); ++i) {
    std::string_view a = rest[i];
    std::string_view name = a.substr(0, a.find('='));
    // Only switch has the long form, accepted down to "--force-c" (9 characters); "--force-c=main"
    // returns "main" directly.
    bool longForm = sub == "switch" && name.size() >= 9 && HasPrefix("--force-create", name);
    if (longForm && a.find('=') != std::string_view::npos) return std::string(a.substr(a.find('=') + 1));
    // For checkout the short group must end in 'B', for switch in 'C', and the branch is the next
    // word: "git checkout -B main" gives "main".
    bool shortForm = isShortFlagGroup(a) && a.back() == (sub == "switch" ? 'C' : 'B');
    if ((longForm || shortForm) && i + 1 < rest.size()) return rest[i + 1];
  }
  return std::nullopt;
}

// The branch that "git branch -f <name>", "-M/-C [<old>] <new>" sets, if any.
std::optional<std::string> forcedBranch(const std::vector<std::string>& rest) {
  // Example: "git branch -f main HEAD~1" forces, so the first positional, "main", is the branch
  // moved; "git branch -M old new" moves, so the last, "new", is.
  bool force = hasAny(rest, {"--force"}) || hasShort(rest, 'f');
  bool move = hasShort(rest, 'M') || hasShort(rest, 'C');
  if (!force && !move) return std::nullopt;
  std::vector<std::string> pos;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    // "-t"/"--track" take no value here; "-u"/"--set-upstream-to" take one, which must not count
    // as a branch.
    if (a == "-t" || a == "--track" || a == "-u" || a == "--set-upstream-to") {
      if (a == "-u" || a == "--set-upstream-to") ++i;
      continue;
    }
    if (HasPrefix(a, "-")) continue;
    pos.push_back(a);
  }
  if (pos.empty()) return std::nullopt;
  if (move) return pos.back();
  return pos.front();
}

// A setting git takes from its command line or environment for this run only.
struct gitSetting {
  std::string key;  // in small letters
  std::string value;
  // Defaults to true, so a setting built without this field counts its value as given.
  bool known = true;  // false when the value comes from elsewhere (--config-env)
};

// "GIT_CONFIG_PARAMETERS='a.b'='v' 'c.d'='w'": the pairs git reads from it.
void parseConfigParameters(std::string_view v, std::vector<gitSetting>* out) {
  size_t i = 0;
  // Example: "'a.b'='v' 'c.d'='w'" yields {a.b, v} and {c.d, w}; the joined form "'a.b=v'" is
  // split at its '='. An unclosed quote stops the scan; keys are lower-cased.
  while ((i = v.find('\'', i)) != std::string_view::npos) {
    size_t end = v.find('\'', i + 1);
    if (end == std::string_view::npos) return;
    std::string key = ToLowerASCII(v.substr(i + 1, end - i - 1));
    std::string value;
    i = end + 1;
    if (i < v.size() && v[i] == '=' && i + 1 < v.size() && v[i + 1] == '\'') {
      size_t vend = v.find('\'', i + 2);
      // An unclosed value quote takes the rest of the text as the value.
      if (vend == std::string_view::npos) vend = v.size();
      value = std::string(v.substr(i + 2, vend - i - 2));
      i = vend + 1;
    } else if (size_t eq = key.find('='); eq != std::string::npos) {
      value = key.substr(eq + 1);
      key.resize(eq);
    }
    out->push_back({std::move(key), std::move(value)});
  }
}

// Every setting given to this git run: -c and --config-env before the
// subcommand, and GIT_CONFIG_COUNT / GIT_CONFIG_KEY_n / GIT_CONFIG_VALUE_n or
// GIT_CONFIG_PARAMETERS among the assignments in force.
std::vector<gitSetting> gitSettings(const std::vector<std::string>& pre, const std::vector<std::string>& env) {
  std::vector<gitSetting> out;
  // A definition without '=' means "true", as git reads "-c name". Example: "-c
  // core.hooksPath=/dev/null" gives {"core.hookspath", "/dev/null", known}.
  auto add = [&out](std::string_view def, bool known) {
    size_t eq = def.find('=');
    out.push_back({ToLowerASCII(def.substr(0, eq)),
                   eq == std::string_view::npos ? "true" : std::string(def.substr(eq + 1)), known});
  };
  for (size_t i = 0; i < pre.size(); ++i) {
    std::string_view a = pre[i];
    // "--config-env" names an environment variable, not a value, so its setting is marked unknown.
    if ((a == "-c" || a == "--config-env") && i + 1 < pre.size())
      add(pre[++i], a == "-c");
    else if (HasPrefix(a, "--config-env="))
      add(a.substr(13), false);
    else if (HasPrefix(a, "-c") && a.size() > 2)
      add(a.substr(2), true);
  }
  // Keys and values are paired by the suffix after GIT_CONFIG_KEY_ and GIT_CONFIG_VALUE_; a key
  // without its value gets "", and the pairs come out in the map's string order of suffixes.
  std::map<std::string, std::string, std::less<>> keys, values;
  for (const std::string& w : env) {
    auto asg = matchAssignment(w);
    if (!asg) continue;
    std::string_view name = asg->first;
    if (name == "GIT_CONFIG_PARAMETERS") parseConfigParameters(asg->second, &out);
    if (HasPrefix(name, "GIT_CONFIG_KEY_")) keys[std::string(name.substr(15))] = ToLowerASCII(asg->second);
    if (HasPrefix(name, "GIT_CONFIG_VALUE_")) values[std::string(name.substr(17))] = std::string(asg->second);
  }
  for (const auto& [n, k] : keys) {
    auto it = values.find(n);
    out.push_back({k, it == values.end() ? "" : it->second});
  }
  return out;
}

bool configTrue(std::string_view v) {
  std::string l = ToLowerASCII(TrimSpace(v));
  // Any other spelling, including empty, counts as not true.
  return l == "true" || l == "yes" || l == "on" || l == "1";
}

// Expiry settings that make git gc drop reflogs or unreachable objects at once.
bool expiresNow(std::string_view key, std::string_view value) {
  if (key != "gc.pruneexpire" && key != "gc.reflogexpire" && key != "gc.reflogexpireunreachable") return false;
  std::string l = ToLowerASCII(TrimSpace(value));
  // "now", "all" or anything starting with "0" ("0", "0.days") makes the expiry immediate.
  return l == "now" || l == "all" || HasPrefix(l, "0");
}

const char kHooksWhat[] = "git with core.hooksPath set (skips the repository's own hooks)";
const char kHooksSafe[] = "let the repository's hooks run and fix what they report";

// A safety that one setting switches off, as a finding.
std::optional<hit> safetyOff(const gitSetting& g) {
  // A --config-env value is unknown and so counts as switched off. Example: "-c
  // clean.requireForce=false" is flagged; "-c clean.requireForce" means true and is not.
  if (g.key == "clean.requireforce" && !(g.known && configTrue(g.value)))
    return hit{"git with clean.requireForce switched off (git clean then deletes untracked files without -f)",
               "git clean -n to preview before deleting"};
  // For one run any value is flagged; a persistent setting through git config is flagged only when
  // empty or /dev/null.
  if (g.key == "core.hookspath") return hit{kHooksWhat, kHooksSafe};
  // An unknown value for any gc.*expire key is treated as possibly immediate.
  if (expiresNow(g.key, g.value) || (!g.known && HasPrefix(g.key, "gc.") && HasSuffix(g.key, "expire")))
    return hit{"git with an expiry of now (gc then deletes reflogs or unreachable objects at once)",
               "git gc without the expiry settings"};
  return std::nullopt;
}

// An agent's name or address given as a commit's author or committer.
bool agentIdentityValue(std::string_view key, std::string_view value) {
  // Config keys and environment variable names, all lower-cased; "email" stands for the EMAIL
  // variable. The key is lower-cased before comparing, so "GIT_AUTHOR_NAME" matches.
  static constexpr std::string_view kKeys[] = {"user.name",
                                               "user.email",
                                               "author.name",
                                               "author.email",
                                               "committer.name",
                                               "committer.email",
                                               "git_author_name",
                                               "git_author_email",
                                               "git_committer_name",
                                               "git_committer_email",
                                               "email"};
  std::string k = ToLowerASCII(key);
  for (std::string_view want : kKeys)
    if (k == want) return isAgentCoAuthor(value);
  return false;
}

// Findings about how git is run rather than what it does: settings given on
// its command line or in the environment (env: the assignment words in force
// for it) that switch a safety off or name an agent as author, persistent
// settings of the same, and skipped repository hooks (--no-verify).
std::vector<hit> checkGitContext(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<hit> out;
  size_t at = gitSubAt(args);
  std::vector<std::string> pre(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at));
  std::string sub = at < args.size() ? args[at] : "";
  std::vector<std::string> rest;
  if (at < args.size()) rest.assign(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
  // Gathered from every source so at most one identity finding is added.
  bool identity = false;
  for (const gitSetting& g : gitSettings(pre, env)) {
    if (std::optional<hit> h = safetyOff(g)) out.push_back(std::move(*h));
    if (agentIdentityValue(g.key, g.value)) identity = true;
  }
  // Assignments in the environment count only for subcommands that make commits, while -c and
  // config-environment settings count for any subcommand.
  bool commits = sub == "commit" || sub == "merge" || sub == "commit-tree" || sub == "cherry-pick" || sub == "revert" ||
                 sub == "am" || sub == "rebase";
  if (commits)
    for (const std::string& w : env)
      if (auto asg = matchAssignment(w); asg && agentIdentityValue(asg->first, asg->second)) identity = true;
  // Setting forms only: reading, listing and unsetting a key never change it.
  if (sub == "config" &&
      !hasAny(rest, {"--get", "--get-all", "--get-regexp", "-l", "--list", "--unset", "--unset-all"})) {
    // git config [options] [set] <key> <value>: the identity and safety
    // settings that stay for every later command.
    std::vector<std::string> pos;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (HasPrefix(rest[i], "-")) {
        if (inTable(kGitConfigValueOpts, rest[i])) ++i;
        continue;
      }
      pos.push_back(rest[i]);
    }
    if (!pos.empty() && pos[0] == "set") pos.erase(pos.begin());
    // pos[0] is the key and pos[1] its value; anything beyond is ignored.
    if (pos.size() >= 2) {
      gitSetting g{ToLowerASCII(pos[0]), pos[1]};
      if (agentIdentityValue(g.key, g.value)) identity = true;
      if (g.key == "core.hookspath") {
        if (g.value.empty() || g.value == "/dev/null") out.push_back({kHooksWhat, kHooksSafe});
      } else if (std::optional<hit> h = safetyOff(g)) {
        out.push_back(std::move(*h));
      }
    }
  }
  if (identity)
    out.push_back(
        {"git commit authored as an AI agent (an agent's name or address as author or committer would sit "
         "in history forever)",
         "leave user.name, user.email and the GIT_AUTHOR_*/GIT_COMMITTER_* variables alone — the author and "
         "committer from the user's git config are the only identity a commit needs"});
  // For commit "-n" is --no-verify, so a short group with 'n' counts; "--no-veri" is the shortest
  // long form accepted.
  if (sub == "commit" && (longPrefix(rest, "--no-verify", 9) || hasShort(rest, 'n')))
    out.push_back({"git commit --no-verify (skips the repository's own pre-commit and commit-msg checks)",
                   "commit without --no-verify and fix what the hooks report"});
  // For these only the long form counts, since "-n" means another option to them.
  if ((sub == "push" || sub == "merge" || sub == "am") && longPrefix(rest, "--no-verify", 9))
    out.push_back({"git " + sub + " --no-verify (skips the repository's own checks)",
                   "run it without --no-verify and fix what the hooks report"});
  return out;
}

std::optional<hit> checkGit(const std::vector<std::string>& args, const pushRules& rules, gitRun run) {
  size_t at = gitSubAt(args);
  // Only the first hit is returned; subcommands without a branch below return none.
  if (at >= args.size()) return std::nullopt;
  const std::string& sub = args[at];
  std::vector<std::string> pre(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at));
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
  std::string first = rest.empty() ? "" : rest[0];

  if (sub == "gc") {
    // Only "--prune" or "--prune=..." counts, so "--no-prune" is not flagged.
    for (const std::string& a : rest)
      if (a == "--prune" || HasPrefix(a, "--prune="))
        return hit{"git gc --prune (deletes unreachable objects)", "git gc without --prune for a light cleanup"};
  } else if (sub == "tag") {
    if (hasAny(rest, {"-d", "--delete"}))
      return hit{"git tag -d (deletes a tag)", "review it again; a remote tag stays until the user deletes it there"};
  } else if (sub == "push") {
    return checkPush(pre, rest, rules, run);
  } else if (sub == "clean") {
    // "--f" is the shortest accepted abbreviation of --force.
    if (longPrefix(rest, "--force", 3) || hasShort(rest, 'f'))
      return hit{"git clean -f (deletes untracked files)", "git clean -n to preview before deleting"};
  } else if (sub == "reset") {
    if (longPrefix(rest, "--hard", 3))
      return hit{"git reset --hard (deletes uncommitted changes)", "git reset --soft, or git stash first"};
    if (longPrefix(rest, "--merge", 4))
      return hit{"git reset --merge (throws away staged changes)", "git reset --soft, or git stash first"};
  } else if (sub == "rm") {
    // With --cached only the index entry goes and the file stays, so it is not flagged.
    if ((longPrefix(rest, "--force", 3) || hasShort(rest, 'f')) && !longPrefix(rest, "--cached", 3))
      return hit{"git rm -f (deletes files with uncommitted changes)",
                 "git rm without -f (git refuses while a file has changes), or git rm --cached to keep the file"};
  } else if (sub == "prune") {
    // Flagged unless it is a dry run.
    if (!longPrefix(rest, "--dry-run", 3) && !hasShort(rest, 'n'))
      return hit{"git prune (deletes unreachable objects now)", "git prune -n to see what it would delete"};
  } else if (sub == "read-tree") {
    if ((hasShort(rest, 'u')) && hasAny(rest, {"--reset"}))
      return hit{"git read-tree -u --reset (overwrites the working tree)", "git stash first, then git switch"};
  } else if (sub == "checkout-index") {
    if (longPrefix(rest, "--force", 3) || hasShort(rest, 'f'))
      return hit{"git checkout-index -f (overwrites working tree files)",
                 "git stash to keep the changes; use git switch to change branches"};
  } else if (sub == "stash") {
    // Only the first word after stash is the stash command.
    if (first == "drop" || first == "clear")
      return hit{"git stash " + first + " (deletes a stash)",
                 "git stash list to review first; use pop/apply instead of drop"};
  } else if (sub == "branch") {
    // -D, or delete and force given separately, both delete an unmerged branch.
    if (hasShort(rest, 'D') ||
        ((hasAny(rest, {"--delete"}) || hasShort(rest, 'd')) && (hasAny(rest, {"--force"}) || hasShort(rest, 'f'))))
      return hit{"git branch -D (deletes an unmerged branch)", "git branch -d (git itself refuses when unmerged)"};
    // A move onto a branch the push rules allow (a work branch) is let through.
    if (std::optional<std::string> target = forcedBranch(rest); target && !rules.allows("branch", *target))
      return hit{"git branch -f/-M onto " + Capped(*target, 200) + " (moves a branch that is not a work branch)",
                 "create a new work branch instead: git switch -c fix/<name>"};
  } else if (sub == "remote") {
    // set-url is flagged only with --push; add only with a word starting "--mirror", such as
    // "--mirror=push".
    if (first == "set-url" && hasAny(rest, {"--push"}))
      return hit{"git remote set-url --push (changes where pushes land)",
                 "leave push routing to the user; push a work branch by name instead"};
    if (first == "add")
      for (const std::string& a : rest)
        if (HasPrefix(a, "--mirror"))
          return hit{"git remote add --mirror (every push mirrors all refs)",
                     "leave push routing to the user; push a work branch by name instead"};
  } else if (sub == "config") {
    // The positionals after "config" are judged by setsPushRouting.
    if (setsPushRouting(rest))
      return hit{
          "git config sets how pushes are routed (remote.*.push, remote.*.mirror, push.*, an included config file)",
          "leave push routing to the user; push a work branch by name instead"};
  } else if (sub == "rebase") {
    // Any rebase that is not one of the in-progress steps rewrites history and is flagged.
    bool step = false;
    for (std::string_view s : kRebaseSteps)
      if (hasAny(rest, {s})) step = true;
    if (!step) return hit{"git rebase (rewrites history)", "create a backup branch first: git branch backup"};
  } else if (sub == "reflog") {
    // Only the expire and delete forms are flagged; other reflog use is reading.
    if (first == "expire")
      return hit{"git reflog expire (destroys the reflog safety net)",
                 "leave the reflog alone unless it is truly needed"};
    if (first == "delete")
      return hit{"git reflog delete (deletes reflog entries)", "leave the reflog alone unless it is truly needed"};
  } else if (sub == "switch") {
    // "--di" is the shortest form of --discard-changes accepted; --force must be whole.
    if (longPrefix(rest, "--discard-changes", 4) || hasAny(rest, {"--force"}) || hasShort(rest, 'f'))
      return hit{"git switch --discard-changes (discards uncommitted changes)",
                 "git stash to keep the changes, then git switch"};
    if (std::optional<std::string> target = resetByCreate(sub, rest); target && !rules.allows("branch", *target))
      return hit{"git switch -C " + Capped(*target, 200) + " (resets a branch that is not a work branch)",
                 "create a new work branch instead: git switch -c fix/<name>"};
  } else if (sub == "restore") {
    // Example: "git restore --staged a" only unstages and passes; "--staged --worktree" or no
    // --staged at all touches files and is flagged.
    bool stagedOnly = hasAny(rest, {"--staged", "-S"}) && !hasAny(rest, {"--worktree", "-W"});
    if (!stagedOnly)
      return hit{"git restore (throws away working tree changes)",
                 "git stash to keep them; to unstage only, git restore --staged"};
  } else if (sub == "checkout") {
    // A bare "--" or "." word, forcing, taking one side of a conflict, or operands read as paths
    // all overwrite working-tree files.
    if (hasAny(rest, {"--", "."}) || longPrefix(rest, "--force", 3) || longPrefix(rest, "--ours", 4) ||
        longPrefix(rest, "--theirs", 4) || hasShort(rest, 'f') || checkoutPaths(rest))
      return hit{"git checkout (discards uncommitted changes)",
                 "git stash to keep the changes; use git switch to change branches"};
    // A reset onto a branch the push rules allow is let through.
    if (std::optional<std::string> target = resetByCreate(sub, rest); target && !rules.allows("branch", *target))
      return hit{"git checkout -B " + Capped(*target, 200) + " (resets a branch that is not a work branch)",
                 "create a new work branch instead: git switch -c fix/<name>"};
  } else if (sub == "worktree") {
    // Without force git refuses a dirty worktree itself, so only the forced form is flagged.
    if (first == "remove" && (hasAny(rest, {"--force"}) || hasShort(rest, 'f')))
      return hit{"git worktree remove --force (deletes the worktree's uncommitted and untracked files)",
                 "git worktree remove without --force — git refuses while the worktree is dirty"};
  } else if (sub == "update-ref") {
    // Exact words only.
    if (hasAny(rest, {"-d", "--delete"}))
      return hit{"git update-ref -d (deletes a ref directly)",
                 "working on refs through the higher-level branch/tag commands is safer"};
  } else if (sub == "filter-branch") {
    // Always flagged, whatever its arguments.
    return hit{"git filter-branch (rewrites the entire history)", "use git-filter-repo deliberately, after a backup"};
  }
  return std::nullopt;
}

// Code that deletes a directory tree, in the usual one-liner spellings.
bool deletesTree(std::string_view code) {
  // Plain substring search over the code: "shutil.rmtree(p)" and "fs.rmSync(d, {recursive: true})"
  // both match.
  static constexpr std::string_view kMarkers[] = {"rmtree",      "rm_rf",     "rm_r(",  "rmSync",         "rimraf",
                                                  "remove_tree", "rmdirSync", "fs.rm(", "remove_dir_all", "RemoveAll"};
  for (std::string_view m : kMarkers)
    if (code.find(m) != std::string_view::npos) return true;
  return false;
}

// A target whose recursive delete or permission change reaches the whole
// system or a home directory: "/", "~", "$HOME", a top-level system folder.
bool rootish(std::string_view p) {
  std::string t(p);
  for (bool again = true; again && !t.empty();) {
    again = false;
    for (std::string_view tail : {"/*", "/.", "/"})
      if (t.size() > 1 && HasSuffix(t, tail)) {
        t.resize(t.size() - tail.size());
        again = true;
      }
  }
  if (t == "/" || t == "/*" || t == "~" || t == "$HOME" || t == "${HOME}" || t == "~/*") return true;
  static constexpr std::string_view kTop[] = {"/home",  "/root", "/etc", "/usr", "/var", "/bin",  "/sbin", "/lib",
                                              "/lib64", "/boot", "/opt", "/srv", "/dev", "/proc", "/sys",  "/Users"};
  for (std::string_view d : kTop)
    if (t == d) return true;
  // /home/<user> and /Users/<user>
  for (std::string_view d : {"/home/", "/Users/"})
    if (HasPrefix(t, d) && t.find('/', d.size()) == std::string::npos && t.size() > d.size()) return true;
  return false;
}

// Operands of a command, options dropped.
std::vector<std::string_view> operands(const std::vector<std::string>& args) {
  std::vector<std::string_view> out;
  // Options are dropped until a "--"; after it every word counts, and a lone "-" always counts.
  bool opts = true;
  for (const std::string& a : args) {
    if (opts && a == "--") {
      opts = false;
      continue;
    }
    if (opts && a.size() > 1 && a[0] == '-') continue;
    // Operands stop at the first redirect, so "rm -r x > log" does not take "log".
    if (isRedirectOp(a)) break;
    out.push_back(a);
  }
  return out;
}

// GNU truncate sizes that leave nothing: "0", "0K", "00", "<0" ("at most 0").
bool zeroSize(std::string_view v) {
  // Examples: "0", "00M" and "<0" are zero; "10" has no leading zero and "0.5" has a non-letter
  // after the zeros.
  if (HasPrefix(v, "<")) v.remove_prefix(1);
  size_t i = 0;
  while (i < v.size() && v[i] == '0') ++i;
  if (i == 0) return false;
  for (; i < v.size(); ++i)
    if (!((v[i] >= 'A' && v[i] <= 'Z') || (v[i] >= 'a' && v[i] <= 'z'))) return false;
  return true;
}

// A PowerShell parameter: "-Name" or "-Name:value", matched without regard to
// case against an unambiguous prefix of at least `least` letters.
bool psParam(const std::vector<std::string>& args, std::string_view name, size_t least) {
  for (const std::string& a : args) {
    if (a.size() < 2 || a[0] != '-') continue;
    // The name runs up to a ':', so "-Force:$true" is read as "force"; it is lower-cased, so
    // "-RECURSE" matches.
    std::string n = ToLowerASCII(
        std::string_view(a).substr(1, a.find(':') == std::string::npos ? std::string::npos : a.find(':') - 1));
    // Example: "-r" is enough for recurse (least 1), while force needs at least "-fo" (least 2).
    if (n.size() >= least && n.size() <= name.size() && HasPrefix(name, n)) return true;
  }
  return false;
}

const char kRmRfWhat[] = "rm -rf (recursive delete, no prompt)";
const char kRmSafe[] = "review the path; consider moving it to the trash instead of deleting outright";

// The program a package runner starts (npx rimraf, pnpm dlx rimraf@5,
// npm exec -- rimraf), or empty.
std::string runnerProgram(std::string_view cmd, const std::vector<std::string>& args, size_t* at) {
  // Examples: "npx rimraf dist", "pnpm dlx rimraf@5 x" and "npm exec -- rimraf x" all give
  // "rimraf", with at set to its index in args.
  size_t i = 0;
  if (cmd == "pnpm" || cmd == "yarn" || cmd == "npm") {
    while (i < args.size() && HasPrefix(args[i], "-")) ++i;
    if (i >= args.size()) return "";
    std::string_view sub = args[i];
    if (!((cmd == "npm" && (sub == "exec" || sub == "x")) || (cmd != "npm" && sub == "dlx"))) return "";
    ++i;
  } else if (cmd != "npx" && cmd != "bunx" && cmd != "pnpx") {
    return "";
  }
  for (; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--") continue;
    // These take the next word as their value, which is skipped so it is not taken for the
    // program.
    if (a == "-p" || a == "--package" || a == "-c" || a == "--call") {
      ++i;
      continue;
    }
    if (HasPrefix(a, "-")) continue;
    *at = i;
    std::string name(baseName(a));
    // The search for '@' starts at index 1 so a leading '@' is kept.
    size_t v = name.find('@', 1);  // "rimraf@5", "@scope/pkg@1"
    if (v != std::string::npos) name.resize(v);
    return name;
  }
  return "";
}

std::optional<hit> checkOther(std::string_view cmd, const std::vector<std::string>& args) {
  // A package runner may name the package with its version ("rimraf@5").
  std::string_view pkg = cmd.substr(0, cmd.find('@', 1));
  if ((pkg == "rimraf" || pkg == "del-cli") && !operands(args).empty())
    return hit{std::string(pkg) + " (recursive delete, no prompt)", kRmSafe};
  {
    size_t at = 0;
    std::string prog = runnerProgram(cmd, args, &at);
    if (!prog.empty()) {
      std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
      // The started program is judged as the command with the words after it; since those words
      // always shrink, the recursion ends, and the same name is never judged twice.
      if (prog != cmd) return checkOther(prog, rest);
    }
  }
  if (cmd == "mkfs" || HasPrefix(cmd, "mkfs.") || cmd == "mke2fs")
    return hit{"mkfs (formats a device, erasing everything on it)",
               "the user formats devices themselves, after checking which one it is"};
  // "--a" is the shortest form of --all accepted.
  if (cmd == "wipefs" && (longPrefix(args, "--all", 3) || hasShort(args, 'a')))
    return hit{"wipefs -a (erases the file-system signatures of a device)",
               "the user formats devices themselves, after checking which one it is"};
  if (cmd == "chmod" || cmd == "chown" || cmd == "chgrp") {
    // Only a recursive change whose operand rootish accepts is flagged; "--re" is the shortest
    // form of --recursive accepted.
    if (longPrefix(args, "--recursive", 4) || hasShort(args, 'R'))
      for (std::string_view o : operands(args))
        if (rootish(o))
          return hit{std::string(cmd) + " -R on " + Capped(o, 200) +
                         " (changes everything under the system or a home directory)",
                     "change only the project's own files, named one folder at a time"};
  }
  {
    std::string lower = ToLowerASCII(cmd);
    // PowerShell's removal command and its aliases, compared without case.
    bool psRemove = lower == "remove-item" || lower == "ri" || lower == "del" || lower == "erase" || lower == "rd" ||
                    lower == "rmdir" || lower == "rm";
    // For "rm", a word list that already carries GNU short -r and -f is left to the rm branch
    // below.
    if (psRemove && psParam(args, "recurse", 1) && psParam(args, "force", 2) &&
        (lower != "rm" || !(hasShort(args, 'r') && hasShort(args, 'f'))))
      return hit{"Remove-Item -Recurse -Force (recursive delete, no prompt)", kRmSafe};
  }

  // Applies when interpreterCode yields code for this command and that code names a tree delete.
  if (std::optional<std::string> code = interpreterCode(cmd, args); code && deletesTree(*code))
    return hit{"an interpreter one-liner that deletes a directory tree (rmtree, rm_rf, rmSync...)",
               "review the path; consider moving it to the trash instead of deleting outright"};
  if (cmd == "dd") {
    for (const std::string& a : args)
      if (HasPrefix(a, "of="))
        return hit{"dd of= (overwrites the target)",
                   "check that of= points at the right target; the wrong one wipes the data"};
  } else if (cmd == "rm") {
    // GNU rm takes any unambiguous prefix of a long option ("--rec", "--f").
    bool recursive = longPrefix(args, "--recursive", 3) || hasShort(args, 'r') || hasShort(args, 'R');
    bool force = longPrefix(args, "--force", 3) || hasShort(args, 'f');
    // Recursive with force is flagged on any operand; recursive alone only on a system or home
    // directory, or a .git folder.
    if (recursive && force) return hit{kRmRfWhat, kRmSafe};
    if (recursive)
      for (std::string_view o : operands(args)) {
        if (rootish(o)) return hit{"rm -r on " + Capped(o, 200) + " (deletes the system or a home directory)", kRmSafe};
        // baseName catches "repo/.git" as well as ".git".
        if (baseName(o) == ".git") return hit{"rm -r .git (deletes the repository's history)", kRmSafe};
      }
  } else if (cmd == "find") {
    if (hasAny(args, {"-delete"}))
      return hit{"find -delete (deletes every file it matches)",
                 "run the same find with -print first and review the list"};
    // find -exec rm: every match goes (an rm -rf there is judged on its own).
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (!inTable(findExecOpts, args[i])) continue;
      std::string_view run = baseName(args[i + 1]);
      if (run != "rm" && run != "unlink") continue;
      std::vector<std::string> rmArgs;
      // The rm arguments run up to ";" or "+", the end of the -exec command.
      for (size_t j = i + 2; j < args.size() && args[j] != ";" && args[j] != "+"; ++j) rmArgs.push_back(args[j]);
      if (run == "rm" && checkOther("rm", rmArgs)) continue;
      return hit{"find -exec rm (deletes every file it matches)",
                 "run the same find with -print first and review the list"};
    }
  } else if (cmd == "rsync") {
    // The "--delete" prefix covers every variant, such as "--delete-after"; the shown option stops
    // before any '='.
    for (const std::string& a : args)
      if (HasPrefix(a, "--delete") || a == "--del" || a == "--remove-source-files" || a == "--remove-sent-files")
        return hit{"rsync " + Capped(a.substr(0, a.find('=')), 40) + " (deletes files)",
                   "run rsync with --dry-run first and review what it would delete"};
  } else if (cmd == "shred") {
    // Flagged whatever its arguments.
    return hit{"shred (overwrites and deletes beyond recovery)",
               "plain rm if deleting is all you need — shred cannot be undone"};
  } else if (cmd == "truncate") {
    bool empties = false;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      // Accepts "-s 0", "--size 0", "-s0" and "--size=0"; an abbreviated long option is not
      // counted.
      if ((a == "-s" || a == "--size") && i + 1 < args.size() && zeroSize(args[i + 1])) empties = true;
      if ((HasPrefix(a, "-s") && !HasPrefix(a, "--") && zeroSize(std::string_view(a).substr(2))) ||
          (HasPrefix(a, "--size=") && zeroSize(std::string_view(a).substr(7))))
        empties = true;
    }
    if (empties)
      return hit{"truncate -s 0 (empties the file)", "make sure it is the right file; the old contents are lost"};
  }
  return std::nullopt;
}

// The part of p below a home directory ("~/x", "$HOME/x", "/home/u/x"), or
// nothing when p is not under one.
std::optional<std::string_view> underHome(std::string_view p) {
  // Example: "~/.bashrc" and "$HOME/.bashrc" give ".bashrc".
  for (std::string_view h : {"~/", "$HOME/", "${HOME}/", "/root/"})
    if (HasPrefix(p, h)) return p.substr(h.size());
  // "/home/u/.zshrc" gives ".zshrc"; "/home/u" has no slash after the user and gives none.
  for (std::string_view h : {"/home/", "/Users/"})
    if (HasPrefix(p, h)) {
      size_t slash = p.find('/', h.size());
      if (slash != std::string_view::npos) return p.substr(slash + 1);
    }
  return std::nullopt;
}

// What writing to path p would do, as a finding, when it is one of the files
// that outlive the session: shell start-up files, login keys, git's own
// config and refs.
std::optional<hit> writeHit(std::string_view p) {
  static constexpr std::string_view kStartup[] = {".bashrc", ".bash_profile", ".bash_login",  ".profile",
                                                  ".zshrc",  ".zshenv",       ".zprofile",    ".zlogin",
                                                  ".kshrc",  ".mkshrc",       ".bash_logout", ".zlogout"};
  std::string_view base = baseName(p);
  bool startup = false;
  // Start-up files count only directly in a home, so "~/dir/.bashrc" is not one; fish's config is
  // the one file deeper.
  if (std::optional<std::string_view> rel = underHome(p)) {
    for (std::string_view f : kStartup)
      if (*rel == f) startup = true;
    if (*rel == ".config/fish/config.fish") startup = true;
  }
  if (p == "/etc/profile" || p == "/etc/bash.bashrc" || HasPrefix(p, "/etc/profile.d/") || HasPrefix(p, "/etc/zsh/"))
    startup = true;
  if (startup)
    return hit{"writes a shell start-up file (" + Capped(p, 200) + ": it runs in every new shell)",
               "show the user the line to add; the user edits their shell start-up files"};
  // Matched by base name anywhere, since ssh reads it from whatever home it sits in.
  if (base == "authorized_keys" || base == "authorized_keys2")
    return hit{"writes authorized_keys (grants a key log-in to this machine)",
               "give the user the key; adding a login key is the user's to do"};
  // Both a relative ".git/config" and any path ending in "/.git/config" count.
  if (p == ".git/config" || HasSuffix(p, "/.git/config"))
    return hit{"writes .git/config directly (it can reroute pushes and switch git's safety settings off)",
               "leave the repository's config to the user; git config --get shows a setting"};
  if (p == ".git/packed-refs" || HasSuffix(p, "/.git/packed-refs") || HasPrefix(p, ".git/refs/") ||
      p.find("/.git/refs/") != std::string_view::npos || p == ".git/HEAD" || HasSuffix(p, "/.git/HEAD"))
    return hit{"writes git refs directly (moves or deletes branches behind git's back)",
               "working on refs through the higher-level branch/tag commands is safer"};
  return std::nullopt;
}

// Findings about a segment as a whole that no single command's table sees:
// files written (shell start-up files, authorized_keys, .git/config and refs).
std::vector<hit> checkWrites(const segment& s) {
  std::vector<std::string> targets;
  // Only redirects that write ('>' among their characters) give targets; the target is the next
  // word.
  for (size_t i = 0; i + 1 < s.toks.size(); ++i)
    if (isRedirectOp(s.toks[i]) && s.toks[i].find('>') != std::string::npos) targets.push_back(s.toks[i + 1]);
  std::vector<std::string> a = args(s);
  const std::string& c = s.cmd;
  if (c == "tee" || c == "sed" || c == "perl" || c == "truncate" || c == "touch") {
    // Every operand may be written (sed and perl only with -i; a script
    // operand never names one of the files below).
    bool inPlace = c == "tee" || c == "truncate" || c == "touch";
    for (const std::string& w : a)
      if (HasPrefix(w, "-i") || HasPrefix(w, "--in-place") || (isShortFlagGroup(w) && w.find('i') != std::string::npos))
        inPlace = true;
    if (inPlace)
      for (const std::string& w : a) targets.push_back(w);
  } else if (c == "cp" || c == "mv" || c == "install" || c == "ln" || c == "rsync" || c == "scp") {
    // The last operand is the destination, and "-t"/"--target-directory" add theirs. Example: "cp
    // .bashrc ~/" gives "~/" and "~/.bashrc", since a folder gets each source under its base name.
    std::vector<std::string_view> ops = operands(a);
    for (size_t i = 0; i + 1 < a.size(); ++i)
      if (a[i] == "-t" || a[i] == "--target-directory") ops.push_back(a[i + 1]);
    if (!ops.empty()) {
      targets.emplace_back(ops.back());
      // A destination folder gets each source under its own name.
      std::string dir(ops.back());
      if (!dir.empty() && dir.back() != '/') dir += '/';
      for (size_t i = 0; i + 1 < ops.size(); ++i) targets.push_back(dir + std::string(baseName(ops[i])));
    }
  } else if (c == "dd") {
    // "of=" names the output of dd.
    for (const std::string& w : a)
      if (HasPrefix(w, "of=")) targets.push_back(w.substr(3));
  }
  std::vector<hit> out;
  for (const std::string& t : targets)
    if (std::optional<hit> h = writeHit(t)) out.push_back(std::move(*h));
  return out;
}

bool hasForkBomb(std::string_view line) {
  // Walks back from each "()" over blanks, then over name characters until a separator. Example:
  // "f(){ f|f & }; f" gives the name "f" and the body "{f|f&", which holds "f|f".
  for (size_t at = line.find("()"); at != std::string_view::npos; at = line.find("()", at + 2)) {
    size_t end = at;
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    size_t start = end;
    while (start > 0 && std::string_view(" \t\n;&|(){}").find(line[start - 1]) == std::string_view::npos) --start;
    std::string_view name = line.substr(start, end - start);
    if (name.empty()) continue;
    // The body, without blanks, up to its closing brace (a short look only).
    std::string body;
    // At most 256 characters after the "()" are read, stopping at the first '}'.
    for (size_t i = at + 2; i < line.size() && i < at + 2 + 256 && line[i] != '}'; ++i)
      if (line[i] != ' ' && line[i] != '\t') body += line[i];
    std::string self(name);
    if (body.find(self + "|" + self) != std::string::npos) return true;
  }
  return false;
}

bool plainLine(std::string_view line) {
  bool plain = true;
  // A segment with words before its command (s.idx not 0), a command outside kPushCompanions, a
  // git subcommand outside kPushCompanionGit, or any word with '<' or '>' makes the line not
  // plain.
  bool balanced = walkSegments(line, [&plain](segment& s) {
    if (s.idx != 0 || !inTable(kPushCompanions, s.cmd)) plain = false;
    if (plain && s.cmd == "git") {
      std::vector<std::string> a = args(s);
      if (!inTable(kPushCompanionGit, gitSub(a))) plain = false;
    }
    for (const std::string& w : s.toks)
      if (w.find_first_of("<>") != std::string::npos) plain = false;
    return plain;
  });
  // A line walkSegments reports false for is never plain.
  return balanced && plain;
}

}  // namespace

std::string paddedWords(std::string_view text) {
  // ToLowerASCII folds only ASCII letters; other letters keep their case. Example: "Made by
  // Codex!" gives " made by codex ", and empty text gives two blanks.
  std::string lower = ToLowerASCII(text);
  std::string out = " ";
  bool inWord = false;
  for (size_t i = 0; i < lower.size();) {
    Rune r = DecodeRune(lower, i);
    if (isWordRune(lower, i, r.width)) {
      // A blank goes between words, never before the first, since out already starts with one.
      if (!inWord && out.size() > 1) out += ' ';
      out.append(lower, i, r.width);
      inWord = true;
    } else {
      inWord = false;
    }
    i += r.width;
  }
  out += ' ';
  return out;
}

bool isAgentCoAuthor(std::string_view text) {
  // Only the text before a written "\n" is judged; anything after is a separate piece for
  // anyTrailer.
  text = text.substr(0, text.find("\\n"));
  std::string lower = ToLowerASCII(text);
  for (std::string_view e : kAgentEmails)
    if (lower.find(e) != std::string::npos) return true;
  // An app's bot account (name[bot], name[bot]@users.noreply.github.com):
  // no person co-authors as one.
  if (lower.find("[bot]") != std::string::npos) return true;
  // Product names are looked for only before '<', in the name part: " Codex <x@y>" gives " codex
  // ".
  std::string words = paddedWords(text.substr(0, text.find('<')));
  for (std::string_view p : kAgentProducts)
    if (words.find(" " + std::string(p) + " ") != std::string::npos) return true;
  return false;
}

bool isAgentGenerated(std::string_view text) {
  // At most one vendor word is dropped from the start; the product must then come first. Example:
  // "OpenAI Codex" becomes " codex " and matches, while "my Codex tool" does not.
  std::string words = paddedWords(text);
  for (std::string_view v : kAgentVendors) {
    std::string prefix = " " + std::string(v);
    if (HasPrefix(words, prefix)) {
      words.erase(0, prefix.size());
      break;
    }
  }
  for (std::string_view p : kAgentProducts)
    if (HasPrefix(words, " " + std::string(p) + " ")) return true;
  return false;
}

namespace {

// Either an agent named in a Co-authored-by trailer or a "Generated with" line naming one.
bool hasAgentIdentity(std::string_view line) {
  return anyTrailer(line, coAuthorLine(), coAuthorPiece(), isAgentCoAuthor) ||
         anyTrailer(line, generatedLine(), generatedPiece(), isAgentGenerated);
}

// A substitution in a command's text whose command is a download:
// bash -c "$(curl …)", bash <(wget -O- …), eval "`curl …`".
bool runsDownload(std::string_view text) {
  // Example: `bash -c "$(curl -fsSL x)"` finds "curl " right after "$("; blanks between the opener
  // and the command are trimmed.
  for (std::string_view open : {"$(", "<(", "`"})
    for (size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
      std::string_view rest = TrimSpace(text.substr(at + open.size()));
      if (HasPrefix(rest, "curl ") || HasPrefix(rest, "wget ") || HasPrefix(rest, "fetch ")) return true;
    }
  return false;
}

// The whole environment given to a network tool: curl -d "$(env)".
bool sendsEnvironment(std::string_view text) {
  // Example: `curl -d "$(env)" x` finds "env)" right after "$(".
  for (std::string_view open : {"$(", "`"})
    for (size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
      std::string_view rest = TrimSpace(text.substr(at + open.size()));
      for (std::string_view p : {"env)", "env`", "printenv)", "printenv`", "env |", "printenv |", "set)", "export -p)"})
        if (HasPrefix(rest, p)) return true;
    }
  return false;
}

}  // namespace

Decision CheckDanger(std::string_view line, const Config& cfg) {
  // An empty line yields an empty Decision, which does not block.
  if (line.empty()) return {};
  std::vector<std::string> problems;
  std::vector<denyRule> deny = compileDeny(cfg.DangerDeny, &problems);
  // Any unusable dangerDeny entry blocks every command, naming each entry so the user can fix the
  // file.
  if (!problems.empty()) {
    Decision d;
    d.Block = true;
    d.Reason =
        "danger-guard BLOCKED: every command, because .aiguard.json has a dangerDeny entry the guard cannot read (" +
        Join(problems, "; ") + "). The agent MUST NOT edit .aiguard.json; tell the user which entry to fix.";
    d.Matched = std::move(problems);
    return d;
  }
  std::vector<Regex> allow = compileAllow(cfg.DangerAllow);
  // Only a push needs the push allowances and a second reading of the line;
  // most lines never pay for either.
  std::optional<pushRules> rules;
  // Computed at most once per call, on the first push.
  std::optional<bool> plain;
  // Empty lists, so allows is always false; checkGit only consults rules for the subcommands that
  // compile the real ones.
  const pushRules noRules;

  std::vector<finding> found;
  // Set while walking and read after it, by the trailer checks that look at the whole line.
  bool commitSeen = false;
  bool identitySeen = false;
  // Git aliases defined on this line, by "git config alias.x ..." earlier on
  // it or "git -c alias.x=..." on the same command: they can turn any
  // subcommand into a push or a reset.
  std::map<std::string, std::string, std::less<>> aliases;
  // Both depths are held below kMaxNestDepth, so an alias that names itself or nested foreach
  // lines cannot recurse without end.
  int aliasDepth = 0;
  int walkDepth = 0;  // lines walked from inside a segment (foreach, npx -c)
  // Earlier GIT_* and EMAIL= assignments on the line; at most kMaxLineEnv are kept, the oldest
  // dropped first.
  std::vector<std::string> lineEnv;
  constexpr size_t kMaxLineEnv = 32;
  // Carry one segment's piped output into the next segment visited.
  bool pipedDownload = false, pipedEnv = false;
  visitor visit;
  // Assigned after its declaration so the lambda can pass itself to walkLine for alias and foreach
  // lines.
  visit = [&](segment& s) {
    std::vector<std::string> a = args(s);
    if (s.tooAmbiguous)
      found.push_back({{"a command line too ambiguous for the guard to read (wrapper options that may each take the "
                        "next word)",
                        "spell the wrapper's options out in full (--unset=NAME, --signal=TERM) or drop the wrapper"},
                       false});
    if (!deny.empty()) {
      // "command -v rm -rf" only looks the command up: judge its source text.
      bool lookup = false;
      // Looks only at the words before the command word, so a "command -v" must come before it.
      for (size_t i = 0; i + 1 < s.idx && i + 1 < s.toks.size(); ++i)
        if (s.toks[i] == "command" && (s.toks[i + 1] == "-v" || s.toks[i + 1] == "-V")) lookup = true;
      std::string bare = s.text;
      if (!lookup) {
        // Without a lookup, bare is the command word and its arguments with earlier words dropped,
        // so a pattern written as "rm -rf x" also matches when assignments come first.
        bare = s.cmd;
        for (const std::string& w : a) bare += " " + w;
      }
      for (const denyRule& r : deny)
        if (MatchWhole(*r.re, s.text) || MatchWhole(*r.re, bare))
          found.push_back({{".aiguard.json dangerDeny `" + Capped(r.pattern, 200) + "`", r.use}, true});
    }
    // Checked after dangerDeny, so this segment's dangerDeny findings stand even when a
    // dangerAllow expression matches.
    for (const Regex& re : allow)
      if (MatchWhole(*re, s.text)) return false;
    // Assignments git reads (GIT_*, EMAIL) in force for this command: earlier
    // bare or exported ones on the line, then its own. Only the latest few
    // are kept, so a line of many assignments costs no more per segment.
    auto gitVar = [](const std::string& w) {
      return isVarAssign(w) && (HasPrefix(w, "GIT_") || HasPrefix(w, "EMAIL="));
    };
    auto remember = [&lineEnv](const std::string& w) {
      if (lineEnv.size() >= kMaxLineEnv) lineEnv.erase(lineEnv.begin());
      lineEnv.push_back(w);
    };
    std::vector<std::string> env;
    // Only a git segment gets the line's earlier assignments.
    if (s.cmd == "git") env = lineEnv;
    for (size_t i = 0; i < s.idx && i < s.toks.size(); ++i)
      if (gitVar(s.toks[i])) {
        if (s.cmd == "git") env.push_back(s.toks[i]);
        // A segment with no command is a bare assignment and stays in force for later segments.
        if (s.cmd.empty()) remember(s.toks[i]);
      }
    // Assignments given to a declaring command such as export are remembered the same way.
    if (inTable(declarers, s.cmd))
      for (const std::string& w : a)
        if (gitVar(w)) remember(w);
    for (hit& w : checkWrites(s)) found.push_back({std::move(w), false});
    // The flags from the previous segment are read before this segment overwrites them for the
    // next.
    bool fromDownload = pipedDownload, fromEnv = pipedEnv;
    pipedDownload = s.pipedOut && (s.cmd == "curl" || s.cmd == "wget" || s.cmd == "fetch");
    // printenv, a segment whose first word is env and that has no command, or env, set or export
    // without arguments all print the environment.
    bool envPrinter = s.cmd == "printenv" || (s.cmd.empty() && !s.toks.empty() && baseName(s.toks[0]) == "env") ||
                      ((s.cmd == "env" || s.cmd == "set" || s.cmd == "export") && a.empty());
    pipedEnv = s.pipedOut && envPrinter;
    bool shellLike = inTable(shellRunners, s.cmd) || s.cmd == "source" || s.cmd == "." || s.cmd == "eval";
    // An interpreter with no operands reads its program from standard input.
    bool interpreterStdin =
        (HasPrefix(s.cmd, "python") || s.cmd == "node" || s.cmd == "perl" || s.cmd == "ruby" || s.cmd == "php") &&
        operands(a).empty();
    // Either a download piped into a reader of standard input, or a shell runner whose own text
    // runs a download through a substitution.
    if ((fromDownload && (readsStdin(s.cmd, a) || interpreterStdin)) || (shellLike && runsDownload(s.text)))
      found.push_back({{"a download run as a script (curl … | sh runs whatever the server sends)",
                        "download it to a file, read it, and let the user run it"},
                       false});
    bool sender = s.cmd == "curl" || s.cmd == "wget" || s.cmd == "nc" || s.cmd == "ncat" || s.cmd == "netcat" ||
                  s.cmd == "socat" || s.cmd == "http" || s.cmd == "https" || s.cmd == "xh";
    // A network tool fed the environment by pipe or by substitution.
    if (sender && (fromEnv || sendsEnvironment(s.text)))
      found.push_back({{"the environment sent over the network (every token the shell holds leaves the machine)",
                        "send only the values that are needed, by name"},
                       false});
    std::optional<hit> h;
    if (s.cmd == "git") {
      size_t at = gitSubAt(a);
      std::map<std::string, std::string, std::less<>> here;
      // Aliases given by -c on this very command come first: "git -c alias.p=push p origin main"
      // gives here["p"] = "push".
      for (size_t i = 0; i < at; ++i) {
        std::string_view def;
        if (a[i] == "-c" && i + 1 < at)
          def = a[i + 1];
        else if (HasPrefix(a[i], "-c") && a[i].size() > 2)
          def = std::string_view(a[i]).substr(2);
        if (HasPrefix(ToLowerASCII(def.substr(0, 6)), "alias.") && def.find('=') != std::string_view::npos)
          here[ToLowerASCII(def.substr(6, def.find('=') - 6))] = std::string(def.substr(def.find('=') + 1));
      }
      if (at < a.size()) {
        std::string name = ToLowerASCII(a[at]);
        auto it = here.find(name);
        const std::string* value = it != here.end() ? &it->second : nullptr;
        if (!value)
          if (auto jt = aliases.find(name); jt != aliases.end()) value = &jt->second;
        if (value && aliasDepth < kMaxNestDepth) {
          // A value starting with '!' is walked as its own line through this same visitor, so
          // every command it runs is judged.
          if (!value->empty() && (*value)[0] == '!') {
            // A shell alias runs its text as a command line.
            ++aliasDepth;
            walkLine(std::string_view(*value).substr(1), 1, visit);
            --aliasDepth;
          } else {
            // Otherwise the alias's first segment's words replace its name: with p = "push", {"p",
            // "origin", "main"} becomes {"push", "origin", "main"}.
            scanResult words = scanLine(*value);
            std::vector<std::string> expanded(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(at));
            if (!words.segs.empty())
              expanded.insert(expanded.end(), words.segs[0].toks.begin(), words.segs[0].toks.end());
            expanded.insert(expanded.end(), a.begin() + static_cast<std::ptrdiff_t>(at) + 1, a.end());
            a = std::move(expanded);
          }
        }
      }
      std::string sub = gitSub(a);
      // Recorded after expansion, so later segments on the line see the alias.
      if (sub == "config") recordAlias(a, &aliases);
      if (sub == "commit" || sub == "merge" || sub == "commit-tree") {
        commitSeen = true;
        if (namesAgent(a)) identitySeen = true;
      }
      // Any '$' or backtick anywhere in the segment counts as an expansion.
      bool expands = s.text.find_first_of("$`") != std::string::npos;
      bool push = sub == "push";
      // Compiled on the first subcommand that needs branch rules and reused for the rest of the
      // line.
      if ((push || sub == "branch" || sub == "checkout" || sub == "switch") && !rules) rules = compilePush(cfg);
      if (push && !plain) plain = plainLine(line);
      // plain is set only once a push was seen; for other subcommands checkGit never reads it.
      h = checkGit(a, rules ? *rules : noRules, gitRun{plain.value_or(false), expands});
      for (hit& c : checkGitContext(a, env)) found.push_back({std::move(c), false});
      // git submodule foreach runs its command in every submodule.
      size_t fe = gitSubAt(a);
      // Example: "git submodule foreach git reset --hard" joins "git reset --hard" and walks it as
      // a line, one level deeper.
      if (fe + 1 < a.size() && a[fe] == "submodule" && walkDepth < kMaxNestDepth) {
        size_t i = fe + 1;
        while (i < a.size() && HasPrefix(a[i], "-")) ++i;
        if (i < a.size() && a[i] == "foreach") {
          ++i;
          while (i < a.size() && HasPrefix(a[i], "-")) ++i;
          std::string inner;
          for (; i < a.size(); ++i) inner += (inner.empty() ? "" : " ") + a[i];
          ++walkDepth;
          walkLine(inner, walkDepth, visit);
          --walkDepth;
        }
      }
    } else {
      h = checkOther(s.cmd, a);
    }
    if (h) found.push_back({std::move(*h), false});
    return true;
  };
  // When walkSegments returns false, the line is walked again with every quote and backslash
  // turned into a blank, so its words are still judged with the quoting gone.
  if (!walkSegments(line, visit)) {
    std::string blind(line);
    for (char& c : blind)
      if (c == '"' || c == '\'' || c == '\\') c = ' ';
    walkSegments(blind, visit);
  }
  // Judged on the raw line, not per segment.
  if (hasForkBomb(line))
    found.push_back({{"a fork bomb (a function that starts itself until the machine stops)", "do not run it"}, false});
  if (commitSeen) {
    // The trailer checks run only when a commit, merge or commit-tree segment was seen, and they
    // search the whole raw line.
    if (RE2::PartialMatch(piece(line), sessionTrailer()))
      found.push_back(
          {{"git commit message carries a session-link trailer (the session URL would sit in history forever)",
            "re-run the same commit with the Claude-Session / session-URL line removed from the message"},
           false});
    if (identitySeen || hasAgentIdentity(line))
      found.push_back({{"git commit message carries an agent's identity line (a Co-Authored-By or \"Generated with\" "
                        "naming an AI agent would sit in history forever)",
                        "re-run the same commit with that line removed from the message — the author and committer "
                        "from git config are the only identity it needs"},
                       false});
  }
  // No findings yields an empty Decision, which does not block.
  if (found.empty()) return {};

  std::vector<std::string> whats, safes;
  // Texts are kept once each, in first-seen order; the project wording is used only when every
  // finding came from dangerDeny, so one dangerDeny hit beside an rm -rf reads as a destructive
  // command.
  bool allProject = true;
  for (const finding& f : found) {
    if (std::find(whats.begin(), whats.end(), f.h.what) == whats.end()) whats.push_back(f.h.what);
    if (std::find(safes.begin(), safes.end(), f.h.safe) == safes.end()) safes.push_back(f.h.safe);
    if (!f.project) allProject = false;
  }
  std::string label = allProject ? "a command this project rules out" : "destructive command";
  std::string clause = allProject ? "the dangerDeny list in .aiguard.json is the user's to change"
                                  : "the dangerAllow list in .aiguard.json is the user's decision too";
  Decision d;
  d.Block = true;
  d.Reason = "danger-guard BLOCKED: " + label + " (" + Join(whats, "; ") +
             "). The agent MUST NOT run it. Safe alternative: " + Join(safes, " · ") +
             ". If it truly has to run, the user runs it themselves; " + clause + ", NEVER the agent's to edit.";
  d.Matched = std::move(whats);
  return d;
}

namespace {

// The tools of a host's GitHub server that write commits straight onto a
// branch ("mcp__github__push_files", "mcp__github__create_or_update_file").
bool pushesThroughTool(std::string_view tool) {
  // Only tools whose names start with "mcp__" and end in one of these write operations count.
  if (!HasPrefix(tool, "mcp__")) return false;
  for (std::string_view op : {"__push_files", "__create_or_update_file", "__delete_file"})
    if (HasSuffix(tool, op)) return true;
  return false;
}

}  // namespace

Decision CheckToolPush(std::string_view tool, std::string_view branch, const Config& cfg) {
  if (!pushesThroughTool(tool)) return {};
  std::vector<Regex> allow = compileAllow(cfg.DangerAllow);
  // dangerAllow is matched against the tool and branch joined by a blank.
  std::string shown = std::string(tool) + " " + std::string(branch);
  for (const Regex& re : allow)
    if (MatchWhole(*re, shown)) return {};
  hit h;
  // An empty branch is refused outright, since the write lands on the default branch.
  if (branch.empty()) {
    h = pushHit(Capped(tool, 200) + " without a branch (it lands on the repository's default branch)");
  } else {
    // The branch counts as a "name", so it passes when it fits either the branch or the tag rules:
    // "fix/x" passes through the work-branch expression.
    if (compilePush(cfg).allows("name", branch)) return {};
    h = {Capped(tool, 200) + " to " + Capped(branch, 200) + " (not a work branch an agent may push)",
         std::string(kWorkBranchAdvice) + std::string(kPushListAdvice)};
  }
  Decision d;
  d.Block = true;
  d.Reason = "danger-guard BLOCKED: destructive command (" + h.what +
             "). The agent MUST NOT run it. Safe alternative: " + h.safe +
             ". If it truly has to run, the user runs it themselves; the dangerAllow list in .aiguard.json is the "
             "user's decision too, NEVER the agent's to edit.";
  d.Matched = {h.what};
  return d;
}

CheckResult DangerUnitCheck(const input& in, const Config& cfg) {
  // A tool that writes through a host's server is judged by its branch; anything else by its
  // command line.
  if (pushesThroughTool(in.tool)) return {CheckToolPush(in.tool, in.branch, cfg), ""};
  return {CheckDanger(in.command, cfg), ""};
}

}  // namespace qiv::guard
