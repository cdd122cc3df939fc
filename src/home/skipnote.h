// An item install or uninstall left alone on purpose, shown to the user with
// the reason. It never changes the exit status on its own.
#pragma once

#include <string>

namespace qiv {

struct SkipNote {
  std::string path;    // what was left alone; may be empty
  std::string reason;  // why, as the user reads it
  bool operator==(const SkipNote&) const = default;
};

}  // namespace qiv
