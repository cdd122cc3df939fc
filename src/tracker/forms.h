// The two forms of the tracker opt-in line, as the usage text shows them.
#pragma once

#include <string>

namespace qiv::tracker {

// "Tracker: github-project <owner>/<number>" and
// "Tracker: github-issues <owner>/<repo>", joined by a line break and two blanks.
std::string OptInFormsText();

}  // namespace qiv::tracker
