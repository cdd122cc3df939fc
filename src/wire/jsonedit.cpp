/*
 * Edits JSON config text without reformatting it. The whole document is checked as strict JSON,
 * then jsonscan locates objects, members and elements as byte spans. The changes are expressed as
 * `edit`s (a span plus replacement text) that applyEdits splices in from the back. Entry points
 * walk to their target object by each key's last occurrence and use indentUnit to match the file's
 * indentation. New values are laid out by render one item per line. A caller-supplied `Mine`
 * predicate, applied to a value's raw bytes, decides which existing entries the program owns and
 * may replace or remove. All removals go through removeItems, which also takes away the separating
 * comma.
 */
#include "wire/jsonedit.h"
#include "wire/jsonedit_internal.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::wire {

namespace {
// Defined further down, beside the code they belong to.
edit appendElems(const array& arr, const std::vector<std::string>& valueTexts, int lvl, std::string_view unit);
edit appendMember(const object& obj, std::string_view key, std::string_view valueText, int lvl, std::string_view unit);
std::string indentOf(std::string_view unit, int n);
}  // namespace
namespace {

// The same text is the sentinel's message and the suffix notObjectPath strips, so both stay in
// step.
constexpr std::string_view kNotObject = "the key is not a JSON object";

// Converts sizes to int64_t for the %d byte offsets in error messages.
int64_t off(size_t n) { return static_cast<int64_t>(n); }

std::string quoteKey(std::string_view key) { return JsonQuote(key, false); }

// The index of the last member named key (the one a JSON reader keeps), or -1.
int lastMember(const object& obj, std::string_view key) {
  // Searches from the back, so with "a" at members 0 and 3 it returns 3, the duplicate a reader
  // keeps.
  for (size_t i = obj.members.size(); i-- > 0;)
    if (obj.members[i].key == key) return static_cast<int>(i);
  return -1;
}

std::string_view bytes(std::string_view src, const span& s) { return src.substr(s.start, s.end - s.start); }

// The top-level object of a whole document, after checking that the whole
// document is strict JSON: a trailing comment after the last brace would pass
// an object scan but is not a file any reader accepts.
Result<object> topObject(std::string_view src) {
  // Validates the whole text before scanning, and reports a failure at byte 0 with a line and
  // column added.
  if (Error e = jsonscan::Validate(src))
    return Errorf("cannot read the object at byte %d: %w", 0, jsonscan::WithLineColumn(e, src));
  return scanObject(src, 0);
}

// Whether the bytes [from, to) of a container are preceded and followed, up
// to its brackets, by white space holding a line break.
bool brokenAround(std::string_view src, const span& inner, size_t from, size_t to) {
  // "[\n  x\n]" gives true, since both gaps hold a line feed, while "[x]" and "[ x ]" give false.
  return src.substr(inner.start, from - inner.start).find('\n') != std::string_view::npos &&
         src.substr(to, inner.end - to).find('\n') != std::string_view::npos;
}

// Runs of consecutive indices as [first, last] pairs.
std::vector<std::pair<int, int>> runs(const std::vector<int>& indices) {
  // Expects sorted indices: {1,2,3,5} gives {1,3},{5,5}.
  std::vector<std::pair<int, int>> out;
  for (int i : indices) {
    if (!out.empty() && out.back().second + 1 == i)
      out.back().second = i;
    else
      out.push_back({i, i});
  }
  return out;
}

// The shared removal rule of members and elements: `starts` holds each item's
// first byte (a member's key quote), `ends` each value's end.
std::vector<edit> removeItems(const span& inner, const std::vector<size_t>& starts, const std::vector<size_t>& ends,
                              const std::vector<int>& indices) {
  // When every item goes, the whole inside is emptied, leaving "[]" or "{}". Otherwise each run is
  // cut separately. A run at the front cuts from its first item up to the next item's start,
  // taking the trailing comma: in [a, b, c], removing {0} cuts "a, ". A later run cuts from the
  // previous value's end, taking the leading comma: removing {1} cuts ", b". A front run never
  // reaches the last item, because that case was handled above, so `starts[last+1]` exists.
  std::vector<edit> out;
  if (indices.empty()) return out;
  if (indices.size() == starts.size()) {
    out.push_back({inner, ""});
    return out;
  }
  for (auto [first, last] : runs(indices)) {
    if (first == 0) {
      out.push_back({{starts[0], starts[static_cast<size_t>(last) + 1]}, ""});
    } else {
      out.push_back({{ends[static_cast<size_t>(first) - 1], ends[static_cast<size_t>(last)]}, ""});
    }
  }
  return out;
}

// Non-empty containers get one item per line; each line starts with `prefix` plus depth+1 units,
// and the closing bracket sits at `prefix` plus depth units. The opening bracket gets no prefix
// because it follows a key or an existing indent. Scalars and empty containers are written
// compactly. With prefix "" and unit "  ", {"a":[1]} renders as "{\n  \"a\": [\n    1\n  ]\n}".
void render(std::string& out, const OrderedJson& v, std::string_view prefix, std::string_view indent, int depth) {
  if (v.is_object() && !v.empty()) {
    out += "{";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      out += first ? "\n" : ",\n";
      first = false;
      out += prefix;
      out += indentOf(indent, depth + 1);
      out += quoteKey(it.key());
      out += ": ";
      render(out, it.value(), prefix, indent, depth + 1);
    }
    out += "\n";
    out += prefix;
    out += indentOf(indent, depth);
    out += "}";
    return;
  }
  if (v.is_array() && !v.empty()) {
    out += "[";
    bool first = true;
    for (const auto& e : v) {
      out += first ? "\n" : ",\n";
      first = false;
      out += prefix;
      out += indentOf(indent, depth + 1);
      render(out, e, prefix, indent, depth + 1);
    }
    out += "\n";
    out += prefix;
    out += indentOf(indent, depth);
    out += "]";
    return;
  }
  out += WriteJson(v, JsonStyle{-1, false});
}

