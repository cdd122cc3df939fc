#include "cli/handlers.h"

namespace qiv::cli {

int RunInit(const Args&, Io io) { return NotBuilt("init", io); }

}  // namespace qiv::cli
