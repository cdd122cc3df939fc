/*
 * Checks JSON text strictly and locates values in it as byte spans, without building a value tree.
 * ScanValue is the core: a loop over three states (a value expected, a member name expected, a
 * value just ended) with a stack of the open brackets, handing scalars to scanString, scanNumber
 * and scanLiteral. Validate and ValueSpan wrap it; scanContainer walks one level of an object or
 * array for ScanObject, ScanArray and Members. Compact and Indent rewrite layout around string
 * bytes they copy unchanged. Every error is built by syntax, so ErrorOffset and WithLineColumn can
 * read the offset back out of its message.
 */
#include "base/jsonscan.h"

#include <cerrno>
#include <cstdlib>

#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::jsonscan {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ErrorOffset parses this exact prefix and the colon after the number, so changing the wording
// breaks ErrorOffset and WithLineColumn.
Error syntax(size_t at, const char* what) {
  return Errorf("invalid JSON at byte %d: %s", static_cast<int64_t>(at), what);
}

// pos is on the opening quote; on success pos is just past the closing one.
Error scanString(std::string_view t, size_t& pos) {
  pos++;
  while (pos < t.size()) {
    unsigned char c = static_cast<unsigned char>(t[pos]);
    if (c == '"') {
      pos++;
      return Error();
    }
    // Only raw bytes below 0x20 are refused; bytes from 0x80 up pass untouched, which is how text
    // that is not UTF-8 is accepted here.
    if (c < 0x20) return syntax(pos, "control character inside a string");
    if (c == '\\') {
      // A backslash as the last byte leaves the loop and reports the end of input rather than
      // reading past the text.
      if (pos + 1 >= t.size()) break;
      char e = t[pos + 1];
      if (e == 'u') {
        if (pos + 6 > t.size()) break;
        // Only hex digits are checked here; the pairing of surrogates is left to decodeBody, which
        // never fails.
        for (size_t k = 2; k < 6; k++)
          if (hexVal(t[pos + k]) < 0) return syntax(pos, "invalid \\u escape");
        pos += 6;
        continue;
      }
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
        return syntax(pos, "invalid escape");
      pos += 2;
      continue;
    }
    pos++;
  }
  return syntax(t.size(), "unexpected end of input inside a string");
}

Error scanNumber(std::string_view t, size_t& pos) {
  size_t at = pos;
  if (t[pos] == '-') pos++;
  if (pos >= t.size() || !isDigit(t[pos])) return syntax(at, "invalid number");
  // A leading 0 takes only one digit, so "012" scans as "0" and the caller then meets "12" as
  // unexpected text after a value.
  if (t[pos] == '0') {
    pos++;
  } else {
    while (pos < t.size() && isDigit(t[pos])) pos++;
  }
  if (pos < t.size() && t[pos] == '.') {
    pos++;
    // A fraction needs at least one digit: "1." and "1.e5" fail, with the offset of the number's
    // first byte.
    if (pos >= t.size() || !isDigit(t[pos])) return syntax(at, "invalid number");
    while (pos < t.size() && isDigit(t[pos])) pos++;
  }
  if (pos < t.size() && (t[pos] == 'e' || t[pos] == 'E')) {
    pos++;
    if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) pos++;
    if (pos >= t.size() || !isDigit(t[pos])) return syntax(at, "invalid number");
    while (pos < t.size() && isDigit(t[pos])) pos++;
  }
  return Error();
}

Error scanLiteral(std::string_view t, size_t& pos) {
  // Only a prefix is matched, so "trueish" scans as true and leaves "ish" to the caller's next
  // check.
  for (std::string_view lit : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
    if (t.substr(pos, lit.size()) == lit) {
      pos += lit.size();
      return Error();
    }
  }
  if (t[pos] == '/') return syntax(pos, "comments are not allowed");
  return syntax(pos, "unexpected character");
}

// The decoded text of a string's body (between its quotes, known valid).
std::string decodeBody(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  auto hex4 = [&](size_t at) {
    char32_t v = 0;
    // The body was scanned already, so hexVal never returns -1 here.
    for (size_t k = 0; k < 4; k++) v = v * 16 + static_cast<char32_t>(hexVal(body[at + k]));
    return v;
  };
  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c != '\\') {
      // Bytes that are not UTF-8 decode as U+FFFD, as any JSON decoder would.
      Rune r = DecodeRune(body, i);
      // kRuneError with width 1 marks one byte that does not decode; it is replaced and skipped by
      // one byte. A real U+FFFD in the text is three bytes wide and is copied as it stands.
      if (r.cp == kRuneError && r.width == 1)
        AppendRune(out, kRuneError);
      else
        out.append(body.substr(i, r.width));
      i += r.width;
      continue;
    }
    // scanString guaranteed a character after every backslash, so i + 1 is in range.
    char e = body[i + 1];
    i += 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        char32_t cp = hex4(i);
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 <= body.size() && body[i] == '\\' && body[i + 1] == 'u') {
          char32_t lo = hex4(i + 2);
          if (lo >= 0xDC00 && lo < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          }
        }
        // Anything still in the surrogate range (a lone low, a lone high, or a high not followed
        // by a low) becomes U+FFFD, and the escape that follows is decoded on its own.
        if (cp >= 0xD800 && cp < 0xE000) cp = kRuneError;
        AppendRune(out, cp);
        break;
      }
      default: out += e;  // '"', '\\', '/'
    }
  }
  return out;
}

