#include "guard/danger.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "guard/shell.h"

namespace qiv::guard {
namespace {

constexpr std::string_view kGitValueOpts[] = {"-C",          "-c",          "--git-dir",      "--work-tree",
                                              "--namespace", "--exec-path", "--super-prefix", "--config-env",
                                              "--list-cmds"};
constexpr std::string_view kPushCompanions[] = {"git", "cd", "echo", "head", "tail"};
constexpr std::string_view kPushCompanionGit[] = {"add",   "commit", "status", "log",      "diff",     "show",
                                                  "fetch", "push",   "switch", "checkout", "rev-parse"};
constexpr std::string_view kPushValueOpts[] = {"-o", "--push-option", "--repo", "--receive-pack", "--exec"};
constexpr std::string_view kGitConfigValueOpts[] = {"--comment", "--file", "-f", "--blob", "--type", "--default"};
constexpr std::string_view kGitConfigReadFlags[] = {"--get",          "--get-all", "--get-regexp",
                                                    "--get-urlmatch", "-l",        "--list"};
constexpr std::string_view kRebaseSteps[] = {"--abort", "--continue",  "--skip",
                                             "--quit",  "--edit-todo", "--show-current-patch"};
constexpr std::string_view kAgentProducts[] = {"claude code", "codex", "cursor", "copilot", "antigravity"};
constexpr std::string_view kAgentVendors[] = {"anthropic", "github", "google", "microsoft", "openai"};
// The commit addresses the agents sign with, in small letters.
constexpr std::string_view kAgentEmails[] = {
    "noreply@anthropic.com",
    "noreply@openai.com",
    "cursoragent@cursor.com",
    "copilot@github.com",
    "198982749+copilot@users.noreply.github.com",
};

constexpr std::string_view kWorkBranchAdvice =
    "push the commits to a work branch (fix/…, feat/…) named on the command line — git push -u origin fix/<name> — "
    "and open a PR; the user pushes main, release branches and tags";

// Built-in expressions, compiled the first time a danger check needs them.
const RE2& pushRouting() {
  static const Regex re = CompileRegex(
      "(?i)^(remote\\..+\\.(push|pushurl|mirror)|push\\..+|include\\.path|includeif\\..+\\.path|url\\..+\\."
      "pushinsteadof)$");
  return *re;
}
const RE2& coAuthorLine() {
  static const Regex re = CompileRegex(R"re((?im)(?:^|["']|\\n)[ \t]*co-authored-by:([^\n"']*))re");
  return *re;
}
const RE2& generatedLine() {
  static const Regex re = CompileRegex(R"re((?im)(?:^|["']|\\n)[^\pL\pN\n"']*generated with[ \t]*\[?([^\n"'\]]*))re");
  return *re;
}
// A trailer written after a "\n" inside a message, judged on its own.
const RE2& coAuthorPiece() {
  static const Regex re = CompileRegex(R"re((?i)^[ \t]*co-authored-by:(.*))re");
  return *re;
}
const RE2& generatedPiece() {
  static const Regex re = CompileRegex(R"re((?i)^[^\pL\pN\n"']*generated with[ \t]*\[?([^\]]*))re");
  return *re;
}
const RE2& sessionTrailer() {
  static const Regex re = CompileRegex(R"re((?i)claude-session:|claude\.ai/code/session)re");
  return *re;
}
const RE2& letterOrDigit() {
  static const Regex re = CompileRegex(R"re([\pL\pN])re");
  return *re;
}

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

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

bool hasShort(const std::vector<std::string>& args, char letter) {
  for (const std::string& a : args)
    if (isShortFlagGroup(a) && a.find(letter, 1) != std::string::npos) return true;
  return false;
}

// The position of git's subcommand in its arguments (args.size() when none).
size_t gitSubAt(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size() && HasPrefix(args[i], "-")) i += inTable(kGitValueOpts, args[i]) ? 2 : 1;
  return std::min(i, args.size());
}

std::string gitSub(const std::vector<std::string>& args) {
  size_t i = gitSubAt(args);
  return i < args.size() ? args[i] : "";
}

hit pushHit(std::string what) { return {std::move(what), std::string(kWorkBranchAdvice)}; }

std::optional<hit> checkPush(const std::vector<std::string>& pre, const std::vector<std::string>& rest,
                             const pushRules& rules, gitRun run) {
  bool force = hasAny(rest, {"--force", "--mirror"}) || hasShort(rest, 'f');
  bool del = hasAny(rest, {"--delete", "--prune"}) || hasShort(rest, 'd');
  for (const std::string& a : rest) {
    if (HasPrefix(a, "--force-with-lease") || (a.size() > 1 && a[0] == '+')) force = true;
    if (a.size() > 1 && a[0] == ':') del = true;
  }
  if (force)
    return hit{"git push --force (overwrites remote history)",
               "the user pushes it themselves, after checking what the remote loses"};
  if (del)
    return hit{"git push deletes a remote branch/tag",
               "the user deletes it themselves, after making sure it is the right one"};
  for (const std::string& a : pre)
    if (HasPrefix(a, "-c") || HasPrefix(a, "--config-env"))
      return pushHit("git push with git config set on the command line (it can change where the push lands)");
  if (!run.plain)
    return pushHit("git push on a command line that does more than cd and git (it can change the config git reads)");
  if (run.expands) return pushHit("git push with a shell expansion in it (the guard cannot see the name it becomes)");
  return checkPushTargets(rest, rules);
}

// Lower-case words of a text, each between blanks: letters and digits of any
// script make words, everything else separates them.
bool isWordRune(std::string_view s, size_t i, size_t width) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return RE2::FullMatch(piece(s.substr(i, width)), letterOrDigit());
}

// Every piece of a trailer's text that a written "\n" separates. The first is
// the trailer's own text; a later one counts only when it is a trailer line itself.
std::vector<std::string_view> writtenLines(std::string_view text) {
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
  if (pos.size() >= 2 && HasPrefix(ToLowerASCII(pos[0]), "alias.")) (*aliases)[ToLowerASCII(pos[0].substr(6))] = pos[1];
}

// An agent named as the author, or in a co-author trailer given as an option.
bool namesAgent(const std::vector<std::string>& a) {
  for (size_t i = 0; i < a.size(); ++i) {
    std::string_view opt = a[i], value;
    size_t eq = opt.find('=');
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
      std::string key = ToLowerASCII(TrimSpace(value.substr(0, sep)));
      if (key == "co-authored-by" && isAgentCoAuthor(value.substr(sep + 1))) return true;
    }
  }
  return false;
}

