#include "cli/handlers.h"

namespace qiv::cli {

int RunEnv(const Args&, Io io) { return NotBuilt("env", io); }

}  // namespace qiv::cli
