/*
 * Implements the type check, value lists, legend wordings, message markers, icon lookup, ID rule
 * and transition text declared in ir.h. Value lists are vectors built on their first call; wording
 * and icon tables are constexpr arrays handed out as spans over static storage, so the returned
 * views stay valid for the whole run. Every table lookup goes through wordingOf, a linear scan
 * that yields an empty view for a key it lacks.
 */
#include "diagram/ir.h"

#include "base/strfmt.h"

namespace qiv::diagram {

// The comparison is exact and case-sensitive, so "Flow" or " flow" fall through to the error.
Result<Type> ParseType(std::string_view text) {
  for (std::string_view t : {"architecture", "flow", "sequence", "state", "data"})
    if (text == t) return Type(t);
  return Errorf("unknown diagram type %q (architecture, flow, sequence, state or data)", text);
}

// Function-local statics: nothing is built unless a diagram command runs.
#define QIV_LIST(name, ...)                               \
  const std::vector<std::string>& name() {                \
    static const std::vector<std::string> v{__VA_ARGS__}; \
    return v;                                             \
  }
// Each expansion defines one accessor returning a reference to the same vector on every call, so
// callers may keep the reference.
QIV_LIST(nodeKinds, "ui", "service", "store", "queue", "module", "person", "system", "external", "security")
QIV_LIST(boundaryKinds, "region", "secure", "host", "container")
QIV_LIST(edgeKinds, "call", "data", "async", "trust", "depends")
QIV_LIST(fieldKeys, "pk", "fk", "none")
QIV_LIST(flowKinds, "step", "decision", "wait", "end-ok", "end-fail")
QIV_LIST(laneVariants, "normal", "exception")
QIV_LIST(messageKinds, "sync", "async", "return", "stream")
QIV_LIST(participantKinds, "actor", "system", "participant")
QIV_LIST(routePresets, "straight", "drop", "return")
QIV_LIST(seqLayouts, "even", "spread")
QIV_LIST(sides, "left", "right", "top", "bottom")
QIV_LIST(stateKinds, "start", "state", "end")
QIV_LIST(stateVariants, "normal", "exception")
QIV_LIST(cardinalities, "1", "0..1", "*", "1..*")
#undef QIV_LIST

namespace {
constexpr Wording kNodeKindLabels[] = {
    {"ui", "UI / client"},         {"service", "Service"},   {"store", "Data store"},
    {"queue", "Queue / bus"},      {"module", "Module"},     {"person", "Person"},
    {"system", "Software system"}, {"external", "External"}, {"security", "Security"}};
// Only these tables are exposed through the span accessors below.
constexpr Wording kFlowKindLabels[] = {{"step", "Step"},
                                       {"decision", "Decision"},
                                       {"wait", "Wait"},
                                       {"end-ok", "End: success"},
                                       {"end-fail", "End: failure"}};
constexpr Wording kMessageKindLabels[] = {
    {"sync", "Sync call"}, {"async", "Async message"}, {"return", "Return"}, {"stream", "Stream"}};
// Holds "state-exception", which is not among stateKinds, so a legend key here need not be a value
// from the list.
constexpr Wording kStateKindLabels[] = {
    {"start", "Start"}, {"state", "State"}, {"state-exception", "State: exception"}, {"end", "End"}};
constexpr Wording kCardinalityLabels[] = {
    {"1", "exactly one"}, {"0..1", "at most one"}, {"*", "any number"}, {"1..*", "one or more"}};
// No entry for the field key "none", so its wording comes back empty.
constexpr Wording kKeyLabels[] = {{"pk", "primary key"}, {"fk", "foreign key"}};
constexpr std::string_view kStateLegendOrder[] = {"start", "state", "state-exception", "end"};

// Keys from several diagram types share one table; "person" and "actor" use the same outline, as
// do "step" and "participant".
constexpr Wording kGlyphs[] = {
    {"ui", "M1 2.5h14v11H1z M1 6h14"},
    {"service", "M8 1.5a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13z M8 5.5a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5z"},
    {"store", "M2.5 4a5.5 2 0 1 0 11 0a5.5 2 0 1 0-11 0z M2.5 4v8a5.5 2 0 0 0 11 0V4"},
    {"queue", "M1.5 3.5h13 M1.5 8h13 M1.5 12.5h13"},
    {"external", "M2 4.5h12v8H2z M5 4.5V2.5h6v2"},
    {"security", "M8 1.5l6 2.2v4.3c0 3.3-2.5 5.6-6 6.8c-3.5-1.2-6-3.5-6-6.8V3.7z"},
    {"module", "M2 5l6-3l6 3v6l-6 3l-6-3z M2 5l6 3l6-3 M8 8v6"},
    {"person", "M8 2a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5z M3 14.5c0-3 2-5 5-5s5 2 5 5"},
    {"actor", "M8 2a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5z M3 14.5c0-3 2-5 5-5s5 2 5 5"},
    {"step", "M2 3h12v10H2z"},
    {"participant", "M2 3h12v10H2z"},
    {"decision", "M8 1.5l6.5 6.5L8 14.5L1.5 8z"},
    {"wait", "M8 1.5a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13z M8 4.5V8l2.5 2"},
    {"end-ok", "M8 1.5a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13z M5 8l2 2l4-4"},
    {"end-fail", "M8 1.5a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13z M5.5 5.5l5 5 M10.5 5.5l-5 5"},
    {"system", "M2 3h12v10H2z M2 6.5h12 M5 3v3.5"},
    {"state", "M4 2.5h8a2.5 2.5 0 0 1 2.5 2.5v6a2.5 2.5 0 0 1-2.5 2.5H4A2.5 2.5 0 0 1 1.5 11V5A2.5 2.5 0 0 1 4 2.5z"},
    {"state-exception", "M8 2l6.5 12h-13z M8 7v3.5 M8 12.5v.5"},
    {"entity", "M2 3h12v10H2z M2 6.5h12 M2 9.5h12 M6 6.5V13"},
};
}  // namespace

std::span<const Wording> nodeKindLabels() { return kNodeKindLabels; }
std::span<const Wording> flowKindLabels() { return kFlowKindLabels; }
std::span<const Wording> messageKindLabels() { return kMessageKindLabels; }
std::span<const Wording> stateKindLabels() { return kStateKindLabels; }
std::span<const Wording> cardinalityLabels() { return kCardinalityLabels; }
std::span<const Wording> keyLabels() { return kKeyLabels; }
std::span<const std::string_view> stateLegendOrder() { return kStateLegendOrder; }

// The first matching entry wins, so a repeated key would hide its later wording; for example,
// wordingOf(keyLabels(), "fk") gives "foreign key" and wordingOf(keyLabels(), "none") gives an
// empty view.
std::string_view wordingOf(std::span<const Wording> table, std::string_view key) {
  for (const Wording& w : table)
    if (w.key == key) return w.label;
  return {};
}

std::string_view lineKindMarker(std::string_view kind) {
  // Sync and async messages share one arrowhead marker.
  if (kind == "sync" || kind == "async") return "m-line";
  if (kind == "return") return "m-return";
  if (kind == "stream") return "m-stream";
  return {};
}

// A kind with no outline, such as "return", gets an empty view.
std::string_view glyph(std::string_view kind) { return wordingOf(kGlyphs, kind); }

// Checks bytes against ASCII ranges only: "a-1" and "Node_2" pass, while "1a", "" and "a.b" fail,
// as does any non-ASCII byte.
bool matchesIDPattern(std::string_view id) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (id.empty() || !letter(id[0])) return false;
  for (char c : id.substr(1))
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-') return false;
  return true;
}

std::string Transition::text() const {
  // With label "retry" and guard "n<3" the text is "retry [n<3]"; with only the guard it is
  // "[n<3]"; with both empty it is empty.
  if (!label.empty() && !guard.empty()) return label + " [" + guard + "]";
  if (!guard.empty()) return "[" + guard + "]";
  return label;
}

}  // namespace qiv::diagram
