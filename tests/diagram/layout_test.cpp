/*
 * Tests the layout step, which turns a decoded document of each diagram type into a Scene of
 * boxes, frames, paths, lines and legend. Each test decodes JSON through the laid helper and
 * checks exact rectangles, so the expected numbers spell out the grid arithmetic. Cell size plus
 * gap gives the pitch, and frames and loops push content down or right by their headroom. The
 * preset sides for flow routes and the full layout entry point, with its title width, are checked
 * as well.
 */
#include "diagram/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagram/ir.h"

namespace qiv::diagram {
namespace {

// A document that fails to decode records a test failure and gives an empty scene, so the caller's
// checks fail instead of crashing.
Scene laid(std::string_view type, std::string_view json) {
  Decoded d = Decode(type, json);
  EXPECT_TRUE(d.doc) << String(d.diags);
  if (!d.doc) return Scene{};
  return scene(*d.doc);
}

const Box& box(const Scene& s, const std::string& id) {
  for (const Box& b : s.Boxes)
    if (b.ID == id) return b;
  // When no box matches, the failure is recorded first and a static empty box is returned, so the
  // reference stays valid after the call.
  static Box none;
  ADD_FAILURE() << "no box " << id;
  return none;
}

const Frame* frame(const Scene& s, const std::string& id) {
  for (const Frame& f : s.Frames)
    if (f.ID == id) return &f;
  // Returns null when the scene has no frame with that id, which tests use to check that a frame
  // was left out.
  return nullptr;
}

TEST(ArchitectureLayout, BoundariesMoveEveryNodeByTheHeadroomAndFrameTheirNodes) {
  Scene plain = laid("architecture", R"({"type":"architecture","title":"T","edges":[],
    "nodes":[{"id":"a","kind":"ui","label":"A","row":0,"col":0},{"id":"b","kind":"store","label":"B","row":1,"col":2}]})");
  // Without frames, the first cell's box is at (40, 84), 180 by 64.
  EXPECT_EQ(box(plain, "a").R, (Rect{40, 84, 180, 64}));
  // Columns are 276 apart and rows 136, so row 1, column 2 lands at 40 + 552, 84 + 136.
  EXPECT_EQ(box(plain, "b").R, (Rect{40 + 2 * 276, 84 + 136, 180, 64}));
  EXPECT_THAT(plain.Frames, ::testing::IsEmpty());

  Scene framed = laid("architecture", R"({"type":"architecture","title":"T","edges":[],
    "nodes":[{"id":"a","kind":"ui","label":"A","row":0,"col":0}],
    "boundaries":[{"id":"z","kind":"secure","label":"Z","wraps":["a"]}]})");
  // A single boundary shifts every node 18 across and 40 down, which is 18 of headroom plus 22 for
  // the caption.
  EXPECT_EQ(box(framed, "a").R, (Rect{58, 124, 180, 64}));
  ASSERT_NE(frame(framed, "z"), nullptr);
  // The frame pads the box by 18 on each side, with the caption above: width 180 + 36, height 64 +
  // 36 + 22.
  EXPECT_EQ(frame(framed, "z")->R, (Rect{40, 84, 216, 122}));
  EXPECT_EQ(frame(framed, "z")->Kind, "secure");
}

TEST(ArchitectureLayout, GridEntriesNotAboveZeroTakeTheirDefaults) {
  Scene s = laid("architecture", R"({"type":"architecture","title":"T","edges":[],"grid":{"cell":[0,90],"gap":[10,0]},
    "nodes":[{"id":"a","kind":"ui","label":"A","row":1,"col":1}]})");
  // A cell width of 0 falls back to 180, so the column pitch is 180 + 10. A gap height of 0 falls
  // back to 72, so row 1 is 90 + 72 down.
  EXPECT_EQ(box(s, "a").R, (Rect{40 + 190, 84 + 90 + 72, 180, 90}));
}

