#include "doctor/scan.h"

#include "base/files.h"
#include "base/jsonscan.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "home/layout.h"
#include "wire/wire.h"

namespace qiv::doctor {
namespace {

bool isLauncherName(std::string word) {
  while (word.size() > 1 && word.back() == '/') word.pop_back();
  size_t slash = word.rfind('/');
  std::string last = slash == std::string::npos ? word : word.substr(slash + 1);
  std::string name = home::kLauncherName;
  return last == name || last == name + ".exe";
}

void traverse(const Json& v, const std::string& path, const std::string& matcher, std::vector<Marker>& out) {
  if (v.is_array()) {
    for (size_t i = 0; i < v.size(); i++) traverse(v[i], Sprintf("%s[%d]", path, i), matcher, out);
    return;
  }
  if (!v.is_object()) return;
  std::string m = matcher;
  if (auto it = v.find("matcher"); it != v.end() && it->is_string()) m = it->get<std::string>();
  std::string kind;
  if (auto it = v.find("type"); it != v.end() && it->is_string()) kind = it->get<std::string>();
  // Json keeps members sorted by name in byte order.
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string child = path.empty() ? it.key() : path + "." + it.key();
    if (it.key() == "command" && it->is_string()) {
      if (auto mk = readMarker(it->get<std::string>())) {
        mk->at = child;
        mk->matcher = m;
        mk->kind = kind;
        out.push_back(std::move(*mk));
      }
      continue;
    }
    traverse(*it, child, m, out);
  }
}

// Parses the digits of s from i; false when there are none.
bool index(std::string_view s, size_t& i) {
  size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
  return i > start;
}

}  // namespace

std::vector<std::string> tokens(std::string_view cmd) {
  std::vector<std::string> out;
  std::string cur;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < cmd.size(); i++) {
    char c = cmd[i];
    if (quoted) {
      if (c == '\'')
        quoted = false;
      else
        cur += c;
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inWord) out.push_back(cur);
      cur.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      quoted = true;
    } else if (c == '\\' && i + 1 < cmd.size()) {
      cur += cmd[++i];
    } else {
      cur += c;
    }
  }
  if (inWord) out.push_back(cur);
  return out;
}

std::optional<Marker> readMarker(std::string_view cmd) {
  auto w = tokens(cmd);
  if (w.size() < 3 || !isLauncherName(w[0])) return std::nullopt;
  if (w[1] == "hook" && w[2] == "run" && w.size() >= 5) return Marker{w[0], "hook run", w[3], w[4], "", "", ""};
  if (w[1] == "statusline") return Marker{w[0], "statusline", w[2], "", "", "", ""};
  return std::nullopt;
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
  traverse(*tree, "", "", pc.markers);
  pc.tree = std::move(*tree);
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
