// What the build recorded about itself.
#pragma once

namespace qiv::buildinfo {

struct BuildInfo {
  bool present;          // the build recorded metadata at all
  const char* tag;       // release tag ("v0.1.0"), empty in a local build
  const char* revision;  // full git revision of the source tree, empty outside git
  bool modified;         // the tree had uncommitted changes
  const char* baseURL;   // release download site, empty in a local build
};

extern const BuildInfo kBuild;

}  // namespace qiv::buildinfo
