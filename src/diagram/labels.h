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
// Slides each free label to the clear point of its route nearest its default,
// or, when none is clear, to the least faulty one.
void placeLabels(Scene& s);
// The box of an end label at a route's end point, beside the route.
Rect endLabel(std::string_view text, Point at, std::string_view side);

}  // namespace qiv::diagram
