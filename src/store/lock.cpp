/*
 * Reads, writes and edits the skill lockfile. From version 3 on, qiv's record sits under the "qiv"
 * member and every other top-level member is kept for another tool. ParseLock turns text into a
 * Lock and keeps those foreign members in file order in Others. LockBytes turns a Lock back into
 * text with sorted, de-duplicated lists and empty parts left out, and SaveLock stamps version and
 * time and writes only when the bytes differ. Every mutator goes through update (load, edit, save
 * only on a reported change). Attribution keys are claimed into PendingKeys, then owned via
 * Confirm or Reconcile or dropped via Release.
 */
#include "store/lock.h"

#include <algorithm>
#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/strfmt.h"

namespace qiv::store {
namespace {

// Sorting first lets unique drop every duplicate, not only neighbours: {"b","a","b"} becomes
// {"a","b"}.
void sortUnique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

bool contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

bool containsKey(const std::map<std::string, std::vector<std::string>>& m, const std::string& file,
                 const std::string& key) {
  auto it = m.find(file);
  return it != m.end() && contains(it->second, key);
}

// Adds key to m[file]; false when it was there already.
bool addKey(std::map<std::string, std::vector<std::string>>& m, const std::string& file, const std::string& key) {
  // operator[] creates an empty list for a new file, so the first key of a file is added like any
  // other; sortUnique keeps the list sorted.
  auto& v = m[file];
  if (contains(v, key)) return false;
  v.push_back(key);
  sortUnique(v);
  return true;
}

// Removes key from m[file], dropping the file once its list is empty; false
// when the key was absent.
bool removeKey(std::map<std::string, std::vector<std::string>>& m, const std::string& file, const std::string& key) {
  // A missing file is not created, so removing from an absent entry leaves the map unchanged.
  auto it = m.find(file);
  if (it == m.end()) return false;
  auto& v = it->second;
  auto k = std::find(v.begin(), v.end(), key);
  if (k == v.end()) return false;
  v.erase(k);
  // An emptied list is erased, so no file stays in the map with zero keys.
  if (v.empty()) m.erase(it);
  return true;
}

Error corrupt(const std::string& path, const std::string& why) {
  return Errorf("store: lockfile %s is corrupt: %w", path, Error(why));
}

// A JSON array of strings (null counts as empty) into out.
bool readStrings(const Json& v, std::vector<std::string>& out) {
  // Elements are appended without clearing out; a non-array, or any non-string element, fails the
  // whole read.
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  for (const auto& s : v) {
    if (!s.is_string()) return false;
    out.push_back(s.get<std::string>());
  }
  return true;
}

// Each member sets out[key] to its list, under the same rules as readStrings.
bool readKeyMap(const Json& v, std::map<std::string, std::vector<std::string>>& out) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::vector<std::string> keys;
    if (!readStrings(it.value(), keys)) return false;
    out[it.key()] = std::move(keys);
  }
  return true;
}

OrderedJson keyMapJson(const std::map<std::string, std::vector<std::string>>& m) {
  OrderedJson o = OrderedJson::object();
  for (const auto& [file, keys] : m) {  // std::map: byte order of the keys
    // Lists are sorted and de-duplicated again on output, whatever their order in memory.
    std::vector<std::string> v = keys;
    sortUnique(v);
    o[file] = v;
  }
  return o;
}

// Loads, lets `change` edit the lock, and saves when it reports a change.
Error update(const std::string& path, TimePoint now, const std::function<bool(Lock&)>& change) {
  // A load error returns before change runs; when change returns false nothing is written and
  // updatedAt is not refreshed.
  auto lock = LoadLock(path);
  if (!lock.ok()) return lock.error();
  if (!change(*lock)) return Error();
  return SaveLock(path, *lock, now);
}

}  // namespace

bool Lock::HasAttribution(const std::string& file) const { return contains(Attribution, file); }

