/*
 * Checks each kind of diagram document and gathers every problem it finds as a Diagnostic instead
 * of stopping at the first. Each validate method makes one ids registry that writes into its own
 * list, declares entries list by list, and resolves references against the lists declared so far,
 * which is why nodes come before edges and lanes before nodes. Boundaries are all declared before
 * their wraps are resolved, then built into a nest that answers containment, leaf and parent
 * questions once it is resolved and free of rings. Grid items claim cells in a shared map, and a
 * clash comes with the nearest free cell as a hint.
 */
#include "diagram/validate.h"
#include "diagram/validate_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::diagram {

namespace {

// The registry reports through ds, so ds must outlive it; each validate method declares its list
// before its registry.
ids newIDs(Diagnostics* ds) {
  ids r;
  r.ds = ds;
  return r;
}

}  // namespace

// The first declaration of an id wins and records its list name, which a later duplicate's report
// quotes; a failed declaration records nothing. An empty id is reported under the list name, since
// there is no id to report it under.
bool declare(ids& reg, const std::string& list, const std::string& id) {
  if (id.empty()) {
    reg.ds->push_back(with(basic("schema/missing", list, "id is required"), "",
                           {Sprintf("give every entry in %s a unique id", list)}));
    return false;
  }
  if (!matchesIDPattern(id)) {
    reg.ds->push_back(
        basic("schema/bad-value", id, "id must start with a letter and contain only letters, digits, '_' or '-'"));
    return false;
  }
  auto it = reg.seen.find(id);
  if (it != reg.seen.end()) {
    reg.ds->push_back(
        with(basic("id/duplicate", id, Sprintf("id already used in %s", it->second)), "",
             {"rename one of the two; ids share one namespace across nodes, boundaries, edges and views"}));
    return false;
  }
  reg.seen.emplace(id, list);
  return true;
}

namespace {

// An id declared in a list outside wanted gets a message naming the list it is in; an undeclared
// one also gets a hint naming the wanted lists joined with " or ". An empty id is never in the
// registry, so here it reads as undeclared.
bool refIn(ids& reg, const std::string& from, const std::string& id, const std::vector<std::string>& wanted) {
  std::string want = Join(wanted, " or ");
  auto it = reg.seen.find(id);
  if (it != reg.seen.end()) {
    if (std::find(wanted.begin(), wanted.end(), it->second) != wanted.end()) return true;
    reg.ds->push_back(
        basic("ref/unknown", from, Sprintf("refers to %q, which is a %s, not a %s", id, it->second, want)));
    return false;
  }
  reg.ds->push_back(with(basic("ref/unknown", from, Sprintf("refers to %q, which is not declared", id)), "",
                         {Sprintf("declare %q in %s, or fix the reference", id, want)}));
  return false;
}

}  // namespace

// The single-list form, used for the members of views.
bool ref(ids& reg, const std::string& from, const std::string& id, const std::string& wanted) {
  return refIn(reg, from, id, std::vector<std::string>{wanted});
}

namespace {

// An entry's subject: its id, or the list name with its position.
std::string subjectOf(const std::string& id, const std::string& list, size_t pos) {
  if (!id.empty()) return id;
  // The third entry of nodes with no id is reported as "nodes[2]".
  return Sprintf("%s[%d]", list, pos);
}

void requireString(Diagnostics& ds, const std::string& subject, const std::string& field, const std::string& value) {
  if (value.empty()) ds.push_back(basic("schema/missing", subject, field + " is required"));
}

}  // namespace

// A reference the item cannot do without: missing is "<field> is required";
// present, it must name a declared id of one of the wanted lists. True when
// it resolves.
bool requiredRef(Diagnostics& ds, ids& reg, const std::string& subject, const std::string& field, const std::string& id,
                 const std::vector<std::string>& wanted) {
  // An empty id gets only the missing report: the && skips refIn, so it is not also called
  // undeclared.
  requireString(ds, subject, field, id);
  return !id.empty() && refIn(reg, subject, id, wanted);
}

