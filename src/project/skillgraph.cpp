/*
 * Builds the delegation graph of a skill store and reports on it. Build lists the store's
 * subfolders, keeps those holding a SKILL.md, reads each one's declared uses through skillmeta,
 * and hands the name-to-list map to FromUses, which fills Names, Uses and the reverse UsedBy
 * index. Cycles, Unresolved, GraphText and GraphJSON only read a finished Graph. roots, leaves and
 * usesOf derive their answers from it afresh on each call. A target reached through Uses that is
 * not in Names is treated as a skill with no uses.
 */
#include "project/skillgraph.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "project/skillmeta.h"

namespace qiv::project::skillgraph {
namespace {

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Names absent from Uses get a reference to one shared empty vector, allocated once and never
// freed, so callers can hold a reference without copying.
const std::vector<std::string>& usesOf(const Graph& g, const std::string& name) {
  static const auto* none = new std::vector<std::string>();
  auto it = g.Uses.find(name);
  return it == g.Uses.end() ? *none : it->second;
}

// UsedBy has keys only for names someone uses, so a missing key means no skill lists this one. A
// skill that lists itself is in UsedBy and is never a root.
std::vector<std::string> roots(const Graph& g) {
  std::vector<std::string> out;
  for (const auto& n : g.Names)
    if (!g.UsedBy.count(n)) out.push_back(n);
  return out;
}

// A leaf declares no uses at all. A skill whose only uses point outside the store is not a leaf.
std::vector<std::string> leaves(const Graph& g) {
  std::vector<std::string> out;
  for (const auto& n : g.Names)
    if (usesOf(g, n).empty()) out.push_back(n);
  return out;
}

// Depth-first search state for Cycles.
struct cycleWalk {
  const Graph& g;
  // names lets visit skip edges to unresolved targets. visited marks names whose walk has begun,
  // so each name is entered once across all starts.
  std::set<std::string> names, visited;
  std::vector<std::string> path;
  std::vector<std::vector<std::string>> found;

  // path is the current chain from the start name. An edge back into it closes a loop from that
  // point to the end of path.
  void visit(const std::string& n) {
    visited.insert(n);
    path.push_back(n);
    for (const auto& next : usesOf(g, n)) {
      if (!names.count(next)) continue;
      // For example, with path [a, b, c] and c listing b, the loop recorded is [b, c].
      auto on = std::find(path.begin(), path.end(), next);
      if (on != path.end()) {
        add(std::vector<std::string>(on, path.end()));
        continue;
      }
      if (!visited.count(next)) visit(next);
    }
    path.pop_back();
  }

  // Rotating to the smallest name gives each loop one spelling, so the same loop reached from
  // another entry compares equal: [c, a, b] becomes [a, b, c]. Duplicates are found by linear
  // search of found.
  void add(std::vector<std::string> cycle) {
    auto smallest = std::min_element(cycle.begin(), cycle.end());
    std::rotate(cycle.begin(), smallest, cycle.end());
    if (std::find(found.begin(), found.end(), cycle) == found.end()) found.push_back(std::move(cycle));
  }
};

// drawn records the names already expanded, so a shared or looping subtree is printed in full once
// and afterwards appears as a single line.
struct treeWriter {
  const Graph& g;
  std::set<std::string> drawn;
  std::string out;

