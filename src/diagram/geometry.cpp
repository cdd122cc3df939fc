/*
 * Estimates text widths from per-character factors and turns them into label, title and frame
 * caption rectangles. It bounds a scene's content to size its view box, and supplies the segment,
 * polyline and rectangle tests used to compare routed paths. Rectangles grow by Union, which
 * treats a zero-size rectangle as empty, and the view box functions build on contentBounds.
 * Crossing tests count only strict interior crossings, and overlap tests measure axis-aligned
 * runs.
 */
#include "diagram/geometry.h"

#include <algorithm>
#include <cmath>

#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::diagram {

Rect Union(const Rect& a, const Rect& b) {
  // A rectangle with zero width and height counts as empty and is replaced by b rather than
  // merged.
  if (a.W == 0 && a.H == 0) return b;
  double x0 = std::min(a.X, b.X), y0 = std::min(a.Y, b.Y);
  double x1 = std::max(a.Right(), b.Right()), y1 = std::max(a.Bottom(), b.Bottom());
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

bool isBoundary(const Frame& f) { return f.Kind != "lane" && f.Kind != "exception" && f.Kind != "phase"; }

double textWidth(std::string_view text, double size) {
  double w = 0;
  for (size_t i = 0; i < text.size();) {
    Rune r = DecodeRune(text, i);
    i += r.width;
    char32_t c = r.cp;
    double f;
    // Code points from U+2E80 up count as full width; e.g. "Hi" at size 12 measures 0.7×12 +
    // 0.32×12 = 12.24.
    if (c >= 0x2E80) {
      f = 1.0;
    } else if (c == ' ') {
      f = 0.3;
    } else if (c < 0x80 &&
               std::string_view("iljtfrI.,;:'|!()[]/").find(static_cast<char>(c)) != std::string_view::npos) {
      f = 0.32;
    } else if (c == 'm' || c == 'w' || c == 'M' || c == 'W') {
      f = 0.9;
    } else if (c >= 'A' && c <= 'Z') {
      f = 0.7;
    } else {
      f = 0.58;
    }
    w += f * size;
  }
  return w;
}

Rect labelRect(std::string_view label, Point p) {
  double w = textWidth(label, 12);
  // Adds 6 of padding on each side and gives a height of 18 centred on p: for "Hi" the rect starts
  // 12.12 left of p.x and is 24.24 wide.
  return Rect{p.x - (12 + w) / 2, p.y - 9, 12 + w, 18};
}

std::vector<Rect> titleRects(const Scene& s) {
  // The title sits at (36,24) at size 20 widened by 5%; a subtitle, if any, sits at (36,50) at
  // size 13.
  std::vector<Rect> out{Rect{36, 24, 8 + 1.05 * textWidth(s.Title, 20), 24}};
  if (!s.Subtitle.empty()) out.push_back(Rect{36, 50, 8 + textWidth(s.Subtitle, 13), 16});
  return out;
}

Rect frameLabelRect(const Frame& f) {
  // The router asks for each frame's caption once per segment it tries; the
  // widths of the last few captions are kept, by their text.
  static thread_local std::vector<std::pair<std::string, double>> widths;
  // Lookups use the caption as written, though the width is measured on its ASCII upper-case form;
  // the 64-entry per-thread list drops its oldest entry when full. E.g. "db" measures "DB":
  // 2×0.7×10.5 = 14.7, then ×1.15 + 8 ≈ 24.9.
  double w = -1;
  for (const auto& [label, width] : widths)
    if (label == f.Label) {
      w = width;
      break;
    }
  if (w < 0) {
    std::string upper = f.Label;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    w = 1.15 * textWidth(upper, 10.5) + 8;
    if (widths.size() >= 64) widths.erase(widths.begin());
    widths.emplace_back(f.Label, w);
  }
  return Rect{f.R.X + 8, f.R.Y + 4, w, 16};
}

std::vector<LegendEntry> legendFor(const std::vector<Box>& boxes, std::span<const std::string> order,
                                   std::span<const Wording> table) {
  std::vector<LegendEntry> out;
  for (const std::string& kind : order) {
    bool used = std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) { return b.Kind == kind; });
    // Entries follow order, not the boxes, and a kind appears only if some box uses it.
    if (used) out.push_back(LegendEntry{kind, std::string(wordingOf(table, kind))});
  }
  return out;
}

