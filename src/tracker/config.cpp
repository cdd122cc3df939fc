#include "tracker/config.h"

#include <cerrno>

#include <re2/re2.h>

#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::tracker {

namespace {
// Defined further down, beside the code they belong to.
std::string_view KindForm(Kind k);
}  // namespace
namespace {

// Compiled on first use only: `track` is the one command that reads these.
// The patterns are ASCII, so they are matched byte-wise: a line that is not
// valid UTF-8 still matches the way its ASCII prefix reads.
RE2::Options latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}
const RE2& lineRE() {
  static const RE2 re(R"(^\s*(?:[-*]\s+)?Tracker:(.*)$)", latin1());
  return re;
}
const RE2& ownerRE() {
  static const RE2 re(R"(^[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?$)", latin1());
  return re;
}
const RE2& repoRE() {
  static const RE2 re(R"(^[A-Za-z0-9._-]+$)", latin1());
  return re;
}

// A positive decimal integer written exactly as it reads back: no sign, no
// leading zeros, no overflow.
bool projectNumber(std::string_view s, int64_t& out) {
  if (s.empty() || s[0] == '0') return false;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (n > (INT64_MAX - (c - '0')) / 10) return false;
    n = n * 10 + (c - '0');
  }
  out = n;
  return n > 0;
}

std::string malformed(const std::string& line, const std::string& path, Kind k) {
  return Sprintf("%q in %s is malformed; write %q", Capped(line), path, KindForm(k));
}

// "github-project" or "github-issues".
std::string_view KindName(Kind k) { return k == Kind::kProject ? "github-project" : "github-issues"; }

// The written form of the opt-in line for a kind, placeholders included:
// "Tracker: github-project <owner>/<number>" / "Tracker: github-issues <owner>/<repo>".
std::string_view KindForm(Kind k) {
  return k == Kind::kProject ? "Tracker: github-project <owner>/<number>" : "Tracker: github-issues <owner>/<repo>";
}

}  // namespace

const Error& ErrNotEnabled() {
  static const Error e = Error::Sentinel("tracker not enabled");
  return e;
}

Result<std::string> FindRoot(const std::string& folder) {
  auto abs = AbsPath(folder);
  if (!abs.ok()) return abs.error();
  std::string dir = *abs;
  for (int level = 0; level < 64; level++) {
    auto st = Lstat(JoinPath(dir, ".git"));
    if (st.ok()) return dir;
    int e = st.error().errnum();
    if (e != ENOENT && e != ENOTDIR) return st.error();
    std::string parent = DirName(dir);
    if (parent == dir) break;
    dir = parent;
  }
  return Error(Sprintf("%s is not inside a git repository, so there is no %s to read the Tracker: line from", folder,
                       kOptInFile));
}

std::vector<std::string> TrackerLinesOf(std::string_view data) {
  // Line breaks may be CRLF; a lone carriage return stays part of its line.
  std::string text;
  text.reserve(data.size());
  for (size_t i = 0; i < data.size(); i++) {
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    text += data[i];
  }
  std::vector<std::string> lines;
  for (std::string_view line : Split(text, "\n")) {
    if (RE2::FullMatch(re2::StringPiece(line.data(), line.size()), lineRE())) lines.emplace_back(TrimSpace(line));
  }
  return lines;
}

Result<std::vector<std::string>> TrackerLines(const std::string& path) {
  // A FIFO or a device in its place is refused, never waited on.
  auto data = ReadRegularFile(path, 1 << 20);
  if (!data.ok()) {
    if (IsNotExist(data.error())) return std::vector<std::string>();
    return Errorf("could not read %s (%v)", path, data.error());
  }
  return TrackerLinesOf(*data);
}

Result<Config> ParseLine(const std::string& line, const std::string& path) {
  std::string_view rest = line;
  size_t at = rest.find("Tracker:");
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 8);
  std::vector<std::string_view> words = Fields(rest);
  std::string project(KindForm(Kind::kProject)), issues(KindForm(Kind::kIssues));
  if (words.empty())
    return Error(Sprintf("%q in %s names no tracker; write %q or %q", Capped(line), path, project, issues));

  Config cfg;
  if (words[0] == KindName(Kind::kProject)) {
    cfg.Kind = Kind::kProject;
  } else if (words[0] == KindName(Kind::kIssues)) {
    cfg.Kind = Kind::kIssues;
  } else {
    return Error(Sprintf("%q in %s: tracker kind %q is not supported; the supported kinds are %s and %s", Capped(line),
                         path, Capped(words[0]), KindName(Kind::kProject), KindName(Kind::kIssues)));
  }
  if (words.size() != 2) return Error(malformed(line, path, cfg.Kind));
  std::string_view spec = words[1];
  size_t slash = spec.find('/');
  if (slash == std::string_view::npos) return Error(malformed(line, path, cfg.Kind));
  std::string_view owner = spec.substr(0, slash), name = spec.substr(slash + 1);
  if (!RE2::FullMatch(re2::StringPiece(owner.data(), owner.size()), ownerRE()))
    return Error(malformed(line, path, cfg.Kind));
  cfg.Owner = std::string(owner);
  if (cfg.Kind == Kind::kIssues) {
    if (!RE2::FullMatch(re2::StringPiece(name.data(), name.size()), repoRE()) || name == "." || name == "..")
      return Error(malformed(line, path, cfg.Kind));
    cfg.Repo = std::string(name);
  } else if (!projectNumber(name, cfg.Number)) {
    return Error(malformed(line, path, cfg.Kind));
  }
  return cfg;
}

Result<Config> Load(const std::string& root) {
  std::string path = JoinPath(root, kOptInFile);
  auto lines = TrackerLines(path);
  if (!lines.ok()) return lines.error();
  if (lines->empty()) {
    std::string hint;
    auto committed = TrackerLines(JoinPath(root, kCommittedFile));
    if (committed.ok() && !committed->empty())
      hint = Sprintf("; the Tracker: line in %s is ignored because that file is committed — move it to %s",
                     kCommittedFile, kOptInFile);
    return Errorf("%w: no Tracker: line in %s; add one — %q or %q%s", ErrNotEnabled(), path, KindForm(Kind::kProject),
                  KindForm(Kind::kIssues), hint);
  }
  if (lines->size() > 1) {
    std::vector<std::string> quoted;
    for (const auto& l : *lines) quoted.push_back(Quote(Capped(l)));
    return Error(Sprintf("%s has %d Tracker: lines (%s); keep one", path, lines->size(), Capped(Join(quoted, ", "))));
  }
  return ParseLine(lines->front(), path);
}

}  // namespace qiv::tracker