// Nests from the innermost key outward: {"a","b"} with v gives {"a":{"b":v}}; an empty path
// returns v.
OrderedJson wrap(const std::vector<std::string>& path, OrderedJson v) {
  for (size_t i = path.size(); i-- > 0;) {
    OrderedJson o = OrderedJson::object();
    o[path[i]] = std::move(v);
    v = std::move(o);
  }
  return v;
}

// One level of ensureArray: edits for the object at `at`.
Error ensureStep(std::string_view src, size_t at, int lvl, const std::vector<std::string>& p, const Mine& mine,
                 const std::vector<OrderedJson>& values, std::string_view unit, std::vector<edit>& out) {
  auto o = scanObject(src, at);
  if (!o.ok()) return o.error();
  int i = lastMember(*o, p[0]);
  std::vector<std::string> rest(p.begin() + 1, p.end());
  if (i < 0) {
    // With nothing left of the path, nestedValue renders just the array of values.
    out.push_back(appendMember(*o, p[0], nestedValue(rest, values, lvl, unit), lvl, unit));
    return Error();
  }
  const auto& m = o->members[static_cast<size_t>(i)];
  if (!rest.empty()) return ensureStep(src, m.value.start, lvl + 1, rest, mine, values, unit, out);
  auto arr = scanArray(src, m.value.start);
  if (!arr.ok()) return Errorf("key %q: %w", p[0], arr.error());
  std::vector<int> gone;
  for (size_t k = 0; k < arr->elems.size(); k++)
    if (mine(bytes(src, arr->elems[k]))) gone.push_back(static_cast<int>(k));
  std::vector<std::string> texts;
  std::string prefix = indentOf(unit, lvl + 1);
  for (const auto& v : values) texts.push_back(jsonValue(v, prefix, unit));
  // The in-place case needs values to write and every element to be the program's, laid out on
  // lines of their own.
  if (!texts.empty() && !gone.empty() && gone.size() == arr->elems.size() &&
      brokenAround(src, arr->inner, arr->elems.front().start, arr->elems.back().end)) {
    // Only the program's entries, on lines of their own: they are rewritten
    // in place, so the line breaks around them (which emptying the array
    // would eat) stay and a second install finds nothing to change.
    std::string joined;
    for (size_t k = 0; k < texts.size(); k++) joined += (k ? ",\n" + prefix : "") + texts[k];
    out.push_back({{arr->elems.front().start, arr->elems.back().end}, joined});
    return Error();
  }
  // With no values this only removes, which is how an empty `values` clears out the program's
  // entries.
  auto removed = removeElems(*arr, gone);
  out.insert(out.end(), removed.begin(), removed.end());
  if (texts.empty()) return Error();
  // When every element went, the inside of the array is already cut. Appending after the old last
  // element would land inside that cut, so the values go in as if into an empty array, at the
  // closing bracket.
  if (gone.size() == arr->elems.size()) {
    array empty = *arr;
    empty.elems.clear();
    out.push_back(appendElems(empty, texts, lvl + 1, unit));
  } else {
    out.push_back(appendElems(*arr, texts, lvl + 1, unit));
  }
  return Error();
}

