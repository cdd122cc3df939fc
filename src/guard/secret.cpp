#include "guard/secret.h"
#include "guard/secret_internal.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "guard/config.h"
#include "guard/eligible.h"
#include "guard/shell.h"

namespace qiv::guard {
namespace {

// The denial listing hits (sorted, each once), or the empty decision.
Decision secretDenial(std::vector<std::string> hits);

// Commands every non-option argument of which names a file.
constexpr std::string_view kFileCmds[] = {
    "cat",     "less",    "more",     "head",  "tail",   "nl",      "tac",     "od",        "xxd",       "hexdump",
    "strings", "base64",  "bat",      "view",  "rev",    "fold",    "expand",  "unexpand",  "fmt",       "pr",
    "column",  "sort",    "uniq",     "wc",    "cut",    "paste",   "comm",    "join",      "look",      "split",
    "csplit",  "diff",    "cmp",      "file",  "stat",   "md5sum",  "sha1sum", "sha256sum", "sha512sum", "shasum",
    "b2sum",   "cksum",   "sum",      "tar",   "gzip",   "gunzip",  "zcat",    "bzip2",     "bunzip2",   "xz",
    "zstd",    "lzma",    "zip",      "unzip", "7z",     "cp",      "mv",      "rm",        "ln",        "dd",
    "tee",     "install", "truncate", "shred", "scp",    "rsync",   "sftp",    "source",    ".",         "ed",
    "ex",      "sed",     "awk",      "gawk",  "mawk",   "perl",    "python",  "python2",   "python3",   "node",
    "ruby",    "bash",    "sh",       "zsh",   "dash",   "ksh",     "open",    "vi",        "vim",       "nano",
    "emacs",   "pico",    "subl",     "code",  "gpg",    "openssl", "sqlite3", "pbcopy",    "xclip",     "nvim",
    "micro",   "hx",      "kak",      "joe",   "mcedit", "unlink",  "srm",     "wipe",      "iconv",     "jless",
    "glow",    "mdcat",   "batcat",   "most",  "pg",     "zless",   "zmore",   "xzcat",     "bzcat",     "zstdcat",
    "lz4",     "lz4cat",  "age",      "sops",  "xsel",   "wl-copy",
};
static_assert(std::size(kFileCmds) == 126);
// Commands that change a file's attributes or create it empty: only the
// guard's own file counts for them (a project may not lose its guard).
constexpr std::string_view kGuardFileCmds[] = {"chmod", "chown", "chgrp", "chattr", "touch", "setfacl"};
// Options whose value names files to leave out, not files to read.
constexpr std::string_view kExcludeOpts[] = {"--exclude", "--exclude-dir", "--filter", "-x"};

// Commands known to leave the contents of the files they name alone: they
// test, list, name or create paths, or use a key without showing it. A
// protected name given to any other command counts as read.
constexpr std::string_view kLeaveAlone[] = {
    "ls",      "test",     "[",       "[[",      "echo",     "printf",  "mkdir",    "rmdir",   "realpath", "readlink",
    "dirname", "basename", "which",   "type",    "cd",       "pushd",   "popd",     "pwd",     "du",       "df",
    "find",    "fd",       "fdfind",  "locate",  "tree",     "exa",     "eza",      "lsd",     "true",     "false",
    ":",       "export",   "declare", "local",   "readonly", "typeset", "unset",    "set",     "alias",    "unalias",
    "for",     "case",     "read",    "trap",    "wait",     "sleep",   "exit",     "return",  "shift",    "namei",
    "lsattr",  "getfacl",  "ssh",     "ssh-add", "qiv",      "select",  "function", "command", "hash",     "help",
    "man",     "whatis",   "apropos", "then",    "do",       "git",
};
// Commands whose file operands the tables above read in their own way.
constexpr std::string_view kOwnReaders[] = {"grep", "egrep", "fgrep", "zgrep", "rg",    "ag",   "ack", "jq",
                                            "yq",   "gojq",  "curl",  "wget",  "xargs", "eval", "find"};

// Commands that print a credential, by their words: the command, then the
// words that must follow it (in order, not necessarily adjacent; a word
// ending in "*" matches as a prefix, one starting with "*" anywhere inside).
struct tokenCmd {
  std::string_view cmd;
  std::string_view words[3];
  std::string_view shown;
};
constexpr tokenCmd kTokenCmds[] = {
    {"gh", {"auth", "token"}, "gh auth token"},
    {"gh", {"auth", "status", "--show-token"}, "gh auth status --show-token"},
    {"gh", {"auth", "status", "-t"}, "gh auth status --show-token"},
    {"glab", {"auth", "status", "--show-token"}, "glab auth status --show-token"},
    {"glab", {"auth", "status", "-t"}, "glab auth status --show-token"},
    {"git", {"credential", "fill"}, "git credential fill"},
    {"git", {"credential-store", "get"}, "git credential-store get"},
    {"git", {"credential-cache", "get"}, "git credential-cache get"},
    {"aws", {"configure", "get", "*secret*"}, "aws configure get (a secret)"},
    {"aws", {"configure", "get", "*token*"}, "aws configure get (a secret)"},
    {"aws", {"configure", "export-credentials"}, "aws configure export-credentials"},
    {"aws", {"ecr", "get-login-password"}, "aws ecr get-login-password"},
    {"aws", {"sts", "get-session-token"}, "aws sts get-session-token"},
    {"gcloud", {"auth", "print-access-token"}, "gcloud auth print-access-token"},
    {"gcloud", {"auth", "print-identity-token"}, "gcloud auth print-identity-token"},
    {"gcloud", {"auth", "application-default", "print-access-token"}, "gcloud auth print-access-token"},
    {"az", {"account", "get-access-token"}, "az account get-access-token"},
    {"kubectl", {"config", "view", "--raw"}, "kubectl config view --raw"},
    {"kubectl", {"create", "token"}, "kubectl create token"},
    {"security", {"find-generic-password", "-w"}, "security find-generic-password -w"},
    {"security", {"find-internet-password", "-w"}, "security find-internet-password -w"},
    {"security", {"find-generic-password", "-g"}, "security find-generic-password -g"},
    {"security", {"find-internet-password", "-g"}, "security find-internet-password -g"},
    {"op", {"read"}, "op read"},
    {"op", {"item", "get", "--reveal"}, "op item get --reveal"},
    {"vault", {"read"}, "vault read"},
    {"vault", {"kv", "get"}, "vault kv get"},
    {"pass", {"show"}, "pass show"},
    {"heroku", {"auth:token"}, "heroku auth:token"},
    {"npm", {"token", "create"}, "npm token create"},
    {"doctl", {"auth", "token"}, "doctl auth token"},
};

bool isTokenCommand(std::string_view hit) {
  for (const tokenCmd& t : kTokenCmds)
    if (t.shown == hit) return true;
  return hit == "pass show";
}

// Which token command s runs, or nothing.
std::optional<std::string_view> tokenCommand(const segment& s, const std::vector<std::string>& a) {
  for (const tokenCmd& t : kTokenCmds) {
    if (s.cmd != t.cmd) continue;
    size_t k = 0;
    bool all = true;
    for (std::string_view want : t.words) {
      if (want.empty()) break;
      bool found = false;
      for (; k < a.size() && !found; ++k) {
        std::string_view w = a[k];
        if (HasPrefix(want, "*") && want.size() > 2) {
          std::string lw = ToLowerASCII(w);
          found = lw.find(want.substr(1, want.size() - 2)) != std::string::npos;
        } else {
          found = w == want;
        }
      }
      if (!found) {
        all = false;
        break;
      }
    }
    if (all) return t.shown;
  }
  // pass with a bare entry name shows it, as pass show does.
  if (s.cmd == "pass" && !a.empty() && !HasPrefix(a[0], "-")) {
    static constexpr std::string_view kPassSubs[] = {"ls",     "list", "find",     "search", "init",
                                                     "insert", "edit", "generate", "rm",     "mv",
                                                     "cp",     "git",  "grep",     "help",   "version"};
    if (!inTable(kPassSubs, a[0])) return "pass show";
  }
  return std::nullopt;
}

// A loader that reads .env without naming it: python -m dotenv, node -r
// dotenv/config, the dotenv runners, docker compose config.
bool loadsDotenv(const segment& s, const std::vector<std::string>& a) {
  if (s.cmd == "dotenv" || s.cmd == "dotenvx" || s.cmd == "dotenv-cli") return true;
  for (size_t i = 0; i < s.idx && i < s.toks.size(); ++i) {
    std::string_view w = baseName(s.toks[i]);
    if (w == "dotenv" || w == "dotenvx" || w == "dotenv-cli") return true;
  }
  if (HasPrefix(s.cmd, "python") || HasPrefix(s.cmd, "pypy")) {
    for (size_t i = 0; i + 1 < a.size(); ++i)
      if (a[i] == "-m" && (a[i + 1] == "dotenv" || HasPrefix(a[i + 1], "dotenv."))) return true;
  }
  if (s.cmd == "node" || s.cmd == "nodejs" || s.cmd == "bun" || s.cmd == "tsx" || s.cmd == "ts-node") {
    for (const std::string& w : a)
      if (w.find("dotenv/config") != std::string::npos) return true;
  }
  if (s.cmd == "docker" || s.cmd == "docker-compose" || s.cmd == "podman" || s.cmd == "podman-compose") {
    bool compose = s.cmd != "docker" && s.cmd != "podman";
    for (const std::string& w : a) {
      if (w == "compose") compose = true;
      if (compose && (w == "config" || w == "convert")) return true;
    }
  }
  return false;
}

// What an option takes.
enum class takes { pattern, file, skip, skip2, nameFile, data, urlencode, literal, glob, variable };

struct optEntry {
  std::string_view name;
  takes kind;
};

constexpr optEntry kGrepTakes[] = {
    {"-e", takes::pattern},
    {"--regexp", takes::pattern},
    {"-f", takes::file},
    {"--file", takes::file},
    {"-A", takes::skip},
    {"-B", takes::skip},
    {"-C", takes::skip},
    {"-m", takes::skip},
    {"-d", takes::skip},
    {"-D", takes::skip},
    {"--max-count", takes::skip},
    {"--context", takes::skip},
    {"--after-context", takes::skip},
    {"--before-context", takes::skip},
    {"--include", takes::glob},
    {"--exclude", takes::skip},
    {"--exclude-dir", takes::skip},
};
constexpr optEntry kRgTakes[] = {
    {"-e", takes::pattern},
    {"--regexp", takes::pattern},
    {"-f", takes::file},
    {"--file", takes::file},
    {"-A", takes::skip},
    {"-B", takes::skip},
    {"-C", takes::skip},
    {"-m", takes::skip},
    {"-g", takes::glob},
    {"-t", takes::skip},
    {"-T", takes::skip},
    {"-j", takes::skip},
    {"-M", takes::skip},
    {"-d", takes::skip},
    {"-E", takes::skip},
    {"--max-count", takes::skip},
    {"--context", takes::skip},
    {"--after-context", takes::skip},
    {"--before-context", takes::skip},
    {"--glob", takes::glob},
    {"--type", takes::skip},
    {"--iglob", takes::glob},
    {"--type-not", takes::skip},
    {"--threads", takes::skip},
    {"--max-columns", takes::skip},
    {"--max-depth", takes::skip},
    {"--encoding", takes::skip},
};
constexpr optEntry kJqTakes[] = {
    {"-f", takes::file},
    {"--from-file", takes::file},
    {"-L", takes::skip},
    {"--indent", takes::skip},
    {"--arg", takes::skip2},
    {"--argjson", takes::skip2},
    {"--rawfile", takes::nameFile},
    {"--slurpfile", takes::nameFile},
};
constexpr optEntry kCurlTakes[] = {
    {"-T", takes::file},
    {"--upload-file", takes::file},
    {"-K", takes::file},
    {"--config", takes::file},
    {"-d", takes::data},
    {"--data", takes::data},
    {"--data-binary", takes::data},
    {"--data-ascii", takes::data},
    {"--json", takes::data},
    {"-F", takes::data},
    {"--form", takes::data},
    {"-H", takes::data},
    {"--header", takes::data},
    {"--data-urlencode", takes::urlencode},
    {"--data-raw", takes::literal},
    {"--form-string", takes::literal},
    {"-X", takes::skip},
    {"-o", takes::skip},
    {"-u", takes::skip},
    {"-A", takes::skip},
    {"-e", takes::skip},
    {"-w", takes::skip},
    {"-x", takes::skip},
    {"-m", takes::skip},
    {"-r", takes::skip},
    {"-C", takes::skip},
    {"-P", takes::skip},
    {"-Q", takes::skip},
    {"-U", takes::skip},
    {"-Y", takes::skip},
    {"-y", takes::skip},
    {"-z", takes::skip},
    {"-b", takes::skip},
    {"-c", takes::skip},
    {"-E", takes::skip},
    {"--variable", takes::variable},
};
constexpr optEntry kWgetTakes[] = {
    {"-i", takes::file},
    {"--input-file", takes::file},
    {"--config", takes::file},
    {"--post-file", takes::file},
    {"--body-file", takes::file},
    {"--post-data", takes::literal},
    {"--body-data", takes::literal},
    {"-O", takes::skip},
    {"-o", takes::skip},
    {"-a", takes::skip},
    {"-T", takes::skip},
    {"-t", takes::skip},
    {"-e", takes::skip},
    {"-U", takes::skip},
    {"-P", takes::skip},
    {"-Q", takes::skip},
    {"-l", takes::skip},
    {"-w", takes::skip},
    {"-A", takes::skip},
    {"-R", takes::skip},
    {"-D", takes::skip},
    {"-X", takes::skip},
    {"-I", takes::skip},
    {"-B", takes::skip},
};
static_assert(std::size(kGrepTakes) == 17 && std::size(kRgTakes) == 27 && std::size(kJqTakes) == 8);
static_assert(std::size(kCurlTakes) == 36 && std::size(kWgetTakes) == 24);

constexpr std::string_view kGitReaders[] = {"diff", "show", "blame", "annotate", "cat-file", "log", "grep"};
// Subcommands that stage, remove, move or overwrite the files they name.
constexpr std::string_view kGitTouchers[] = {"add", "stage", "rm", "mv", "restore", "checkout"};
// Subcommands that name files without reading or moving their contents.
constexpr std::string_view kGitLeaveAlone[] = {
    "status",   "check-ignore",  "check-attr",      "ls-files", "update-index", "config",
    "branch",   "tag",           "switch",          "fetch",    "pull",         "push",
    "remote",   "init",          "clone",           "reset",    "rev-parse",    "clean",
    "worktree", "submodule",     "merge",           "rebase",   "cherry-pick",  "revert",
    "bisect",   "help",          "version",         "describe", "reflog",       "shortlog",
    "rev-list", "for-each-ref",  "sparse-checkout", "lfs",      "gc",           "prune",
    "fsck",     "count-objects", "maintenance",     "notes",    "var"};
constexpr std::string_view kGitSummaryOnly[] = {"--name-only", "--name-status", "--stat",  "--numstat", "--shortstat",
                                                "--dirstat",   "--summary",     "--quiet", "--raw"};
constexpr std::string_view kGitPatch[] = {"-p", "-u", "--patch", "--cc", "-c", "--patch-with-stat", "--patch-with-raw"};
constexpr std::string_view kGitPatchPrefix[] = {"-U", "--unified", "--word-diff", "--color-words", "-L"};
constexpr std::string_view kGitValueFlags[] = {"-S",          "-G",      "-n",      "-O",     "--grep",      "--author",
                                               "--committer", "--since", "--until", "--skip", "--max-count", "-L"};
constexpr std::string_view kGitGlobalValueOpts[] = {"-C",          "-c",          "--git-dir",
                                                    "--namespace", "--work-tree", "--config-env"};

const optEntry* lookupOpt(std::span<const optEntry> table, std::string_view name) {
  for (const optEntry& e : table)
    if (e.name == name) return &e;
  return nullptr;
}

bool startsWithAny(std::string_view s, std::span<const std::string_view> prefixes) {
  for (std::string_view p : prefixes)
    if (HasPrefix(s, p)) return true;
  return false;
}

// The arguments. A word that was a substitution alone is an empty argument
// of its own, so an option takes it as its value like any other word.
struct argList {
  const std::vector<std::string>& args;

