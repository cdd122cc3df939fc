/*
 * Keeps a JSON record of extra claude config directories for a home layout, and splits them into
 * those on disk and those missing. Load checks the record's shape and version. Save writes a
 * sorted, de-duplicated set, and skips the write when nothing would change. declareClaudeDirs
 * merges new proposals into the record and saves it before it checks the disk, so a missing
 * directory is still remembered. recordedClaudeDirs only reads the record, and both return a
 * layout limited to the directories that exist now.
 */
#include "home/claudedirs.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>

#include "base/files.h"
#include "base/json.h"
#include "base/strfmt.h"

namespace qiv::claudedirs {
namespace {

constexpr int kVersion = 1;

// Sorting first puts equal entries next to each other, which std::unique needs to drop them:
// {"/b","/a","/b"} becomes {"/a","/b"}.
std::vector<std::string> sortedSet(std::vector<std::string> dirs) {
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  return dirs;
}

}  // namespace

std::string Path(const home::Layout& layout) { return layout.ClaudeDirsRecord(); }

Result<Record> Load(const std::string& path) {
  auto data = ReadRegularFile(path);
  if (!data.ok()) {
    // A missing record is not an error: it reads as an empty record.
    if (IsNotExist(data.error())) return Record{};
    return Errorf("claudedirs: cannot read %s: %w", path, data.error());
  }
  auto j = ParseJson(*data);
  if (!j.ok()) return Errorf("claudedirs: record %s is corrupt: %w", path, j.error());
  const Json& v = *j;
  // Typed like the record: a member of the wrong type makes the file corrupt.
  Record r;
  // Starting at 0 means a record without "version" fails the version check below instead of being
  // accepted.
  r.Version = 0;
  // A top-level JSON null is accepted and gives an empty list; any other non-object is corrupt.
  if (!v.is_object() && !v.is_null())
    return Errorf("claudedirs: record %s is corrupt: %w", path, Error("not a JSON object"));
  if (const Json* ver = Member(v, "version")) {
    if (!ver->is_number_integer() && !ver->is_number_unsigned())
      return Errorf("claudedirs: record %s is corrupt: %w", path, Error("version is not an integer"));
    r.Version = ver->get<int>();
  }
  // An updatedAt that is not a string is ignored rather than reported as corrupt.
  if (const Json* u = Member(v, "updatedAt"); u && u->is_string()) r.UpdatedAt = u->get<std::string>();
  if (const Json* d = Member(v, "dirs"); d && !d->is_null()) {
    if (!d->is_array()) return Errorf("claudedirs: record %s is corrupt: %w", path, Error("dirs is not a list"));
    for (const auto& e : *d) {
      if (!e.is_string())
        return Errorf("claudedirs: record %s is corrupt: %w", path, Error("dirs holds a non-text entry"));
      r.Dirs.push_back(e.get<std::string>());
    }
  }
  // The version is checked only after the whole shape has been read, so a malformed record reports
  // the shape error first.
  if (r.Version != kVersion)
    return Errorf("claudedirs: record %s is version %d, this build only reads version %d", path, r.Version, kVersion);
  return r;
}

Error Save(const std::string& path, const std::vector<std::string>& dirs, TimePoint now) {
  std::vector<std::string> set = sortedSet(dirs);
  auto data = ReadRegularFile(path);
  // If the stored set already equals the sorted set, nothing is written and updatedAt stays as it
  // was; an unreadable or corrupt record is overwritten.
  if (data.ok()) {
    auto old = Load(path);
    if (old.ok() && old->Dirs == set) return Error();
  } else if (IsNotExist(data.error()) && set.empty()) {
    return Error();
  }
  OrderedJson rec = OrderedJson::object();
  rec["version"] = kVersion;
  rec["updatedAt"] = FormatRFC3339Local(now);
  rec["dirs"] = OrderedJson::array();
  for (const auto& d : set) rec["dirs"].push_back(d);
  std::string text = WriteJson(rec, {2, true}) + "\n";
  std::string dir = DirName(path);
  if (Error e = MkdirAll(dir, 0755)) return Errorf("claudedirs: cannot create %s: %w", dir, e);
  // A temporary file of its own per run (two installs at once never share
  // one), synced and renamed over the record.
  WriteOptions o;
  o.mode = 0644;
  // The record always ends up 0644 and does not copy the mode of the file it replaces.
  o.keepMode = false;
  if (Error e = WriteFileAtomic(path, text, o)) return Errorf("claudedirs: cannot write %s: %w", path, e);
  return Error();
}

Error Remove(const std::string& path) {
  // An already missing record counts as removed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Error();
  return Errorf("claudedirs: cannot remove %s: %w", path, Error::Path("remove", path, errno));
}

bool Missing(const std::string& dir) { return !IsDir(dir); }

std::string badClaudeDirFlag(const std::string& value) {
  // An empty string means the flag value is acceptable; any other result is the message to show.
  if (IsAbsPath(value)) return "";
  return Sprintf("--claude-dir %s: must be an absolute path", value);
}

namespace {

// The dir made absolute, its links resolved where it exists, cleaned.
Result<std::string> normalizeClaudeDir(const std::string& raw) {
  auto abs = AbsPath(raw);
  if (!abs.ok()) return Errorf("claude config dir %s: %w", raw, abs.error());
  char buf[PATH_MAX];
  // realpath fails for a path that does not exist, and then the cleaned absolute path is used
  // instead.
  if (::realpath(abs->c_str(), buf)) return CleanPath(buf);
  return CleanPath(*abs);
}

}  // namespace

Result<Declared> declareClaudeDirs(const home::Layout& layout, const std::vector<std::string>& proposals,
                                   TimePoint now) {
  std::string path = Path(layout);
  auto rec = Load(path);
  if (!rec.ok()) return rec.error();
  // The home's own .claude is normalized the same way, so a proposal naming it through a link or a
  // relative path is still skipped.
  auto own = normalizeClaudeDir(JoinPath(layout.Home(), ".claude"));
  if (!own.ok()) return own.error();
  std::vector<std::string> list = rec->Dirs;
  for (const auto& p : proposals) {
    if (p.empty()) continue;
    auto n = normalizeClaudeDir(p);
    if (!n.ok()) return Errorf("claude config dir %s: %w", p, n.error());
    if (*n == *own) continue;
    list.push_back(*n);
  }
  // The record is saved before the disk is checked, so missing directories stay in it.
  if (Error e = Save(path, list, now)) return e;
  Declared out{layout, {}, {}};
  std::vector<std::string> present;
  for (const auto& d : list) {
    if (Missing(d)) {
      bool noted = false;
      // The list is not de-duplicated, so a missing directory may appear more than once; this
      // check reports it only once.
      for (const auto& s : out.skipped) noted = noted || s.path == d;
      if (noted) continue;
      // Example: record [/a], proposal /b, both missing: /b is new, so it goes to newMissing with
      // the long message; /a only gets the short skip note.
      if (std::find(rec->Dirs.begin(), rec->Dirs.end(), d) == rec->Dirs.end()) {
        out.newMissing.push_back(d);
        out.skipped.push_back({d, Sprintf("this claude config dir does not exist, so nothing was wired there; it is "
                                          "remembered in %s and wired by every later install once it exists — to "
                                          "forget it, delete its line from that file",
                                          path)});
      } else {
        out.skipped.push_back(
            {d, "recorded claude config dir is not on disk right now — kept in the record, not wired this run"});
      }
    } else {
      present.push_back(d);
    }
  }
  out.layout = layout.WithClaudeDirs(present);
  return out;
}

// Reads the record without changing it.
Result<Recorded> recordedClaudeDirs(const home::Layout& layout) {
  auto rec = Load(Path(layout));
  if (!rec.ok()) return rec.error();
  Recorded out{layout, {}};
  std::vector<std::string> present;
  for (const auto& d : rec->Dirs) {
    if (Missing(d))
      out.missing.push_back(d);
    else
      present.push_back(d);
  }
  out.layout = layout.WithClaudeDirs(present);
  return out;
}

}  // namespace qiv::claudedirs
