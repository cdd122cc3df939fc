/*
 * Checks the diagram validator by decoding one JSON document of a given type and comparing every
 * finding, in order, with its full text: code, level, subject and message, then any fix lines. The
 * tests cover the common head, id rules, references that may only see earlier declarations, grid
 * and lane placement with the nearest-free-cell helpers, boundary nesting through nest, and the
 * per-type rules for flow, sequence, state and data diagrams. Since ElementsAre compares order
 * too, a reordering of the validator's checks fails these tests even when the set of findings is
 * unchanged.
 */
#include "diagram/validate.h"
#include "diagram/validate_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagram/ir.h"
#include "diagram/nest.h"

namespace qiv::diagram {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every finding of validating the document, each in its full text form.
std::vector<std::string> findings(std::string_view type, std::string_view json) {
  Decoded d = Decode(type, json);
  // A document that does not decode gives one finding holding the decode diagnostics, so a broken
  // fixture shows up as a mismatch instead of a null dereference.
  if (!d.doc) return {"decode: " + String(d.diags)};
  std::vector<std::string> out;
  // String() carries the fix lines too, which is why the expectations below include them.
  for (const Diagnostic& x : d.doc->validate()) out.push_back(x.String());
  return out;
}

// Every architecture fixture starts with these fields, and the empty edges list completes
// documents that need no edges. When a body brings its own edges the key appears twice, and the
// expectations below depend on the body's list being the one read.
constexpr const char* kArchHead = R"("type":"architecture","title":"T","edges":[])";

std::string arch(std::string_view body) { return "{" + std::string(kArchHead) + "," + std::string(body) + "}"; }

// One valid document per type, each using the optional fields its type checks (from_side,
// label_at, via, route, phases, activations, loop_side, cards), so a check that rejects valid
// input fails here.
TEST(Validate, CleanDocumentsOfEveryTypeHaveNoFindings) {
  EXPECT_THAT(findings("architecture", arch(R"("nodes":[{"id":"a","kind":"ui","label":"A","row":0,"col":0},
      {"id":"b","kind":"store","label":"B","row":0,"col":1}],
      "boundaries":[{"id":"z","label":"Z","wraps":["a","b"]}],
      "edges":[{"id":"e","from":"a","to":"b","kind":"data","from_side":"right","label_at":0.5,"via":[[1,2]]}],
      "views":[{"id":"v","label":"V","nodes":["a"]}])")),
              IsEmpty());
  EXPECT_THAT(findings("flow", R"({"type":"flow","title":"T","lanes":[{"id":"l","label":"L"}],
      "nodes":[{"id":"a","lane":"l","col":0,"kind":"step","label":"A"},{"id":"b","lane":"l","col":1,"kind":"end-ok","label":"B"}],
      "edges":[{"id":"e","from":"a","to":"b","route":"drop"}],"phases":[{"id":"p","label":"P","from_col":0,"to_col":1}],
      "boundaries":[{"id":"g","label":"G","wraps":["a"]}]})"),
              IsEmpty());
  EXPECT_THAT(findings("sequence",
                       R"({"type":"sequence","title":"T","participants":[{"id":"a","label":"A"},{"id":"b","label":"B"}],
      "messages":[{"id":"m1","from":"a","to":"b","label":"ask"},{"id":"m2","from":"b","to":"b","label":"think"}],
      "activations":[{"id":"x","on":"b","from":"m1","to":"m2"}]})"),
              IsEmpty());
  EXPECT_THAT(findings("state", R"({"type":"state","title":"T","states":[{"id":"s0","kind":"start","row":0,"col":0},
      {"id":"s1","kind":"state","label":"S","row":0,"col":1}],
      "transitions":[{"id":"t1","from":"s0","to":"s1"},{"id":"t2","from":"s1","to":"s1","loop_side":"right"}]})"),
              IsEmpty());
  EXPECT_THAT(findings("data", R"({"type":"data","title":"T","entities":[{"id":"u","label":"U","row":0,"col":0,
      "fields":[{"name":"id","key":"pk"}]},{"id":"o","label":"O","row":0,"col":1}],
      "relations":[{"id":"r","from":"u","to":"o","from_card":"1","to_card":"*"}]})"),
              IsEmpty());
}