  // The value of the option at *i: the next argument, else nothing.
  std::string takeArg(size_t* i) {
    if (*i + 1 < args.size()) return args[++*i];
    return "";
  }
};

// An option argument split into the table's option and the value glued to it.
struct splitOpt {
  const optEntry* opt = nullptr;
  std::string glued;
};

// "--name=value", or a short group scanned letter by letter for the first
// letter the table knows ("-A3" is -A with 3, "-rf.env" is -f with .env).
splitOpt splitOption(std::span<const optEntry> table, std::string_view a) {
  splitOpt s;
  if (HasPrefix(a, "--")) {
    size_t eq = a.find('=');
    s.opt = lookupOpt(table, a.substr(0, eq));
    if (eq != std::string_view::npos) s.glued = std::string(a.substr(eq + 1));
    return s;
  }
  for (size_t k = 1; k < a.size(); ++k) {
    char name[2] = {'-', a[k]};
    if (const optEntry* e = lookupOpt(table, std::string_view(name, 2))) {
      s.opt = e;
      s.glued = std::string(a.substr(k + 1));
      return s;
    }
  }
  return s;
}

// A glob a search tool selects files with, as a name it may select (a
// leading "!" excludes instead). Stars and question marks are tried as
// nothing, as one character and as ".x", so ".env*" or "*.pem" count.
// A glob handed on from readerFiles: the marker, then the glob.
constexpr std::string_view kGlobMark =
    "\x1f"
    "glob\x1f";

void globNames(std::string_view g, std::vector<std::string>* out) {
  if (g.empty() || g[0] == '!') return;
  out->push_back(std::string(kGlobMark) + std::string(g));
}

std::vector<std::string> patternFirstFiles(std::span<const optEntry> table, const std::vector<std::string>& args,
                                           const std::vector<size_t>&) {
  argList al{args};
  std::vector<std::string> files, positional;
  bool patternGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a == "-" || !HasPrefix(a, "-")) {
      positional.push_back(a);
      continue;
    }
    splitOpt o = splitOption(table, a);
    if (!o.opt) continue;
    bool glued = !o.glued.empty();
    switch (o.opt->kind) {
      case takes::file:
        files.push_back(glued ? o.glued : al.takeArg(&i));
        patternGiven = true;
        break;
      case takes::skip:
        if (!glued) al.takeArg(&i);
        break;
      case takes::skip2:
        al.takeArg(&i);
        al.takeArg(&i);
        break;
      case takes::pattern:
        if (!glued) al.takeArg(&i);
        patternGiven = true;
        break;
      case takes::nameFile:
        al.takeArg(&i);
        files.push_back(al.takeArg(&i));
        break;
      case takes::glob: globNames(glued ? o.glued : al.takeArg(&i), &files); break;
      default: break;
    }
  }
  if (!patternGiven && !positional.empty()) positional.erase(positional.begin());
  files.insert(files.end(), positional.begin(), positional.end());
  return files;
}

