#include "cli/handlers.h"

namespace qiv::cli {

int RunTrack(const Args&, Io io) { return NotBuilt("track", io); }

}  // namespace qiv::cli
