#include "diagram/route.h"
#include "diagram/route_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../bench/archgrid.h"
#include "diagram/labels.h"

namespace qiv::diagram {
namespace {

using ::testing::ElementsAre;

Box box(const std::string& id, Rect r) { return Box{id, "service", id, "", r, "", "", "", {}}; }

routeRequest req(const std::string& id, const std::string& from, const std::string& to) {
  routeRequest q;
  q.id = id, q.from = from, q.to = to, q.kind = "call", q.arrow = true;
  return q;
}

std::map<std::string, Rect> endsOf(const Scene& s) {
  std::map<std::string, Rect> m;
  for (const Frame& f : s.Frames) m[f.ID] = f.R;
  for (const Box& b : s.Boxes) m[b.ID] = b.R;
  return m;
}

TEST(Route, PickSides) {
  Rect a{0, 0, 100, 50};
  EXPECT_EQ(pickSides(a, Rect{300, 20, 100, 50}, "", ""), std::make_pair(std::string("right"), std::string("left")));
  EXPECT_EQ(pickSides(a, Rect{-300, 0, 100, 50}, "", ""), std::make_pair(std::string("left"), std::string("right")));
  EXPECT_EQ(pickSides(a, Rect{0, 300, 100, 50}, "", ""), std::make_pair(std::string("bottom"), std::string("top")));
  EXPECT_EQ(pickSides(a, Rect{50, -300, 100, 50}, "", ""), std::make_pair(std::string("top"), std::string("bottom")));
  EXPECT_EQ(pickSides(a, Rect{100, 100, 100, 50}, "", ""),
            std::make_pair(std::string("right"), std::string("left")));  // |dx| = |dy|
  EXPECT_EQ(pickSides(a, Rect{300, 0, 100, 50}, "top", ""), std::make_pair(std::string("top"), std::string("left")));
}

TEST(Route, PolylineShapes) {
  // Side by side: one straight run at mid-height.
  EXPECT_THAT(polyline({220, 116}, "right", {316, 116}, "left", {}), ElementsAre(Point{220, 116}, Point{316, 116}));
  // Diagonal neighbours, wider than tall: a Z through the middle x.
  EXPECT_THAT(polyline({220, 116}, "right", {316, 252}, "left", {}),
              ElementsAre(Point{220, 116}, Point{268, 116}, Point{268, 252}, Point{316, 252}));
  EXPECT_THAT(polyline({0, 0}, "bottom", {100, 200}, "left", {}),
              ElementsAre(Point{0, 0}, Point{0, 200}, Point{100, 200}));
  EXPECT_THAT(polyline({0, 0}, "right", {100, 200}, "top", {}),
              ElementsAre(Point{0, 0}, Point{100, 0}, Point{100, 200}));
  std::vector<Point> via{{100, 50}};
  EXPECT_THAT(polyline({0, 0}, "right", {200, 100}, "left", via),
              ElementsAre(Point{0, 0}, Point{100, 0}, Point{100, 100}, Point{200, 100}));
  EXPECT_THAT(simplify(std::vector<Point>{{0, 0}, {0, 0}, {5, 0}, {10, 0}, {4, 0}, {4, 9}}),
              ElementsAre(Point{0, 0}, Point{10, 0}, Point{4, 0}, Point{4, 9}));
}

TEST(Route, RouteAllSpreadsPortsSharingAFace) {
  std::map<std::string, Rect> ends{{"a", Rect{300, 0, 180, 60}},
                                   {"r", Rect{600, 400, 100, 60}},
                                   {"l", Rect{0, 400, 100, 60}},
                                   {"m", Rect{340, 400, 100, 60}}};
  auto two = routeAll({req("e1", "a", "r"), req("e2", "a", "l")}, ends);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].fromSide, "bottom");
  EXPECT_EQ(two[0].Pts.front(), (Point{300 + 180 * 2.0 / 3, 60}));  // heads furthest right
  EXPECT_EQ(two[1].Pts.front(), (Point{300 + 180 * 1.0 / 3, 60}));
  auto three = routeAll({req("e1", "a", "r"), req("e2", "a", "l"), req("e3", "a", "m")}, ends);
  EXPECT_EQ(three[0].Pts.front().x, 300 + 180 * 0.75);
  EXPECT_EQ(three[1].Pts.front().x, 300 + 180 * 0.25);
  EXPECT_EQ(three[2].Pts.front().x, 300 + 180 * 0.5);
  // Incoming and outgoing routes of one face share its ports.
  auto both = routeAll({req("e1", "a", "m"), req("e2", "m", "a")}, ends);
  EXPECT_EQ(both[0].Pts.front().x, 300 + 60.0);
  EXPECT_EQ(both[1].Pts.back().x, 300 + 120.0);
}