std::vector<LegendEntry> frameLegend(const std::vector<Frame>& frames) {
  std::vector<LegendEntry> out;
  for (std::string_view kind : {"host", "container"}) {
    bool used = std::any_of(frames.begin(), frames.end(), [&](const Frame& f) { return f.Kind == kind; });
    if (!used) continue;
    std::string label(kind);
    // The first letter is capitalised, so "host" becomes "Host"; host always precedes container.
    label[0] = static_cast<char>(label[0] - 'a' + 'A');
    out.push_back(LegendEntry{std::string(kind), label});
  }
  return out;
}

Rect contentBounds(const Scene& s) {
  Rect b;
  for (const Frame& f : s.Frames) b = Union(b, f.R);
  for (const Box& x : s.Boxes) b = Union(b, x.R);
  // Path points enter as zero-size rectangles; end labels are left to growViewBox.
  for (const Path& p : s.Paths)
    for (Point pt : p.Pts) b = Union(b, Rect{pt.x, pt.y, 0, 0});
  for (const Path& p : s.Paths)
    if (!p.Label.empty()) b = Union(b, p.LabelR);
  for (const Line& l : s.Lines) {
    b = Union(b, Rect{l.From.x, l.From.y, 0, 0});
    b = Union(b, Rect{l.To.x, l.To.y, 0, 0});
  }
  return b;
}

// Written out rather than taken from libm: the executable loads no libm.
double ceilUnit(double d) {
  if (!(std::fabs(d) < 4503599627370496.0)) return d;  // whole already, or NaN
  // The cast truncates toward zero, so only values with a fraction step up: 2.3 gives 3 and -2.3
  // gives -2.
  double t = static_cast<double>(static_cast<int64_t>(d));
  return t < d ? t + 1 : t;
}

Pair requiredViewBox(const Scene& s) {
  Rect b = contentBounds(s);
  // Adds a margin of 40 to the right and below, plus 34 for a legend, then rounds up.
  double h = b.Y + b.H + 40;
  if (!s.Legend.empty()) h += 34;
  return Pair{ceilUnit(b.X + b.W + 40), ceilUnit(h)};
}

void growViewBox(Scene& s) {
  Pair req = requiredViewBox(s);
  Rect u = contentBounds(s);
  for (const Path& p : s.Paths) {
    if (!p.FromLabel.empty()) u = Union(u, p.FromLabelR);
    if (!p.ToLabel.empty()) u = Union(u, p.ToLabelR);
  }
  // The width also covers the paths' from and to labels, and neither size ever shrinks below the
  // current view box.
  double w = std::max(req[0], ceilUnit(u.Right()) + 40);
  s.ViewBox[0] = std::max(s.ViewBox[0], w);
  s.ViewBox[1] = std::max(s.ViewBox[1], req[1]);
}

bool segmentCrossesRect(Point a, Point b, const Rect& r) {
  // Tests the segment against the rectangle after Pad(-0.01) by narrowing its parameter range
  // t∈[0,1] at each edge; the result is true only when a part of positive length stays inside, and
  // a rectangle with no positive area is never crossed.
  Rect s = r.Pad(-0.01);
  if (!(s.W > 0) || !(s.H > 0)) return false;
  double dx = b.x - a.x, dy = b.y - a.y;
  double t0 = 0, t1 = 1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - s.X, s.Right() - a.x, a.y - s.Y, s.Bottom() - a.y};
  for (int k = 0; k < 4; k++) {
    // A segment parallel to this edge lies wholly outside when it starts beyond it.
    if (p[k] == 0) {
      if (q[k] < 0) return false;
      continue;
    }
    double t = q[k] / p[k];
    if (p[k] < 0) {
      if (t > t1) return false;
      if (t > t0) t0 = t;
    } else {
      if (t < t0) return false;
      if (t < t1) t1 = t;
    }
  }
  return t0 < t1;
}

bool segmentsCross(Point p1, Point p2, Point q1, Point q2, Point* at) {
  double d = (q2.y - q1.y) * (p2.x - p1.x) - (q2.x - q1.x) * (p2.y - p1.y);
  // Parallel or collinear segments never count as crossing.
  if (std::fabs(d) < 1e-9) return false;
  double ua = ((q2.x - q1.x) * (p1.y - q1.y) - (q2.y - q1.y) * (p1.x - q1.x)) / d;
  double ub = ((p2.x - p1.x) * (p1.y - q1.y) - (p2.y - p1.y) * (p1.x - q1.x)) / d;
  // Both parameters must lie strictly inside their segments, so meeting at an endpoint or a shared
  // corner is not a crossing.
  const double lo = 1e-9, hi = 0.999999999;
  if (!(ua > lo && ua < hi && ub > lo && ub < hi)) return false;
  if (at) *at = Point{p1.x + ua * (p2.x - p1.x), p1.y + ua * (p2.y - p1.y)};
  return true;
}