// Scans the members or elements of the object or array whose opening
// bracket is at pos; calls onItem(keyStart, key, valueSpan) for each (keyStart
// and key unused for arrays) and returns the offset of the closing bracket.
template <class F>
Result<size_t> scanContainer(std::string_view t, size_t pos, char open, F&& onItem) {
  const char close = open == '{' ? '}' : ']';
  const bool object = open == '{';
  pos = SkipSpace(t, pos);
  if (pos >= t.size() || t[pos] != open) return syntax(pos, object ? "not an object" : "not an array");
  pos = SkipSpace(t, pos + 1);
  // An empty container returns the offset of its closing bracket at once, without calling onItem.
  if (pos < t.size() && t[pos] == close) return pos;
  while (true) {
    pos = SkipSpace(t, pos);
    size_t keyStart = 0;
    std::string key;
    if (object) {
      if (pos >= t.size()) return syntax(pos, "unexpected end of input");
      if (t[pos] != '"') return syntax(pos, "expected a member name");
      keyStart = pos;
      if (Error e = scanString(t, pos)) return e;
      // keyStart + 1 skips the opening quote, and the length drops both quotes.
      key = decodeBody(t.substr(keyStart + 1, pos - keyStart - 2));
      pos = SkipSpace(t, pos);
      if (pos >= t.size()) return syntax(pos, "unexpected end of input");
      if (t[pos] != ':') return syntax(pos, "expected a colon after a member name");
      pos = SkipSpace(t, pos + 1);
    }
    size_t valStart = pos;
    // Each member value is scanned with the default kMaxDepth, so depth is bounded below this
    // level too.
    if (Error e = ScanValue(t, pos)) return e;
    onItem(keyStart, std::move(key), Span{valStart, pos});
    pos = SkipSpace(t, pos);
    if (pos >= t.size()) return syntax(pos, "unexpected end of input");
    if (t[pos] == close) return pos;
    if (t[pos] != ',')
      return syntax(pos, object ? "expected a comma or a closing brace" : "expected a comma or a closing bracket");
    size_t comma = pos;
    pos = SkipSpace(t, pos + 1);
    // "[1,]" reports the trailing comma at its own offset, 2, not at the bracket.
    if (pos < t.size() && t[pos] == close) return syntax(comma, "trailing comma");
  }
}

