#include "doctor/scan.h"

#include <cstdint>

#include "base/files.h"
#include "base/jsonscan.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "wire/wire.h"

namespace qiv::doctor {
namespace {

// Walks the tree in member order with a stack of its own: a host file nested
// thousands of levels deep costs heap, never the call stack. A path is kept
// as a chain of segments and spelled out only for the commands found.
void traverse(const Json& root, std::vector<Marker>& out) {
  struct segment {
    size_t parent;
    std::string text;  // a member name, or "[n]"
    bool key;
  };
  struct visit {
    const Json* v;
    size_t at;                   // index of the value's segment
    const std::string* matcher;  // nearest enclosing matcher text, none at the top
    const std::string* kind;     // set for a "command" member: the "type" text of its object
    bool command;
  };
  constexpr size_t kTop = SIZE_MAX;
  std::vector<segment> segs;
  std::vector<visit> stack{{&root, kTop, nullptr, nullptr, false}};
  auto pathOf = [&](size_t at) {
    std::vector<const segment*> chain;
    for (size_t i = at; i != kTop; i = segs[i].parent) chain.push_back(&segs[i]);
    std::string p;
    for (size_t i = chain.size(); i-- > 0;) {
      if (chain[i]->key && !p.empty()) p += '.';
      p += chain[i]->text;
    }
    return p;
  };
  static const std::string kNone;
  std::vector<visit> children;
  while (!stack.empty()) {
    visit cur = stack.back();
    stack.pop_back();
    const Json& v = *cur.v;
    if (cur.command) {
      if (auto mk = readMarker(v.get<std::string>())) {
        mk->at = pathOf(cur.at);
        mk->matcher = cur.matcher ? *cur.matcher : "";
        mk->kind = cur.kind ? *cur.kind : "";
        out.push_back(std::move(*mk));
      }
      continue;
    }
    children.clear();
    if (v.is_array()) {
      for (size_t i = 0; i < v.size(); i++) {
        segs.push_back({cur.at, Sprintf("[%d]", i), false});
        children.push_back({&v[i], segs.size() - 1, cur.matcher, nullptr, false});
      }
    } else if (v.is_object()) {
      const std::string* m = cur.matcher;
      if (auto it = v.find("matcher"); it != v.end() && it->is_string()) m = it->get_ptr<const std::string*>();
      const std::string* kind = &kNone;
      if (auto it = v.find("type"); it != v.end() && it->is_string()) kind = it->get_ptr<const std::string*>();
      // Json keeps members sorted by name in byte order.
      for (auto it = v.begin(); it != v.end(); ++it) {
        bool command = it.key() == "command" && it->is_string();
        segs.push_back({cur.at, it.key(), true});
        children.push_back({&*it, segs.size() - 1, m, command ? kind : nullptr, command});
      }
    }
    // Reversed, so the first child is visited first.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

// Parses the digits of s from i; false when there are none.
bool index(std::string_view s, size_t& i) {
  size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
  return i > start;
}

}  // namespace

std::optional<Marker> readMarker(std::string_view cmd) {
  auto sig = wire::ReadSignature(cmd);
  if (!sig) return std::nullopt;
  return Marker{sig->bin, sig->verb, sig->surface, sig->unit, "", "", ""};
}

bool branchMatches(std::string_view at, std::string_view branch) {
  if (!HasPrefix(at, branch)) return false;
  std::string_view rest = at.substr(branch.size());
  size_t i = 0;
  if (i >= rest.size() || rest[i] != '[') return false;
  i++;
  if (!index(rest, i) || i >= rest.size() || rest[i] != ']') return false;
  i++;
  std::string_view tail = rest.substr(i);
  if (tail == ".command") return true;
  if (!HasPrefix(tail, ".hooks[")) return false;
  size_t j = 7;
  if (!index(tail, j) || j >= tail.size() || tail[j] != ']') return false;
  return tail.substr(j + 1) == ".command";
}

ParsedConfig ScanText(const std::string& path, std::string_view text) {
  ParsedConfig pc;
  pc.path = path;
  pc.exists = true;
  text = wire::WithoutBOM(text);  // the hosts read past one
  if (TrimSpace(text).empty()) return pc;
  auto tree = ParseJson(text);
  if (!tree.ok()) {
    pc.err = Errorf("not valid JSON: %w", jsonscan::WithLineColumn(tree.error(), text));
    return pc;
  }
  pc.tree = std::move(*tree);
  traverse(*pc.tree, pc.markers);
  return pc;
}

ParsedConfig ScanFile(const std::string& path) {
  auto data = ReadFile(path);
  if (!data.ok()) {
    ParsedConfig pc;
    pc.path = path;
    if (IsNotExist(data.error())) return pc;
    pc.exists = true;
    pc.err = Errorf("cannot read: %w", data.error());
    return pc;
  }
  return ScanText(path, *data);
}

}  // namespace qiv::doctor
