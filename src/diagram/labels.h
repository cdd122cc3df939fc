// Route labels: where a label first sits on its route, sliding free labels
// along the route until clear, and the cardinality labels at route ends.
#pragma once

#include <span>
#include <string_view>

#include "diagram/geometry.h"

namespace qiv::diagram {

// The sum of the segment lengths.
double routeLength(std::span<const Point> pts);
// For t > 0 the point t of the way along the route; otherwise the midpoint
// of the first longest segment.
Point labelPoint(std::span<const Point> pts, double t);
// The distance along the route to the midpoint of its first longest segment.
double defaultLabelOffset(std::span<const Point> pts);
// True when r (padded by 4) is clear of boxes, end labels, other paths'
// labels and other paths' segments.
bool labelClear(const Scene& s, size_t i, const Rect& r);
// How bad a place r is for path i's label, 0 when clear: a place on the
// canvas edge or a frame's border or caption outweighs one on a box or
// another label, which outweighs any number of routes under it.
double labelFaultCost(const Scene& s, size_t i, const Rect& r);
// Slides each free label to the clear point of its route nearest its default,
// or, when none is clear, to the least faulty one.
void placeLabels(Scene& s);
// The box of an end label at a route's end point, beside the route.
Rect endLabel(std::string_view text, Point at, std::string_view side);

}  // namespace qiv::diagram
