/*
 * Turns a laid-out Scene into diagnostics. Each check scans boxes, paths, frames or label
 * rectangles for one kind of fault and builds entries with basic or showcase plus with(evidence,
 * fixes). checkScene always runs three layout checks and adds the rest at the showcase level. The
 * checks overloads add per-kind rules: architecture nesting and dependency rings, sequence label
 * room and return order, state reachability, and data-model keys, relations and row widths. Each
 * overload returns nothing below showcase, and the Document overload picks one by dynamic type.
 * When a path was routed freely with no end pinned, the fixes point at moving boxes instead of
 * pinning sides.
 */
#include "diagram/checks.h"
#include "diagram/checks_internal.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "base/strfmt.h"
#include "base/text.h"
#include "diagram/layout.h"
#include "diagram/nest.h"

namespace qiv::diagram {
namespace {

// Moves each entry from `from` onto the end of `to`.
void append(Diagnostics& to, Diagnostics from) {
  for (auto& d : from) to.push_back(std::move(d));
}

std::string segText(Point a, Point b) { return pointText(a) + "\u2192" + pointText(b); }

// Only the four unit steps have names; every other step is reported as "diagonally".
std::string directionName(Point d) {
  if (d.x == 1 && d.y == 0) return "right";
  if (d.x == -1 && d.y == 0) return "left";
  if (d.x == 0 && d.y == 1) return "down";
  if (d.x == 0 && d.y == -1) return "up";
  return "diagonally";
}

// The first segment of p that crosses r, if any.
bool firstCrossing(const Path& p, const Rect& r, Point* a, Point* b) {
  // Segments are tried in path order, so the one reported is the earliest along the route.
  for (size_t k = 0; k + 1 < p.Pts.size(); k++)
    if (segmentCrossesRect(p.Pts[k], p.Pts[k + 1], r)) {
      *a = p.Pts[k], *b = p.Pts[k + 1];
      return true;
    }
  return false;
}

const Box* boxOf(const Scene& s, const std::string& id) {
  for (const Box& b : s.Boxes)
    if (b.ID == id) return &b;
  return nullptr;
}

// The three fixes given when the router already searched every side.
std::vector<std::string> searchedFix(const std::string& id, const std::string& move) {
  // The fixes are ordered for the reader: move something first, pin sides second, add a via point
  // last.
  return {"the layout already searched every side for a route with fewer faults; " + move,
          Sprintf("then set from_side/to_side on %q", id), Sprintf("last, add a via point on %q", id)};
}

// The router searched all four faces at both ends for this path.
bool searchedEverySide(const Path& p) { return p.free && !p.fromPinned && !p.toPinned; }

}  // namespace

// ---- basic -------------------------------------------------------------------------

Diagnostics checkBoxOverlap(const Scene& s) {
  Diagnostics out;
  // Each unordered pair is tested once (i < j), and the entry is filed against the later box.
  for (size_t j = 0; j < s.Boxes.size(); j++)
    for (size_t i = 0; i < j; i++) {
      const Box &a = s.Boxes[i], &b = s.Boxes[j];
      if (!a.R.Intersects(b.R)) continue;
      out.push_back(with(basic("layout/overlap", b.ID, Sprintf("overlaps %q", a.ID)),
                         Sprintf("%s at %s, %s at %s", a.ID, rectText(a.R), b.ID, rectText(b.R)),
                         {"place the two in different cells or columns"}));
    }
  return out;
}

Diagnostics checkThroughNode(const Scene& s) {
  Diagnostics out;
  for (const Path& p : s.Paths)
    for (const Box& b : s.Boxes) {
      // A path's own end boxes are exempt, since it must touch them.
      if (b.ID == p.From || b.ID == p.To) continue;
      Point a, c;
      // One entry per box crossed, whatever the number of segments crossing it.
      if (!firstCrossing(p, b.R, &a, &c)) continue;
      std::string ev = Sprintf("segment %s\u2192%s enters %s", pointText(a), pointText(c), rectText(b.R));
      Diagnostic d = basic("route/through-node", p.ID, Sprintf("route crosses %q", b.ID));
      if (!searchedEverySide(p)) {
        d = with(d, ev,
                 {Sprintf("set from_side/to_side on %q so it leaves away from %q, or move %q to another cell, or add a "
                          "via point that skirts it",
                          p.ID, b.ID, b.ID)});
      } else {
        d = with(
            d, ev + "; no way round found",
            searchedFix(p.ID, Sprintf("move %q or an end of %q one cell \u2014 another column or row \u2014 so a way "
                                      "round opens",
                                      b.ID, p.ID)));
      }
      out.push_back(std::move(d));
    }
  return out;
}

Diagnostics checkEndpointSide(const Scene& s) {
  Diagnostics out;
  for (const Path& p : s.Paths) {
    // A path with fewer than two points has no segment to test.
    if (p.Pts.size() < 2) continue;
    Point first = direction(p.Pts[0], p.Pts[1]);
    if (!(first == outward(p.fromSide)))
      out.push_back(basic("route/endpoint-side", p.ID,
                          Sprintf("leaves %s side but first segment heads %s", p.fromSide, directionName(first))));
    size_t n = p.Pts.size();
    Point last = direction(p.Pts[n - 2], p.Pts[n - 1]);
    Point in = outward(p.toSide);
    in = Point{-in.x + 0.0, -in.y + 0.0};
    if (!(last == in))
      out.push_back(basic("route/endpoint-side", p.ID,
                          Sprintf("arrives at %s side but last segment heads %s", p.toSide, directionName(last))));
  }
  return out;
}

// ---- showcase ------------------------------------------------------------------------

Diagnostics checkCrossings(const Scene& s) {
  Diagnostics out;
  // Each pair of paths is tested once; the entry is filed against a, while the fixes follow b's
  // routing.
  for (size_t i = 0; i < s.Paths.size(); i++)
    for (size_t j = i + 1; j < s.Paths.size(); j++) {
      const Path &a = s.Paths[i], &b = s.Paths[j];
      auto at = polylinesCross(a.Pts, b.Pts);
      if (!at) continue;
      Diagnostic d = showcase("route/crossing", a.ID, Sprintf("crosses %q", b.ID));
      std::string swap = Sprintf("swap the rows or columns of the boxes so %q and %q do not have to cross", a.ID, b.ID);
      if (!searchedEverySide(b)) {
        d = with(d, Sprintf("at %s", pointText(*at)), {swap + ", or set from_side/to_side on one of them"});
      } else {
        d = with(d, Sprintf("at %s; no way round with fewer faults within %.1f\u00d7 the length", pointText(*at), 1.5),
                 searchedFix(b.ID, swap));
      }
      out.push_back(std::move(d));
    }
  return out;
}

namespace {

Diagnostics checkCorridors(const Scene& s) {
  Diagnostics out;
  for (size_t i = 0; i < s.Paths.size(); i++)
    for (size_t j = i + 1; j < s.Paths.size(); j++) {
      const Path &a = s.Paths[i], &b = s.Paths[j];
      double run = sharedRun(a.Pts, b.Pts);
      // Shared collinear runs under 8px are tolerated; the same 8 is printed as the floor.
      if (run < 8) continue;
      Diagnostic d = showcase("route/overlap", a.ID, Sprintf("shares %.0fpx of line with %q", run, b.ID));
      std::string ev = Sprintf("collinear overlap %.0fpx (floor %.0f)", run, 8.0);
      if (!searchedEverySide(b)) {
        d = with(
            d, ev,
            {Sprintf("give %q or %q an explicit from_side/to_side, or a via point, so the two run apart", a.ID, b.ID)});
      } else {
        d = with(d, ev + Sprintf("; no way apart with fewer faults within %.1f\u00d7 the length", 1.5),
                 searchedFix(b.ID, Sprintf("move an end of %q or %q one cell so the two leave toward different sides",
                                           a.ID, b.ID)));
      }
      out.push_back(std::move(d));
    }
  return out;
}

// The first frame whose border line or caption the rectangle overlaps.
const Frame* frameUnder(const Scene& s, const Rect& m) {
  for (const Frame& f : s.Frames) {
    // The caption is tested first, then the four border edges corner to corner, so the first frame
    // matching either wins.
    if (!f.Label.empty() && frameLabelRect(f).Intersects(m)) return &f;
    const Rect& r = f.R;
    const Point c[4] = {{r.X, r.Y}, {r.Right(), r.Y}, {r.Right(), r.Bottom()}, {r.X, r.Bottom()}};
    for (int e = 0; e < 4; e++)
      if (segmentCrossesRect(c[e], c[(e + 1) % 4], m)) return &f;
  }
  return nullptr;
}
}  // namespace

// A route drawn along a frame's border reads as part of the frame, and one
// through a caption strikes the caption out.
Diagnostics checkBorders(const Scene& s) {
  Diagnostics out;
  for (const Path& p : s.Paths) {
    for (size_t k = 0; k + 1 < p.Pts.size(); k++) {
      Point a = p.Pts[k], b = p.Pts[k + 1];
      const Frame* hit = nullptr;
      bool caption = false;
      // For one segment the first matching frame wins, and hugging a border is tested before
      // crossing a caption.
      for (const Frame& f : s.Frames) {
        if (hugsBorder(a, b, f.R)) {
          hit = &f;
          break;
        }
        if (!f.Label.empty() && segmentCrossesRect(a, b, frameLabelRect(f))) {
          hit = &f, caption = true;
          break;
        }
      }
      if (!hit) continue;
      Diagnostic d = showcase(
          "route/border", p.ID,
          caption ? Sprintf("crosses the caption of %q", hit->ID) : Sprintf("runs along the border of %q", hit->ID));
      std::string ev = Sprintf("segment %s, frame %s", segText(a, b), rectText(hit->R));
      if (!searchedEverySide(p)) {
        d = with(d, ev,
                 {Sprintf("set from_side/to_side on %q, or add a via point, so it keeps clear of %q", p.ID, hit->ID)});
      } else {
        d = with(d, ev + "; no way clear of it found",
                 searchedFix(p.ID, Sprintf("move an end of %q one cell so it keeps clear of %q", p.ID, hit->ID)));
      }
      out.push_back(std::move(d));
      // Only the first offending segment of each path is reported.
      break;
    }
  }
  return out;
}

Diagnostics checkLabels(const Scene& s) {
  Diagnostics out;
  for (size_t i = 0; i < s.Paths.size(); i++) {
    const Path& p = s.Paths[i];
    if (p.Label.empty()) continue;
    std::vector<std::string> fixes;
    // The label_at hint is offered only when the layout was not free to place the label.
    if (!p.labelFree)
      fixes.push_back(
          Sprintf("if %q sets label_at, remove it so the layout can look for a clear point along the route", p.ID));
    fixes.push_back("widen the gap between the two boxes the label sits between, or move a box one cell");
    fixes.push_back("shorten the wording only if the meaning survives \u2014 never drop the label to pass");
    std::string tail = p.labelFree ? "; no clear point on its route" : "";
    // Clearance uses the label rectangle grown by 4 on every side, while the evidence prints the
    // ungrown rectangle.
    Rect m = p.LabelR.Pad(4);
    for (const Box& b : s.Boxes) {
      if (!m.Intersects(b.R)) continue;
      out.push_back(with(showcase("label/clearance", p.ID, Sprintf("label %q touches box %q", p.Label, b.ID)),
                         Sprintf("label mask %s, box %s%s", rectText(p.LabelR), rectText(b.R), tail), fixes));
      // At most one box is reported per label; frameUnder likewise gives at most one frame.
      break;
    }
    if (const Frame* f = frameUnder(s, m))
      out.push_back(with(showcase("label/clearance", p.ID, Sprintf("label %q sits on the frame %q", p.Label, f->ID)),
                         Sprintf("label mask %s, frame %s%s", rectText(p.LabelR), rectText(f->R), tail), fixes));
    for (size_t j = 0; j < s.Paths.size(); j++) {
      if (j == i) continue;
      const Path& o = s.Paths[j];
      // Label against label is tested once per pair (j > i); a route crossing the mask is tested
      // for every other path.
      if (j > i && !o.Label.empty() && m.Intersects(o.LabelR))
        out.push_back(
            with(showcase("label/clearance", p.ID, Sprintf("label %q touches label %q of %q", p.Label, o.Label, o.ID)),
                 Sprintf("masks %s and %s%s", rectText(p.LabelR), rectText(o.LabelR), tail), fixes));
      Point a, c;
      if (firstCrossing(o, m, &a, &c))
        out.push_back(with(showcase("label/clearance", p.ID, Sprintf("label %q sits on route %q", p.Label, o.ID)),
                           Sprintf("label mask %s, segment %s%s", rectText(p.LabelR), segText(a, c), tail), fixes));
    }
  }
  return out;
}

Diagnostics checkBoxText(const Scene& s) {
  Diagnostics out;
  const std::vector<std::string> widen{"widen every box with grid.cell, e.g. [220, 64]"};
  for (const Box& b : s.Boxes) {
    if (!b.Shape.empty()) continue;  // a mark draws no label inside a box
    // Room is the box width minus 34 with a glyph or 12 without, minus 8 more: a 220-wide box
    // without a glyph has 200px.
    double room = b.R.W - (glyph(b.Glyph).empty() ? 12 : 34) - 8;
    // The label is measured at 13px and widened by kBoldSlack for bold.
    double lw = kBoldSlack * textWidth(b.Label, 13);
    if (lw > room)
      out.push_back(with(showcase("box/text-overflow", b.ID, Sprintf("label %q is wider than its box", b.Label)),
                         Sprintf("label ~%.0fpx, room %.0fpx", lw, room),
                         {"shorten the label and move the detail to sub or note", widen[0]}));
    // The sub line is estimated at 0.6 of a 10.5px font per character, so 20 characters need
    // 126px.
    double sw = static_cast<double>(RuneCount(b.Sub)) * 10.5 * 0.6;
    if (sw > room)
      out.push_back(with(showcase("box/text-overflow", b.ID, Sprintf("sub %q is wider than its box", b.Sub)),
                         Sprintf("sub ~%.0fpx, room %.0fpx", sw, room),
                         {"shorten the sub line; a note holds the longer text", widen[0]}));
  }
  return out;
}

Diagnostics checkViewBox(const Scene& s) {
  // Only a viewbox the author set is checked.
  if (!s.authoredViewBox) return {};
  Pair need = canvasNeed(s);
  Rect b = contentBounds(s);
  // Content fits only when both needed sizes fit and nothing sits left of or above the origin.
  if (need[0] <= s.ViewBox[0] && need[1] <= s.ViewBox[1] && b.X >= 0 && b.Y >= 0) return {};
  return {with(showcase("layout/viewbox-overflow", "viewbox", "content does not fit the authored viewbox"),
               Sprintf("content needs %.0f\u00d7%.0f including margin and legend; viewbox is %.0f\u00d7%.0f", need[0],
                       need[1], s.ViewBox[0], s.ViewBox[1]),
               {Sprintf("raise viewbox to at least [%.0f, %.0f], or omit it and let the size follow the content",
                        need[0], need[1])})};
}

Diagnostics checkScene(const Scene& s, Level level) {
  Diagnostics out = checkBoxOverlap(s);
  append(out, checkThroughNode(s));
  append(out, checkEndpointSide(s));
  // Below showcase only the three basic checks run.
  if (level != Level::showcase) return out;
  append(out, checkCrossings(s));
  append(out, checkCorridors(s));
  append(out, checkBorders(s));
  append(out, checkLabels(s));
  append(out, checkBoxText(s));
  append(out, checkViewBox(s));
  return out;
}

// ---- architecture ----------------------------------------------------------------------

namespace {

Diagnostics checkNesting(const Architecture& a, const nest& n) {
  Diagnostics out;
  for (size_t h = 0; h < a.boundaries.size(); h++) {
    // Each host is paired with every container, and an entry is made wherever nest reports the
    // host drawn inside it.
    if (a.boundaries[h].kind != "host") continue;
    for (size_t c = 0; c < a.boundaries.size(); c++) {
      if (a.boundaries[c].kind != "container" || !n.drawnInside(c, h)) continue;
      const std::string &host = a.boundaries[h].id, &box = a.boundaries[c].id;
      out.push_back(with(showcase("deploy/nesting", host, Sprintf("host %q is drawn inside container %q", host, box)),
                         Sprintf("%q is drawn inside %q", host, box),
                         {"kind: swap the two \u2014 a container runs inside a host, never the other way"}));
    }
  }
  return out;
}

Diagnostics checkCycles(const Architecture& a) {
  // The graph holds depends edges only, so edges of any other kind can never form a ring.
  std::map<std::string, std::vector<const Edge*>> out;
  for (const Edge& e : a.edges)
    if (e.kind == "depends") out[e.from].push_back(&e);
  // Iterative depth-first search: an edge reaching a node still onPath closes a ring, while done
  // nodes are not searched again.
  enum Mark { unvisited, onPath, done };
  std::map<std::string, Mark> mark;
  Diagnostics ds;
  for (const Node& root : a.nodes) {
    // Looking up a mark inserts unvisited for a new id, so an edge to an id not in a.nodes is
    // still followed.
    if (mark[root.id] != unvisited) continue;
    struct frame {
      std::string id;
      size_t next;
    };
    std::vector<frame> stack{{root.id, 0}};
    mark[root.id] = onPath;
    while (!stack.empty()) {
      // The frame reference is taken afresh each round, since push_back below can move the stack's
      // frames.
      frame& f = stack.back();
      auto it = out.find(f.id);
      if (it == out.end() || f.next >= it->second.size()) {
        mark[f.id] = done;
        stack.pop_back();
        continue;
      }
      // next advances before descending, so returning to this frame tries its following edge.
      const Edge* e = it->second[f.next++];
      Mark m = mark[e->to];
      if (m == unvisited) {
        mark[e->to] = onPath;
        stack.push_back({e->to, 0});
      } else if (m == onPath) {
        // The ring runs from the first stack frame for e->to up to the top, then repeats e->to:
        // stack A, B, C with edge C to A gives A → B → C → A.
        std::vector<std::string> ring;
        bool in = false;
        for (const frame& g : stack) {
          if (g.id == e->to) in = true;
          if (in) ring.push_back(g.id);
        }
        ring.push_back(e->to);
        ds.push_back(with(showcase("graph/cycle", e->id, "dependencies form a ring"), Join(ring, " \u2192 "),
                          {Sprintf("from/to: redirect %q so it no longer points back into the ring", e->id),
                           "kind: call, if this arrow is a runtime call rather than a dependency",
                           "deliver --level basic, when the ring is what the page is there to show"}));
      }
    }
  }
  return ds;
}

}  // namespace

Diagnostics checks(const Architecture& a, const Scene& s, Level level) {
  if (level != Level::showcase) return {};
  nest n = newNest(asGroups(a.boundaries));
  Diagnostics out = checkNesting(a, n);
  append(out, checkCycles(a));
  append(out, n.overlap(s, "or widen grid.gap: each level of nesting pads a frame by 18 on every side"));
  return out;
}

Diagnostics checks(const Flow& f, const Scene& s, Level level) {
  // A flow without boundaries has nothing nested to overlap.
  if (level != Level::showcase || f.boundaries.empty()) return {};
  return newNest(f.boundaries)
      .overlap(s, "or move one of the two a column over: each level of nesting pads a frame by 18 on every side");
}

// ---- sequence ------------------------------------------------------------------------------

Diagnostics checks(const Sequence& q, const Scene& s, Level level) {
  if (level != Level::showcase) return {};
  Diagnostics out;
  std::map<std::string, double> lx;
  std::vector<double> xs;
  for (const Box& b : s.Boxes) {
    // Each participant's lifeline is its box's center x; the sorted xs let a self message find the
    // next lifeline to its right.
    lx[b.ID] = b.R.CX();
    xs.push_back(b.R.CX());
  }
  std::sort(xs.begin(), xs.end());
  std::vector<std::string> fixes{q.layout == "spread"
                                     ? "move the two participants next to each other so the label crosses one gap"
                                     : "set \"layout\": \"spread\" so each gap widens to the labels that cross it",
                                 "shorten the label and move the detail to note"};
  for (const Path& p : s.Paths) {
    if (p.Label.empty() || !lx.count(p.From) || !lx.count(p.To)) continue;
    double xf = lx[p.From], xt = lx[p.To];
    if (p.From == p.To) {
      // upper_bound finds the first lifeline strictly right of the sender; a self message on the
      // rightmost lifeline is not tested.
      auto it = std::upper_bound(xs.begin(), xs.end(), xf);
      if (it == xs.end()) continue;
      // A 10px margin past the label's right edge: an edge at 295 gives 305, which passes a
      // lifeline at 300.
      double end = p.LabelR.Right() + 10;
      if (end > *it)
        out.push_back(with(showcase("seq/label-overflow", p.ID, Sprintf("label %q reaches the next lifeline", p.Label)),
                           Sprintf("label ends at %.0f, next lifeline at %.0f", end, *it), fixes));
    } else {
      // 20px of margin between two lifelines: lifelines 200 apart leave room for a 180px label.
      double room = std::fabs(xt - xf) - 20;
      if (p.LabelR.W > room)
        out.push_back(with(showcase("seq/label-overflow", p.ID,
                                    Sprintf("label %q is wider than the gap between %q and %q", p.Label, p.From, p.To)),
                           Sprintf("label ~%.0fpx, room %.0fpx", p.LabelR.W, room), fixes));
    }
  }
  for (size_t j = 0; j < q.messages.size(); j++) {
    const Message& m = q.messages[j];
    if (m.kind != "return") continue;
    bool answered = false;
    // A return is answered by any earlier non-return sent from its receiver to its sender.
    for (size_t k = 0; k < j && !answered; k++)
      answered = q.messages[k].kind != "return" && q.messages[k].from == m.to && q.messages[k].to == m.from;
    if (answered) continue;
    // Uses the scene path's ID at the same index when there is one, else the message's own id.
    std::string id = j < s.Paths.size() ? s.Paths[j].ID : m.id;
    out.push_back(with(showcase("seq/order", id,
                                Sprintf("returns from %q to %q but nothing was sent from %q to %q before it", m.from,
                                        m.to, m.to, m.from)),
                       "", {"move the return after the call it answers, or make it a sync or async message"}));
  }
  return out;
}

// ---- state machine ---------------------------------------------------------------------------

Diagnostics checks(const StateMachine& m, const Scene& s, Level level) {
  if (level != Level::showcase) return {};
  Diagnostics out;
  nest n = newNest(m.boundaries);
  if (!m.boundaries.empty())
    append(out, n.overlap(s, "or widen grid.gap: each level of nesting pads a frame by 18 on every side"));
  std::map<std::string, int> in, outg;
  for (const Transition& t : m.transitions) {
    // Self-loops count neither in nor out.
    if (t.from == t.to) continue;
    in[t.to]++;
    outg[t.from]++;
  }
  for (const StateNode& st : m.states) {
    if (st.kind != "start" && in[st.id] == 0)
      out.push_back(with(
          showcase("state/unreachable", st.id, "no transition arrives at a state that is not the start"),
          "incoming = 0",
          {Sprintf("transitions: add one whose to is %q", st.id), "kind: start, if this is where the object begins"}));
    if (st.kind != "end" && outg[st.id] == 0) {
      bool held = false;
      // A state with no exit of its own passes when an enclosing group has an outgoing transition.
      for (const Group& g : m.boundaries)
        if (outg[g.id] > 0 && n.inside(g.id, st.id)) held = true;
      if (!held)
        out.push_back(with(
            showcase("state/no-exit", st.id, "no transition leaves a state that is not an end"),
            "outgoing = 0 (self-loops excluded)",
            {"kind: end, if the object rests here for good", Sprintf("transitions: add one whose from is %q", st.id)}));
    }
  }
  std::set<std::string> startScopes;
  for (const StateNode& st : m.states)
    if (st.kind == "start") startScopes.insert(n.parent(st.id));
  for (const Group& g : m.boundaries) {
    if (in[g.id] > 0 && !startScopes.count(g.id))
      out.push_back(with(showcase("state/composite-no-start", g.id,
                                  "a transition enters a nested state with no start directly inside it"),
                         Sprintf("incoming = %d, starts directly inside = 0", in[g.id]),
                         {Sprintf("states: add a start and name it in the wraps of %q", g.id),
                          Sprintf("or to: point the transitions at a state inside %q", g.id)}));
    bool reached = false;
    for (const Transition& t : m.transitions) {
      if (t.from == t.to) continue;
      // A transition reaches the group only from outside it, either to the group itself or to
      // anything inside; moves within it do not count.
      bool toIn = t.to == g.id || n.inside(g.id, t.to);
      bool fromIn = t.from == g.id || n.inside(g.id, t.from);
      if (toIn && !fromIn) reached = true;
    }
    if (!reached)
      out.push_back(
          with(showcase("state/unreachable", g.id, "no transition arrives at a nested state or at anything inside it"),
               "incoming from outside = 0 (to the frame or anything it wraps)",
               {Sprintf("transitions: add one whose to is %q", g.id)}));
  }
  return out;
}

// ---- data model ----------------------------------------------------------------------------------

Diagnostics checks(const DataModel& d, const Scene& s, Level level) {
  if (level != Level::showcase) return {};
  Diagnostics out;
  std::set<std::string> touched;
  // Both ends of a relation count as touched.
  for (const Relation& r : d.relations) touched.insert(r.from), touched.insert(r.to);
  for (const Entity& e : d.entities) {
    bool pk = std::any_of(e.fields.begin(), e.fields.end(), [](const Field& f) { return f.key == "pk"; });
    if (!pk)
      out.push_back(with(showcase("data/no-key", e.id, "no field is the primary key"), "fields with key: pk = 0",
                         {"fields: mark the identifying field key: pk, or add an id field"}));
    bool isTouched = touched.count(e.id) > 0;
    // A model with one entity never reports it as an orphan.
    if (d.entities.size() > 1 && !isTouched)
      out.push_back(with(showcase("data/orphan", e.id, "no relation touches this entity"), "relations = 0",
                         {Sprintf("relations: add one whose from or to is %q", e.id),
                          "entities: drop it from this page if it belongs to another model"}));
    std::vector<std::string> fks;
    for (const Field& f : e.fields)
      if (f.key == "fk") fks.push_back(f.name);
    // The message quotes only the first fk field, while the evidence lists all of them.
    if (!isTouched && !fks.empty())
      out.push_back(
          with(showcase("data/fk-without-relation", e.id,
                        Sprintf("field %q is a foreign key but no relation leaves or reaches this entity", fks[0])),
               Sprintf("fk fields = %s", Join(fks, ", ")),
               {Sprintf("relations: add the relation %q points along", fks[0]),
                "fields: key: none, if the column is not a reference on this page"}));
  }
  // Rows that do not fit their card.
  for (const Entity& e : d.entities) {
    const Box* b = boxOf(s, e.id);
    if (!b) continue;
    // 24px of card padding: a 260-wide card leaves 236px.
    double room = b->R.W - 24;
    for (const Field& f : e.fields) {
      // Row width is the name at 11px, bold-widened when required, plus 24 for a pk or fk badge,
      // plus the type at 6px per character and a 10px gap. A 100px name with pk and type "uuid"
      // gives 100+24+34 = 158.
      double w = textWidth(f.name, 11) * (f.required ? kBoldSlack : 1.0);
      if (f.key == "pk" || f.key == "fk") w += 24;
      if (!f.type.empty()) w += static_cast<double>(RuneCount(f.type)) * 10 * 0.6 + 10;
      if (w <= room) continue;
      out.push_back(with(showcase("box/text-overflow", e.id, Sprintf("field %q is wider than its card", f.name)),
                         Sprintf("row ~%.0fpx, room %.0fpx", w, room),
                         {"shorten the field name or its type; a note holds the longer text",
                          "widen every card with grid.cell, e.g. [260, 64]"}));
      // At most one overflowing row is reported per card.
      break;
    }
  }
  // Cardinality labels at the route ends.
  struct endLab {
    size_t path;
    std::string text;
    Rect r;
  };
  std::vector<endLab> ends;
  for (size_t i = 0; i < s.Paths.size(); i++) {
    const Path& p = s.Paths[i];
    if (!p.FromLabel.empty()) ends.push_back({i, p.FromLabel, p.FromLabelR});
    if (!p.ToLabel.empty()) ends.push_back({i, p.ToLabel, p.ToLabelR});
  }
  for (size_t k = 0; k < ends.size(); k++) {
    const endLab& e = ends[k];
    const std::string& pid = s.Paths[e.path].ID;
    std::vector<std::string> fixes{
        Sprintf("set from_side/to_side on %q so its ends leave a face with room beside them", pid),
        "move one of the two cards a cell apart, or widen the gap with grid.gap"};
    Rect m = e.r.Pad(4);
    for (const Box& b : s.Boxes) {
      if (!m.Intersects(b.R)) continue;
      out.push_back(with(showcase("label/clearance", pid, Sprintf("cardinality %q touches box %q", e.text, b.ID)),
                         Sprintf("label mask %s, box %s", rectText(e.r), rectText(b.R)), fixes));
      break;
    }
    // Each cardinality is tested against every route label, its own path's included, but against
    // crossings only of other paths.
    for (size_t j = 0; j < s.Paths.size(); j++) {
      const Path& o = s.Paths[j];
      if (!o.Label.empty() && m.Intersects(o.LabelR))
        out.push_back(with(
            showcase("label/clearance", pid, Sprintf("cardinality %q touches label %q of %q", e.text, o.Label, o.ID)),
            Sprintf("masks %s and %s", rectText(e.r), rectText(o.LabelR)), fixes));
      Point a, c;
      if (j != e.path && firstCrossing(o, m, &a, &c))
        out.push_back(with(showcase("label/clearance", pid, Sprintf("cardinality %q sits on route %q", e.text, o.ID)),
                           Sprintf("label mask %s, segment %s", rectText(e.r), segText(a, c)), fixes));
    }
    // Cardinality pairs are tested once each (l > k).
    for (size_t l = k + 1; l < ends.size(); l++) {
      if (!m.Intersects(ends[l].r)) continue;
      out.push_back(with(showcase("label/clearance", pid,
                                  Sprintf("cardinality %q touches cardinality %q of %q", e.text, ends[l].text,
                                          s.Paths[ends[l].path].ID)),
                         Sprintf("masks %s and %s", rectText(e.r), rectText(ends[l].r)), fixes));
    }
  }
  return out;
}

Diagnostics checks(const Document& doc, const Scene& s, Level level) {
  // The first matching dynamic type wins; any other document gets no extra checks.
  if (auto* a = dynamic_cast<const Architecture*>(&doc)) return checks(*a, s, level);
  if (auto* f = dynamic_cast<const Flow*>(&doc)) return checks(*f, s, level);
  if (auto* q = dynamic_cast<const Sequence*>(&doc)) return checks(*q, s, level);
  if (auto* m = dynamic_cast<const StateMachine*>(&doc)) return checks(*m, s, level);
  if (auto* d = dynamic_cast<const DataModel*>(&doc)) return checks(*d, s, level);
  return {};
}

}  // namespace qiv::diagram
