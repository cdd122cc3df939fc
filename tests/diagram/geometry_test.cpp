/*
 * Tests the geometry shared by layout, routing and label placement. Text widths are estimated per
 * character class, and labels, titles and frame captions get fixed boxes. Rectangle and segment
 * tests are checked, along with how the canvas grows to fit. The nest built by newNest holds the
 * nesting depth of groups that wrap other groups. From it come the headroom to leave above the
 * content, the frames drawn round members, and the overlap diagnostics between frames.
 */
#include "diagram/geometry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagram/nest.h"

namespace qiv::diagram {
namespace {

using ::testing::ElementsAre;

TEST(Geometry, TextWidthByCharacterClass) {
  // Each character's width is a fraction of the font size set by its class. At size 10 a space is
  // 3, m and W are 9 each, A is 7 and b is 5.8, and a CJK character takes one full size.
  EXPECT_NEAR(textWidth("Ill", 12), 11.52, 1e-9);
  EXPECT_DOUBLE_EQ(textWidth("\u6f22", 12), 12);
  EXPECT_DOUBLE_EQ(textWidth(" ", 10), 3);
  EXPECT_DOUBLE_EQ(textWidth("mW", 10), 18);
  EXPECT_DOUBLE_EQ(textWidth("Ab", 10), 7 + 5.8);
  // Width is counted per code point, so this two-byte character counts once, at the same width as
  // b.
  EXPECT_DOUBLE_EQ(textWidth("\u00e9", 10), 5.8);  // one code point, not two bytes
  EXPECT_DOUBLE_EQ(textWidth("", 10), 0);
}

TEST(Geometry, FixedBoxes) {
  Rect r = labelRect("Ill", Point{100, 50});
  // The label box pads the 11.52 text width by 12 and is centred on the point.
  EXPECT_NEAR(r.W, 23.52, 1e-9);
  EXPECT_NEAR(r.X, 100 - 23.52 / 2, 1e-9);
  // Height is fixed at 18 and centred vertically: 50 - 9 = 41.
  EXPECT_EQ(r.Y, 41);
  EXPECT_EQ(r.H, 18);
  Scene s;
  s.Title = "T";
  ASSERT_EQ(titleRects(s).size(), 1u);
  // The title box starts at (36, 24); its width is the 14-unit width of T at size 20, times 1.05,
  // plus 8.
  EXPECT_EQ(titleRects(s)[0], (Rect{36, 24, 8 + 1.05 * 14, 24}));
  s.Subtitle = "s";
  ASSERT_EQ(titleRects(s).size(), 2u);
  // The subtitle sits below, at y 50, sized from a 13-unit font and 16 high.
  EXPECT_EQ(titleRects(s)[1], (Rect{36, 50, 8 + 0.58 * 13, 16}));
  Frame f{"z", "region", "ab", Rect{10, 20, 300, 200}, 0};
  // The caption box sits 8 right of and 4 below the frame's corner. Its width counts each of the
  // two characters at 0.7 of a 10.5 size, times 1.15, plus 8.
  EXPECT_EQ(frameLabelRect(f), (Rect{18, 24, 1.15 * (2 * 0.7 * 10.5) + 8, 16}));
}

TEST(Geometry, RectangleBasics) {
  Rect a{0, 0, 10, 10};
  EXPECT_TRUE(a.Intersects(Rect{5, 5, 10, 10}));
  EXPECT_FALSE(a.Intersects(Rect{10, 0, 5, 5}));  // touching edges share no interior
  EXPECT_EQ(a.Pad(2), (Rect{-2, -2, 14, 14}));
  // A zero Rect is treated as empty, so the union is the other rectangle.
  EXPECT_EQ(Union(Rect{}, Rect{5, 5, 1, 1}), (Rect{5, 5, 1, 1}));
  // The union spans x 0..21 and y -5..10.
  EXPECT_EQ(Union(a, Rect{20, -5, 1, 1}), (Rect{0, -5, 21, 15}));
}

TEST(Geometry, SegmentPredicates) {
  Rect r{0, 0, 100, 50};
  EXPECT_TRUE(segmentCrossesRect({-10, 25}, {110, 25}, r));
  EXPECT_TRUE(segmentCrossesRect({50, 25}, {50, 200}, r));     // starts inside
  EXPECT_FALSE(segmentCrossesRect({-10, 0}, {110, 0}, r));     // along the top border
  EXPECT_FALSE(segmentCrossesRect({100, -10}, {100, 60}, r));  // along the right border
  EXPECT_FALSE(segmentCrossesRect({-10, 25}, {0, 25}, r));     // ends on the border
  EXPECT_FALSE(segmentCrossesRect({-10, 60}, {110, 60}, r));
  EXPECT_TRUE(segmentCrossesRect({-10, -10}, {110, 60}, r));                 // diagonal through
  EXPECT_FALSE(segmentCrossesRect({0, 0}, {10, 10}, Rect{0, 0, 0.01, 10}));  // empty once shrunk

  Point at;
  // segmentsCross writes the crossing point through its optional last argument.
  EXPECT_TRUE(segmentsCross({0, 5}, {10, 5}, {5, 0}, {5, 10}, &at));
  EXPECT_EQ(at, (Point{5, 5}));
  EXPECT_FALSE(segmentsCross({0, 5}, {10, 5}, {10, 0}, {10, 10}));  // touches at an end
  EXPECT_FALSE(segmentsCross({0, 5}, {10, 5}, {0, 5}, {10, 5}));    // parallel
  std::vector<Point> a{{0, 5}, {10, 5}, {10, 20}}, b{{5, 0}, {5, 30}, {20, 30}, {20, 10}, {0, 10}};
  // a's first leg crosses b's upright at (5,5), and a's second leg crosses b's last leg at
  // (10,10): two crossings.
  EXPECT_EQ(countCrossings(a, b), 2);
  // polylinesCross returns a point, here the crossing on a's first leg.
  EXPECT_EQ(polylinesCross(a, b), std::optional<Point>(Point{5, 5}));
  EXPECT_EQ(polylinesCross(a, std::vector<Point>{{50, 50}, {60, 50}}), std::nullopt);

  // The second interval may be given high-to-low: 12..5 overlaps 0..10 over 5..10.
  EXPECT_EQ(overlap1D(0, 10, 12, 5), 5);
  EXPECT_EQ(overlap1D(0, 10, 10, 20), 0);
  // Segments 0.4 apart still count as on one line and share 10; at 0.6 apart they share nothing.
  EXPECT_EQ(collinearOverlap({0, 5}, {20, 5}, {10, 5.4}, {30, 5.4}), 10);
  EXPECT_EQ(collinearOverlap({0, 5}, {20, 5}, {10, 5.6}, {30, 5.6}), 0);
  EXPECT_EQ(collinearOverlap({5, 0}, {5, 20}, {5, 15}, {5, -3}), 15);
  // a's upright at x 10 runs over y 5..20 and the other's over 0..12; they share 5..12, a length
  // of 7.
  EXPECT_EQ(sharedRun(a, std::vector<Point>{{10, 0}, {10, 12}, {0, 12}}), 7);

  EXPECT_TRUE(hugsBorder({-20, 7}, {40, 7}, r));  // 7 below the top, over the top edge
  EXPECT_TRUE(hugsBorder({95, 10}, {95, 20}, r));
  EXPECT_FALSE(hugsBorder({-20, 9}, {40, 9}, r));
  EXPECT_FALSE(hugsBorder({-20, 0}, {-5, 0}, r));  // beside the rectangle, not along it
  EXPECT_FALSE(hugsBorder({0, 0}, {10, 10}, r));   // diagonal
}

TEST(Geometry, FacesAndDirections) {
  Rect r{10, 20, 100, 40};
  EXPECT_EQ(anchor(r, "top", 0.25), (Point{35, 20}));
  EXPECT_EQ(anchor(r, "left", 0.5), (Point{10, 40}));
  EXPECT_EQ(anchor(r, "right", 1), (Point{110, 60}));
  EXPECT_EQ(anchor(r, "nowhere", 0.5), (Point{60, 60}));  // reads as bottom
  EXPECT_EQ(outward("left"), (Point{-1, 0}));
  EXPECT_EQ(outward("?"), (Point{0, 1}));
  EXPECT_EQ(direction({0, 0}, {0, -5}), (Point{0, -1}));
  // direction gives a unit step only for a horizontal or vertical move; a diagonal gives zero.
  EXPECT_EQ(direction({0, 0}, {3, 4}), (Point{0, 0}));
  EXPECT_EQ(dist({0, 0}, {3, 4}), 5);
  // Coordinates are rounded to whole units in the text.
  EXPECT_EQ(rectText(Rect{1.4, 2.6, 10, 20}), "[1,3 10\u00d720]");
  // -0.4 rounds to -0, and 7.5 rounds up to 8.
  EXPECT_EQ(pointText(Point{-0.4, 7.5}), "(-0,8)");
}

TEST(Geometry, NestedFramesAreDeeperAndComeFirst) {
  std::vector<Group> gs{{"inner", "In", {"a"}}, {"outer", "Out", {"inner", "b"}}};
  nest n = newNest(gs);
  // inner wraps only a node, so its depth is 0; outer wraps inner, so its depth is 1.
  EXPECT_EQ(n.depths(), (std::vector<int>{0, 1}));
  // Headroom is 18 per level, counting depth 0: (1 + 1) * 18 = 36.
  EXPECT_EQ(n.headroom(), 36);
  std::vector<Frame> fs = n.frames(gs, {"a", "b"}, {Rect{100, 100, 180, 64}, Rect{400, 100, 180, 64}},
                                   [](size_t i) { return i ? std::string("host") : std::string("container"); });
  ASSERT_EQ(fs.size(), 2u);
  // The deeper frame comes first in the list.
  EXPECT_EQ(fs[0].ID, "outer");
  EXPECT_EQ(fs[0].Depth, 1);
  EXPECT_EQ(fs[0].Kind, "host");
  // outer spans both boxes, x 100..580, padded by 36 on each side, with 22 more above for the
  // caption.
  EXPECT_EQ(fs[0].R, (Rect{100 - 36, 100 - 36 - 22, 480 + 72, 64 + 72 + 22}));
  // inner pads its single box by 18, again with 22 above: y 100 - 18 - 22 = 60.
  EXPECT_EQ(fs[1].R, (Rect{100 - 18, 100 - 40, 216, 122}));
  // The legend lists frame kinds in frame order with their capitalised wording.
  EXPECT_THAT(frameLegend(fs), ElementsAre(LegendEntry{"host", "Host"}, LegendEntry{"container", "Container"}));
  EXPECT_EQ(newNest({}).headroom(), 0);

  // A chain, declared inner-first and outer-first alike.
  nest chain =
      newNest({{"b1", "", {"b2"}}, {"b2", "", {"b3"}}, {"b3", "", {"x"}}, {"c", "", {"y"}}, {"d", "", {"b1", "c"}}});
  // b3 and c wrap only nodes, b2 holds b3, b1 holds b2, and d holds b1 and c, so d is one deeper
  // than its deepest member.
  EXPECT_EQ(chain.depths(), (std::vector<int>{2, 1, 0, 0, 3}));
  // The deepest level is 3, so the headroom is (3 + 1) * 18.
  EXPECT_EQ(chain.headroom(), 3 * 18 + 18);
}

TEST(Geometry, FramesThatTouchWithoutHoldingEachOther) {
  nest n = newNest({{"a", "A", {"x"}}, {"b", "B", {"y"}}, {"c", "C", {"x", "y", "z"}}});
  Scene s;
  s.Frames = {Frame{"c", "region", "C", Rect{0, 0, 500, 300}, 1}, Frame{"a", "region", "A", Rect{10, 10, 100, 100}, 0},
              Frame{"b", "region", "B", Rect{110, 50, 100, 100}, 0}};
  // The string is added as the second fix of each overlap diagnostic.
  Diagnostics ds = n.overlap(s, "or widen grid.gap");
  // Only a and b touch without holding each other, since a ends at x 110 where b begins; c
  // overlaps both but is not reported.
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].String(),
            "boundary/overlap [showcase] b: frame touches frame \"a\", and neither holds the other "
            "(frames [110,50 100\u00d7100] and [10,10 100\u00d7100])\n"
            "  fix: move a box one cell so the two frames have air between them\n"
            "  fix: or widen grid.gap\n"
            "  fix: or, if one belongs inside the other, name it in the other's wraps (\"b\" or \"a\")");
}

