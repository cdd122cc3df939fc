#include "cli/handlers.h"

namespace qiv::cli {

int RunSkills(const Args&, Io io) { return NotBuilt("skills", io); }

}  // namespace qiv::cli
