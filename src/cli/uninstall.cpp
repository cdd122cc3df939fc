#include "cli/handlers.h"

namespace qiv::cli {

int RunUninstall(const Args&, Io io) { return NotBuilt("uninstall", io); }

}  // namespace qiv::cli
