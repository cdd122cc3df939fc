// Layouts of the five document types: each turns a valid document into a
// Scene (boxes, frames, lines, first routes, legend, canvas). `layout` then
// improves the free routes and places the free labels, so every later stage
// (checks, SVG, page) sees the same finished geometry.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "diagram/geometry.h"
#include "diagram/ir.h"
#include "diagram/nest.h"

namespace qiv::diagram {

// Width factor applied to the text-width estimate for bold labels: common
// system faces render bold text up to 13 % wider than the estimate.
inline constexpr double kBoldSlack = 1.15;

Scene scene(const Architecture& a);
Scene scene(const Flow& f);
Scene scene(const Sequence& q);
Scene scene(const StateMachine& m);
Scene scene(const DataModel& d);
// The scene of whichever type the document is.
Scene scene(const Document& doc);
// scene, then routeFree and placeLabels, then the canvas raised to hold the
// title and the legend.
Scene layout(const Document& doc);

// The padding cluster frames need in a flow.
struct flowFrames {
  std::optional<nest> nb;
  double shift = 0, right = 0;
  std::map<std::string, double> top, bottom;
};
// The sides a route preset asks for; a given side wins.
std::pair<std::string, std::string> presetSides(const std::string& route, const std::string& fs, const std::string& ts,
                                                const Rect& a, const Rect& b);

// The token a legend entry shows instead of a swatch ("1..*", "PK"), or empty.
std::string legendToken(const std::string& kind);
// The canvas the scene needs: content, end labels, title and legend, with
// their margins.
Pair canvasNeed(const Scene& s);

}  // namespace qiv::diagram