bool Lock::HasAttributionKey(const std::string& file, const std::string& key) const {
  // The session URL key is owned through the plain Attribution list rather than AttributionKeys.
  if (key == kSessionUrlKey) return HasAttribution(file);
  return containsKey(AttributionKeys, file, key);
}

bool Lock::HasPendingKey(const std::string& file, const std::string& key) const {
  return containsKey(PendingKeys, file, key);
}

std::vector<std::string> Lock::InstalledBundles(
    const std::function<std::vector<std::string>(const std::vector<std::string>&)>& infer) const {
  // A recorded Bundles list wins; only when it is empty and infer is given are bundles inferred
  // from the skill names.
  if (!Bundles.empty() || !infer) return Bundles;
  std::vector<std::string> names;
  names.reserve(Skills.size());
  for (const auto& e : Skills) names.push_back(e.Name);
  return infer(names);
}

const LockEntry* Lock::Find(std::string_view name) const {
  // Returns the first entry with that name, or nullptr; the pointer stays valid only while Skills
  // is not changed.
  for (const auto& e : Skills)
    if (e.Name == name) return &e;
  return nullptr;
}

std::string LockPath(const home::Layout& layout) {
  // The lockfile sits in the parent folder of the canonical skills folder.
  return JoinPath(DirName(layout.CanonicalSkills()), ".skill-lock.json");
}

