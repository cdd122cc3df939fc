/*
 * Formats, builds and summarises compiler findings, and parses the two check levels. Each
 * Diagnostic keeps its level as text, so Blocking compares against the string "basic" rather than
 * the enum.
 */
#include "diagram/diagnostic.h"

#include <algorithm>

#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::diagram {

// Every level other than showcase reads as "basic".
std::string LevelText(Level l) { return l == Level::showcase ? "showcase" : "basic"; }

Result<Level> ParseLevel(std::string_view text) {
  if (text == "basic") return Level::basic;
  if (text == "showcase") return Level::showcase;
  // Matching is exact and case-sensitive, so "Basic" is rejected.
  return Errorf("unknown level %q (basic or showcase)", text);
}

std::string Diagnostic::header() const {
  std::string h = Sprintf("%s [%s] %s: %s", Code, Level, Subject, Message);
  if (!Evidence.empty()) h += " (" + Evidence + ")";
  return h;
}

std::string Diagnostic::String() const {
  std::string s = header();
  for (const std::string& f : Fix) s += "\n  fix: " + f;
  return s;
}

Diagnostic basic(std::string code, std::string subject, std::string message) {
  return Diagnostic{std::move(code), "basic", std::move(subject), std::move(message), {}, {}};
}

Diagnostic showcase(std::string code, std::string subject, std::string message) {
  return Diagnostic{std::move(code), "showcase", std::move(subject), std::move(message), {}, {}};
}

Diagnostic with(Diagnostic d, std::string evidence, std::vector<std::string> fixes) {
  d.Evidence = std::move(evidence);
  d.Fix = std::move(fixes);
  return d;
}

bool Blocking(const Diagnostics& ds) {
  return std::any_of(ds.begin(), ds.end(), [](const Diagnostic& d) { return d.Level == "basic"; });
}

bool OutputFault(const Diagnostics& ds) {
  return std::any_of(ds.begin(), ds.end(), [](const Diagnostic& d) { return HasPrefix(d.Code, "output/"); });
}

// Codes are tallied by linear search in order of first appearance; e.g. codes a, b, a give a's
// full text, b's full text, a's header, then "by code: a 2 · b 1".
std::string String(const Diagnostics& ds) {
  if (ds.empty()) return "";
  std::vector<std::string> codes;  // in order of first appearance
  std::vector<int> counts;
  std::vector<std::string> items;
  for (const Diagnostic& d : ds) {
    auto it = std::find(codes.begin(), codes.end(), d.Code);
    if (it == codes.end()) {
      codes.push_back(d.Code);
      counts.push_back(1);
      items.push_back(d.String());
    } else {
      // The iterator's offset into codes indexes the matching count.
      counts[static_cast<size_t>(it - codes.begin())]++;
      items.push_back(d.header());
    }
  }
  std::vector<std::string> tally;
  for (size_t i = 0; i < codes.size(); i++) tally.push_back(Sprintf("%s %d", codes[i], counts[i]));
  items.push_back("by code: " + Join(tally, " \u00b7 "));
  return Join(items, "\n");
}

}  // namespace qiv::diagram
