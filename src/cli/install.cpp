#include "cli/handlers.h"

namespace qiv::cli {

int RunInstall(const Args&, Io io) { return NotBuilt("install", io); }

}  // namespace qiv::cli
