#include "cli/handlers.h"

namespace qiv::cli {

int RunStatusline(const Args&, Io io) { return NotBuilt("statusline", io); }

}  // namespace qiv::cli
