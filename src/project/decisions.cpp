/*
 * Finds where a repository keeps its decision records and draws a free file name for a new one.
 * Dir asks a RepoFS, through Stat, about the adopted folders in order. NewPath checks the slug,
 * takes Dir's folder, and draws random suffixes until Stat reports the name missing. RepoRoot
 * climbs from a folder to the first one holding .git, and when none does, NotInRepoError names the
 * repositories one level below. DirFS answers Stat against a real folder.
 */
#include "project/decisions.h"

#include <sys/stat.h>

#include <vector>

#include "base/files.h"
#include "base/random.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::project {
namespace {

// The adopted record folders, in order of preference.
constexpr std::string_view kAdopted[] = {"docs/decisions", "docs/adr"};

bool isSlugChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// ^[a-z0-9]+(-[a-z0-9]+)*$ without a regex engine: the command runs rarely,
// but nothing is gained by compiling one.
bool slugShape(std::string_view s) {
  // An empty slug is rejected here, as is a leading or trailing hyphen, which the loop relies on.
  if (s.empty() || s.front() == '-' || s.back() == '-') return false;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '-') {
      if (s[i + 1] == '-') return false;  // back() is not '-', so i+1 is in range
    } else if (!isSlugChar(s[i])) {
      return false;
    }
  }
  return true;
}

// True when an entry named .git sits in dir (a link counts as an entry).
Result<bool> holdsGit(const std::string& dir) {
  struct stat st;
  std::string p = JoinPath(dir, ".git");
  if (::lstat(p.c_str(), &st) == 0) return true;
  // ENOTDIR means a part of the path is a plain file, so no .git can be there.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return Error::Path("lstat", p, errno);
}

}  // namespace

Result<EntryKind> DirFS::Stat(std::string_view rel) const {
  std::string p = JoinPath(root_, rel);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) {
    int e = errno;
    // A path through a plain file holds nothing, like a missing one.
    if (e == ENOTDIR) e = ENOENT;
    // Even when the target is missing, an entry that lstat still sees is a link, and it is
    // reported as kOther so that its name counts as taken.
    if (e == ENOENT && ::lstat(p.c_str(), &st) == 0) return EntryKind::kOther;  // a dangling link
    // The error names the relative path, not root_ joined with it.
    return Error::Path("stat", std::string(rel), e);
  }
  if (S_ISDIR(st.st_mode)) return EntryKind::kDir;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  return EntryKind::kOther;
}

RandomSource SystemRandom() {
  return [](uint8_t* buf, size_t n) { return RandomBytes(buf, n); };
}

const Error& ErrNoFreeName() {
  static const Error e = Error::Sentinel("every drawn name is already taken — is the random source constant?");
  return e;
}

Result<std::string> Dir(const RepoFS& repo) {
  for (std::string_view dir : kAdopted) {
    auto kind = repo.Stat(dir);
    if (!kind.ok()) {
      // A missing folder only moves the search on to the next one.
      if (IsNotExist(kind.error())) continue;
      return kind.error();
    }
    if (*kind == EntryKind::kDir) return std::string(dir);
    // A docs/decisions that is not a directory stops the search; a docs/adr that is not one is
    // passed over, and the default below is returned.
    if (dir == kAdopted[0]) return Errorf("%s is a file, not a directory of records", dir);
  }
  return std::string(kAdopted[0]);
}

Error CheckSlug(std::string_view slug) {
  if (slugShape(slug)) return Error();
  return Errorf("slug %q is not lower-case words joined by single hyphens (a-z, 0-9)", slug);
}

Result<std::string> NewPath(const RepoFS& repo, TimePoint now, std::string_view slug, const RandomSource& random) {
  if (Error e = CheckSlug(slug)) return e;
  auto dir = Dir(repo);
  if (!dir.ok()) return dir.error();
  // The local date in now comes first in the name, so records of one day sort together.
  std::string date = FormatLocal(now, "%Y-%m-%d");
  for (int draw = 0; draw < 8; draw++) {
    uint8_t b[2] = {0, 0};
    if (Error e = random(b, 2)) return Errorf("could not read the random source (%v)", e);
    // Bytes 0x0a and 0xff give the suffix "0aff", so the name is "<dir>/<date>-<slug>-0aff.md".
    std::string path = Sprintf("%s/%s-%s-%02x%02x.md", *dir, date, slug, unsigned{b[0]}, unsigned{b[1]});
    auto kind = repo.Stat(path);
    if (!kind.ok()) {
      // Only a name Stat reports missing is free; any existing entry means a new draw.
      if (IsNotExist(kind.error())) return path;
      return kind.error();
    }
  }
  // All eight draws named existing entries.
  return ErrNoFreeName();
}

Result<std::string> RepoRoot(const std::string& start) {
  std::string dir = CleanPath(start);
  while (true) {
    auto git = holdsGit(dir);
    if (!git.ok()) return git.error();
    if (*git) return dir;
    std::string parent = DirName(dir);
    // DirName no longer shortens the path, so the climb has reached the top. The error reports the
    // start folder as given, not the cleaned one.
    if (parent == dir) return NotInRepoError(start);
    dir = parent;
  }
}

Error NotInRepoError(const std::string& folder) {
  auto names = ListDir(folder);
  if (!names.ok())
    return Errorf("%s is not inside a git repository, and its contents could not be read (%v)", folder, names.error());
  std::vector<std::string> repos;
  for (const std::string& name : *names) {
    std::string sub = JoinPath(folder, name);
    struct stat st;
    // Subfolders as the listing sees them: a link to a clone is not followed.
    if (::lstat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto git = holdsGit(sub);
    // A subfolder whose .git cannot be checked is left out of the list, not reported.
    if (git.ok() && *git) repos.push_back(name);
  }
  if (repos.empty())
    return Errorf("%s is not inside a git repository, and no repository sits one level below it", folder);
  return Errorf("%s is not inside a git repository; the repositories below it are %s — pick one with -C <dir>", folder,
                Join(repos, ", "));
}

Result<std::string> CallerRel(const std::string& wd, const std::string& root, const std::string& recordPath) {
  // The record's path relative to the caller's working folder.
  return RelPath(wd, JoinPath(root, recordPath));
}

}  // namespace qiv::project
