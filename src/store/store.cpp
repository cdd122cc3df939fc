#include "store/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/strfmt.h"
#include "store/link.h"

namespace qiv::store {
namespace {

namespace fs = std::filesystem;

// Deletes a folder and everything in it without following links inside.
Error removeTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(fs::path(path), ec);
  if (ec) return Error::Errno(Sprintf("remove %s: %s", path, ec.message()), ec.value());
  return Error();
}

// The ten-character mode text of an irregular entry: its type letter and
// nine dashes.
std::string irregularMode(mode_t m) {
  char letter = '?';
  if (S_ISLNK(m))
    letter = 'L';
  else if (S_ISBLK(m))
    letter = 'D';
  else if (S_ISCHR(m))
    letter = 'c';
  else if (S_ISFIFO(m))
    letter = 'p';
  else if (S_ISSOCK(m))
    letter = 'S';
  return std::string(1, letter) + "---------";
}

// The lockfile as a sync changes it: every change rewrites the whole file,
// so whatever stops the sync leaves a record of what is already on disk.
class LiveLock {
 public:
  LiveLock(std::string path, Lock lock, TimePoint now) : path_(std::move(path)), lock_(std::move(lock)), now_(now) {}

  Error put(const LockEntry& e) {
    auto it =
        std::find_if(lock_.Skills.begin(), lock_.Skills.end(), [&](const LockEntry& x) { return x.Name == e.Name; });
    if (it != lock_.Skills.end())
      *it = e;
    else
      lock_.Skills.push_back(e);
    return write();
  }
  Error remove(const std::string& name) {
    auto n = lock_.Skills.size();
    lock_.Skills.erase(
        std::remove_if(lock_.Skills.begin(), lock_.Skills.end(), [&](const LockEntry& x) { return x.Name == name; }),
        lock_.Skills.end());
    if (lock_.Skills.size() == n) return Error();
    return write();
  }
  Error write() { return SaveLock(path_, lock_, now_); }

 private:
  std::string path_;
  Lock lock_;
  TimePoint now_;
};

struct Syncer {
  const home::Layout& layout;
  const std::string& srcDir;
  std::map<std::string, LockEntry> before;
  LiveLock& live;
  SyncResult& res;
  const SyncHooks& hooks;

  Error copyFile(const std::string& src, const std::string& dst) {
    return hooks.copyFile ? hooks.copyFile(src, dst) : copyStoreFile(src, dst);
  }

  // Copies the tree under srcRoot into dstRoot in lexical order, links not
  // followed; what is neither a folder nor a regular file becomes a conflict.
  Error copyTree(const std::string& srcRoot, const std::string& dstRoot, const std::string& rel) {
    std::string src = rel.empty() ? srcRoot : JoinPath(srcRoot, rel);
    std::string dst = rel.empty() ? dstRoot : JoinPath(dstRoot, rel);
    auto st = Lstat(src);
    if (!st.ok()) return Errorf("store: cannot walk %s: %w", src, st.error());
    mode_t m = st->st_mode;
    if (S_ISDIR(m)) {
      if (Error e = MkdirAll(dst, 0755)) return Errorf("store: cannot create %s: %w", dst, e);
      auto names = ListDir(src);
      if (!names.ok()) return Errorf("store: cannot walk %s: %w", src, names.error());
      for (const auto& n : *names) {
        if (Error e = copyTree(srcRoot, dstRoot, rel.empty() ? n : rel + "/" + n)) return e;
      }
      return Error();
    }
    if (S_ISREG(m)) return copyFile(src, dst);
    res.Conflicts.push_back({src, Sprintf("not a directory or a regular file (%s), not copied into the canonical store",
                                          irregularMode(m))});
    return Error();
  }