TEST(StateLayout, TopLoopInRowZeroMovesEveryStateDown) {
  Scene s =
      laid("state", R"({"type":"state","title":"T","states":[{"id":"s","kind":"state","label":"S","row":0,"col":0},
    {"id":"st","kind":"start","row":1,"col":0}],
    "transitions":[{"id":"l","from":"s","to":"s","label":"tick"},{"id":"t","from":"st","to":"s"}]})");
  // A self-loop on a row-0 state needs room above it, so states start at y 125 instead of 84.
  EXPECT_EQ(box(s, "s").R.Y, 125);
  // A start mark is a 24 x 24 circle centred in its cell.
  EXPECT_EQ(box(s, "st").R, (Rect{40 + 90 - 12, 125 + 136 + 32 - 12, 24, 24}));
  // The routed transition comes first, the self-loop after it.
  ASSERT_EQ(s.Paths.size(), 2u);
  EXPECT_EQ(s.Paths[0].ID, "t");
  EXPECT_EQ(s.Paths[1].ID, "l");
  const Rect& r = box(s, "s").R;
  // The loop leaves the top of the box at 38% of its width and returns at 62%, rising 28 above it.
  double x38 = r.X + 0.38 * r.W, x62 = r.X + 0.62 * r.W;
  EXPECT_THAT(s.Paths[1].Pts,
              ::testing::ElementsAre(Point{x38, r.Y}, Point{x38, r.Y - 28}, Point{x62, r.Y - 28}, Point{x62, r.Y}));
  // Both free flags are off for the loop.
  EXPECT_FALSE(s.Paths[1].free);
  EXPECT_FALSE(s.Paths[1].labelFree);
}

TEST(DataLayout, CardsOfARowShareItsCentreLine) {
  Scene s = laid("data", R"({"type":"data","title":"T","relations":[],"entities":[
    {"id":"a","label":"A","sub":"s","row":0,"col":0,"fields":[{"name":"x","key":"pk"},{"name":"y","key":"fk"},{"name":"z","required":true}]},
    {"id":"b","label":"B","row":0,"col":1}]})");
  // Card a grows to 108 to hold its three field rows; b has none and keeps 64.
  EXPECT_EQ(box(s, "a").R, (Rect{40, 84, 220, 108}));
  // b sits 22 lower, half the 44 difference, so both centres are on one line.
  EXPECT_EQ(box(s, "b").R, (Rect{40 + 388, 84 + 22, 220, 64}));
  ASSERT_EQ(box(s, "a").Rows.size(), 3u);
  // A field's key is shown as an uppercase tag, and a required field is marked strong.
  EXPECT_EQ(box(s, "a").Rows[0].Tag, "PK");
  EXPECT_EQ(box(s, "a").Rows[1].Tag, "FK");
  EXPECT_TRUE(box(s, "a").Rows[2].Strong);
  // "Entity" always leads the legend, so the canvas always has room for it.
  ASSERT_GE(s.Legend.size(), 3u);
  EXPECT_EQ(s.Legend[0], (LegendEntry{"entity", "Entity"}));
  EXPECT_EQ(s.Legend[1].Kind, "key-pk");
  EXPECT_EQ(s.Legend[2].Kind, "key-fk");
}

TEST(FlowLayout, ColumnsLanesAndPhases) {
  Scene s = laid(
      "flow",
      R"({"type":"flow","title":"T","edges":[],"lanes":[{"id":"l","label":"L"},{"id":"x","label":"X","variant":"exception"}],
    "nodes":[{"id":"a","lane":"l","col":0,"kind":"step","label":"A"},{"id":"b","lane":"x","col":4,"kind":"step","label":"B"}],
    "phases":[{"id":"p1","label":"P","from_col":5,"to_col":6},{"id":"p2","label":"Q","from_col":3,"to_col":7}]})");
  // Unused columns keep the minimum width of 150.
  double x0 = 24 + 96 + 40;
  EXPECT_EQ(box(s, "a").R, (Rect{x0, 106 + 36, 150, 64}));
  // Columns 1 to 3 are empty yet keep the 150 minimum, so b is four 246 steps to the right.
  EXPECT_EQ(box(s, "b").R.X, x0 + 4 * (150 + 96));
  // Lane x is the second lane, 136 below the first.
  EXPECT_EQ(box(s, "b").R.Y, 106 + 136 + 36);
  ASSERT_NE(frame(s, "x"), nullptr);
  EXPECT_EQ(frame(s, "x")->Kind, "exception");
  // Phase p1 covers only columns 5 and 6, where no node stands, and gets no frame.
  EXPECT_EQ(frame(s, "p1"), nullptr);
  ASSERT_NE(frame(s, "p2"), nullptr);
  // The p2 frame starts at y 84, above the lanes.
  EXPECT_EQ(frame(s, "p2")->R.Y, 84);
  // The lanes' width runs to 24 past the right edge of b, less the 40 margin.
  double laneW = (x0 + 4 * 246 + 150) + 24 - 40;
  EXPECT_EQ(frame(s, "p2")->R.X, x0 + 3 * 246 - 48);
  // The frame starts 48 before column 3 and ends 48 past column 4, where the last node stands,
  // even though its to_col is 7. It never runs past the lanes' right edge.
  EXPECT_EQ(frame(s, "p2")->R.Right(), std::min(x0 + 4 * 246 + 150 + 48, 40 + laneW));
}