// str is a whole string literal, quotes included; its escapes pass through, as none of their bytes
// is '<', '>', '&' or 0xE2.
void appendEscaped(std::string& out, std::string_view str, bool escapeHTML) {
  if (!escapeHTML) {
    out.append(str);
    return;
  }
  for (size_t i = 0; i < str.size(); i++) {
    char c = str[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < str.size() && str[i + 1] == '\x80' &&
               (str[i + 2] == '\xA8' || str[i + 2] == '\xA9')) {
      out += str[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
}

}  // namespace

// Judged by the first bytes only: "-" or "-x" reports Number though it is no valid number.
std::optional<Kind> KindAt(std::string_view t, size_t pos) {
  if (pos >= t.size()) return std::nullopt;
  switch (t[pos]) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't': return t.substr(pos, 4) == "true" ? std::optional(Kind::True) : std::nullopt;
    case 'f': return t.substr(pos, 5) == "false" ? std::optional(Kind::False) : std::nullopt;
    case 'n': return t.substr(pos, 4) == "null" ? std::optional(Kind::Null) : std::nullopt;
    default: return t[pos] == '-' || isDigit(t[pos]) ? std::optional(Kind::Number) : std::nullopt;
  }
}

Result<Span> ValueSpan(std::string_view text, size_t pos) {
  size_t start = SkipSpace(text, pos), end = start;
  if (Error e = ScanValue(text, end)) return e;
  return Span{start, end};
}

Result<ObjectSpans> ScanObject(std::string_view text, size_t pos) {
  ObjectSpans out;
  auto close = scanContainer(text, pos, '{', [&](size_t keyStart, std::string key, Span v) {
    out.members.push_back({std::move(key), keyStart, v});
  });
  if (!close.ok()) return close.error();
  // The '{' is found again by skipping white space from pos, as scanContainer did, so inner starts
  // just after it.
  out.inner = {SkipSpace(text, pos) + 1, *close};
  return out;
}

Result<ArraySpans> ScanArray(std::string_view text, size_t pos) {
  ArraySpans out;
  auto close = scanContainer(text, pos, '[', [&](size_t, std::string, Span v) { out.elems.push_back(v); });
  if (!close.ok()) return close.error();
  out.inner = {SkipSpace(text, pos) + 1, *close};
  return out;
}

std::optional<size_t> ErrorOffset(const Error& e) {
  static constexpr std::string_view kPrefix = "invalid JSON at byte ";
  const std::string& m = e.message();
  size_t at = m.rfind(kPrefix);
  if (at == std::string::npos) return std::nullopt;
  size_t i = at + kPrefix.size(), v = 0, digits = 0;
  // rfind takes the last occurrence in the message. At most 18 digits keeps v below 10^18, and the
  // digits must be followed by the colon that syntax writes.
  for (; i < m.size() && isDigit(m[i]); i++, digits++) v = v * 10 + static_cast<size_t>(m[i] - '0');
  if (digits == 0 || digits > 18 || i >= m.size() || m[i] != ':') return std::nullopt;
  return v;
}

Error WithLineColumn(const Error& e, std::string_view text) {
  std::optional<size_t> at = ErrorOffset(e);
  // An offset equal to text.size() is kept, as end-of-input errors name it.
  if (!at || *at > text.size()) return e;
  size_t line = 1, start = 0;
  for (size_t i = 0; i < *at; i++)
    if (text[i] == '\n') {
      line++;
      start = i + 1;
    }
  return Errorf("%w (line %d, column %d)", e, static_cast<int64_t>(line), static_cast<int64_t>(*at - start + 1));
}

size_t SkipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && isSpace(text[pos])) pos++;
  return pos;
}

Error ScanValue(std::string_view t, size_t& pos, size_t maxDepth) {
  std::vector<char> stack;  // the open '{' and '[' around the current value
  enum { kValue, kKey, kAfter } state = kValue;
  while (true) {
    if (state == kValue) {
      pos = SkipSpace(t, pos);
      if (pos >= t.size()) return syntax(pos, "unexpected end of input");
      char c = t[pos];
      if (c == '{' || c == '[') {
        // The bound is checked before the empty-container test, so maxDepth 1 accepts "[1]" and
        // "[]" but refuses "[[]]".
        if (stack.size() >= maxDepth) return syntax(pos, "nested too deeply");
        pos = SkipSpace(t, pos + 1);
        char close = c == '{' ? '}' : ']';
        // An empty container is never pushed; it is a complete value at once.
        if (pos < t.size() && t[pos] == close) {
          pos++;
          state = kAfter;
        } else {
          stack.push_back(c);
          state = c == '{' ? kKey : kValue;
        }
        continue;
      }
      Error e;
      if (c == '"')
        e = scanString(t, pos);
      else if (c == '-' || isDigit(c))
        e = scanNumber(t, pos);
      else
        e = scanLiteral(t, pos);
      if (e) return e;
      state = kAfter;
    } else if (state == kKey) {
      pos = SkipSpace(t, pos);
      if (pos >= t.size()) return syntax(pos, "unexpected end of input");
      if (t[pos] != '"') return syntax(pos, "expected a member name");
      if (Error e = scanString(t, pos)) return e;
      pos = SkipSpace(t, pos);
      if (pos >= t.size()) return syntax(pos, "unexpected end of input");
      if (t[pos] != ':') return syntax(pos, "expected a colon after a member name");
      // White space after the colon is skipped by the value state on the next pass.
      pos++;
      state = kValue;
    } else {
      // An empty stack after a value means the outermost value has ended; pos is just past it and
      // nothing after is looked at.
      if (stack.empty()) return Error();
      pos = SkipSpace(t, pos);
      if (pos >= t.size()) return syntax(pos, "unexpected end of input");
      char c = t[pos], top = stack.back();
      if (c == ',') {
        size_t comma = pos;
        pos = SkipSpace(t, pos + 1);
        if (pos < t.size() && t[pos] == (top == '{' ? '}' : ']')) return syntax(comma, "trailing comma");
        state = top == '{' ? kKey : kValue;
      } else if ((top == '{' && c == '}') || (top == '[' && c == ']')) {
        pos++;
        stack.pop_back();
      } else {
        return syntax(pos,
                      top == '{' ? "expected a comma or a closing brace" : "expected a comma or a closing bracket");
      }
    }
  }
}