TEST(Validate, CommonHead) {
  // The document is asked for as state but says flow; its findings come in the order type, title,
  // grid, viewbox, each with the document part as subject.
  EXPECT_THAT(findings("state", R"({"type":"flow","grid":{"cols":-1},"viewbox":[0,10],
      "states":[{"id":"s","kind":"end","row":0,"col":0}]})"),
              ElementsAre("schema/bad-enum [basic] type: type is \"flow\", expected \"state\"",
                          "schema/missing [basic] document: title is required",
                          "schema/bad-value [basic] grid: cols, rows, cell and gap must not be negative",
                          "schema/bad-value [basic] viewbox: viewbox must be two positive numbers [width, height]"));
}

TEST(Validate, Ids) {
  // A node with no id is reported under its collection's name, having no id to show. Ids must
  // start with a letter, and é does not count as one, so the accented id fails as well. The edge
  // reusing a node's id is caught because nodes, boundaries, edges and views share one namespace,
  // and as a self-loop it draws a second finding.
  EXPECT_THAT(
      findings("architecture", arch(R"("nodes":[{"kind":"ui","label":"A","row":0,"col":0},
      {"id":"1a","kind":"ui","label":"B","row":0,"col":1},{"id":"a b","kind":"ui","label":"C","row":0,"col":2},
      {"id":"\u00e9t\u00e9","kind":"ui","label":"D","row":0,"col":3},{"id":"ok-1_x","kind":"ui","label":"E","row":0,"col":4}],
      "edges":[{"id":"ok-1_x","from":"ok-1_x","to":"ok-1_x"}])")),
      ElementsAre(
          "schema/missing [basic] nodes: id is required\n  fix: give every entry in nodes a unique id",
          "schema/bad-value [basic] 1a: id must start with a letter and contain only letters, digits, '_' or '-'",
          "schema/bad-value [basic] a b: id must start with a letter and contain only letters, digits, '_' or '-'",
          "schema/bad-value [basic] \u00e9t\u00e9: id must start with a letter and contain only letters, digits, '_' "
          "or '-'",
          "id/duplicate [basic] ok-1_x: id already used in nodes\n"
          "  fix: rename one of the two; ids share one namespace across nodes, boundaries, edges and views",
          "schema/bad-value [basic] ok-1_x: from and to are the same node; self-loops are not drawn"));
}

