#include "project/skillmeta.h"

#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::project::skillmeta {
namespace {

// A line longer than this is not front matter anyone wrote by hand.
constexpr size_t kMaxLine = 64 * 1024;

std::string_view trimQuotes(std::string_view s) {
  auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!s.empty() && quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && quote(s.back())) s.remove_suffix(1);
  return s;
}

// An inline list "[a, 'b', \"c\"]" as its bare entries. Errors: "must be an
// inline list like [qiv-a, qiv-b], got %q", "empty entry in list %q".
Result<std::vector<std::string>> parseInlineList(std::string_view value) {
  if (value.size() < 2 || value.front() != '[' || value.back() != ']')
    return Errorf("must be an inline list like [qiv-a, qiv-b], got %q", value);
  std::string_view inner = TrimSpace(value.substr(1, value.size() - 2));
  std::vector<std::string> out;
  if (inner.empty()) return out;
  for (std::string_view part : Split(inner, ",")) {
    std::string_view entry = trimQuotes(TrimSpace(part));
    if (entry.empty()) return Errorf("empty entry in list %q", value);
    out.emplace_back(entry);
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> ParseFrontMatter(std::string_view text, const std::string& file) {
  bool open = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view raw = text.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (raw.size() > kMaxLine) return Errorf("skillmeta: read %s: %w", file, Error("a line is longer than 64 KiB"));
    std::string_view line = TrimSpace(raw);
    if (!open) {
      if (line.empty()) continue;
      if (line != "---") return std::vector<std::string>{};
      open = true;
      continue;
    }
    if (line == "---") return std::vector<std::string>{};
    if (HasPrefix(line, "uses:")) {
      auto list = parseInlineList(TrimSpace(line.substr(5)));
      if (!list.ok()) return Errorf("skillmeta: %s: uses: %w", file, list.error());
      return list;
    }
  }
  if (open) return Errorf("skillmeta: %s: frontmatter opened with --- but was never closed", file);
  return std::vector<std::string>{};
}

Result<std::vector<std::string>> Read(const std::string& skillDir) {
  std::string file = JoinPath(skillDir, "SKILL.md");
  auto text = ReadFile(file);
  if (!text.ok()) {
    // An open failure names the file once; a failure while reading says so.
    if (HasPrefix(text.error().message(), "read ")) return Errorf("skillmeta: read %s: %w", file, text.error());
    return Errorf("skillmeta: open %s: %w", file, text.error());
  }
  return ParseFrontMatter(*text, file);
}

}  // namespace qiv::project::skillmeta
