/*
 * A fixed table of bundles carried by the executable, each a name and its embedded folder, plus
 * the joined name list used in messages.
 */
#include "skillsrc/bundle_table.h"

namespace qiv::skillsrc {
namespace {

constexpr Bundle kBundles[] = {
    {"core", "skills"},
    {"demo", "demo-skills"},
    {"comms", "comms-skills"},
};

}  // namespace

std::span<const Bundle> Bundles() { return kBundles; }

std::string BundleNamesJoined() {
  std::string s;
  for (const Bundle& b : kBundles) {
    if (!s.empty()) s += ", ";
    s += b.name;
  }
  return s;
}

}  // namespace qiv::skillsrc
