// The self-contained HTML page around a drawing: a bar with title, search,
// views and tools; the drawing on a pannable stage; the notes panel; the
// page's own style sheet and script inline. It loads nothing from anywhere.
#pragma once

#include <string>
#include <string_view>

#include "diagram/geometry.h"

namespace qiv::diagram {

// The whole page; the same scene always gives the same bytes.
std::string renderHTML(const Scene& s);
// The page style sheet and script, embedded in the program.
std::string_view viewerCSS();
std::string_view viewerJS();

}  // namespace qiv::diagram