TEST(Validate, ReferencesSeeOnlyWhatIsDeclaredSoFar) {
  // References resolve only against what is declared before them, and by kind: e2 names an edge,
  // so it gets a kind message with no fix line, and e3 names the view v, which comes later and so
  // counts as undeclared. A view's node list is reported by its path, views[0].nodes.
  EXPECT_THAT(findings("architecture", arch(R"("nodes":[{"id":"a","kind":"ui","label":"A","row":0,"col":0}],
      "edges":[{"id":"e1","from":"a","to":"a2"},{"id":"e2","from":"e1","to":"a"},{"id":"e3","from":"v","to":"a"}],
      "views":[{"id":"v","label":"V","nodes":["a","e1"]}])")),
              ElementsAre("ref/unknown [basic] e1: refers to \"a2\", which is not declared\n"
                          "  fix: declare \"a2\" in nodes or boundaries, or fix the reference",
                          "ref/unknown [basic] e2: refers to \"e1\", which is a edges, not a nodes or boundaries",
                          "ref/unknown [basic] e3: refers to \"v\", which is not declared\n"
                          "  fix: declare \"v\" in nodes or boundaries, or fix the reference",
                          "ref/unknown [basic] views[0].nodes: refers to \"e1\", which is a edges, not a nodes"));
}

TEST(Validate, GridPlacement) {
  // Three columns, so cols 0..2 are valid. b collides with a and is sent to (0,1). e gets both
  // findings, out of range first; its suggested col 4 comes from the cells already taken, not from
  // grid.cols, since (0,4) is the nearest free neighbour of (0,5). f has a row but no col.
  EXPECT_THAT(
      findings("architecture", arch(R"("grid":{"cols":3},"nodes":[
      {"id":"a","kind":"ui","label":"A","row":0,"col":0},
      {"id":"b","kind":"ui","label":"B","row":0,"col":0},
      {"id":"c","kind":"ui","label":"C","row":-1,"col":2},
      {"id":"d","kind":"ui","label":"D","row":0,"col":5},
      {"id":"e","kind":"ui","label":"E","row":0,"col":5},
      {"id":"f","kind":"ui","label":"F","row":1}])")),
      ElementsAre("layout/overlap [basic] b: shares cell row 0, col 0 with \"a\" (cell (0,0) holds \"a\" and \"b\")\n"
                  "  fix: move \"b\" to a free cell, nearest is row 0, col 1",
                  "layout/out-of-range [basic] c: row -1, col 2: neither may be negative",
                  "layout/out-of-range [basic] d: col 5 is outside grid.cols 3 (valid 0..2)\n"
                  "  fix: move the node to a column inside the grid, or raise grid.cols",
                  "layout/out-of-range [basic] e: col 5 is outside grid.cols 3 (valid 0..2)\n"
                  "  fix: move the node to a column inside the grid, or raise grid.cols",
                  "layout/overlap [basic] e: shares cell row 0, col 5 with \"d\" (cell (0,5) holds \"d\" and \"e\")\n"
                  "  fix: move \"e\" to a free cell, nearest is row 0, col 4",
                  "schema/missing [basic] f: row and col place the node on the grid; both are required"));
}

std::pair<int64_t, int64_t> cell(int64_t r, int64_t c) { return {r, c}; }

TEST(Validate, NearestFreeCellPrefersColumnsThenRowsThenOrder) {
  // Keyed by (row, col), holding the id that took the cell.
  cellMap taken{{{0, 0}, "a"}};
  EXPECT_EQ(nearestFreeCell(taken, 0, 0), cell(0, 1));
  taken[{0, 1}] = "b";
  EXPECT_EQ(nearestFreeCell(taken, 0, 0), cell(0, 2));  // distance 2: (0,2) before (1,0)
  taken[{2, 2}] = "c";
  EXPECT_EQ(nearestFreeCell(taken, 2, 2), cell(2, 1));  // (2,1) and (2,3): lower col first
  cellMap full;
  for (int r = 0; r <= 3; r++)
    for (int c = 0; c <= 3; c++) full[{r, c}] = "x";
  EXPECT_EQ(nearestFreeCell(full, 0, 0), cell(0, 1));  // nothing free: the next column
  EXPECT_EQ(nearestFreeCell({}, INT64_MAX, INT64_MAX), cell(INT64_MAX, INT64_MAX - 1));  // no overflow at the edge
}

TEST(Validate, FlowLanesColumnsAndPhases) {
  // Flow nodes sit in a lane at a column from 0 to 7. c collides with a at col 3 and is sent to
  // col 2, since col 4 is b's. e draws its kind finding before its column finding. Phase ranges
  // are inclusive: p2 (2..4) overlaps p1 (0..2) at col 2, and p3 (3..4) is reported against p2
  // only. Lane findings come first, then nodes, then phases.
  EXPECT_THAT(
      findings("flow", R"({"type":"flow","title":"T","lanes":[{"id":"l","label":"L","variant":"odd"}],
      "nodes":[{"id":"a","lane":"l","col":3,"kind":"step","label":"A"},{"id":"b","lane":"l","col":4,"kind":"step","label":"B"},
               {"id":"c","lane":"l","col":3,"kind":"step","label":"C"},{"id":"d","lane":"l","col":8,"kind":"step","label":"D"},
               {"id":"e","lane":"l","col":-1,"kind":"loop","label":"E"},{"id":"f","lane":"x","kind":"step","label":"F"}],
      "phases":[{"id":"p1","label":"P","from_col":0,"to_col":2},{"id":"p2","label":"P","from_col":2,"to_col":4},
                {"id":"p3","label":"P","from_col":3,"to_col":4},{"id":"p4","label":"P","from_col":5,"to_col":3},
                {"id":"p5","label":"P","from_col":6}]})"),
      ElementsAre(
          "schema/bad-enum [basic] l: variant \"odd\" is not one of [normal exception]",
          "layout/overlap [basic] c: shares lane \"l\", col 3 with \"a\" (lane \"l\" col 3 holds \"a\" and \"c\")\n"
          "  fix: move \"c\" to a free col in the same lane, nearest is 2, or to another lane",
          "layout/out-of-range [basic] d: col 8 is outside 0..7\n"
          "  fix: columns are logical order, not pixels: renumber so the flow uses 0..7",
          "schema/bad-enum [basic] e: kind \"loop\" is not one of [step decision wait end-ok end-fail]",
          "layout/out-of-range [basic] e: col -1 is outside 0..7\n"
          "  fix: columns are logical order, not pixels: renumber so the flow uses 0..7",
          "ref/unknown [basic] f: refers to \"x\", which is not declared\n"
          "  fix: declare \"x\" in lanes, or fix the reference",
          "schema/missing [basic] f: col places the node in its lane; it is required",
          "layout/overlap [basic] p2: columns 2..4 overlap phase \"p1\" (0..2)\n"
          "  fix: give each column to one phase; phases may share a border, not a column",
          "layout/overlap [basic] p3: columns 3..4 overlap phase \"p2\" (2..4)\n"
          "  fix: give each column to one phase; phases may share a border, not a column",
          "layout/out-of-range [basic] p4: from_col 5 .. to_col 3 must lie within 0..7 in order",
          "schema/missing [basic] p5: from_col and to_col span the phase; both are required"));
  // Keyed by (lane, col). With cols 3 and 4 taken, col 2 is one step away; once 2 is taken too,
  // cols 1 and 5 are both two away and the expected answer is 5.
  laneMap taken{{{"a", 3}, "x"}, {{"a", 4}, "y"}};
  EXPECT_EQ(nearestFreeCol(taken, "a", 3), 2);
  taken[{"a", 2}] = "z";
  EXPECT_EQ(nearestFreeCol(taken, "a", 3), 5);
}

