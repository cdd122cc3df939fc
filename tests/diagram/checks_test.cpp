/*
 * Tests the diagram checks at two levels. Scene checks run on hand-built Scenes and cover
 * crossings, routes through boxes, endpoint sides, box overlap, frame borders, labels, viewbox
 * size and box text overflow. Type-specific checks for sequence, state, data and architecture
 * documents are reached by loading JSON. The codes helper flattens diagnostics to "Code Subject"
 * strings so matchers check both which checks fired and their order. The validated helper loads a
 * document and expects one to be produced, and path builds a Path between fixed ends. Many checks
 * are showcase-only, so tests often compare the showcase result with an empty basic one.
 */
#include "diagram/checks.h"
#include "diagram/checks_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagram/deliver.h"
#include "diagram/layout.h"

namespace qiv::diagram {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> codes(const Diagnostics& ds) {
  std::vector<std::string> out;
  // Joining code and subject lets one ElementsAre pin down both what fired and in which order.
  for (const Diagnostic& d : ds) out.push_back(d.Code + " " + d.Subject);
  return out;
}

Diagnostics validated(std::string_view type, std::string_view json, Level level) {
  // Loading must yield a document; the returned diagnostics include the checks run at the given
  // level.
  Loaded l = Load(type, json, level);
  EXPECT_TRUE(l.doc) << String(l.diags);
  return l.diags;
}

Path path(std::string id, std::vector<Point> pts, std::string fs, std::string ts) {
  Path p;
  p.ID = std::move(id);
  // The fixed ends "x" and "y" name no box in these scenes, so a path touches a box as an end only
  // when a test renames an end.
  p.From = "x", p.To = "y";
  p.Pts = std::move(pts);
  p.fromSide = std::move(fs), p.toSide = std::move(ts);
  return p;
}

TEST(SceneChecks, CrossingsOnlyAtShowcaseOnTheEarlierPath) {
  Scene s;
  // A horizontal and a vertical segment that meet at (50,50).
  s.Paths.push_back(path("a", {{0, 50}, {100, 50}}, "right", "left"));
  s.Paths.push_back(path("b", {{50, 0}, {50, 100}}, "bottom", "top"));
  // Crossings are showcase-only, so basic reports nothing; the one report lands on the earlier
  // path "a".
  EXPECT_THAT(checkScene(s, Level::basic), IsEmpty());
  Diagnostics ds = checkScene(s, Level::showcase);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].String(),
            "route/crossing [showcase] a: crosses \"b\" (at (50,50))\n"
            "  fix: swap the rows or columns of the boxes so \"a\" and \"b\" do not have to cross, or set "
            "from_side/to_side on one of them");
  // When the router searched every side of the later path, the fixes say so.
  s.Paths[1].free = true;
  ds = checkCrossings(s);
  ASSERT_EQ(ds.size(), 1u);
  // Evidence and fixes change once free is set: three ordered fixes, with the side and via fixes
  // aimed at the later path "b".
  EXPECT_EQ(ds[0].Evidence, "at (50,50); no way round with fewer faults within 1.5\u00d7 the length");
  EXPECT_THAT(ds[0].Fix,
              ElementsAre("the layout already searched every side for a route with fewer faults; swap the rows or "
                          "columns of the boxes so \"a\" and \"b\" do not have to cross",
                          "then set from_side/to_side on \"b\"", "last, add a via point on \"b\""));
}