namespace {

bool containsKind(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

void checkSide(Diagnostics& ds, const std::string& subject, const std::string& field, const std::string& side) {
  // An empty side means unset and passes; any other value must be one of sides().
  if (!side.empty() && !containsKind(sides(), side))
    ds.push_back(
        basic("schema/bad-enum", subject, Sprintf("%s %q is not one of left, right, top, bottom", field, side)));
}

void checkEdgeGeometry(Diagnostics& ds, const std::string& subject, const EdgeControls& e) {
  checkSide(ds, subject, "from_side", e.from_side);
  checkSide(ds, subject, "to_side", e.to_side);
  // label_at must lie in 0..1, both ends included; each via point that is not finite is reported
  // by its index.
  if (e.label_at < 0 || e.label_at > 1)
    ds.push_back(basic("schema/bad-value", subject, Sprintf("label_at %v must be between 0 and 1", e.label_at)));
  for (size_t k = 0; k < e.via.size(); k++)
    if (!std::isfinite(e.via[k][0]) || !std::isfinite(e.via[k][1]))
      ds.push_back(basic("schema/bad-value", subject, Sprintf("via[%d] is not a finite point", k)));
}

void checkViews(Diagnostics& ds, ids& reg, const std::vector<View>& views, const std::string& wanted) {
  // Too many views is reported once, and every view is still checked.
  if (views.size() > 3)
    ds.push_back(with(basic("schema/bad-value", "views", Sprintf("%d views; at most %d", views.size(), 3)), "",
                      {"keep the views a reader needs to follow the main paths; drop the rest"}));
  for (size_t k = 0; k < views.size(); k++) {
    const View& v = views[k];
    // A view whose id fails to declare is skipped whole, so its label and members go unchecked.
    if (!declare(reg, "views", v.id)) continue;
    requireString(ds, v.id, "label", v.label);
    if (v.nodes.empty()) ds.push_back(basic("schema/missing", v.id, "view has no nodes"));
    // Member references are reported under the view's position, such as views[1].nodes, not under
    // its id.
    std::string subject = Sprintf("views[%d].nodes", k);
    for (const std::string& n : v.nodes) ref(reg, subject, n, wanted);
  }
}

void checkCardinality(Diagnostics& ds, const std::string& subject, const std::string& field, const std::string& value) {
  // Unlike a side, a cardinality has no unset form: empty is reported as missing, with the allowed
  // values as a hint.
  if (value.empty()) {
    ds.push_back(with(basic("schema/missing", subject, field + " is required"), "",
                      {Sprintf("%s: one of %v", field, cardinalities())}));
    return;
  }
  if (!containsKind(cardinalities(), value))
    ds.push_back(basic("schema/bad-enum", subject, Sprintf("%s %q is not one of %v", field, value, cardinalities())));
}

}  // namespace

// Searches the 7 by 7 block round (r, c) for the cheapest free cell, where a row step costs twice
// a column step, so staying in the row is preferred. Tuple order breaks ties by lower row, then
// lower column: with (2,3) taken and (2,2) and (2,4) free, both cost 1 and (2,2) wins.
std::pair<int64_t, int64_t> nearestFreeCell(const cellMap& taken, int64_t r, int64_t c) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  std::tuple<int64_t, int64_t, int64_t> best{kMax, 0, 0};  // distance, row, col
  bool found = false;
  for (int64_t dr = -3; dr <= 3; dr++)
    for (int64_t dc = -3; dc <= 3; dc++) {
      if (dr == 0 && dc == 0) continue;
      // Cells past the largest integer do not exist.
      if ((dr > 0 && r > kMax - dr) || (dc > 0 && c > kMax - dc)) continue;
      int64_t rr = r + dr, cc = c + dc;
      // Cells with a negative row or column are not placements and are skipped.
      if (rr < 0 || cc < 0 || taken.count({rr, cc})) continue;
      std::tuple<int64_t, int64_t, int64_t> cand{(dc < 0 ? -dc : dc) + 2 * (dr < 0 ? -dr : dr), rr, cc};
      if (!found || cand < best) best = cand, found = true;
    }
  // When all 48 neighbours are taken or out of range, the hint falls back to the next column
  // unchecked, or stays put at the largest column.
  if (!found) return {r, c < kMax ? c + 1 : c};
  return {std::get<1>(best), std::get<2>(best)};
}

// Tries the right neighbour, then the left, at growing distance, within columns 0..7 of the same
// lane: with cols 3 and 4 taken, c = 3 gives 2. A full lane falls back to c + 1, which may lie
// past 7.
int64_t nearestFreeCol(const laneMap& taken, const std::string& lane, int64_t c) {
  for (int64_t d = 1; d <= 7; d++)
    for (int64_t cand : {c + d, c - d})
      if (cand >= 0 && cand <= 7 && !taken.count({lane, cand})) return cand;
  return c + 1;
}

