/*
 * Models boundaries that wrap other boundaries or items by id. newNest indexes the groups; any
 * wrapped name that is not a boundary id counts as a leaf item. leaves, wrapsWithin, drawnInside
 * and innerOf fill mutable caches on their first call for each index, and those caches are
 * re-sized whenever the number of ids differs. depths, headroom and frames turn nesting into frame
 * padding, while cycles, contains and overlap report problems as diagnostics. Every walk uses an
 * explicit stack with visited marks, so a ring or a deep chain ends.
 */
#include "diagram/nest.h"

#include <algorithm>

#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::diagram {

nest newNest(const std::vector<Group>& groups) {
  nest n;
  for (const Group& g : groups) {
    // A repeated id is still appended to ids and wraps, but index resolves it to the first one.
    n.idx.emplace(g.id, n.ids.size());  // a repeated id keeps its first place
    n.ids.push_back(g.id);
    n.wraps.push_back(g.wraps);
  }
  return n;
}

std::vector<Group> asGroups(const std::vector<Boundary>& bs) {
  std::vector<Group> out;
  out.reserve(bs.size());
  for (const Boundary& b : bs) out.push_back(Group{b.id, b.label, b.wraps});
  return out;
}

std::optional<size_t> nest::index(std::string_view id) const {
  auto it = idx.find(std::string(id));
  if (it == idx.end()) return std::nullopt;
  return it->second;
}

// Gathers every non-boundary name reachable through wraps. Marking the start as seen keeps a ring
// from re-entering it.
const std::set<std::string>& nest::leaves(size_t i) const {
  if (sets_.size() != ids.size()) sets_.assign(ids.size(), std::nullopt);
  if (sets_[i]) return *sets_[i];
  // Iterative walk with a visited set, so even a ring cannot loop forever.
  std::set<std::string> out;
  std::vector<bool> seen(ids.size(), false);
  std::vector<size_t> stack{i};
  seen[i] = true;
  while (!stack.empty()) {
    size_t b = stack.back();
    stack.pop_back();
    for (const std::string& w : wraps[b]) {
      auto j = index(w);
      if (!j) {
        out.insert(w);
      } else if (!seen[*j]) {
        seen[*j] = true;
        stack.push_back(*j);
      }
    }
  }
  sets_[i] = std::move(out);
  return *sets_[i];
}

// Tells whether j can be reached from i in one or more wraps steps. Only wrap targets are marked,
// so i counts as within itself only when a ring leads back to it.
bool nest::wrapsWithin(size_t i, size_t j) const {
  if (reach_.size() != ids.size()) reach_.assign(ids.size(), std::nullopt);
  if (!reach_[i]) {
    std::vector<bool> seen(ids.size(), false);
    std::vector<size_t> stack{i};
    std::vector<bool> named(ids.size(), false);
    seen[i] = true;
    while (!stack.empty()) {
      size_t b = stack.back();
      stack.pop_back();
      for (const std::string& w : wraps[b]) {
        auto k = index(w);
        if (!k) continue;
        named[*k] = true;
        if (!seen[*k]) {
          seen[*k] = true;
          stack.push_back(*k);
        }
      }
    }
    reach_[i] = std::move(named);
  }
  return (*reach_[i])[j];
}

// Tells whether j is drawn inside i. That holds when i wraps j, or when j's leaves are a strict
// subset of i's. Under the subset rule, a boundary with no leaves counts as inside any boundary
// that has leaves, and two boundaries with equal leaves are not inside each other. Results are
// cached under the key i * n + j.
bool nest::drawnInside(size_t i, size_t j) const {
  if (i == j) return false;
  uint64_t key = static_cast<uint64_t>(i) * ids.size() + j;
  auto it = drawn_.find(key);
  if (it != drawn_.end()) return it->second;
  bool in = wrapsWithin(i, j);
  if (!in) {
    const auto& li = leaves(i);
    const auto& lj = leaves(j);
    in = lj.size() < li.size() && std::includes(li.begin(), li.end(), lj.begin(), lj.end());
  }
  drawn_.emplace(key, in);
  return in;
}

// An unknown outer boundary gives false. A boundary id is checked with drawnInside, and any other
// id by leaf membership.
bool nest::inside(std::string_view outer, std::string_view id) const {
  auto o = index(outer);
  if (!o) return false;
  if (auto j = index(id)) return drawnInside(*o, *j);
  return leaves(*o).count(std::string(id)) > 0;
}

