/*
 * Tests how diagnostics are worded, printed and classified, and the fixed tables the diagram types
 * draw on. A diagnostic is built by basic or showcase and gains evidence and fixes through with.
 * It prints as a header plus one fix line per fix, and a list prints each entry and ends with a
 * tally by code. The level and type parsers and the wording tables are checked against their exact
 * text.
 */
#include "diagram/diagnostic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strfmt.h"
#include "diagram/ir.h"

namespace qiv::diagram {
namespace {

TEST(Diagnostic, HeaderAddsEvidenceOnlyWhenThereIsSome) {
  Diagnostic d = basic("route/crossing", "e1", "crosses \"e2\"");
  // The header is the code, the level in brackets, the subject, then the message; with no evidence
  // nothing is added.
  EXPECT_EQ(d.header(), "route/crossing [basic] e1: crosses \"e2\"");
  d = with(showcase("label/clearance", "e1", "label touches"), "at (1,2)", {"first", "second"});
  EXPECT_EQ(d.header(), "label/clearance [showcase] e1: label touches (at (1,2))");
  EXPECT_EQ(d.String(), "label/clearance [showcase] e1: label touches (at (1,2))\n  fix: first\n  fix: second");
}

TEST(Diagnostic, ListWritesEachCodeInFullOnceThenTallies) {
  // Code A appears twice with the same fix; its second entry prints no fix line.
  Diagnostics ds{with(basic("A", "s1", "m1"), "", {"fa"}), with(showcase("B", "s2", "m2"), "ev", {"fb"}),
                 with(basic("A", "s3", "m3"), "e3", {"fa"})};
  EXPECT_EQ(String(ds),
            "A [basic] s1: m1\n  fix: fa\n"
            "B [showcase] s2: m2 (ev)\n  fix: fb\n"
            "A [basic] s3: m3 (e3)\n"
            "by code: A 2 \u00b7 B 1");
  // An empty list prints nothing, not even the tally.
  EXPECT_EQ(String(Diagnostics{}), "");
}

TEST(Diagnostic, BlockingAndOutputFault) {
  Diagnostics show{showcase("route/crossing", "e", "m")};
  // A showcase-level diagnostic alone is neither blocking nor an output fault; adding the basic
  // output one makes the list both.
  EXPECT_FALSE(Blocking(show));
  EXPECT_FALSE(OutputFault(show));
  show.push_back(basic("output/cli-extension", "x.htm", "m"));
  EXPECT_TRUE(Blocking(show));
  EXPECT_TRUE(OutputFault(show));
}

TEST(Diagnostic, ParseLevelAndType) {
  EXPECT_EQ(*ParseLevel("basic"), Level::basic);
  EXPECT_EQ(*ParseLevel("showcase"), Level::showcase);
  // Level names are matched by exact case.
  EXPECT_EQ(ParseLevel("Basic").error().message(), "unknown level \"Basic\" (basic or showcase)");
  EXPECT_EQ(LevelText(Level::showcase), "showcase");
  EXPECT_EQ(LevelText(Level::basic), "basic");
  for (const char* t : {"architecture", "flow", "sequence", "state", "data"}) EXPECT_EQ(*ParseType(t), t);
  EXPECT_EQ(ParseType("pie").error().message(),
            "unknown diagram type \"pie\" (architecture, flow, sequence, state or data)");
}

TEST(Tables, ValueListsAndWordingsKeepTheirOrder) {
  EXPECT_EQ(Sprintf("%v", nodeKinds()), "[ui service store queue module person system external security]");
  EXPECT_EQ(wordingOf(nodeKindLabels(), "store"), "Data store");
  EXPECT_EQ(wordingOf(stateKindLabels(), "state-exception"), "State: exception");
  EXPECT_EQ(lineKindMarker("async"), "m-line");
  EXPECT_EQ(lineKindMarker("stream"), "m-stream");
  EXPECT_EQ(glyph("actor"), glyph("person"));
  EXPECT_EQ(glyph("participant"), "M2 3h12v10H2z");
  EXPECT_EQ(glyph("nope"), "");
  Transition t;
  // A transition with neither label nor guard prints nothing; a guard alone is bracketed, and the
  // label goes before it.
  EXPECT_EQ(t.text(), "");
  t.guard = "ok";
  EXPECT_EQ(t.text(), "[ok]");
  t.label = "save";
  EXPECT_EQ(t.text(), "save [ok]");
}

}  // namespace
}  // namespace qiv::diagram