bool gitPrintsContent(std::string_view sub, const std::vector<std::string>& rest) {
  if (sub == "show" || sub == "blame" || sub == "annotate" || sub == "cat-file") return true;
  if (sub != "log" && sub != "diff") return false;
  bool patch = false, summary = false;
  for (const std::string& a : rest) {
    if (a == "--") break;
    if (inTable(kGitPatch, a) || startsWithAny(a, kGitPatchPrefix)) patch = true;
    if (inTable(kGitSummaryOnly, a)) summary = true;
  }
  if (sub == "log") return patch;
  return patch || !summary;
}

std::vector<std::string> gitFiles(const std::vector<std::string>& args, const std::vector<size_t>& holes) {
  size_t i = 0;
  while (i < args.size() && HasPrefix(args[i], "-")) i += inTable(kGitGlobalValueOpts, args[i]) ? 2 : 1;
  if (i >= args.size()) return {};
  std::string_view sub = args[i];
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  std::vector<std::string> cands;
  if (sub == "rm" && std::find(rest.begin(), rest.end(), "--cached") != rest.end()) {
    return {};  // it takes the file out of the index and leaves its contents alone
  }
  if (inTable(kGitTouchers, sub)) {
    // Every operand, in any form: git add -f, git add -- x.
    for (size_t k = 0; k < rest.size(); ++k) {
      const std::string& a = rest[k];
      if (a == "--pathspec-from-file" || a == "-m" || a == "--message" || a == "-b" || a == "-B" || a == "--source" ||
          a == "-s" || a == "--chmod") {
        if (a == "--pathspec-from-file" && k + 1 < rest.size()) cands.push_back(rest[k + 1]);
        ++k;
        continue;
      }
      if (HasPrefix(a, "--source=") || HasPrefix(a, "--chmod=")) continue;
      if (HasPrefix(a, "--pathspec-from-file=")) {
        cands.push_back(a.substr(a.find('=') + 1));
        continue;
      }
      if (!HasPrefix(a, "-")) cands.push_back(a);
    }
  } else if (inTable(kGitLeaveAlone, sub)) {
    return {};
  } else if (!inTable(kGitReaders, sub)) {
    // A subcommand not known to leave contents alone (archive, hash-object,
    // stash push, commit of a path ...) may read what it is given.
    for (size_t k = 0; k < rest.size(); ++k)
      if (!HasPrefix(rest[k], "-")) cands.push_back(rest[k]);
  } else if (sub == "grep") {
    return patternFirstFiles(kGrepTakes, rest, holes);
  } else if (!gitPrintsContent(sub, rest)) {
    return {};
  }
  for (size_t k = 0; k < rest.size() && !inTable(kGitTouchers, sub); ++k) {
    const std::string& a = rest[k];
    if (!HasPrefix(a, "-")) {
      cands.push_back(a);
    } else if (HasPrefix(a, "-L") && a.size() > 2) {
      cands.push_back(a.substr(2));
    } else if (inTable(kGitValueFlags, a)) {
      if (a == "-L" && k + 1 < rest.size()) cands.push_back(rest[k + 1]);
      ++k;
    }
  }
  for (std::string& c : cands)
    if (size_t colon = c.rfind(':'); colon != std::string::npos) c = c.substr(colon + 1);
  return cands;
}