const std::vector<size_t>& nest::innerOf(size_t i) const {
  if (inner_.size() != ids.size()) inner_.assign(ids.size(), std::nullopt);
  if (!inner_[i]) {
    std::vector<size_t> in;
    for (size_t j = 0; j < ids.size(); j++)
      if (drawnInside(i, j)) in.push_back(j);
    inner_[i] = std::move(in);
  }
  return *inner_[i];
}

// Returns the first holder in ids order that holds no other holder drawn inside it, or "" when
// nothing holds id.
std::string nest::parent(std::string_view id) const {
  std::vector<bool> holds(ids.size(), false);
  std::vector<size_t> holders;
  for (size_t i = 0; i < ids.size(); i++)
    if (inside(ids[i], id)) holds[i] = true, holders.push_back(i);
  // The innermost holder has no other holder drawn inside it.
  for (size_t h : holders) {
    const std::vector<size_t>& in = innerOf(h);
    if (std::none_of(in.begin(), in.end(), [&](size_t o) { return holds[o]; })) return ids[h];
  }
  return "";
}

// A depth-first walk marks the current path. Each wrap back to a boundary on that path reports the
// ring from it to the current one, closed by repeating the first id. For example, a wraps b and b
// wraps a gives "a → b → a".
Diagnostics nest::cycles() const {
  Diagnostics out;
  enum Mark { unvisited, onPath, done };
  std::vector<Mark> mark(ids.size(), unvisited);
  std::vector<size_t> path;
  // Explicit stack of (boundary, next wrap position) so deep nesting cannot
  // exhaust the call stack.
  for (size_t root = 0; root < ids.size(); root++) {
    if (mark[root] != unvisited) continue;
    std::vector<std::pair<size_t, size_t>> stack{{root, 0}};
    mark[root] = onPath;
    path.push_back(root);
    while (!stack.empty()) {
      auto& [b, k] = stack.back();
      if (k >= wraps[b].size()) {
        mark[b] = done;
        path.pop_back();
        stack.pop_back();
        continue;
      }
      // k is advanced before any push, so the reference to the back of the stack is not used after
      // it may move.
      const std::string& w = wraps[b][k++];
      auto j = index(w);
      if (!j) continue;
      if (mark[*j] == onPath) {
        std::vector<std::string> ring;
        auto at = std::find(path.begin(), path.end(), *j);
        for (auto it = at; it != path.end(); ++it) ring.push_back(ids[*it]);
        ring.push_back(ids[*j]);
        out.push_back(with(basic("boundary/cycle", ids[b], "boundaries wrap each other in a ring"),
                           Join(ring, " \u2192 "),
                           {Sprintf("wraps: remove %q from %q \u2014 a frame cannot sit inside a frame it contains",
                                    ids[*j], ids[b])}));
      } else if (mark[*j] == unvisited) {
        mark[*j] = onPath;
        path.push_back(*j);
        stack.push_back({*j, 0});
      }
    }
  }
  return out;
}

// Reports an edge joining a boundary to something drawn inside it, in either direction. No
// diagnostic is returned otherwise.
std::optional<Diagnostic> nest::contains(const std::string& subject, const std::string& from,
                                         const std::string& to) const {
  std::string outer, inner;
  if (inside(from, to)) {
    outer = from, inner = to;
  } else if (inside(to, from)) {
    outer = to, inner = from;
  } else {
    return std::nullopt;
  }
  return with(
      basic("boundary/contains-endpoint", subject, Sprintf("joins boundary %q to %q, which it contains", outer, inner)),
      Sprintf("%q is drawn inside %q", inner, outer),
      {Sprintf("from/to: point the edge at something outside %q \u2014 the frame already shows what is inside it",
               outer),
       "or drop the edge"});
}