// Groups the start states by the scope that the nest reports as each one's parent, with scopes
// kept in order of first appearance so reports follow the order of the starts, and reports each
// scope holding two or more.
Diagnostics manyStarts(const nest& n, const std::vector<std::string>& starts) {
  std::vector<std::string> scopes{""};  // "" is the top level
  std::vector<std::vector<std::string>> members(1);
  for (const std::string& s : starts) {
    std::string p = n.parent(s);
    auto it = std::find(scopes.begin(), scopes.end(), p);
    if (it == scopes.end()) {
      scopes.push_back(p);
      members.emplace_back();
      it = scopes.end() - 1;
    }
    // it points at either the found scope or the one just pushed, so its offset indexes members in
    // step with scopes.
    members[static_cast<size_t>(it - scopes.begin())].push_back(s);
  }
  Diagnostics out;
  for (size_t k = 0; k < scopes.size(); k++) {
    size_t cnt = members[k].size();
    if (cnt <= 1) continue;
    std::string msg = scopes[k].empty()
                          ? Sprintf("%d start states; a machine has one entry", cnt)
                          : Sprintf("%d start states directly inside %q; a nested state has one entry", cnt, scopes[k]);
    out.push_back(with(basic("state/many-starts", Join(members[k], ", "), msg), Sprintf("starts = %d", cnt),
                       {"kind: make all but one of them a state, or remove them"}));
  }
  return out;
}

