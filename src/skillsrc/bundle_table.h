// The skill bundles this executable carries, in table order.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qiv::skillsrc {

struct Bundle {
  std::string_view name;  // "core", "demo", "comms"
  std::string_view root;  // its top-level folder in the embedded skill tree
};

// The bundle table: core first, then the optional bundles.
std::span<const Bundle> Bundles();
// The bundle names joined by ", " ("core, demo, comms").
std::string BundleNamesJoined();

}  // namespace qiv::skillsrc
