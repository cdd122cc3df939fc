#include "install/created.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "store/lock.h"

namespace qiv::install {
namespace {

// A host file install created holds at most this much once unwired.
constexpr size_t kMaxLeftover = 1 << 16;

bool inside(const std::string& root, const std::string& p) {
  return p.size() > root.size() + 1 && HasPrefix(p, root) && p[root.size()] == '/';
}

// `p` and each of its folders strictly inside `root`.
void addWithFolders(const std::string& root, std::string p, std::set<std::string>& out) {
  p = CleanPath(p);
  if (!inside(root, p)) return;
  while (inside(root, p)) {
    out.insert(p);
    p = DirName(p);
  }
}

// After the unwiring, what is left of a host file that install created:
// nothing, or for JSON an empty object.
bool onlyLeftovers(const std::string& path) {
  auto text = ReadRegularFile(path, kMaxLeftover);
  if (!text.ok()) return false;
  std::string_view t = TrimSpace(*text);
  if (t.empty()) return true;
  if (!HasSuffix(path, ".json")) return false;
  auto parsed = ParseJson(t);
  return parsed.ok() && parsed->is_object() && parsed->empty();
}

// Every path an install may create for `layout`: each surface's host files
// and skills folders, the canonical store and its parent, and each of their
// folders up to (not including) the home or the Claude config dir they live
// in. Sorted.
std::vector<std::string> CreatedCandidates(const home::Layout& layout) {
  std::set<std::string> out;
  // The root each surface's paths may climb to: the home, or an extra
  // Claude config dir outside it (which itself is the user's).
  auto rootOf = [&](const std::string& p) {
    for (const std::string& d : layout.ClaudeDirs()) {
      std::string c = CleanPath(d);
      if (inside(c, CleanPath(p))) return c;
    }
    return CleanPath(layout.Home());
  };
  auto add = [&](const std::string& p) {
    if (!p.empty()) addWithFolders(rootOf(p), p, out);
  };
  for (const home::Surface& s : layout.Surfaces()) {
    for (const std::string* f : {&s.Prompt, &s.HookConfig, &s.Statusline, &s.Config}) add(*f);
    for (const std::string& d : s.SkillsDirs) add(d);
  }
  add(layout.CanonicalSkills());
  return {out.begin(), out.end()};
}

}  // namespace

std::set<std::string> Absent(const home::Layout& layout) {
  std::set<std::string> absent;
  for (const std::string& p : CreatedCandidates(layout))
    if (!Exists(p)) absent.insert(p);
  return absent;
}

void RemoveCreated(const home::Layout& layout, const std::vector<std::string>& recorded,
                   std::vector<std::string>* removed, std::vector<SkipNote>* skipped) {
  std::vector<std::string> candidates = CreatedCandidates(layout);
  std::vector<std::string> paths;
  for (const std::string& p : recorded)
    if (std::binary_search(candidates.begin(), candidates.end(), CleanPath(p))) paths.push_back(CleanPath(p));
  // Deepest first: a folder's files go before the folder is looked at.
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    auto depth = [](const std::string& s) { return std::count(s.begin(), s.end(), '/'); };
    return depth(a) != depth(b) ? depth(a) > depth(b) : a < b;
  });
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  for (const std::string& p : paths) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;  // already gone
    int rc;
    if (S_ISREG(st.st_mode)) {
      if (!onlyLeftovers(p)) continue;
      rc = ::unlink(p.c_str());
    } else if (S_ISDIR(st.st_mode)) {
      rc = ::rmdir(p.c_str());
      if (rc != 0 && (errno == ENOTEMPTY || errno == EEXIST)) continue;  // holds something else
    } else {
      continue;  // a link or anything else is not what install made
    }
    int err = rc != 0 ? errno : 0;
    if (err != 0 && err != ENOENT) {
      skipped->push_back({p, "install created this and it holds nothing else now, but it could not be removed: " +
                                 Error::Path("remove", p, err).message()});
      continue;
    }
    removed->push_back(p);
  }
}

}  // namespace qiv::install
