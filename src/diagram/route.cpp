#include "diagram/route.h"
#include "diagram/route_internal.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "base/strfmt.h"
#include "diagram/labels.h"

namespace qiv::diagram {
namespace {

constexpr double kStub = 24;
// How far round its two ends a search first looks.
constexpr double kWindow = 160;
const char* const kSides[4] = {"left", "right", "top", "bottom"};

bool horizontalSide(std::string_view s) { return s == "left" || s == "right"; }

Point add(Point a, Point b, double k) { return Point{a.x + b.x * k, a.y + b.y * k}; }

}  // namespace

// ---- initial routes ----------------------------------------------------------

std::pair<std::string, std::string> pickSides(const Rect& a, const Rect& b, const std::string& fs,
                                              const std::string& ts) {
  double dx = b.CX() - a.CX(), dy = b.CY() - a.CY();
  bool horizontal = std::fabs(dx) >= std::fabs(dy);
  std::string f, t;
  if (horizontal) {
    f = dx >= 0 ? "right" : "left";
    t = dx >= 0 ? "left" : "right";
  } else {
    f = dy >= 0 ? "bottom" : "top";
    t = dy >= 0 ? "top" : "bottom";
  }
  return {fs.empty() ? f : fs, ts.empty() ? t : ts};
}

std::vector<Point> simplify(std::span<const Point> pts) {
  std::vector<Point> out;
  out.reserve(pts.size());
  auto between = [](double m, double a, double b) { return std::min(a, b) <= m && m <= std::max(a, b); };
  for (Point p : pts) {
    if (!out.empty() && out.back() == p) continue;
    if (out.size() >= 2) {
      Point a = out[out.size() - 2], b = out.back();
      bool sameLine = (a.x == b.x && b.x == p.x) || (a.y == b.y && b.y == p.y);
      if (sameLine && between(b.x, a.x, p.x) && between(b.y, a.y, p.y)) {
        out.back() = p;
        continue;
      }
    }
    out.push_back(p);
  }
  return out;
}

std::vector<Point> polyline(Point start, std::string_view fs, Point end, std::string_view ts,
                            std::span<const Point> via) {
  Point p1 = add(start, outward(fs), kStub), p2 = add(end, outward(ts), kStub);
  std::vector<Point> pts{start, p1};
  bool fh = horizontalSide(fs), th = horizontalSide(ts);
  if (via.empty()) {
    if (fh && th) {
      double mx = (p1.x + p2.x) / 2;
      pts.push_back({mx, p1.y});
      pts.push_back({mx, p2.y});
    } else if (fh) {
      pts.push_back({p2.x, p1.y});
    } else if (!th) {
      double my = (p1.y + p2.y) / 2;
      pts.push_back({p1.x, my});
      pts.push_back({p2.x, my});
    } else {
      pts.push_back({p1.x, p2.y});
    }
  } else {
    Point cur = p1;
    bool lastH = fh;
    for (Point v : via) {
      if (v.x != cur.x && v.y != cur.y) {
        if (lastH) {
          pts.push_back({v.x, cur.y});
          lastH = false;
        } else {
          pts.push_back({cur.x, v.y});
          lastH = true;
        }
        pts.push_back(v);
      } else {
        pts.push_back(v);
        lastH = v.y == cur.y;
      }
      cur = v;
    }
    if (th != lastH) {
      pts.push_back(lastH ? Point{p2.x, cur.y} : Point{cur.x, p2.y});
    } else {
      pts.push_back(lastH ? Point{cur.x, p2.y} : Point{p2.x, cur.y});
    }
  }
  pts.push_back(p2);
  pts.push_back(end);
  return simplify(pts);
}

std::vector<Path> routeAll(const std::vector<routeRequest>& reqs, const std::map<std::string, Rect>& ends) {
  auto rectOf = [&](const std::string& id) {
    auto it = ends.find(id);
    return it == ends.end() ? Rect{} : it->second;
  };
  size_t n = reqs.size();
  std::vector<std::string> fs(n), ts(n);
  for (size_t i = 0; i < n; i++)
    std::tie(fs[i], ts[i]) = pickSides(rectOf(reqs[i].from), rectOf(reqs[i].to), reqs[i].fromSide, reqs[i].toSide);

  struct port {
    double key;
    size_t req;
    bool isEnd;
  };
  // Groups by (end id, side), in order of first use.
  std::map<std::pair<std::string, std::string>, std::vector<port>> groups;
  for (size_t i = 0; i < n; i++) {
    const routeRequest& q = reqs[i];
    Point toward = q.via.empty() ? Point{rectOf(q.to).CX(), rectOf(q.to).CY()} : q.via.front();
    groups[{q.from, fs[i]}].push_back(port{horizontalSide(fs[i]) ? toward.y : toward.x, i, false});
    Point back = q.via.empty() ? Point{rectOf(q.from).CX(), rectOf(q.from).CY()} : q.via.back();
    groups[{q.to, ts[i]}].push_back(port{horizontalSide(ts[i]) ? back.y : back.x, i, true});
  }
  std::vector<double> ft(n, 0.5), tt(n, 0.5);
  for (auto& [key, ports] : groups) {
    std::stable_sort(ports.begin(), ports.end(), [](const port& a, const port& b) { return a.key < b.key; });
    for (size_t k = 0; k < ports.size(); k++) {
      double t = static_cast<double>(k + 1) / static_cast<double>(ports.size() + 1);
      (ports[k].isEnd ? tt : ft)[ports[k].req] = t;
    }
  }

  std::vector<Path> out;
  out.reserve(n);
  for (size_t i = 0; i < n; i++) {
    const routeRequest& q = reqs[i];
    Point start = anchor(rectOf(q.from), fs[i], ft[i]);
    Point end = anchor(rectOf(q.to), ts[i], tt[i]);
    // Facing faces where one end is the only port on its face: that end
    // lines up with the other when the other's point lies along its face,
    // so the route is straight instead of a small dogleg at an arrowhead.
    Point o = outward(fs[i]);
    double ahead = (end.x - start.x) * o.x + (end.y - start.y) * o.y;
    if (q.via.empty() && o == Point{-outward(ts[i]).x, -outward(ts[i]).y} && ahead >= 2 * kStub) {
      bool h = horizontalSide(fs[i]);  // left/right faces run along y
      auto along = [h](Point p) { return h ? p.y : p.x; };
      auto within = [h](const Rect& r, double v) {
        return h ? r.Y + 8 <= v && v <= r.Bottom() - 8 : r.X + 8 <= v && v <= r.Right() - 8;
      };
      auto set = [h](Point& p, double v) { (h ? p.y : p.x) = v; };
      bool fromAlone = groups[{q.from, fs[i]}].size() == 1, toAlone = groups[{q.to, ts[i]}].size() == 1;
      if (fromAlone && within(rectOf(q.from), along(end)))
        set(start, along(end));
      else if (toAlone && within(rectOf(q.to), along(start)))
        set(end, along(start));
    }
    Path p;
    p.ID = q.id, p.From = q.from, p.To = q.to, p.Kind = q.kind;
    p.Pts = polyline(start, fs[i], end, ts[i], q.via);
    p.Label = q.label;
    p.Arrow = q.arrow, p.Dashed = q.dashed, p.Back = q.back;
    p.fromSide = fs[i], p.toSide = ts[i];
    p.free = q.via.empty() && !q.preset;
    p.preset = q.via.empty() && q.preset;
    p.fromPinned = !q.fromSide.empty();
    p.toPinned = !q.toSide.empty();
    p.labelAt = q.labelAt;
    if (!q.label.empty()) {
      p.LabelR = labelRect(q.label, labelPoint(p.Pts, q.labelAt));
      p.labelFree = q.labelAt == 0;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// ---- faults and shape ----------------------------------------------------------

bool faults::operator<(const faults& o) const {
  if (through != o.through) return through < o.through;
  if (crossings != o.crossings) return crossings < o.crossings;
  if (overlap != o.overlap) return overlap < o.overlap;
  return border < o.border;
}

faults routeFaults(std::span<const Point> pts, const std::string& from, const std::string& to, const Scene& s,
                   std::span<const Path> placed, std::span<const Path> ahead) {
  faults f;
  // A box or label clear of the route's bounding box cannot be crossed.
  Rect span;
  if (!pts.empty()) {
    double x0 = pts[0].x, x1 = x0, y0 = pts[0].y, y1 = y0;
    for (Point q : pts) x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    span = Rect{x0, y0, x1 - x0, y1 - y0};
  }
  auto clear = [&span](const Rect& r) {
    return r.X >= span.Right() || span.X >= r.Right() || r.Y >= span.Bottom() || span.Y >= r.Bottom();
  };
  for (const Box& b : s.Boxes) {
    if (clear(b.R) || b.ID == from || b.ID == to) continue;
    for (size_t k = 0; k + 1 < pts.size(); k++)
      if (segmentCrossesRect(pts[k], pts[k + 1], b.R)) {
        f.through++;
        break;
      }
  }
  for (const Path& p : placed) {
    f.crossings += countCrossings(pts, p.Pts);
    if (!p.Label.empty() && !clear(p.LabelR.Pad(4))) {
      Rect m = p.LabelR.Pad(4);
      for (size_t k = 0; k + 1 < pts.size(); k++)
        if (segmentCrossesRect(pts[k], pts[k + 1], m)) {
          f.crossings++;
          break;
        }
    }
  }
  for (const Path& p : ahead) {
    if (p.Label.empty() || clear(p.LabelR.Pad(4))) continue;
    Rect m = p.LabelR.Pad(4);
    for (size_t k = 0; k + 1 < pts.size(); k++)
      if (segmentCrossesRect(pts[k], pts[k + 1], m)) {
        f.crossings++;
        break;
      }
  }
  for (const Path& p : placed) {
    double run = sharedRun(pts, p.Pts);
    if (run >= 8) f.overlap += run;
  }
  // Every frame's border and caption: boundaries, lanes and phases alike.
  for (const Frame& fr : s.Frames) {
    bool caption = !fr.Label.empty();
    Rect c = caption ? frameLabelRect(fr) : Rect{};
    for (size_t k = 0; k + 1 < pts.size(); k++) {
      if (hugsBorder(pts[k], pts[k + 1], fr.R)) f.border++;
      if (caption && segmentCrossesRect(pts[k], pts[k + 1], c)) f.border++;
    }
  }
  return f;
}

std::string shapeFault(std::span<const Point> pts, std::string_view fs, std::string_view ts, const std::string& from,
                       const std::string& to, const Scene& s) {
  if (pts.size() < 2) return "fewer than two points";
  size_t n = pts.size() - 1;  // segments
  for (size_t k = 0; k < n; k++) {
    Point d = direction(pts[k], pts[k + 1]);
    if (d.x == 0 && d.y == 0)
      return "segment " + pointText(pts[k]) + "\u2192" + pointText(pts[k + 1]) + " is not horizontal or vertical";
  }
  if (!(direction(pts[0], pts[1]) == outward(fs)) || dist(pts[0], pts[1]) < kStub)
    return "first segment does not leave " + std::string(fs) + " for a full stub";
  Point in = outward(ts);
  in = Point{-in.x, -in.y};
  if (!(direction(pts[n - 1], pts[n]) == in) || dist(pts[n - 1], pts[n]) < kStub)
    return "last segment does not arrive at " + std::string(ts) + " for a full stub";
  for (size_t k = 1; k + 1 < n; k++)
    if (dist(pts[k], pts[k + 1]) < 16)
      return "middle segment " + pointText(pts[k]) + "\u2192" + pointText(pts[k + 1]) + " is shorter than 16";
  // Boxes clear of the route's bounding box are passed over at once.
  double x0 = pts[0].x, x1 = x0, y0 = pts[0].y, y1 = y0;
  for (Point q : pts) x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  for (size_t k = 0; k < n; k++)
    for (const Box& b : s.Boxes) {
      if (b.R.X >= x1 || x0 >= b.R.Right() || b.R.Y >= y1 || y0 >= b.R.Bottom()) continue;
      if (segmentCrossesRect(pts[k], pts[k + 1], b.R) && b.ID != from && b.ID != to) return "crosses box " + b.ID;
    }
  for (size_t k = 0; k < n; k++)
    for (const Frame& f : s.Frames) {
      if (hugsBorder(pts[k], pts[k + 1], f.R)) return "runs along the border of " + f.ID;
      if (!f.Label.empty() && segmentCrossesRect(pts[k], pts[k + 1], frameLabelRect(f)))
        return "crosses the caption of " + f.ID;
    }
  return "";
}

// ---- search --------------------------------------------------------------------

std::vector<double> gridLines(std::vector<double> values, const std::vector<double>& must) {
  std::vector<std::pair<double, bool>> all;
  all.reserve(values.size() + must.size());
  for (double v : values) all.push_back({v, false});
  for (double v : must) all.push_back({v, true});
  std::sort(all.begin(), all.end());
  std::vector<double> out;
  bool keptMust = false;
  double prev = 0;
  for (size_t i = 0; i < all.size(); i++) {
    auto [v, m] = all[i];
    if (i == 0 || !(v - prev < 0.5)) {
      out.push_back(v);
      keptMust = m;
    } else if (m && !keptMust) {
      out.back() = v;
      keptMust = true;
    }
    prev = v;
  }
  return out;
}

bool blocked(Point a, Point b, std::span<const Rect> walls, std::span<const Rect> borders) {
  for (const Rect& w : walls)
    if (segmentCrossesRect(a, b, w)) return true;
  for (const Rect& r : borders)
    if (hugsBorder(a, b, r)) return true;
  return false;
}

namespace {

// What the segment a->b costs against the placed routes.
searchCost segmentCost(std::span<const Path> placed, Point a, Point b) {
  searchCost c;
  const Point seg[2] = {a, b};
  for (const Path& p : placed) {
    c.crossings += countCrossings(seg, p.Pts);
    if (!p.Label.empty() && segmentCrossesRect(a, b, p.LabelR.Pad(4))) c.crossings++;
  }
  for (const Path& p : placed) c.overlap += sharedRun(seg, p.Pts);
  c.length = dist(a, b);
  return c;
}

// The walls, borders and placed routes of one search, indexed per grid line
// so that a step along a line only looks at what lies on that line. Blocking,
// label masks and shared runs give the answers of the plain predicates
// above. A crossing is counted where a placed segment meets the line,
// strictly between the step's ends: segmentsCross without its 1e-9 margin
// on the step, which only differs for points a billionth of a step apart.
// The route a search returns is checked with the plain predicates anyway.
class searchGrid {
 public:
  searchGrid(std::vector<double> xs, std::vector<double> ys, std::span<const Rect> walls, std::span<const Rect> borders,
             std::span<const Path> placed)
      : xs_(std::move(xs)), ys_(std::move(ys)), placed_(placed) {
    nx_ = xs_.size(), ny_ = ys_.size();
    hBlocked_.assign(ny_ * (nx_ ? nx_ - 1 : 0), 0);
    vBlocked_.assign(nx_ * (ny_ ? ny_ - 1 : 0), 0);
    markBlocked(walls, borders);
    indexPlaced();
  }

  size_t nx() const { return nx_; }
  size_t ny() const { return ny_; }
  double x(size_t i) const { return xs_[i]; }
  double y(size_t i) const { return ys_[i]; }
  const std::vector<double>& xs() const { return xs_; }
  const std::vector<double>& ys() const { return ys_; }

  // The unit step from (ix, iy) to the next line along an axis is blocked.
  bool hStepBlocked(size_t ix, size_t iy) const { return hBlocked_[iy * (nx_ - 1) + ix] != 0; }
  bool vStepBlocked(size_t ix, size_t iy) const { return vBlocked_[ix * (ny_ - 1) + iy] != 0; }

 private:
  // A placed segment that passes through the line at `pos`, strictly
  // between its own ends.
  struct crossCand {
    double pos;
  };
  // A label mask met by the line: a step crosses it when it overlaps the
  // open stretch lo..hi of the mask's interior (shrunk as segmentCrossesRect
  // shrinks it).
  struct labelCand {
    double lo, hi;
  };
  struct runCand {
    size_t path;
    Point p, q;
  };
  struct lineIndex {
    std::vector<crossCand> cross;  // sorted by pos
    std::vector<labelCand> labels;
    std::vector<runCand> runs;
  };

 public:
  // The cost of steps that all start at one point and run along one line in
  // one direction, for targets met in walk order: crossings are counted by
  // advancing over the crossing points sorted along the line, so a whole
  // walk costs one pass over them.
  class walker {
   public:
    walker(const searchGrid& g, bool horizontal, size_t line, Point here, bool forward)
        : li_(horizontal ? g.hLines_[line] : g.vLines_[line]), horizontal_(horizontal), forward_(forward), here_(here) {
      double h = along(here);
      if (forward) {
        next_ = static_cast<size_t>(std::upper_bound(li_.cross.begin(), li_.cross.end(), h,
                                                     [](double v, const crossCand& c) { return v < c.pos; }) -
                                    li_.cross.begin());
      } else {
        next_ = static_cast<size_t>(std::lower_bound(li_.cross.begin(), li_.cross.end(), h,
                                                     [](const crossCand& c, double v) { return c.pos < v; }) -
                                    li_.cross.begin());
      }
    }

    // segmentCost (placed, here, target); targets must come in walk order.
    searchCost to(Point target) {
      double t = along(target), h = along(here_);
      if (forward_) {
        while (next_ < li_.cross.size() && li_.cross[next_].pos < t) next_++, crossed_++;
      } else {
        while (next_ > 0 && li_.cross[next_ - 1].pos > t) next_--, crossed_++;
      }
      searchCost c;
      c.crossings = crossed_;
      double lo = std::min(h, t), hi = std::max(h, t);
      for (const labelCand& lc : li_.labels)
        if (std::max(lo, lc.lo) < std::min(hi, lc.hi)) c.crossings++;
      size_t k = 0;
      while (k < li_.runs.size()) {
        size_t path = li_.runs[k].path;
        double best = 0;
        for (; k < li_.runs.size() && li_.runs[k].path == path; k++)
          best = std::max(best, collinearOverlap(here_, target, li_.runs[k].p, li_.runs[k].q));
        c.overlap += best;
      }
      c.length = hi - lo;
      return c;
    }

   private:
    double along(Point p) const { return horizontal_ ? p.x : p.y; }
    const lineIndex& li_;
    bool horizontal_, forward_;
    Point here_;
    size_t next_ = 0;
    int crossed_ = 0;
  };

 private:
  // Unit steps are blocked exactly when a longer step over them would be:
  // crossing a wall's interior or running along a border over a stretch is
  // a property of the stretch, so a walk stops at its first blocked step.
  // Each wall and border visits only the lines that pass through or near it.
  void markBlocked(std::span<const Rect> walls, std::span<const Rect> borders) {
    // Marks the unit steps of line `line` (horizontal lines when h) that
    // overlap lo..hi along it and fail `test`.
    auto mark = [&](bool h, size_t line, double lo, double hi, auto test) {
      const std::vector<double>& along = h ? xs_ : ys_;
      size_t n = along.size();
      if (n < 2) return;
      double at = h ? ys_[line] : xs_[line];
      std::vector<uint8_t>& blocked = h ? hBlocked_ : vBlocked_;
      size_t from = first(along, lo);
      from = from > 0 ? from - 1 : 0;
      for (size_t k = from; k + 1 < n && along[k] <= hi; k++) {
        uint8_t& b = blocked[line * (n - 1) + k];
        if (b) continue;
        Point a = h ? Point{along[k], at} : Point{at, along[k]};
        Point c = h ? Point{along[k + 1], at} : Point{at, along[k + 1]};
        if (test(a, c)) b = 1;
      }
    };
    for (const Rect& w : walls) {
      auto crosses = [&w](Point a, Point b) { return segmentCrossesRect(a, b, w); };
      for (size_t iy = first(ys_, w.Y); iy < ny_ && ys_[iy] <= w.Bottom(); iy++)
        mark(true, iy, w.X, w.Right(), crosses);
      for (size_t ix = first(xs_, w.X); ix < nx_ && xs_[ix] <= w.Right(); ix++)
        mark(false, ix, w.Y, w.Bottom(), crosses);
    }
    for (const Rect& r : borders) {
      auto hugs = [&r](Point a, Point b) { return hugsBorder(a, b, r); };
      for (double edge : {r.Y, r.Bottom()})
        for (size_t iy = first(ys_, edge - 8); iy < ny_ && ys_[iy] <= edge + 8; iy++)
          mark(true, iy, r.X, r.Right(), hugs);
      for (double edge : {r.X, r.Right()})
        for (size_t ix = first(xs_, edge - 8); ix < nx_ && xs_[ix] <= edge + 8; ix++)
          mark(false, ix, r.Y, r.Bottom(), hugs);
    }
  }

  void indexPlaced() {
    hLines_.resize(ny_);
    vLines_.resize(nx_);
    for (size_t pi = 0; pi < placed_.size(); pi++) {
      const Path& p = placed_[pi];
      for (size_t k = 0; k + 1 < p.Pts.size(); k++) {
        Point a = p.Pts[k], b = p.Pts[k + 1];
        double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x), y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
        // A horizontal search step can cross only a placed segment that is
        // not horizontal and spans its line; likewise for vertical steps.
        if (a.y != b.y) addCross(hLines_, ys_, y0, y1, a, b, true);
        if (a.x != b.x) addCross(vLines_, xs_, x0, x1, a, b, false);
        addRuns(hLines_, ys_, a.y, b.y, pi, a, b);
        addRuns(vLines_, xs_, a.x, b.x, pi, a, b);
      }
      if (!p.Label.empty()) {
        Rect m = p.LabelR.Pad(4).Pad(-0.01);
        if (!(m.W > 0) || !(m.H > 0)) continue;
        for (size_t iy = first(ys_, m.Y); iy < ny_ && ys_[iy] <= m.Bottom(); iy++)
          hLines_[iy].labels.push_back(labelCand{m.X, m.Right()});
        for (size_t ix = first(xs_, m.X); ix < nx_ && xs_[ix] <= m.Right(); ix++)
          vLines_[ix].labels.push_back(labelCand{m.Y, m.Bottom()});
      }
    }
    for (lineIndex& li : hLines_) sortCross(li);
    for (lineIndex& li : vLines_) sortCross(li);
  }

  static size_t first(const std::vector<double>& lines, double v) {
    return static_cast<size_t>(std::lower_bound(lines.begin(), lines.end(), v) - lines.begin());
  }
  // Where segment a-b passes through each line it spans strictly.
  static void addCross(std::vector<lineIndex>& lines, const std::vector<double>& at, double s0, double s1, Point a,
                       Point b, bool horizontalLines) {
    for (size_t i = first(at, s0); i < at.size() && at[i] <= s1; i++) {
      double v = at[i];
      double u = horizontalLines ? (v - a.y) / (b.y - a.y) : (v - a.x) / (b.x - a.x);
      if (!(u > 1e-9 && u < 0.999999999)) continue;
      double pos = horizontalLines ? a.x + u * (b.x - a.x) : a.y + u * (b.y - a.y);
      if (horizontalLines && a.x == b.x) pos = a.x;
      if (!horizontalLines && a.y == b.y) pos = a.y;
      lines[i].cross.push_back(crossCand{pos});
    }
  }
  static void addRuns(std::vector<lineIndex>& lines, const std::vector<double>& at, double c0, double c1, size_t path,
                      Point a, Point b) {
    double lo = std::max(c0, c1) - 0.5, hi = std::min(c0, c1) + 0.5;
    for (size_t i = first(at, lo - 1e-9); i < at.size() && at[i] <= hi + 1e-9; i++)
      lines[i].runs.push_back(runCand{path, a, b});
  }
  static void sortCross(lineIndex& li) {
    std::sort(li.cross.begin(), li.cross.end(), [](const crossCand& a, const crossCand& b) { return a.pos < b.pos; });
  }

  std::vector<double> xs_, ys_;
  size_t nx_ = 0, ny_ = 0;
  std::span<const Path> placed_;
  std::vector<uint8_t> hBlocked_, vBlocked_;
  std::vector<lineIndex> hLines_, vLines_;
};

struct stubEnd {
  std::string side;
  Point anchor, at;
  int dir = 0;  // outward direction index
};

// Directions in the order the search tries them: right, left, down, up.
constexpr int kDX[4] = {1, -1, 0, 0};
constexpr int kDY[4] = {0, 0, 1, -1};
int dirOf(Point v) {
  if (v.x > 0) return 0;
  if (v.x < 0) return 1;
  if (v.y > 0) return 2;
  return 3;
}
bool perpendicular(int a, int b) { return (a < 2) != (b < 2); }
int reverse(int d) { return d ^ 1; }

struct searchItem {
  searchCost cost;
  uint64_t seq;
  size_t key;
};
// Least cost first; equal costs leave in the order they were queued.
struct later {
  bool operator()(const searchItem& a, const searchItem& b) const {
    if (a.cost.less(b.cost)) return false;
    if (b.cost.less(a.cost)) return true;
    return a.seq > b.seq;
  }
};

// Closed rectangles that touch or overlap.
bool touches(const Rect& a, const Rect& b) {
  return a.X <= b.Right() && b.X <= a.Right() && a.Y <= b.Bottom() && b.Y <= a.Bottom();
}

// The search over the lines inside window (the whole scene when null): only
// the walls, borders and placed routes that reach into it can bear on a
// route made of its lines.
foundRoute findRouteWithin(const routeEnd& a, const routeEnd& b, const portFunc& port, const Scene& s,
                           std::span<const Path> allPlaced, std::span<const Path> ahead, const Rect* window) {
  foundRoute res;
  std::vector<Rect> walls, borders;
  auto near = [&](const Rect& r) { return !window || touches(r, *window); };
  auto addWall = [&](const Rect& r) {
    if (near(r)) walls.push_back(r);
  };
  for (const Box& bx : s.Boxes) addWall(bx.R);
  for (const Rect& r : titleRects(s)) addWall(r);
  for (const Frame& f : s.Frames)
    if (!f.Label.empty()) addWall(frameLabelRect(f));
  for (const Frame& f : s.Frames)
    if (near(f.R.Pad(8))) borders.push_back(f.R);
  std::vector<Path> nearby;
  if (window) {
    for (const Path& p : allPlaced) {
      bool in = false;
      for (size_t k = 0; k + 1 < p.Pts.size() && !in; k++) {
        Point u = p.Pts[k], v = p.Pts[k + 1];
        Rect seg{std::min(u.x, v.x), std::min(u.y, v.y), std::fabs(u.x - v.x), std::fabs(u.y - v.y)};
        in = touches(seg, *window);
      }
      if (!in && !p.Label.empty()) in = touches(p.LabelR.Pad(4), *window);
      if (in) nearby.push_back(p);
    }
  }
  if (!ahead.empty()) {
    if (!window) nearby.assign(allPlaced.begin(), allPlaced.end());
    for (const Path& p : ahead)
      if (!p.Label.empty() && (!window || touches(p.LabelR.Pad(4), *window))) nearby.push_back(p);
  }
  std::span<const Path> placed = window || !ahead.empty() ? std::span<const Path>(nearby) : allPlaced;

  auto stubsOf = [&](const routeEnd& e) {
    std::vector<stubEnd> out;
    std::vector<std::string> tries;
    if (!e.side.empty())
      tries.push_back(e.side);
    else
      tries.assign(std::begin(kSides), std::end(kSides));
    for (const std::string& side : tries) {
      Point an = port(e, side);
      Point o = outward(side);
      Point at = add(an, o, kStub);
      if (!blocked(an, at, walls, borders)) out.push_back(stubEnd{side, an, at, dirOf(o)});
    }
    return out;
  };
  std::vector<stubEnd> starts = stubsOf(a), ends = stubsOf(b);
  if (starts.empty() || ends.empty()) return res;

  std::vector<double> xv, yv, mx, my;
  for (const Rect& w : walls) {
    xv.push_back(w.X - 24), xv.push_back(w.Right() + 24);
    yv.push_back(w.Y - 24), yv.push_back(w.Bottom() + 24);
  }
  for (const Rect& r : borders) {
    for (double v : {r.X - 12, r.X + 12, r.Right() - 12, r.Right() + 12}) xv.push_back(v);
    for (double v : {r.Y - 12, r.Y + 12, r.Bottom() - 12, r.Bottom() + 12}) yv.push_back(v);
  }
  // Lines nearer the canvas edge than a stub would put routes and their
  // labels on the edge (the title's top line is at y = 0).
  std::erase_if(xv, [&](double v) { return v < kStub || (window && (v < window->X || v > window->Right())); });
  std::erase_if(yv, [&](double v) { return v < kStub || (window && (v < window->Y || v > window->Bottom())); });
  for (const auto* list : {&starts, &ends})
    for (const stubEnd& st : *list) mx.push_back(st.at.x), my.push_back(st.at.y);
  // Both axes take every stub's point, so a stub's line exists on each.
  searchGrid g(gridLines(std::move(xv), mx), gridLines(std::move(yv), my), walls, borders, placed);
  size_t nx = g.nx(), ny = g.ny();
  if (nx == 0 || ny == 0) return res;
  // Two stubs whose points lie closer than half a unit share one grid line;
  // each is put on exactly that line, or its first segment would start on a
  // line it does not leave from. Along the face the anchor moves with it;
  // outward the stub may only grow, so it takes the first line at or
  // beyond its point.
  auto snap = [&](stubEnd& st) {
    auto merged = [](const std::vector<double>& lines, double v) {
      auto it = std::upper_bound(lines.begin(), lines.end(), v);
      return it == lines.begin() ? lines.front() : *(it - 1);
    };
    auto beyond = [&](const std::vector<double>& lines, double v, bool up) {
      if (!up) return merged(lines, v);
      auto it = std::lower_bound(lines.begin(), lines.end(), v);
      return it == lines.end() ? lines.back() : *it;
    };
    Point o = outward(st.side);
    if (o.x != 0) {
      double y = merged(g.ys(), st.at.y);
      st.anchor.y = y, st.at.y = y;
      st.at.x = beyond(g.xs(), st.at.x, o.x > 0);
    } else {
      double x = merged(g.xs(), st.at.x);
      st.anchor.x = x, st.at.x = x;
      st.at.y = beyond(g.ys(), st.at.y, o.y > 0);
    }
    return !blocked(st.anchor, st.at, walls, borders);
  };
  for (auto* list : {&starts, &ends}) {
    std::vector<stubEnd> kept;
    for (stubEnd& st : *list)
      if (snap(st)) kept.push_back(st);
    *list = std::move(kept);
  }
  if (starts.empty() || ends.empty()) return res;

  size_t nstates = 4 * nx * ny;
  // The per-state tables keep their memory from one search to the next.
  static thread_local std::vector<searchCost> best;
  static thread_local std::vector<uint8_t> reached, done;
  static thread_local std::vector<int64_t> pred;
  static thread_local std::vector<int> stubOf;
  static thread_local std::vector<searchItem> heap;
  best.assign(nstates, searchCost{});
  reached.assign(nstates, 0);
  done.assign(nstates, 0);
  pred.assign(nstates, -1);
  stubOf.assign(nstates, -1);
  heap.clear();
  uint64_t seq = 0;
  auto keyOf = [&](size_t ix, size_t iy, int d) { return static_cast<size_t>(d) + 4 * (ix + iy * nx); };
  // A lower bound on what is still to pay from a state to the nearest end:
  // no crossing or shared run, the bends no route can do without, and the
  // Manhattan distance. A turn costs one bend and the bound drops by at most
  // one; a step costs its length and the distance drops by at most that, so
  // the bound never overestimates along any move, and ordering the queue by
  // cost plus bound (A*) settles each state at its cheapest cost as before.
  auto bound = [&](size_t key) {
    int d = static_cast<int>(key % 4);
    size_t cell = key / 4;
    Point p{g.x(cell % nx), g.y(cell / nx)};
    searchCost h{0, 0, 0, 0};
    bool first = true;
    for (const stubEnd& st : ends) {
      int in = reverse(st.dir);
      double dx = st.at.x - p.x, dy = st.at.y - p.y;
      int bends;
      if (d == in) {
        bool ahead = (d == 0 && dy == 0 && dx >= 0) || (d == 1 && dy == 0 && dx <= 0) ||
                     (d == 2 && dx == 0 && dy >= 0) || (d == 3 && dx == 0 && dy <= 0);
        bends = ahead ? 0 : 2;
      } else {
        bends = perpendicular(d, in) ? 1 : 2;
      }
      searchCost c{0, 0, bends, std::fabs(dx) + std::fabs(dy)};
      if (first || c.less(h)) h = c, first = false;
    }
    return h;
  };
  auto relax = [&](size_t key, const searchCost& c, int64_t from, int stub) {
    if (reached[key] && !c.less(best[key])) return;
    reached[key] = 1;
    best[key] = c;
    pred[key] = from;
    stubOf[key] = stub;
    heap.push_back(searchItem{c.plus(bound(key)), seq++, key});
    std::push_heap(heap.begin(), heap.end(), later{});
  };

  for (size_t k = 0; k < starts.size(); k++) {
    const stubEnd& st = starts[k];
    size_t ix = static_cast<size_t>(std::lower_bound(g.xs().begin(), g.xs().end(), st.at.x) - g.xs().begin());
    size_t iy = static_cast<size_t>(std::lower_bound(g.ys().begin(), g.ys().end(), st.at.y) - g.ys().begin());
    if (ix >= nx || iy >= ny) continue;
    relax(keyOf(ix, iy, st.dir), segmentCost(placed, st.anchor, st.at), -1, static_cast<int>(k));
  }

  bool haveEnd = false;
  size_t endKey = 0;
  int endStub = -1;
  searchCost endCost;
  const searchCost bend{0, 0, 1, 0};
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later{});
    searchItem it = heap.back();
    heap.pop_back();
    // Items leave in order of cost plus bound, and the bound never
    // overestimates, so once the cheapest waiting item comes to no less
    // than the best end, no later end can beat it: the answer is settled.
    if (haveEnd && !it.cost.less(endCost)) break;
    if (done[it.key]) continue;
    done[it.key] = 1;
    const searchCost here0 = best[it.key];
    int d = static_cast<int>(it.key % 4);
    size_t cell = it.key / 4, ix = cell % nx, iy = cell / nx;
    Point here{g.x(ix), g.y(iy)};
    for (size_t e = 0; e < ends.size(); e++) {
      const stubEnd& st = ends[e];
      if (!(st.at == here) || d == st.dir) continue;
      searchCost total = here0.plus(segmentCost(placed, st.at, st.anchor));
      if (d != reverse(st.dir)) total = total.plus(bend);
      if (!haveEnd || total.less(endCost)) {
        haveEnd = true, endKey = it.key, endStub = static_cast<int>(e), endCost = total;
      }
    }
    bool isStart = pred[it.key] < 0;
    for (int nd = 0; nd < 4; nd++) {
      bool straight = nd == d;
      if (!perpendicular(d, nd) && !(isStart && straight)) continue;
      bool horizontal = nd < 2;
      searchCost turn = straight ? searchCost{} : bend;
      int64_t cx = static_cast<int64_t>(ix), cy = static_cast<int64_t>(iy);
      searchGrid::walker walk(g, horizontal, horizontal ? iy : ix, here, kDX[nd] + kDY[nd] > 0);
      while (true) {
        int64_t tx = cx + kDX[nd], ty = cy + kDY[nd];
        if (tx < 0 || ty < 0 || tx >= static_cast<int64_t>(nx) || ty >= static_cast<int64_t>(ny)) break;
        bool stop = horizontal ? g.hStepBlocked(static_cast<size_t>(std::min(cx, tx)), iy)
                               : g.vStepBlocked(ix, static_cast<size_t>(std::min(cy, ty)));
        if (stop) break;
        cx = tx, cy = ty;
        Point target{g.x(static_cast<size_t>(cx)), g.y(static_cast<size_t>(cy))};
        if (std::fabs(horizontal ? target.x - here.x : target.y - here.y) < 16 && !(isStart && straight)) continue;
        size_t key = keyOf(static_cast<size_t>(cx), static_cast<size_t>(cy), nd);
        // A settled state already has a cost no higher than anything still to come.
        if (done[key]) continue;
        searchCost c = here0.plus(walk.to(target));
        c = c.plus(turn);
        // Costs only grow along a walk, and nothing that costs as much as
        // the best end found can lead to a better one.
        if (haveEnd && !c.less(endCost)) break;
        relax(key, c, static_cast<int64_t>(it.key), stubOf[it.key]);
      }
    }
  }
  if (!haveEnd) return res;

  std::vector<Point> chain;
  for (int64_t k = static_cast<int64_t>(endKey); k >= 0; k = pred[static_cast<size_t>(k)]) {
    size_t cell = static_cast<size_t>(k) / 4;
    chain.push_back(Point{g.x(cell % nx), g.y(cell / nx)});
  }
  std::reverse(chain.begin(), chain.end());
  const stubEnd& st = starts[static_cast<size_t>(stubOf[endKey])];
  const stubEnd& en = ends[static_cast<size_t>(endStub)];
  std::vector<Point> pts{st.anchor};
  pts.insert(pts.end(), chain.begin(), chain.end());
  pts.push_back(en.anchor);
  res.found = true;
  res.pts = simplify(pts);
  res.fromSide = st.side;
  res.toSide = en.side;
  return res;
}

}  // namespace

foundRoute findRoute(const routeEnd& a, const routeEnd& b, const portFunc& port, const Scene& s,
                     std::span<const Path> placed, std::span<const Path> ahead) {
  // Most good routes stay near their ends: the search looks round them
  // first, and over the whole scene only when no route is found there.
  // That keeps a search's grid the same size however large the diagram.
  Rect window = Union(a.r, b.r).Pad(kWindow);
  foundRoute f = findRouteWithin(a, b, port, s, placed, ahead, &window);
  if (f.found) return f;
  return findRouteWithin(a, b, port, s, placed, ahead, nullptr);
}

Point freePort(const Scene& s, size_t i, const routeEnd& end, std::string_view side) {
  bool vertFace = horizontalSide(side);  // left and right faces run along y
  double lo = vertFace ? end.r.Y : end.r.X, hi = vertFace ? end.r.Bottom() : end.r.Right();
  std::vector<double> stops{lo, hi};
  for (size_t j = 0; j < s.Paths.size(); j++) {
    const Path& p = s.Paths[j];
    if (j == i || p.Pts.size() < 2) continue;
    if (p.From == end.id && p.fromSide == side) stops.push_back(vertFace ? p.Pts.front().y : p.Pts.front().x);
    if (p.To == end.id && p.toSide == side) stops.push_back(vertFace ? p.Pts.back().y : p.Pts.back().x);
  }
  std::sort(stops.begin(), stops.end());
  double gap = -1, mid = (lo + hi) / 2;
  for (size_t k = 0; k + 1 < stops.size(); k++)
    if (stops[k + 1] - stops[k] > gap) gap = stops[k + 1] - stops[k], mid = (stops[k] + stops[k + 1]) / 2;
  if (side == "left") return {end.r.X, mid};
  if (side == "right") return {end.r.Right(), mid};
  if (side == "top") return {mid, end.r.Y};
  return {mid, end.r.Bottom()};
}

// ---- nudging ---------------------------------------------------------------------

namespace {

struct runRef {
  size_t path, seg;  // the segment from Pts[seg] to Pts[seg + 1]
  double lo, hi;     // its extent along the channel
  double key;        // where its route comes from and goes to, across the channel
};

// The segment keeps clear of every box but its route's ends, of frame
// borders and captions, and of the canvas edge.
bool segmentFree(Point a, Point b, const Path& p, const Scene& s) {
  // No nearer the canvas edge than a first-column stub already is.
  if (std::min(a.x, b.x) < 16 || std::min(a.y, b.y) < 16) return false;
  for (const Box& bx : s.Boxes)
    if (segmentCrossesRect(a, b, bx.R) && bx.ID != p.From && bx.ID != p.To) return false;
  for (const Frame& f : s.Frames) {
    if (hugsBorder(a, b, f.R)) return false;
    if (!f.Label.empty() && segmentCrossesRect(a, b, frameLabelRect(f))) return false;
  }
  return true;
}

// Moves segment k by d across its direction when its neighbours keep their
// directions and their lengths (a full stub at the ends, 16 in the middle)
// and everything moved stays clear. An end segment slides its port along
// the face, which must keep 8 of room at each corner and from any other
// port on it.
bool shiftSegment(Path& p, size_t k, double d, const Scene& s, const std::map<std::string, Rect>& rects, size_t self) {
  std::vector<Point> pts = p.Pts;
  bool horizontal = pts[k].y == pts[k + 1].y;
  for (size_t j : {k, k + 1}) (horizontal ? pts[j].y : pts[j].x) += d;
  size_t n = pts.size() - 1;  // segments
  for (size_t j : {k - 1, k + 1}) {
    if (j >= n) continue;  // k - 1 wraps round for the first segment
    double need = (j == 0 || j == n - 1) ? kStub : 16;
    Point before = direction(p.Pts[j], p.Pts[j + 1]), now = direction(pts[j], pts[j + 1]);
    if (!(before == now) || dist(pts[j], pts[j + 1]) < need) return false;
  }
  for (size_t j = k == 0 ? 0 : k - 1; j <= k + 1 && j < n; j++)
    if (!segmentFree(pts[j], pts[j + 1], p, s)) return false;
  auto portFits = [&](const std::string& id, const std::string& side, Point at) {
    auto it = rects.find(id);
    if (it == rects.end()) return false;
    bool vertFace = horizontalSide(side);
    double v = vertFace ? at.y : at.x;
    double lo = vertFace ? it->second.Y : it->second.X, hi = vertFace ? it->second.Bottom() : it->second.Right();
    if (v < lo + 8 || v > hi - 8) return false;
    for (size_t o = 0; o < s.Paths.size(); o++) {
      const Path& q = s.Paths[o];
      if (o == self || q.Pts.empty()) continue;
      if (q.From == id && q.fromSide == side && std::fabs((vertFace ? q.Pts.front().y : q.Pts.front().x) - v) < 8)
        return false;
      if (q.To == id && q.toSide == side && std::fabs((vertFace ? q.Pts.back().y : q.Pts.back().x) - v) < 8)
        return false;
    }
    return true;
  };
  if (k == 0 && !portFits(p.From, p.fromSide, pts.front())) return false;
  if (k == n - 1 && !portFits(p.To, p.toSide, pts.back())) return false;
  // A moved route keeps every promise of a searched one, whatever its
  // first shape was.
  if (!shapeFault(pts, p.fromSide, p.toSide, p.From, p.To, s).empty()) return false;
  p.Pts = std::move(pts);
  return true;
}

// Routes that share a stretch of one line are drawn apart: the middle
// segments in a shared channel get their own tracks, 8 apart and centred on
// the line, ordered by where their routes come from and go to across it,
// so that nudging adds no crossing of its own. A segment that cannot move
// (a neighbour would get too short, or it would touch a box or a frame)
// keeps the line.
bool nudge(Scene& s, bool horizontal, const std::map<std::string, Rect>& rects) {
  std::vector<runRef> runs;
  for (size_t i = 0; i < s.Paths.size(); i++) {
    const Path& p = s.Paths[i];
    if (!(p.free || p.preset) || p.Pts.size() < 2) continue;
    for (size_t k = 0; k + 1 < p.Pts.size(); k++) {
      Point a = p.Pts[k], b = p.Pts[k + 1];
      // A short jog is no corridor; and moving it could leave it shorter
      // than a middle segment may be.
      if ((horizontal ? a.y != b.y : a.x != b.x) || dist(a, b) < 16) continue;
      // The far ends of the two neighbours, across the channel (an end
      // segment has its port there).
      double at = horizontal ? a.y : a.x;
      double before = k == 0 ? at : horizontal ? p.Pts[k - 1].y : p.Pts[k - 1].x;
      double after = k + 2 >= p.Pts.size() ? at : horizontal ? p.Pts[k + 2].y : p.Pts[k + 2].x;
      double lo = horizontal ? std::min(a.x, b.x) : std::min(a.y, b.y);
      double hi = horizontal ? std::max(a.x, b.x) : std::max(a.y, b.y);
      runs.push_back(runRef{i, k, lo, hi, (before - at) + (after - at)});
    }
  }
  auto across = [&](const runRef& r) {
    const Point& a = s.Paths[r.path].Pts[r.seg];
    return horizontal ? a.y : a.x;
  };
  std::stable_sort(runs.begin(), runs.end(), [&](const runRef& a, const runRef& b) {
    if (across(a) != across(b)) return across(a) < across(b);
    return a.lo < b.lo;
  });
  bool moved = false;
  for (size_t g0 = 0; g0 < runs.size();) {
    // A channel: runs on one line whose extents overlap or come within 8 of
    // each other; two routes meeting end to end read as one line too.
    size_t g1 = g0 + 1;
    double reach = runs[g0].hi;
    while (g1 < runs.size() && across(runs[g1]) == across(runs[g0]) && runs[g1].lo <= reach + 8) {
      reach = std::max(reach, runs[g1].hi);
      g1++;
    }
    std::set<size_t> paths;
    for (size_t k = g0; k < g1; k++) paths.insert(runs[k].path);
    if (paths.size() >= 2) {
      std::vector<runRef> group(runs.begin() + static_cast<std::ptrdiff_t>(g0),
                                runs.begin() + static_cast<std::ptrdiff_t>(g1));
      std::stable_sort(group.begin(), group.end(), [](const runRef& a, const runRef& b) { return a.key < b.key; });
      // The tracks in an order, on copies: how many crossings the group's
      // routes then have among themselves, and how many still share a line.
      // The tracks sit `base` tracks off centre.
      double base = 0;
      auto trial = [&](const std::vector<runRef>& order, std::map<size_t, Path>& out) {
        out.clear();
        for (size_t pi : paths) out.emplace(pi, s.Paths[pi]);
        double m = static_cast<double>(order.size());
        for (size_t k = 0; k < order.size(); k++) {
          double d = (static_cast<double>(k) - (m - 1) / 2 + base) * 8;
          // A track with too little room keeps half its offset if that fits.
          Path& q = out.at(order[k].path);
          if (d != 0 && !shiftSegment(q, order[k].seg, d, s, rects, order[k].path))
            shiftSegment(q, order[k].seg, d / 2, s, rects, order[k].path);
        }
        // Two routes on one line hide which is which, a crossing does not:
        // two routes that meet where they share the line (one joins it
        // from one side and leaves to the other) must cross once drawn
        // apart, so pairs left sharing count before crossings.
        std::tuple<int, int, double> cost{0, 0, 0};
        for (auto i = out.begin(); i != out.end(); ++i)
          for (auto j = std::next(i); j != out.end(); ++j) {
            std::get<1>(cost) += countCrossings(i->second.Pts, j->second.Pts);
            double run = sharedRun(i->second.Pts, j->second.Pts);
            if (run >= 8) std::get<0>(cost)++, std::get<2>(cost) += run;
          }
        return cost;
      };
      std::map<size_t, Path> best, tried;
      std::tuple<int, int, double> bestCost = trial(group, best);
      std::vector<runRef> keyOrder = group;
      // A few tracks are tried in every order (at most 120 trials), since
      // the ends' stubs often let a segment move only one way; more swap
      // neighbouring tracks while that removes a fault.
      // Where the centred tracks still leave routes sharing the line (the
      // stubs beside a box let them move only away from it), the tracks
      // start at the line and run to one side, then the other.
      double half = (static_cast<double>(group.size()) - 1) / 2;
      for (double b : {0.0, half, -half}) {
        if (b != 0 && std::get<0>(bestCost) == 0) break;
        base = b;
        if (b != 0) {
          std::tuple<int, int, double> c = trial(keyOrder, tried);
          if (c < bestCost) bestCost = c, best.swap(tried);
        }
        if (group.size() > 5) continue;
        std::vector<size_t> idx(group.size());
        for (size_t k = 0; k < idx.size(); k++) idx[k] = k;
        std::vector<runRef> order(group.size());
        while (std::next_permutation(idx.begin(), idx.end())) {
          for (size_t k = 0; k < idx.size(); k++) order[k] = keyOrder[idx[k]];
          std::tuple<int, int, double> c = trial(order, tried);
          if (c < bestCost) bestCost = c, best.swap(tried);
        }
      }
      base = 0;
      for (int pass = 0; pass < 3 && group.size() > 5; pass++) {
        bool better = false;
        for (size_t k = 0; k + 1 < group.size(); k++) {
          std::swap(group[k], group[k + 1]);
          std::tuple<int, int, double> c = trial(group, tried);
          if (c < bestCost) {
            bestCost = c, best.swap(tried), better = true;
          } else {
            std::swap(group[k], group[k + 1]);
          }
        }
        if (!better) break;
      }
      for (auto& [pi, p] : best)
        if (p.Pts != s.Paths[pi].Pts) s.Paths[pi].Pts = std::move(p.Pts), moved = true;
    }
    g0 = g1;
  }
  return moved;
}

// A short jog along the face just before an end (the port sat beside the
// line the route came down) is taken out by sliding the port along the face
// onto that line, when the face has room there and no other route's port
// is near.
bool straightenEnd(Scene& s, size_t i, bool atEnd, const std::map<std::string, Rect>& rects) {
  Path& p = s.Paths[i];
  size_t n = p.Pts.size();
  if (n < 4) return false;
  std::vector<Point> pts = p.Pts;
  if (!atEnd) std::reverse(pts.begin(), pts.end());
  const std::string& id = atEnd ? p.To : p.From;
  const std::string& side = atEnd ? p.toSide : p.fromSide;
  auto it = rects.find(id);
  if (it == rects.end()) return false;
  const Rect& r = it->second;
  Point a = pts[n - 1], st = pts[n - 2], j = pts[n - 3];
  bool vertFace = horizontalSide(side);  // a left or right face runs along y
  double jog = vertFace ? j.y - st.y : j.x - st.x;
  if (jog == 0 || std::fabs(jog) >= 48 || (vertFace ? j.x != st.x : j.y != st.y)) return false;
  Point na = a;
  (vertFace ? na.y : na.x) += jog;
  double lo = vertFace ? r.Y : r.X, hi = vertFace ? r.Bottom() : r.Right(), at = vertFace ? na.y : na.x;
  if (at < lo + 8 || at > hi - 8) return false;
  for (size_t k = 0; k < s.Paths.size(); k++) {
    if (k == i) continue;
    const Path& o = s.Paths[k];
    if (o.Pts.empty()) continue;
    if (o.From == id && o.fromSide == side && std::fabs((vertFace ? o.Pts.front().y : o.Pts.front().x) - at) < 8)
      return false;
    if (o.To == id && o.toSide == side && std::fabs((vertFace ? o.Pts.back().y : o.Pts.back().x) - at) < 8)
      return false;
  }
  if (!segmentFree(j, na, p, s)) return false;
  pts.pop_back();
  pts.pop_back();
  pts.push_back(na);
  if (!atEnd) std::reverse(pts.begin(), pts.end());
  pts = simplify(pts);
  if (!shapeFault(pts, p.fromSide, p.toSide, p.From, p.To, s).empty()) return false;
  p.Pts = std::move(pts);
  return true;
}

}  // namespace

bool nudgeRoutes(Scene& s) {
  std::vector<std::vector<Point>> before;
  for (const Path& p : s.Paths) before.push_back(p.Pts);
  std::map<std::string, Rect> rects;
  for (const Frame& f : s.Frames) rects[f.ID] = f.R;
  for (const Box& b : s.Boxes) rects[b.ID] = b.R;
  nudge(s, true, rects);
  nudge(s, false, rects);
  for (size_t i = 0; i < s.Paths.size(); i++) {
    if (!(s.Paths[i].free || s.Paths[i].preset)) continue;
    straightenEnd(s, i, true, rects);
    straightenEnd(s, i, false, rects);
  }
  // Moving vertical segments lengthens or shortens the horizontal ones
  // beside them, and a straightened end lands on a new line, so two routes
  // can meet again on a line the first round drew apart: a second round
  // sees to those.
  nudge(s, true, rects);
  nudge(s, false, rects);
  bool changed = false;
  for (size_t i = 0; i < s.Paths.size(); i++) {
    Path& p = s.Paths[i];
    if (p.Pts == before[i]) continue;
    changed = true;
    if (!p.Label.empty()) p.LabelR = labelRect(p.Label, labelPoint(p.Pts, p.labelAt));
    if (!p.FromLabel.empty()) p.FromLabelR = endLabel(p.FromLabel, p.Pts.front(), p.fromSide);
    if (!p.ToLabel.empty()) p.ToLabelR = endLabel(p.ToLabel, p.Pts.back(), p.toSide);
  }
  return changed;
}

bool withinDetourLimit(std::span<const Point> pts) {
  if (pts.size() < 2) return true;
  constexpr double kChannel = 96;
  double man = std::fabs(pts.back().x - pts.front().x) + std::fabs(pts.back().y - pts.front().y);
  return routeLength(pts) <= 2 * man + kChannel;
}

void routeFree(Scene& s) {
  std::map<std::string, Rect> rects;
  for (const Frame& f : s.Frames) rects[f.ID] = f.R;
  for (const Box& b : s.Boxes) rects[b.ID] = b.R;
  bool changed = false;
  // The labels of the routes still to come, in path order: a route kept
  // off them leaves their labels room beside their own lines.
  std::vector<Path> labels;
  std::vector<size_t> labelOf(s.Paths.size() + 1, 0);
  for (size_t i = 0; i < s.Paths.size(); i++) {
    labelOf[i] = labels.size();
    if (s.Paths[i].Label.empty()) continue;
    Path l;
    l.ID = s.Paths[i].ID, l.Label = s.Paths[i].Label, l.LabelR = s.Paths[i].LabelR;
    labels.push_back(std::move(l));
  }
  labelOf[s.Paths.size()] = labels.size();
  for (size_t i = 0; i < s.Paths.size(); i++) {
    Path& p = s.Paths[i];
    if (!(p.free || p.preset) || p.Pts.size() < 2) continue;
    std::span<const Path> placed(s.Paths.data(), i);
    size_t next = labelOf[i] + (p.Label.empty() ? 0 : 1);
    std::span<const Path> ahead(labels.data() + next, labels.size() - next);
    faults old = routeFaults(p.Pts, p.From, p.To, s, placed, ahead);
    if (old.none() || (p.preset && old.border == 0)) continue;
    auto fr = rects.find(p.From), tr = rects.find(p.To);
    if (fr == rects.end() || tr == rects.end()) continue;
    // A preset keeps its faces; only its border fault is mended.
    routeEnd a{p.From, fr->second, p.fromPinned || p.preset ? p.fromSide : ""};
    routeEnd b{p.To, tr->second, p.toPinned || p.preset ? p.toSide : ""};
    portFunc port = [&s, i](const routeEnd& e, std::string_view side) { return freePort(s, i, e, side); };
    foundRoute f = findRoute(a, b, port, s, placed, ahead);
    if (!f.found || !shapeFault(f.pts, f.fromSide, f.toSide, p.From, p.To, s).empty()) continue;
    faults now = routeFaults(f.pts, p.From, p.To, s, placed, ahead);
    if (!(now < old)) continue;
    if (p.preset && (!(now.border < old.border) || now.through > old.through || now.crossings > old.crossings ||
                     now.overlap > old.overlap))
      continue;
    if (old.through == 0 && (routeLength(f.pts) > 1.5 * routeLength(p.Pts) || !withinDetourLimit(f.pts))) continue;
    p.Pts = std::move(f.pts);
    p.fromSide = f.fromSide;
    p.toSide = f.toSide;
    if (!p.Label.empty()) p.LabelR = labelRect(p.Label, labelPoint(p.Pts, p.labelAt));
    if (!p.FromLabel.empty()) p.FromLabelR = endLabel(p.FromLabel, p.Pts.front(), p.fromSide);
    if (!p.ToLabel.empty()) p.ToLabelR = endLabel(p.ToLabel, p.Pts.back(), p.toSide);
    changed = true;
  }
  if (nudgeRoutes(s)) changed = true;
  if (changed && !s.authoredViewBox) growViewBox(s);
}

}  // namespace qiv::diagram