TEST(Validate, FlowClustersStayInOneLane) {
  // The empty boundary h is reported before g's lane check even though it is declared after g, and
  // the lanes in g's message are listed as l1, l2 though a sits in l2. The edge from g to a, which
  // g wraps, draws its own finding.
  EXPECT_THAT(
      findings("flow", R"({"type":"flow","title":"T","lanes":[{"id":"l1","label":"A"},{"id":"l2","label":"B"}],
      "nodes":[{"id":"a","lane":"l2","col":0,"kind":"step","label":"A"},{"id":"b","lane":"l1","col":0,"kind":"step","label":"B"}],
      "boundaries":[{"id":"g","label":"G","wraps":["a","b"]},{"id":"h","label":"H","wraps":[]}],
      "edges":[{"id":"e","from":"g","to":"a"}]})"),
      ElementsAre(
          "schema/missing [basic] h: boundary wraps no nodes",
          "boundary/crosses-lane [basic] g: wraps nodes of 2 lanes; a boundary frames steps of one lane "
          "(lanes l1, l2)\n  fix: phases: to group columns across every lane, use a phase instead\n"
          "  fix: or split \"g\" into one boundary per lane",
          "boundary/contains-endpoint [basic] e: joins boundary \"g\" to \"a\", which it contains "
          "(\"a\" is drawn inside \"g\")\n"
          "  fix: from/to: point the edge at something outside \"g\" \u2014 the frame already shows what is inside it\n"
          "  fix: or drop the edge"));
}