TEST(Geometry, CanvasFollowsTheContent) {
  Scene s;
  s.Boxes.push_back(Box{"a", "ui", "A", "", Rect{40, 84, 180, 64}, "", "", "", {}});
  Path p;
  p.Pts = {{220, 116}, {300.5, 116}};
  p.Label = "x";
  p.LabelR = Rect{250, 100, 20, 18};
  s.Paths.push_back(p);
  // The bounds cover the box and the route, which ends at x 300.5.
  EXPECT_EQ(contentBounds(s), (Rect{40, 84, 260.5, 64}));
  // The canvas adds 40 past the content on each axis, rounded up: 300.5 + 40 gives 341, and 148 +
  // 40 gives 188.
  EXPECT_EQ(requiredViewBox(s), (Pair{341, 188}));
  s.Legend.push_back(LegendEntry{"ui", "UI / client"});
  // A legend adds 34 to the height.
  EXPECT_EQ(requiredViewBox(s), (Pair{341, 222}));
  EXPECT_THAT(legendFor(s.Boxes, nodeKinds(), nodeKindLabels()), ElementsAre(LegendEntry{"ui", "UI / client"}));

  s.ViewBox = {1000, 100};
  s.Paths[0].ToLabel = "1..*";
  s.Paths[0].ToLabelR = Rect{400, 90, 30.2, 18};
  growViewBox(s);
  EXPECT_EQ(s.ViewBox, (Pair{1000, 222}));  // never narrower
  s.ViewBox = {10, 10};
  growViewBox(s);
  // The end label's right edge at 430.2 rounds up to 431, and 40 more gives 471.
  EXPECT_EQ(s.ViewBox, (Pair{471, 222}));  // end labels count for the width
  EXPECT_EQ(ceilUnit(2.0), 2);
  // ceilUnit rounds up, so -2.5 becomes -2.
  EXPECT_EQ(ceilUnit(-2.5), -2);
}

}  // namespace
}  // namespace qiv::diagram