namespace {

// Moves each diagnostic across rather than copying it.
void append(Diagnostics& ds, Diagnostics more) {
  for (Diagnostic& d : more) ds.push_back(std::move(d));
}

// Treats the value as required: empty is reported like any other value missing from the list, so
// callers test optional fields for emptiness first.
void kindIn(Diagnostics& ds, const std::string& subject, const std::string& word, const std::string& value,
            const std::vector<std::string>& list) {
  if (!containsKind(list, value))
    ds.push_back(basic("schema/bad-enum", subject, Sprintf("%s %q is not one of %v", word, value, list)));
}

void commonHead(Diagnostics& ds, const std::string& type, const std::string& expected, const std::string& title,
                const std::optional<Grid>* grid, const std::optional<Pair>& viewbox) {
  if (type != expected)
    ds.push_back(basic("schema/bad-enum", "type", Sprintf("type is %q, expected %q", type, expected)));
  requireString(ds, "document", "title", title);
  // Flow and sequence documents pass no grid. Zero counts and sizes pass here; gridPlacement reads
  // zero cols or rows as no bound.
  if (grid && grid->has_value()) {
    const Grid& g = **grid;
    if (g.cols < 0 || g.rows < 0 || g.cell[0] < 0 || g.cell[1] < 0 || g.gap[0] < 0 || g.gap[1] < 0)
      ds.push_back(basic("schema/bad-value", "grid", "cols, rows, cell and gap must not be negative"));
  }
  // A NaN side fails the greater-than test and is reported too; a document without a viewbox skips
  // this check.
  if (viewbox && !((*viewbox)[0] > 0 && (*viewbox)[1] > 0))
    ds.push_back(basic("schema/bad-value", "viewbox", "viewbox must be two positive numbers [width, height]"));
}

// Places one grid item (node, state or entity) and reports its cell faults.
void gridPlacement(Diagnostics& ds, cellMap& taken, const std::optional<Grid>& grid, const std::string& subject,
                   const std::optional<int64_t>& row, const std::optional<int64_t>& col, const std::string& word) {
  // An item missing either coordinate, or with a negative one, is reported once and claims no
  // cell, so it never shows in overlap reports.
  if (!row || !col) {
    ds.push_back(
        basic("schema/missing", subject, Sprintf("row and col place the %s on the grid; both are required", word)));
    return;
  }
  int64_t r = *row, c = *col;
  if (r < 0 || c < 0) {
    ds.push_back(basic("layout/out-of-range", subject, Sprintf("row %d, col %d: neither may be negative", r, c)));
    return;
  }
  // Zero grid cols or rows mean unbounded. An item outside the grid is reported but still claims
  // its cell, so a later item on the same spot is told of the clash as well.
  if (grid) {
    if (grid->cols > 0 && c >= grid->cols)
      ds.push_back(with(basic("layout/out-of-range", subject,
                              Sprintf("col %d is outside grid.cols %d (valid 0..%d)", c, grid->cols, grid->cols - 1)),
                        "", {Sprintf("move the %s to a column inside the grid, or raise grid.cols", word)}));
    if (grid->rows > 0 && r >= grid->rows)
      ds.push_back(with(basic("layout/out-of-range", subject,
                              Sprintf("row %d is outside grid.rows %d (valid 0..%d)", r, grid->rows, grid->rows - 1)),
                        "", {Sprintf("move the %s to a row inside the grid, or raise grid.rows", word)}));
  }
  // The first item on a cell keeps it; a later one is reported with the holder's subject and the
  // nearest free cell as a hint, and is not recorded.
  auto it = taken.find({r, c});
  if (it != taken.end()) {
    auto [fr, fc] = nearestFreeCell(taken, r, c);
    ds.push_back(with(basic("layout/overlap", subject, Sprintf("shares cell row %d, col %d with %q", r, c, it->second)),
                      Sprintf("cell (%d,%d) holds %q and %q", r, c, it->second, subject),
                      {Sprintf("move %q to a free cell, nearest is row %d, col %d", subject, fr, fc)}));
    return;
  }
  taken.emplace(std::make_pair(r, c), subject);
}

// The boundaries of flows and state machines: declare, resolve, nest, rings.
boundsResult groupBounds(const std::vector<Group>& groups, Diagnostics& ds, ids& reg, const std::string& leafList,
                         const std::string& emptyMsg) {
  boundsResult res;
  // The first pass declares every boundary so that wraps in the second pass can name a boundary
  // listed later.
  for (size_t k = 0; k < groups.size(); k++) {
    const Group& g = groups[k];
    std::string subject = subjectOf(g.id, "boundaries", k);
    declare(reg, "boundaries", g.id);
    requireString(ds, subject, "label", g.label);
    if (g.wraps.empty()) ds.push_back(basic("schema/missing", subject, emptyMsg));
  }
  // Any wrap naming an undeclared id, or one outside the leaf list and boundaries, turns
  // allResolved false.
  bool allResolved = true;
  for (size_t k = 0; k < groups.size(); k++) {
    std::string subject = subjectOf(groups[k].id, "boundaries", k);
    for (const std::string& w : groups[k].wraps)
      if (!refIn(reg, subject, w, {leafList, "boundaries"})) allResolved = false;
  }
  // The nest is built even when a wrap fails, but cycles are looked for only once every wrap
  // resolved, and framesOK stays false otherwise.
  res.n = newNest(groups);
  if (!allResolved) return res;
  Diagnostics rings = res.n.cycles();
  if (!rings.empty()) {
    append(ds, std::move(rings));
    return res;
  }
  // framesOK is true only for resolved, ring-free boundaries; callers check it before asking the
  // nest about containment, leaves or parents.
  res.framesOK = true;
  return res;
}

boundsResult validateBounds(const Flow& f, Diagnostics& ds, ids& reg) {
  boundsResult res = groupBounds(f.boundaries, ds, reg, "nodes", "boundary wraps no nodes");
  if (!res.framesOK) return res;
  // For each boundary, collects in lane order the lanes holding at least one of its leaf nodes; a
  // leaf that is not a node, or whose lane matches no lane, counts toward none.
  for (size_t k = 0; k < f.boundaries.size(); k++) {
    const std::set<std::string>& lv = res.n.leaves(k);
    std::vector<std::string> lanes;
    for (const Lane& lane : f.lanes) {
      bool holds = false;
      for (const std::string& leaf : lv) {
        auto node = std::find_if(f.nodes.begin(), f.nodes.end(), [&](const FlowNode& n) { return n.id == leaf; });
        if (node != f.nodes.end() && node->lane == lane.id) {
          holds = true;
          break;
        }
      }
      if (holds) lanes.push_back(lane.id);
    }
    // Two or more lanes is a crossing, and the boundary is reported once, naming the lanes.
    if (lanes.size() >= 2) {
      const std::string& id = f.boundaries[k].id;
      ds.push_back(with(basic("boundary/crosses-lane", id,
                              Sprintf("wraps nodes of %d lanes; a boundary frames steps of one lane", lanes.size())),
                        "lanes " + Join(lanes, ", "),
                        {"phases: to group columns across every lane, use a phase instead",
                         Sprintf("or split %q into one boundary per lane", id)}));
    }
  }
  return res;
}

boundsResult validateBounds(const StateMachine& m, Diagnostics& ds, ids& reg) {
  return groupBounds(m.boundaries, ds, reg, "states", "boundary wraps no states");
}

}  // namespace