TEST(Validate, BoundaryRingsStopTheNestingChecks) {
  // a and b wrap each other; the ring is reported once, on b, and the edge from a to n then draws
  // no contains-endpoint finding even though n sits inside b.
  EXPECT_THAT(
      findings("architecture", arch(R"("nodes":[{"id":"n","kind":"ui","label":"N","row":0,"col":0}],
      "boundaries":[{"id":"a","label":"A","wraps":["b"]},{"id":"b","label":"B","wraps":["a","n"]}],
      "edges":[{"id":"e","from":"a","to":"n"}])")),
      ElementsAre("boundary/cycle [basic] b: boundaries wrap each other in a ring (a \u2192 b \u2192 a)\n"
                  "  fix: wraps: remove \"a\" from \"b\" \u2014 a frame cannot sit inside a frame it contains"));
  // A boundary wrapping itself is a ring of one; its kind finding comes first.
  EXPECT_THAT(
      findings("architecture", arch(R"("nodes":[{"id":"n","kind":"ui","label":"N","row":0,"col":0}],
      "boundaries":[{"id":"s","label":"S","kind":"zone","wraps":["s"]}])")),
      ElementsAre("schema/bad-enum [basic] s: kind \"zone\" is not one of [region secure host container]",
                  "boundary/cycle [basic] s: boundaries wrap each other in a ring (s \u2192 s)\n"
                  "  fix: wraps: remove \"s\" from \"s\" \u2014 a frame cannot sit inside a frame it contains"));
}

// Both e's kind and e's endpoint are reported; f is checked field by field: from_side must name a
// face and label_at must lie in 0..1, while its via passes.
TEST(Validate, EdgesIntoAFrameTheyAreInside) {
  // p wraps q, q wraps n: n is drawn inside p without being named by it.
  EXPECT_THAT(
      findings("architecture", arch(R"("nodes":[{"id":"n","kind":"ui","label":"N","row":0,"col":0},
      {"id":"m","kind":"ui","label":"M","row":0,"col":1}],
      "boundaries":[{"id":"p","label":"P","wraps":["q"]},{"id":"q","label":"Q","wraps":["n"]}],
      "edges":[{"id":"e","from":"p","to":"n","kind":"rpc"},{"id":"f","from":"m","to":"q","from_side":"up","label_at":2,
                "via":[[1,2]]}])")),
      ElementsAre(
          "schema/bad-enum [basic] e: kind \"rpc\" is not one of [call data async trust depends]",
          "boundary/contains-endpoint [basic] e: joins boundary \"p\" to \"n\", which it contains "
          "(\"n\" is drawn inside \"p\")\n"
          "  fix: from/to: point the edge at something outside \"p\" \u2014 the frame already shows what is inside it\n"
          "  fix: or drop the edge",
          "schema/bad-enum [basic] f: from_side \"up\" is not one of left, right, top, bottom",
          "schema/bad-value [basic] f: label_at 2 must be between 0 and 1"));
}

TEST(Nest, RelationsOfUnnamedNesting) {
  // Each entry is a boundary: id, label and wrapped ids. drawnInside(i, j) is true when entry j is
  // drawn inside entry i, while inside and parent take ids.
  nest n =
      newNest({{"a", "A", {"x", "y"}}, {"b", "B", {"x", "y", "z"}}, {"c", "C", {"a"}}, {"d", "D", {"x", "y", "z"}}});
  EXPECT_TRUE(n.drawnInside(1, 0));  // a's leaves are a strict subset of b's
  EXPECT_FALSE(n.drawnInside(0, 1));
  EXPECT_FALSE(n.drawnInside(1, 3));  // equal leaves: neither holds the other
  EXPECT_TRUE(n.drawnInside(2, 0));   // named
  EXPECT_FALSE(n.drawnInside(0, 2));  // c names a, and a's equal leaves do not put c inside a
  EXPECT_TRUE(n.inside("b", "x"));
  EXPECT_FALSE(n.inside("x", "b"));
  // z is wrapped by both b and d, whose leaves are equal; the earlier-declared b is expected as
  // parent.
  EXPECT_EQ(n.parent("z"), "b");
  // An id no boundary wraps has an empty parent.
  EXPECT_EQ(n.parent("q"), "");
  EXPECT_THAT(n.cycles(), IsEmpty());
}

TEST(Validate, StateMachines) {
  // s3 is a plain state and needs a label. s0 and s1 are starts at top level and s2 is the only
  // start in f, so one finding names s0 and s1 and f draws none. t1 is a self-loop given
  // from_side, t2 is not a self-loop but gives loop_side, and t3 names an unknown face.
  EXPECT_THAT(
      findings("state", R"({"type":"state","title":"T","states":[
      {"id":"s0","kind":"start","row":0,"col":0},{"id":"s1","kind":"start","row":0,"col":1},
      {"id":"s2","kind":"start","row":1,"col":0},{"id":"s3","kind":"state","row":1,"col":1,"variant":"red"},
      {"id":"s4","kind":"stop","label":"x","row":2,"col":0}],
      "boundaries":[{"id":"f","label":"F","wraps":["s2","s3"]}],
      "transitions":[{"id":"t1","from":"s3","to":"s3","from_side":"left"},{"id":"t2","from":"s0","to":"s3","loop_side":"top"},
                     {"id":"t3","from":"s3","to":"s3","loop_side":"middle"}]})"),
      ElementsAre(
          "schema/missing [basic] s3: label is required",
          "schema/bad-enum [basic] s3: variant \"red\" is not one of [normal exception]",
          "schema/bad-enum [basic] s4: kind \"stop\" is not one of [start state end]",
          "state/many-starts [basic] s0, s1: 2 start states; a machine has one entry (starts = 2)\n"
          "  fix: kind: make all but one of them a state, or remove them",
          "schema/bad-value [basic] t1: a self-loop takes loop_side, not from_side, to_side, via or label_at\n"
          "  fix: remove from_side, to_side, via and label_at; set loop_side to the face the loop hangs off",
          "schema/bad-value [basic] t2: loop_side only applies to a self-loop, where from and to are the same state\n"
          "  fix: remove loop_side, or use from_side/to_side on a transition between two states",
          "schema/bad-enum [basic] t3: loop_side \"middle\" is not one of left, right, top, bottom"));
  nest n = newNest({{"f", "F", {"a", "b"}}, {"g", "G", {"c", "d"}}});
  // Starts are grouped by the frame directly around them: x and y at top level, a and b in f, and
  // c alone in g, so g is not reported. The top-level group comes first.
  Diagnostics many = manyStarts(n, {"x", "a", "b", "y", "c"});
  ASSERT_EQ(many.size(), 2u);
  // header() is the first line alone, without fix lines.
  EXPECT_EQ(many[0].header(), "state/many-starts [basic] x, y: 2 start states; a machine has one entry (starts = 2)");
  EXPECT_EQ(many[1].header(),
            "state/many-starts [basic] a, b: 2 start states directly inside \"f\"; a nested state has one entry "
            "(starts = 2)");
}