TEST(SceneChecks, ThroughNodeFixesDependOnWhetherTheRouterSearched) {
  Scene s;
  // Box "mid" spans x 40..60 over the full height, so the segment at y=50 runs through it.
  s.Boxes.push_back(Box{"mid", "service", "Mid", "", Rect{40, 0, 20, 100}, "", "", "", {}});
  Path p = path("e", {{0, 50}, {100, 50}}, "right", "left");
  p.free = true;
  s.Paths.push_back(p);
  Diagnostics ds = checkThroughNode(s);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].header(),
            "route/through-node [basic] e: route crosses \"mid\" (segment (0,50)\u2192(100,50) enters [40,0 "
            "20\u00d7100]; no way round found)");
  // A free path gets three fixes; pinning the start side collapses them into one combined fix.
  EXPECT_EQ(ds[0].Fix.size(), 3u);
  s.Paths[0].fromPinned = true;
  ds = checkThroughNode(s);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_THAT(ds[0].Fix,
              ElementsAre("set from_side/to_side on \"e\" so it leaves away from \"mid\", or move \"mid\" to another "
                          "cell, or add a via point that skirts it"));
  // The ends of a path never count as crossed.
  s.Paths[0].To = "mid";
  EXPECT_THAT(checkThroughNode(s), IsEmpty());
}

TEST(SceneChecks, EndpointSidesAndBoxOverlapInOrder) {
  Scene s;
  s.Boxes.push_back(Box{"a", "ui", "A", "", Rect{0, 0, 100, 50}, "", "", "", {}});
  s.Boxes.push_back(Box{"b", "ui", "B", "", Rect{50, 25, 100, 50}, "", "", "", {}});
  // p's first segment rises from (0,0) to (0,-30) although it leaves the right side, and its last
  // falls from (30,-30) to (30,-10) into a left side. q's single diagonal segment fails at both
  // ends.
  s.Paths.push_back(path("p", {{0, 0}, {0, -30}, {30, -30}, {30, -10}}, "right", "left"));
  s.Paths.push_back(path("q", {{200, 200}, {210, 210}}, "bottom", "top"));
  // The overlap comes first and is reported on the later box b, followed by two endpoint faults
  // per path.
  EXPECT_THAT(codes(checkScene(s, Level::basic)),
              ElementsAre("layout/overlap b", "route/endpoint-side p", "route/endpoint-side p", "route/endpoint-side q",
                          "route/endpoint-side q"));
  Diagnostics ds = checkEndpointSide(s);
  EXPECT_EQ(ds[0].Message, "leaves right side but first segment heads up");
  EXPECT_EQ(ds[1].Message, "arrives at left side but last segment heads down");
  EXPECT_EQ(ds[2].Message, "leaves bottom side but first segment heads diagonally");
  // a covers x 0..100, y 0..50 and b covers x 50..150, y 25..75, so they share the area x 50..100,
  // y 25..50.
  EXPECT_EQ(checkBoxOverlap(s)[0].Evidence, "a at [0,0 100\u00d750], b at [50,25 100\u00d750]");
}

TEST(SceneChecks, RoutesAlongAFrameBorderOrThroughItsCaption) {
  Scene s;
  // The frame spans x 40..640 and y 100..236.
  s.Frames = {Frame{"lane", "lane", "Orders", Rect{40, 100, 600, 136}, 0}};
  // "along" runs horizontally at y=240, 4 px below the frame's bottom edge. "caption" enters the
  // top edge at x=60 near the left end. "across" passes straight through at x=300 and is not
  // reported, so crossing a frame alone is no border fault.
  s.Paths = {path("along", {{100, 300}, {100, 240}, {400, 240}, {400, 180}}, "top", "bottom"),
             path("caption", {{60, 80}, {60, 140}}, "bottom", "top"),
             path("across", {{300, 60}, {300, 300}}, "bottom", "top")};
  Diagnostics ds = checkBorders(s);
  ASSERT_THAT(codes(ds), ElementsAre("route/border along", "route/border caption"));
  EXPECT_EQ(ds[0].Message, "runs along the border of \"lane\"");
  EXPECT_EQ(ds[0].Level, "showcase");
  EXPECT_EQ(ds[1].Message, "crosses the caption of \"lane\"");
  EXPECT_THAT(ds[0].Fix, ElementsAre("set from_side/to_side on \"along\", or add a via point, so it keeps clear of "
                                     "\"lane\""));
  // Border faults are showcase level, so basic stays empty.
  EXPECT_THAT(codes(checkScene(s, Level::basic)), IsEmpty());
}