  Error installOne(const std::string& name) {
    std::string canonical = JoinPath(layout.CanonicalSkills(), name);
    auto prev = before.find(name);
    bool mine = prev != before.end() && prev->second.Canonical == canonical;

    struct stat st;
    if (::lstat(canonical.c_str(), &st) != 0) {
      if (errno != ENOENT)
        return Errorf("store: cannot stat %s: %w", canonical, Error::Path("lstat", canonical, errno));
    } else {
      const char* conflict = nullptr;
      if (!mine)
        conflict = "already in the canonical store but absent from the lockfile, so it is not ours";
      else if (S_ISLNK(st.st_mode))
        conflict =
            "the lockfile claims this is ours but it is now a symlink — we only create real directories in the "
            "canonical store";
      else if (!S_ISDIR(st.st_mode))
        conflict = "the lockfile claims this is ours but it is not a directory";
      if (conflict) {
        res.Conflicts.push_back({canonical, conflict});
        return live.remove(name);
      }
      if (Error e = removeTree(canonical)) return Errorf("store: cannot clear %s: %w", canonical, e);
    }

    // Claimed before a byte is copied: a copy cut short is still ours to clear.
    // A skill already ours keeps its recorded links in the claim: they point
    // at this folder whatever state the copy is in, and a re-install then
    // claims what the lockfile already says (no write, no fsync).
    LockEntry entry{name, canonical, {}};
    LockEntry claim = entry;
    if (mine) claim.Links = prev->second.Links;
    if (Error e = live.put(claim)) return e;
    if (Error e = copyTree(JoinPath(srcDir, name), canonical, "")) return e;
    // What the doctor compares the copy with later: another skill installer
    // writing a skill of the same name here changes it behind our back.
    auto digest = TreeDigest(canonical);
    if (!digest.ok()) return Errorf("store: cannot read back %s: %w", canonical, digest.error());
    entry.Digest = *digest;

    for (const auto& surface : layout.Surfaces()) {
      for (const auto& dir : surface.SkillsDirs) {
        if (Error e = MkdirAll(dir, 0755)) return Errorf("store: cannot create %s: %w", dir, e);
        std::string link = JoinPath(dir, name);
        if (std::find(entry.Links.begin(), entry.Links.end(), link) != entry.Links.end()) continue;
        bool linkMine =
            mine && std::find(prev->second.Links.begin(), prev->second.Links.end(), link) != prev->second.Links.end();
        auto placed = placeLink(link, canonical, linkMine);
        if (!placed.ok()) return placed.error();
        switch (placed->outcome) {
          case LinkOutcome::kUnchanged: entry.Links.push_back(link); break;
          case LinkOutcome::kPlaced:
            res.Linked.push_back(link);
            entry.Links.push_back(link);
            if (Error e = live.put(entry)) return e;
            break;
          case LinkOutcome::kConflict: res.Conflicts.push_back({link, placed->reason}); break;
        }
      }
    }
    if (Error e = live.put(entry)) return e;
    (mine ? res.Refreshed : res.Installed).push_back(name);
    return Error();
  }

  Error removeOrphan(const LockEntry& entry) {
    const std::string& canonical = entry.Canonical;
    // A hand-edited path with "." or ".." in it is not one we wrote; folding
    // it as text could name a different place than the kernel would.
    if (canonical != CleanPath(canonical) || !isDirectChild(layout.CanonicalSkills(), canonical)) {
      res.Conflicts.push_back(
          {canonical, "the lockfile records a path outside the canonical store — skipping the whole entry"});
      return Error();
    }
    std::set<std::string> dirs;
    for (const auto& s : layout.Surfaces())
      for (const auto& d : s.SkillsDirs) dirs.insert(CleanPath(d));
    for (const auto& link : entry.Links) {
      if (link != CleanPath(link) || !dirs.count(DirName(link))) {
        res.Conflicts.push_back({link, "the lockfile records a symlink outside the skills directory of every surface"});
        continue;
      }
      auto why = removeOurLink(link, canonical);
      if (!why.ok()) return why.error();
      if (!why->empty()) res.Conflicts.push_back({link, *why});
    }
    struct stat st;
    if (::lstat(canonical.c_str(), &st) != 0) {
      if (errno != ENOENT)
        return Errorf("store: cannot stat %s: %w", canonical, Error::Path("lstat", canonical, errno));
      res.Removed.push_back(entry.Name);
      return Error();
    }
    if (S_ISLNK(st.st_mode)) {
      res.Conflicts.push_back(
          {canonical, "this spot in the canonical store is now a symlink, not the real directory we created"});
    } else if (S_ISDIR(st.st_mode)) {
      if (Error e = removeTree(canonical)) return Errorf("store: cannot remove %s: %w", canonical, e);
      res.Removed.push_back(entry.Name);
    } else {
      res.Conflicts.push_back({canonical, "this spot in the canonical store is not a directory anymore"});
    }
    return Error();
  }
};

}  // namespace