Result<Lock> ParseLock(std::string_view text, const std::string& path) {
  auto parsed = ParseJson(text);
  if (!parsed.ok()) return Errorf("store: lockfile %s is corrupt: %w", path, parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return corrupt(path, "the lockfile is not a JSON object");
  Lock lock;
  // A missing or null "version" reads as 0.
  lock.Version = 0;
  if (const Json* v = Member(j, "version"); v && !v->is_null()) {
    if (!v->is_number()) return corrupt(path, "\"version\" is not a number");
    double d = v->get<double>();
    // Only whole numbers within int range pass: 3.0 is read as 3, while 3.5 or 1e10 is corrupt.
    if (d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0)
      return corrupt(path, "\"version\" is not an integer");
    lock.Version = static_cast<int>(d);
  }
  // Versions below kLockVersion are refused unless they equal kLegacyLockVersion; a file without
  // "version" reads as 0 and passes only if 0 is one of these.
  if (lock.Version != kLegacyLockVersion && lock.Version < kLockVersion)
    return Errorf("store: lockfile %s is version %d, this build only reads versions %d and %d", path, lock.Version,
                  kLegacyLockVersion, kLockVersion);
  // Version 2 is qiv's alone; from version 3 on qiv's record is the "qiv"
  // member and everything else belongs to the other tool.
  static const Json kNoRecord = Json::object();
  // In the legacy layout qiv's fields are read straight from the top level.
  const Json* rec = &j;
  if (lock.Version >= kLockVersion) {
    rec = Member(j, "qiv");
    if (rec && !rec->is_object()) return corrupt(path, "\"qiv\" is not an object");
    // A missing "qiv" member yields an empty record, so every field keeps its default.
    if (!rec) rec = &kNoRecord;
    // A second, order-keeping parse preserves the other tool's members in file order, and
    // LockBytes writes them back in that order.
    auto ordered = ParseOrderedJson(text);
    if (!ordered.ok()) return Errorf("store: lockfile %s is corrupt: %w", path, ordered.error());
    for (auto it = ordered->begin(); it != ordered->end(); ++it)
      if (it.key() != "version" && it.key() != "qiv") lock.Others[it.key()] = it.value();
  }
  if (const Json* v = Member(*rec, "updatedAt"); v && !v->is_null()) {
    if (!v->is_string()) return corrupt(path, "\"updatedAt\" is not a string");
    lock.UpdatedAt = v->get<std::string>();
  }
  if (const Json* v = Member(*rec, "skills"); v && !v->is_null()) {
    if (!v->is_array()) return corrupt(path, "\"skills\" is not an array");
    for (const auto& s : *v) {
      if (!s.is_object()) return corrupt(path, "a skill entry is not an object");
      LockEntry e;
      for (auto [key, field] :
           {std::pair{"name", &e.Name}, std::pair{"canonical", &e.Canonical}, std::pair{"digest", &e.Digest}}) {
        const Json* f = Member(s, key);
        // A missing or null name, canonical or digest stays empty; any other non-string value is
        // corrupt.
        if (!f || f->is_null()) continue;
        if (!f->is_string()) return corrupt(path, Sprintf("a skill entry's %q is not a string", key));
        *field = f->get<std::string>();
      }
      if (const Json* f = Member(s, "links"); f && !readStrings(*f, e.Links))
        return corrupt(path, "a skill entry's \"links\" is not a list of strings");
      lock.Skills.push_back(std::move(e));
    }
  }
  // Record members not read here are dropped, since LockBytes writes only the fields it knows.
  if (const Json* v = Member(*rec, "attribution"); v && !readStrings(*v, lock.Attribution))
    return corrupt(path, "\"attribution\" is not a list of strings");
  if (const Json* v = Member(*rec, "attribution_keys"); v && !readKeyMap(*v, lock.AttributionKeys))
    return corrupt(path, "\"attribution_keys\" is not an object of string lists");
  if (const Json* v = Member(*rec, "bundles"); v && !readStrings(*v, lock.Bundles))
    return corrupt(path, "\"bundles\" is not a list of strings");
  if (const Json* v = Member(*rec, "pending_keys"); v && !readKeyMap(*v, lock.PendingKeys))
    return corrupt(path, "\"pending_keys\" is not an object of string lists");
  if (const Json* v = Member(*rec, "created"); v && !readStrings(*v, lock.Created))
    return corrupt(path, "\"created\" is not a list of strings");
  return lock;
}

Result<Lock> LoadLock(const std::string& path) {
  auto text = ReadFileIfExists(path);
  if (!text.ok()) return Errorf("store: cannot read lockfile %s: %w", path, text.error());
  // An absent file gives a default Lock instead of an error.
  if (!*text) return Lock{};
  return ParseLock(**text, path);
}

std::string LockBytes(const Lock& lock) {
  OrderedJson o = OrderedJson::object();
  o["updatedAt"] = lock.UpdatedAt;
  std::vector<const LockEntry*> skills;
  for (const auto& e : lock.Skills) skills.push_back(&e);
  // The stable sort orders entries by name and keeps entries that share a name in their stored
  // order.
  std::stable_sort(skills.begin(), skills.end(),
                   [](const LockEntry* a, const LockEntry* b) { return a->Name < b->Name; });
  OrderedJson arr = OrderedJson::array();
  for (const LockEntry* e : skills) {
    OrderedJson s = OrderedJson::object();
    s["name"] = e->Name;
    s["canonical"] = e->Canonical;
    // Empty links are written as null, which readStrings reads back as an empty list.
    s["links"] = e->Links.empty() ? OrderedJson(nullptr) : OrderedJson(e->Links);
    if (!e->Digest.empty()) s["digest"] = e->Digest;
    arr.push_back(std::move(s));
  }
  o["skills"] = std::move(arr);
  std::vector<std::string> attribution = lock.Attribution;
  sortUnique(attribution);
  if (!attribution.empty()) o["attribution"] = attribution;
  std::map<std::string, std::vector<std::string>> keys;
  // Files whose key list is empty are left out of the written map.
  for (const auto& [f, v] : lock.AttributionKeys)
    if (!v.empty()) keys[f] = v;
  if (!keys.empty()) o["attribution_keys"] = keyMapJson(keys);
  std::vector<std::string> bundles = lock.Bundles;
  sortUnique(bundles);
  if (!bundles.empty()) o["bundles"] = bundles;
  std::map<std::string, std::vector<std::string>> pending;
  for (const auto& [f, v] : lock.PendingKeys)
    if (!v.empty()) pending[f] = v;
  if (!pending.empty()) o["pending_keys"] = keyMapJson(pending);
  std::vector<std::string> created = lock.Created;
  sortUnique(created);
  if (!created.empty()) o["created"] = created;
  // Below kLockVersion the flat legacy layout is written: "version" first, then the record's
  // fields at the top level.
  if (lock.Version < kLockVersion) {
    OrderedJson legacy = OrderedJson::object();
    legacy["version"] = lock.Version;
    for (auto it = o.begin(); it != o.end(); ++it) legacy[it.key()] = it.value();
    return WriteJson(legacy, JsonStyle{.indent = 2, .escapeHTML = false}) + "\n";
  }
  OrderedJson doc = OrderedJson::object();
  doc["version"] = lock.Version;
  // The other tool's members follow "version" in parsed order; without a "skills" among them, an
  // empty "skills" object is added, which DropLock later counts as qiv's own.
  if (lock.Others.is_object())
    for (auto it = lock.Others.begin(); it != lock.Others.end(); ++it) doc[it.key()] = it.value();
  if (!doc.contains("skills")) doc["skills"] = OrderedJson::object();
  doc["qiv"] = std::move(o);
  return WriteJson(doc, JsonStyle{.indent = 2, .escapeHTML = false}) + "\n";
}

Error SaveLock(const std::string& path, Lock& lock, TimePoint now) {
  // Every save upgrades the layout, so a legacy file is rewritten nested under "qiv" on its first
  // save.
  lock.Version = std::max(lock.Version, kLockVersion);
  // The stamp is set before the bytes are built, so two saves with the same now produce identical
  // bytes and the second is skipped.
  lock.UpdatedAt = FormatRFC3339Local(now);
  std::string data = LockBytes(lock);
  std::string dir = DirName(path);
  if (Error e = MkdirAll(dir, 0755)) return Errorf("store: cannot create %s: %w", dir, e);
  // A sync saves after every step with the run's one time stamp, so most
  // saves would write the bytes already there; each atomic write costs an
  // fsync, which is what a re-install's time would go to.
  if (auto current = ReadFile(path); current.ok() && *current == data) return Error();
  if (Error e = WriteFileAtomic(path, data, WriteOptions{.mode = 0644}))
    return Errorf("store: cannot write %s: %w", path, e);
  return Error();
}

Error DropLock(const std::string& path) {
  auto lock = LoadLock(path);
  if (!lock.ok()) return lock.error();
  // What is left once qiv's record goes: the other tool's members. A file
  // that holds nothing else, or only the empty "skills" qiv itself puts
  // there, was qiv's alone.
  const OrderedJson& others = lock->Others;
  // {"version":3,"skills":{},"qiv":{...}} counts as alone and is removed; with a non-empty
  // "skills" the file is rewritten with only "version" and the other members.
  bool alone = others.empty() || (others.size() == 1 && others.contains("skills") && others["skills"].is_object() &&
                                  others["skills"].empty());
  if (alone) return RemoveIfExists(path);
  OrderedJson doc = OrderedJson::object();
  // The version stays as read, even though qiv's record is gone.
  doc["version"] = lock->Version;
  for (auto it = others.begin(); it != others.end(); ++it) doc[it.key()] = it.value();
  if (Error e = WriteFileAtomic(path, WriteJson(doc, JsonStyle{.indent = 2, .escapeHTML = false}) + "\n",
                                WriteOptions{.mode = 0644}))
    return Errorf("store: cannot write %s: %w", path, e);
  return Error();
}

std::string OtherToolLockPath(const home::Layout& layout, const std::string& xdgStateHome) {
  // Without XDG_STATE_HOME the other tool's lockfile is the same path as qiv's own.
  if (xdgStateHome.empty()) return LockPath(layout);
  return JoinPath(JoinPath(xdgStateHome, "skills"), ".skill-lock.json");
}

// Each failure (unreadable, unparsable, not an object, version missing or below kLockVersion, no
// "skills" object) yields an empty list, never an error.
std::vector<std::string> OtherToolSkills(const std::string& path) {
  std::vector<std::string> out;
  auto text = ReadRegularFile(path);
  if (!text.ok()) return out;
  auto j = ParseJson(*text);
  if (!j.ok() || !j->is_object()) return out;
  const Json* v = Member(*j, "version");
  if (!v || !v->is_number() || v->get<double>() < kLockVersion) return out;
  const Json* skills = MemberObject(*j, "skills");
  if (!skills) return out;
  // The skill names are the keys of the top-level "skills" object.
  for (auto it = skills->begin(); it != skills->end(); ++it) out.push_back(it.key());
  return out;
}

// Hashes one line per entry, holding a kind letter (d, f, x, l or o) and the relative path.
// Regular files add their content hash and links add their raw target, so contents, execute bits,
// link targets and layout all change the digest. The root is hashed as "d \n".
Result<std::string> TreeDigest(const std::string& dir) {
  Sha256 h;
  std::vector<std::string> stack{""};  // paths below dir; popped in byte order
  while (!stack.empty()) {
    std::string rel = stack.back();
    stack.pop_back();
    std::string p = rel.empty() ? dir : JoinPath(dir, rel);
    auto st = Lstat(p);
    if (!st.ok()) return st.error();
    mode_t m = st->st_mode;
    if (S_ISDIR(m)) {
      h.Update("d " + rel + "\n");
      auto names = ListDir(p);
      if (!names.ok()) return names.error();
      // Pushing names in reverse means the first name is popped next, giving a depth-first walk
      // with each folder's line before its contents.
      for (size_t i = names->size(); i-- > 0;) stack.push_back(rel.empty() ? (*names)[i] : rel + "/" + (*names)[i]);
    } else if (S_ISREG(m)) {
      auto data = ReadRegularFile(p, kDefaultReadLimit, nullptr, true);
      if (!data.ok()) return data.error();
      // Any execute bit set gives "x"; no other mode bit affects the digest.
      h.Update(std::string((m & 0111) ? "x " : "f ") + rel + " " + Sha256Hex(*data) + "\n");
    } else if (S_ISLNK(m)) {
      char buf[4096];
      ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
      if (n < 0) return Error::Path("readlink", p, errno);
      // The target is hashed as stored, not resolved, so two links to the same place with
      // different text differ.
      h.Update("l " + rel + " " + std::string(buf, static_cast<size_t>(n)) + "\n");
    } else {
      // FIFOs, sockets and devices count by name and kind only.
      h.Update("o " + rel + "\n");
    }
  }
  return "sha256:" + h.HexDigest();
}

Error SetBundles(const std::string& path, const std::vector<std::string>& names, TimePoint now) {
  return update(path, now, [&](Lock& l) {
    // The whole list is replaced and a change is always reported, so the lock is saved each time.
    l.Bundles = names;
    sortUnique(l.Bundles);
    return true;
  });
}

Error AddCreated(const std::string& path, const std::vector<std::string>& paths, TimePoint now) {
  // An empty list returns before the file is even loaded.
  if (paths.empty()) return Error();
  return update(path, now, [&](Lock& l) {
    size_t n = l.Created.size();
    l.Created.insert(l.Created.end(), paths.begin(), paths.end());
    sortUnique(l.Created);
    // Only paths not already recorded count: Created {a} plus {a,b} grows from 1 to 2 and is
    // saved, while {a} plus {a} is not.
    return l.Created.size() != n;
  });
}

Error AddAttribution(const std::string& path, const std::string& file, TimePoint now) {
  return update(path, now, [&](Lock& l) {
    if (contains(l.Attribution, file)) return false;
    l.Attribution.push_back(file);
    sortUnique(l.Attribution);
    return true;
  });
}

namespace {

Error RemoveAttribution(const std::string& path, const std::string& file, TimePoint now) {
  return update(path, now, [&](Lock& l) {
    auto n = l.Attribution.size();
    // Every copy of file is removed; the lock is saved only when at least one was present.
    l.Attribution.erase(std::remove(l.Attribution.begin(), l.Attribution.end(), file), l.Attribution.end());
    return l.Attribution.size() != n;
  });
}

}  // namespace

Error AddAttributionKey(const std::string& path, const std::string& file, const std::string& key, TimePoint now) {
  // The session URL key is added through AddAttribution, so it lands in Attribution.
  if (key == kSessionUrlKey) return AddAttribution(path, file, now);
  return update(path, now, [&](Lock& l) { return addKey(l.AttributionKeys, file, key); });
}

Error RemoveAttributionKey(const std::string& path, const std::string& file, const std::string& key, TimePoint now) {
  if (key == kSessionUrlKey) return RemoveAttribution(path, file, now);
  return update(path, now, [&](Lock& l) { return removeKey(l.AttributionKeys, file, key); });
}

namespace {

// Records key as owned in the lock; false when it already was.
bool own(Lock& l, const std::string& file, const std::string& key) {
  // Like AddAttribution and addKey, but it works on a Lock already in memory, so a single update
  // can move many keys.
  if (key == kSessionUrlKey) {
    if (contains(l.Attribution, file)) return false;
    l.Attribution.push_back(file);
    sortUnique(l.Attribution);
    return true;
  }
  return addKey(l.AttributionKeys, file, key);
}

}  // namespace

Error ClaimAttributionKeys(const std::string& path, const std::string& file, const std::vector<std::string>& keys,
                           TimePoint now) {
  if (keys.empty()) return Error();
  return update(path, now, [&](Lock& l) {
    bool changed = false;
    // Claimed keys go to PendingKeys only; HasAttributionKey does not yet report them as owned.
    for (const auto& k : keys) changed |= addKey(l.PendingKeys, file, k);
    return changed;
  });
}

Error ConfirmAttributionKeys(const std::string& path, const std::string& file, const std::vector<std::string>& keys,
                             TimePoint now) {
  if (keys.empty()) return Error();
  return update(path, now, [&](Lock& l) {
    bool changed = false;
    for (const auto& k : keys) {
      changed |= removeKey(l.PendingKeys, file, k);
      // A key is owned even when it was never pending, and the lock is saved if either step
      // changed anything.
      changed |= own(l, file, k);
    }
    return changed;
  });
}

Error ReleaseAttributionKeys(const std::string& path, const std::string& file, const std::vector<std::string>& keys,
                             TimePoint now) {
  if (keys.empty()) return Error();
  return update(path, now, [&](Lock& l) {
    bool changed = false;
    // Released keys leave PendingKeys without becoming owned.
    for (const auto& k : keys) changed |= removeKey(l.PendingKeys, file, k);
    return changed;
  });
}

Result<Reconciled> ReconcileAttributionKeys(const std::string& path, const std::string& file,
                                            const std::vector<std::string>& keys,
                                            const std::function<bool(const std::string& key)>& landed, TimePoint now) {
  Reconciled out;
  Error err = update(path, now, [&](Lock& l) {
    auto it = l.PendingKeys.find(file);
    if (it == l.PendingKeys.end()) return false;
    std::vector<std::string> settle;
    // Only keys that are both pending for file and listed in keys are settled; other pending keys
    // stay as they are.
    for (const auto& k : it->second)
      if (contains(keys, k)) settle.push_back(k);
    if (settle.empty()) return false;
    // Each settled key leaves PendingKeys before landed is asked, so none stays pending whatever
    // the answer.
    for (const auto& k : settle) removeKey(l.PendingKeys, file, k);
    for (const auto& k : settle) {
      // Without a landed callback, every settled key is dropped.
      if (landed && landed(k)) {
        own(l, file, k);
        out.Promoted.push_back(k);
      } else {
        out.Dropped.push_back(k);
      }
    }
    // A change is reported even when every settled key was dropped, since they have left
    // PendingKeys.
    return true;
  });
  // When the save fails the error is returned and the Promoted and Dropped lists are discarded.
  if (err) return err;
  return out;
}

}  // namespace qiv::store