Error Validate(std::string_view text, size_t maxDepth) {
  size_t pos = 0;
  if (Error e = ScanValue(text, pos, maxDepth)) return e;
  // Only white space may follow the value; its offset is named otherwise.
  pos = SkipSpace(text, pos);
  if (pos != text.size()) return syntax(pos, "data after the value");
  return Error();
}

// { "a" : [1, 2] } becomes {"a":[1,2]}; numbers, literals and brackets are copied byte for byte.
Result<std::string> Compact(std::string_view raw, bool escapeHTML) {
  if (Error e = Validate(raw)) return e;
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    char c = raw[i];
    // White space between strings is dropped, while each string is copied whole below, so blanks
    // inside it stay.
    if (isSpace(c)) {
      i++;
      continue;
    }
    if (c != '"') {
      out += c;
      i++;
      continue;
    }
    size_t end = i;
    (void)scanString(raw, end);  // valid already
    appendEscaped(out, raw.substr(i, end - i), escapeHTML);
    i = end;
  }
  return out;
}

// No validation here: with indent two blanks, {"a":1} becomes "{", newline, two blanks, "a": 1,
// newline, "}"; [] stays [].
std::string Indent(std::string_view t, std::string_view indent) {
  std::string out;
  out.reserve(t.size() * 2);
  int depth = 0;
  bool needIndent = false;
  auto newline = [&]() {
    out += '\n';
    for (int k = 0; k < depth; k++) out.append(indent);
  };
  for (size_t i = 0; i < t.size();) {
    char c = t[i];
    if (isSpace(c)) {
      i++;
      continue;
    }
    // Depth grows only at the first item of a container, so an empty one never gets a line of its
    // own inside.
    if (needIndent && c != '}' && c != ']') {
      needIndent = false;
      depth++;
      newline();
    }
    if (c == '"') {
      size_t end = i;
      // A string that does not end is copied to the end of the text.
      if (scanString(t, end)) end = t.size();
      out.append(t.substr(i, end - i));
      i = end;
      continue;
    }
    i++;
    switch (c) {
      case '{':
      case '[':
        needIndent = true;
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':': out += ": "; break;
      case '}':
      case ']':
        if (needIndent) {
          needIndent = false;
        } else {
          depth--;
          newline();
        }
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

Result<std::vector<Member>> Members(std::string_view raw) {
  std::vector<Member> members;
  auto close = scanContainer(raw, 0, '{', [&](size_t, std::string key, Span v) {
    members.push_back({std::move(key), std::string(raw.substr(v.start, v.end - v.start))});
  });
  if (!close.ok()) return close.error();
  // Only white space may follow the object's closing brace.
  size_t after = SkipSpace(raw, *close + 1);
  if (after != raw.size()) return syntax(after, "data after the value");
  return members;
}

const Member* Find(const std::vector<Member>& members, std::string_view name) {
  const Member* found = nullptr;
  // Every member is looked at and the last match kept, so for {"a":1,"a":2} the member with raw
  // "2" is returned.
  for (const auto& m : members)
    if (m.name == name) found = &m;
  return found;
}

std::optional<std::string> String(std::string_view raw) {
  size_t b = SkipSpace(raw, 0);
  if (b >= raw.size() || raw[b] != '"') return std::nullopt;
  size_t end = b;
  // The string must be the whole of raw, apart from white space around it.
  if (scanString(raw, end) || SkipSpace(raw, end) != raw.size()) return std::nullopt;
  return decodeBody(raw.substr(b + 1, end - b - 2));
}

std::optional<int64_t> Integer(std::string_view raw) {
  size_t b = SkipSpace(raw, 0), end = b;
  if (b >= raw.size() || !(raw[b] == '-' || isDigit(raw[b]))) return std::nullopt;
  if (scanNumber(raw, end) || SkipSpace(raw, end) != raw.size()) return std::nullopt;
  std::string digits(raw.substr(b, end - b));
  // A literal with a fraction or exponent is refused even when whole, as "1e3" is;
  // "9223372036854775808" fails through ERANGE.
  if (digits.find_first_of(".eE") != std::string::npos) return std::nullopt;
  errno = 0;
  char* stop = nullptr;
  long long v = std::strtoll(digits.c_str(), &stop, 10);
  if (errno == ERANGE || stop != digits.c_str() + digits.size()) return std::nullopt;
  return static_cast<int64_t>(v);
}

bool IsNull(std::string_view raw) {
  size_t b = SkipSpace(raw, 0);
  // "nullx" fails, since the skip after the literal stops at the x before the end of raw.
  return raw.substr(b, 4) == "null" && SkipSpace(raw, b + 4) == raw.size();
}

}  // namespace qiv::jsonscan
