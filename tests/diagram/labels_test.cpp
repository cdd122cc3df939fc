#include "diagram/labels.h"
#include "diagram/labels_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qiv::diagram {
namespace {

TEST(Labels, PointsAlongARoute) {
  std::vector<Point> r{{0, 0}, {100, 0}, {100, 100}};
  EXPECT_EQ(routeLength(r), 200);
  EXPECT_EQ(labelPoint(r, 0.25), (Point{50, 0}));
  EXPECT_EQ(labelPoint(r, 0.75), (Point{100, 50}));
  EXPECT_EQ(labelPoint(r, 1), (Point{100, 100}));
  EXPECT_EQ(labelPoint(r, 0), (Point{50, 0}));  // first of the equally long segments
  std::vector<Point> z{{0, 0}, {0, 0}, {10, 0}};
  EXPECT_EQ(labelPoint(z, 0.5), (Point{5, 0}));
  EXPECT_EQ(labelPoint(std::vector<Point>{{0, 0}, {0, 0}}, 0.5),
            (Point{0, 0}));  // a zero-length segment gives its start
  EXPECT_EQ(defaultLabelOffset(std::vector<Point>{{0, 0}, {10, 0}, {10, 30}}), 25);
  EXPECT_EQ(labelPoint(std::vector<Point>{}, 0.5), (Point{}));
}

Scene lineScene() {
  Scene s;
  Path p;
  p.ID = "e";
  p.Pts = {{0, 100}, {400, 100}};
  p.Label = "x";
  p.LabelR = labelRect("x", labelPoint(p.Pts, 0));
  p.labelFree = true;
  s.Paths.push_back(p);
  return s;
}

TEST(Labels, AFreeLabelSlidesToTheNearestClearPointLowerFirst) {
  Scene s = lineScene();
  s.Boxes.push_back(Box{"b", "ui", "B", "", Rect{150, 60, 100, 80}, "", "", "", {}});
  placeLabels(s);
  // k = 10, 9, 11, 8, 12, 7, 13 all touch the box; 6 and 14 are equally far,
  // and the lower k wins.
  EXPECT_EQ(s.Paths[0].LabelR, labelRect("x", Point{120, 100}));
}

TEST(Labels, PinnedLabelsAndUnblockableLabelsStay) {
  Scene s = lineScene();
  s.Paths[0].labelFree = false;
  s.Paths[0].LabelR = labelRect("x", labelPoint(s.Paths[0].Pts, 0.25));
  s.Boxes.push_back(Box{"b", "ui", "B", "", Rect{50, 60, 100, 80}, "", "", "", {}});
  placeLabels(s);
  EXPECT_EQ(s.Paths[0].LabelR, labelRect("x", Point{100, 100}));

  Scene t = lineScene();
  t.Boxes.push_back(Box{"b", "ui", "B", "", Rect{-10, 60, 420, 80}, "", "", "", {}});
  Rect before = t.Paths[0].LabelR;
  placeLabels(t);
  EXPECT_EQ(t.Paths[0].LabelR, before);
}

TEST(Labels, Clearance) {
  Scene s = lineScene();
  Rect on = s.Paths[0].LabelR;
  EXPECT_TRUE(labelClear(s, 0, on));  // its own route is no obstacle
  Path other;
  other.Pts = {{200, 0}, {200, 300}};
  s.Paths.push_back(other);
  EXPECT_FALSE(labelClear(s, 0, on));  // another route runs through it
  Rect low = labelRect("x", Point{200, 250});
  EXPECT_TRUE(labelClear(s, 1, low));  // on that route, it is that route's own label
  EXPECT_FALSE(labelClear(s, 0, low));
  s.Paths.pop_back();
  s.Paths[0].ToLabel = "1";
  s.Paths[0].ToLabelR = Rect{on.Right() + 2, on.Y, 20, 18};  // inside the 4-unit mask
  EXPECT_FALSE(labelClear(s, 0, on));
  placeLabels(s);
  EXPECT_NE(s.Paths[0].LabelR, on);  // moved off its own end label
}

// A label as wide as its short route would leave only slivers of line and
// arrowhead showing: it goes beside the line, above it first.
TEST(Labels, ALabelThatWouldHideItsOwnRouteSitsBesideIt) {
  Scene s;
  s.Boxes = {Box{"a", "ui", "A", "", Rect{0, 68, 100, 64}, "", "", "", {}},
             Box{"b", "ui", "B", "", Rect{196, 68, 100, 64}, "", "", "", {}}};
  Path p;
  p.ID = "e";
  p.Pts = {{100, 100}, {196, 100}};
  p.Label = "label printed";
  p.LabelR = labelRect(p.Label, labelPoint(p.Pts, 0));
  p.labelFree = true;
  s.Paths.push_back(p);
  EXPECT_FALSE(labelClear(s, 0, p.LabelR));
  placeLabels(s);
  const Rect& r = s.Paths[0].LabelR;
  EXPECT_LE(r.Bottom(), 100 - 3);  // above the line, clear of it
  EXPECT_FALSE(segmentCrossesRect(p.Pts[0], p.Pts[1], r));
  EXPECT_TRUE(labelClear(s, 0, r));
  // A short label on the same line keeps its place in the middle.
  EXPECT_TRUE(labelClear(s, 0, labelRect("ok", Point{148, 100})));
}

// Frame borders and captions are obstacles for a label, and so is the
// canvas edge at the top and the left.
TEST(Labels, FrameBordersCaptionsAndTheCanvasEdgeAreObstacles) {
  Scene s = lineScene();
  s.Frames.push_back(Frame{"lane", "lane", "", Rect{0, 100, 400, 136}, 0});
  EXPECT_FALSE(labelClear(s, 0, s.Paths[0].LabelR));  // the lane's top border runs through it
  s.Frames[0] = Frame{"zone", "region", "Zone", Rect{180, 80, 200, 100}, 0};
  EXPECT_FALSE(labelClear(s, 0, labelRect("x", Point{180, 130})));  // its left border
  EXPECT_FALSE(labelClear(s, 0, frameLabelRect(s.Frames[0])));      // its caption
  EXPECT_TRUE(labelClear(s, 0, labelRect("x", Point{280, 130})));   // inside, clear of both
  s.Frames.clear();
  EXPECT_FALSE(labelClear(s, 0, labelRect("x", Point{200, 6})));  // half off the canvas
  Scene t = lineScene();
  t.Frames.push_back(Frame{"lane", "lane", "", Rect{0, 100, 400, 136}, 0});
  t.Paths[0].Pts = {{0, 100}, {400, 100}, {400, 300}};
  placeLabels(t);
  EXPECT_TRUE(labelClear(t, 0, t.Paths[0].LabelR));
}

// No place is clear: the gap between a box and a frame is barely wider than
// the label, the line is too short to show round it, and another route runs
// down the gap beside it. The label takes the least faulty place, over that
// route, and never the frame's border it sat on.
TEST(Labels, WithNoClearPlaceALabelKeepsOffBordersAndTheCanvasEdge) {
  Scene s;
  s.Boxes = {Box{"a", "ui", "A", "", Rect{334, 396, 180, 64}, "", "", "", {}},
             Box{"b", "ui", "B", "", Rect{610, 396, 180, 64}, "", "", "", {}}};
  s.Frames.push_back(Frame{"zone", "region", "Zone", Rect{592, 356, 492, 258}, 0});
  Path p;
  p.ID = "e";
  p.Pts = {{514, 439}, {610, 439}};
  p.Label = "calls 103";
  p.LabelR = labelRect(p.Label, labelPoint(p.Pts, 0));
  p.labelFree = true;
  s.Paths.push_back(p);
  Path down;
  down.ID = "d";
  down.Pts = {{580, 300}, {580, 560}};
  s.Paths.push_back(down);
  ASSERT_GE(labelFaultCost(s, 0, p.LabelR), 1000);  // it starts on the border
  placeLabels(s);
  const Rect& r = s.Paths[0].LabelR;
  EXPECT_FALSE(labelClear(s, 0, r));  // there is no clear place
  EXPECT_LT(labelFaultCost(s, 0, r), 100);
  EXPECT_LE(r.Right() + 4, 592);  // in the gap, off the border
  EXPECT_GE(r.X - 4, 514);        // and off the box

  // Beside a line along the top of the canvas, nowhere is clear either:
  // the label goes below the line rather than half off the page.
  Scene t;
  Path top;
  top.ID = "t";
  top.Pts = {{0, 10}, {60, 10}};
  top.Label = "a long label";
  top.LabelR = labelRect(top.Label, labelPoint(top.Pts, 0));
  top.labelFree = true;
  t.Paths.push_back(top);
  placeLabels(t);
  EXPECT_GE(t.Paths[0].LabelR.Y - 4, 0);
  EXPECT_LT(labelFaultCost(t, 0, t.Paths[0].LabelR), 100);
}

TEST(Labels, EndLabelsSitBesideTheRoute) {
  double w = textWidth("1..*", 11) + 12;
  Rect r = endLabel("1..*", Point{300, 120}, "right");
  EXPECT_DOUBLE_EQ(r.X, 306);
  EXPECT_DOUBLE_EQ(r.Y, 120 - 11 - 9);
  EXPECT_DOUBLE_EQ(r.W, w);
  EXPECT_EQ(r.H, 18);
  r = endLabel("1..*", Point{300, 120}, "left");
  EXPECT_DOUBLE_EQ(r.Right(), 294);
  r = endLabel("1..*", Point{100, 50}, "top");
  EXPECT_DOUBLE_EQ(r.X, 102);
  EXPECT_DOUBLE_EQ(r.Y, 50 - 15 - 9);
  r = endLabel("1..*", Point{100, 50}, "bottom");
  EXPECT_DOUBLE_EQ(r.Y, 50 + 15 - 9);
}

}  // namespace
}  // namespace qiv::diagram
