/*
 * Decodes and encodes UTF-8 one code point at a time, and builds the other text helpers on that
 * decoder: counting, validation, quoting, trimming, splitting on white space, stripping control
 * characters and capping length. DecodeRune never fails. A bad byte comes back as U+FFFD with
 * width 1, and callers tell that apart from a real U+FFFD, which has width 3, when they escape or
 * replace the byte. Split, Join, the prefix tests, ToLowerASCII and ShellSingleQuote work on raw
 * bytes and never decode.
 */
#include "base/text.h"

namespace qiv {

// The lead byte fixes the length and gives the first payload bits, and each continuation byte adds
// six more. For the bytes C3 A9: n=2 and cp=0x03, then (0x03<<6)|0x29 = 0xE9, with width 2.
Rune DecodeRune(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  size_t n;
  char32_t cp, min;
  // Lead bytes 0xC0 and 0xC1 fall outside this range, because they could only start an overlong
  // two-byte form.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  // A sequence cut off by the end of s counts as one bad byte, so the caller resumes at the next
  // byte.
  if (i + n > s.size()) return {kRuneError, 1};
  for (size_t k = 1; k < n; k++) {
    unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) return {kRuneError, 1};
    cp = (cp << 6) | (cc & 0x3F);
  }
  // min rejects overlong forms. E0 80 80 builds cp 0, which is below 0x800, so it decodes as an
  // error of width 1.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kRuneError, 1};
  return {cp, n};
}

void AppendRune(std::string& out, char32_t cp) {
  // Values that UTF-8 cannot carry are swapped for U+FFFD before encoding, so every branch below
  // writes a well-formed sequence.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kRuneError;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Example: 0xE9 gives 0xC0|3 = 0xC3 and then 0x80|0x29 = 0xA9, which reverses the DecodeRune
    // trace.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += DecodeRune(s, i).width) n++;
  return n;
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    // U+FFFD with width 1 marks a bad byte. A U+FFFD that is really in s decodes with width 3 and
    // counts as valid.
    if (r.cp == kRuneError && r.width == 1) return false;
    i += r.width;
  }
  return true;
}

bool IsSpaceRune(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Printable in the sense of the quoting rules: not a control character, not
// a line/paragraph separator, not a format character we know of.
bool printable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0x9F) return false;
  if (c == 0xAD || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  if (c >= 0x200B && c <= 0x200F) return false;
  if (c >= 0x202A && c <= 0x202E) return false;
  if (c >= 0x2060 && c <= 0x206F) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use
  // This mask matches the last two code points of every plane, for example 0xFFFE and 0xFFFF, or
  // 0x10FFFE and 0x10FFFF.
  if ((c & 0xFFFE) == 0xFFFE) return false;
  return true;
}

const char kHex[] = "0123456789abcdef";

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    // A bad byte is written as \x and its own two hex digits, so 0xFF becomes \xff, and the loop
    // then moves on by one byte.
    if (r.cp == kRuneError && r.width == 1) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      i++;
      continue;
    }
    char32_t c = r.cp;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (printable(c)) {
      out.append(s.substr(i, r.width));
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else if (c < 0x10000) {
            out += "\\u";
            for (int sh = 12; sh >= 0; sh -= 4) out += kHex[(c >> sh) & 15];
          } else {
            out += "\\U";
            for (int sh = 28; sh >= 0; sh -= 4) out += kHex[(c >> sh) & 15];
          }
      }
    }
    i += r.width;
  }
  out += '"';
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    Rune r = DecodeRune(s, b);
    if (!IsSpaceRune(r.cp)) break;
    b += r.width;
  }
  // e stays at b until a non-space rune is seen. All-space input therefore yields an empty view at
  // the end of s; otherwise e ends just past the last non-space rune.
  size_t e = b;
  for (size_t i = b; i < s.size();) {
    Rune r = DecodeRune(s, i);
    i += r.width;
    if (!IsSpaceRune(r.cp)) e = i;
  }
  return s.substr(b, e - b);
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    Rune r = DecodeRune(s, i);
    bool sp = IsSpaceRune(r.cp);
    if (sp) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += r.width;
  }
  // A field that runs to the end of s has no space after it to close it, so it is added here.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (true) {
    size_t k = s.find(sep, pos);
    if (k == std::string_view::npos) {
      // The text after the last separator is always added. So "a,,b" split at "," gives "a", "",
      // "b", and an empty s gives one empty element.
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, k - pos));
    pos = k + sep.size();
  }
}

template <class V>
static std::string joinImpl(const V& elems, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < elems.size(); i++) {
    if (i) out += sep;
    out += elems[i];
  }
  return out;
}
std::string Join(const std::vector<std::string>& elems, std::string_view sep) { return joinImpl(elems, sep); }
std::string Join(const std::vector<std::string_view>& elems, std::string_view sep) { return joinImpl(elems, sep); }

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool HasSuffix(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool Contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

std::string Compact(std::string_view output) {
  // Blanks, tabs and line breaks are the white space a child's output holds.
  std::string joined;
  bool pendingBlank = false;
  for (char c : output) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      // A blank is owed only once something has been kept, which drops leading white space. A
      // blank still pending at the end is never written, which drops trailing white space.
      pendingBlank = !joined.empty();
      continue;
    }
    if (pendingBlank) joined += ' ';
    pendingBlank = false;
    joined += c;
  }
  size_t count = 0, i = 0;
  // This walks at most 120 code points, and the text is cut there only if bytes remain after them.
  // Exactly 120 code points leave i at the end, so no "…" is added.
  while (i < joined.size() && count < 120) {
    i += DecodeRune(joined, i).width;
    count++;
  }
  if (i < joined.size()) {
    joined.resize(i);
    joined += "…";
  }
  return joined;
}

bool IsControlRune(char32_t cp) { return cp < 32 || cp == 127 || (cp >= 128 && cp <= 159); }

namespace {

std::string stripControl(std::string_view s, bool keepLines) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    // A bad byte is replaced by an encoded U+FFFD instead of being copied, so a raw byte from the
    // C1 range never reaches the output.
    if (r.cp == kRuneError && r.width == 1)
      AppendRune(out, kRuneError);
    else if (!IsControlRune(r.cp) || (keepLines && (r.cp == '\n' || r.cp == '\t')))
      out.append(s.substr(i, r.width));
    i += r.width;
  }
  return out;
}

}  // namespace

std::string StripControl(std::string_view s) { return stripControl(s, false); }
std::string StripControlKeepLines(std::string_view s) { return stripControl(s, true); }

std::string Capped(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t end = 0;
  while (end < s.size()) {
    size_t w = DecodeRune(s, end).width;
    // The loop stops before any character that would cross max, so it never splits one. With max 4
    // and "abcéd", é needs bytes 3 and 4, so the result is "abc…". The "…" adds three bytes beyond
    // max.
    if (end + w > max) break;
    end += w;
  }
  return std::string(s.substr(0, end)) + "…";
}

std::string ShellSingleQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Each quote closes the quoted word, adds an escaped quote and reopens the word, so it's
    // becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace qiv