namespace {

// The folders under srcDir that are skills: real folders (a link to one does
// not count) holding a regular SKILL.md, in name order.
Result<std::vector<std::string>> findSkills(const std::string& srcDir) {
  auto names = ListDir(srcDir);
  if (!names.ok()) return Errorf("store: cannot read source directory %s: %w", srcDir, names.error());
  std::vector<std::string> out;
  for (const auto& n : *names) {
    std::string p = JoinPath(srcDir, n);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (IsRegular(JoinPath(p, "SKILL.md"))) out.push_back(n);
  }
  return out;
}

}  // namespace

Error copyStoreFile(const std::string& src, const std::string& dst) {
  auto st = Stat(src);
  if (!st.ok()) return Errorf("store: cannot stat %s: %w", src, st.error());
  auto data = ReadFile(src);
  if (!data.ok()) return Errorf("store: cannot open %s: %w", src, data.error());
  // The skill's folder was cleared (or is new) and every install copies it
  // again, so a copy a crash cuts short is redone rather than synced now.
  WriteOptions o;
  o.mode = st->st_mode & 0777;
  o.sync = false;
  if (Error e = CreateExclusive(dst, *data, o)) return Errorf("store: cannot copy %s -> %s: %w", src, dst, e);
  return Error();
}

Error Sync(const home::Layout& layout, const std::string& srcDir,
           const std::function<bool(const std::string& name)>& keep, TimePoint now, SyncResult* out,
           const SyncHooks& hooks) {
  SyncResult scratch;
  SyncResult& res = out ? *out : scratch;
  auto skills = findSkills(srcDir);
  if (!skills.ok()) return skills.error();
  if (skills->empty())
    return Errorf(
        "store: no skills found in %s — stopping instead of treating every installed skill as an orphan and wiping "
        "the canonical store",
        srcDir);
  std::string lockPath = LockPath(layout);
  auto loaded = LoadLock(lockPath);
  if (!loaded.ok()) return loaded.error();
  std::string store = layout.CanonicalSkills();
  if (Error e = MkdirAll(store, 0755)) return Errorf("store: cannot create canonical store %s: %w", store, e);

  LiveLock live(lockPath, *loaded, now);
  Syncer s{layout, srcDir, {}, live, res, hooks};
  for (const auto& e : loaded->Skills) s.before.emplace(e.Name, e);  // the first entry of a name wins

  for (const auto& name : *skills)
    if (Error e = s.installOne(name)) return e;

  std::set<std::string> inSource(skills->begin(), skills->end());
  std::set<std::string> seen;
  for (const auto& entry : loaded->Skills) {
    if (inSource.count(entry.Name) || !seen.insert(entry.Name).second) continue;
    if (keep && keep(entry.Name)) {
      res.Kept.push_back(entry.Name);
      continue;
    }
    if (Error e = s.removeOrphan(entry)) return e;
    if (Error e = live.remove(entry.Name)) return e;
  }
  return live.write();
}

Result<std::vector<std::string>> CleanStaleTemps(const std::vector<std::string>& files) {
  std::vector<std::string> removed;
  for (const auto& file : files) {
    std::string target = resolveFinal(file);
    auto gone = RemoveWriterTemps(DirName(target), BaseName(target));
    if (!gone.ok()) return gone.error();
    removed.insert(removed.end(), gone->begin(), gone->end());
  }
  return removed;
}

Result<std::vector<std::string>> CleanStaleTemps(const home::Layout& layout) {
  return CleanStaleTemps(std::vector<std::string>{LockPath(layout), layout.ClaudeDirsRecord()});
}

}  // namespace qiv::store
