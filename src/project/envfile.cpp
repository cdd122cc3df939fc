#include "project/envfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::project {
namespace {

// Backup names tried per second: the plain one, then -2 to -9.
constexpr int kBackupNames = 9;

bool isKeyStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isKeyChar(char c) { return isKeyStart(c) || (c >= '0' && c <= '9'); }
// White space as the assignment pattern's \s sees it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

bool validKey(std::string_view k) {
  if (k.empty() || !isKeyStart(k[0])) return false;
  for (char c : k)
    if (!isKeyChar(c)) return false;
  return true;
}

// The index of the first unescaped quote q in s from `from` on; inside double
// quotes a backslash escapes the next character, the other quotes have no
// escapes.
size_t findClose(std::string_view s, size_t from, char q) {
  for (size_t i = from; i < s.size(); i++) {
    if (q == '"' && s[i] == '\\') {
      i++;
      continue;
    }
    if (s[i] == q) return i;
  }
  return std::string_view::npos;
}

struct Assignment {
  size_t prefixLen;
  std::string_view key;
};

// KEY, blanks, '=' and the blanks after it, starting at body[i].
std::optional<Assignment> keyAndEquals(std::string_view body, size_t i) {
  if (i >= body.size() || !isKeyStart(body[i])) return std::nullopt;
  size_t k = i + 1;
  while (k < body.size() && isKeyChar(body[k])) k++;
  std::string_view key = body.substr(i, k - i);
  size_t j = k;
  while (j < body.size() && isSpace(body[j])) j++;
  if (j >= body.size() || body[j] != '=') return std::nullopt;
  j++;
  while (j < body.size() && isBlank(body[j])) j++;
  return Assignment{j, key};
}

// Matches ^(\s*(?:export\s+)?([A-Za-z_][A-Za-z0-9_]*)\s*=[ \t]*) by hand:
// the export word is tried first, and "export = x" falls back to a key
// named export, as the pattern's backtracking would.
std::optional<Assignment> matchAssignment(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && isSpace(body[i])) i++;
  constexpr std::string_view kExport = "export";
  if (body.substr(i, kExport.size()) == kExport && i + kExport.size() < body.size() &&
      isSpace(body[i + kExport.size()])) {
    size_t j = i + kExport.size();
    while (j < body.size() && isSpace(body[j])) j++;
    if (auto m = keyAndEquals(body, j)) return m;
  }
  return keyAndEquals(body, i);
}

// A line without its trailing carriage returns and line feeds.
std::string_view bodyOf(std::string_view line) {
  size_t n = line.size();
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) n--;
  return line.substr(0, n);
}

// The comment after a closing quote: kept only when, past blanks, it is one.
std::string_view commentAfter(std::string_view after) {
  size_t k = 0;
  while (k < after.size() && isBlank(after[k])) k++;
  if (k < after.size() && after[k] == '#') return after;
  return {};
}

// The comment kept behind a new value. A comment that sat right after a
// closing quote ("#c" in A="x"#c) would fuse with an unquoted value and read
// back as part of it, so such a comment gets one blank in front.
std::string keptComment(std::string_view comment, std::string_view value) {
  if (comment.empty() || isBlank(comment[0]) || (!value.empty() && isQuote(value[0]))) return std::string(comment);
  return " " + std::string(comment);
}

}  // namespace

Error ReadsBack(std::string_view v) {
  if (v.empty()) return Error();
  if (isBlank(v[0])) return Error("starts with a blank, which readers drop; wrap the value in double quotes");
  if (isQuote(v[0])) {
    if (v.size() < 2 || findClose(v, 1, v[0]) != v.size() - 1)
      return Error("opens a quote that does not close at its end; quote the whole value or none of it");
    return Error();
  }
  for (size_t i = 1; i < v.size(); i++)
    if (v[i] == '#' && isBlank(v[i - 1]))
      return Error("holds a blank followed by #, which starts a comment; wrap the value in double quotes");
  return Error();
}