TEST(Validate, SequenceOrder) {
  // m1 goes from a participant to itself and that is accepted; the bar x runs from m2 (message 1)
  // back to m1 (message 0), and y has no end.
  EXPECT_THAT(
      findings("sequence", R"({"type":"sequence","title":"T","layout":"wide",
      "participants":[{"id":"a","label":"A","kind":"robot"}],
      "messages":[{"id":"m1","from":"a","to":"a","label":"x","kind":"call"},{"id":"m2","from":"a","to":"b","label":"y"}],
      "activations":[{"id":"x","on":"a","from":"m2","to":"m1"},{"id":"y","on":"a","from":"m1"}]})"),
      ElementsAre(
          "schema/bad-enum [basic] layout: layout \"wide\" is not one of [even spread]",
          "schema/bad-enum [basic] a: kind \"robot\" is not one of [actor system participant]",
          "schema/bad-enum [basic] m1: kind \"call\" is not one of [sync async return stream]",
          "ref/unknown [basic] m2: refers to \"b\", which is not declared\n"
          "  fix: declare \"b\" in participants, or fix the reference",
          "seq/order [basic] x: ends at \"m1\", which comes before \"m2\" (\"m2\" is message 1, \"m1\" is message 0)\n"
          "  fix: swap from and to, or reorder the messages so the bar runs downward",
          "schema/missing [basic] y: to is required"));
  // A sequence with neither list draws one finding for each.
  EXPECT_THAT(findings("sequence", R"({"type":"sequence","title":"T"})"),
              ElementsAre("schema/missing [basic] participants: a sequence needs at least one participant",
                          "schema/missing [basic] messages: a sequence needs at least one message"));
}