// The file a data value reads: the text after an "@" or "<" at its start or
// right behind a "=", up to the first ";". Every such place counts.
void dataFiles(std::string_view v, std::vector<std::string>* out) {
  for (size_t k = 0; k < v.size(); ++k) {
    if ((v[k] == '@' || v[k] == '<') && (k == 0 || v[k - 1] == '=')) {
      std::string_view f = v.substr(k + 1);
      out->emplace_back(f.substr(0, f.find(';')));
    }
  }
}

std::vector<std::string> uploadFiles(std::span<const optEntry> table, const std::vector<std::string>& args,
                                     const std::vector<size_t>&) {
  argList al{args};
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.find("://") != std::string::npos) {
      // A file:// URL reads a local file (after the host part, often empty).
      if (HasPrefix(ToLowerASCII(a.substr(0, 7)), "file://")) {
        std::string_view rest = std::string_view(a).substr(7);
        size_t slash = rest.find('/');
        files.emplace_back(slash == std::string_view::npos ? rest : rest.substr(slash));
      }
      continue;
    }
    const optEntry* opt = nullptr;
    std::string value;
    if (HasPrefix(a, "--") && a.find('=') != std::string::npos) {
      size_t eq = a.find('=');
      opt = lookupOpt(table, std::string_view(a).substr(0, eq));
      value = a.substr(eq + 1);
    } else if (a.size() > 2 && a[0] == '-' && a[1] != '-') {
      splitOpt o = splitOption(table, a);
      opt = o.opt;
      value = o.glued;
    } else {
      opt = lookupOpt(table, a);
    }
    if (!opt) {
      dataFiles(a, &files);
      continue;
    }
    if (value.empty()) value = al.takeArg(&i);
    switch (opt->kind) {
      case takes::file: files.push_back(value); break;
      case takes::urlencode: {
        size_t at = value.find('@');
        if (at != std::string::npos && value.substr(0, at).find('=') == std::string::npos)
          files.push_back(value.substr(at + 1));
        break;
      }
      case takes::data: dataFiles(value, &files); break;
      case takes::variable: {
        // --variable name@file (and %name@file) reads the file into a variable.
        size_t at = value.find('@');
        if (at != std::string::npos && value.substr(0, at).find('=') == std::string::npos)
          files.push_back(value.substr(at + 1));
        break;
      }
      default: break;
    }
  }
  return files;
}

bool isFileCmd(std::string_view cmd) { return inTable(kFileCmds, cmd); }

// Shell glob matching of one path component: "*", "?" and "[...]" (with
// "!" or "^" to negate, and ranges); a leading "." is matched only by a
// pattern that starts with one, as the shell does.
bool globMatch(std::string_view name, std::string_view pat) {
  if (!name.empty() && name[0] == '.' && (pat.empty() || pat[0] != '.')) return false;
  size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      starP = p++;
      starN = n;
      continue;
    }
    if (p < pat.size() && pat[p] == '[') {
      size_t q = p + 1;
      bool negate = q < pat.size() && (pat[q] == '!' || pat[q] == '^');
      if (negate) ++q;
      size_t close = pat.find(']', q + 1);
      if (close != std::string_view::npos) {
        bool in = false;
        for (size_t k = q; k < close; ++k) {
          if (k + 2 < close && pat[k + 1] == '-') {
            if (name[n] >= pat[k] && name[n] <= pat[k + 2]) in = true;
            k += 2;
          } else if (pat[k] == name[n]) {
            in = true;
          }
        }
        if (in != negate) {
          p = close + 1;
          ++n;
          continue;
        }
      } else if (name[n] == '[') {
        ++p;
        ++n;
        continue;
      }
    } else if (p < pat.size() && (pat[p] == '?' || pat[p] == name[n])) {
      ++p;
      ++n;
      continue;
    }
    if (starP == std::string_view::npos) return false;
    p = starP + 1;
    n = ++starN;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

bool hasGlob(std::string_view w) { return w.find_first_of("*?[") != std::string_view::npos; }

// What glob expansion may spend on one command line: directory entries
// compared, in proportion to the line's size, and each folder listed once.
// A line that needs more is past reading: its glob words are judged by the
// names they may select instead.
struct globWork {
  size_t left = 0;
  bool spent = false;
  std::map<std::string, std::vector<std::string>, std::less<>> listings;
  std::set<std::string, std::less<>> judged;
  bool gaveUp = false;
};
constexpr size_t kGlobsJudgedMax = 4096;
constexpr size_t kGlobWorkPerByte = 4;
constexpr size_t kGlobWorkBase = size_t{1} << 16;

const std::vector<std::string>* listing(globWork& work, const std::string& path) {
  auto it = work.listings.find(path);
  if (it == work.listings.end()) {
    Result<std::vector<std::string>> names = ListDir(path);
    it = work.listings.emplace(path, names.ok() ? std::move(*names) : std::vector<std::string>{}).first;
    // Reading the folder costs what comparing its entries does.
    if (it->second.size() > work.left) {
      work.spent = true;
      work.left = 0;
      return nullptr;
    }
    work.left -= it->second.size();
  }
  return &it->second;
}

