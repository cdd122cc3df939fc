#include "cli/handlers.h"

namespace qiv::cli {

int RunDocs(const Args&, Io io) { return NotBuilt("docs", io); }

}  // namespace qiv::cli
