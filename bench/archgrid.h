// Generated architecture scenes for the routing benchmark and the router's
// property tests: n boxes on a grid of the architecture layout's default
// cell and gap, about 1.3 edges per box (mostly to a neighbour, some two or
// three cells away, so routes cross boxes and each other), some labels, and
// optionally boundary frames round 2x2 blocks of boxes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "diagram/geometry.h"
#include "diagram/nest.h"
#include "diagram/route.h"

namespace qiv::diagram::archgrid {

struct spec {
  int nodes = 50;
  uint64_t seed = 1;
  double edgesPerNode = 1.3;
  bool frames = false;
};

// A small deterministic generator (xorshift64*), the same on every platform.
class rng {
 public:
  explicit rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  uint64_t next() {
    s_ ^= s_ >> 12, s_ ^= s_ << 25, s_ ^= s_ >> 27;
    return s_ * 0x2545F4914F6CDD1DULL;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }

 private:
  uint64_t s_;
};

// The scene as the architecture layout leaves it for the router: boxes,
// frames and first routes from routeAll.
inline Scene generate(const spec& sp) {
  rng r(sp.seed);
  int n = sp.nodes < 1 ? 1 : sp.nodes;
  int cols = 1;
  while (cols * cols < n) cols++;
  const double cw = 180, ch = 64, gx = 96, gy = 72;

  Scene s;
  s.Type = "architecture";
  s.Title = "Generated grid of " + std::to_string(n) + " services";

  std::vector<Group> groups;
  if (sp.frames) {
    // One boundary per 2x2 block on every other block diagonal.
    int rows = (n + cols - 1) / cols, k = 0;
    for (int br = 0; br + 1 < rows; br += 2)
      for (int bc = 0; bc + 1 < cols; bc += 2) {
        if ((br / 2 + bc / 2) % 2) continue;
        Group g{"zone" + std::to_string(k++), "Zone " + std::to_string(k), {}};
        for (int dr = 0; dr < 2; dr++)
          for (int dc = 0; dc < 2; dc++) {
            int id = (br + dr) * cols + bc + dc;
            if (id < n) g.wraps.push_back("n" + std::to_string(id));
          }
        if (!g.wraps.empty()) groups.push_back(g);
      }
  }
  nest nb = newNest(groups);
  double h = groups.empty() ? 0 : nb.headroom();
  double extraY = groups.empty() ? 0 : 22;

  static const char* kinds[] = {"service", "store", "queue", "ui", "external"};
  std::vector<std::string> order;
  std::vector<Rect> rects;
  for (int i = 0; i < n; i++) {
    int row = i / cols, col = i % cols;
    Box b;
    b.ID = "n" + std::to_string(i);
    b.Kind = kinds[r.below(5)];
    b.Label = "Service " + std::to_string(i);
    b.Glyph = b.Kind;
    b.R = Rect{(cw + gx) * col + 40 + h, (ch + gy) * row + 84 + h + extraY, cw, ch};
    order.push_back(b.ID);
    rects.push_back(b.R);
    s.Boxes.push_back(b);
  }
  s.Frames = nb.frames(groups, order, rects, [](size_t) { return std::string("region"); });

  std::map<std::string, Rect> ends;
  for (const Frame& f : s.Frames) ends[f.ID] = f.R;
  for (const Box& b : s.Boxes) ends[b.ID] = b.R;

  int want = static_cast<int>(sp.edgesPerNode * n + 0.5);
  std::set<std::pair<int, int>> used;
  std::vector<routeRequest> reqs;
  for (int tries = 0; static_cast<int>(reqs.size()) < want && tries < want * 20; tries++) {
    int a = r.below(n), row = a / cols, col = a % cols, roll = r.below(100);
    int tr = row, tc = col;
    if (roll < 40) {
      tc = col + 1;
    } else if (roll < 70) {
      tr = row + 1;
    } else {
      tr = row + r.below(5) - 2;
      tc = col + r.below(7) - 3;
    }
    if (tr < 0 || tc < 0 || tc >= cols) continue;
    int b = tr * cols + tc;
    if (b >= n || b == a || used.count({a, b}) || used.count({b, a})) continue;
    used.insert({a, b});
    routeRequest q;
    q.id = "e" + std::to_string(reqs.size());
    q.from = "n" + std::to_string(a);
    q.to = "n" + std::to_string(b);
    q.kind = "call";
    q.arrow = true;
    if (r.below(3) == 0) q.label = "calls " + std::to_string(reqs.size());
    reqs.push_back(q);
  }
  s.Paths = routeAll(reqs, ends);
  s.ViewBox = requiredViewBox(s);
  return s;
}

}  // namespace qiv::diagram::archgrid