struct finding {
  hit h;
  bool project;
};

}  // namespace

bool pushRules::allows(std::string_view kind, std::string_view name) const {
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

pushRules compilePush(const Config& cfg) {
  std::vector<std::string> branches{std::string(kWorkBranchPattern)};
  branches.insert(branches.end(), cfg.PushBranches.begin(), cfg.PushBranches.end());
  return {compileAllow(branches), compileAllow(cfg.PushTags)};
}

std::pair<std::string, std::string> pushTarget(std::string_view refspec) {
  size_t colon = refspec.find(':');
  std::string_view dest = colon == std::string_view::npos ? refspec : refspec.substr(colon + 1);
  if (refspec.find_first_of("*?[") != std::string_view::npos) return {"", ""};
  if (dest.empty() || dest == "HEAD" || dest == "@" || dest.find(':') != std::string_view::npos) return {"", ""};
  if (HasPrefix(dest, "refs/heads/")) return {"branch", std::string(dest.substr(11))};
  if (HasPrefix(dest, "refs/tags/")) return {"tag", std::string(dest.substr(10))};
  if (HasPrefix(dest, "refs/")) return {"", ""};
  return {"name", std::string(dest)};
}

std::optional<hit> checkPushTargets(const std::vector<std::string>& args, const pushRules& rules) {
  if (hasAny(args, {"--all", "--branches", "--tags", "--follow-tags"}))
    return pushHit("git push of every branch or tag (no name the guard can check; a pushed tag is a release)");
  std::vector<std::string> pos;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!HasPrefix(a, "-")) {
      pos.push_back(a);
      continue;
    }
    if (inTable(kPushValueOpts, a) || (isShortFlagGroup(a) && a.back() == 'o')) ++i;
  }
  if (!pos.empty() && isUrlRemote(pos[0]))
    return pushHit("git push to a URL or path instead of a remote (" + Capped(pos[0], 200) + ")");
  if (pos.size() < 2) return pushHit("git push without a named branch (the guard cannot see where it lands)");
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
      return pushHit("git push to " + Capped(shown, 200) + " (not a work branch an agent may push)");
  }
  return std::nullopt;
}

