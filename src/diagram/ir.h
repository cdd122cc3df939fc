// The five typed diagram documents as decoded from JSON, their value lists
// with legend wordings and icons, and strict decoding. Record fields keep the
// JSON key they are read from.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diagram/diagnostic.h"

namespace qiv::diagram {

// The text naming a document type: "architecture", "flow", "sequence",
// "state" or "data".
using Type = std::string;

// Accepts exactly the five type texts; anything else is the error
// "unknown diagram type %q (architecture, flow, sequence, state or data)".
Result<Type> ParseType(std::string_view text);

// A JSON pair of numbers, [x, y] or [width, height]; missing numbers are 0.
using Pair = std::array<double, 2>;

// ---- value lists, in the order error messages print them ----------------
const std::vector<std::string>& nodeKinds();
const std::vector<std::string>& boundaryKinds();
const std::vector<std::string>& edgeKinds();
const std::vector<std::string>& fieldKeys();
const std::vector<std::string>& flowKinds();
const std::vector<std::string>& laneVariants();
const std::vector<std::string>& messageKinds();
const std::vector<std::string>& participantKinds();
const std::vector<std::string>& routePresets();
const std::vector<std::string>& seqLayouts();
const std::vector<std::string>& sides();
const std::vector<std::string>& stateKinds();
const std::vector<std::string>& stateVariants();
const std::vector<std::string>& cardinalities();

// One value and its wording, in a table's order.
struct Wording {
  std::string_view key;
  std::string_view label;
};
std::span<const Wording> nodeKindLabels();
std::span<const Wording> flowKindLabels();
std::span<const Wording> messageKindLabels();
std::span<const Wording> stateKindLabels();
std::span<const Wording> cardinalityLabels();
std::span<const Wording> keyLabels();
// The wording of key in a table, empty when absent.
std::string_view wordingOf(std::span<const Wording> table, std::string_view key);
// "start", "state", "state-exception", "end".
std::span<const std::string_view> stateLegendOrder();
// The arrowhead marker of a message kind ("m-line", "m-return", "m-stream"),
// empty for any other kind.
std::string_view lineKindMarker(std::string_view kind);
// The 16x16 icon outline of a kind as SVG path data, empty when it has none.
std::string_view glyph(std::string_view kind);

// "^[A-Za-z][A-Za-z0-9_-]*$"
bool matchesIDPattern(std::string_view id);

// ---- records ---------------------------------------------------------------
struct Grid {
  int64_t cols = 0;
  int64_t rows = 0;
  Pair cell{};
  Pair gap{};
};

struct View {
  std::string id, label;
  std::vector<std::string> nodes;
  std::string note;
};

// Boundaries of flows and state machines (and architecture boundaries once
// their kind is dropped).
struct Group {
  std::string id, label;
  std::vector<std::string> wraps;
};

// The repair controls an edge-like entry may carry.
struct EdgeControls {
  std::string from_side, to_side;
  std::vector<Pair> via;
  double label_at = 0;
};

struct Node {
  std::string id, kind, label, sub;
  std::optional<int64_t> row, col;
  std::string note;
};

struct Boundary {
  std::string id, kind, label;
  std::vector<std::string> wraps;
};

struct Edge : EdgeControls {
  std::string id, from, to, label, kind;
};

struct Lane {
  std::string id, label, variant;
};

struct FlowNode {
  std::string id, lane;
  std::optional<int64_t> col;
  std::string kind, label, sub, note;
};

struct FlowEdge : EdgeControls {
  std::string id, from, to, label, route;
};

struct Phase {
  std::string id, label;
  std::optional<int64_t> from_col, to_col;
};

struct Participant {
  std::string id, kind, label, sub, note;
};

struct Message {
  std::string id, from, to, label, kind, note;
};

struct Activation {
  std::string id, on, from, to;
};

struct StateNode {
  std::string id, kind, label, sub;
  std::optional<int64_t> row, col;
  std::string variant, note;
};

struct Transition : EdgeControls {
  std::string id, from, to, label, guard, loop_side;
  // The displayed text: label, label [guard], [guard] or empty.
  std::string text() const;
};

struct Field {
  std::string name, type, key;
  bool required = false;
};

struct Entity {
  std::string id, label, sub;
  std::optional<int64_t> row, col;
  std::vector<Field> fields;
  std::string note;
};

struct Relation : EdgeControls {
  std::string id, from, to, from_card, to_card, label;
};

// The interface every document type answers. Layout (`scene`) and the type's
// own scene checks (`checks`) join it with the layouts.
class Document {
 public:
  virtual ~Document() = default;
  // The type text this record is for.
  virtual Type docType() const = 0;
  // The schema and reference rules; every finding is basic.
  virtual Diagnostics validate() const = 0;
};

struct Architecture : Document {
  std::string type, title, subtitle;
  std::optional<Grid> grid;
  std::optional<Pair> viewbox;
  std::vector<Node> nodes;
  std::vector<Boundary> boundaries;
  std::vector<Edge> edges;
  std::vector<View> views;
  Type docType() const override { return "architecture"; }
  Diagnostics validate() const override;
};

struct Flow : Document {
  std::string type, title, subtitle;
  std::optional<Pair> viewbox;
  std::vector<Lane> lanes;
  std::vector<FlowNode> nodes;
  std::vector<FlowEdge> edges;
  std::vector<Phase> phases;
  std::vector<Group> boundaries;
  std::vector<View> views;
  Type docType() const override { return "flow"; }
  Diagnostics validate() const override;
};

struct Sequence : Document {
  std::string type, title, subtitle;
  std::optional<Pair> viewbox;
  std::string layout;
  std::vector<Participant> participants;
  std::vector<Message> messages;
  std::vector<Activation> activations;
  std::vector<View> views;
  Type docType() const override { return "sequence"; }
  Diagnostics validate() const override;
};

struct StateMachine : Document {
  std::string type, title, subtitle;
  std::optional<Grid> grid;
  std::optional<Pair> viewbox;
  std::vector<StateNode> states;
  std::vector<Transition> transitions;
  std::vector<Group> boundaries;
  std::vector<View> views;
  Type docType() const override { return "state"; }
  Diagnostics validate() const override;
};

struct DataModel : Document {
  std::string type, title, subtitle;
  std::optional<Grid> grid;
  std::optional<Pair> viewbox;
  std::vector<Entity> entities;
  std::vector<Relation> relations;
  std::vector<View> views;
  Type docType() const override { return "data"; }
  Diagnostics validate() const override;
};

// Exactly one of the two is set: the whole document, or the one diagnostic
// of the first problem met.
struct Decoded {
  std::unique_ptr<Document> doc;
  Diagnostics diags;
};

// Strict decoding of one JSON object into the record of `type`: unknown keys
// anywhere are refused, keys match exactly and then regardless of case, a
// repeated key keeps its later value, null leaves a field absent, and
// anything after the value but white space is refused.
Decoded Decode(std::string_view type, std::string_view bytes);

}  // namespace qiv::diagram