// An end that is alone on its face lines up with the other end when that
// one lies along its face: a straight route, not a dogleg at the arrowhead.
TEST(Route, ALonePortLinesUpWithTheOtherEnd) {
  std::map<std::string, Rect> ends{
      {"a", Rect{0, 0, 180, 64}}, {"b", Rect{40, 200, 180, 64}}, {"c", Rect{200, -200, 180, 64}}};
  std::vector<Path> ps = routeAll({req("ab", "a", "b"), req("cb", "c", "b")}, ends);
  // b's top face holds two ports, at 1/3 and 2/3; a's bottom holds one.
  ASSERT_EQ(ps[0].toSide, "top");
  EXPECT_THAT(ps[0].Pts, ElementsAre(Point{100, 64}, Point{100, 200}));
  // With the other end off its face, the port stays in the middle.
  ends["b"] = Rect{300, 200, 180, 64};
  ps = routeAll({req("ab", "a", "b")}, ends);
  EXPECT_EQ(ps[0].Pts.front(), (Point{180, 32}));
}

TEST(Route, RouteAllFlags) {
  std::map<std::string, Rect> ends{{"a", Rect{40, 84, 180, 64}}, {"b", Rect{316, 84, 180, 64}}};
  routeRequest q = req("e", "a", "b");
  q.label = "reads";
  auto p = routeAll({q}, ends)[0];
  EXPECT_THAT(p.Pts, ElementsAre(Point{220, 116}, Point{316, 116}));
  EXPECT_TRUE(p.free);
  EXPECT_TRUE(p.labelFree);
  EXPECT_FALSE(p.fromPinned);
  EXPECT_EQ(p.LabelR, labelRect("reads", Point{268, 116}));
  q.fromSide = "bottom", q.labelAt = 0.25, q.via = {{260, 200}};
  p = routeAll({q}, ends)[0];
  EXPECT_FALSE(p.free);
  EXPECT_TRUE(p.fromPinned);
  EXPECT_FALSE(p.toPinned);
  EXPECT_FALSE(p.labelFree);
  EXPECT_EQ(p.fromSide, "bottom");
  q.via.clear(), q.preset = true;
  EXPECT_FALSE(routeAll({q}, ends)[0].free);
}

TEST(Route, GridLinesMergeNearValuesKeepingMustValues) {
  EXPECT_THAT(gridLines({5, 0, 0.3, 0.6}, {0.4}), ElementsAre(0.4, 5));
  EXPECT_THAT(gridLines({0, 0.3}, {}), ElementsAre(0));
  EXPECT_THAT(gridLines({1, 2}, {1.2, 1.4}), ElementsAre(1.2, 2));  // the first must value stays
}

TEST(Route, ShapeFaults) {
  Scene s;
  s.Boxes = {box("a", Rect{0, 0, 100, 50}), box("b", Rect{300, 0, 100, 50}), box("c", Rect{150, -100, 50, 300})};
  s.Frames = {Frame{"z", "region", "Z", Rect{-50, -200, 600, 500}, 0}, Frame{"l", "lane", "L", Rect{0, 20, 1, 1}, 0}};
  auto fault = [&](std::vector<Point> pts, const char* fs, const char* ts) {
    return shapeFault(pts, fs, ts, "a", "b", s);
  };
  EXPECT_EQ(fault({{100, 25}}, "right", "left"), "fewer than two points");
  EXPECT_EQ(fault({{100, 25}, {130, 40}}, "right", "left"),
            "segment (100,25)\u2192(130,40) is not horizontal or vertical");
  EXPECT_EQ(fault({{100, 25}, {100, 25}, {300, 25}}, "right", "left"),
            "segment (100,25)\u2192(100,25) is not horizontal or vertical");
  EXPECT_EQ(fault({{100, 25}, {110, 25}, {110, 80}}, "right", "left"),
            "first segment does not leave right for a full stub");
  EXPECT_EQ(fault({{100, 25}, {124, 25}, {124, 80}, {130, 80}}, "right", "top"),
            "last segment does not arrive at top for a full stub");
  EXPECT_EQ(fault({{100, 25}, {130, 25}, {130, 35}, {160, 35}, {160, 80}}, "right", "top"),
            "middle segment (130,25)\u2192(130,35) is shorter than 16");
  EXPECT_EQ(fault({{100, 25}, {300, 25}}, "right", "left"), "crosses box c");
  EXPECT_EQ(fault({{50, 0}, {50, -40}, {120, -40}, {120, -194}, {350, -194}, {350, 0}}, "top", "top"),
            "runs along the border of z");
  EXPECT_EQ(fault({{50, 0}, {50, -150}, {350, -150}, {350, 0}}, "top", "top"), "");
}

