// Measurements of a finished scene: the geometric promises (no overlapping
// boxes, no route through a box, routes leaving and reaching the faces they
// name) at basic, readability (crossings, shared corridors, label clearance,
// text that fits, a canvas that holds everything) at showcase, and the rules
// of each document type. Checks only report; the scene is never changed.
#pragma once

#include <string>
#include <vector>

#include "diagram/diagnostic.h"
#include "diagram/geometry.h"
#include "diagram/ir.h"

namespace qiv::diagram {

// Every scene finding at a level, in a fixed order.
Diagnostics checkScene(const Scene& s, Level level);
// The document type's own findings for its scene; empty at basic.
Diagnostics checks(const Document& doc, const Scene& s, Level level);
Diagnostics checks(const Architecture& a, const Scene& s, Level level);
Diagnostics checks(const Flow& f, const Scene& s, Level level);
Diagnostics checks(const Sequence& q, const Scene& s, Level level);
Diagnostics checks(const StateMachine& m, const Scene& s, Level level);
Diagnostics checks(const DataModel& d, const Scene& s, Level level);

}  // namespace qiv::diagram
