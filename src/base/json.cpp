#include "base/json.h"

#include <cmath>

#include "base/strfmt.h"
#include "base/text.h"

namespace qiv {
namespace {

template <class J>
Result<J> parseImpl(std::string_view text) {
  std::string owned;
  if (!ValidUTF8(text)) {
    owned.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
      Rune r = DecodeRune(text, i);
      if (r.cp == kRuneError && r.width == 1) AppendRune(owned, kRuneError);
      else owned.append(text.substr(i, r.width));
      i += r.width;
    }
    text = owned;
  }
  try {
    return J::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    std::string msg = e.what();
    // nlohmann prefixes "[json.exception.parse_error.101] "; keep the words.
    if (size_t k = msg.find("] "); k != std::string::npos && msg[0] == '[') msg = msg.substr(k + 2);
    // The words quote the token last read, which can be the rest of a huge
    // input (an unclosed string); a message keeps only its start.
    return Error(Capped(msg));
  }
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
void write(std::string& out, const J& v, const JsonStyle& st, int depth) {
  auto newline = [&](int d) {
    if (st.indent < 0) return;
    out += '\n';
    out.append(static_cast<size_t>(d * st.indent), ' ');
  };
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
    case nlohmann::json::value_t::string: appendString(out, v.template get_ref<const std::string&>(), st.escapeHTML); break;
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        write(out, e, st, depth + 1);
      }
      newline(depth);
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        appendString(out, it.key(), st.escapeHTML);
        out += st.indent < 0 ? ":" : ": ";
        write(out, it.value(), st, depth + 1);
      }
      newline(depth);
      out += '}';
      break;
    }
    default: out += "null";
  }
}

}  // namespace

Result<Json> ParseJson(std::string_view text) { return parseImpl<Json>(text); }
Result<OrderedJson> ParseOrderedJson(std::string_view text) { return parseImpl<OrderedJson>(text); }

std::string WriteJson(const Json& v, JsonStyle style) {
  std::string out;
  write(out, v, style, 0);
  return out;
}
std::string WriteJson(const OrderedJson& v, JsonStyle style) {
  std::string out;
  write(out, v, style, 0);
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
