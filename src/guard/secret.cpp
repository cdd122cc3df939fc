#include "guard/secret.h"

#include <algorithm>

#include "base/strfmt.h"
#include "base/text.h"
#include "guard/eligible.h"
#include "guard/shell.h"

namespace qiv::guard {
namespace {

// Commands every non-option argument of which names a file.
constexpr std::string_view kFileCmds[] = {
    "cat",     "less",   "more",    "head",     "tail",    "nl",      "tac",     "od",       "xxd",
    "hexdump", "strings", "base64", "bat",      "view",    "rev",     "fold",    "expand",   "unexpand",
    "fmt",     "pr",     "column",  "sort",     "uniq",    "wc",      "cut",     "paste",    "comm",
    "join",    "look",   "split",   "csplit",   "diff",    "cmp",     "file",    "stat",     "md5sum",
    "sha1sum", "sha256sum", "sha512sum", "shasum", "b2sum", "cksum",  "sum",     "tar",      "gzip",
    "gunzip",  "zcat",   "bzip2",   "bunzip2",  "xz",      "zstd",    "lzma",    "zip",      "unzip",
    "7z",      "cp",     "mv",      "rm",       "ln",      "dd",      "tee",     "install",  "truncate",
    "shred",   "scp",    "rsync",   "sftp",     "source",  ".",       "ed",      "ex",       "sed",
    "awk",     "gawk",   "mawk",    "perl",     "python",  "python2", "python3", "node",     "ruby",
    "bash",    "sh",     "zsh",     "dash",     "ksh",     "open",    "vi",      "vim",      "nano",
    "emacs",   "pico",   "subl",    "code",     "gpg",     "openssl", "sqlite3", "pbcopy",   "xclip",
};
static_assert(std::size(kFileCmds) == 99);

// What an option takes.
enum class takes { pattern, file, skip, skip2, nameFile, data, urlencode, literal };

struct optEntry {
  std::string_view name;
  takes kind;
};

constexpr optEntry kGrepTakes[] = {
    {"-e", takes::pattern}, {"--regexp", takes::pattern}, {"-f", takes::file}, {"--file", takes::file},
    {"-A", takes::skip},    {"-B", takes::skip},          {"-C", takes::skip}, {"-m", takes::skip},
    {"-d", takes::skip},    {"-D", takes::skip},          {"--max-count", takes::skip},
    {"--context", takes::skip}, {"--after-context", takes::skip}, {"--before-context", takes::skip},
};
constexpr optEntry kRgTakes[] = {
    {"-e", takes::pattern},          {"--regexp", takes::pattern},       {"-f", takes::file},
    {"--file", takes::file},         {"-A", takes::skip},                {"-B", takes::skip},
    {"-C", takes::skip},             {"-m", takes::skip},                {"-g", takes::skip},
    {"-t", takes::skip},             {"-T", takes::skip},                {"-j", takes::skip},
    {"-M", takes::skip},             {"-d", takes::skip},                {"-E", takes::skip},
    {"--max-count", takes::skip},    {"--context", takes::skip},         {"--after-context", takes::skip},
    {"--before-context", takes::skip}, {"--glob", takes::skip},          {"--type", takes::skip},
    {"--type-not", takes::skip},     {"--threads", takes::skip},         {"--max-columns", takes::skip},
    {"--max-depth", takes::skip},    {"--encoding", takes::skip},
};
constexpr optEntry kJqTakes[] = {
    {"-f", takes::file},    {"--from-file", takes::file}, {"-L", takes::skip},          {"--indent", takes::skip},
    {"--arg", takes::skip2}, {"--argjson", takes::skip2}, {"--rawfile", takes::nameFile}, {"--slurpfile", takes::nameFile},
};
constexpr optEntry kCurlTakes[] = {
    {"-T", takes::file},          {"--upload-file", takes::file}, {"-K", takes::file},     {"--config", takes::file},
    {"-d", takes::data},          {"--data", takes::data},        {"--data-binary", takes::data},
    {"--data-ascii", takes::data}, {"--json", takes::data},       {"-F", takes::data},     {"--form", takes::data},
    {"-H", takes::data},          {"--header", takes::data},      {"--data-urlencode", takes::urlencode},
    {"--data-raw", takes::literal}, {"--form-string", takes::literal},
    {"-X", takes::skip}, {"-o", takes::skip}, {"-u", takes::skip}, {"-A", takes::skip}, {"-e", takes::skip},
    {"-w", takes::skip}, {"-x", takes::skip}, {"-m", takes::skip}, {"-r", takes::skip}, {"-C", takes::skip},
    {"-P", takes::skip}, {"-Q", takes::skip}, {"-U", takes::skip}, {"-Y", takes::skip}, {"-y", takes::skip},
    {"-z", takes::skip}, {"-b", takes::skip}, {"-c", takes::skip}, {"-E", takes::skip},
};
constexpr optEntry kWgetTakes[] = {
    {"-i", takes::file},           {"--input-file", takes::file}, {"--config", takes::file},
    {"--post-file", takes::file},  {"--body-file", takes::file},  {"--post-data", takes::literal},
    {"--body-data", takes::literal},
    {"-O", takes::skip}, {"-o", takes::skip}, {"-a", takes::skip}, {"-T", takes::skip}, {"-t", takes::skip},
    {"-e", takes::skip}, {"-U", takes::skip}, {"-P", takes::skip}, {"-Q", takes::skip}, {"-l", takes::skip},
    {"-w", takes::skip}, {"-A", takes::skip}, {"-R", takes::skip}, {"-D", takes::skip}, {"-X", takes::skip},
    {"-I", takes::skip}, {"-B", takes::skip},
};
static_assert(std::size(kGrepTakes) == 14 && std::size(kRgTakes) == 26 && std::size(kJqTakes) == 8);
static_assert(std::size(kCurlTakes) == 35 && std::size(kWgetTakes) == 24);

constexpr std::string_view kGitReaders[] = {"diff", "show", "blame", "annotate", "cat-file", "log", "grep"};
constexpr std::string_view kGitSummaryOnly[] = {"--name-only", "--name-status", "--stat", "--numstat", "--shortstat",
                                                "--dirstat",   "--summary",     "--quiet", "--raw"};
constexpr std::string_view kGitPatch[] = {"-p", "-u", "--patch", "--cc", "-c", "--patch-with-stat", "--patch-with-raw"};
constexpr std::string_view kGitPatchPrefix[] = {"-U", "--unified", "--word-diff", "--color-words", "-L"};
constexpr std::string_view kGitValueFlags[] = {"-S",     "-G",      "-n",     "-O",     "--grep",       "--author",
                                               "--committer", "--since", "--until", "--skip", "--max-count", "-L"};
constexpr std::string_view kGitGlobalValueOpts[] = {"-C", "-c", "--git-dir", "--namespace", "--work-tree"};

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

// The arguments with the holes that substitutions left among them. A hole is
// used up when an option takes it as its value.
struct argList {
  const std::vector<std::string>& args;
  std::vector<size_t> holes;