Diagnostics Architecture::validate() const {
  Diagnostics ds;
  ids reg = newIDs(&ds);
  commonHead(ds, type, "architecture", title, &grid, viewbox);
  if (nodes.empty()) ds.push_back(basic("schema/missing", "nodes", "a diagram needs at least one node"));
  cellMap taken;
  for (size_t k = 0; k < nodes.size(); k++) {
    const Node& n = nodes[k];
    std::string subject = subjectOf(n.id, "nodes", k);
    declare(reg, "nodes", n.id);
    requireString(ds, subject, "label", n.label);
    kindIn(ds, subject, "kind", n.kind, nodeKinds());
    gridPlacement(ds, taken, grid, subject, n.row, n.col, "node");
  }
  // Boundaries are handled inline here, with the same declare-then-resolve passes as groupBounds
  // plus a check of their kind.
  for (size_t k = 0; k < boundaries.size(); k++) {
    const Boundary& b = boundaries[k];
    std::string subject = subjectOf(b.id, "boundaries", k);
    declare(reg, "boundaries", b.id);
    requireString(ds, subject, "label", b.label);
    if (!b.kind.empty()) kindIn(ds, subject, "kind", b.kind, boundaryKinds());
    if (b.wraps.empty()) ds.push_back(basic("schema/missing", subject, "boundary wraps no nodes"));
  }
  bool allResolved = true;
  for (size_t k = 0; k < boundaries.size(); k++) {
    std::string subject = subjectOf(boundaries[k].id, "boundaries", k);
    for (const std::string& w : boundaries[k].wraps)
      if (!refIn(reg, subject, w, {"nodes", "boundaries"})) allResolved = false;
  }
  // A ring in the boundaries turns off the containment check on edges, since the nest answers only
  // for a tree without rings.
  nest nb = newNest(asGroups(boundaries));
  bool cyclic = false;
  if (allResolved) {
    Diagnostics rings = nb.cycles();
    cyclic = !rings.empty();
    append(ds, std::move(rings));
  }
  for (size_t k = 0; k < edges.size(); k++) {
    const Edge& e = edges[k];
    std::string subject = subjectOf(e.id, "edges", k);
    declare(reg, "edges", e.id);
    if (!e.kind.empty()) kindIn(ds, subject, "kind", e.kind, edgeKinds());
    bool fromOK = requiredRef(ds, reg, subject, "from", e.from, {"nodes", "boundaries"});
    bool toOK = requiredRef(ds, reg, subject, "to", e.to, {"nodes", "boundaries"});
    // A self-loop is reported and skips the containment check; containment runs only when every
    // wrap resolved and no ring was found.
    if (fromOK && toOK && e.from == e.to) {
      ds.push_back(basic("schema/bad-value", subject, "from and to are the same node; self-loops are not drawn"));
    } else if (fromOK && toOK && allResolved && !cyclic) {
      if (auto d = nb.contains(subject, e.from, e.to)) ds.push_back(std::move(*d));
    }
    // Geometry is checked whether or not the ends resolved.
    checkEdgeGeometry(ds, subject, e);
  }
  checkViews(ds, reg, views, "nodes");
  return ds;
}