// One level of stripArray: edits for the object at `at`, and whether they
// leave it empty.
Error stripStep(std::string_view src, size_t at, const std::vector<std::string>& p, const Mine& mine,
                std::vector<edit>& out, bool& emptied) {
  emptied = false;
  auto o = scanObject(src, at);
  if (!o.ok()) return o.error();
  int i = lastMember(*o, p[0]);
  if (i < 0) return Error();
  const auto& m = o->members[static_cast<size_t>(i)];
  if (p.size() > 1) {
    std::vector<std::string> rest(p.begin() + 1, p.end());
    std::vector<edit> inner;
    bool innerEmptied = false;
    Error e = stripStep(src, m.value.start, rest, mine, inner, innerEmptied);
    // If the inner object survives, its own edits stand. If it emptied, they are dropped, because
    // removing the enclosing member covers those bytes.
    if (e || !innerEmptied) {
      out.insert(out.end(), inner.begin(), inner.end());
      return e;
    }
    auto removed = removeMembers(*o, {i});
    out.insert(out.end(), removed.begin(), removed.end());
    emptied = o->members.size() == 1;
    return Error();
  }
  auto arr = scanArray(src, m.value.start);
  if (!arr.ok()) return Errorf("key %q: %w", p[0], arr.error());
  std::vector<int> gone;
  for (size_t k = 0; k < arr->elems.size(); k++)
    if (mine(bytes(src, arr->elems[k]))) gone.push_back(static_cast<int>(k));
  if (gone.empty()) return Error();
  if (gone.size() < arr->elems.size()) {
    auto removed = removeElems(*arr, gone);
    out.insert(out.end(), removed.begin(), removed.end());
    return Error();
  }
  auto removed = removeMembers(*o, {i});
  out.insert(out.end(), removed.begin(), removed.end());
  emptied = o->members.size() == 1;
  return Error();
}

}  // namespace

// Allocated once and never destroyed, so the reference stays valid for the life of the process,
// and errors can be compared against this one object.
const Error& errNotObject() {
  static const Error* err = new Error(Error::Sentinel(std::string(kNotObject)));
  return *err;
}

namespace {

// "<dotted path>: the key is not a JSON object", unwrapping to errNotObject.
Error notObjectError(const std::string& path) {
  // Wraps the sentinel so callers can test for it, while the message carries the path.
  return Error::Wrap(path + ": " + std::string(kNotObject), errNotObject());
}

}  // namespace

// Walks the cause chain for an error whose cause is the sentinel. The dotted path is then
// recovered by cutting the suffix: "a.b: the key is not a JSON object" gives "a.b". It returns
// nullopt when no link matches.
std::optional<std::string> notObjectPath(const Error& err) {
  for (Error e = err; e; e = e.cause()) {
    if (Is(e.cause(), errNotObject()) && e.cause().message() == kNotObject) {
      std::string_view msg = e.message();
      std::string suffix = ": " + std::string(kNotObject);
      if (HasSuffix(msg, suffix)) return std::string(msg.substr(0, msg.size() - suffix.size()));
    }
  }
  return std::nullopt;
}

// Leading white space is skipped. An unrecognised start reports ValueSpan's own error if it has
// one, and a generic one otherwise. Messages cite `at`, the offset the caller passed.
Result<object> scanObject(std::string_view src, size_t at) {
  size_t p = jsonscan::SkipSpace(src, at);
  auto kind = jsonscan::KindAt(src, p);
  if (!kind) {
    auto v = jsonscan::ValueSpan(src, p);
    Error e = v.ok() ? Errorf("invalid JSON at byte %d: unexpected character", off(p)) : v.error();
    return Errorf("cannot read the object at byte %d: %w", off(at), e);
  }
  if (*kind != jsonscan::Kind::Object) return Errorf("byte %d does not start a JSON object", off(at));
  auto o = jsonscan::ScanObject(src, p);
  if (!o.ok()) return Errorf("cannot read the object at byte %d: %w", off(at), o.error());
  return o;
}