// The existing files a glob word names, relative to dir as the shell would
// expand it there (at most 256 names, 4096 directory entries looked at per
// word); sets work.spent, and gives what it found so far, when the line's
// allowance runs out.
std::vector<std::string> expandGlob(const std::string& dir, std::string_view word, globWork& work) {
  struct cand {
    std::string fs;
    std::string shown;
  };
  std::vector<cand> cands;
  size_t p = 0;
  if (HasPrefix(word, "/")) {
    cands.push_back({"/", "/"});
    p = 1;
  } else if (HasPrefix(word, "~/")) {
    Result<std::string> home = UserHomeDir();
    if (!home.ok()) return {};
    cands.push_back({*home, "~/"});
    p = 2;
  } else {
    cands.push_back({dir, ""});
  }
  std::vector<std::string_view> comps;
  for (std::string_view rest = word.substr(p); !rest.empty();) {
    size_t slash = rest.find('/');
    std::string_view c = rest.substr(0, slash);
    if (!c.empty()) comps.push_back(c);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  size_t looked = 0;
  for (size_t k = 0; k < comps.size() && !cands.empty(); ++k) {
    std::string_view comp = comps[k];
    std::string sep = k + 1 < comps.size() ? "/" : "";
    std::vector<cand> next;
    for (const cand& c : cands) {
      if (!hasGlob(comp)) {
        next.push_back({JoinPath(c.fs, comp), c.shown + std::string(comp) + sep});
        continue;
      }
      if (work.spent) break;
      const std::vector<std::string>* names = listing(work, c.fs);
      if (names == nullptr) break;
      for (const std::string& name : *names) {
        if (++looked > 4096 || next.size() >= 256) break;
        if (work.left == 0) {
          work.spent = true;
          break;
        }
        --work.left;
        if (globMatch(name, comp)) next.push_back({JoinPath(c.fs, name), c.shown + name + sep});
      }
    }
    cands = std::move(next);
  }
  std::vector<std::string> out;
  for (cand& c : cands) out.push_back(std::move(c.shown));
  return out;
}

// The positions in toks of a sed or awk script: the first operand unless an
// option gave the script (-e, -f), and the values of sed's -e.
std::vector<size_t> scriptWords(const segment& s) {
  std::vector<size_t> out;
  // A shell's -c text and an interpreter's program are code, read as such
  // elsewhere (nested lines, checkCode): not file names.
  std::vector<std::string> a = args(s);
  std::optional<std::string> code = inTable(shellRunners, s.cmd) ? dashCArg(a) : interpreterCode(s.cmd, a);
  if (code) {
    // The code stands among the first few words after the command.
    for (size_t i = s.idx + 1; i < s.toks.size() && i <= s.idx + 16; ++i)
      if (!s.toks[i].empty() && !HasPrefix(s.toks[i], "-") && code->find(s.toks[i]) != std::string::npos)
        out.push_back(i);
  }
  bool sed = s.cmd == "sed" || s.cmd == "gsed";
  bool awk = s.cmd == "awk" || s.cmd == "gawk" || s.cmd == "mawk" || s.cmd == "nawk";
  if (!sed && !awk) return out;
  bool given = false;
  for (size_t i = s.idx + 1; i < s.toks.size(); ++i) {
    const std::string& a = s.toks[i];
    if (isRedirectOp(a)) {
      ++i;
      continue;
    }
    if (sed && (a == "-e" || a == "--expression")) {
      given = true;
      out.push_back(i + 1);
      ++i;
      continue;
    }
    if (a == "-f" || a == "--file" || HasPrefix(a, "--file=") || (sed && HasPrefix(a, "--expression="))) {
      given = true;
      if (a == "-f" || a == "--file") ++i;
      continue;
    }
    if ((awk && (a == "-F" || a == "-v")) || (sed && (a == "-l" || a == "--line-length"))) {
      ++i;
      continue;
    }
    if (HasPrefix(a, "-") && a.size() > 1) {
      if (sed && a.size() > 2 && a[1] != '-' && a.back() == 'e') {
        given = true;  // "-ne script"
        out.push_back(i + 1);
        ++i;
      }
      continue;
    }
    if (!given) out.push_back(i);
    break;
  }
  return out;
}

// One quoted text of program code: its decoded text and where it stood.
struct codeLiteral {
  std::string text;
  size_t start = 0;  // the opening quote
  size_t end = 0;    // just past the closing quote
};

std::vector<codeLiteral> codeLiterals(std::string_view code, size_t most) {
  std::vector<codeLiteral> out;
  for (size_t i = 0; i < code.size() && out.size() < most; ++i) {
    char q = code[i];
    if (q != '\'' && q != '"' && q != '`') continue;
    codeLiteral lit;
    lit.start = i;
    size_t j = i + 1;
    for (; j < code.size() && code[j] != q; ++j) {
      if (code[j] == '\\' && j + 1 < code.size()) {
        ++j;
        char e = code[j];
        lit.text.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
        continue;
      }
      lit.text.push_back(code[j]);
    }
    lit.end = j < code.size() ? j + 1 : j;
    if (!lit.text.empty()) out.push_back(std::move(lit));
    i = j;
  }
  return out;
}

// True when the literal is only tested for existence: the argument of an
// exists/isfile call, or of a file test operator, and nothing else.
bool existenceTest(std::string_view code, const codeLiteral& lit) {
  static constexpr std::string_view kTests[] = {"exists(",  "isfile(",      "isdir(",   "existsSync(",
                                                "exist?(",  "file_exists(", "is_file(", "is_dir(",
                                                "lexists(", "file?(",       "exists "};
  std::string_view before = code.substr(0, lit.start);
  while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) before.remove_suffix(1);
  std::string_view after = code.substr(lit.end);
  size_t a = after.find_first_not_of(" \t");
  bool closes = a != std::string_view::npos && after[a] == ')';
  for (std::string_view t : kTests)
    if (HasSuffix(before, t) && (closes || t.back() == ' ')) return true;
  // perl and ruby file tests: -e '.env', -f ".env"
  if (before.size() >= 2 && before[before.size() - 2] == '-' &&
      std::string_view("efdsr").find(before.back()) != std::string_view::npos)
    return true;
  // Path('.env').exists() / .is_file()
  if (closes) {
    std::string_view rest = after.substr(a + 1);
    for (std::string_view m : {".exists()", ".is_file()", ".is_dir()"})
      if (HasPrefix(rest, m)) return true;
  }
  return false;
}

struct scanner {
  const FilePatterns& pats;
  std::string dir;
  varTable vars;
  std::vector<std::string> hits;
  std::vector<std::string> texts;
  globWork globs;
  // What a find piped on selects: only the next segment visited, the one
  // reading find's output, may take them (xargs).
  std::vector<std::string> pipedNames;