bool setsPushRouting(const std::vector<std::string>& args) {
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
    if (firstPositional && (a == "get" || a == "list")) return false;
    firstPositional = false;
    if (RE2::PartialMatch(piece(a), pushRouting())) return true;
  }
  return false;
}

namespace {

// git checkout <rev> <path>...: two operands without a branch option to
// create one means paths are taken from <rev> over the working tree.
bool checkoutPaths(const std::vector<std::string>& rest) {
  size_t operands = 0;
  bool creates = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    if (a == "-b" || a == "-B" || a == "--orphan") {
      creates = true;
      ++i;
      continue;
    }
    if (HasPrefix(a, "--orphan=")) creates = true;
    if (a == "--conflict" || a == "--pathspec-from-file") {
      if (a == "--pathspec-from-file") return true;
      ++i;
      continue;
    }
    if (HasPrefix(a, "--pathspec-from-file")) return true;
    if (HasPrefix(a, "-") && a.size() > 1) continue;
    ++operands;
  }
  return !creates && operands >= 2;
}

// The branch that "git branch -f <name>", "-M/-C [<old>] <new>" sets, if any.
std::optional<std::string> forcedBranch(const std::vector<std::string>& rest) {
  bool force = hasAny(rest, {"--force"}) || hasShort(rest, 'f');
  bool move = hasShort(rest, 'M') || hasShort(rest, 'C');
  if (!force && !move) return std::nullopt;
  std::vector<std::string> pos;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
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

}  // namespace

std::optional<hit> checkGit(const std::vector<std::string>& args, const pushRules& rules, gitRun run) {
  size_t at = gitSubAt(args);
  if (at >= args.size()) return std::nullopt;
  const std::string& sub = args[at];
  std::vector<std::string> pre(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at));
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
  std::string first = rest.empty() ? "" : rest[0];

  if (sub == "gc") {
    for (const std::string& a : rest)
      if (a == "--prune" || HasPrefix(a, "--prune="))
        return hit{"git gc --prune (deletes unreachable objects)", "git gc without --prune for a light cleanup"};
  } else if (sub == "tag") {
    if (hasAny(rest, {"-d", "--delete"}))
      return hit{"git tag -d (deletes a tag)", "review it again; a remote tag stays until the user deletes it there"};
  } else if (sub == "push") {
    return checkPush(pre, rest, rules, run);
  } else if (sub == "clean") {
    if (longPrefix(rest, "--force", 4) || hasShort(rest, 'f'))
      return hit{"git clean -f (deletes untracked files)", "git clean -n to preview before deleting"};
  } else if (sub == "reset") {
    if (longPrefix(rest, "--hard", 4))
      return hit{"git reset --hard (deletes uncommitted changes)", "git reset --soft, or git stash first"};
  } else if (sub == "stash") {
    if (first == "drop" || first == "clear")
      return hit{"git stash " + first + " (deletes a stash)",
                 "git stash list to review first; use pop/apply instead of drop"};
  } else if (sub == "branch") {
    if (hasShort(rest, 'D') ||
        ((hasAny(rest, {"--delete"}) || hasShort(rest, 'd')) && (hasAny(rest, {"--force"}) || hasShort(rest, 'f'))))
      return hit{"git branch -D (deletes an unmerged branch)", "git branch -d (git itself refuses when unmerged)"};
    if (std::optional<std::string> target = forcedBranch(rest); target && !rules.allows("branch", *target))
      return hit{"git branch -f/-M onto " + Capped(*target, 200) + " (moves a branch that is not a work branch)",
                 "create a new work branch instead: git switch -c fix/<name>"};
  } else if (sub == "remote") {
    if (first == "set-url" && hasAny(rest, {"--push"}))
      return hit{"git remote set-url --push (changes where pushes land)",
                 "leave push routing to the user; push a work branch by name instead"};
    if (first == "add")
      for (const std::string& a : rest)
        if (HasPrefix(a, "--mirror"))
          return hit{"git remote add --mirror (every push mirrors all refs)",
                     "leave push routing to the user; push a work branch by name instead"};
  } else if (sub == "config") {
    if (setsPushRouting(rest))
      return hit{
          "git config sets how pushes are routed (remote.*.push, remote.*.mirror, push.*, an included config file)",
          "leave push routing to the user; push a work branch by name instead"};
  } else if (sub == "rebase") {
    bool step = false;
    for (std::string_view s : kRebaseSteps)
      if (hasAny(rest, {s})) step = true;
    if (!step) return hit{"git rebase (rewrites history)", "create a backup branch first: git branch backup"};
  } else if (sub == "reflog") {
    if (first == "expire")
      return hit{"git reflog expire (destroys the reflog safety net)",
                 "leave the reflog alone unless it is truly needed"};
  } else if (sub == "switch") {
    if (longPrefix(rest, "--discard-changes", 4) || hasAny(rest, {"--force"}) || hasShort(rest, 'f'))
      return hit{"git switch --discard-changes (discards uncommitted changes)",
                 "git stash to keep the changes, then git switch"};
  } else if (sub == "restore") {
    bool stagedOnly = hasAny(rest, {"--staged", "-S"}) && !hasAny(rest, {"--worktree", "-W"});
    if (!stagedOnly)
      return hit{"git restore (throws away working tree changes)",
                 "git stash to keep them; to unstage only, git restore --staged"};
  } else if (sub == "checkout") {
    if (hasAny(rest, {"--", ".", "--force"}) || hasShort(rest, 'f') || checkoutPaths(rest))
      return hit{"git checkout (discards uncommitted changes)",
                 "git stash to keep the changes; use git switch to change branches"};
  } else if (sub == "worktree") {
    if (first == "remove" && (hasAny(rest, {"--force"}) || hasShort(rest, 'f')))
      return hit{"git worktree remove --force (deletes the worktree's uncommitted and untracked files)",
                 "git worktree remove without --force — git refuses while the worktree is dirty"};
  } else if (sub == "update-ref") {
    if (hasAny(rest, {"-d", "--delete"}))
      return hit{"git update-ref -d (deletes a ref directly)",
                 "working on refs through the higher-level branch/tag commands is safer"};
  } else if (sub == "filter-branch") {
    return hit{"git filter-branch (rewrites the entire history)", "use git-filter-repo deliberately, after a backup"};
  }
  return std::nullopt;
}

