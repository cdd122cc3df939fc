// Boundary nesting of one document: which boundary wraps which, the leaves
// (nodes, steps, states, entities) each one frames, rings, and the frame
// geometry the layouts draw from it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "diagram/diagnostic.h"
#include "diagram/geometry.h"
#include "diagram/ir.h"

namespace qiv::diagram {

class nest {
 public:
  std::vector<std::string> ids;                 // boundary ids in declaration order
  std::vector<std::vector<std::string>> wraps;  // each boundary's wraps as written
  std::unordered_map<std::string, size_t> idx;  // boundary id -> position

  // The position of a boundary id.
  std::optional<size_t> index(std::string_view id) const;
  // The leaf ids of boundary i through any depth; computed once and kept.
  const std::set<std::string>& leaves(size_t i) const;
  // Boundary i names boundary j in its wraps, directly or through boundaries it names.
  bool wrapsWithin(size_t i, size_t j) const;
  // j is drawn inside i: named within it, or its leaves a strict subset of i's.
  bool drawnInside(size_t i, size_t j) const;
  // id (a boundary or a leaf) is inside the boundary `outer`.
  bool inside(std::string_view outer, std::string_view id) const;
  // The innermost boundary holding id, empty when none.
  std::string parent(std::string_view id) const;
  // One "boundary/cycle" per ring closed by the depth-first walk.
  Diagnostics cycles() const;
  // "boundary/contains-endpoint" when one end is inside the other.
  std::optional<Diagnostic> contains(const std::string& subject, const std::string& from, const std::string& to) const;

  // Per boundary: 0 when nothing is drawn inside it, else one more than the
  // deepest boundary drawn inside it.
  std::vector<int> depths() const;
  // The room the outermost frame needs: max depth*18+18, 0 without boundaries.
  double headroom() const;
  // One frame per boundary round its leaves' rectangles (visited in item
  // order), padded per depth, outer frames first.
  std::vector<Frame> frames(const std::vector<Group>& groups, const std::vector<std::string>& itemOrder,
                            const std::vector<Rect>& itemRects, const std::function<std::string(size_t)>& kindOf) const;
  // "boundary/overlap" for frames that touch without one holding the other.
  Diagnostics overlap(const Scene& s, const std::string& spacingFix) const;

 private:
  mutable std::vector<std::optional<std::set<std::string>>> sets_;
  // Boundaries each one names through any depth, per row on first use.
  mutable std::vector<std::optional<std::vector<bool>>> reach_;
  // drawnInside answers already worked out, keyed by i * count + j.
  mutable std::unordered_map<uint64_t, bool> drawn_;
  // Per boundary, the boundaries drawn inside it, on first use.
  mutable std::vector<std::optional<std::vector<size_t>>> inner_;
  const std::vector<size_t>& innerOf(size_t i) const;
};

nest newNest(const std::vector<Group>& groups);
// Architecture boundaries as groups, their kind dropped.
std::vector<Group> asGroups(const std::vector<Boundary>& bs);

}  // namespace qiv::diagram