  void checkPlain(std::string_view path) {
    if (pats.Sensitive(path)) hits.push_back(FilePatterns::Base(path));
  }
  void checkWord(std::string_view word, bool glob = false) {
    if (HasPrefix(word, kGlobMark)) {
      // A glob that selects files: listed as written when it may select a
      // protected one.
      std::string_view g = word.substr(kGlobMark.size());
      if (pats.MaySelect(g)) hits.push_back(FilePatterns::Base(g));
      return;
    }
    if (!expandVars(word, vars, texts)) {
      hits.emplace_back(kVariableHit);
      return;
    }
    std::vector<std::string> mine = std::move(texts);
    for (const std::string& t : mine) {
      // As the shell does: a glob that matches files becomes those files,
      // one that matches nothing stays as written.
      std::vector<std::string> files;
      if (glob && !dir.empty() && hasGlob(t)) {
        if (!globs.spent) files = expandGlob(dir, t, globs);
        // Past the allowance each glob is judged by the names it may select,
        // once per distinct text.
        // Past that too the line is more than the guard can follow.
        if (globs.spent && globs.judged.size() >= kGlobsJudgedMax) {
          if (!globs.gaveUp) hits.emplace_back(kGlobHit);
          globs.gaveUp = true;
        } else if (globs.spent && globs.judged.insert(t).second && pats.MaySelect(t)) {
          hits.push_back(FilePatterns::Base(t));
        }
      }
      if (files.empty()) checkPlain(t);
      for (const std::string& f : files) checkPlain(f);
    }
  }
  // Program text: the names in its string literals are files it may open
  // ("<.env" for perl's open, "a b" holding two names, '.e' + 'nv' split
  // across literals). Prose in a literal ("copy .env.example to .env") and
  // a name only tested for existence (os.path.exists('.env')) are not.
  void checkCode(std::string_view code) {
    std::vector<codeLiteral> lits = codeLiterals(code, code.size());
    for (size_t k = 0; k < lits.size(); ++k) {
      if (!existenceTest(code, lits[k])) checkLiteral(lits[k].text);
      // Literals joined by "+", "." or nothing but blanks make one name.
      std::string joined = lits[k].text;
      for (size_t m = k + 1; m < lits.size() && m < k + 8; ++m) {
        std::string_view between = code.substr(lits[m - 1].end, lits[m].start - lits[m - 1].end);
        if (between.find_first_not_of(" \t\n+.") != std::string_view::npos) break;
        joined += lits[m].text;
        checkLiteral(joined);
      }
    }
  }
  void checkLiteral(std::string_view lit) {
    bool modes = lit.find_first_of("<>|") != std::string_view::npos;
    std::vector<std::string_view> pieces;
    size_t start = 0;
    bool prose = false;
    for (size_t k = 0; k <= lit.size(); ++k) {
      char c = k < lit.size() ? lit[k] : ' ';
      if (c != ' ' && c != '\t' && c != '\n' && c != '<' && c != '>' && c != '+' && c != '|' && c != ';' && c != ',' &&
          c != '(' && c != ')' && c != '=')
        continue;
      if (k > start) {
        std::string_view p = lit.substr(start, k - start);
        // A plain word (letters only) beside a name makes the text a sentence.
        if (p.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos)
          prose = true;
        pieces.push_back(p);
      }
      start = k + 1;
    }
    if (prose && !modes && pieces.size() > 1) return;
    for (std::string_view p : pieces) checkPlain(p);
  }

  void visit(const segment& s) {
    if (!s.balanced) {
      // What the reader could not follow is cut at blanks and quotes, so a
      // protected name anywhere in it still counts.
      size_t start = 0;
      for (size_t k = 0; k <= s.text.size(); ++k) {
        char c = k < s.text.size() ? s.text[k] : ' ';
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '"' || c == '\'') {
          if (k > start) checkPlain(std::string_view(s.text).substr(start, k - start));
          start = k + 1;
        }
      }
    }
    recordVars(s, vars);
    bool fileCmd = isFileCmd(s.cmd);
    bool guardOnly = inTable(kGuardFileCmds, s.cmd);
    std::vector<size_t> script = scriptWords(s);
    // One look-up table of glob positions: a search per word would cost
    // words × globs on a long line.
    std::vector<bool> globAt(s.toks.size(), false);
    std::set<std::string_view> globWords;
    for (size_t g : s.globs) {
      if (g >= s.toks.size()) continue;
      globAt[g] = true;
      globWords.insert(s.toks[g]);
    }
    auto isGlob = [&globAt](size_t i) { return i < globAt.size() && globAt[i]; };
    bool skipNext = false;
    for (size_t i = 0; i < s.toks.size(); ++i) {
      const std::string& w = s.toks[i];
      if (skipNext) {
        skipNext = false;
        continue;
      }
      if (isRedirectOnly(w)) {
        // A here-string's text and a here-document's delimiter are not files.
        skipNext = w == "<<<" || w == "<<";
        continue;
      }
      size_t eq = w.find('=');
      std::string_view value = (eq != std::string::npos && eq > 0) ? std::string_view(w).substr(eq + 1) : w;
      if (value.empty()) continue;
      const std::string& prev = i > 0 ? s.toks[i - 1] : w;
      bool target = i > 0 && prev.find_first_of("<>") != std::string::npos;
      bool option = HasPrefix(w, "-");
      bool optionValue = option && eq != std::string::npos && eq > 0;
      if (fileCmd && option && inTable(kExcludeOpts, std::string_view(w).substr(0, eq))) {
        skipNext = eq == std::string::npos;  // --exclude .env: the value is a pattern to leave out
        continue;
      }
      if (!target && std::find(script.begin(), script.end(), i) != script.end()) continue;
      if (target || (fileCmd && (!option || optionValue))) {
        checkWord(value, isGlob(i));
      } else if (guardOnly && i > s.idx && !option && FilePatterns::Base(value) == kConfigFile) {
        checkWord(value);
      }
    }
    std::vector<std::string> a = args(s);
    for (const std::string& f : readerFiles(s.cmd, a, argHoles(s))) {
      if (f.empty()) continue;
      bool glob = false;
      glob = globWords.count(f) > 0;
      checkWord(f, glob);
    }
    std::vector<std::string> fromFind = std::move(pipedNames);
    pipedNames.clear();
    if (s.cmd == "xargs")
      for (const std::string& n : fromFind) checkWord(n);
    if (s.cmd == "find") findNames(a, s.pipedOut);
    if (std::optional<std::string> code = interpreterCode(s.cmd, a)) {
      checkCode(*code);
    } else if (s.program && !s.programIsShell) {
      checkCode(*s.program);
    }
    if (s.cmd == "sqlite3" || s.cmd == "duckdb") {
      // SQL reads files by name: readfile('.env'), .read, .import.
      for (size_t i = s.idx + 1; i < s.toks.size(); ++i) checkCode("'" + s.toks[i] + "'");
      for (const std::string& w : a) checkCode(w);
    }
    if (std::optional<std::string_view> t = tokenCommand(s, a)) hits.emplace_back(*t);
    if (loadsDotenv(s, a)) hits.emplace_back(".env");
    // Words before the command word that a wrapper took as option values
    // (uv run --env-file .env, strace -o .env) name files it reads or writes.
    // (The command word too: a wrapper's value read as the command, or a
    // protected file run as a program.)
    for (size_t i = 0; i <= s.idx && i < s.toks.size(); ++i) {
      const std::string& w = s.toks[i];
      if (isRedirectOp(w)) {
        ++i;
        continue;
      }
      // A plain command name runs from PATH; only a path or a dotted name can be a file here.
      if (i == s.idx && w.find_first_of("./$") == std::string::npos) continue;
      if (!isVarAssign(w)) checkPieces(w);
    }
    // A command word given by a substitution ($(which cat) .env) is unknown too.
    bool unknownWord = s.cmd.empty() && s.idx < s.toks.size();
    if ((unknownWord || !s.cmd.empty()) && !fileCmd && !guardOnly && !inTable(kLeaveAlone, s.cmd) &&
        !inTable(kOwnReaders, s.cmd) && !inTable(shellRunners, s.cmd)) {
      // A command the tables do not know may read any file it is given: an
      // operand, an option's value, an @file argument, either side of a
      // mount's "src:dst".
      for (size_t i = s.idx + 1; i < s.toks.size(); ++i) {
        const std::string& w = s.toks[i];
        if (isRedirectOp(w)) {
          ++i;
          continue;
        }
        if (std::find(script.begin(), script.end(), i) != script.end()) continue;
        checkPieces(w, isGlob(i));
      }
    }
  }

  // A word and the parts of it that may be paths: after an option's "=",
  // behind a leading "@", and between ":" and ",".
  void checkPieces(std::string_view w, bool glob = false) {
    if (HasPrefix(w, "-")) {
      size_t eq = w.find('=');
      if (eq == std::string_view::npos) return;
      w = w.substr(eq + 1);
    }
    if (HasPrefix(w, "@")) w.remove_prefix(1);
    if (w.empty()) return;
    checkWord(w, glob);
    if (w.find_first_of(":,=") == std::string_view::npos || w.find("://") != std::string_view::npos) return;
    size_t start = 0;
    for (size_t k = 0; k <= w.size(); ++k) {
      if (k < w.size() && w[k] != ':' && w[k] != ',' && w[k] != '=') continue;
      if (k > start && k - start < w.size()) checkWord(w.substr(start, k - start), glob);
      start = k + 1;
    }
  }

  // find ... -name <protected> ... -exec cat {} + (or -delete): the names it
  // selects are the files it hands on.
  // find ... -name .env | xargs cat: the names go on through the pipe.
  void findNames(const std::vector<std::string>& a, bool piped) {
    bool acts = false;
    for (const std::string& w : a)
      if (inTable(findExecOpts, w) || w == "-delete" || w == "-fprint" || w == "-fls") acts = true;
    if (!acts && !piped) return;
    std::vector<std::string> names;
    for (size_t i = 0; i + 1 < a.size(); ++i) {
      const std::string& w = a[i];
      if (w == "-name" || w == "-iname" || w == "-path" || w == "-ipath" || w == "-wholename" || w == "-iwholename")
        globNames(a[i + 1], &names);
    }
    if (!acts) {
      pipedNames = std::move(names);
      return;
    }
    for (const std::string& n : names) checkWord(n);
  }
};

}  // namespace