namespace {

// Code that deletes a directory tree, in the usual one-liner spellings.
bool deletesTree(std::string_view code) {
  static constexpr std::string_view kMarkers[] = {"rmtree",      "rm_rf",     "rm_r(",  "rmSync",         "rimraf",
                                                  "remove_tree", "rmdirSync", "fs.rm(", "remove_dir_all", "RemoveAll"};
  for (std::string_view m : kMarkers)
    if (code.find(m) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::optional<hit> checkOther(std::string_view cmd, const std::vector<std::string>& args) {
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
    if (recursive && force)
      return hit{"rm -rf (recursive delete, no prompt)",
                 "review the path; consider moving it to the trash instead of deleting outright"};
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
      for (size_t j = i + 2; j < args.size() && args[j] != ";" && args[j] != "+"; ++j) rmArgs.push_back(args[j]);
      if (run == "rm" && checkOther("rm", rmArgs)) continue;
      return hit{"find -exec rm (deletes every file it matches)",
                 "run the same find with -print first and review the list"};
    }
  } else if (cmd == "rsync") {
    for (const std::string& a : args)
      if (HasPrefix(a, "--delete") || a == "--remove-source-files")
        return hit{"rsync " + Capped(a.substr(0, a.find('=')), 40) + " (deletes files)",
                   "run rsync with --dry-run first and review what it would delete"};
  } else if (cmd == "shred") {
    return hit{"shred (overwrites and deletes beyond recovery)",
               "plain rm if deleting is all you need — shred cannot be undone"};
  } else if (cmd == "truncate") {
    bool empties = false;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (((a == "-s" || a == "--size") && i + 1 < args.size() && args[i + 1] == "0") || a == "-s0" || a == "--size=0")
        empties = true;
    }
    if (empties)
      return hit{"truncate -s 0 (empties the file)", "make sure it is the right file; the old contents are lost"};
  }
  return std::nullopt;
}

