#include "cli/handlers.h"

namespace qiv::cli {

int RunUpdate(const Args&, Io io) { return NotBuilt("update", io); }

}  // namespace qiv::cli