TEST(SceneChecks, PinnedLabelOnABoxGetsTheLabelAtFixFirstAndNoTail) {
  Scene s;
  s.Boxes.push_back(Box{"a", "ui", "A", "", Rect{0, 0, 100, 50}, "", "", "", {}});
  Path p = path("e", {{200, 0}, {300, 0}}, "right", "left");
  p.Label = "hi";
  // The label mask covers x 90..120 and overlaps the box's right edge at x=100.
  p.LabelR = Rect{90, 10, 30, 18};
  s.Paths.push_back(p);
  Diagnostics ds = checkLabels(s);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].Message, "label \"hi\" touches box \"a\"");
  EXPECT_EQ(ds[0].Evidence, "label mask [90,10 30\u00d718], box [0,0 100\u00d750]");
  EXPECT_EQ(ds[0].Fix[0], "if \"e\" sets label_at, remove it so the layout can look for a clear point along the route");
  // With labelFree the label_at fix is no longer offered, leaving two fixes, and the evidence adds
  // that no clear point was found.
  s.Paths[0].labelFree = true;
  ds = checkLabels(s);
  EXPECT_EQ(ds[0].Fix.size(), 2u);
  EXPECT_THAT(ds[0].Evidence, ::testing::EndsWith("; no clear point on its route"));
}

TEST(SceneChecks, AuthoredViewBoxThatClipsAsksForTheNeededSize) {
  Scene s;
  s.Title = "T";
  // The box reaches x=521 and y=372; the needed 561×412 adds 40 on each axis.
  s.Boxes.push_back(Box{"a", "ui", "A", "", Rect{40, 84, 481, 288}, "", "", "", {}});
  s.ViewBox = {400, 300};
  s.authoredViewBox = true;
  Diagnostics ds = checkViewBox(s);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].Evidence, "content needs 561\u00d7412 including margin and legend; viewbox is 400\u00d7300");
  EXPECT_THAT(ds[0].Fix,
              ElementsAre("raise viewbox to at least [561, 412], or omit it and let the size follow the content"));
  // Exactly the needed size passes, and a viewbox the author did not set is not reported even at
  // 1×1.
  s.ViewBox = {561, 412};
  EXPECT_THAT(checkViewBox(s), IsEmpty());
  s.authoredViewBox = false;
  s.ViewBox = {1, 1};
  EXPECT_THAT(checkViewBox(s), IsEmpty());
}

TEST(SceneChecks, BoxTextLeavesSlackForWideBoldFaces) {
  Scene s;
  // 138 of room; the estimate of this label is below 138 but not with slack.
  std::string label = "Wwwwwwwwwwa";
  // At 13 px the label fits with a 1.08 factor but not with kBoldSlack, so the check must apply
  // kBoldSlack to flag it.
  ASSERT_LT(1.08 * textWidth(label, 13), 138);
  ASSERT_GT(kBoldSlack * textWidth(label, 13), 138);
  s.Boxes.push_back(Box{"a", "ui", label, std::string(23, 'x'), Rect{0, 0, 180, 64}, "ui", "", "", {}});
  // Two overflows on box a: the label, then the 23-character sub estimated at ~145px.
  EXPECT_THAT(codes(checkBoxText(s)), ElementsAre("box/text-overflow a", "box/text-overflow a"));
  EXPECT_EQ(checkBoxText(s)[1].Evidence, "sub ~145px, room 138px");
}

