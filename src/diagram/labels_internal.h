// Pieces of labels.cpp kept out of its public header: the file uses them and
// its tests call them directly.
#pragma once

#include "diagram/labels.h"

namespace qiv::diagram {

// The distance along the route to the midpoint of its first longest segment.
double defaultLabelOffset(std::span<const Point> pts);
// True when r (padded by 4) is clear of boxes, end labels, other paths'
// labels and other paths' segments.
bool labelClear(const Scene& s, size_t i, const Rect& r);
// How bad a place r is for path i's label, 0 when clear: a place on the
// canvas edge or a frame's border or caption outweighs one on a box or
// another label, which outweighs any number of routes under it.
double labelFaultCost(const Scene& s, size_t i, const Rect& r);

}  // namespace qiv::diagram