Diagnostics Flow::validate() const {
  Diagnostics ds;
  ids reg = newIDs(&ds);
  commonHead(ds, type, "flow", title, nullptr, viewbox);
  if (lanes.empty()) ds.push_back(basic("schema/missing", "lanes", "a flow needs at least one lane"));
  if (nodes.empty()) ds.push_back(basic("schema/missing", "nodes", "a flow needs at least one node"));
  // Lanes are declared before nodes so each node's lane reference can resolve.
  for (size_t k = 0; k < lanes.size(); k++) {
    const Lane& l = lanes[k];
    std::string subject = subjectOf(l.id, "lanes", k);
    declare(reg, "lanes", l.id);
    requireString(ds, subject, "label", l.label);
    if (!l.variant.empty()) kindIn(ds, subject, "variant", l.variant, laneVariants());
  }
  laneMap taken;
  for (size_t k = 0; k < nodes.size(); k++) {
    const FlowNode& n = nodes[k];
    std::string subject = subjectOf(n.id, "nodes", k);
    declare(reg, "nodes", n.id);
    requireString(ds, subject, "label", n.label);
    kindIn(ds, subject, "kind", n.kind, flowKinds());
    bool laneOK = requiredRef(ds, reg, subject, "lane", n.lane, {"lanes"});
    // Columns are logical positions 0..7 within a lane; a node claims (lane, col) only with its
    // col in range and its lane resolved, so a bad lane or col causes no overlap reports.
    if (!n.col) {
      ds.push_back(basic("schema/missing", subject, "col places the node in its lane; it is required"));
    } else if (*n.col < 0 || *n.col > 7) {
      ds.push_back(with(basic("layout/out-of-range", subject, Sprintf("col %d is outside 0..%d", *n.col, 7)), "",
                        {"columns are logical order, not pixels: renumber so the flow uses 0..7"}));
    } else if (laneOK) {
      auto it = taken.find({n.lane, *n.col});
      if (it != taken.end()) {
        ds.push_back(with(
            basic("layout/overlap", subject, Sprintf("shares lane %q, col %d with %q", n.lane, *n.col, it->second)),
            Sprintf("lane %q col %d holds %q and %q", n.lane, *n.col, it->second, subject),
            {Sprintf("move %q to a free col in the same lane, nearest is %d, or to another lane", subject,
                     nearestFreeCol(taken, n.lane, *n.col))}));
      } else {
        taken.emplace(std::make_pair(n.lane, *n.col), subject);
      }
    }
  }
  // Boundaries come after nodes so their wraps resolve, and before edges so edges may name them.
  boundsResult b = validateBounds(*this, ds, reg);
  for (size_t k = 0; k < edges.size(); k++) {
    const FlowEdge& e = edges[k];
    std::string subject = subjectOf(e.id, "edges", k);
    declare(reg, "edges", e.id);
    if (!e.route.empty()) kindIn(ds, subject, "route", e.route, routePresets());
    bool fromOK = requiredRef(ds, reg, subject, "from", e.from, {"nodes", "boundaries"});
    bool toOK = requiredRef(ds, reg, subject, "to", e.to, {"nodes", "boundaries"});
    if (fromOK && toOK && e.from == e.to) {
      ds.push_back(basic("schema/bad-value", subject, "from and to are the same node; self-loops are not drawn"));
    } else if (fromOK && toOK && b.framesOK) {
      if (auto d = b.n.contains(subject, e.from, e.to)) ds.push_back(std::move(*d));
    }
    checkEdgeGeometry(ds, subject, e);
  }
  // Each accepted phase as an inclusive column span, kept to test later phases against.
  struct span {
    std::string subject;
    int64_t from, to;
  };
  std::vector<span> placed;
  for (size_t k = 0; k < phases.size(); k++) {
    const Phase& p = phases[k];
    std::string subject = subjectOf(p.id, "phases", k);
    declare(reg, "phases", p.id);
    requireString(ds, subject, "label", p.label);
    if (!p.from_col || !p.to_col) {
      ds.push_back(basic("schema/missing", subject, "from_col and to_col span the phase; both are required"));
      continue;
    }
    int64_t from = *p.from_col, to = *p.to_col;
    // to_col may equal from_col, giving a one-column phase.
    if (from < 0 || to > 7 || to < from) {
      ds.push_back(basic("layout/out-of-range", subject,
                         Sprintf("from_col %d .. to_col %d must lie within 0..%d in order", from, to, 7)));
      continue;
    }
    // Spans overlap when each starts no later than the other ends, so 2..4 and 4..6 clash at
    // column 4; each earlier phase it meets is reported, and the phase is still recorded.
    for (const span& e : placed)
      if (e.to >= from && to >= e.from)
        ds.push_back(with(basic("layout/overlap", subject,
                                Sprintf("columns %d..%d overlap phase %q (%d..%d)", from, to, e.subject, e.from, e.to)),
                          "", {"give each column to one phase; phases may share a border, not a column"}));
    placed.push_back(span{subject, from, to});
  }
  checkViews(ds, reg, views, "nodes");
  return ds;
}