Result<std::vector<Pair>> ParsePairs(const std::vector<std::string>& args) {
  if (args.empty()) return Error("no KEY=VALUE given");
  // A blank after "KEY=" makes the secret its own argument, and many tokens
  // are shaped like keys; so a message names an argument by its position
  // and shows only a key already accepted as one.
  std::vector<Pair> pairs;
  std::unordered_set<std::string> seen;
  for (size_t n = 0; n < args.size(); n++) {
    const std::string& arg = args[n];
    const int pos = static_cast<int>(n + 1);
    size_t eq = arg.find('=');
    if (eq == std::string::npos)
      return Errorf("KEY=VALUE argument %d is not KEY=VALUE (not shown: it may hold a secret)", pos);
    std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
    if (!validKey(key))
      return Errorf(
          "the key of KEY=VALUE argument %d is not letters, digits and _ (not starting with a digit; not "
          "shown: it may hold a secret)",
          pos);
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return Errorf("the value of %s holds a line break or NUL", key);
    if (Error why = ReadsBack(value)) return Errorf("the value of %s %v", key, why);
    if (!seen.insert(key).second) return Errorf("%s is given twice", key);
    pairs.push_back({std::move(key), std::move(value)});
  }
  return pairs;
}

SplitValue SplitComment(std::string_view rest) {
  if (!rest.empty() && isQuote(rest[0])) {
    size_t close = findClose(rest, 1, rest[0]);
    if (close == std::string_view::npos) return {rest, {}};
    return {rest.substr(0, close + 1), commentAfter(rest.substr(close + 1))};
  }
  for (size_t i = 1; i < rest.size(); i++) {
    if (rest[i] != '#' || !isBlank(rest[i - 1])) continue;
    size_t start = i;
    while (start > 0 && isBlank(rest[start - 1])) start--;
    return {rest.substr(0, start), rest.substr(start)};
  }
  return {rest, {}};
}

std::string Set(std::string_view content, const std::vector<Pair>& pairs, std::vector<KeyResult>* results) {
  // A file written with lone carriage returns (old Mac style) gets them on
  // appended lines too.
  std::string_view eol = "\n";
  if (content.find("\r\n") != std::string_view::npos)
    eol = "\r\n";
  else if (content.find('\r') != std::string_view::npos && content.find('\n') == std::string_view::npos)
    eol = "\r";

  // A line ends at a line feed, a carriage return and line feed, or a lone
  // carriage return: .env readers break lines at each, so a key after a lone
  // carriage return is a key of its own.
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < content.size();) {
    size_t br = content.find_first_of("\r\n", start);
    size_t end = content.size();
    if (br != std::string_view::npos) {
      bool crlf = content[br] == '\r' && br + 1 < content.size() && content[br + 1] == '\n';
      end = br + (crlf ? 2 : 1);
    }
    lines.push_back(content.substr(start, end - start));
    start = end;
  }

  std::unordered_map<std::string_view, size_t> index;  // key -> first pair naming it
  for (size_t k = 0; k < pairs.size(); k++) index.emplace(pairs[k].Key, k);
  std::vector<bool> found(pairs.size()), changed(pairs.size());

  std::string out;
  out.reserve(content.size() + 64);
  for (size_t i = 0; i < lines.size();) {
    std::string_view body = bodyOf(lines[i]);
    auto m = matchAssignment(body);
    if (!m) {
      out += lines[i++];
      continue;
    }
    std::string_view rest = body.substr(m->prefixLen);
    // A quote that does not close on its own line runs on to the first later
    // line holding that quote; without one the assignment is this line alone.
    size_t end = i;
    size_t closeAt = std::string_view::npos;
    if (!rest.empty() && isQuote(rest[0]) && findClose(rest, 1, rest[0]) == std::string_view::npos) {
      for (size_t j = i + 1; j < lines.size(); j++) {
        size_t c = findClose(bodyOf(lines[j]), 0, rest[0]);
        if (c != std::string_view::npos) {
          end = j;
          closeAt = c;
          break;
        }
      }
    }
    auto it = index.find(m->key);
    if (it == index.end()) {
      // Someone else's assignment, copied whole: lines inside its value are
      // never read as assignments.
      for (size_t j = i; j <= end; j++) out += lines[j];
      i = end + 1;
      continue;
    }
    size_t k = it->second;
    found[k] = true;
    std::string_view prefix = body.substr(0, m->prefixLen);
    if (end > i) {
      std::string_view last = bodyOf(lines[end]);
      out += prefix;
      out += pairs[k].Value;
      out += keptComment(commentAfter(last.substr(closeAt + 1)), pairs[k].Value);
      out += lines[end].substr(last.size());
      changed[k] = true;
    } else {
      SplitValue sv = SplitComment(rest);
      if (sv.value != pairs[k].Value) {
        out += prefix;
        out += pairs[k].Value;
        out += keptComment(sv.comment, pairs[k].Value);
        out += lines[i].substr(body.size());
        changed[k] = true;
      } else {
        out += lines[i];
      }
    }
    i = end + 1;
  }

  for (size_t k = 0; k < pairs.size(); k++) {
    EnvOutcome o;
    if (found[k]) {
      o = changed[k] ? EnvOutcome::kChanged : EnvOutcome::kUnchanged;
    } else {
      if (!out.empty() && out.back() != '\n' && !(eol == "\r" && out.back() == '\r')) out += eol;
      out += pairs[k].Key;
      out += '=';
      out += pairs[k].Value;
      out += eol;
      o = EnvOutcome::kAdded;
    }
    if (results) results->push_back({pairs[k].Key, o});
  }
  return out;
}

