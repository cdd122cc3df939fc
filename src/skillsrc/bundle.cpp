/*
 * Decides which embedded skill bundles an install carries and builds the directory the store is
 * synced from. Every lookup walks the one Bundles() table, so names come back in table order.
 * ChooseBundles merges core, the lockfile's bundles (or those InferBundles derives through
 * BundleOf), and the --with/--without lists that AddBundleFlag has checked. BuildSource then
 * extracts the shipped bundles with Extract, or copies a --from directory. KeepEverythingKnown
 * turns the external manifest text into the predicate that decides which orphans an offline run
 * keeps.
 */
#include "skillsrc/bundle.h"

#include <algorithm>
#include <set>

#include "base/assets.h"
#include "base/files.h"
#include "base/strfmt.h"
#include "skillsrc/bundle_table.h"
#include "skillsrc/external.h"
#include "skillsrc/manifest.h"

namespace qiv::skillsrc {

std::vector<std::string> BundleNames() {
  std::vector<std::string> names;
  for (const Bundle& b : Bundles()) names.emplace_back(b.name);
  return names;
}

// Bundles are scanned in table order and the first match returns, so a skill held by two bundles
// belongs to the earlier one.
std::optional<std::string> BundleOf(std::string_view skill) {
  for (const Bundle& b : Bundles()) {
    for (const assets::Entry& e : assets::List(b.root)) {
      if (e.name == skill) return std::string(b.name);
    }
  }
  return std::nullopt;
}

Result<std::string> BundleRoot(std::string_view name) {
  for (const Bundle& b : Bundles()) {
    if (b.name == name) return std::string(b.root);
  }
  return Errorf("bundle: no bundle named %q (the binary ships %s)", name, BundleNamesJoined());
}

Error Extract(const std::string& dest, const std::vector<std::string>& names) {
  std::vector<std::string> roots;
  for (const std::string& n : names) {
    auto root = BundleRoot(n);
    if (!root.ok()) return root.error();
    roots.push_back(*root);
  }
  for (const std::string& root : roots) {
    Error err;
    // Walk's callback cannot stop the walk, so the first error is kept in err and every later call
    // returns at once. The error is checked after the walk ends.
    assets::Walk(root, [&](std::string_view path, std::string_view data) {
      if (err) return;
      // Each path starts with root and a separator. Dropping root.size() + 1 bytes leaves the path
      // inside the bundle: skills/a/SKILL.md becomes a/SKILL.md.
      std::string rel(path.substr(root.size() + 1));
      std::string target = JoinPath(dest, rel);
      std::string parent = DirName(target);
      if (Error e = MkdirAll(parent, 0755)) {
        err = Errorf("bundle: create %s: %w", parent, e);
        return;
      }
      // A fresh scratch tree: nothing to replace, and nothing worth a sync.
      WriteOptions o;
      o.mode = 0644;
      o.sync = false;
      if (Error e = CreateExclusive(target, data, o)) err = Errorf("bundle: create %s: %w", target, e);
    });
    if (err) return err;
  }
  return Error();
}

// Any flag other than "--with" is handled as --without. An unknown name is refused for either
// flag, and core may be added but never removed.
std::string AddBundleFlag(BundleOptions* opts, std::string_view flag, std::string_view name) {
  bool known = false;
  for (const Bundle& b : Bundles()) known = known || b.name == name;
  if (!known) {
    return Sprintf("%s %s: no bundle named %q (the binary ships %s)", flag, name, name, BundleNamesJoined());
  }
  if (flag == "--with") {
    opts->with.emplace_back(name);
  } else if (name == "core") {
    return "--without core would remove every skill; to remove qiv from this machine run qiv uninstall";
  } else {
    opts->without.emplace_back(name);
  }
  return "";
}

// Collecting into a set and then walking the table removes duplicates and gives table order. A
// skill no bundle holds adds nothing. An empty lookup falls back to BundleOf.
std::vector<std::string> InferBundles(const std::vector<std::string>& installedSkillNames, const BundleLookup& lookup) {
  std::set<std::string> set{"core"};
  for (const std::string& skill : installedSkillNames) {
    auto b = lookup ? lookup(skill) : BundleOf(skill);
    if (b) set.insert(*b);
  }
  std::vector<std::string> out;
  for (const Bundle& b : Bundles()) {
    if (set.count(std::string(b.name))) out.emplace_back(b.name);
  }
  return out;
}

// Example: lockfile bundles [demo, old], --with comms and --without demo give the set {comms,
// core, old}. The table walk moves core and comms into shipped and leaves old as unknown, so all
// is [core, comms, old].
BundleChoice ChooseBundles(const BundleOptions& opts, const std::vector<std::string>& lockBundles,
                           const std::vector<std::string>& lockSkillNames, const BundleLookup& lookup) {
  BundleChoice c;
  if (!opts.from.empty()) {
    // The early return also ignores --with and --without, and leaves unknown empty.
    c.all = c.shipped = {"core"};
    return c;
  }
  std::set<std::string> set{"core"};
  if (!lockBundles.empty()) {
    set.insert(lockBundles.begin(), lockBundles.end());
  } else {
    for (std::string& b : InferBundles(lockSkillNames, lookup)) set.insert(std::move(b));
  }
  set.insert(opts.with.begin(), opts.with.end());
  // --without is applied after --with, so a bundle named in both is removed.
  for (const std::string& w : opts.without) set.erase(w);
  for (const Bundle& b : Bundles()) {
    auto it = set.find(std::string(b.name));
    if (it == set.end()) continue;
    c.shipped.emplace_back(b.name);
    set.erase(it);
  }
  c.unknown.assign(set.begin(), set.end());  // std::set keeps byte order
  c.all = c.shipped;
  c.all.insert(c.all.end(), c.unknown.begin(), c.unknown.end());
  return c;
}

std::string UnknownBundleWarning(std::string_view name) {
  return Sprintf(
      "the lockfile names bundle %q, which this binary does not ship; the name is kept, and skills only it provided "
      "are removed as orphans",
      name);
}

// Only the --from path is checked for existence, for being a folder, and for holding at least one
// skill. An empty shippedBundles list extracts nothing and still returns the empty source folder.
Result<std::string> BuildSource(const std::string& tempDir, const std::vector<std::string>& shippedBundles,
                                const std::string& from) {
  std::string source = JoinPath(tempDir, "source");
  if (Error err = MkdirAll(source, 0755)) return Errorf("create %s: %w", source, err);
  if (from.empty()) {
    if (Error err = Extract(source, shippedBundles)) return Errorf("unpack the embedded bundle: %w", err);
    return source;
  }
  auto st = Stat(from);
  if (!st.ok()) {
    if (IsNotExist(st.error())) return Errorf("--from %s: directory does not exist", from);
    return Errorf("--from %s: %w", from, st.error());
  }
  if (!S_ISDIR(st->st_mode)) return Errorf("--from %s: not a directory", from);
  auto copied = manifest::CopySkills(from, source);
  if (!copied.ok()) return Errorf("--from %s: %w", from, copied.error());
  if (*copied == 0) return Errorf("--from %s: no subdirectory holds a SKILL.md", from);
  return source;
}

// On a parse failure the predicate keeps every skill, so an unreadable manifest can only prevent
// removals, never cause them. A skip note is recorded and the error is returned with the
// predicate. Otherwise only names the manifest lists are kept.
KeepChoice KeepEverythingKnown(std::string_view manifestText, std::vector<SkipNote>* skipped) {
  auto names = manifest::ExternalEntryNames(manifestText);
  if (!names.ok()) {
    skipped->push_back(
        {manifest::kManifestName,
         "cannot be read, so this run removes no skill from the canonical store: " + names.error().message()});
    return {[](const std::string&) { return true; }, names.error()};
  }
  std::set<std::string> keep(names->begin(), names->end());
  // The set is moved into the lambda, so the predicate owns its names and does not depend on
  // manifestText staying alive.
  return {[keep = std::move(keep)](const std::string& skill) { return keep.count(skill) > 0; }, Error()};
}

}  // namespace qiv::skillsrc