std::vector<std::string> readerFiles(std::string_view cmd, const std::vector<std::string>& args,
                                     const std::vector<size_t>& holes) {
  if (cmd == "grep" || cmd == "egrep" || cmd == "fgrep" || cmd == "zgrep")
    return patternFirstFiles(kGrepTakes, args, holes);
  if (cmd == "rg" || cmd == "ag" || cmd == "ack") return patternFirstFiles(kRgTakes, args, holes);
  if (cmd == "jq" || cmd == "yq" || cmd == "gojq") return patternFirstFiles(kJqTakes, args, holes);
  if (cmd == "git") return gitFiles(args, holes);
  if (cmd == "curl") return uploadFiles(kCurlTakes, args, holes);
  if (cmd == "wget") return uploadFiles(kWgetTakes, args, holes);
  if (cmd == "xargs") {
    // xargs -a / --arg-file reads its arguments from that file.
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size() && HasPrefix(args[i], "-"); ++i) {
      const std::string& a = args[i];
      if ((a == "-a" || a == "--arg-file") && i + 1 < args.size())
        files.push_back(args[i + 1]);
      else if (HasPrefix(a, "--arg-file="))
        files.push_back(a.substr(11));
      else if (HasPrefix(a, "-a") && a.size() > 2)
        files.push_back(a.substr(2));
      if (inTable(xargsValueOpts, a)) ++i;
    }
    return files;
  }
  return {};
}

namespace {

// Every protected name a command line touches, unsorted, possibly repeated.
std::vector<std::string> scanCommand(std::string_view line, const FilePatterns& pats, const std::string& dir) {
  scanner sc{pats, dir, {}, {}, {}, {}, {}};
  sc.globs.left = kGlobWorkPerByte * line.size() + kGlobWorkBase;
  walkSegments(line, [&sc](segment& s) {
    sc.visit(s);
    return true;
  });
  return std::move(sc.hits);
}

}  // namespace

