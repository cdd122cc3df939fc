#include "home/backup.h"

#include <sys/stat.h>

#include "base/files.h"
#include "base/strfmt.h"

namespace qiv::backup {
namespace {

// The backup file name: the parent folder's name without one leading dot,
// a hyphen, and the file's own name ("claude-settings.json").
std::string tag(const std::string& src) {
  std::string parent = BaseName(DirName(src));
  if (parent.size() > 1 && parent[0] == '.') parent = parent.substr(1);
  return parent + "-" + BaseName(src);
}

// A name in the session folder that no source of this session uses and
// nothing occupies: "<stem>-2<ext>", "<stem>-3<ext>", ...
std::string distinctName(const Session& s, const std::string& dest) {
  std::string dir = DirName(dest), base = BaseName(dest);
  size_t dot = base.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? base : base.substr(0, dot);
  std::string ext = (dot == std::string::npos || dot == 0) ? "" : base.substr(dot);
  for (int n = 2;; n++) {
    std::string cand = JoinPath(dir, Sprintf("%s-%d%s", stem, n, ext));
    if (!s.madeHere(cand) && !Exists(cand)) return cand;
  }
}

Result<Session> freeSession(const std::string& root, TimePoint now) {
  for (int i = 0; i < 120; i++) {
    Session s = Session::New(root, now + std::chrono::seconds(i));
    struct stat st;
    if (::lstat(s.Dir().c_str(), &st) == 0) continue;
    if (errno != ENOENT) return Errorf("stat %s: %w", s.Dir(), Error::Path("lstat", s.Dir(), errno));
    return s;
  }
  return Errorf("cannot find a free backup session directory under %s — stopping so an older backup is not overwritten",
                root);
}

}  // namespace

Session Session::New(const std::string& root, TimePoint now) {
  Session s;
  s.dir_ = JoinPath(root, FormatLocal(now, "%Y%m%d-%H%M%S"));
  return s;
}

bool Session::madeHere(const std::string& path) const {
  for (const auto& [src, dest] : done_)
    if (!dest.empty() && dest == path) return true;
  return false;
}

SaveResult Session::Save(const std::string& src) {
  if (auto it = done_.find(src); it != done_.end()) return {it->second, !it->second.empty(), Error()};
  struct stat st;
  if (::stat(src.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      done_[src] = "";
      return {};
    }
    return {"", false, Errorf("backup: stat %s: %w", src, Error::Path("stat", src, errno))};
  }
  if (!S_ISREG(st.st_mode))
    return {"", false, Errorf("backup: %s is not a regular file (%s)", src, ModeString(st.st_mode & S_IFMT))};
  if (Error e = MkdirAll(dir_, 0700)) return {"", false, Errorf("backup: create %s: %w", dir_, e)};
  std::string dest = JoinPath(dir_, tag(src));
  if (madeHere(dest)) {
    // Another source of this session already has this name: keep its copy.
    dest = distinctName(*this, dest);
  } else {
    struct stat dst;
    if (::lstat(dest.c_str(), &dst) == 0) {
      // A copy of a concurrent run already sits here: it is this source's
      // pre-command state too, and is never overwritten.
      done_[src] = dest;
      return {dest, true, Error()};
    }
    if (errno != ENOENT) return {"", false, Errorf("backup: stat %s: %w", dest, Error::Path("lstat", dest, errno))};
  }
  // Synced under a temporary name and moved into place whole: a backup's
  // name never holds a partial copy, and a concurrent run's copy that
  // arrived first is kept (it holds the same pre-command state).
  if (Error e = CopyFile(src, dest, st.st_mode & 0777, true)) {
    if (!IsExist(e)) return {"", false, Errorf("backup: copy %s -> %s: %w", src, dest, e)};
  }
  done_[src] = dest;
  return {dest, true, Error()};
}

Result<Session> InstallSession(const std::string& root, TimePoint now) { return freeSession(root, now); }
Result<Session> UninstallSession(const std::string& root, TimePoint now) { return freeSession(root, now); }

Error SweepStale(const std::string& root) {
  auto sessions = ListDir(root);
  if (!sessions.ok()) return IsNotExist(sessions.error()) ? Error() : sessions.error();
  for (const auto& name : *sessions) {
    std::string dir = JoinPath(root, name);
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto gone = RemoveWriterTemps(dir);
    if (!gone.ok()) return gone.error();
  }
  return Error();
}

Error Restore(const std::string& src, const SaveResult& save, const RestoreWriter& write) {
  if (!save.saved) {
    auto target = ResolveLinks(src);
    if (!target.ok()) return target.error();
    if (Error e = RemoveIfExists(*target)) return Errorf("cannot remove %s: %w", *target, e);
    return Error();
  }
  auto data = ReadFile(save.dest);
  if (!data.ok()) return Errorf("cannot read backup %s: %w", save.dest, data.error());
  if (write) return write(src, *data);
  return WriteFileAtomic(src, *data);
}

}  // namespace qiv::backup
