// The delegation graph of the installed skill set: which skill may hand work
// to which, as each skill's front matter declares it, with its roots, its
// ends and its loops, drawn as a tree or written as JSON.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace qiv::project::skillgraph {

struct Graph {
  std::vector<std::string> Names;                          // skill folders holding a SKILL.md, byte order
  std::map<std::string, std::vector<std::string>> Uses;    // every name -> its declared list (may be empty)
  std::map<std::string, std::vector<std::string>> UsedBy;  // used name -> sorted users; only names someone uses
};

// A delegation, for the ones that point at a skill the store does not hold.
struct Edge {
  std::string From, To;
  bool operator==(const Edge&) const = default;
};

// Reads every skill of the store folder. Stops at the first SKILL.md that
// cannot be read or declares a malformed list. Errors: "skillgraph: read the
// skill store: %w", "skillgraph: %w".
Result<Graph> Build(const std::string& storeDir);

// The graph of names and their lists as given (tests, and Build itself).
Graph FromUses(const std::map<std::string, std::vector<std::string>>& uses);

// The loops, each rotated to start at its smallest name, each once, in the
// order a depth-first walk from every name finds them. A skill listing
// itself is a loop of one.
std::vector<std::vector<std::string>> Cycles(const Graph& g);

// The delegations whose target is not a skill of the store, in name order
// and then declaration order.
std::vector<Edge> Unresolved(const Graph& g);

// The graph as a tree from every way in, then its ends and loops.
std::string GraphText(const Graph& g);
// The graph as a JSON object (names, uses, usedBy, roots, leaves, cycles),
// two-space indented, '<' '>' '&' escaped, ending with a line feed.
std::string GraphJSON(const Graph& g);

}  // namespace qiv::project::skillgraph
