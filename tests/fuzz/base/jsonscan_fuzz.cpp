// The raw JSON scanner reads other programs' credential, state and settings
// files: it must never crash, what it accepts must compact and indent to
// equivalent text, and it must accept exactly what the value-tree reader
// accepts. The tree reader in turn is held against the reference parser:
// wherever that one accepts, the trees agree; where only ours accepts, the
// text holds a lone surrogate escape or a number beyond the double range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/jsonscan.h"
#include "base/text.h"

using namespace qiv;

namespace {

bool hasLoneSurrogateEscape(const std::string& t) {
  for (size_t i = 0; i + 2 < t.size(); i++)
    if (t[i] == '\\' && t[i + 1] == 'u' && (t[i + 2] == 'd' || t[i + 2] == 'D')) return true;
  return false;
}

bool hasNonFinite(const Json& root) {
  std::vector<const Json*> todo{&root};
  while (!todo.empty()) {
    const Json* v = todo.back();
    todo.pop_back();
    if (v->is_number_float() && !std::isfinite(v->get<double>())) return true;
    if (v->is_structured())
      for (const auto& e : *v) todo.push_back(&e);
  }
  return false;
}

std::string replaceInvalidUTF8(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    Rune r = DecodeRune(text, i);
    if (r.cp == kRuneError && r.width == 1)
      AppendRune(out, kRuneError);
    else
      out.append(text, i, r.width);
    i += r.width;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Error bad = jsonscan::Validate(text);
  auto members = jsonscan::Members(text);
  (void)jsonscan::String(text);
  (void)jsonscan::Integer(text);
  (void)jsonscan::IsNull(text);
  if (bad && !jsonscan::ErrorOffset(bad)) std::abort();  // every refusal names its byte

  // The scanner (at the tree reader's unbounded depth) and the tree reader
  // accept the same set.
  Error unbounded = jsonscan::Validate(text, SIZE_MAX);
  auto tree = ParseJson(text);
  if (tree.ok() == static_cast<bool>(unbounded)) std::abort();
  if (!bad && unbounded) std::abort();

  // Against the reference parser (fed the same U+FFFD replacement). Its
  // comparison recurses, so only texts too small to nest far are compared,
  // and it takes a NUL byte for the end of input, so texts holding one
  // (never JSON) are left out.
  Json ref = Json::parse(replaceInvalidUTF8(text), nullptr, false);
  if (size > 8192 || text.find('\0') != std::string::npos) {
  } else if (!ref.is_discarded()) {
    if (!tree.ok() || !(*tree == ref)) std::abort();
  } else if (ref.is_discarded() && tree.ok()) {
    if (!hasLoneSurrogateEscape(text) && !hasNonFinite(*tree)) std::abort();
  }

  if (bad) {
    if (members.ok()) std::abort();  // Members accepted what Validate refused
    return 0;
  }
  auto span = jsonscan::ValueSpan(text, 0);
  if (!span.ok() || jsonscan::SkipSpace(text, span->end) != text.size()) std::abort();
  if (auto kind = jsonscan::KindAt(text, span->start); !kind) std::abort();
  auto compact = jsonscan::Compact(text, false);
  auto escaped = jsonscan::Compact(text, true);
  if (!compact.ok() || !escaped.ok()) std::abort();
  if (jsonscan::Validate(*compact) || jsonscan::Validate(*escaped)) std::abort();
  std::string indented = jsonscan::Indent(*compact, "  ");
  auto again = jsonscan::Compact(indented, false);
  if (!again.ok() || *again != *compact) std::abort();
  if (members.ok()) {
    auto obj = jsonscan::ScanObject(text, 0);
    if (!obj.ok() || obj->members.size() != members->size()) std::abort();
    for (size_t i = 0; i < members->size(); i++) {
      const auto& m = (*members)[i];
      const auto& s = obj->members[i];
      if (jsonscan::Validate(m.raw) || s.key != m.name ||
          text.substr(s.value.start, s.value.end - s.value.start) != m.raw)
        std::abort();
    }
  }
  if (jsonscan::KindAt(text, span->start) == jsonscan::Kind::Array && tree.ok()) {
    auto arr = jsonscan::ScanArray(text, 0);
    if (!arr.ok() || arr->elems.size() != tree->size()) std::abort();
  }
  return 0;
}