  bool hole(size_t i) const { return std::find(holes.begin(), holes.end(), i) != holes.end(); }
  // The value of the option at *i: a substitution right after it (used up,
  // value unknown), else the next argument, else nothing.
  std::string takeArg(size_t* i) {
    auto it = std::find(holes.begin(), holes.end(), *i + 1);
    if (it != holes.end()) {
      holes.erase(it);
      return "";
    }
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

std::vector<std::string> patternFirstFiles(std::span<const optEntry> table, const std::vector<std::string>& args,
                                           std::vector<size_t> holes) {
  argList al{args, std::move(holes)};
  std::vector<std::string> files, positional;
  bool patternGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (positional.empty() && al.hole(i)) patternGiven = true;
    const std::string& a = args[i];
    if (a == "--") {
      if (positional.empty() && al.hole(i + 1)) patternGiven = true;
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
  if (i >= args.size() || !inTable(kGitReaders, args[i])) return {};
  std::string_view sub = args[i];
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  if (sub == "grep") {
    std::vector<size_t> inner;
    for (size_t h : holes)
      if (h > i) inner.push_back(h - i - 1);
    return patternFirstFiles(kGrepTakes, rest, std::move(inner));
  }
  if (!gitPrintsContent(sub, rest)) return {};
  std::vector<std::string> cands;
  for (size_t k = 0; k < rest.size(); ++k) {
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
                                     std::vector<size_t> holes) {
  argList al{args, std::move(holes)};
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.find("://") != std::string::npos) continue;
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
      default: break;
    }
  }
  return files;
}

bool isFileCmd(std::string_view cmd) { return inTable(kFileCmds, cmd); }

struct scanner {
  const FilePatterns& pats;
  varTable vars;
  std::vector<std::string> hits;
  std::vector<std::string> texts;

