// Fuzzes the .env rewriter. Input: the first line holds KEY=VALUE arguments
// separated by '|', the rest is the file's content.
//
// Beyond not crashing, every run checks the rewriter's promise with an
// independent reading of the file (RE2 for the assignment pattern, its own
// quote scan): lines that are not assignments of a given key keep their
// bytes and their order, each rewritten assignment keeps its prefix and
// carries the new value and its comment, the missing keys are appended in
// order, and a second run on the output changes nothing.
#include <re2/re2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "project/envfile.h"

namespace {

using qiv::project::EnvOutcome;
using qiv::project::KeyResult;
using qiv::project::Pair;

[[noreturn]] void fail(const char* what, std::string_view content, size_t at) {
  std::fprintf(stderr, "property broken: %s (output offset %zu)\n", what, at);
  std::fwrite(content.data(), 1, content.size(), stderr);
  std::abort();
}

std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  // Line feed, carriage return and line feed, or a lone carriage return.
  for (size_t start = 0; start < s.size();) {
    size_t end = start;
    while (end < s.size() && s[end] != '\n' && s[end] != '\r') end++;
    if (end < s.size()) end += s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n' ? 2 : 1;
    lines.push_back(s.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string_view body(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

const RE2& assignment() {
  static const RE2* re = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    return new RE2(R"(^(\s*(?:export\s+)?([A-Za-z_][A-Za-z0-9_]*)\s*=[ \t]*))", o);
  }();
  return *re;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

// Where the first unescaped q sits in s from `from` on, or npos.
size_t closeAt(std::string_view s, size_t from, char q) {
  for (size_t i = from; i < s.size(); i++) {
    if (q == '"' && s[i] == '\\') {
      i++;
    } else if (s[i] == q) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The text after a closing quote, kept only when it is a comment.
std::string_view commentAfter(std::string_view after) {
  size_t k = 0;
  while (k < after.size() && isBlank(after[k])) k++;
  return k < after.size() && after[k] == '#' ? after : std::string_view();
}

// The value and comment of a one-line rest.
std::pair<std::string_view, std::string_view> valueAndComment(std::string_view rest) {
  if (!rest.empty() && isQuote(rest[0])) {
    size_t c = closeAt(rest, 1, rest[0]);
    if (c == std::string_view::npos) return {rest, {}};
    return {rest.substr(0, c + 1), commentAfter(rest.substr(c + 1))};
  }
  for (size_t i = 1; i < rest.size(); i++) {
    if (rest[i] == '#' && isBlank(rest[i - 1])) {
      size_t b = i;
      while (b > 0 && isBlank(rest[b - 1])) b--;
      return {rest.substr(0, b), rest.substr(b)};
    }
  }
  return {rest, {}};
}

void checkRewrite(std::string_view content, const std::vector<Pair>& pairs) {
  std::vector<KeyResult> results;
  std::string out = qiv::project::Set(content, pairs, &results);
  if (results.size() != pairs.size()) fail("one result per pair", out, 0);

  std::vector<int> seen(pairs.size(), 0), changed(pairs.size(), 0);
  std::vector<std::string_view> lines = splitLines(content);
  size_t pos = 0;
  auto expect = [&](std::string_view text, const char* what) {
    if (out.compare(pos, text.size(), text) != 0) fail(what, out, pos);
    pos += text.size();
  };
  for (size_t i = 0; i < lines.size();) {
    std::string_view b = body(lines[i]);
    re2::StringPiece prefix, key;
    if (!RE2::PartialMatch(re2::StringPiece(b.data(), b.size()), assignment(), &prefix, &key)) {
      expect(lines[i++], "a line that assigns nothing keeps its bytes");
      continue;
    }
    std::string_view rest = b.substr(prefix.size());
    size_t end = i, close = std::string_view::npos;
    if (!rest.empty() && isQuote(rest[0]) && closeAt(rest, 1, rest[0]) == std::string_view::npos) {
      for (size_t j = i + 1; j < lines.size() && end == i; j++) {
        close = closeAt(body(lines[j]), 0, rest[0]);
        if (close != std::string_view::npos) end = j;
      }
    }
    size_t k = 0;
    while (k < pairs.size() && pairs[k].Key != std::string_view(key.data(), key.size())) k++;
    if (k == pairs.size()) {
      for (size_t j = i; j <= end; j++) expect(lines[j], "another key's assignment keeps its bytes");
      i = end + 1;
      continue;
    }
    seen[k] = 1;
    std::string_view last = lines[end];
    std::string_view ending = last.substr(body(last).size());
    std::string_view comment;
    if (end > i) {
      comment = commentAfter(body(last).substr(close + 1));
    } else {
      auto [value, c] = valueAndComment(rest);
      if (value == pairs[k].Value) {
        expect(lines[i], "an assignment that already holds the value is left alone");
        i = end + 1;
        continue;
      }
      comment = c;
    }
    changed[k] = 1;
    std::string kept(comment);
    const std::string& v = pairs[k].Value;
    if (!kept.empty() && !isBlank(kept[0]) && (v.empty() || !isQuote(v[0]))) kept = " " + kept;
    std::string line = std::string(prefix.data(), prefix.size()) + v + kept + std::string(ending);
    expect(line, "a rewritten assignment is prefix, value, comment and ending");
    i = end + 1;
  }

  std::string eol = content.find("\r\n") != std::string_view::npos ? "\r\n"
                    : content.find('\r') != std::string_view::npos && content.find('\n') == std::string_view::npos
                        ? "\r"
                        : "\n";
  std::string tail;
  for (size_t k = 0; k < pairs.size(); k++) {
    EnvOutcome want = !seen[k] ? EnvOutcome::kAdded : changed[k] ? EnvOutcome::kChanged : EnvOutcome::kUnchanged;
    if (results[k].Key != pairs[k].Key || results[k].Outcome != want) fail("each result tells what happened", out, 0);
    if (want != EnvOutcome::kAdded) continue;
    if (tail.empty() && pos > 0 && out[pos - 1] != '\n' && !(eol == "\r" && out[pos - 1] == '\r')) tail += eol;
    tail += pairs[k].Key + "=" + pairs[k].Value + eol;
  }
  if (out.compare(pos, std::string::npos, tail) != 0) fail("only the missing keys are appended, in order", out, pos);

  // Running it again on its own output changes nothing, unless the value's
  // own shape reads back differently next to a kept comment (an empty value
  // or one ending in a blank before " # ...").
  bool stable = true;
  for (const Pair& p : pairs) stable = stable && !p.Value.empty() && !isBlank(p.Value.back());
  // A key the output no longer assigns was swallowed by a quote the file
  // left open; the command refuses to write such an output.
  if (stable && qiv::project::Unassigned(out, pairs).empty()) {
    std::vector<KeyResult> again;
    if (qiv::project::Set(out, pairs, &again) != out) fail("a second run rewrites nothing", out, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view head = nl == std::string_view::npos ? in : in.substr(0, nl);
  std::string_view content = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

  std::vector<std::string> args;
  for (size_t start = 0; start <= head.size();) {
    size_t bar = head.find('|', start);
    if (bar == std::string_view::npos) bar = head.size();
    if (bar > start) args.emplace_back(head.substr(start, bar - start));
    start = bar + 1;
    if (args.size() > 16) break;
  }

  // Unvalidated pairs must not crash the rewriter either.
  std::vector<Pair> raw;
  for (const std::string& a : args) {
    size_t eq = a.find('=');
    raw.push_back({a.substr(0, eq), eq == std::string::npos ? "" : a.substr(eq + 1)});
  }
  std::vector<KeyResult> ignored;
  (void)qiv::project::Set(content, raw, &ignored);
  (void)qiv::project::SplitComment(content);
  (void)qiv::project::ReadsBack(head);

  auto pairs = qiv::project::ParsePairs(args);
  if (pairs.ok()) checkRewrite(content, *pairs);
  return 0;
}