// A boundary's depth is 1 plus the largest depth among those drawn inside it, and 0 when nothing
// is inside it. For example, a frame holding one frame that itself holds nothing has depth 1.
std::vector<int> nest::depths() const {
  size_t n = ids.size();
  // Which boundaries each one draws inside it, asked once per pair.
  std::vector<std::vector<size_t>> inner(n);
  for (size_t i = 0; i < n; i++)
    for (size_t j = 0; j < n; j++)
      if (drawnInside(i, j)) inner[i].push_back(j);
  // Post-order walk with an explicit stack, so a long chain of nested
  // boundaries cannot exhaust the call stack. A ring (which validation
  // refuses) reads as depth 0 where it closes.
  enum Mark { todo, open, done };
  std::vector<Mark> mark(n, todo);
  std::vector<int> depth(n, 0);
  for (size_t root = 0; root < n; root++) {
    if (mark[root] != todo) continue;
    std::vector<std::pair<size_t, size_t>> stack{{root, 0}};
    mark[root] = open;
    while (!stack.empty()) {
      auto& [i, k] = stack.back();
      if (k < inner[i].size()) {
        size_t j = inner[i][k++];
        if (mark[j] == todo) {
          mark[j] = open;
          stack.push_back({j, 0});
        }
        continue;
      }
      int d = 0;
      for (size_t j : inner[i])
        if (mark[j] == done) d = std::max(d, 1 + depth[j]);
      depth[i] = d;
      mark[i] = done;
      stack.pop_back();
    }
  }
  return depth;
}

double nest::headroom() const {
  double h = 0;
  // This is the largest frame padding, depth * 18 + 18, and 0 with no boundaries.
  for (int d : depths()) h = std::max(h, d * 18.0 + 18);
  return h;
}

std::vector<Frame> nest::frames(const std::vector<Group>& groups, const std::vector<std::string>& itemOrder,
                                const std::vector<Rect>& itemRects,
                                const std::function<std::string(size_t)>& kindOf) const {
  std::vector<int> dep = depths();
  std::vector<Frame> out;
  for (size_t i = 0; i < ids.size() && i < groups.size(); i++) {
    const auto& lv = leaves(i);
    Rect u;
    for (size_t k = 0; k < itemOrder.size() && k < itemRects.size(); k++)
      if (lv.count(itemOrder[k])) u = Union(u, itemRects[k]);
    // Pads the union of the leaf rectangles by b on each side and by 22 more on top for the
    // caption. Depth 1 gives b 36, so the frame grows 72 wide and 94 tall.
    double b = dep[i] * 18.0 + 18;
    out.push_back(
        Frame{ids[i], kindOf(i), groups[i].label, Rect{u.X - b, u.Y - b - 22, u.W + 2 * b, u.H + 2 * b + 22}, dep[i]});
  }
  // Deepest first, which puts outer frames before the frames they hold; frames of equal depth keep
  // group order.
  std::stable_sort(out.begin(), out.end(), [](const Frame& a, const Frame& b) { return a.Depth > b.Depth; });
  return out;
}

// Reports one diagnostic for each pair of boundary frames that touch, with shared edges counting,
// when neither strictly holds the other on all four sides. It is named after the later boundary in
// ids order.
Diagnostics nest::overlap(const Scene& s, const std::string& spacingFix) const {
  auto rectOf = [&](const std::string& id) -> const Rect* {
    for (const Frame& f : s.Frames)
      if (f.ID == id && isBoundary(f)) return &f.R;
    return nullptr;
  };
  auto holds = [](const Rect& o, const Rect& r) {
    return o.X < r.X && o.Y < r.Y && o.Right() > r.Right() && o.Bottom() > r.Bottom();
  };
  Diagnostics out;
  for (size_t j = 0; j < ids.size(); j++) {
    const Rect* rj = rectOf(ids[j]);
    if (!rj) continue;
    for (size_t i = 0; i < j; i++) {
      const Rect* ri = rectOf(ids[i]);
      if (!ri) continue;
      bool touch = ri->X <= rj->Right() && rj->X <= ri->Right() && ri->Y <= rj->Bottom() && rj->Y <= ri->Bottom();
      if (!touch || holds(*ri, *rj) || holds(*rj, *ri)) continue;
      out.push_back(with(
          showcase("boundary/overlap", ids[j], Sprintf("frame touches frame %q, and neither holds the other", ids[i])),
          Sprintf("frames %s and %s", rectText(*rj), rectText(*ri)),
          {"move a box one cell so the two frames have air between them", spacingFix,
           Sprintf("or, if one belongs inside the other, name it in the other's wraps (%q or %q)", ids[j], ids[i])}));
    }
  }
  return out;
}

}  // namespace qiv::diagram