TEST(TypeChecks, SequenceReturnMustAnswerAnEarlierCall) {
  // The call a→b comes before the return b→a that answers it.
  const char* ok = R"({"type":"sequence","title":"T","participants":[{"id":"a","label":"A"},{"id":"b","label":"B"}],
    "messages":[{"id":"c","from":"a","to":"b","label":"ask"},{"id":"r","from":"b","to":"a","label":"answer","kind":"return"}]})";
  EXPECT_THAT(validated("sequence", ok, Level::showcase), IsEmpty());
  const char* bad = R"({"type":"sequence","title":"T","participants":[{"id":"a","label":"A"},{"id":"b","label":"B"}],
    "messages":[{"id":"r","from":"b","to":"a","label":"answer","kind":"return"},{"id":"c","from":"a","to":"b","label":"ask"}]})";
  Diagnostics ds = validated("sequence", bad, Level::showcase);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].String(),
            "seq/order [showcase] r: returns from \"b\" to \"a\" but nothing was sent from \"a\" to \"b\" before it\n"
            "  fix: move the return after the call it answers, or make it a sync or async message");
  // The ordering check is showcase-only.
  EXPECT_THAT(validated("sequence", bad, Level::basic), IsEmpty());
}

TEST(TypeChecks, SequenceLabelWiderThanItsGap) {
  const char* doc = R"({"type":"sequence","title":"T","participants":[{"id":"a","label":"A"},{"id":"b","label":"B"}],
    "messages":[{"id":"c","from":"a","to":"b","label":"a label far too long for the gap between the two heads"}]})";
  Diagnostics ds = validated("sequence", doc, Level::showcase);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].Code, "seq/label-overflow");
  EXPECT_EQ(ds[0].Fix[0], "set \"layout\": \"spread\" so each gap widens to the labels that cross it");
}

TEST(TypeChecks, StateFrameReachedOnlyFromInsideIsUnreachable) {
  const char* doc = R"({"type":"state","title":"T","states":[
      {"id":"s0","kind":"start","row":0,"col":0},{"id":"a","kind":"state","label":"A","row":0,"col":1},
      {"id":"b","kind":"state","label":"B","row":0,"col":2},{"id":"c","kind":"state","label":"C","row":0,"col":3},
      {"id":"e","kind":"end","row":1,"col":3}],
    "boundaries":[{"id":"g","label":"G","wraps":["b","c"]}],
    "transitions":[{"id":"t1","from":"s0","to":"a"},{"id":"t2","from":"b","to":"c"},{"id":"t3","from":"g","to":"e"}]})";
  Diagnostics ds = validated("state", doc, Level::showcase);
  // a has no way out; b is reached by nothing; the frame only from inside.
  EXPECT_THAT(codes(ds), ElementsAre("state/no-exit a", "state/unreachable b", "state/unreachable g"));
  // t2 starts inside g, so it does not count as incoming; only arrivals from outside the frame or
  // its wrapped states count.
  EXPECT_EQ(ds[2].Evidence, "incoming from outside = 0 (to the frame or anything it wraps)");
}

TEST(TypeChecks, StateCompositeWithoutStart) {
  const char* doc = R"({"type":"state","title":"T","states":[
      {"id":"s0","kind":"start","row":0,"col":0},{"id":"b","kind":"state","label":"B","row":0,"col":2},
      {"id":"e","kind":"end","row":1,"col":2}],
    "boundaries":[{"id":"g","label":"G","wraps":["b"]}],
    "transitions":[{"id":"t1","from":"s0","to":"g"},{"id":"t2","from":"g","to":"e"}]})";
  Diagnostics ds = validated("state", doc, Level::showcase);
  EXPECT_THAT(codes(ds), ElementsAre("state/unreachable b", "state/composite-no-start g"));
  // g is entered once by t1, but b, the only state it wraps, is not a start state.
  EXPECT_EQ(ds[1].Evidence, "incoming = 1, starts directly inside = 0");
}

