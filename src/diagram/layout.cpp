/*
 * Turns each of the five document types into a Scene. It places boxes on a grid of cells, or in
 * lanes and columns for a flow, or in one row of participants for a sequence. Boundary groups
 * become frames through a nest, and every box and frame rectangle is collected by id as a route
 * end for routeAll. Each scene builds its legend only from the kinds it actually uses and sets its
 * canvas through setViewBox. layout runs scene, routeFree and placeLabels in that order, then only
 * enlarges a canvas that was not authored, so the title, subtitle, legend and end labels fit.
 */
#include "diagram/layout.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "diagram/labels.h"
#include "diagram/route.h"

namespace qiv::diagram {
namespace {

// Any value that is not positive, including an unset 0 or a negative number, falls back to d.
double orDefault(double v, double d) { return v > 0 ? v : d; }

struct cellSize {
  double cw, ch, gx, gy;
};
// Each of the four numbers takes the document's value when positive and the per-type default
// otherwise; with no grid, all four defaults are used. For example, cell {0, 80} with defaults 180
// and 64 gives cw 180 and ch 80.
cellSize gridOf(const std::optional<Grid>& g, double cw, double ch, double gx, double gy) {
  if (!g) return {cw, ch, gx, gy};
  return {orDefault(g->cell[0], cw), orDefault(g->cell[1], ch), orDefault(g->gap[0], gx), orDefault(g->gap[1], gy)};
}

// An authored viewbox is taken as it stands and flagged, so that layout leaves it alone. Otherwise
// the size comes from requiredViewBox, and layout may still widen it.
void setViewBox(Scene& s, const std::optional<Pair>& authored) {
  if (authored) {
    s.ViewBox = *authored;
    s.authoredViewBox = true;
  } else {
    s.ViewBox = requiredViewBox(s);
  }
}

// Only ASCII a to z are raised. Every other byte, including each byte of a multi-byte UTF-8
// sequence, passes through unchanged.
std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The width a box needs for its label (bold 13) and its sub (monospace 10.5)
// beside a glyph.
double boxWidthFor(const std::string& label, const std::string& sub) {
  // The label estimate is widened by kBoldSlack, and the sub counts 0.6 of 10.5 per rune; both
  // then add a fixed 42. For example, a 20-rune sub needs 20 * 6.3 + 42 = 168 before ceilUnit.
  return std::max(ceilUnit(textWidth(label, 13) * kBoldSlack + 34 + 8),
                  ceilUnit(static_cast<double>(RuneCount(sub)) * 10.5 * 0.6 + 34 + 8));
}

// Copies the side hints, the via points (Pair to Point) and label_at from the controls. Dashed,
// arrow and preset are left for the caller to set.
routeRequest requestOf(const std::string& id, const std::string& from, const std::string& to, const std::string& kind,
                       const EdgeControls& c, const std::string& label) {
  routeRequest r;
  r.id = id, r.from = from, r.to = to, r.kind = kind;
  r.fromSide = c.from_side, r.toSide = c.to_side;
  for (const Pair& p : c.via) r.via.push_back(Point{p[0], p[1]});
  r.label = label;
  r.labelAt = c.label_at;
  return r;
}

// An empty id becomes the list name and index, such as "edges[3]", so every path gets an id. A
// non-empty id is kept as given.
std::string idOr(const std::string& id, const char* list, size_t i) {
  return id.empty() ? std::string(list) + "[" + std::to_string(i) + "]" : id;
}

}  // namespace

// ---- architecture ---------------------------------------------------------------

Scene scene(const Architecture& a) {
  Scene s;
  s.Type = "architecture", s.Title = a.title, s.Subtitle = a.subtitle, s.Views = a.views;
  // Cells of 180 by 64 with gaps of 96 by 72, unless the grid overrides them.
  cellSize g = gridOf(a.grid, 180, 64, 96, 72);
  std::vector<Group> groups = asGroups(a.boundaries);
  nest n = newNest(groups);
  bool hasB = !a.boundaries.empty();
  // A frame reaches b to the left of its content and b + 22 above it, with b never more than the
  // headroom h. Shifting every node by h, and by h + 22 down, keeps frames at or inside x 40 and y
  // 84.
  double h = hasB ? n.headroom() : 0;
  std::vector<std::string> ids;
  std::vector<Rect> rects;
  for (const Node& nd : a.nodes) {
    // x = (cw + gx) * col + 40 and y = (ch + gy) * row + 84. With the defaults, col 2 and row 1
    // give x 592 and y 220.
    double x = (g.cw + g.gx) * static_cast<double>(nd.col.value_or(0)) + 40;
    double y = (g.ch + g.gy) * static_cast<double>(nd.row.value_or(0)) + 84;
    if (hasB) x += h, y += h + 22;
    Box b;
    b.ID = nd.id, b.Kind = nd.kind, b.Glyph = nd.kind, b.Label = nd.label, b.Sub = nd.sub;
    b.R = Rect{x, y, g.cw, g.ch};
    s.Boxes.push_back(b);
    ids.push_back(nd.id), rects.push_back(b.R);
    if (!nd.note.empty()) s.Notes.push_back(Note{nd.id, nd.label, nd.note});
  }
  // Frames are built only when boundaries exist, and a boundary with no kind is a "region".
  if (hasB)
    s.Frames = n.frames(groups, ids, rects, [&](size_t i) {
      return a.boundaries[i].kind.empty() ? std::string("region") : a.boundaries[i].kind;
    });
  // Maps each id to the rectangle a route may end at. Frames are added after boxes, so a frame
  // with a box's id replaces that box's rectangle.
  std::map<std::string, Rect> ends;
  for (const Box& b : s.Boxes) ends[b.ID] = b.R;
  for (const Frame& f : s.Frames) ends[f.ID] = f.R;
  std::vector<routeRequest> reqs;
  for (size_t i = 0; i < a.edges.size(); i++) {
    const Edge& e = a.edges[i];
    std::string kind = e.kind.empty() ? "call" : e.kind;
    routeRequest r = requestOf(idOr(e.id, "edges", i), e.from, e.to, kind, e, e.label);
    // An empty kind becomes "call". Only async, trust and depends are dashed, and every edge gets
    // an arrow.
    r.dashed = kind == "async" || kind == "trust" || kind == "depends";
    r.arrow = true;
    reqs.push_back(std::move(r));
  }
  s.Paths = routeAll(reqs, ends);
  // Box kinds come first in the legend, followed by the frame entries.
  s.Legend = legendFor(s.Boxes, nodeKinds(), nodeKindLabels());
  for (auto& e : frameLegend(s.Frames)) s.Legend.push_back(e);
  setViewBox(s, a.viewbox);
  return s;
}

// ---- state machine --------------------------------------------------------------

namespace {

// The fixed route of a self-loop on a state.
Path stateLoop(const Transition& t, const Rect& r) {
  // The loop is a three-sided bracket standing 28 out from the chosen side and spanning 38 % to 62
  // % of that side. Any side other than top, right or bottom is drawn on the left. The label
  // centre lc sits 6 past the loop plus half the padded label width c.
  std::string s = t.loop_side.empty() ? "top" : t.loop_side;
  std::string label = t.text();
  double c = (12 + textWidth(label, 12)) / 2;
  double X = r.X, Y = r.Y, W = r.W, H = r.H;
  // With X 0 and W 180, x38 is 68.4 and x62 is 111.6.
  double x38 = X + 0.38 * W, x62 = X + 0.62 * W, y38 = Y + 0.38 * H, y62 = Y + 0.62 * H;
  Path p;
  Point lc;
  if (s == "top") {
    p.Pts = {{x38, Y}, {x38, Y - 28}, {x62, Y - 28}, {x62, Y}};
    lc = {x62 + 6 + c, Y - 14};
  } else if (s == "right") {
    p.Pts = {{X + W, y38}, {X + W + 28, y38}, {X + W + 28, y62}, {X + W, y62}};
    lc = {X + W + 28 + 6 + c, r.CY()};
  } else if (s == "bottom") {
    p.Pts = {{x62, Y + H}, {x62, Y + H + 28}, {x38, Y + H + 28}, {x38, Y + H}};
    lc = {x62 + 6 + c, Y + H + 14};
  } else {
    p.Pts = {{X, y62}, {X - 28, y62}, {X - 28, y38}, {X, y38}};
    lc = {X - 28 - 6 - c, r.CY()};
  }
  p.ID = t.id, p.From = t.from, p.To = t.to, p.Kind = "transition";
  p.Arrow = true;
  p.fromSide = p.toSide = s;
  p.fromPinned = p.toPinned = true;
  p.Label = label;
  // A label box is made only for a non-empty label.
  if (!label.empty()) p.LabelR = labelRect(label, lc);
  return p;
}

}  // namespace

Scene scene(const StateMachine& m) {
  Scene s;
  s.Type = "state", s.Title = m.title, s.Subtitle = m.subtitle, s.Views = m.views;
  cellSize g = gridOf(m.grid, 180, 64, 96, 72);
  nest n = newNest(m.boundaries);
  bool hasB = !m.boundaries.empty();
  std::map<std::string, int64_t> rowOf;
  for (const StateNode& st : m.states) rowOf[st.id] = st.row.value_or(0);
  double oy = 84, ox = 40;
  // A top self-loop on a row-0 state rises 28 above the state, so the first such loop found pushes
  // the origin down by 41, to y 125. A loop side of "" counts as top, and a from-state that is not
  // listed never triggers the shift.
  for (const Transition& t : m.transitions) {
    bool top = t.loop_side.empty() || t.loop_side == "top";
    auto it = rowOf.find(t.from);
    if (t.from == t.to && top && it != rowOf.end() && it->second == 0) {
      oy = 84 + 41;
      break;
    }
  }
  // With boundaries, the origin is moved down to at least 84 + h + 22, and std::max keeps the loop
  // shift when that is larger.
  if (hasB) {
    double h = n.headroom();
    oy = std::max(oy, 84 + h + 22);
    ox = 40 + h;
  }
  std::vector<std::string> ids;
  std::vector<Rect> rects;
  for (const StateNode& st : m.states) {
    double cx = ox + (g.cw + g.gx) * static_cast<double>(st.col.value_or(0));
    double cy = oy + (g.ch + g.gy) * static_cast<double>(st.row.value_or(0));
    Box b;
    b.ID = st.id;
    // Start and end states become 24 by 24 shapes centred in their cell, with the label as the
    // caption. Every other state fills its cell, and the "exception" variant gets the
    // state-exception kind and glyph.
    if (st.kind == "start" || st.kind == "end") {
      b.Kind = st.kind, b.Shape = st.kind, b.Caption = st.label;
      b.R = Rect{cx + g.cw / 2 - 12, cy + g.ch / 2 - 12, 24, 24};
    } else {
      b.Kind = b.Glyph = st.variant == "exception" ? "state-exception" : "state";
      b.Label = st.label, b.Sub = st.sub;
      b.R = Rect{cx, cy, g.cw, g.ch};
    }
    s.Boxes.push_back(b);
    ids.push_back(st.id), rects.push_back(b.R);
    // The note falls back to the id for its title when the state has no label.
    if (!st.note.empty()) s.Notes.push_back(Note{st.id, st.label.empty() ? st.id : st.label, st.note});
  }
  if (hasB) s.Frames = n.frames(m.boundaries, ids, rects, [](size_t) { return std::string("region"); });
  std::map<std::string, Rect> ends;
  for (const Box& b : s.Boxes) ends[b.ID] = b.R;
  for (const Frame& f : s.Frames) ends[f.ID] = f.R;
  std::vector<routeRequest> reqs;
  std::vector<Path> loops;
  for (size_t i = 0; i < m.transitions.size(); i++) {
    const Transition& t = m.transitions[i];
    // Self-transitions skip routeAll and get a fixed loop. A from-state with no rectangle gets a
    // loop around an empty Rect, and the count check avoids inserting into ends.
    if (t.from == t.to) {
      Transition named = t;
      named.id = idOr(t.id, "transitions", i);
      loops.push_back(stateLoop(named, ends.count(t.from) ? ends[t.from] : Rect{}));
      continue;
    }
    routeRequest r = requestOf(idOr(t.id, "transitions", i), t.from, t.to, "transition", t, t.text());
    r.arrow = true;
    reqs.push_back(std::move(r));
  }
  s.Paths = routeAll(reqs, ends);
  // Loops are appended after all routed transitions, so Paths holds the routed ones first.
  for (auto& p : loops) s.Paths.push_back(std::move(p));
  // The legend follows stateLegendOrder and lists only kinds some box uses.
  for (std::string_view kind : stateLegendOrder()) {
    bool used = std::any_of(s.Boxes.begin(), s.Boxes.end(), [&](const Box& b) { return b.Kind == kind; });
    if (used) s.Legend.push_back(LegendEntry{std::string(kind), std::string(wordingOf(stateKindLabels(), kind))});
  }
  setViewBox(s, m.viewbox);
  return s;
}

// ---- data model ------------------------------------------------------------------

namespace {

// Height of an entity card in a cell of height ch.
double cardHeight(const Entity& e, double ch) {
  // With no fields, the card is the cell height. Otherwise it is a head of 34 (48 with a sub),
  // plus 18 per field, plus 6, and never less than ch. For example, 3 fields and no sub give 94.
  if (e.fields.empty()) return ch;
  double head = e.sub.empty() ? 34 : 48;
  return std::max(ch, head + 18 * static_cast<double>(e.fields.size()) + 6);
}

}  // namespace

Scene scene(const DataModel& d) {
  Scene s;
  s.Type = "data", s.Title = d.title, s.Subtitle = d.subtitle, s.Views = d.views;
  // Cells of 220 by 64 with gaps of 168 by 96, unless the grid overrides them.
  cellSize g = gridOf(d.grid, 220, 64, 168, 96);
  int64_t maxRow = 0;
  for (const Entity& e : d.entities) maxRow = std::max(maxRow, e.row.value_or(0));
  // Row count is bounded by validation; guard anyway against a huge row.
  std::map<int64_t, double> rowH;
  // rowH keeps the tallest card in each row, and shorter cards are later centred in that height.
  for (const Entity& e : d.entities) {
    double h = cardHeight(e, g.ch);
    auto [it, fresh] = rowH.emplace(e.row.value_or(0), h);
    if (!fresh) it->second = std::max(it->second, h);
  }
  // Row tops: rows without an entity take the cell height.
  std::map<int64_t, double> rowTop;
  // Rows are walked in ascending order. Each missing row between two used rows adds ch + gy. With
  // ch 64 and gy 96, if row 0 is 100 tall it tops at 84, and a row 3 then tops at 84 + 100 + 96 +
  // 2 * 160 = 600.
  double top = 84;
  int64_t prev = -1;
  for (auto& [row, h] : rowH) {
    if (row > prev + 1) top += static_cast<double>(row - prev - 1) * (g.ch + g.gy);
    rowTop[row] = top;
    top += h + g.gy;
    prev = row;
  }
  bool usesKey[2] = {false, false};
  for (const Entity& e : d.entities) {
    int64_t row = e.row.value_or(0);
    double h = cardHeight(e, g.ch);
    Box b;
    b.ID = e.id, b.Kind = b.Glyph = "entity", b.Label = e.label, b.Sub = e.sub;
    // The offset (rowH - h) / 2 centres the card vertically in its row.
    b.R = Rect{(g.cw + g.gx) * static_cast<double>(e.col.value_or(0)) + 40, rowTop[row] + (rowH[row] - h) / 2, g.cw, h};
    for (const Field& f : e.fields) {
      BoxRow r;
      // Only pk and fk keys get a tag. usesKey records which key entries the legend needs.
      r.Tag = f.key == "pk" ? "PK" : f.key == "fk" ? "FK" : "";
      if (f.key == "pk") usesKey[0] = true;
      if (f.key == "fk") usesKey[1] = true;
      r.Text = f.name, r.Detail = f.type, r.Strong = f.required;
      b.Rows.push_back(std::move(r));
    }
    s.Boxes.push_back(std::move(b));
    if (!e.note.empty()) s.Notes.push_back(Note{e.id, e.label, e.note});
  }
  std::map<std::string, Rect> ends;
  for (const Box& b : s.Boxes) ends[b.ID] = b.R;
  std::vector<routeRequest> reqs;
  for (size_t i = 0; i < d.relations.size(); i++) {
    const Relation& r = d.relations[i];
    reqs.push_back(requestOf(idOr(r.id, "relations", i), r.from, r.to, "relation", r, r.label));
  }
  s.Paths = routeAll(reqs, ends);
  // Pairs path i with relation i, relying on the paths coming back in request order. A path with
  // fewer than two points gets no cardinality labels.
  for (size_t i = 0; i < s.Paths.size() && i < d.relations.size(); i++) {
    Path& p = s.Paths[i];
    if (p.Pts.size() < 2) continue;
    const Relation& r = d.relations[i];
    p.FromLabel = r.from_card, p.ToLabel = r.to_card;
    if (!p.FromLabel.empty()) p.FromLabelR = endLabel(p.FromLabel, p.Pts.front(), p.fromSide);
    if (!p.ToLabel.empty()) p.ToLabelR = endLabel(p.ToLabel, p.Pts.back(), p.toSide);
  }
  s.Legend.push_back(LegendEntry{"entity", "Entity"});
  // One legend entry for each cardinality used at either end of any relation, in cardinalities()
  // order.
  for (const std::string& c : cardinalities()) {
    bool used = std::any_of(d.relations.begin(), d.relations.end(),
                            [&](const Relation& r) { return r.from_card == c || r.to_card == c; });
    if (used) s.Legend.push_back(LegendEntry{"card-" + c, std::string(wordingOf(cardinalityLabels(), c))});
  }
  if (usesKey[0]) s.Legend.push_back(LegendEntry{"key-pk", std::string(wordingOf(keyLabels(), "pk"))});
  if (usesKey[1]) s.Legend.push_back(LegendEntry{"key-fk", std::string(wordingOf(keyLabels(), "fk"))});
  if (d.viewbox) {
    setViewBox(s, d.viewbox);
  } else {
    // Without an authored viewbox, the width is raised to take in the end-label boxes plus a 40
    // margin.
    s.ViewBox = requiredViewBox(s);
    Rect u = contentBounds(s);
    for (const Path& p : s.Paths) {
      if (!p.FromLabel.empty()) u = Union(u, p.FromLabelR);
      if (!p.ToLabel.empty()) u = Union(u, p.ToLabelR);
    }
    s.ViewBox[0] = std::max(s.ViewBox[0], ceilUnit(u.Right() + 40));
  }
  return s;
}

// ---- flow ------------------------------------------------------------------------

namespace {

// Each boundary pads by depth * 18 + 18. A lane holding one of its leaf steps gets that pad below
// and pad + 22 above, for the caption. A frame reaching the first or last column adds pad + 6 - 24
// of horizontal room; depth 1 gives 18 and depth 0 gives 0. Leaves that are not flow nodes are
// skipped, and with no boundaries nb stays empty.
flowFrames frameLayout(const Flow& f, const std::vector<double>& widths) {
  flowFrames out;
  if (f.boundaries.empty()) return out;
  out.nb = newNest(f.boundaries);
  const nest& n = *out.nb;
  std::map<std::string, const FlowNode*> step;
  for (const FlowNode& s : f.nodes) step.emplace(s.id, &s);
  int64_t last = static_cast<int64_t>(widths.size()) - 1;
  std::vector<int> dep = n.depths();
  for (size_t i = 0; i < n.ids.size(); i++) {
    double pad = dep[i] * 18.0 + 18;
    for (const std::string& leaf : n.leaves(i)) {
      auto it = step.find(leaf);
      if (it == step.end()) continue;
      const std::string& lane = it->second->lane;
      out.top[lane] = std::max(out.top[lane], pad + 22);
      out.bottom[lane] = std::max(out.bottom[lane], pad);
      int64_t col = it->second->col.value_or(0);
      if (col == 0) out.shift = std::max(out.shift, pad + 6 - 24);
      if (col == last) out.right = std::max(out.right, pad + 6 - 24);
    }
  }
  return out;
}

}  // namespace

// For "drop", the lower centre is entered from the top: a source above its target exits at the
// bottom, a source below exits at the top, and equal centres leave both sides empty. For "return",
// both ends use top when the source is lower and bottom otherwise; any other route gives empty
// sides. A side the author gave always wins; for example, a "return" with a.CY 300 and b.CY 120
// gives top and top.
std::pair<std::string, std::string> presetSides(const std::string& route, const std::string& fs, const std::string& ts,
                                                const Rect& a, const Rect& b) {
  std::string f, t;
  double ay = a.CY(), by = b.CY();
  if (route == "drop") {
    if (ay < by)
      f = "bottom", t = "top";
    else if (ay > by)
      f = "top", t = "bottom";
  } else if (route == "return") {
    if (ay > by)
      f = t = "top";
    else
      f = t = "bottom";
  }
  return {fs.empty() ? f : fs, ts.empty() ? t : ts};
}

Scene scene(const Flow& f) {
  Scene s;
  s.Type = "flow", s.Title = f.title, s.Subtitle = f.subtitle, s.Views = f.views;
  // There are max col + 1 columns, at least one. Each column starts 150 wide and grows to its
  // widest box, with that growth capped at 260.
  int64_t n = 1;
  for (const FlowNode& nd : f.nodes) n = std::max(n, nd.col.value_or(0) + 1);
  std::vector<double> widths(static_cast<size_t>(n), 150);
  for (const FlowNode& nd : f.nodes) {
    double& w = widths[static_cast<size_t>(nd.col.value_or(0))];
    w = std::max(w, std::min(260.0, boxWidthFor(nd.label, nd.sub)));
  }
  double header = 96;
  // The lane header is at least 96, or the upper-cased label estimate * 1.15 + 24 when that is
  // wider.
  for (const Lane& l : f.lanes) header = std::max(header, ceilUnit(textWidth(upperASCII(l.label), 10.5) * 1.15 + 24));
  flowFrames ff = frameLayout(f, widths);
  std::vector<double> colX(widths.size());
  for (size_t k = 0; k < widths.size(); k++)
    colX[k] = k == 0 ? 24 + header + 40 + ff.shift : colX[k - 1] + widths[k - 1] + 96;
  // Phases take a 22-tall band above the lanes, so the lanes start at 106 instead of 84.
  double lanesTop = f.phases.empty() ? 84 : 106;
  // Lanes run from x 40 to 24 past the last column's right edge, plus the frame room on the right.
  double laneW = (colX.back() + widths.back()) + 24 + ff.right - 40;
  std::map<std::string, double> laneTop;
  double y = lanesTop;
  for (const Lane& l : f.lanes) {
    // Lanes stack in document order, each 136 tall plus its frame pads; afterwards y is the bottom
    // of the last lane.
    double h = 136 + ff.top[l.id] + ff.bottom[l.id];
    laneTop[l.id] = y;
    s.Frames.push_back(Frame{l.id, l.variant == "exception" ? "exception" : "lane", l.label, Rect{40, y, laneW, h}, 0});
    y += h;
  }
  int64_t last = n - 1;
  for (const Phase& p : f.phases) {
    // A phase runs from column 0 to the last column by default. A start outside the columns skips
    // the phase, an end past the last column is clamped, and an end before the start skips it.
    int64_t from = p.from_col.value_or(0), to = p.to_col.value_or(last);
    if (from > last || from < 0) continue;
    int64_t t = std::min(to, last);
    if (t < from) continue;
    // The phase reaches 48 past its columns on each side but stays between the header edge and the
    // lane edge, and it spans from its band down to the last lane.
    double x0 = std::max(colX[static_cast<size_t>(from)] - 48, header + 40);
    double x1 = std::min(colX[static_cast<size_t>(t)] + widths[static_cast<size_t>(t)] + 48, 40 + laneW);
    s.Frames.push_back(Frame{p.id, "phase", p.label, Rect{x0, lanesTop - 22, x1 - x0, y - (lanesTop - 22)}, 0});
  }
  std::vector<std::string> ids;
  std::vector<Rect> rects;
  for (const FlowNode& nd : f.nodes) {
    size_t c = static_cast<size_t>(nd.col.value_or(0));
    Box b;
    b.ID = nd.id, b.Kind = b.Glyph = nd.kind, b.Label = nd.label, b.Sub = nd.sub;
    // A box is 64 tall and sits 36 below its lane top plus the lane's frame pad above.
    b.R = Rect{colX[c], laneTop[nd.lane] + ff.top[nd.lane] + 36, widths[c], 64};
    s.Boxes.push_back(b);
    ids.push_back(nd.id), rects.push_back(b.R);
    if (!nd.note.empty()) s.Notes.push_back(Note{nd.id, nd.label, nd.note});
  }
  if (ff.nb) {
    for (Frame& fr : ff.nb->frames(f.boundaries, ids, rects, [](size_t) { return std::string("region"); }))
      s.Frames.push_back(std::move(fr));
  }
  std::map<std::string, Rect> ends;
  for (const Box& b : s.Boxes) ends[b.ID] = b.R;
  // Only frames that isBoundary accepts become route ends.
  for (const Frame& fr : s.Frames)
    if (isBoundary(fr)) ends[fr.ID] = fr.R;
  std::vector<routeRequest> reqs;
  for (size_t i = 0; i < f.edges.size(); i++) {
    const FlowEdge& e = f.edges[i];
    routeRequest r = requestOf(idOr(e.id, "edges", i), e.from, e.to, "flow", e, e.label);
    auto [fs, ts] = presetSides(e.route, e.from_side, e.to_side, ends[e.from], ends[e.to]);
    r.fromSide = fs, r.toSide = ts;
    r.arrow = true;
    // A named route marks the request as preset, and its sides come from presetSides.
    r.preset = !e.route.empty();
    reqs.push_back(std::move(r));
  }
  s.Paths = routeAll(reqs, ends);
  s.Legend = legendFor(s.Boxes, flowKinds(), flowKindLabels());
  setViewBox(s, f.viewbox);
  return s;
}

// ---- sequence ---------------------------------------------------------------------

Scene scene(const Sequence& q) {
  Scene s;
  s.Type = "sequence", s.Title = q.title, s.Subtitle = q.subtitle, s.Views = q.views;
  // All participants share one width: at least 140, and as wide as the widest boxWidthFor.
  double w = 140;
  for (const Participant& p : q.participants) w = std::max(w, boxWidthFor(p.label, p.sub));
  std::map<std::string, size_t> pos;
  for (size_t i = 0; i < q.participants.size(); i++) pos.emplace(q.participants[i].id, i);
  std::vector<double> gap(q.participants.size(), 72);
  // Under "spread", each neighbouring pair gets a gap wide enough for its widest label: the text
  // width + 32 - w, never less than 72. For example, with w 140 and a 200-wide label, the gap is
  // 92. Self messages and messages between participants that are not neighbours widen nothing.
  if (q.layout == "spread") {
    for (const Message& m : q.messages) {
      auto a = pos.find(m.from), b = pos.find(m.to);
      if (a == pos.end() || b == pos.end()) continue;
      size_t lo = std::min(a->second, b->second), hi = std::max(a->second, b->second);
      if (hi - lo != 1) continue;
      gap[lo] = std::max(gap[lo], ceilUnit(textWidth(m.label, 12) + 12 + 20 - w));
    }
  }
  std::map<std::string, double> lx;
  double x = 40;
  for (size_t i = 0; i < q.participants.size(); i++) {
    const Participant& p = q.participants[i];
    Box b;
    b.ID = p.id, b.Kind = b.Glyph = p.kind.empty() ? "participant" : p.kind, b.Label = p.label, b.Sub = p.sub;
    b.R = Rect{x, 84, w, 64};
    s.Boxes.push_back(b);
    lx[p.id] = x + w / 2;
    x = x + w + gap[i];
    if (!p.note.empty()) s.Notes.push_back(Note{p.id, p.label, p.note});
  }
  std::map<std::string, size_t> msgPos;
  for (size_t j = 0; j < q.messages.size(); j++) msgPos.emplace(q.messages[j].id, j);
  // Tells whether part has an activation whose message range from..to includes message j.
  // Activations naming an unknown message are ignored.
  auto covered = [&](const std::string& part, size_t j) {
    for (const Activation& a : q.activations) {
      if (a.on != part) continue;
      auto f = msgPos.find(a.from), t = msgPos.find(a.to);
      if (f == msgPos.end() || t == msgPos.end()) continue;
      if (f->second <= j && j <= t->second) return true;
    }
    return false;
  };
  std::map<std::string, double> rowY;
  // rowEnd starts at 152, so with no messages the lifelines end at 180.
  double y = 192, rowEnd = 192 - 40;
  for (size_t j = 0; j < q.messages.size(); j++) {
    const Message& m = q.messages[j];
    Path p;
    p.ID = idOr(m.id, "messages", j), p.From = m.from, p.To = m.to;
    p.Kind = m.kind.empty() ? "sync" : m.kind;
    p.Label = m.label;
    p.Arrow = true;
    p.Dashed = p.Kind != "sync";
    p.Back = p.Kind == "return";
    // rowY is keyed by the authored message id, which is what activations name.
    rowY[m.id] = y;
    if (m.from == m.to) {
      double l = lx[m.from];
      double x0 = covered(m.from, j) ? l + 3 : l;
      // A self message is a bracket 36 to the right of the lifeline and 18 tall, with its label
      // beyond it, centred at y + 9.
      p.Pts = {{x0, y}, {l + 36, y}, {l + 36, y + 18}, {x0, y + 18}};
      p.fromSide = p.toSide = "right";
      if (!m.label.empty())
        p.LabelR = labelRect(m.label, Point{l + 36 + 10 + (textWidth(m.label, 12) + 12) / 2, y + 9});
      rowEnd = y + 18;
    } else {
      double xf = lx[m.from], xt = lx[m.to];
      // dir points toward the target, so each 3-unit inset at a covered end moves inward along the
      // message.
      double dir = xt >= xf ? 1 : -1;
      double start = covered(m.from, j) ? xf + 3 * dir : xf;
      double end = covered(m.to, j) ? xt - 3 * dir : xt;
      p.Pts = {{start, y}, {end, y}};
      if (xf > xt)
        p.fromSide = "left", p.toSide = "right";
      else
        p.fromSide = "right", p.toSide = "left";
      if (!m.label.empty()) p.LabelR = labelRect(m.label, Point{(xf + xt) / 2, y - 12});
      rowEnd = y;
    }
    p.fromPinned = p.toPinned = true;
    s.Paths.push_back(std::move(p));
    if (!m.note.empty()) s.Notes.push_back(Note{m.id, m.label, m.note});
    // The next row starts 40 below this one's end, so a self message takes 18 more.
    y = rowEnd + 40;
  }
  for (const Participant& p : q.participants)
    s.Lines.push_back(Line{{lx[p.id], 148}, {lx[p.id], rowEnd + 28}, "lifeline"});
  for (const Activation& a : q.activations) {
    auto f = rowY.find(a.from), t = rowY.find(a.to);
    if (f == rowY.end() || t == rowY.end() || !lx.count(a.on)) continue;
    // An activation bar runs from 6 above its first message row to 6 below its last.
    s.Lines.push_back(Line{{lx[a.on], f->second - 6}, {lx[a.on], t->second + 6}, "activation"});
  }
  for (const std::string& k : messageKinds()) {
    bool used = std::any_of(s.Paths.begin(), s.Paths.end(), [&](const Path& p) { return p.Kind == k; });
    if (used) s.Legend.push_back(LegendEntry{k, std::string(wordingOf(messageKindLabels(), k))});
  }
  setViewBox(s, q.viewbox);
  return s;
}

// ---- dispatch and canvas ------------------------------------------------------------

Scene scene(const Document& doc) {
  // A document of none of the five types gives an empty Scene.
  if (auto* a = dynamic_cast<const Architecture*>(&doc)) return scene(*a);
  if (auto* f = dynamic_cast<const Flow*>(&doc)) return scene(*f);
  if (auto* q = dynamic_cast<const Sequence*>(&doc)) return scene(*q);
  if (auto* m = dynamic_cast<const StateMachine*>(&doc)) return scene(*m);
  if (auto* d = dynamic_cast<const DataModel*>(&doc)) return scene(*d);
  return Scene{};
}

std::string legendToken(const std::string& kind) {
  // "card-1..*" gives "1..*" and "key-pk" gives "PK"; any other kind gives an empty token.
  if (kind.rfind("card-", 0) == 0) return kind.substr(5);
  if (kind.rfind("key-", 0) == 0) return upperASCII(kind.substr(4));
  return "";
}

namespace {

// Left-to-right width of the legend row, 0 when it is empty.
double legendWidth(const std::vector<LegendEntry>& legend) {
  // Each entry takes a 20 lead for its swatch, or its token width + 6, then its label width, then
  // 22 of spacing. The last entry's spacing is taken off.
  double x = 0;
  for (const LegendEntry& e : legend) {
    std::string tok = legendToken(e.Kind);
    double lead = tok.empty() ? 20 : 6 + textWidth(tok, 11);
    x += (lead + textWidth(e.Label, 11)) + 22;
  }
  return legend.empty() ? 0 : x - 22;
}

}  // namespace

// The width is the largest of the required width, the content and end labels plus 40, and the
// title, subtitle and legend, each with 40 margins and the legend widened by 1.1. The height comes
// only from requiredViewBox.
Pair canvasNeed(const Scene& s) {
  Pair req = requiredViewBox(s);
  Rect u = contentBounds(s);
  for (const Path& p : s.Paths) {
    if (!p.FromLabel.empty()) u = Union(u, p.FromLabelR);
    if (!p.ToLabel.empty()) u = Union(u, p.ToLabelR);
  }
  double w = std::max(req[0], ceilUnit(u.Right() + 40));
  // The head and the legend both start at x = 40 and must stay on the canvas.
  w = std::max(w, ceilUnit(40 + textWidth(s.Title, 20) * kBoldSlack + 40));
  if (!s.Subtitle.empty()) w = std::max(w, ceilUnit(40 + textWidth(s.Subtitle, 13) * 1.1 + 40));
  if (!s.Legend.empty()) w = std::max(w, ceilUnit(40 + legendWidth(s.Legend) * 1.1 + 40));
  return Pair{w, req[1]};
}

Scene layout(const Document& doc) {
  // Runs scene, routeFree and placeLabels in that order, so the canvas is sized on the final
  // routes and labels. The canvas only grows, and an authored one is left unchanged.
  Scene s = scene(doc);
  routeFree(s);
  placeLabels(s);
  if (!s.authoredViewBox) {
    Pair need = canvasNeed(s);
    s.ViewBox[0] = std::max(s.ViewBox[0], need[0]);
    s.ViewBox[1] = std::max(s.ViewBox[1], need[1]);
  }
  return s;
}

}  // namespace qiv::diagram
