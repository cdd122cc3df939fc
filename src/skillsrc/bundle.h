// Choosing the skill bundles a machine keeps and building the source
// directory the store is synced from: the embedded bundles, or a real
// directory given with --from.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "home/skipnote.h"

namespace qiv::skillsrc {

// The shipped bundle names in table order: core, demo, comms.
std::vector<std::string> BundleNames();

// The first bundle, in table order, whose embedded folder holds an entry
// named `skill`; nothing when no bundle does.
std::optional<std::string> BundleOf(std::string_view skill);
using BundleLookup = std::function<std::optional<std::string>(std::string_view skill)>;

// The embedded folder of bundle `name`, or "bundle: no bundle named "x" (the
// binary ships core, demo, comms)".
Result<std::string> BundleRoot(std::string_view name);

// Writes the named bundles' trees merged into dest (folders 0755, every file
// 0644). Every name is resolved before anything is written.
Error Extract(const std::string& dest, const std::vector<std::string>& names);

// The bundle-related install flags.
struct BundleOptions {
  std::string from;                  // --from, empty when absent
  std::vector<std::string> with;     // --with names, in order
  std::vector<std::string> without;  // --without names, in order
};

// Takes `name` for `flag` ("--with" or "--without"). Returns the usage
// message that refuses it, or empty when accepted.
std::string AddBundleFlag(BundleOptions* opts, std::string_view flag, std::string_view name);

struct BundleChoice {
  std::vector<std::string> all;      // to record: shipped, then unknown
  std::vector<std::string> shipped;  // carried by this executable, table order
  std::vector<std::string> unknown;  // named by the lockfile only, sorted
};

// The bundles to install: core, plus the lockfile's bundles (inferred from
// its skill names when it records none), plus --with, minus --without. With
// --from, core alone and the lockfile is not consulted. `lookup` defaults to
// BundleOf.
BundleChoice ChooseBundles(const BundleOptions& opts, const std::vector<std::string>& lockBundles,
                           const std::vector<std::string>& lockSkillNames, const BundleLookup& lookup = {});

// core plus the bundle of every installed skill some bundle holds, in table
// order: the bundle set of a lockfile written before sets were recorded.
std::vector<std::string> InferBundles(const std::vector<std::string>& installedSkillNames,
                                      const BundleLookup& lookup = {});

// The warning install prints once per unknown bundle name.
std::string UnknownBundleWarning(std::string_view name);

// Builds <tempDir>/source: the shipped bundles extracted, or with `from` the
// skill folders of that directory. Returns the source directory.
Result<std::string> BuildSource(const std::string& tempDir, const std::vector<std::string>& shippedBundles,
                                const std::string& from);

// Which orphans an offline install keeps: the skills the external manifest
// names, since this run does not fetch them.
using KeepPredicate = std::function<bool(const std::string& skill)>;
struct KeepChoice {
  KeepPredicate keep;
  Error err;  // the manifest did not parse: every orphan is kept, install ends with status 1
};
KeepChoice KeepEverythingKnown(std::string_view manifestText, std::vector<SkipNote>* skipped);

}  // namespace qiv::skillsrc
