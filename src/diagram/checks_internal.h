// Pieces of checks.cpp kept out of its public header: the file uses them and
// its tests call them directly.
#pragma once

#include "diagram/checks.h"

namespace qiv::diagram {

Diagnostics checkBoxOverlap(const Scene& s);
Diagnostics checkThroughNode(const Scene& s);
Diagnostics checkEndpointSide(const Scene& s);
Diagnostics checkCrossings(const Scene& s);
Diagnostics checkBorders(const Scene& s);
Diagnostics checkLabels(const Scene& s);
Diagnostics checkBoxText(const Scene& s);
// Routes along a frame border or through a frame caption.
Diagnostics checkViewBox(const Scene& s);

}  // namespace qiv::diagram