TEST(TypeChecks, DataModelKeysOrphansAndForeignKeys) {
  // A field without a key gives data/no-key.
  EXPECT_THAT(codes(validated("data", R"({"type":"data","title":"T","relations":[],
    "entities":[{"id":"a","label":"A","row":0,"col":0,"fields":[{"name":"x"}]}]})",
                              Level::showcase)),
              ElementsAre("data/no-key a"));
  Diagnostics ds = validated("data", R"({"type":"data","title":"T","relations":[],"entities":[
    {"id":"a","label":"A","row":0,"col":0,"fields":[{"name":"id","key":"pk"}]},
    {"id":"b","label":"B","row":0,"col":1,"fields":[{"name":"id","key":"pk"},{"name":"a_id","key":"fk"},{"name":"c_id","key":"fk"}]}]})",
                             Level::showcase);
  // With relations empty both entities are orphans, and b's two fk fields have no relation; the
  // evidence lists them in field order.
  EXPECT_THAT(codes(ds), ElementsAre("data/orphan a", "data/orphan b", "data/fk-without-relation b"));
  EXPECT_EQ(ds[2].Evidence, "fk fields = a_id, c_id");
}

TEST(TypeChecks, OverlappingCardinalitiesReportedOnTheEarlierEnd) {
  // The DataModel is left empty, so only the scene's cardinality labels are checked.
  DataModel d;
  Scene s;
  Path p = path("r1", {{0, 0}, {0, 100}}, "bottom", "top");
  // The masks at x 10..30 and x 25..45 overlap although the paths are 500 apart; the report goes
  // to r1 alone.
  p.FromLabel = "1", p.FromLabelR = Rect{10, 10, 20, 18};
  Path q = path("r2", {{500, 0}, {500, 100}}, "bottom", "top");
  q.ToLabel = "*", q.ToLabelR = Rect{25, 12, 20, 18};
  s.Paths = {p, q};
  Diagnostics ds = checks(d, s, Level::showcase);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].Subject, "r1");
  EXPECT_EQ(ds[0].Message, "cardinality \"1\" touches cardinality \"*\" of \"r2\"");
  EXPECT_EQ(ds[0].Evidence, "masks [10,10 20\u00d718] and [25,12 20\u00d718]");
  EXPECT_THAT(checks(d, s, Level::basic), IsEmpty());
}

TEST(TypeChecks, ArchitectureDependencyRingAndHostInsideContainer) {
  // Three depends edges close a ring a→b→c→a; only the closing edge ca is reported.
  Diagnostics ds = validated("architecture", R"({"type":"architecture","title":"T","nodes":[
    {"id":"a","kind":"module","label":"A","row":0,"col":0},{"id":"b","kind":"module","label":"B","row":0,"col":2},
    {"id":"c","kind":"module","label":"C","row":2,"col":1}],
    "edges":[{"id":"ab","from":"a","to":"b","kind":"depends"},{"id":"bc","from":"b","to":"c","kind":"depends"},
             {"id":"ca","from":"c","to":"a","kind":"depends"}]})",
                             Level::showcase);
  Diagnostics rings;
  for (const auto& d : ds)
    if (d.Code == "graph/cycle") rings.push_back(d);
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0].Subject, "ca");
  EXPECT_EQ(rings[0].Evidence, "a \u2192 b \u2192 c \u2192 a");

  // The container wraps the host h, which wraps a, and the nesting is reported on h.
  ds = validated(
      "architecture",
      R"({"type":"architecture","title":"T","edges":[],"nodes":[{"id":"a","kind":"service","label":"A","row":0,"col":0}],
    "boundaries":[{"id":"box","kind":"container","label":"C","wraps":["h"]},{"id":"h","kind":"host","label":"H","wraps":["a"]}]})",
      Level::showcase);
  EXPECT_THAT(codes(ds), ElementsAre("deploy/nesting h"));
}

TEST(Validate, BasicFaultsStopBeforeLayout) {
  // An edge to the unknown node "zz" yields only basic diagnostics even at showcase, since the
  // later checks never run.
  Diagnostics ds =
      validated("architecture", R"({"type":"architecture","title":"T","edges":[{"id":"e","from":"a","to":"zz"}],
    "nodes":[{"id":"a","kind":"ui","label":"A","row":0,"col":0}]})",
                Level::showcase);
  ASSERT_FALSE(ds.empty());
  for (const auto& d : ds) EXPECT_EQ(d.Level, "basic") << d.String();
}

}  // namespace
}  // namespace qiv::diagram
