#include "diagram/labels.h"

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
