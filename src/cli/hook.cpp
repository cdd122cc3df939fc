#include "cli/handlers.h"

namespace qiv::cli {

int RunHook(const Args&, Io io) { return NotBuilt("hook", io); }

}  // namespace qiv::cli
