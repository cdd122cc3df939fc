#include "cli/handlers.h"

namespace qiv::cli {

int RunSwitch(const Args&, Io io) { return NotBuilt("switch", io); }

}  // namespace qiv::cli