Diagnostics Sequence::validate() const {
  Diagnostics ds;
  ids reg = newIDs(&ds);
  commonHead(ds, type, "sequence", title, nullptr, viewbox);
  if (!layout.empty() && !containsKind(seqLayouts(), layout))
    ds.push_back(basic("schema/bad-enum", "layout", Sprintf("layout %q is not one of %v", layout, seqLayouts())));
  if (participants.empty())
    ds.push_back(basic("schema/missing", "participants", "a sequence needs at least one participant"));
  if (messages.empty()) ds.push_back(basic("schema/missing", "messages", "a sequence needs at least one message"));
  for (size_t k = 0; k < participants.size(); k++) {
    const Participant& p = participants[k];
    std::string subject = subjectOf(p.id, "participants", k);
    declare(reg, "participants", p.id);
    requireString(ds, subject, "label", p.label);
    if (!p.kind.empty()) kindIn(ds, subject, "kind", p.kind, participantKinds());
  }
  // Maps a message id to its index for first declarations only; an activation's from and to
  // resolve only to ids declared in the message loop, so the lookups below always find an entry.
  std::unordered_map<std::string, size_t> position;
  for (size_t k = 0; k < messages.size(); k++) {
    const Message& m = messages[k];
    std::string subject = subjectOf(m.id, "messages", k);
    if (declare(reg, "messages", m.id)) position.emplace(m.id, k);
    requireString(ds, subject, "label", m.label);
    if (!m.kind.empty()) kindIn(ds, subject, "kind", m.kind, messageKinds());
    requiredRef(ds, reg, subject, "from", m.from, {"participants"});
    requiredRef(ds, reg, subject, "to", m.to, {"participants"});
  }
  for (size_t k = 0; k < activations.size(); k++) {
    const Activation& a = activations[k];
    std::string subject = subjectOf(a.id, "activations", k);
    declare(reg, "activations", a.id);
    bool onOK = requiredRef(ds, reg, subject, "on", a.on, {"participants"});
    bool fromOK = requiredRef(ds, reg, subject, "from", a.from, {"messages"});
    bool toOK = requiredRef(ds, reg, subject, "to", a.to, {"messages"});
    if (onOK && fromOK && toOK) {
      size_t pf = position[a.from], pt = position[a.to];
      // An activation may start and end on one message; only an end before its start is reported:
      // from at index 3 with to at index 1 gives seq/order.
      if (pt < pf)
        ds.push_back(with(basic("seq/order", subject, Sprintf("ends at %q, which comes before %q", a.to, a.from)),
                          Sprintf("%q is message %d, %q is message %d", a.from, pf, a.to, pt),
                          {"swap from and to, or reorder the messages so the bar runs downward"}));
    }
  }
  checkViews(ds, reg, views, "participants");
  return ds;
}

Diagnostics StateMachine::validate() const {
  Diagnostics ds;
  ids reg = newIDs(&ds);
  commonHead(ds, type, "state", title, &grid, viewbox);
  if (states.empty()) ds.push_back(basic("schema/missing", "states", "a state machine needs at least one state"));
  cellMap taken;
  std::vector<std::string> starts;
  for (size_t k = 0; k < states.size(); k++) {
    const StateNode& s = states[k];
    std::string subject = subjectOf(s.id, "states", k);
    declare(reg, "states", s.id);
    kindIn(ds, subject, "kind", s.kind, stateKinds());
    // Only kind state needs a label, so start and end marks may go without one.
    if (s.kind == "state") requireString(ds, subject, "label", s.label);
    // Starts are kept by subject, so an unnamed start appears as states[k] in the report.
    if (s.kind == "start") starts.push_back(subject);
    if (!s.variant.empty()) kindIn(ds, subject, "variant", s.variant, stateVariants());
    gridPlacement(ds, taken, grid, subject, s.row, s.col, "state");
  }
  boundsResult b = validateBounds(*this, ds, reg);
  // Grouping starts by scope needs parents, so many starts are checked only when the boundaries
  // resolved without rings.
  if (b.framesOK) append(ds, manyStarts(b.n, starts));
  for (size_t k = 0; k < transitions.size(); k++) {
    const Transition& t = transitions[k];
    std::string subject = subjectOf(t.id, "transitions", k);
    declare(reg, "transitions", t.id);
    bool fromOK = requiredRef(ds, reg, subject, "from", t.from, {"states", "boundaries"});
    bool toOK = requiredRef(ds, reg, subject, "to", t.to, {"states", "boundaries"});
    bool both = fromOK && toOK;
    bool selfLoop = both && t.from == t.to;
    if (both && !selfLoop && b.framesOK)
      if (auto d = b.n.contains(subject, t.from, t.to)) ds.push_back(std::move(*d));
    // A set loop_side must name a side, and is rejected when both ends resolved and differ; with
    // an unresolved end only its side is checked.
    if (!t.loop_side.empty()) {
      checkSide(ds, subject, "loop_side", t.loop_side);
      if (both && !selfLoop)
        ds.push_back(with(basic("schema/bad-value", subject,
                                "loop_side only applies to a self-loop, where from and to are the same state"),
                          "", {"remove loop_side, or use from_side/to_side on a transition between two states"}));
    }
    // A label_at of 0 counts as unset here, so on a self-loop only a nonzero value is reported.
    if (selfLoop && (!t.from_side.empty() || !t.to_side.empty() || !t.via.empty() || t.label_at != 0))
      ds.push_back(with(
          basic("schema/bad-value", subject, "a self-loop takes loop_side, not from_side, to_side, via or label_at"),
          "", {"remove from_side, to_side, via and label_at; set loop_side to the face the loop hangs off"}));
    checkEdgeGeometry(ds, subject, t);
  }
  checkViews(ds, reg, views, "states");
  return ds;
}

