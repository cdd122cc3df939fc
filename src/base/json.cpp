#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/jsonscan.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view t, size_t pos) {
  while (pos < t.size() && isSpace(t[pos])) pos++;
  return pos;
}

// A number literal (already checked) as the tree holds it: an integer when it
// has no fraction or exponent and fits, else a double. A double beyond the
// range stays a number (infinity), as the text says it is one.
template <class J>
J number(std::string_view lit) {
  bool integral = lit.find_first_of(".eE") == std::string_view::npos;
  if (integral) {
    int64_t i = 0;
    auto r = std::from_chars(lit.data(), lit.data() + lit.size(), i);
    if (r.ec == std::errc() && r.ptr == lit.data() + lit.size()) return J(i);
    uint64_t u = 0;
    r = std::from_chars(lit.data(), lit.data() + lit.size(), u);
    if (r.ec == std::errc() && r.ptr == lit.data() + lit.size()) return J(u);
  }
  std::string owned(lit);
  return J(std::strtod(owned.c_str(), nullptr));
}

// Builds the tree of a text that jsonscan has accepted, with an explicit
// stack: nesting depth costs heap, never the call stack.
template <class J>
J build(std::string_view t) {
  J root;
  std::vector<J*> open;  // the containers being filled, innermost last
  std::string key;
  auto place = [&](J v) -> J* {
    if (open.empty()) {
      root = std::move(v);
      return &root;
    }
    J* top = open.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    J& slot = (*top)[key];  // a repeated name keeps its first place and takes the last value
    slot = std::move(v);
    return &slot;
  };
  auto readString = [&](size_t& pos) {
    auto span = jsonscan::ValueSpan(t, pos);
    pos = span->end;
    return jsonscan::String(t.substr(span->start, span->end - span->start)).value_or("");
  };
  enum { kValue, kKey, kAfter } state = kValue;
  size_t pos = 0;
  while (true) {
    pos = skipSpace(t, pos);
    if (state == kKey) {
      key = readString(pos);
      pos = skipSpace(t, pos) + 1;  // the colon
      state = kValue;
      continue;
    }
    if (state == kAfter) {
      if (open.empty()) return root;
      char c = t[pos++];
      if (c == ',')
        state = open.back()->is_object() ? kKey : kValue;
      else
        open.pop_back();  // '}' or ']'
      continue;
    }
    char c = t[pos];
    if (c == '{' || c == '[') {
      J* made = place(c == '{' ? J::object() : J::array());
      pos = skipSpace(t, pos + 1);
      if (t[pos] == '}' || t[pos] == ']') {
        pos++;
        state = kAfter;
      } else {
        open.push_back(made);
        state = c == '{' ? kKey : kValue;
      }
      continue;
    }
    if (c == '"') {
      place(J(readString(pos)));
    } else if (c == 't' || c == 'f' || c == 'n') {
      place(c == 'n' ? J(nullptr) : J(c == 't'));
      pos += c == 'f' ? 5 : 4;
    } else {
      auto span = jsonscan::ValueSpan(t, pos);
      place(number<J>(t.substr(span->start, span->end - span->start)));
      pos = span->end;
    }
    state = kAfter;
  }
}

template <class J>
Result<J> parseImpl(std::string_view text) {
  // The strict scanner decides what is JSON; the tree is built only from
  // text it accepted, so both readers accept exactly the same set. Depth is
  // not bounded here: the tree is built, walked, written and freed without
  // recursion, and a hook payload must never go unread for its nesting.
  if (Error e = jsonscan::Validate(text, SIZE_MAX)) return e;
  return build<J>(text);
}

void appendString(std::string& out, std::string_view s, bool html) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    char32_t c = r.cp;
    if (c == kRuneError && r.width == 1) {
      out += "\\ufffd";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || (html && (c == '<' || c == '>' || c == '&'))) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (c == 0x2028 || c == 0x2029) {
      out += c == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  out += '"';
}

template <class J>
void writeScalar(std::string& out, const J& v, const JsonStyle& st) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: {
      double d = v.template get<double>();
      out += std::isfinite(d) ? FormatFloat(d) : "null";
      break;
    }
    case nlohmann::json::value_t::string:
      appendString(out, v.template get_ref<const std::string&>(), st.escapeHTML);
      break;
    case nlohmann::json::value_t::array: out += "[]"; break;  // empty: the loop opens the others
    case nlohmann::json::value_t::object: out += "{}"; break;
    default: out += "null";
  }
}

// Iterative, so a value nested as deep as its text allows (a status-line
// payload of 50 000 nested arrays) costs heap, never the call stack.
template <class J>
void write(std::string& out, const J& root, const JsonStyle& st) {
  struct Frame {
    const J* v;
    typename J::const_iterator it;
  };
  std::vector<Frame> stack;
  auto newline = [&](size_t d) {
    if (st.indent < 0) return;
    out += '\n';
    out.append(d * static_cast<size_t>(st.indent), ' ');
  };
  auto start = [&](const J& v) {
    if ((v.is_array() || v.is_object()) && !v.empty()) {
      out += v.is_array() ? '[' : '{';
      stack.push_back({&v, v.begin()});
    } else {
      writeScalar(out, v, st);
    }
  };
  start(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    size_t depth = stack.size();
    if (f.it == f.v->end()) {
      newline(depth - 1);
      out += f.v->is_array() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (f.it != f.v->begin()) out += ',';
    newline(depth);
    if (f.v->is_object()) {
      appendString(out, f.it.key(), st.escapeHTML);
      out += st.indent < 0 ? ":" : ": ";
    }
    const J& child = *f.it;
    ++f.it;
    start(child);  // may grow the stack: f is not used after this
  }
}

}  // namespace

Result<Json> ParseJson(std::string_view text) { return parseImpl<Json>(text); }
Result<OrderedJson> ParseOrderedJson(std::string_view text) { return parseImpl<OrderedJson>(text); }

std::string WriteJson(const Json& v, JsonStyle style) {
  std::string out;
  write(out, v, style);
  return out;
}
std::string WriteJson(const OrderedJson& v, JsonStyle style) {
  std::string out;
  write(out, v, style);
  return out;
}
std::string JsonQuote(std::string_view s, bool escapeHTML) {
  std::string out;
  appendString(out, s, escapeHTML);
  return out;
}

const Json* Member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
std::string MemberString(const Json& obj, std::string_view key) {
  const Json* m = Member(obj, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}
const Json* MemberObject(const Json& obj, std::string_view key) {
  const Json* m = Member(obj, key);
  return m && m->is_object() ? m : nullptr;
}
const Json* MemberArray(const Json& obj, std::string_view key) {
  const Json* m = Member(obj, key);
  return m && m->is_array() ? m : nullptr;
}

}  // namespace qiv