// Same steps as scanObject, for arrays.
Result<array> scanArray(std::string_view src, size_t at) {
  size_t p = jsonscan::SkipSpace(src, at);
  auto kind = jsonscan::KindAt(src, p);
  if (!kind) {
    auto v = jsonscan::ValueSpan(src, p);
    Error e = v.ok() ? Errorf("invalid JSON at byte %d: unexpected character", off(p)) : v.error();
    return Errorf("cannot read the array at byte %d: %w", off(at), e);
  }
  if (*kind != jsonscan::Kind::Array) return Errorf("byte %d does not start a JSON array", off(at));
  auto a = jsonscan::ScanArray(src, p);
  if (!a.ok()) return Errorf("cannot read the array at byte %d: %w", off(at), a.error());
  return a;
}

namespace {

// `unit` repeated n times (nothing for n <= 0).
std::string indentOf(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += unit;
  return out;
}

}  // namespace

// Only lines whose leading blanks are followed by content count. Runs of spaces feed one gcd and
// runs of tabs another; mixed runs count only toward the shortest. Indents of 4 and 6 spaces give
// "  ". If both kinds occur, the shortest run is used; with no indented line the unit is two
// spaces.
std::string indentUnit(std::string_view src) {
  size_t spaceGcd = 0, tabGcd = 0;
  std::string_view shortest;
  bool any = false;
  size_t pos = 0;
  // Using `<=` with pos moved to size()+1 at the end lets a last line without a line feed be
  // examined once.
  while (pos <= src.size()) {
    size_t nl = src.find('\n', pos);
    std::string_view line = src.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? src.size() + 1 : nl + 1;
    size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) n++;
    // Skips unindented lines, lines of blanks only, and lines whose blanks end in "\r".
    if (n == 0 || n == line.size() || line[n] == '\r') continue;
    std::string_view run = line.substr(0, n);
    bool spaces = run.find('\t') == std::string_view::npos;
    bool tabs = run.find(' ') == std::string_view::npos;
    if (spaces)
      spaceGcd = std::gcd(spaceGcd, n);
    else if (tabs)
      tabGcd = std::gcd(tabGcd, n);
    if (!any || run.size() < shortest.size()) shortest = run;
    any = true;
  }
  if (spaceGcd > 0 && tabGcd == 0) return std::string(spaceGcd, ' ');
  if (tabGcd > 0 && spaceGcd == 0) return std::string(tabGcd, '\t');
  if (any) return std::string(shortest);
  return "  ";
}

// `prefix` is the indentation the value's inner lines start from.
std::string jsonValue(const OrderedJson& v, std::string_view prefix, std::string_view indent) {
  std::string out;
  render(out, v, prefix, indent, 0);
  return out;
}

// The wrapped value is indented as if it sat at level `lvl`.
std::string nestedObject(const std::vector<std::string>& path, const OrderedJson& v, int lvl, std::string_view unit) {
  return jsonValue(wrap(path, v), indentOf(unit, lvl), unit);
}

// Puts the values into one array and wraps it in the path.
std::string nestedValue(const std::vector<std::string>& path, const std::vector<OrderedJson>& values, int lvl,
                        std::string_view unit) {
  OrderedJson list = OrderedJson::array();
  for (const auto& v : values) list.push_back(v);
  return nestedObject(path, list, lvl, unit);
}