Decision CheckSecret(const std::vector<std::string>& paths, std::string_view command, const Config& cfg,
                     const std::string& dir) {
  std::vector<std::string> protect(DefaultDeny().begin(), DefaultDeny().end());
  protect.insert(protect.end(), cfg.Deny.begin(), cfg.Deny.end());
  std::vector<std::string> allow(DefaultAllow().begin(), DefaultAllow().end());
  allow.insert(allow.end(), cfg.Allow.begin(), cfg.Allow.end());
  FilePatterns pats(protect, allow);

  std::vector<std::string> hits;
  for (const std::string& p : paths) {
    if (HasPrefix(p, kGlobMark)) {
      std::string_view g = std::string_view(p).substr(kGlobMark.size());
      if (pats.MaySelect(g)) hits.push_back(FilePatterns::Base(g));
    } else if (!p.empty() && pats.Sensitive(p)) {
      hits.push_back(FilePatterns::Base(p));
    }
  }
  if (!command.empty()) {
    std::vector<std::string> more = scanCommand(command, pats, dir);
    hits.insert(hits.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return secretDenial(std::move(hits));
}

namespace {

Decision secretDenial(std::vector<std::string> hits) {
  if (hits.empty()) return {};
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());

  Decision d;
  d.Block = true;
  std::vector<std::string> shown, printers;
  for (const std::string& h : hits) (isTokenCommand(h) ? printers : shown).push_back(Capped(h, 200));
  if (!shown.empty())
    d.Reason = "secret-guard BLOCKED: operation touches secret files (" + Join(shown, ", ") +
               "). The agent MUST NOT read, view, edit, or delete these files, and MUST NEVER edit the guardrail to "
               "get around this. This guardrail belongs to the user: only the user decides to touch them by hand, or "
               "to widen the allow list in .aiguard.json.";
  if (!printers.empty()) {
    if (!d.Reason.empty()) d.Reason += " ";
    d.Reason += "secret-guard BLOCKED: the command prints a credential (" + Join(printers, ", ") +
                "). The agent MUST NOT bring a token or password into the conversation: let the tool that needs it "
                "read it itself (gh, git and the cloud CLIs sign in on their own), or ask the user to run the command.";
  }
  for (const std::string& h : hits) {
    if (!Eligible(h)) {
      d.Reason +=
          " The one allowed way to set a key in a .env file is `qiv env set <file> KEY=VALUE`, which never "
          "prints the file.";
      break;
    }
  }
  d.Matched = std::move(hits);
  return d;
}

}  // namespace

std::string GlobPath(std::string_view glob) {
  if (glob.empty()) return {};
  return std::string(kGlobMark) + std::string(glob);
}

namespace {

// The denial for a payload with more paths than the guard looks at.
Decision TooManyPaths(size_t limit) {
  Decision d;
  d.Block = true;
  d.Reason = Sprintf(
      "secret-guard BLOCKED: the operation touches more than %d paths, and the guard inspects only the "
      "first %d, so it cannot rule out a secret file among the rest. Split the operation into smaller "
      "batches and run them again.",
      limit, limit);
  d.Matched = {Sprintf("payload > %d paths", limit)};
  return d;
}

// Entries a folder search may look at before the guard gives up on it
// (a tenth of a second or so of listing).
constexpr size_t kSearchWalkMax = 50000;

// True when git ignores the file at path, so a search that honours
// .gitignore (as the hosts' do inside a repository) skips it. Only the plain
// forms are read: a line naming a file or folder, or a glob of one name,
// in the .gitignore files from the file's folder up to the repository's top.
// Anything else (negations, globs across folders, no repository) counts as
// not ignored, so the file is still judged.
bool gitIgnored(const std::string& path) {
  std::vector<std::string> parts;  // path components, the file last
  for (std::string_view rest = path; !rest.empty();) {
    size_t slash = rest.find('/');
    std::string_view c = rest.substr(0, slash);
    if (!c.empty()) parts.emplace_back(c);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.size() < 2) return false;
  std::string lead = HasPrefix(path, "/") ? "/" : "";
  bool ignored = false;
  for (size_t depth = parts.size() - 1; depth-- > 0;) {
    std::string folder = lead;
    for (size_t k = 0; k <= depth; ++k) folder = k == 0 ? lead + parts[0] : JoinPath(folder, parts[k]);
    if (!ignored) {
      Result<std::string> text = ReadFile(JoinPath(folder, ".gitignore"));
      if (text.ok()) {
        for (std::string_view line : Split(*text, "\n")) {
          line = TrimSpace(line);
          if (line.empty() || line[0] == '#') continue;
          if (line[0] == '!') return false;
          bool dirOnly = HasSuffix(line, "/");
          if (dirOnly) line.remove_suffix(1);
          bool anchored = HasPrefix(line, "/");
          if (anchored) line.remove_prefix(1);
          if (line.find('/') != std::string_view::npos || line.find('\\') != std::string_view::npos) {
            // A path from this folder: only a literal one is read.
            if (line.find_first_of("*?[") != std::string_view::npos) continue;
            std::string rel;
            for (size_t k = depth + 1; k < parts.size(); ++k) {
              rel = rel.empty() ? parts[k] : rel + "/" + parts[k];
              if (rel == line && (!dirOnly || k + 1 < parts.size())) ignored = true;
            }
            continue;
          }
          for (size_t k = depth + 1; k < parts.size(); ++k) {
            if (dirOnly && k + 1 == parts.size()) break;
            if (anchored && k != depth + 1) break;
            if (globMatch(parts[k], line)) ignored = true;
          }
        }
      }
    }
    if (Exists(JoinPath(folder, ".git"))) return ignored;  // the repository's top
  }
  return false;  // not in a repository: .gitignore does not apply
}

// The protected files a content search of root (relative to dir) would show:
// every file under a folder, without following links, picked by the glob's
// base name when there is one. More entries than kSearchWalkMax give kSearchHit.
std::vector<std::string> searchedSecrets(const input& in, const FilePatterns& pats) {
  std::string root = in.searchRoot.empty() ? in.dir : in.searchRoot;
  if (!root.empty() && root[0] != '/' && !in.dir.empty()) root = JoinPath(in.dir, root);
  std::vector<std::string> hits;
  if (root.empty() || !IsDir(root)) return hits;
  std::string_view globBase = in.searchGlob;
  if (size_t k = globBase.rfind('/'); k != std::string_view::npos) globBase.remove_prefix(k + 1);
  std::vector<std::string> stack = {root};
  size_t seen = 0;
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    Result<std::vector<std::string>> names = ListDir(folder);
    if (!names.ok()) continue;
    for (const std::string& name : *names) {
      if (++seen > kSearchWalkMax) {
        hits.emplace_back(kSearchHit);
        return hits;
      }
      std::string path = JoinPath(folder, name);
      Result<struct stat> st = Lstat(path);
      if (!st.ok()) continue;
      if (S_ISDIR(st->st_mode)) {
        // Git's own store and installed packages hold no secret of the project's.
        if (name != ".git" && name != "node_modules") stack.push_back(std::move(path));
        continue;
      }
      if (!globBase.empty() && !fnmatch(name, globBase)) continue;
      // The guard's own settings are protected from being changed, and hold
      // no secret: a search that shows some of their lines leaks nothing, and
      // counting them would refuse every whole-project search of a project
      // that has them. Asking for the file by name is still refused.
      if (name == kConfigFile) continue;
      if (pats.Sensitive(path) && !gitIgnored(path)) hits.push_back(FilePatterns::Base(path));
    }
  }
  return hits;
}

}  // namespace

CheckResult SecretUnitCheck(const input& in, const Config& cfg) {
  CheckResult r;
  r.decision = CheckSecret(in.paths, in.command, cfg, in.dir);
  if (in.contentSearch && !in.truncated) {
    std::vector<std::string> protect(DefaultDeny().begin(), DefaultDeny().end());
    protect.insert(protect.end(), cfg.Deny.begin(), cfg.Deny.end());
    std::vector<std::string> allow(DefaultAllow().begin(), DefaultAllow().end());
    allow.insert(allow.end(), cfg.Allow.begin(), cfg.Allow.end());
    std::vector<std::string> found = searchedSecrets(in, FilePatterns(protect, allow));
    if (!found.empty()) {
      found.insert(found.end(), r.decision.Matched.begin(), r.decision.Matched.end());
      r.decision = secretDenial(std::move(found));
      r.decision.Reason +=
          " The search reads every file under its folder: narrow it with path or glob to files that are not "
          "protected.";
    }
  }
  if (in.truncated) {
    if (!r.decision.Block) r.decision = TooManyPaths(kPathLimit);
    r.note = Sprintf("the payload carries more than %d paths, so the guard inspected only the first %d", kPathLimit,
                     kPathLimit);
  }
  return r;
}

std::vector<std::string> ReexposedSecrets(const Config& cfg) {
  std::vector<std::string> baseDeny(DefaultDeny().begin(), DefaultDeny().end());
  std::vector<std::string> baseAllow(DefaultAllow().begin(), DefaultAllow().end());
  std::vector<std::string> deny = baseDeny, allow = baseAllow;
  deny.insert(deny.end(), cfg.Deny.begin(), cfg.Deny.end());
  allow.insert(allow.end(), cfg.Allow.begin(), cfg.Allow.end());
  FilePatterns builtIn(baseDeny, baseAllow), project(deny, allow);
  std::vector<std::string> out;
  for (std::string_view p : DefaultDeny()) {
    std::string sample(p);
    for (char& c : sample)
      if (c == '*' || c == '?') c = 'x';
    if (builtIn.Sensitive(sample) && !project.Sensitive(sample)) out.emplace_back(p);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace qiv::guard