  void checkPlain(std::string_view path) {
    if (pats.Sensitive(path)) hits.push_back(FilePatterns::Base(path));
  }
  void checkWord(std::string_view word) {
    if (!expandVars(word, vars, texts)) {
      hits.emplace_back(kVariableHit);
      return;
    }
    for (const std::string& t : texts) checkPlain(t);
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
    for (size_t i = 0; i < s.toks.size(); ++i) {
      const std::string& w = s.toks[i];
      if (isRedirectOnly(w)) continue;
      size_t eq = w.find('=');
      std::string_view value = (eq != std::string::npos && eq > 0) ? std::string_view(w).substr(eq + 1) : w;
      if (value.empty()) continue;
      bool target = i > 0 && s.toks[i - 1].find_first_of("<>") != std::string::npos;
      bool option = HasPrefix(w, "-");
      bool optionValue = option && eq != std::string::npos && eq > 0;
      if (target || (fileCmd && (!option || optionValue))) checkWord(value);
    }
    for (const std::string& f : readerFiles(s.cmd, args(s), argHoles(s)))
      if (!f.empty()) checkWord(f);
  }
};

}  // namespace

std::vector<std::string> readerFiles(std::string_view cmd, const std::vector<std::string>& args,
                                     const std::vector<size_t>& holes) {
  if (cmd == "grep" || cmd == "egrep" || cmd == "fgrep" || cmd == "zgrep") return patternFirstFiles(kGrepTakes, args, holes);
  if (cmd == "rg" || cmd == "ag" || cmd == "ack") return patternFirstFiles(kRgTakes, args, holes);
  if (cmd == "jq" || cmd == "yq" || cmd == "gojq") return patternFirstFiles(kJqTakes, args, holes);
  if (cmd == "git") return gitFiles(args, holes);
  if (cmd == "curl") return uploadFiles(kCurlTakes, args, holes);
  if (cmd == "wget") return uploadFiles(kWgetTakes, args, holes);
  return {};
}

std::vector<std::string> scanCommand(std::string_view line, const FilePatterns& pats) {
  scanner sc{pats, {}, {}, {}};
  walkSegments(line, [&sc](segment& s) {
    sc.visit(s);
    return true;
  });
  return std::move(sc.hits);
}

Decision CheckSecret(const std::vector<std::string>& paths, std::string_view command, const Config& cfg) {
  std::vector<std::string> protect(DefaultDeny().begin(), DefaultDeny().end());
  protect.insert(protect.end(), cfg.Deny.begin(), cfg.Deny.end());
  std::vector<std::string> allow(DefaultAllow().begin(), DefaultAllow().end());
  allow.insert(allow.end(), cfg.Allow.begin(), cfg.Allow.end());
  FilePatterns pats(protect, allow);

  std::vector<std::string> hits;
  for (const std::string& p : paths)
    if (!p.empty() && pats.Sensitive(p)) hits.push_back(FilePatterns::Base(p));
  if (!command.empty()) {
    std::vector<std::string> more = scanCommand(command, pats);
    hits.insert(hits.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  if (hits.empty()) return {};
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());

  Decision d;
  d.Block = true;
  d.Reason = "secret-guard BLOCKED: operation touches secret files (" + Join(hits, ", ") +
             "). The agent MUST NOT read, view, edit, or delete these files, and MUST NEVER edit the guardrail to get "
             "around this. This guardrail belongs to the user: only the user decides to touch them by hand, or to "
             "widen the allow list in .aiguard.json.";
  for (const std::string& h : hits) {
    if (!Eligible(h)) {
      d.Reason += " The one allowed way to set a key in a .env file is `qiv env set <file> KEY=VALUE`, which never "
                  "prints the file.";
      break;
    }
  }
  d.Matched = std::move(hits);
  return d;
}

Decision TooManyPaths(size_t limit) {
  Decision d;
  d.Block = true;
  d.Reason = Sprintf("secret-guard BLOCKED: the operation touches more than %d paths, and the guard inspects only the "
                     "first %d, so it cannot rule out a secret file among the rest. Split the operation into smaller "
                     "batches and run them again.",
                     limit, limit);
  d.Matched = {Sprintf("payload > %d paths", limit)};
  return d;
}

CheckResult SecretUnitCheck(const input& in, const Config& cfg) {
  CheckResult r;
  r.decision = CheckSecret(in.paths, in.command, cfg);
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