TEST(FlowLayout, WideLabelsWidenTheirColumnUpTo260) {
  std::string wide(40, 'a');
  Scene s = laid("flow", R"({"type":"flow","title":"T","edges":[],"lanes":[{"id":"l","label":"L"}],
    "nodes":[{"id":"a","lane":"l","col":0,"kind":"step","label":")" +
                             wide + R"("}]})");
  // Forty characters would need more than 260, so the column is capped there.
  EXPECT_EQ(box(s, "a").R.W, 260);
}

TEST(FlowLayout, NestedClusterRoundAFirstColumnStepShiftsTheColumns) {
  Scene s = laid("flow", R"({"type":"flow","title":"T","edges":[],"lanes":[{"id":"l","label":"L"}],
    "nodes":[{"id":"a","lane":"l","col":0,"kind":"step","label":"A"}],
    "boundaries":[{"id":"o","label":"O","wraps":["i"]},{"id":"i","label":"I","wraps":["a"]}]})");
  // The nested clusters move the step 18 to the right of where it would stand without them.
  EXPECT_EQ(box(s, "a").R.X, 24 + 96 + 40 + 18);
  // Outer clusters come before inner ones.
  ASSERT_EQ(s.Frames.size(), 3u);
  EXPECT_EQ(s.Frames[1].ID, "o");
  EXPECT_EQ(s.Frames[2].ID, "i");
  // Vertically the step drops by 36 of headroom and 22 for the caption, then sits its usual 36
  // inside the lane.
  EXPECT_EQ(box(s, "a").R.Y, 84 + (36 + 22) + 36);
}

TEST(FlowLayout, RoutePresetsPinSidesAndAnyRouteKeyIsPreset) {
  Scene s = laid("flow", R"({"type":"flow","title":"T","lanes":[{"id":"l","label":"L"},{"id":"m","label":"M"}],
    "nodes":[{"id":"a","lane":"l","col":0,"kind":"step","label":"A"},{"id":"b","lane":"m","col":1,"kind":"step","label":"B"}],
    "edges":[{"id":"d","from":"a","to":"b","route":"drop"},{"id":"s","from":"a","to":"b","route":"straight"},{"id":"f","from":"a","to":"b"}]})");
  ASSERT_EQ(s.Paths.size(), 3u);
  // The drop preset makes the route leave from the bottom and enter at the top, and marks the
  // start side as pinned.
  EXPECT_EQ(s.Paths[0].fromSide, "bottom");
  EXPECT_EQ(s.Paths[0].toSide, "top");
  EXPECT_TRUE(s.Paths[0].fromPinned);
  // A straight route is fixed too; only the edge with no route key is free.
  EXPECT_FALSE(s.Paths[1].free);
  EXPECT_TRUE(s.Paths[2].free);
  Rect hi{0, 0, 10, 10}, lo{0, 100, 10, 10};
  // A return from a lower box to a higher one uses the top side at both ends.
  EXPECT_EQ(presetSides("return", "", "", lo, hi), std::make_pair(std::string("top"), std::string("top")));
  // From the higher box it leaves at the bottom, and a given to side, left here, is kept.
  EXPECT_EQ(presetSides("return", "", "left", hi, lo), std::make_pair(std::string("bottom"), std::string("left")));
  // drop between two boxes at the same place presets no sides.
  EXPECT_EQ(presetSides("drop", "", "", hi, hi), std::make_pair(std::string(""), std::string("")));
}

