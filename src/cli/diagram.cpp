#include "cli/handlers.h"

namespace qiv::cli {

int RunDiagram(const Args&, Io io) { return NotBuilt("diagram", io); }

}  // namespace qiv::cli