TEST(Validate, DataModels) {
  std::string fields;
  // Nine fields, f0..f7 then f0 again: one over the budget of 8 and one duplicate name.
  for (int i = 0; i < 9; i++) fields += std::string(i ? "," : "") + R"({"name":"f)" + std::to_string(i % 8) + R"("})";
  // Within an entity the budget finding comes before duplicates, and a field with no name is
  // reported by its path, o.fields[0]. The relation r gets three findings, self-reference, card
  // value and missing to_card, in that order.
  EXPECT_THAT(
      findings("data", R"({"type":"data","title":"T","entities":[
      {"id":"u","label":"U","row":0,"col":0,"fields":[)" +
                           fields + R"(]},
      {"id":"o","label":"O","row":0,"col":1,"fields":[{"name":""},{"name":"id","key":"primary"}]}],
      "relations":[{"id":"r","from":"u","to":"u","from_card":"one"},{"id":"s","from":"u","to":"o","from_card":"1","to_card":"*",
                    "to_side":"north"}]})"),
      ElementsAre(
          "data/fields-over-budget [basic] u: 9 fields; a card holds at most 8 (fields = 9 (max 8))\n"
          "  fix: fields: keep the ones a reader needs to tell this record apart and follow its relations; the rest "
          "go in a note or a second entity",
          "id/duplicate [basic] u: field \"f0\" appears twice\n  fix: rename one of the two fields",
          "schema/missing [basic] o.fields[0]: name is required",
          "schema/bad-enum [basic] o: field \"id\": key \"primary\" is not one of [pk fk none]",
          "schema/bad-value [basic] r: a relation from \"u\" to itself has no line to draw (from = to)\n"
          "  fix: fields: model the self-reference as a field on \"u\" with key: fk (parent_id, replied_to) and "
          "remove this relation",
          "schema/bad-enum [basic] r: from_card \"one\" is not one of [1 0..1 * 1..*]",
          "schema/missing [basic] r: to_card is required\n  fix: to_card: one of [1 0..1 * 1..*]",
          "schema/bad-enum [basic] s: to_side \"north\" is not one of left, right, top, bottom"));
}

TEST(Validate, ViewsAreCountedAndAllChecked) {
  // Five views against a limit of 3: the count is reported once, every view is still checked, v4's
  // bad node is reported by its path views[3].nodes, and the duplicate v1 comes last, after all
  // other view findings.
  EXPECT_THAT(
      findings("data", R"({"type":"data","title":"T","entities":[{"id":"u","label":"U","row":0,"col":0}],
      "views":[{"id":"v1","label":"A","nodes":["u"]},{"id":"v2","nodes":["u"]},{"id":"v3","label":"C"},
               {"id":"v4","label":"D","nodes":["zz"]},{"id":"v1","label":"again"}]})"),
      ElementsAre("schema/bad-value [basic] views: 5 views; at most 3\n"
                  "  fix: keep the views a reader needs to follow the main paths; drop the rest",
                  "schema/missing [basic] v2: label is required", "schema/missing [basic] v3: view has no nodes",
                  "ref/unknown [basic] views[3].nodes: refers to \"zz\", which is not declared\n"
                  "  fix: declare \"zz\" in entities, or fix the reference",
                  "id/duplicate [basic] v1: id already used in views\n"
                  "  fix: rename one of the two; ids share one namespace across nodes, boundaries, edges and views"));
}

}  // namespace
}  // namespace qiv::diagram