constexpr const char* kTwo =
    R"({"type":"sequence","title":"T","layout":"%s","participants":[{"id":"a","label":"A"},{"id":"b","label":"B"}],
  "messages":[{"id":"m","from":"a","to":"b","label":"a long message label that needs a much wider gap"}]})";

TEST(SequenceLayout, SpreadWidensTheGapToTheLabelEvenDoesNot) {
  auto at = [](const char* layout) {
    std::string doc = kTwo;
    doc.replace(doc.find("%s"), 2, layout);
    return laid("sequence", doc);
  };
  Scene even = at("even"), spread = at("spread");
  // even keeps the standard 72 gap after the 140-wide participant, whatever the label.
  EXPECT_EQ(box(even, "b").R.X, 40 + 140 + 72);
  // spread widens the gap to fit the label: label width + 12 + 20 - 140, rounded up.
  double want = ceilUnit(textWidth("a long message label that needs a much wider gap", 12) + 12 + 20 - 140);
  EXPECT_EQ(box(spread, "b").R.X, 40 + 140 + want);
}

TEST(SequenceLayout, SelfMessageOnAnActiveBarAndTheRowAfterIt) {
  Scene s =
      laid("sequence", R"({"type":"sequence","title":"T","participants":[{"id":"a","label":"A"},{"id":"b","label":"B"}],
    "messages":[{"id":"m1","from":"a","to":"b","label":"go"},{"id":"m2","from":"b","to":"b","label":"think"},
                {"id":"m3","from":"b","to":"a","label":"done","kind":"return"}],
    "activations":[{"id":"x","on":"b","from":"m1","to":"m3"}]})");
  double l = box(s, "b").R.CX();
  ASSERT_EQ(s.Paths.size(), 3u);
  EXPECT_THAT(s.Paths[1].Pts,
              ::testing::ElementsAre(Point{l + 3, 232}, Point{l + 36, 232}, Point{l + 36, 250}, Point{l + 3, 250}));
  // The next message row starts 40 below the self-message's return.
  EXPECT_EQ(s.Paths[2].Pts[0].y, 250 + 40);
  EXPECT_TRUE(s.Paths[2].Back);
  EXPECT_TRUE(s.Paths[2].Dashed);
  EXPECT_EQ(s.Paths[2].fromSide, "left");
  // The message into the active bar stops 3 short of the lifeline.
  EXPECT_EQ(s.Paths[0].Pts[1].x, l - 3);
  ASSERT_EQ(s.Lines.size(), 3u);
  EXPECT_EQ(s.Lines[2].Kind, "activation");
  // The activation bar reaches 6 above the message that opens it, at y 192, and 6 below the one
  // that closes it, at y 290.
  EXPECT_EQ(s.Lines[2].From.y, 192 - 6);
  EXPECT_EQ(s.Lines[2].To.y, 290 + 6);
  // The first line in the scene ends 28 past the last message row.
  EXPECT_EQ(s.Lines[0].To.y, 290 + 28);
}

TEST(Canvas, TitleAndLegendStayOnTheCanvas) {
  Decoded d = Decode(
      "architecture",
      R"({"type":"architecture","title":"A very long title that is much wider than the one node below it","edges":[],
    "nodes":[{"id":"a","kind":"ui","label":"A","row":0,"col":0}]})");
  ASSERT_TRUE(d.doc);
  Scene s = layout(*d.doc);
  // The canvas is at least as wide as the bold title at size 20 with 40 of margin on each side,
  // even when the content is narrower.
  EXPECT_GE(s.ViewBox[0], 40 + textWidth(s.Title, 20) * kBoldSlack + 40);
}

}  // namespace
}  // namespace qiv::diagram