namespace {

// Adds `key: valueText` as the object's last member at indentation level lvl.
edit appendMember(const object& obj, std::string_view key, std::string_view valueText, int lvl, std::string_view unit) {
  std::string member = indentOf(unit, lvl) + quoteKey(key) + ": " + std::string(valueText);
  if (!obj.members.empty()) {
    size_t at = obj.members.back().value.end;
    return {{at, at}, ",\n" + member};
  }
  size_t at = obj.inner.end;
  return {{at, at}, "\n" + member + "\n" + indentOf(unit, lvl - 1)};
}

// Adds the texts (not empty) as the array's last elements at level lvl.
edit appendElems(const array& arr, const std::vector<std::string>& valueTexts, int lvl, std::string_view unit) {
  std::string sep = ",\n" + indentOf(unit, lvl);
  std::string joined;
  for (size_t i = 0; i < valueTexts.size(); i++) {
    if (i > 0) joined += sep;
    joined += valueTexts[i];
  }
  if (!arr.elems.empty()) {
    size_t at = arr.elems.back().end;
    return {{at, at}, sep + joined};
  }
  size_t at = arr.inner.end;
  return {{at, at}, "\n" + indentOf(unit, lvl) + joined + "\n" + indentOf(unit, lvl - 1)};
}

}  // namespace

// A member's span starts at its key quote, so removal takes the key, colon and value together.
std::vector<edit> removeMembers(const object& obj, const std::vector<int>& indices) {
  std::vector<size_t> starts, ends;
  for (const auto& m : obj.members) {
    starts.push_back(m.keyStart);
    ends.push_back(m.value.end);
  }
  return removeItems(obj.inner, starts, ends, indices);
}

std::vector<edit> removeElems(const array& arr, const std::vector<int>& indices) {
  std::vector<size_t> starts, ends;
  for (const auto& e : arr.elems) {
    starts.push_back(e.start);
    ends.push_back(e.end);
  }
  return removeItems(arr.inner, starts, ends, indices);
}

// Applied in descending start order, so splicing one edit never moves the offsets of those still
// to come. At equal starts the longer span goes first, and the stable sort keeps the given order
// for identical spans. Edits must not overlap beyond shared endpoints.
std::string applyEdits(std::string_view src, std::vector<edit> edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const edit& a, const edit& b) {
    if (a.at.start != b.at.start) return a.at.start > b.at.start;
    return a.at.end > b.at.end;
  });
  std::string out(src);
  for (const auto& e : edits) out.replace(e.at.start, e.at.end - e.at.start, e.text);
  return out;
}

// The search starts at level 1, the indentation of the top object's members.
Result<std::string> ensureArray(std::string_view src, const std::vector<std::string>& path, const Mine& mine,
                                const std::vector<OrderedJson>& values) {
  if (path.empty()) return Error("an empty path names nothing");
  auto top = topObject(src);
  if (!top.ok()) return top.error();
  std::string unit = indentUnit(src);
  std::vector<edit> edits;
  if (Error e = ensureStep(src, 0, 1, path, mine, values, unit, edits)) return e;
  return applyEdits(src, std::move(edits));
}

// A top object left empty stays as "{}"; whether it emptied is not used here.
Result<std::string> stripArray(std::string_view src, const std::vector<std::string>& path, const Mine& mine) {
  if (path.empty()) return Error("an empty path names nothing");
  auto top = topObject(src);
  if (!top.ok()) return top.error();
  std::vector<edit> edits;
  bool emptied = false;
  if (Error e = stripStep(src, 0, path, mine, edits, emptied)) return e;
  return applyEdits(src, std::move(edits));
}

// An absent key is appended. A present key whose value `mine` rejects is left alone, with
// `changed` false. An owned value is rewritten in place when it is the only member on its own
// line; otherwise it is removed and re-appended last. `changed` compares the resulting text, so
// rewriting an identical value reports no change.
Result<Edited> ensureMember(std::string_view src, std::string_view key, const OrderedJson& value, const Mine& mine) {
  auto o = topObject(src);
  if (!o.ok()) return o.error();
  std::string unit = indentUnit(src);
  int i = lastMember(*o, key);
  std::vector<edit> edits;
  object target = *o;
  if (i >= 0) {
    const auto& m = o->members[static_cast<size_t>(i)];
    if (!mine(bytes(src, m.value))) return Edited{std::string(src), false};
    if (o->members.size() == 1 && brokenAround(src, o->inner, m.keyStart, m.value.end)) {
      // The only member, on a line of its own: rewritten in place (see ensureStep).
      std::string out =
          applyEdits(src, {{{m.keyStart, m.value.end}, quoteKey(key) + ": " + jsonValue(value, unit, unit)}});
      bool changed = out != src;
      return Edited{std::move(out), changed};
    }
    edits = removeMembers(*o, {i});
    // With the only member cut, the object is treated as empty, so the new member goes at the
    // brace instead of after the deleted value.
    if (o->members.size() == 1) target.members.clear();
  }
  edits.push_back(appendMember(target, key, jsonValue(value, unit, unit), 1, unit));
  std::string out = applyEdits(src, std::move(edits));
  bool changed = out != src;
  return Edited{std::move(out), changed};
}