bool plainLine(std::string_view line) {
  bool plain = true;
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
  return balanced && plain;
}

std::string paddedWords(std::string_view text) {
  std::string lower = ToLowerASCII(text);
  std::string out = " ";
  bool inWord = false;
  for (size_t i = 0; i < lower.size();) {
    Rune r = DecodeRune(lower, i);
    if (isWordRune(lower, i, r.width)) {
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
  text = text.substr(0, text.find("\\n"));
  std::string lower = ToLowerASCII(text);
  for (std::string_view e : kAgentEmails)
    if (lower.find(e) != std::string::npos) return true;
  std::string words = paddedWords(text.substr(0, text.find('<')));
  for (std::string_view p : kAgentProducts)
    if (words.find(" " + std::string(p) + " ") != std::string::npos) return true;
  return false;
}

bool isAgentGenerated(std::string_view text) {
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

bool hasAgentIdentity(std::string_view line) {
  return anyTrailer(line, coAuthorLine(), coAuthorPiece(), isAgentCoAuthor) ||
         anyTrailer(line, generatedLine(), generatedPiece(), isAgentGenerated);
}

Decision CheckDanger(std::string_view line, const Config& cfg) {
  if (line.empty()) return {};
  std::vector<std::string> problems;
  std::vector<denyRule> deny = compileDeny(cfg.DangerDeny, &problems);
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
  std::optional<bool> plain;
  const pushRules noRules;

  std::vector<finding> found;
  bool commitSeen = false;
  bool identitySeen = false;
  // Git aliases defined on this line, by "git config alias.x ..." earlier on
  // it or "git -c alias.x=..." on the same command: they can turn any
  // subcommand into a push or a reset.
  std::map<std::string, std::string, std::less<>> aliases;
  int aliasDepth = 0;
  visitor visit;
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
      for (size_t i = 0; i + 1 < s.idx && i + 1 < s.toks.size(); ++i)
        if (s.toks[i] == "command" && (s.toks[i + 1] == "-v" || s.toks[i + 1] == "-V")) lookup = true;
      std::string bare = s.text;
      if (!lookup) {
        bare = s.cmd;
        for (const std::string& w : a) bare += " " + w;
      }
      for (const denyRule& r : deny)
        if (MatchWhole(*r.re, s.text) || MatchWhole(*r.re, bare))
          found.push_back({{".aiguard.json dangerDeny `" + Capped(r.pattern, 200) + "`", r.use}, true});
    }
    for (const Regex& re : allow)
      if (MatchWhole(*re, s.text)) return false;
    std::optional<hit> h;
    if (s.cmd == "git") {
      size_t at = gitSubAt(a);
      std::map<std::string, std::string, std::less<>> here;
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
          if (!value->empty() && (*value)[0] == '!') {
            // A shell alias runs its text as a command line.
            ++aliasDepth;
            walkLine(std::string_view(*value).substr(1), 1, visit);
            --aliasDepth;
          } else {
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
      if (sub == "config") recordAlias(a, &aliases);
      if (sub == "commit" || sub == "merge" || sub == "commit-tree") {
        commitSeen = true;
        if (namesAgent(a)) identitySeen = true;
      }
      bool expands = s.text.find_first_of("$`") != std::string::npos;
      bool push = sub == "push";
      if ((push || sub == "branch") && !rules) rules = compilePush(cfg);
      if (push && !plain) plain = plainLine(line);
      h = checkGit(a, rules ? *rules : noRules, gitRun{plain.value_or(false), expands});
    } else {
      h = checkOther(s.cmd, a);
    }
    if (h) found.push_back({std::move(*h), false});
    return true;
  };
  if (!walkSegments(line, visit)) {
    std::string blind(line);
    for (char& c : blind)
      if (c == '"' || c == '\'' || c == '\\') c = ' ';
    walkSegments(blind, visit);
  }
  if (commitSeen) {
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
  if (found.empty()) return {};

  std::vector<std::string> whats, safes;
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

CheckResult DangerUnitCheck(const input& in, const Config& cfg) { return {CheckDanger(in.command, cfg), ""}; }

}  // namespace qiv::guard