// Returns the first crossing found, scanning a's segments in order and, within each, b's.
std::optional<Point> polylinesCross(std::span<const Point> a, std::span<const Point> b) {
  for (size_t i = 0; i + 1 < a.size(); i++)
    for (size_t j = 0; j + 1 < b.size(); j++) {
      Point at;
      if (segmentsCross(a[i], a[i + 1], b[j], b[j + 1], &at)) return at;
    }
  return std::nullopt;
}

int countCrossings(std::span<const Point> a, std::span<const Point> b) {
  int n = 0;
  for (size_t i = 0; i + 1 < a.size(); i++)
    for (size_t j = 0; j + 1 < b.size(); j++)
      if (segmentsCross(a[i], a[i + 1], b[j], b[j + 1])) n++;
  return n;
}

double overlap1D(double a1, double a2, double b1, double b2) {
  double lo = std::max(std::min(a1, a2), std::min(b1, b2));
  double hi = std::min(std::max(a1, a2), std::max(b1, b2));
  return hi > lo ? hi - lo : 0;
}

// Only an axis-aligned p is compared, with q counting as on its line within 0.5; e.g. p
// (0,10)-(100,10) and q (50,10.3)-(150,10.3) share 50.
double collinearOverlap(Point p1, Point p2, Point q1, Point q2) {
  if (p1.y == p2.y) {
    if (std::fabs(q1.y - p1.y) <= 0.5 && std::fabs(q2.y - p1.y) <= 0.5) return overlap1D(p1.x, p2.x, q1.x, q2.x);
  } else if (p1.x == p2.x) {
    if (std::fabs(q1.x - p1.x) <= 0.5 && std::fabs(q2.x - p1.x) <= 0.5) return overlap1D(p1.y, p2.y, q1.y, q2.y);
  }
  return 0;
}

double sharedRun(std::span<const Point> a, std::span<const Point> b) {
  // Keeps the longest single shared stretch, not the sum of all stretches.
  double best = 0;
  for (size_t i = 0; i + 1 < a.size(); i++)
    for (size_t j = 0; j + 1 < b.size(); j++) best = std::max(best, collinearOverlap(a[i], a[i + 1], b[j], b[j + 1]));
  return best;
}

bool hugsBorder(Point a, Point b, const Rect& r) {
  if (a.y == b.y) {
    // A horizontal segment hugs when it lies within 8 of the top or bottom edge and overlaps the
    // rectangle's width; vertical segments are tested likewise against the left and right edges.
    bool near = std::fabs(a.y - r.Y) <= 8 || std::fabs(a.y - r.Bottom()) <= 8;
    return near && overlap1D(a.x, b.x, r.X, r.Right()) > 0;
  }
  if (a.x == b.x) {
    bool near = std::fabs(a.x - r.X) <= 8 || std::fabs(a.x - r.Right()) <= 8;
    return near && overlap1D(a.y, b.y, r.Y, r.Bottom()) > 0;
  }
  return false;
}

Point outward(std::string_view side) {
  if (side == "top") return {0, -1};
  if (side == "left") return {-1, 0};
  if (side == "right") return {1, 0};
  // Any side not named, including "bottom", points down.
  return {0, 1};
}

// t is the fraction along the side, left to right or top to bottom; unknown sides fall back to the
// bottom.
Point anchor(const Rect& r, std::string_view side, double t) {
  if (side == "top") return {r.X + r.W * t, r.Y};
  if (side == "left") return {r.X, r.Y + r.H * t};
  if (side == "right") return {r.X + r.W, r.Y + r.H * t};
  return {r.X + r.W * t, r.Y + r.H};
}

Point direction(Point a, Point b) {
  if (a.y == b.y && a.x != b.x) return {b.x > a.x ? 1.0 : -1.0, 0};
  if (a.x == b.x && a.y != b.y) return {0, b.y > a.y ? 1.0 : -1.0};
  // Diagonal or zero-length segments have no direction.
  return {0, 0};
}

double dist(Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Rounds to whole units, e.g. "[36,24 120×24]".
std::string rectText(const Rect& r) { return Sprintf("[%.0f,%.0f %.0f\u00d7%.0f]", r.X, r.Y, r.W, r.H); }
std::string pointText(Point p) { return Sprintf("(%.0f,%.0f)", p.x, p.y); }

}  // namespace qiv::diagram