// Text comes back unchanged when the key is absent or its value is not the program's.
Result<std::string> stripMember(std::string_view src, std::string_view key, const Mine& mine) {
  auto o = topObject(src);
  if (!o.ok()) return o.error();
  int i = lastMember(*o, key);
  if (i < 0 || !mine(bytes(src, o->members[static_cast<size_t>(i)].value))) return std::string(src);
  return applyEdits(src, removeMembers(*o, {i}));
}

// Records, for each object visited, the object and the index of the path key in it, or -1. It
// stops at the first missing key, so a shorter result or a last index of -1 means the path is
// absent. A present intermediate value that is not an object fails with the path walked so far:
// for a.b.c with "a": 5 the path is "a".
Result<std::vector<nestedStep>> walkPath(std::string_view src, const std::vector<std::string>& path) {
  if (path.empty()) return Error("an empty path names nothing");
  auto top = topObject(src);
  if (!top.ok()) return top.error();
  std::vector<nestedStep> steps;
  object cur = std::move(*top);
  for (size_t k = 0; k < path.size(); k++) {
    int i = lastMember(cur, path[k]);
    steps.push_back({cur, i});
    if (i < 0 || k + 1 == path.size()) break;
    size_t at = cur.members[static_cast<size_t>(i)].value.start;
    if (at >= src.size() || src[at] != '{') {
      std::vector<std::string> walked(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(k) + 1);
      return notObjectError(Join(walked, "."));
    }
    auto next = scanObject(src, at);
    if (!next.ok()) return next.error();
    cur = std::move(*next);
  }
  return steps;
}

// Gives the value's raw text, or nullopt when any key on the path is missing.
Result<std::optional<std::string>> lookupNestedMember(std::string_view src, const std::vector<std::string>& path) {
  auto steps = walkPath(src, path);
  if (!steps.ok()) return steps.error();
  if (steps->size() < path.size() || steps->back().idx < 0) return std::optional<std::string>();
  const auto& last = steps->back();
  return std::optional<std::string>(std::string(bytes(src, last.obj.members[static_cast<size_t>(last.idx)].value)));
}

// An existing value is never overwritten. Otherwise the last step names the missing key path[n-1],
// which is appended with the rest of the path nested inside. For x.y.z with only "x" present, n is
// 2 and "y": {"z": value} goes into x at level 2.
Result<Edited> ensureNestedMember(std::string_view src, const std::vector<std::string>& path,
                                  const OrderedJson& value) {
  auto steps = walkPath(src, path);
  if (!steps.ok()) return steps.error();
  if (steps->size() == path.size() && steps->back().idx >= 0) return Edited{std::string(src), false};
  size_t n = steps->size();
  std::string unit = indentUnit(src);
  std::vector<std::string> rest(path.begin() + static_cast<std::ptrdiff_t>(n), path.end());
  std::string text = nestedObject(rest, value, static_cast<int>(n), unit);
  edit e = appendMember(steps->back().obj, path[n - 1], text, static_cast<int>(n), unit);
  return Edited{applyEdits(src, {e}), true};
}

// Climbs while the object would be left empty, and removes the highest member holding nothing
// else. For {"a":{"b":{"c":1}},"d":2} with path a.b.c it removes "a". It stops at the top object,
// whose member is removed even when it is the only one.
Result<Edited> stripNestedMember(std::string_view src, const std::vector<std::string>& path) {
  auto steps = walkPath(src, path);
  if (!steps.ok()) return steps.error();
  if (steps->size() < path.size() || steps->back().idx < 0) return Edited{std::string(src), false};
  size_t k = steps->size() - 1;
  while (k > 0 && (*steps)[k].obj.members.size() == 1) k--;
  const auto& step = (*steps)[k];
  return Edited{applyEdits(src, removeMembers(step.obj, {step.idx})), true};
}

}  // namespace qiv::wire
