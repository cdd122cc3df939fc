// Orthogonal edge routing. routeAll gives every edge a simple route at once
// (sides picked by where the other end lies, ports spread along shared
// faces); routeFree then searches a better route, over a grid of candidate
// lines, for each free route that crosses a box, crosses or shares a line
// with an earlier route, or runs along a frame border.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagram/geometry.h"

namespace qiv::diagram {

// One edge as a layout hands it to the router.
struct routeRequest {
  std::string id, from, to, kind;
  std::string fromSide, toSide;  // empty when not given
  std::vector<Point> via;
  std::string label;
  double labelAt = 0;
  bool dashed = false, arrow = false, back = false;
  bool preset = false;  // a flow edge with a route preset
};

// A route per request, in order, between the end rectangles named by id.
std::vector<Path> routeAll(const std::vector<routeRequest>& reqs, const std::map<std::string, Rect>& ends);

// The quality of a placed route; smaller is better, compared in field order.
struct faults {
  int through = 0;     // boxes crossed, other than the ends
  int crossings = 0;   // crossings with earlier routes and their labels
  double overlap = 0;  // shared runs of 8 or more with earlier routes
  int border = 0;      // segments along a frame border or through its caption
  bool none() const { return through == 0 && crossings == 0 && overlap == 0 && border == 0; }
  bool operator<(const faults& o) const;
};

// Improves the free routes of a laid-out scene in place, then nudges them.
// A searched route that breaks the detour limit replaces a first route only
// when that one crosses a box.
void routeFree(Scene& s);

// One end as the search sees it: its rectangle and its pinned face, if any.
struct routeEnd {
  std::string id;
  Rect r;
  std::string side;
};
// The point on a face of an end that a searched route uses.
using portFunc = std::function<Point(const routeEnd&, std::string_view side)>;

struct foundRoute {
  bool found = false;
  std::vector<Point> pts;
  std::string fromSide, toSide;
};

// ---- pieces of the search, exposed for tests -------------------------------
struct searchCost {
  int crossings = 0;
  double overlap = 0;
  int bends = 0;
  double length = 0;
  searchCost plus(const searchCost& o) const {
    return searchCost{crossings + o.crossings, overlap + o.overlap, bends + o.bends, length + o.length};
  }
  // What a reader pays for a route, in units of length: a crossing costs
  // as much as 200 units of line, a bend 60, a unit of shared run 1. So a
  // route no longer winds round for the sake of one crossing. Equal totals
  // fall back to crossings, then overlap, then bends, then length.
  static constexpr double kCrossing = 200, kBend = 60, kShared = 1;
  double total() const { return crossings * kCrossing + overlap * kShared + bends * kBend + length; }
  bool less(const searchCost& o) const {
    double a = total(), b = o.total();
    if (a != b) return a < b;
    if (crossings != o.crossings) return crossings < o.crossings;
    if (overlap != o.overlap) return overlap < o.overlap;
    if (bends != o.bends) return bends < o.bends;
    return length < o.length;
  }
  bool operator==(const searchCost&) const = default;
};

// The segment crosses a wall or runs along a border.
bool blocked(Point a, Point b, std::span<const Rect> walls, std::span<const Rect> borders);

}  // namespace qiv::diagram
