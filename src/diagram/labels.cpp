#include "diagram/labels.h"
#include "diagram/labels_internal.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
// The point lies on a horizontal segment of the route (the first one
// holding it).
bool alongHorizontal(std::span<const Point> pts, Point at) {
  for (size_t k = 0; k + 1 < pts.size(); k++) {
    Point a = pts[k], b = pts[k + 1];
    bool inX = std::min(a.x, b.x) - 1e-9 <= at.x && at.x <= std::max(a.x, b.x) + 1e-9;
    bool inY = std::min(a.y, b.y) - 1e-9 <= at.y && at.y <= std::max(a.y, b.y) + 1e-9;
    if (inX && inY) return a.y == b.y;
  }
  return true;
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

namespace {

// How much of the route shows before the label box first covers it and after
// it last does; the whole length both ways when the box misses the route.
std::pair<double, double> visibleEnds(std::span<const Point> pts, const Rect& r) {
  double total = routeLength(pts), walked = 0, first = -1, last = -1;
  for (size_t k = 0; k + 1 < pts.size(); k++) {
    Point a = pts[k], b = pts[k + 1];
    double l = dist(a, b);
    if (l > 0 && segmentCrossesRect(a, b, r)) {
      // The part of an axis-parallel segment inside the box's span.
      bool h = a.y == b.y;
      double s0 = h ? a.x : a.y, s1 = h ? b.x : b.y, lo = h ? r.X : r.Y, hi = h ? r.Right() : r.Bottom();
      double t0 = (lo - s0) / (s1 - s0), t1 = (hi - s0) / (s1 - s0);
      if (t0 > t1) std::swap(t0, t1);
      t0 = std::clamp(t0, 0.0, 1.0), t1 = std::clamp(t1, 0.0, 1.0);
      if (first < 0) first = walked + t0 * l;
      last = walked + t1 * l;
    }
    walked += l;
  }
  if (first < 0) return {total, total};
  return {first, total - last};
}

// A label box leaves too little of its own line to be seen going in and
// coming out (the arrowhead alone is 10 long).
constexpr double kVisibleLine = 20;
bool hidesOwnRoute(std::span<const Point> pts, const Rect& r) {
  auto [before, after] = visibleEnds(pts, r);
  return before < kVisibleLine || after < kVisibleLine;
}

}  // namespace

namespace {

// The boxes and paths a label's places can touch, or all of them.
struct nearby {
  std::vector<size_t> boxes, paths;
};
nearby around(const Scene& s, const Rect& region) {
  nearby n;
  for (size_t b = 0; b < s.Boxes.size(); b++)
    if (s.Boxes[b].R.Intersects(region)) n.boxes.push_back(b);
  for (size_t j = 0; j < s.Paths.size(); j++) {
    const Path& p = s.Paths[j];
    bool in = (!p.Label.empty() && p.LabelR.Intersects(region)) ||
              (!p.FromLabel.empty() && p.FromLabelR.Intersects(region)) ||
              (!p.ToLabel.empty() && p.ToLabelR.Intersects(region));
    for (size_t k = 0; k + 1 < p.Pts.size() && !in; k++) {
      Point a = p.Pts[k], b = p.Pts[k + 1];
      Rect seg{std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(a.x - b.x), std::fabs(a.y - b.y)};
      in = seg.X <= region.Right() && region.X <= seg.Right() && seg.Y <= region.Bottom() && region.Y <= seg.Bottom();
    }
    if (in) n.paths.push_back(j);
  }
  return n;
}
// Calls f with each index below count, or each of the listed ones.
template <typename F>
bool anyOf(const std::vector<size_t>* only, size_t count, F f) {
  if (only) {
    for (size_t k : *only)
      if (f(k)) return true;
    return false;
  }
  for (size_t k = 0; k < count; k++)
    if (f(k)) return true;
  return false;
}

bool clearAmong(const Scene& s, size_t i, const Rect& r, const nearby* n) {
  Rect m = r.Pad(4);
  // Off the canvas at the top or the left is cut off.
  if (m.X < 0 || m.Y < 0) return false;
  if (i < s.Paths.size() && hidesOwnRoute(s.Paths[i].Pts, r)) return false;
  for (const Frame& f : s.Frames) {
    if (!f.Label.empty() && frameLabelRect(f).Intersects(m)) return false;
    const Rect& fr = f.R;
    const Point c[4] = {{fr.X, fr.Y}, {fr.Right(), fr.Y}, {fr.Right(), fr.Bottom()}, {fr.X, fr.Bottom()}};
    for (int e = 0; e < 4; e++)
      if (segmentCrossesRect(c[e], c[(e + 1) % 4], m)) return false;
  }
  if (anyOf(n ? &n->boxes : nullptr, s.Boxes.size(), [&](size_t b) { return s.Boxes[b].R.Intersects(m); }))
    return false;
  return !anyOf(n ? &n->paths : nullptr, s.Paths.size(), [&](size_t j) {
    const Path& p = s.Paths[j];
    if (!p.FromLabel.empty() && p.FromLabelR.Intersects(m)) return true;
    if (!p.ToLabel.empty() && p.ToLabelR.Intersects(m)) return true;
    if (j == i) return false;
    if (!p.Label.empty() && p.LabelR.Intersects(m)) return true;
    for (size_t k = 0; k + 1 < p.Pts.size(); k++)
      if (segmentCrossesRect(p.Pts[k], p.Pts[k + 1], m)) return true;
    return false;
  });
}

double costAmong(const Scene& s, size_t i, const Rect& r, const nearby* n) {
  // A label cut off by the canvas edge or drawn on a frame's border or
  // caption reads as part of something else: worse than any number of
  // routes under it. Touching a box or another label comes next; a route
  // under the label or its own line hidden cost one each.
  constexpr double kSevere = 1000, kTouch = 100;
  Rect m = r.Pad(4);
  double cost = 0;
  if (m.X < 0 || m.Y < 0) cost += kSevere;
  for (const Frame& f : s.Frames) {
    if (!f.Label.empty() && frameLabelRect(f).Intersects(m)) cost += kSevere;
    const Rect& fr = f.R;
    const Point c[4] = {{fr.X, fr.Y}, {fr.Right(), fr.Y}, {fr.Right(), fr.Bottom()}, {fr.X, fr.Bottom()}};
    for (int e = 0; e < 4; e++)
      if (segmentCrossesRect(c[e], c[(e + 1) % 4], m)) {
        cost += kSevere;
        break;
      }
  }
  anyOf(n ? &n->boxes : nullptr, s.Boxes.size(), [&](size_t b) {
    if (s.Boxes[b].R.Intersects(m)) cost += kTouch;
    return false;
  });
  anyOf(n ? &n->paths : nullptr, s.Paths.size(), [&](size_t j) {
    const Path& p = s.Paths[j];
    if (!p.FromLabel.empty() && p.FromLabelR.Intersects(m)) cost += kTouch;
    if (!p.ToLabel.empty() && p.ToLabelR.Intersects(m)) cost += kTouch;
    if (j == i) return false;
    if (!p.Label.empty() && p.LabelR.Intersects(m)) cost += kTouch;
    for (size_t k = 0; k + 1 < p.Pts.size(); k++)
      if (segmentCrossesRect(p.Pts[k], p.Pts[k + 1], m)) {
        cost += 1;
        break;
      }
    return false;
  });
  if (i < s.Paths.size() && hidesOwnRoute(s.Paths[i].Pts, r)) cost += 1;
  return cost;
}

}  // namespace

bool labelClear(const Scene& s, size_t i, const Rect& r) { return clearAmong(s, i, r, nullptr); }
double labelFaultCost(const Scene& s, size_t i, const Rect& r) { return costAmong(s, i, r, nullptr); }

void placeLabels(Scene& s) {
  for (size_t i = 0; i < s.Paths.size(); i++) {
    Path& p = s.Paths[i];
    if (!p.labelFree || labelClear(s, i, p.LabelR)) continue;
    double total = routeLength(p.Pts), at = defaultLabelOffset(p.Pts);
    // Fractions k/n of the route, nearest the default point first, the
    // lower k first among equally near ones.
    auto orderOf = [&](int n) {
      std::vector<int> order;
      for (int k = 1; k < n; k++) order.push_back(k);
      std::stable_sort(order.begin(), order.end(),
                       [&](int a, int b) { return std::fabs(a * total / n - at) < std::fabs(b * total / n - at); });
      return order;
    };
    const std::vector<int> on = orderOf(20), beside = orderOf(80);
    // On the line first; then beside it, above or right of the point, and
    // last below or left of it, where a label on the line would hide it.
    // Beside the line the steps are finer: a label in a narrow gap between
    // a box and a frame has only a few units of room to fit in.
    // When no point is clear, the least faulty one seen is kept.
    // Every place tried lies within a label's size of the route.
    double x0 = p.Pts.empty() ? 0 : p.Pts[0].x, x1 = x0, y0 = p.Pts.empty() ? 0 : p.Pts[0].y, y1 = y0;
    for (Point q : p.Pts)
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    Rect reach = Rect{x0, y0, x1 - x0, y1 - y0}.Pad(p.LabelR.W + p.LabelR.H + 16);
    reach = Union(reach, p.LabelR.Pad(8));
    const nearby near = around(s, reach);
    bool placed = false;
    Rect least = p.LabelR;
    double leastCost = costAmong(s, i, p.LabelR, &near);
    for (int pass = 0; pass < 3 && !placed; pass++)
      for (int k : pass == 0 ? on : beside) {
        double n = pass == 0 ? 20.0 : 80.0;
        Point at = labelPoint(p.Pts, k / n);
        Rect r = labelRect(p.Label, at);
        if (pass > 0) {
          bool horizontal = alongHorizontal(p.Pts, at);
          double gap = 3, sign = pass == 1 ? 1 : -1;
          if (horizontal)
            r.Y = sign > 0 ? at.y - gap - r.H : at.y + gap;
          else
            r.X = sign > 0 ? at.x + gap : at.x - gap - r.W;
        }
        if (clearAmong(s, i, r, &near)) {
          p.LabelR = r;
          placed = true;
          break;
        }
        if (double c = costAmong(s, i, r, &near); c < leastCost) least = r, leastCost = c;
      }
    if (!placed) p.LabelR = least;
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