std::vector<std::string> Unassigned(std::string_view content, const std::vector<Pair>& pairs) {
  std::vector<KeyResult> again;
  Set(content, pairs, &again);
  std::vector<std::string> keys;
  for (const KeyResult& r : again)
    if (r.Outcome == EnvOutcome::kAdded) keys.push_back(r.Key);
  return keys;
}

std::string BackupName(const std::string& path, TimePoint t, int n) {
  std::string name = path + ".qiv-bak-" + FormatLocal(t, "%Y%m%dT%H%M%S");
  if (n > 1) name += "-" + std::to_string(n);
  return name;
}

Error BackupEnv(const std::string& path, TimePoint t, std::string_view old, mode_t perm, int uid, int gid) {
  // Written whole under a .env-family temporary name (the secret guard
  // covers it) and moved to the backup name only when nothing is there, so a
  // backup name never holds a partial copy. The mode is exact, whatever the
  // umask, and the owner is the file's (a run under sudo keeps them).
  WriteOptions o;
  o.mode = perm & 0777;
  o.tempPrefix = ".env.qiv-tmp-";
  o.uid = uid;
  o.gid = gid;
  for (int n = 1; n <= kBackupNames; n++) {
    std::string name = BackupName(path, t, n);
    Error err = CreateExclusive(name, old, o);
    if (!err) return Error();
    if (IsExist(err)) continue;
    if (err.errnum() == EACCES || err.errnum() == EROFS || err.errnum() == ENOENT)
      return Errorf("could not write the backup (%v); nothing was changed", err);
    return Errorf("could not write the backup %s (%v); nothing was changed", name, err);
  }
  return Errorf("%s through -%d already exist; nothing was changed", BackupName(path, t, 1), kBackupNames);
}

Result<std::string> ReadSameFile(const std::string& path, const struct stat& before) {
  // No following links and no blocking on a pipe swapped in meanwhile: what
  // is opened is compared with what was examined before anything is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOENT)
      return Errorf("%s changed while it was being read; run it again", BaseName(path));
    return Error::Path("open", path, errno);
  }
  struct stat now;
  if (::fstat(fd, &now) != 0) {
    int e = errno;
    ::close(fd);
    return Error::Path("stat", path, e);
  }
  if (now.st_dev != before.st_dev || now.st_ino != before.st_ino || !S_ISREG(now.st_mode)) {
    ::close(fd);
    return Errorf("%s changed while it was being read; run it again", BaseName(path));
  }
  auto out = ReadAll(fd, path);
  ::close(fd);
  return out;
}

Error ReplaceFile(const std::string& path, std::string_view content, mode_t perm) {
  WriteOptions o;
  o.mode = perm & 0777;
  o.keepMode = false;
  o.keepOwner = true;  // under sudo the file stays its owner's
  // A .env-family name, so the secret guard protects the copy as well.
  o.tempPrefix = ".env.qiv-tmp-";
  return WriteFileAtomic(path, content, o);
}

