#include "cli/handlers.h"

namespace qiv::cli {

int RunDoctor(const Args&, Io io) { return NotBuilt("doctor", io); }

}  // namespace qiv::cli