Diagnostics DataModel::validate() const {
  Diagnostics ds;
  ids reg = newIDs(&ds);
  commonHead(ds, type, "data", title, &grid, viewbox);
  if (entities.empty()) ds.push_back(basic("schema/missing", "entities", "a data model needs at least one entity"));
  cellMap taken;
  for (size_t k = 0; k < entities.size(); k++) {
    const Entity& e = entities[k];
    std::string subject = subjectOf(e.id, "entities", k);
    declare(reg, "entities", e.id);
    requireString(ds, subject, "label", e.label);
    // Too many fields is reported once, and every field is still checked.
    if (e.fields.size() > 8)
      ds.push_back(with(
          basic("data/fields-over-budget", subject, Sprintf("%d fields; a card holds at most %d", e.fields.size(), 8)),
          Sprintf("fields = %d (max %d)", e.fields.size(), 8),
          {"fields: keep the ones a reader needs to tell this record apart and follow its relations; the rest "
           "go in a note or a second entity"}));
    std::vector<std::string> names;
    for (size_t f = 0; f < e.fields.size(); f++) {
      const Field& fd = e.fields[f];
      requireString(ds, Sprintf("%s.fields[%d]", subject, f), "name", fd.name);
      // Names must be unique within an entity; an empty name is reported as missing and not
      // tracked, so two empty names are not also called duplicates.
      if (!fd.name.empty()) {
        if (containsKind(names, fd.name))
          ds.push_back(with(basic("id/duplicate", subject, Sprintf("field %q appears twice", fd.name)), "",
                            {"rename one of the two fields"}));
        else
          names.push_back(fd.name);
      }
      // A key is optional; a set one must be one of fieldKeys().
      if (!fd.key.empty() && !containsKind(fieldKeys(), fd.key))
        ds.push_back(basic("schema/bad-enum", subject,
                           Sprintf("field %q: key %q is not one of %v", fd.name, fd.key, fieldKeys())));
    }
    gridPlacement(ds, taken, grid, subject, e.row, e.col, "entity");
  }
  for (size_t k = 0; k < relations.size(); k++) {
    const Relation& r = relations[k];
    std::string subject = subjectOf(r.id, "relations", k);
    declare(reg, "relations", r.id);
    bool fromOK = requiredRef(ds, reg, subject, "from", r.from, {"entities"});
    bool toOK = requiredRef(ds, reg, subject, "to", r.to, {"entities"});
    // A relation to itself is reported with a hint to model it as a key field instead; its
    // cardinalities and geometry are still checked.
    if (fromOK && toOK && r.from == r.to)
      ds.push_back(
          with(basic("schema/bad-value", subject, Sprintf("a relation from %q to itself has no line to draw", r.from)),
               "from = to",
               {Sprintf("fields: model the self-reference as a field on %q with key: fk (parent_id, replied_to) and "
                        "remove this relation",
                        r.from)}));
    checkCardinality(ds, subject, "from_card", r.from_card);
    checkCardinality(ds, subject, "to_card", r.to_card);
    checkEdgeGeometry(ds, subject, r);
  }
  checkViews(ds, reg, views, "entities");
  return ds;
}

}  // namespace qiv::diagram
