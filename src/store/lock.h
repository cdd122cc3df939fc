// The skill lockfile, <home>/.agents/.skill-lock.json: the one record of which
// canonical skills, links, owned host settings and bundles are ours. Nothing
// is ever taken to be ours because of its name; only this record (or, for a
// link, its pointing at our own copy) proves it.
//
// Another skill installer (the npm `skills` tool) keeps its own record in the
// same file: version 3, its entries under "skills" (an object keyed by skill
// name), "dismissed", and any other top-level key it keeps as it is. It reads
// a file below version 3, or one without "skills", as empty and would then
// write over it. So qiv writes version 3 too and keeps its own record under
// the top-level "qiv" key, which that tool carries over untouched; every
// other member is the other tool's and goes back out as it came in. A
// version 2 file (qiv's own, from before) is read and becomes version 3 at
// the next write.
//
// Every writer rewrites the whole file atomically with the given time.
// Writers that load-change-save are not safe against a second process doing
// the same at once: hold a HomeLock (homelock.h) around them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "home/layout.h"

namespace qiv::store {

// The version written; version 2 (qiv's own file from before) is still read.
inline constexpr int kLockVersion = 3;
inline constexpr int kLegacyLockVersion = 2;
// The attribution key recorded in the `attribution` list by file alone.
inline constexpr std::string_view kSessionUrlKey = "sessionUrl";

// One skill we own: its canonical copy and the links we placed or adopted.
struct LockEntry {
  std::string Name;
  std::string Canonical;           // <home>/.agents/skills/<name>
  std::vector<std::string> Links;  // written as null when empty
  // SHA-256 over the canonical copy as it was placed (TreeDigest); empty
  // while the copy is under way and in records made before digests.
  std::string Digest = "";
};

struct Lock {
  int Version = kLockVersion;
  std::string UpdatedAt;                                            // RFC 3339, local offset
  std::vector<LockEntry> Skills;                                    // sorted by name when written
  std::vector<std::string> Attribution;                             // files where we set sessionUrl
  std::map<std::string, std::vector<std::string>> AttributionKeys;  // file -> other owned keys
  std::vector<std::string> Bundles;
  // Keys about to be written into a file, claimed before the write so a
  // kill between the write and its record cannot leave keys nobody can
  // prove are ours. Promoted to owned once the write landed, or settled by
  // ReconcileAttributionKeys on the next run. File -> keys (sessionUrl
  // included); omitted when empty.
  std::map<std::string, std::vector<std::string>> PendingKeys;
  // Host files and folders that did not exist until an install made them,
  // so uninstall may take them away again once they hold nothing else.
  // Omitted when empty.
  std::vector<std::string> Created;
  // The other tool's members of the file, in their order (never changed).
  OrderedJson Others = OrderedJson::object();

  // `file` is in Attribution.
  bool HasAttribution(const std::string& file) const;
  // For sessionUrl the same as HasAttribution, else `key` is in the file's
  // AttributionKeys. Pending claims do not count.
  bool HasAttributionKey(const std::string& file, const std::string& key) const;
  // `key` is claimed for `file` but not yet confirmed.
  bool HasPendingKey(const std::string& file, const std::string& key) const;
  // Bundles when not empty, else infer(names of every skill entry) — for
  // lockfiles written before bundles were recorded.
  std::vector<std::string> InstalledBundles(
      const std::function<std::vector<std::string>(const std::vector<std::string>&)>& infer) const;
  // The entry called `name`, or nullptr.
  const LockEntry* Find(std::string_view name) const;
};

// <home>/.agents/.skill-lock.json (the canonical store's parent).
std::string LockPath(const home::Layout& layout);

// Reads the lockfile. A missing file is an empty lock. Errors:
// "store: cannot read lockfile %s: %w", "store: lockfile %s is corrupt: %w",
// "store: lockfile %s is version %d, this build only reads versions 2 and 3"
// (a version above 3 is read as 3 and keeps its number).
Result<Lock> LoadLock(const std::string& path);
// The same checks on text already read (`path` only names it in messages).
Result<Lock> ParseLock(std::string_view text, const std::string& path);

// The lockfile's bytes: two-space indentation, "version", the other tool's
// members as they came (with an empty "skills" when it has none, so that tool
// reads the file instead of starting over), then qiv's record under "qiv"
// with members in record order, sorted lists, final newline.
std::string LockBytes(const Lock& lock);
// Sets Version to at least 3 and UpdatedAt to `now`, creates the folder
// (0755) and replaces the file atomically (0644).
Error SaveLock(const std::string& path, Lock& lock, TimePoint now);
// Takes qiv's record out of the file: removed when nothing else is in it,
// else rewritten with only the other tool's members. A missing file is no
// error; one that does not load is left alone and its error returned.
Error DropLock(const std::string& path);

// Where the npm `skills` tool keeps its record: $XDG_STATE_HOME/skills/
// .skill-lock.json when `xdgStateHome` is set, else the file qiv shares.
std::string OtherToolLockPath(const home::Layout& layout, const std::string& xdgStateHome);
// The skill names that tool records at `path`, read as it reads them: a file
// that is missing, unreadable, not JSON, below version 3 or without a
// "skills" object records none.
std::vector<std::string> OtherToolSkills(const std::string& path);

// The digest of a skill folder: every folder, regular file (with its
// executable bit and its bytes' SHA-256) and link (with its target) under
// `dir`, in byte order of their paths; links are never followed. Deep trees
// cost heap, not stack.
Result<std::string> TreeDigest(const std::string& dir);

// Stores the sorted, de-duplicated names as `bundles` (empty removes the
// member). Always writes.
Error SetBundles(const std::string& path, const std::vector<std::string>& names, TimePoint now);

// The owned-key writers. Adding a value already there or removing one that
// is absent does not write. sessionUrl goes to the attribution list.
Error AddAttribution(const std::string& path, const std::string& file, TimePoint now);
Error AddAttributionKey(const std::string& path, const std::string& file, const std::string& key, TimePoint now);
Error RemoveAttributionKey(const std::string& path, const std::string& file, const std::string& key, TimePoint now);

// Adds paths to the created list (sorted, de-duplicated). Writes only on
// change.
Error AddCreated(const std::string& path, const std::vector<std::string>& paths, TimePoint now);

// Claim-before-write for owned keys. Call ClaimAttributionKeys with the keys
// the next write of `file` will add, before writing it; call
// ConfirmAttributionKeys with the same keys after the write succeeded (they
// become owned and leave the pending record); call ReleaseAttributionKeys
// when the write failed (the claims are dropped). Writes only on change.
Error ClaimAttributionKeys(const std::string& path, const std::string& file, const std::vector<std::string>& keys,
                           TimePoint now);
Error ConfirmAttributionKeys(const std::string& path, const std::string& file, const std::vector<std::string>& keys,
                             TimePoint now);
Error ReleaseAttributionKeys(const std::string& path, const std::string& file, const std::vector<std::string>& keys,
                             TimePoint now);

// Settles claims left by a run that died between claim and confirm: for each
// pending key of `file` among `keys`, `landed(key)` tells whether the file
// now holds exactly the value we write for it. Those become owned; the
// others are dropped (the write never happened, or the user has since put
// their own value there). Pending keys not among `keys` belong to another
// step and stay pending. Writes only on change.
struct Reconciled {
  std::vector<std::string> Promoted;
  std::vector<std::string> Dropped;
};
Result<Reconciled> ReconcileAttributionKeys(const std::string& path, const std::string& file,
                                            const std::vector<std::string>& keys,
                                            const std::function<bool(const std::string& key)>& landed, TimePoint now);

}  // namespace qiv::store
