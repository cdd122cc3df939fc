#include "store/link.h"

#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <vector>

#include "base/files.h"
#include "base/strfmt.h"

namespace qiv::store {
namespace {

// The folder part of `p` exactly as written ("/a/b/../c" -> "/a/b/.."): a
// ".." must stay after the folder it follows until that folder is resolved.
std::string rawDir(const std::string& p) {
  size_t k = p.rfind('/');
  if (k == std::string::npos) return ".";
  if (k == 0) return "/";
  return p.substr(0, k);
}

// Only Windows refuses links for want of a privilege; the hint lives there.
std::string symlinkHint(int /*errnum*/) { return ""; }

}  // namespace

std::string resolveFinal(const std::string& path) {
  // The shared writer's own resolution, so what is cleaned or removed here is
  // exactly where a write through `path` put its bytes and its temp files.
  auto target = ResolveLinks(path);
  return target.ok() ? *target : path;
}

Result<std::string> readTarget(const std::string& link) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n < 0) return Errorf("store: cannot read symlink %s: %w", link, Error::Path("readlink", link, errno));
  if (static_cast<size_t>(n) >= sizeof buf)
    return Errorf("store: cannot read symlink %s: %w", link, Error::Path("readlink", link, ENAMETOOLONG));
  std::string target(buf, static_cast<size_t>(n));
  if (target.empty()) return Errorf("store: cannot read symlink %s: %w", link, Error("empty link target"));
  if (!IsAbsPath(target)) target = rawDir(link) + "/" + target;
  return ResolveParents(target);
}

Result<bool> pointsAt(const std::string& link, const std::string& canonical) {
  auto target = readTarget(link);
  if (!target.ok()) return target.error();
  return *target == canonical || *target == ResolveParents(canonical);
}

bool isDirectChild(const std::string& parent, const std::string& p) {
  if (p.empty()) return false;
  return DirName(CleanPath(p)) == CleanPath(parent);
}

Result<LinkResult> placeLink(const std::string& link, const std::string& canonical, bool mine) {
  struct stat st;
  if (::lstat(link.c_str(), &st) != 0) {
    int e = errno;
    if (e != ENOENT) return Errorf("store: cannot stat %s: %w", link, Error::Path("lstat", link, e));
    if (::symlink(canonical.c_str(), link.c_str()) != 0) {
      int se = errno;
      return Errorf("store: cannot create symlink %s: %w%s", link, Error::Path("symlink", link, se), symlinkHint(se));
    }
    return LinkResult{LinkOutcome::kPlaced, ""};
  }
  if (!S_ISLNK(st.st_mode)) {
    return LinkResult{LinkOutcome::kConflict, S_ISDIR(st.st_mode)
                                                  ? "a real directory already sits here, not a symlink of ours"
                                                  : "a real file already sits here, not a symlink of ours"};
  }
  auto target = readTarget(link);
  if (!target.ok()) return target.error();
  if (*target == canonical || *target == ResolveParents(canonical)) return LinkResult{LinkOutcome::kUnchanged, ""};
  if (!mine) return LinkResult{LinkOutcome::kConflict, "symlink is absent from the lockfile and points to " + *target};
  // Ours, but the user pointed it at something else that is there: their
  // choice stands. Only a link left pointing at nothing is put back.
  struct stat there;
  if (::stat(link.c_str(), &there) == 0)
    return LinkResult{LinkOutcome::kConflict, "symlink has been repointed to " + *target};
  if (::unlink(link.c_str()) != 0)
    return Errorf("store: cannot remove symlink %s: %w", link, Error::Path("remove", link, errno));
  if (::symlink(canonical.c_str(), link.c_str()) != 0) {
    int se = errno;
    return Errorf("store: cannot recreate symlink %s: %w%s", link, Error::Path("symlink", link, se), symlinkHint(se));
  }
  return LinkResult{LinkOutcome::kPlaced, ""};
}

Result<std::string> removeOurLink(const std::string& link, const std::string& canonical) {
  struct stat st;
  if (::lstat(link.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::string();
    return Errorf("store: cannot stat %s: %w", link, Error::Path("lstat", link, errno));
  }
  if (!S_ISLNK(st.st_mode)) {
    return std::string(S_ISDIR(st.st_mode) ? "now a real directory rather than a symlink of ours"
                                           : "now a real file rather than a symlink of ours");
  }
  auto target = readTarget(link);
  if (!target.ok()) return target.error();
  if (*target != canonical && *target != ResolveParents(canonical)) return "symlink has been repointed to " + *target;
  if (::unlink(link.c_str()) != 0 && errno != ENOENT)
    return Errorf("store: cannot remove symlink %s: %w", link, Error::Path("remove", link, errno));
  return std::string();
}

}  // namespace qiv::store