// Three boxes in a row: the straight route from the first to the third
// crosses the middle one.
Scene rowOfThree() {
  Scene s;
  s.Type = "architecture";
  s.Boxes = {box("a", Rect{40, 184, 180, 64}), box("b", Rect{316, 184, 180, 64}), box("c", Rect{592, 184, 180, 64})};
  s.Paths = routeAll({req("e", "a", "c")}, endsOf(s));
  s.ViewBox = requiredViewBox(s);
  return s;
}

TEST(Route, RouteFreeLeadsARouteRoundABox) {
  Scene s = rowOfThree();
  ASSERT_EQ(routeFaults(s.Paths[0].Pts, "a", "c", s, {}).through, 1);
  routeFree(s);
  const Path& p = s.Paths[0];
  EXPECT_EQ(routeFaults(p.Pts, "a", "c", s, {}).through, 0);
  EXPECT_EQ(shapeFault(p.Pts, p.fromSide, p.toSide, "a", "c", s), "");
  // The same edge with a via point is the author's shape and stays.
  Scene v = rowOfThree();
  routeRequest q = req("e", "a", "c");
  q.via = {{400, 216}};
  v.Paths = routeAll({q}, endsOf(v));
  auto before = v.Paths[0].Pts;
  routeFree(v);
  EXPECT_EQ(v.Paths[0].Pts, before);
}

TEST(Route, EqualCostsGoToTheRouteQueuedFirst) {
  // Over the middle box and under it cost the same (two bends, 600 long);
  // the top stub is seeded before the bottom one, so the top route is
  // queued first and keeps the tie.
  Scene s = rowOfThree();
  routeFree(s);
  const Path& p = s.Paths[0];
  EXPECT_EQ(p.fromSide, "top");
  EXPECT_EQ(p.toSide, "top");
  EXPECT_THAT(p.Pts, ElementsAre(Point{130, 184}, Point{130, 160}, Point{682, 160}, Point{682, 184}));
}

// The label of a route still to come is kept clear like a placed route's:
// over the middle box and under it cost the same, but over it runs through
// that label, so the route goes under.
TEST(Route, ASearchKeepsOffTheLabelsOfRoutesStillToCome) {
  Scene s = rowOfThree();
  Path later;
  later.ID = "later", later.From = "x", later.To = "y";
  later.Pts = {{400, 600}, {500, 600}};
  later.Label = "calls";
  later.LabelR = Rect{380, 151, 40, 18};  // across the line over the boxes
  s.Paths.push_back(later);
  routeFree(s);
  const Path& p = s.Paths[0];
  EXPECT_EQ(p.fromSide, "bottom");
  EXPECT_EQ(p.toSide, "bottom");
  EXPECT_EQ(routeFaults(p.Pts, "a", "c", s, {}).through, 0);
  for (size_t k = 0; k + 1 < p.Pts.size(); k++) EXPECT_FALSE(segmentCrossesRect(p.Pts[k], p.Pts[k + 1], later.LabelR));
}

TEST(Route, APinnedSideIsKeptByTheSearch) {
  Scene s = rowOfThree();
  routeRequest q = req("e", "a", "c");
  q.fromSide = "bottom";
  s.Paths = routeAll({q}, endsOf(s));
  routeFree(s);
  const Path& p = s.Paths[0];
  EXPECT_EQ(p.fromSide, "bottom");
  EXPECT_EQ(routeFaults(p.Pts, "a", "c", s, {}).through, 0);
  EXPECT_EQ(p.Pts.front().y, 248);
}

TEST(Route, ALongerDetourForACrossingAloneIsRefused) {
  // A tall route from p to q runs between a and b; going round it costs far
  // more than 1.5 times the short route from a to b, which keeps its crossing.
  Scene s;
  s.Boxes = {box("p", Rect{300, 0, 40, 40}), box("q", Rect{300, 1000, 40, 40}), box("a", Rect{100, 500, 60, 40}),
             box("b", Rect{480, 500, 60, 40})};
  routeRequest tall = req("t", "p", "q");
  tall.fromSide = "bottom", tall.toSide = "top";
  s.Paths = routeAll({tall, req("e", "a", "b")}, endsOf(s));
  auto before = s.Paths[1].Pts;
  ASSERT_EQ(routeFaults(before, "a", "b", s, std::span<const Path>(s.Paths.data(), 1)).crossings, 1);
  routeFree(s);
  EXPECT_EQ(s.Paths[1].Pts, before);
}