  // Draws `name` and, the first time it is met, the subtree under it.
  void walk(const std::string& name, const std::string& prefix, const char* branch, const std::string& childPrefix) {
    const auto& list = usesOf(g, name);
    bool seen = drawn.count(name) > 0;
    out += prefix + branch + name;
    // A repeated name with children is marked rather than expanded. A childless repeat looks the
    // same either way and needs no mark.
    if (seen && !list.empty()) out += " (see above)";
    out += "\n";
    if (seen) return;
    // Inserting before walking the children is what ends a loop: a -> b -> a draws a a second time
    // as "a (see above)" and returns.
    drawn.insert(name);
    for (size_t i = 0; i < list.size(); i++) {
      // The last child gets the corner branch and pads its own subtree with spaces instead of a
      // bar, since no sibling follows below it.
      bool last = i + 1 == list.size();
      walk(list[i], childPrefix, last ? "└── " : "├── ", childPrefix + (last ? "    " : "│   "));
    }
  }
};

OrderedJson list(const std::vector<std::string>& v) {
  OrderedJson a = OrderedJson::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace

// Names come out in the map's key order. UsedBy gains one entry per declared target, including
// targets outside the store and a skill naming itself, so a target listed twice by one skill
// records that user twice.
Graph FromUses(const std::map<std::string, std::vector<std::string>>& uses) {
  Graph g;
  for (const auto& [name, declared] : uses) {
    g.Names.push_back(name);
    g.Uses[name] = declared;
  }
  for (const auto& name : g.Names)
    for (const auto& target : g.Uses[name]) g.UsedBy[target].push_back(name);
  for (auto& [name, users] : g.UsedBy) std::sort(users.begin(), users.end());
  return g;
}

// An entry whose d_type is unknown is checked with Lstat, so a symlink is not taken as a folder. A
// folder without SKILL.md is skipped, and the first skillmeta error aborts the whole build.
Result<Graph> Build(const std::string& storeDir) {
  DIR* d = ::opendir(storeDir.c_str());
  if (!d) return Errorf("skillgraph: read the skill store: %w", Error::Path("open", storeDir, errno));
  std::vector<std::string> dirs;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      auto st = Lstat(JoinPath(storeDir, n));
      isDir = st.ok() && S_ISDIR(st->st_mode);
    }
    if (isDir) dirs.push_back(std::move(n));
  }
  ::closedir(d);
  std::map<std::string, std::vector<std::string>> uses;
  // readdir order is unspecified, so sorting makes the same skill's error stop the build on every
  // run.
  std::sort(dirs.begin(), dirs.end());
  for (const auto& n : dirs) {
    std::string dir = JoinPath(storeDir, n);
    if (!Stat(JoinPath(dir, "SKILL.md")).ok()) continue;
    auto declared = skillmeta::Read(dir);
    if (!declared.ok()) return Errorf("skillgraph: %w", declared.error());
    uses[n] = std::move(*declared);
  }
  return FromUses(uses);
}

// Starting from every unvisited name in byte order also reaches parts no root leads to, such as a
// loop that nothing outside it uses.
std::vector<std::vector<std::string>> Cycles(const Graph& g) {
  cycleWalk w{g, std::set<std::string>(g.Names.begin(), g.Names.end()), {}, {}, {}};
  for (const auto& n : g.Names)
    if (!w.visited.count(n)) w.visit(n);
  return w.found;
}

// Each target is looked up in Names by linear search, so the cost grows with the number of names
// times the number of edges.
std::vector<Edge> Unresolved(const Graph& g) {
  std::vector<Edge> out;
  for (const auto& n : g.Names)
    for (const auto& t : usesOf(g, n))
      if (!contains(g.Names, t)) out.push_back({n, t});
  return out;
}

std::string GraphText(const Graph& g) {
  treeWriter w{g, {}, {}};
  auto starts = roots(g);
  // When every skill is used by another (a -> b -> a), no tree is drawn, but the ends and loops
  // below are still listed.
  if (starts.empty()) w.out += "no way in: every skill is delegated to by another\n\n";
  for (const auto& r : starts) {
    w.walk(r, "", "", "");
    w.out += "\n";
  }
  auto ends = leaves(g);
  if (!ends.empty()) w.out += Sprintf("ends of a chain (%d): %s\n", ends.size(), Join(ends, ", "));
  // Each loop is printed closed back onto its first name, e.g. "loop: a -> b -> a".
  for (const auto& c : Cycles(g)) w.out += Sprintf("loop: %s -> %s\n", Join(c, " -> "), c.front());
  return w.out;
}

// A name with no uses maps to null rather than an empty array. usedBy lists only names someone
// uses, unresolved targets included, in key order.
std::string GraphJSON(const Graph& g) {
  OrderedJson doc = OrderedJson::object();
  doc["names"] = list(g.Names);
  OrderedJson uses = OrderedJson::object();
  for (const auto& n : g.Names) {
    const auto& l = usesOf(g, n);
    uses[n] = l.empty() ? OrderedJson(nullptr) : list(l);
  }
  doc["uses"] = uses;
  OrderedJson usedBy = OrderedJson::object();
  for (const auto& [name, users] : g.UsedBy) usedBy[name] = list(users);
  doc["usedBy"] = usedBy;
  doc["roots"] = list(roots(g));
  doc["leaves"] = list(leaves(g));
  OrderedJson cycles = OrderedJson::array();
  for (const auto& c : Cycles(g)) cycles.push_back(list(c));
  doc["cycles"] = cycles;
  return WriteJson(doc, {2, true}) + "\n";
}

}  // namespace qiv::project::skillgraph