namespace {

// How long a run waits for another writer of the same file.
constexpr int kLockWaitMs = 30000;

// Whether the file's own permission bits let its owner's side write it:
// root passes any check, so the bits are read, not access(2).
bool writable(const std::string& path, const struct stat& st) {
  uid_t me = ::geteuid();
  if (me == 0 || me == st.st_uid) return (st.st_mode & S_IWUSR) != 0;
  return ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

Result<SetReport> SetFile(const std::string& path, const std::string& shown, TimePoint now,
                          const std::vector<Pair>& pairs) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Errorf("%s does not exist; set changes a file that is already there", shown);
    return Error::Path("lstat", path, errno);
  }
  if (S_ISLNK(st.st_mode)) return Errorf("%s is a symlink; set writes only a regular file", shown);
  if (!S_ISREG(st.st_mode)) return Errorf("%s is not a regular file", shown);
  if (!writable(path, st)) return Errorf("%s is read-only; set leaves it as it is", shown);

  // Writers of one file take turns, or a run would rewrite what it read
  // before another run's keys landed. The lock sits on the file itself (no
  // lock file left beside it); when the run that held it replaced the file
  // meanwhile, the new file is locked instead.
  Fd locked;
  for (int attempt = 0;; attempt++) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Errorf("%s changed while it was being read; run it again", BaseName(path));
    locked = Fd(fd);
    if (Error e = FileLock::LockFd(fd, path, kLockWaitMs)) return e;
    struct stat held, cur;
    if (::fstat(fd, &held) != 0) return Error::Path("stat", path, errno);
    if (::lstat(path.c_str(), &cur) == 0 && cur.st_dev == held.st_dev && cur.st_ino == held.st_ino &&
        S_ISREG(cur.st_mode)) {
      st = cur;
      break;
    }
    if (attempt == 100) return Errorf("%s changed while it was being read; run it again", BaseName(path));
  }

  auto old = ReadSameFile(path, st);
  if (!old.ok()) return old.error();

  SetReport report;
  std::string updated = Set(*old, pairs, &report.results);
  for (const KeyResult& r : report.results) report.anyExisted = report.anyExisted || r.Outcome != EnvOutcome::kAdded;
  // A quote that never closes (A="x with no closing line) reads every later
  // line holding the same quote as part of its value; writing such a line
  // would report a key as set that no reader would see.
  std::vector<std::string> lost = Unassigned(updated, pairs);
  if (!lost.empty())
    return Errorf(
        "%s holds a quote that never closes, so %s would be read as part of that value; close the quote "
        "first — nothing was changed",
        shown, Join(lost, ", "));
  mode_t perm = st.st_mode & 0777;
  // Every key was either there or is added, so the file is always rewritten,
  // and backed up when a key was there, whether or not its value differed:
  // skipping either for an equal value would leave the inode, the time and
  // the backups as they were, which a guesser could tell from a wrong guess.
  if (report.anyExisted) {
    if (Error e = BackupEnv(path, now, *old, perm, static_cast<int>(st.st_uid), static_cast<int>(st.st_gid))) return e;
  }
  if (Error e = ReplaceFile(path, updated, perm)) return e;
  return report;
}

IgnoreState BackupIgnored(const ProcessRunner& run, const std::string& dir, const std::string& name) {
  RunSpec spec;
  // Asked as the status line asks a stranger's repository: no pager, no
  // fsmonitor program, no hooks. --no-index: the answer of the ignore rules
  // alone, whatever the index holds.
  spec.argv = {
      "git",          "--no-pager", "-C",         dir,  "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
      "check-ignore", "-q",         "--no-index", "--", name};
  spec.timeout = Duration::Seconds(2);
  spec.maxOutput = 1 << 16;
  RunResult r = run(spec);
  if (!r.started || r.timedOut || r.signal != 0) return IgnoreState::kUnknown;
  if (r.exitCode == 0) return IgnoreState::kIgnored;
  if (r.exitCode == 1) return IgnoreState::kNotIgnored;
  return IgnoreState::kUnknown;  // 128: not a repository, or git failed
}

}  // namespace qiv::project
