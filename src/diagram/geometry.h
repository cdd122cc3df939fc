// The laid-out picture in canvas units (origin top left, y down) and the
// geometry every later stage shares: rectangles, the text-width estimate,
// label and title boxes, legends, the canvas size and segment predicates.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagram/ir.h"

namespace qiv::diagram {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double X = 0, Y = 0, W = 0, H = 0;
  double Right() const { return X + W; }
  double Bottom() const { return Y + H; }
  double CX() const { return X + W / 2; }
  double CY() const { return Y + H / 2; }
  // Grown by p on every side (shrunk for a negative p).
  Rect Pad(double p) const { return Rect{X - p, Y - p, W + 2 * p, H + 2 * p}; }
  // True when the open interiors overlap.
  bool Intersects(const Rect& o) const { return X < o.Right() && o.X < Right() && Y < o.Bottom() && o.Y < Bottom(); }
  bool operator==(const Rect&) const = default;
};

// The smallest rectangle holding both; a first rectangle of zero width and
// height counts as nothing.
Rect Union(const Rect& a, const Rect& b);

struct Frame {
  std::string ID, Kind, Label;
  Rect R;
  int Depth = 0;  // levels of boundaries drawn inside it
};
// Boundary frames are every frame but lanes, exception lanes and phases.
bool isBoundary(const Frame& f);

struct BoxRow {
  std::string Tag, Text, Detail;
  bool Strong = false;
};

struct Box {
  std::string ID, Kind, Label, Sub;
  Rect R;
  std::string Glyph, Shape, Caption;
  std::vector<BoxRow> Rows;
};

struct Path {
  std::string ID, From, To, Kind;
  std::vector<Point> Pts;
  std::string Label;
  Rect LabelR;
  bool Arrow = false, Dashed = false, Back = false;
  std::string FromLabel, ToLabel;
  Rect FromLabelR, ToLabelR;
  std::string fromSide, toSide;
  bool labelFree = false;
  bool free = false;
  // A flow route preset without via: its faces are kept, but a route the
  // preset lays along a frame border or through a caption may be searched.
  bool preset = false;
  bool fromPinned = false, toPinned = false;
  double labelAt = 0;
};

struct Line {
  Point From, To;
  std::string Kind;  // "lifeline" or "activation"
};

struct Note {
  std::string ID, Label, Text;
};

struct LegendEntry {
  std::string Kind, Label;
  bool operator==(const LegendEntry&) const = default;
};

struct Scene {
  std::string Type;  // the document type text
  std::string Title, Subtitle;
  Pair ViewBox{};
  bool authoredViewBox = false;
  std::vector<Frame> Frames;
  std::vector<Box> Boxes;
  std::vector<Path> Paths;
  std::vector<Line> Lines;
  std::vector<Note> Notes;
  std::vector<View> Views;
  std::vector<LegendEntry> Legend;
};

// ---- text and fixed boxes ---------------------------------------------------
// Estimated width of text at a font size, summed per code point.
double textWidth(std::string_view text, double size);
// The box of a route label centred on p: 12 + width wide, 18 high.
Rect labelRect(std::string_view label, Point p);
// The title box and, when there is a subtitle, the subtitle box.
std::vector<Rect> titleRects(const Scene& s);
// The caption box of a frame.
Rect frameLabelRect(const Frame& f);

// ---- legends and canvas ------------------------------------------------------
// One entry per kind in `order` that some box has, worded by `table`.
std::vector<LegendEntry> legendFor(const std::vector<Box>& boxes, std::span<const std::string> order,
                                   std::span<const Wording> table);
// "host" then "container" when a frame of that kind exists.
std::vector<LegendEntry> frameLegend(const std::vector<Frame>& frames);
// Frames, boxes, route points, route labels and line ends, united.
Rect contentBounds(const Scene& s);
// The canvas that holds the content with its margins and legend.
Pair requiredViewBox(const Scene& s);
// Raises (never shrinks) the canvas after routes changed.
void growViewBox(Scene& s);
// The smallest whole number not below d (for canvas sizes).
double ceilUnit(double d);

// ---- segment geometry --------------------------------------------------------
// True when a->b passes through r's interior (shrunk by 0.01); running along
// or touching the border does not count.
bool segmentCrossesRect(Point a, Point b, const Rect& r);
// True when the two segments cross at interior points of both; the crossing
// point goes to *at when given.
bool segmentsCross(Point p1, Point p2, Point q1, Point q2, Point* at = nullptr);
// The first crossing of a's segments with b's, in order.
std::optional<Point> polylinesCross(std::span<const Point> a, std::span<const Point> b);
// The number of crossing segment pairs.
int countCrossings(std::span<const Point> a, std::span<const Point> b);
// Length of the overlap of two closed intervals; 0 when empty or a point.
double overlap1D(double a1, double a2, double b1, double b2);
// How far q runs along p on p's line (within 0.5), for axis-parallel p.
double collinearOverlap(Point p1, Point p2, Point q1, Point q2);
// The largest collinear overlap over all segment pairs.
double sharedRun(std::span<const Point> a, std::span<const Point> b);
// True when the axis-parallel segment runs within 8 of r's parallel edges
// over part of r's extent.
bool hugsBorder(Point a, Point b, const Rect& r);
// The unit vector leaving a face; an unknown side reads as bottom.
Point outward(std::string_view side);
// The point at fraction t along a face; an unknown side reads as bottom.
Point anchor(const Rect& r, std::string_view side, double t);
// The unit axis vector from a toward b for an axis-parallel segment, else (0,0).
Point direction(Point a, Point b);
double dist(Point a, Point b);

// "[%.0f,%.0f %.0f×%.0f]" and "(%.0f,%.0f)".
std::string rectText(const Rect& r);
std::string pointText(Point p);

}  // namespace qiv::diagram
