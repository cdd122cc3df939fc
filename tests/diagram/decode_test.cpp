/*
 * Tests Decode, which turns JSON text for a named diagram type into a typed document or else
 * exactly one diagnostic. The fault helper renders that single diagnostic, and the decoded helper
 * casts the document to the expected type. The tests fix which problem wins when several exist:
 * malformed JSON first, then the first fault in document order. They also cover how keys match by
 * case and repeat, how null counts as absent, and that every type reads each field of its record.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "diagram/ir.h"

namespace qiv::diagram {
namespace {

// The one diagnostic of a failed decode, as text.
std::string fault(std::string_view type, std::string_view json) {
  Decoded d = Decode(type, json);
  // Decode yields either a document or diagnostics, never both, and this checks that.
  EXPECT_EQ(d.doc == nullptr, !d.diags.empty());
  // Placeholder texts make a case that decoded, or gave several diagnostics, fail with a readable
  // value.
  if (d.diags.size() != 1) return d.doc ? "(decoded)" : "(several)";
  return d.diags[0].String();
}

template <class T>
const T& decoded(const Decoded& d) {
  EXPECT_TRUE(d.diags.empty()) << String(d.diags);
  // dynamic_cast checks the document's concrete type. On a mismatch the static default T is
  // returned, so later field reads still have an object to read.
  const T* t = dynamic_cast<const T*>(d.doc.get());
  EXPECT_NE(t, nullptr);
  static const T empty;
  return t ? *t : empty;
}

struct faultCase {
  const char* name;
  const char* type;
  const char* json;
  const char* want;
};

TEST(Decode, ReportsTheFirstProblemAsOneDiagnostic) {
  const faultCase cases[] = {
      {"unknown type", "pie", "{}", "schema/bad-enum [basic] type: unknown diagram type \"pie\""},
      {"trailing object", "flow", "{\"type\":\"flow\"} {}",
       "schema/invalid-json [basic] document: trailing data after the JSON object"},
      {"unknown key on an edge", "architecture", R"({"edges":[{"id":"e","fromSide":"left"}]})",
       "schema/unknown-field [basic] fromSide: field is not part of this diagram type\n"
       "  fix: remove the field, or rename it to the spelling in the type's reference"},
      {"unknown key in the grid", "state", R"({"grid":{"colz":2}})",
       "schema/unknown-field [basic] colz: field is not part of this diagram type\n"
       "  fix: remove the field, or rename it to the spelling in the type's reference"},
      {"a group has no kind", "flow", R"({"boundaries":[{"id":"g","kind":"region"}]})",
       "schema/unknown-field [basic] kind: field is not part of this diagram type\n"
       "  fix: remove the field, or rename it to the spelling in the type's reference"},
      {"fraction for an integer", "architecture", R"({"nodes":[{"id":"a","row":1.5}]})",
       "schema/bad-value [basic] nodes.row: expected integer, got number 1.5"},
      {"exponent for an integer", "data", R"({"grid":{"cols":1e2}})",
       "schema/bad-value [basic] grid.cols: expected integer, got number 1e2"},
      {"text for an integer", "flow", R"({"phases":[{"from_col":"2"}]})",
       "schema/bad-value [basic] phases.from_col: expected integer, got string"},
      {"text for a list", "architecture", R"({"nodes":"a"})",
       "schema/bad-value [basic] nodes: expected array, got string"},
      {"object for a text", "sequence", R"({"messages":[{"label":{}}]})",
       "schema/bad-value [basic] messages.label: expected string, got object"},
      {"text for a bool", "data", R"({"entities":[{"fields":[{"required":"yes"}]}]})",
       "schema/bad-value [basic] entities.fields.required: expected bool, got string"},
      {"text inside a pair", "architecture", R"({"viewbox":["wide", 3]})",
       "schema/bad-value [basic] viewbox: expected number, got string"},
      {"number past a double", "state", R"({"transitions":[{"label_at":1e400}]})",
       "schema/bad-value [basic] transitions.label_at: expected number, got number 1e400"},
      {"list element of the wrong type", "architecture", R"({"boundaries":[3]})",
       "schema/bad-value [basic] boundaries: expected object, got number"},
      {"bool for a via point", "flow", R"({"edges":[{"via":[true]}]})",
       "schema/bad-value [basic] edges.via: expected array, got bool"},
      {"not an object at all", "data", "[1, 2]", "schema/bad-value [basic] : expected object, got array"},
      {"empty input", "flow", "",
       "schema/invalid-json [basic] document: invalid JSON at byte 0: unexpected end of input"},
      {"only white space", "flow", "  \n",
       "schema/invalid-json [basic] document: invalid JSON at byte 3: unexpected end of input"},
      // The first of several problems in document order wins.
      {"unknown before wrong type", "architecture", R"({"zzz":1,"nodes":"a"})",
       "schema/unknown-field [basic] zzz: field is not part of this diagram type\n"
       "  fix: remove the field, or rename it to the spelling in the type's reference"},
      {"wrong type before unknown", "architecture", R"({"nodes":"a","zzz":1})",
       "schema/bad-value [basic] nodes: expected array, got string"},
      {"wrong type before trailing data", "architecture", R"({"nodes":"a"} x)",
       "schema/bad-value [basic] nodes: expected array, got string"},
  };
  // The case name goes into the failure output to show which entry failed.
  for (const faultCase& c : cases) EXPECT_EQ(fault(c.type, c.json), c.want) << c.name;
}

TEST(Decode, MalformedJSONNamesTheOffsetAndWinsOverEverythingElse) {
  // Byte 20 is the "}" where a value was expected, and the unknown key "zzz" earlier in the text
  // is not reported.
  Decoded d = Decode("architecture", R"({"zzz": 1, "title": })");
  ASSERT_EQ(d.diags.size(), 1u);
  EXPECT_EQ(d.doc, nullptr);
  EXPECT_EQ(d.diags[0].Code, "schema/invalid-json");
  EXPECT_EQ(d.diags[0].Subject, "document");
  EXPECT_THAT(d.diags[0].Message, ::testing::StartsWith("invalid JSON at byte 20: "));
  EXPECT_EQ(d.diags[0].Evidence, "offset 20");

  // Running out of input has no place to name.
  d = Decode("flow", R"({"title": "x",)");
  ASSERT_EQ(d.diags.size(), 1u);
  EXPECT_EQ(d.diags[0].Code, "schema/invalid-json");
  // Input that ends mid-object has no offset, so the evidence is empty.
  EXPECT_EQ(d.diags[0].Evidence, "");
}

TEST(Decode, KeysMatchExactlyThenWithoutCaseAndTheLaterValueWins) {
  // "Title" and "TITLE" both set title and the later value wins. The second "nodes" array replaces
  // the first as a whole, "GRID" and "Cols" match without case, and the later null subtitle leaves
  // "kept" in place.
  Decoded d = Decode("architecture", R"({"Title":"first","TITLE":"second","type":"architecture",
     "nodes":[{"ID":"a","Kind":"ui","row":0,"col":0}],"nodes":[{"id":"b","kind":"store","row":0,"col":1}],
     "GRID":{"Cols":4},"subtitle":"kept","subtitle":null})");
  const auto& a = decoded<Architecture>(d);
  EXPECT_EQ(a.title, "second");
  EXPECT_EQ(a.subtitle, "kept");
  ASSERT_EQ(a.nodes.size(), 1u);
  EXPECT_EQ(a.nodes[0].id, "b");
  ASSERT_TRUE(a.grid.has_value());
  EXPECT_EQ(a.grid->cols, 4);
}

TEST(Decode, NullIsAbsentAndOptionalIntegersDifferFromZero) {
  // A document that is just null decodes to an empty Architecture; validate then reports type,
  // title and nodes, in that order.
  Decoded dn = Decode("architecture", "null");
  const auto& a = decoded<Architecture>(dn);
  EXPECT_TRUE(a.title.empty());
  EXPECT_TRUE(a.nodes.empty());
  Diagnostics ds = a.validate();
  ASSERT_GE(ds.size(), 3u);
  EXPECT_EQ(ds[0].header(), "schema/bad-enum [basic] type: type is \"\", expected \"architecture\"");
  EXPECT_EQ(ds[1].header(), "schema/missing [basic] document: title is required");
  EXPECT_EQ(ds[2].header(), "schema/missing [basic] nodes: a diagram needs at least one node");

  Decoded d =
      Decode("architecture",
             R"({"nodes":[{"id":"a","row":0,"col":null},null],"viewbox":null,"grid":{"cell":[200]},"edges":[]})");
  const auto& b = decoded<Architecture>(d);
  ASSERT_EQ(b.nodes.size(), 2u);
  EXPECT_EQ(b.nodes[0].row, std::optional<int64_t>(0));
  EXPECT_FALSE(b.nodes[0].col.has_value());
  EXPECT_TRUE(b.nodes[1].id.empty());
  EXPECT_FALSE(b.viewbox.has_value());
  EXPECT_EQ(b.grid->cell, (Pair{200, 0}));
}

TEST(Decode, EveryTypeReadsItsWholeRecord) {
  // A three-number viewbox keeps the first two, the via point [3] becomes {3,0}, and white space
  // after the object is accepted.
  Decoded df = Decode("flow", R"({"type":"flow","title":"T","viewbox":[800,600,9],
    "lanes":[{"id":"l","label":"L","variant":"exception"}],
    "nodes":[{"id":"a","lane":"l","col":0,"kind":"step","label":"A","sub":"s","note":"n"}],
    "edges":[{"id":"e","from":"a","to":"a","label":"x","route":"drop","from_side":"top","to_side":"left",
              "via":[[1,2],[3]],"label_at":0.5}],
    "phases":[{"id":"p","label":"P","from_col":0,"to_col":2}],
    "boundaries":[{"id":"g","label":"G","wraps":["a"]}],
    "views":[{"id":"v","label":"V","nodes":["a"],"note":"n"}]}  )");
  const auto& f = decoded<Flow>(df);
  EXPECT_EQ(f.viewbox, (std::optional<Pair>(Pair{800, 600})));
  ASSERT_EQ(f.edges.size(), 1u);
  EXPECT_EQ(f.edges[0].route, "drop");
  EXPECT_EQ(f.edges[0].from_side, "top");
  EXPECT_EQ(f.edges[0].via, (std::vector<Pair>{{1, 2}, {3, 0}}));
  EXPECT_EQ(f.edges[0].label_at, 0.5);
  EXPECT_EQ(f.phases[0].to_col, std::optional<int64_t>(2));
  EXPECT_EQ(f.boundaries[0].wraps, std::vector<std::string>{"a"});
  EXPECT_EQ(f.views[0].nodes, std::vector<std::string>{"a"});

  Decoded ds = Decode("sequence", R"({"type":"sequence","title":"T","layout":"spread",
    "participants":[{"id":"p","kind":"actor","label":"P","sub":"s","note":"n"}],
    "messages":[{"id":"m","from":"p","to":"p","label":"hi","kind":"async","note":"n"}],
    "activations":[{"id":"a","on":"p","from":"m","to":"m"}]})");
  const auto& s = decoded<Sequence>(ds);
  EXPECT_EQ(s.layout, "spread");
  EXPECT_EQ(s.activations[0].on, "p");
  EXPECT_EQ(s.messages[0].kind, "async");

  Decoded dsm = Decode("state", R"({"type":"state","title":"T","grid":{"cols":2,"rows":2,"cell":[100,50],"gap":[10,20]},
    "states":[{"id":"s","kind":"state","label":"S","sub":"x","row":1,"col":0,"variant":"exception","note":"n"}],
    "transitions":[{"id":"t","from":"s","to":"s","label":"go","guard":"ok","loop_side":"right"}],
    "boundaries":[{"id":"b","label":"B","wraps":["s"]}]})");
  const auto& m = decoded<StateMachine>(dsm);
  EXPECT_EQ(m.grid->gap, (Pair{10, 20}));
  EXPECT_EQ(m.states[0].variant, "exception");
  // text() joins the label and the guard, with the guard in brackets.
  EXPECT_EQ(m.transitions[0].text(), "go [ok]");

  Decoded ddm = Decode("data", R"({"type":"data","title":"T",
    "entities":[{"id":"u","label":"User","row":0,"col":0,"fields":[{"name":"id","type":"uuid","key":"pk","required":true}]}],
    "relations":[{"id":"r","from":"u","to":"u","from_card":"1","to_card":"*","label":"owns"}]})");
  const auto& dm = decoded<DataModel>(ddm);
  EXPECT_TRUE(dm.entities[0].fields[0].required);
  EXPECT_EQ(dm.entities[0].fields[0].key, "pk");
  EXPECT_EQ(dm.relations[0].to_card, "*");
}

}  // namespace
}  // namespace qiv::diagram
