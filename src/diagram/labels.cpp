#include "diagram/labels.h"

#include <algorithm>
#include <cmath>

namespace qiv::diagram {

double routeLength(std::span<const Point> pts) {
  double n = 0;
  for (size_t i = 0; i + 1 < pts.size(); i++) n += dist(pts[i], pts[i + 1]);
  return n;
}

namespace {
// Index of the first longest segment; pts has at least two points.
size_t longestSegment(std::span<const Point> pts) {
  size_t best = 0;
  double len = -1;
  for (size_t i = 0; i + 1 < pts.size(); i++) {
    double l = dist(pts[i], pts[i + 1]);
    if (l > len) len = l, best = i;
  }
  return best;
}
}  // namespace

Point labelPoint(std::span<const Point> pts, double t) {
  if (pts.empty()) return {};
  if (pts.size() == 1) return pts[0];
  if (t > 0) {
    double rest = t * routeLength(pts);
    for (size_t i = 0; i + 1 < pts.size(); i++) {
      double l = dist(pts[i], pts[i + 1]);
      bool last = i + 2 == pts.size();
      if (rest > l && !last) {
        rest -= l;
        continue;
      }
      if (l == 0) return pts[i];
      double f = rest / l;
      return Point{pts[i].x + (pts[i + 1].x - pts[i].x) * f, pts[i].y + (pts[i + 1].y - pts[i].y) * f};
    }
  }
  size_t k = longestSegment(pts);
  return Point{(pts[k].x + pts[k + 1].x) / 2, (pts[k].y + pts[k + 1].y) / 2};
}

double defaultLabelOffset(std::span<const Point> pts) {
  if (pts.size() < 2) return 0;
  size_t k = longestSegment(pts);
  double before = 0;
  for (size_t i = 0; i < k; i++) before += dist(pts[i], pts[i + 1]);
  return before + dist(pts[k], pts[k + 1]) / 2;
}

bool labelClear(const Scene& s, size_t i, const Rect& r) {
  Rect m = r.Pad(4);
  for (const Box& b : s.Boxes)
    if (b.R.Intersects(m)) return false;
  for (const Path& p : s.Paths) {
    if (!p.FromLabel.empty() && p.FromLabelR.Intersects(m)) return false;
    if (!p.ToLabel.empty() && p.ToLabelR.Intersects(m)) return false;
  }
  for (size_t j = 0; j < s.Paths.size(); j++) {
    if (j == i) continue;
    const Path& p = s.Paths[j];
    if (!p.Label.empty() && p.LabelR.Intersects(m)) return false;
    for (size_t k = 0; k + 1 < p.Pts.size(); k++)
      if (segmentCrossesRect(p.Pts[k], p.Pts[k + 1], m)) return false;
  }
  return true;
}

void placeLabels(Scene& s) {
  for (size_t i = 0; i < s.Paths.size(); i++) {
    Path& p = s.Paths[i];
    if (!p.labelFree || labelClear(s, i, p.LabelR)) continue;
    double total = routeLength(p.Pts), at = defaultLabelOffset(p.Pts);
    int order[19];
    for (int k = 1; k <= 19; k++) order[k - 1] = k;
    std::stable_sort(order, order + 19,
                     [&](int a, int b) { return std::fabs(a * total / 20 - at) < std::fabs(b * total / 20 - at); });
    for (int k : order) {
      Rect r = labelRect(p.Label, labelPoint(p.Pts, k / 20.0));
      if (labelClear(s, i, r)) {
        p.LabelR = r;
        break;
      }
    }
  }
}

Rect endLabel(std::string_view text, Point at, std::string_view side) {
  double w = textWidth(text, 11) + 12;
  Point o = outward(side);
  double rx = at.x + (6 + w / 2) * o.x, ry = at.y + 15 * o.y;
  double cx, cy;
  if (side == "left" || side == "right") {
    cx = rx, cy = ry - 11;
  } else {
    cx = rx + 2 + w / 2, cy = ry;
  }
  return Rect{cx - w / 2, cy - 9, w, 18};
}

}  // namespace qiv::diagram