// The detour limit: twice the ends' Manhattan distance plus one channel
// (96). The ends alone set the distance, however the route runs between.
TEST(Route, TheDetourLimitIsTwiceTheManhattanDistancePlusAChannel) {
  struct {
    std::vector<Point> pts;
    bool within;
  } cases[] = {
      {{{0, 0}, {100, 0}}, true},                                    // straight
      {{{0, 0}, {0, -48}, {100, -48}, {100, 0}}, true},              // 196 of 296
      {{{0, 0}, {0, -98}, {100, -98}, {100, 0}}, true},              // 296: just at the limit
      {{{0, 0}, {0, -100}, {100, -100}, {100, 0}}, false},           // 300 of 296
      {{{0, 0}, {0, 60}, {-200, 60}, {-200, 0}, {-100, 0}}, false},  // 420 of 296, doubling back
      {{{5, 5}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(withinDetourLimit(c.pts), c.within) << pointText(c.pts.front());
}

// A crossing costs 200 units of line and a bend 60: crossing one route
// straight across beats a 500-unit detour with two bends round its end.
TEST(Route, OneCrossingBeatsALongDetour) {
  Scene s;
  s.Title = "T";
  s.Boxes = {box("a", Rect{40, 184, 180, 64}), box("b", Rect{316, 184, 180, 64})};
  Path wall;
  wall.ID = "w", wall.Pts = {{268, 100}, {268, 300}};
  std::vector<Path> placed{wall};
  routeEnd a{"a", s.Boxes[0].R, ""}, b{"b", s.Boxes[1].R, ""};
  portFunc mid = [](const routeEnd& e, std::string_view side) { return anchor(e.r, side, 0.5); };
  foundRoute f = findRoute(a, b, mid, s, placed);
  ASSERT_TRUE(f.found);
  EXPECT_THAT(f.pts, ElementsAre(Point{220, 216}, Point{316, 216}));
  EXPECT_EQ(countCrossings(f.pts, wall.Pts), 1);
  // Without the crossing to pay, the same ends keep the straight route.
  EXPECT_THAT(findRoute(a, b, mid, s, {}).pts, ElementsAre(Point{220, 216}, Point{316, 216}));
}

TEST(Route, FindRouteUsesThePortFunctionAndSidesItIsGiven) {
  Scene s = rowOfThree();
  routeEnd a{"a", s.Boxes[0].R, "top"}, c{"c", s.Boxes[2].R, "top"};
  portFunc mid = [](const routeEnd& e, std::string_view side) { return anchor(e.r, side, 0.5); };
  foundRoute f = findRoute(a, c, mid, s, {});
  ASSERT_TRUE(f.found);
  EXPECT_EQ(f.fromSide, "top");
  EXPECT_EQ(f.toSide, "top");
  EXPECT_EQ(f.pts.front(), (Point{130, 184}));
  EXPECT_EQ(f.pts.back(), (Point{682, 184}));
  EXPECT_EQ(shapeFault(f.pts, f.fromSide, f.toSide, "a", "c", s), "");
  EXPECT_EQ(f.pts.size(), 4u);  // up, across, down
  // A face walled in by another box gives no stub, so no route.
  s.Boxes.push_back(box("lid", Rect{40, 170, 180, 10}));
  EXPECT_FALSE(findRoute(a, c, mid, s, {}).found);
}

// Ports of one box that differ by a rounding bit share one grid line; the
// stub that lost the merge must still leave straight from its face, not
// from the next line over (which gave a diagonal first segment, a refused
// route, and the old route through a box).
TEST(Route, StubsMergedOntoOneLineStillLeaveStraight) {
  Scene s;
  s.Type = "architecture";
  s.Boxes = {box("a", Rect{40, 184, 180, 64}), box("b", Rect{40, 400, 180, 64})};
  routeEnd a{"a", s.Boxes[0].R, ""}, b{"b", s.Boxes[1].R, "top"};
  const double x = 0.1 + 0.2 + 100;
  // a's bottom port is one bit right of every other port on that x.
  portFunc off = [x](const routeEnd& e, std::string_view side) {
    Point p = anchor(e.r, side, 0.5);
    if (side == "top" || side == "bottom") p.x = side == "bottom" && e.id == "a" ? std::nextafter(x, 1e9) : x;
    return p;
  };
  foundRoute f = findRoute(a, b, off, s, {});
  ASSERT_TRUE(f.found);
  EXPECT_EQ(shapeFault(f.pts, f.fromSide, f.toSide, "a", "b", s), "");
  EXPECT_EQ(f.fromSide, "bottom");
  EXPECT_THAT(f.pts, ElementsAre(Point{x, 248}, Point{x, 400}));  // straight down
}

TEST(Route, FreePortTakesTheMiddleOfTheWidestFreeStretch) {
  Scene s;
  Path p1, p2;
  p1.From = "a", p1.fromSide = "top", p1.Pts = {{20, 0}, {20, -50}};
  p2.To = "a", p2.toSide = "top", p2.Pts = {{0, -50}, {90, -50}, {90, 0}};
  s.Paths = {p1, p2, Path{}};
  routeEnd a{"a", Rect{0, 0, 100, 40}, ""};
  EXPECT_EQ(freePort(s, 2, a, "top"), (Point{55, 0}));  // stops 0, 20, 90, 100
  EXPECT_EQ(freePort(s, 1, a, "top"), (Point{60, 0}));  // its own port does not count
  EXPECT_EQ(freePort(s, 2, a, "left"), (Point{0, 20}));
}

// The router's promises, on many generated grids: every route is
// orthogonal and leaves and enters its faces perpendicular with a full
// stub; a route the search chose never crosses a box or runs along a frame.
TEST(Route, PropertiesOnGeneratedGrids) {
  int searched = 0;
  for (bool frames : {false, true})
    for (int nodes : {4, 9, 16, 30, 49})
      for (uint64_t seed = 1; seed <= 6; seed++) {
        archgrid::spec sp;
        sp.nodes = nodes, sp.seed = seed, sp.frames = frames;
        Scene s = archgrid::generate(sp);
        std::vector<Path> first = s.Paths;
        routeFree(s);
        placeLabels(s);
        std::string where =
            "nodes " + std::to_string(nodes) + " seed " + std::to_string(seed) + (frames ? " framed" : "");
        ASSERT_EQ(s.Paths.size(), first.size());
        for (size_t i = 0; i < s.Paths.size(); i++) {
          const Path& p = s.Paths[i];
          ASSERT_GE(p.Pts.size(), 2u) << where;
          for (size_t k = 0; k + 1 < p.Pts.size(); k++) {
            Point d = direction(p.Pts[k], p.Pts[k + 1]);
            ASSERT_FALSE(d.x == 0 && d.y == 0) << where << " " << p.ID << " segment " << k << " is not orthogonal";
          }
          size_t n = p.Pts.size() - 1;
          Point out = outward(p.fromSide), in = outward(p.toSide);
          EXPECT_EQ(direction(p.Pts[0], p.Pts[1]), out) << where << " " << p.ID;
          EXPECT_GE(dist(p.Pts[0], p.Pts[1]), 24) << where << " " << p.ID;
          EXPECT_EQ(direction(p.Pts[n - 1], p.Pts[n]), (Point{-in.x, -in.y})) << where << " " << p.ID;
          EXPECT_GE(dist(p.Pts[n - 1], p.Pts[n]), 24) << where << " " << p.ID;
          if (p.Pts == first[i].Pts) continue;
          searched++;
          EXPECT_EQ(shapeFault(p.Pts, p.fromSide, p.toSide, p.From, p.To, s), "") << where << " " << p.ID;
          for (const Box& b : s.Boxes)
            for (size_t k = 0; k < n; k++) {
              if (b.ID == p.From || b.ID == p.To) continue;
              EXPECT_FALSE(segmentCrossesRect(p.Pts[k], p.Pts[k + 1], b.R))
                  << where << " " << p.ID << " crosses " << b.ID;
            }
          // A searched route never passes through a box, whatever it replaced.
          std::span<const Path> placed(s.Paths.data(), i);
          EXPECT_LT(routeFaults(p.Pts, p.From, p.To, s, placed).through, 1) << where << " " << p.ID;
        }
      }
  EXPECT_GT(searched, 20);  // the grids do exercise the search
}

// Two steps in neighbouring lanes: the first route turns at the middle
// between the stubs, which is the lanes' shared border. The search leads it
// off the border; a preset drop keeps its faces but is mended the same way.
TEST(Route, RoutesBetweenLanesKeepOffTheLaneBorder) {
  for (bool preset : {false, true}) {
    Scene s;
    s.Type = "flow";
    s.Frames = {Frame{"up", "lane", "Up", Rect{40, 84, 900, 136}, 0},
                Frame{"down", "lane", "Down", Rect{40, 220, 900, 136}, 0}};
    s.Boxes = {box("a", Rect{200, 120, 150, 64}), box("b", Rect{300, 256, 150, 64})};
    routeRequest q = req("e", "a", "b");
    if (preset) q.fromSide = "bottom", q.toSide = "top", q.preset = true;
    s.Paths = routeAll({q}, endsOf(s));
    ASSERT_GT(routeFaults(s.Paths[0].Pts, "a", "b", s, {}).border, 0);
    routeFree(s);
    const Path& p = s.Paths[0];
    EXPECT_EQ(routeFaults(p.Pts, "a", "b", s, {}).border, 0) << preset;
    EXPECT_EQ(shapeFault(p.Pts, p.fromSide, p.toSide, "a", "b", s), "") << preset;
    if (preset) {
      EXPECT_EQ(p.fromSide, "bottom");
      EXPECT_EQ(p.toSide, "top");
    }
  }
}

// Nothing is drawn on the canvas edge (the title's wall once gave a line at
// y = 0), and no searched route runs along a frame.
TEST(Route, GeneratedGridsKeepOffTheCanvasEdgeAndFrameBorders) {
  for (int nodes : {10, 25, 50})
    for (uint64_t seed = 1; seed <= 8; seed++) {
      archgrid::spec sp;
      sp.nodes = nodes, sp.seed = seed, sp.frames = seed % 2 == 0;
      Scene s = archgrid::generate(sp);
      routeFree(s);
      placeLabels(s);
      std::string where = "nodes " + std::to_string(nodes) + " seed " + std::to_string(seed);
      for (size_t i = 0; i < s.Paths.size(); i++) {
        const Path& p = s.Paths[i];
        // A stub of a box in the first column is the nearest a route comes.
        for (Point q : p.Pts) EXPECT_TRUE(q.x >= 16 && q.y >= 16) << where << " " << p.ID << " " << pointText(q);
        if (!p.Label.empty()) {
          EXPECT_TRUE(p.LabelR.X >= 0 && p.LabelR.Y >= 0) << where << " " << p.ID;
        }
        std::span<const Path> placed(s.Paths.data(), i);
        EXPECT_EQ(routeFaults(p.Pts, p.From, p.To, s, placed).through, 0) << where << " " << p.ID;
      }
    }
}

// Two routes that share the bottom of their U get a track each, 8 apart,
// in the order that keeps them from crossing (the deeper U, whose sides
// reach higher, above the wider one); both keep their shape.
TEST(Route, NudgingGivesRoutesSharingALineTheirOwnTracks) {
  Scene s;
  s.Boxes = {box("a", Rect{0, 80, 100, 40}), box("c", Rect{0, 130, 100, 40}), box("b", Rect{400, 80, 100, 40}),
             box("d", Rect{400, 130, 100, 40})};
  Path wide, deep;
  wide.ID = "wide", wide.From = "c", wide.To = "d", wide.fromSide = "right", wide.toSide = "left";
  wide.Pts = {{100, 150}, {150, 150}, {150, 200}, {350, 200}, {350, 150}, {400, 150}};
  deep.ID = "deep", deep.From = "a", deep.To = "b", deep.fromSide = "right", deep.toSide = "left";
  deep.Pts = {{100, 100}, {170, 100}, {170, 200}, {330, 200}, {330, 100}, {400, 100}};
  wide.free = deep.free = true;
  for (bool deepFirst : {false, true}) {
    s.Paths = deepFirst ? std::vector<Path>{deep, wide} : std::vector<Path>{wide, deep};
    ASSERT_GE(sharedRun(s.Paths[0].Pts, s.Paths[1].Pts), 8);
    nudgeRoutes(s);
    EXPECT_LT(sharedRun(s.Paths[0].Pts, s.Paths[1].Pts), 8);
    EXPECT_EQ(countCrossings(s.Paths[0].Pts, s.Paths[1].Pts), 0);
    const Path& w = s.Paths[deepFirst ? 1 : 0];
    const Path& d = s.Paths[deepFirst ? 0 : 1];
    EXPECT_EQ(w.Pts[2].y, 204);
    EXPECT_EQ(d.Pts[2].y, 196);
    for (const Path& p : s.Paths) EXPECT_EQ(shapeFault(p.Pts, p.fromSide, p.toSide, p.From, p.To, s), "") << p.ID;
  }
  // An author's route (via) is never moved.
  s.Paths = {wide, deep};
  s.Paths[1].free = false;
  nudgeRoutes(s);
  EXPECT_EQ(s.Paths[0].Pts, wide.Pts);
  EXPECT_EQ(s.Paths[1].Pts, deep.Pts);
}

// Routes that meet on a shared line and leave it to opposite sides must
// cross once drawn apart: two routes on one line are worse than a crossing,
// so they are drawn apart anyway. And where the stubs beside a box let three
// routes move only away from it, the tracks start at the line and run to
// that side. Both are taken from generated graphs.
TEST(Route, NudgingSeparatesRoutesThatMustCrossAndRoutesThatCanMoveOneWay) {
  Scene s;
  s.Boxes = {box("n84", Rect{1144, 1172, 180, 64}), box("n75", Rect{1420, 1036, 180, 64}),
             box("n74", Rect{1144, 1036, 180, 64}), box("n95", Rect{1420, 1308, 180, 64})};
  Path a, b;
  a.ID = "e40", a.From = "n84", a.To = "n75", a.fromSide = "right", a.toSide = "left", a.free = true;
  a.Pts = {{1324, 1193}, {1368, 1193}, {1368, 1079}, {1420, 1079}};
  b.ID = "e124", b.From = "n74", b.To = "n95", b.fromSide = "right", b.toSide = "left", b.free = true;
  b.Pts = {{1324, 1079}, {1376, 1079}, {1376, 1340}, {1420, 1340}};
  s.Paths = {a, b};
  ASSERT_GE(sharedRun(a.Pts, b.Pts), 8);
  ASSERT_EQ(countCrossings(a.Pts, b.Pts), 0);
  EXPECT_TRUE(nudgeRoutes(s));
  EXPECT_LT(sharedRun(s.Paths[0].Pts, s.Paths[1].Pts), 8);
  EXPECT_EQ(countCrossings(s.Paths[0].Pts, s.Paths[1].Pts), 1);
  for (const Path& p : s.Paths) EXPECT_EQ(shapeFault(p.Pts, p.fromSide, p.toSide, p.From, p.To, s), "") << p.ID;

  Scene t;
  t.Boxes = {box("n76", Rect{1714, 1076, 180, 64}), box("n58", Rect{2266, 804, 180, 64}),
             box("n88", Rect{2266, 1212, 180, 64}), box("n66", Rect{1714, 940, 180, 64}),
             box("n40", Rect{1714, 804, 180, 64}),  box("n41", Rect{2266, 1076, 180, 64})};
  Path p, q, r;
  p.ID = "e94", p.From = "n76", p.To = "n58", p.fromSide = "right", p.toSide = "left", p.free = true;
  p.Pts = {{1894, 1097}, {1918, 1097}, {1918, 1028}, {2176, 1028}, {2176, 836}, {2266, 836}};
  q.ID = "e110", q.From = "n88", q.To = "n66", q.fromSide = "left", q.toSide = "right", q.free = true;
  q.Pts = {{2266, 1233}, {2236, 1233}, {2236, 1188}, {1918, 1188}, {1918, 972}, {1894, 972}};
  r.ID = "e75", r.From = "n40", r.To = "n41", r.fromSide = "right", r.toSide = "top", r.free = true;
  r.Pts = {{1894, 847}, {1918, 847}, {1918, 1052}, {2311, 1052}, {2311, 1076}};
  t.Paths = {p, q, r};
  for (const Path& x : t.Paths) ASSERT_EQ(shapeFault(x.Pts, x.fromSide, x.toSide, x.From, x.To, t), "") << x.ID;
  EXPECT_TRUE(nudgeRoutes(t));
  for (size_t i = 0; i < t.Paths.size(); i++) {
    const Path& x = t.Paths[i];
    EXPECT_EQ(shapeFault(x.Pts, x.fromSide, x.toSide, x.From, x.To, t), "") << x.ID;
    for (size_t j = i + 1; j < t.Paths.size(); j++)
      EXPECT_LT(sharedRun(x.Pts, t.Paths[j].Pts), 8) << x.ID << " and " << t.Paths[j].ID;
  }
}

// Two routes that only meet end to end on a line, at a corner of each, read
// as one line running on through the other's corner: they get a track each
// too, on both lines of the corner (the skill lifecycle's repair and run).
TEST(Route, NudgingDrawsApartRoutesThatMeetEndToEnd) {
  Scene s;
  s.Boxes = {box("installed", Rect{592, 125, 180, 64}), box("broken", Rect{316, 261, 180, 64})};
  Path run, repair;
  run.ID = "run", run.From = "installed", run.To = "broken", run.fromSide = "bottom", run.toSide = "right";
  run.Pts = {{652, 189}, {652, 213}, {520, 213}, {520, 282}, {496, 282}};
  repair.ID = "repair", repair.From = "broken", repair.To = "installed", repair.fromSide = "top",
  repair.toSide = "left";
  repair.Pts = {{406, 261}, {406, 213}, {520, 213}, {520, 168}, {592, 168}};
  run.free = repair.free = true;
  s.Paths = {run, repair};
  ASSERT_LT(sharedRun(run.Pts, repair.Pts), 8);
  EXPECT_TRUE(nudgeRoutes(s));
  const Path &a = s.Paths[0], &b = s.Paths[1];
  EXPECT_NE(a.Pts[1].y, b.Pts[1].y);  // the horizontal runs
  EXPECT_NE(a.Pts[2].x, b.Pts[2].x);  // the vertical runs
  EXPECT_EQ(countCrossings(a.Pts, b.Pts), 0);
  for (const Path& p : s.Paths) EXPECT_EQ(shapeFault(p.Pts, p.fromSide, p.toSide, p.From, p.To, s), "") << p.ID;
}

// Two stubs on one line between facing boxes: a port slides along its
// face so the two run apart, and the face keeps its other port clear.
TEST(Route, NudgingSlidesAPortWhenStubsShareALine) {
  Scene s;
  s.Boxes = {box("p", Rect{0, 600, 100, 100}), box("q", Rect{196, 600, 100, 100}), box("t", Rect{196, 880, 100, 100})};
  Path a, b;
  a.ID = "a", a.From = "t", a.To = "p", a.fromSide = "left", a.toSide = "right", a.free = true;
  a.Pts = {{196, 932}, {148, 932}, {148, 660}, {100, 660}};
  b.ID = "b", b.From = "q", b.To = "p", b.fromSide = "left", b.toSide = "right", b.free = true;
  b.Pts = {{196, 660}, {124, 660}, {124, 740}, {100, 740}};
  s.Paths = {a, b};
  ASSERT_GE(sharedRun(a.Pts, b.Pts), 8);
  EXPECT_TRUE(nudgeRoutes(s));
  EXPECT_LT(sharedRun(s.Paths[0].Pts, s.Paths[1].Pts), 8);
  for (const Path& p : s.Paths) {
    EXPECT_EQ(shapeFault(p.Pts, p.fromSide, p.toSide, p.From, p.To, s), "") << p.ID;
    // Each port is still on its face, clear of the corners.
    const Rect& r = p.To == "p" ? s.Boxes[0].R : s.Boxes[1].R;
    EXPECT_EQ(p.Pts.back().x, r.Right());
    EXPECT_GE(p.Pts.back().y, r.Y + 8);
  }
}

// A jog along the face right before an arrowhead goes: the port slides
// onto the line the route comes down, when the face has room there.
TEST(Route, AShortJogBeforeAnEndIsTakenOut) {
  Scene s;
  s.Boxes = {box("a", Rect{0, 0, 180, 64}), box("b", Rect{40, 200, 180, 64})};
  Path p;
  p.ID = "e", p.From = "a", p.To = "b", p.fromSide = "bottom", p.toSide = "top", p.free = true;
  p.Pts = {{90, 64}, {90, 176}, {110, 176}, {110, 200}};
  s.Paths = {p};
  EXPECT_TRUE(nudgeRoutes(s));
  EXPECT_THAT(s.Paths[0].Pts, ElementsAre(Point{90, 64}, Point{90, 200}));
  // Other ports next to where either end would land keep the jog.
  Path q;
  q.ID = "q", q.From = "a", q.To = "b", q.fromSide = "bottom", q.toSide = "top";
  q.Pts = {{114, 64}, {114, 120}, {94, 120}, {94, 200}};
  s.Paths = {p, q};
  nudgeRoutes(s);
  EXPECT_EQ(s.Paths[0].Pts, p.Pts);
}

TEST(Route, RoutingIsDeterministic) {
  archgrid::spec sp;
  sp.nodes = 40, sp.seed = 3, sp.frames = true;
  Scene a = archgrid::generate(sp), b = archgrid::generate(sp);
  routeFree(a);
  routeFree(b);
  for (size_t i = 0; i < a.Paths.size(); i++) EXPECT_EQ(a.Paths[i].Pts, b.Paths[i].Pts);
}

}  // namespace
}  // namespace qiv::diagram
