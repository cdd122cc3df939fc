// Reading one command line into simple commands: quotes, escapes,
// substitutions, here-documents. One pass, no backtracking, no recursion:
// substitutions are read with an explicit stack of parked segments.
#include "guard/shell.h"
#include "guard/shell_internal.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "base/text.h"

namespace qiv::guard {

bool inTable(std::span<const std::string_view> table, std::string_view word) {
  // Hot on every hook call: the length and the first byte rule out nearly
  // every entry before a full comparison is called.
  const size_t n = word.size();
  if (n == 0) return std::find(table.begin(), table.end(), word) != table.end();
  const char first = word[0];
  for (std::string_view t : table)
    if (t.size() == n && t[0] == first && t == word) return true;
  return false;
}

namespace {

bool isWordChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the identifier starting at w[i], 0 when none starts there.
size_t nameLen(std::string_view w, size_t i) {
  if (i >= w.size() || !isNameStart(static_cast<unsigned char>(w[i]))) return 0;
  size_t j = i + 1;
  while (j < w.size() && isWordChar(static_cast<unsigned char>(w[j]))) ++j;
  return j - i;
}

}  // namespace

bool isVarAssign(std::string_view w) {
  size_t i = 0;
  while (i < w.size() && isWordChar(static_cast<unsigned char>(w[i]))) ++i;
  return i > 0 && i < w.size() && w[i] == '=';
}

bool isWrapperArg(std::string_view w) {
  if (w.empty()) return false;
  if (w[0] == '-') return true;
  size_t i = 0;
  while (i < w.size() && isDigit(static_cast<unsigned char>(w[i]))) ++i;
  if (i == 0) return false;
  if (i < w.size() && w[i] == '.') {
    size_t j = i + 1;
    while (j < w.size() && isDigit(static_cast<unsigned char>(w[j]))) ++j;
    // "(\.[0-9]+)?" only takes the dot together with at least one digit.
    if (j > i + 1) i = j;
  }
  if (i < w.size() && (w[i] == 's' || w[i] == 'm' || w[i] == 'h' || w[i] == 'd')) ++i;
  return i == w.size();
}

bool isShortFlagGroup(std::string_view w) {
  if (w.size() < 2 || w[0] != '-') return false;
  for (size_t i = 1; i < w.size(); ++i)
    if (!isLetter(static_cast<unsigned char>(w[i]))) return false;
  return true;
}

bool isRedirectOp(std::string_view w) {
  bool sign = false;
  for (char c : w) {
    if (c == '<' || c == '>') {
      sign = true;
    } else if (c != '&' && c != '|') {
      return false;
    }
  }
  return sign;
}

bool isRedirectOnly(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w)
    if (c != '<' && c != '>') return false;
  return true;
}

std::optional<std::pair<std::string_view, std::string_view>> matchAssignment(std::string_view w) {
  size_t n = nameLen(w, 0);
  if (n == 0 || n >= w.size() || w[n] != '=') return std::nullopt;
  return std::make_pair(w.substr(0, n), w.substr(n + 1));
}

std::optional<varRef> findVarRef(std::string_view w, size_t from) {
  for (size_t p = w.find('$', from); p != std::string_view::npos; p = w.find('$', p + 1)) {
    if (p + 1 < w.size() && w[p + 1] == '{') {
      size_t n = nameLen(w, p + 2);
      if (n > 0 && p + 2 + n < w.size() && w[p + 2 + n] == '}') return varRef{p, n + 3, w.substr(p + 2, n)};
    }
    size_t n = nameLen(w, p + 1);
    if (n > 0) return varRef{p, n + 1, w.substr(p + 1, n)};
  }
  return std::nullopt;
}

// ---- here-documents -------------------------------------------------------------

std::optional<heredoc> parseHeredocOp(std::string_view line, size_t i) {
  size_t n = line.size();
  size_t p = i + 2;
  if (p > n) return std::nullopt;
  if (p < n && line[p] == '<') return std::nullopt;  // "<<<": a here-string
  heredoc h;
  if (p < n && line[p] == '-') {
    h.strip = true;
    ++p;
  }
  while (p < n && (line[p] == ' ' || line[p] == '\t')) ++p;
  // The delimiter is one shell word with its quotes removed ("<<'E'OF" ends
  // at EOF); quoting any part of it makes the body literal.
  while (p < n) {
    char c = line[p];
    if (c == '\'' || c == '"') {
      h.literal = true;
      size_t e = line.find(c, p + 1);
      if (e == std::string_view::npos) e = n;
      h.delim.append(line.substr(p + 1, e - (p + 1)));
      p = e < n ? e + 1 : n;
      continue;
    }
    if (c == '\\') {
      h.literal = true;
      if (p + 1 < n) h.delim.push_back(line[p + 1]);
      p += 2;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '&' || c == ';' || c == '|' || c == '<' || c == '>' ||
        c == '(' || c == ')')
      break;
    h.delim.push_back(c);
    ++p;
  }
  if (h.delim.empty()) return std::nullopt;
  return h;
}

namespace {

// Where the body of h starting at pos ends: the start of its delimiter line
// and the position after that line (both line.size() when none ends it).
std::pair<size_t, size_t> heredocBounds(std::string_view line, size_t pos, const heredoc& h) {
  size_t n = line.size();
  size_t p = std::min(pos, n);
  while (p < n) {
    size_t e = line.find('\n', p);
    size_t end = e == std::string_view::npos ? n : e;
    size_t next = e == std::string_view::npos ? n : e + 1;
    std::string_view l = line.substr(p, end - p);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (h.strip) {
      while (!l.empty() && l.front() == '\t') l.remove_prefix(1);
    }
    if (l == h.delim) return {p, next};
    p = next;
  }
  return {n, n};
}

}  // namespace

size_t heredocBodyEnd(std::string_view line, size_t pos, const heredoc& h) {
  return heredocBounds(line, pos, h).second;
}

// ---- brace expansion ----------------------------------------------------------------

namespace {

// A word with a mask telling, byte by byte, whether it stood bare (outside
// quotes, unescaped) in the line: only bare braces and globs are special.
struct maskedWord {
  std::string text;
  std::string mask;  // 'b' bare, 'q' quoted
};

bool bareAt(const maskedWord& w, size_t i) { return i < w.mask.size() && w.mask[i] == 'b'; }

// The elements of a sequence expression "a..b" or "a..b..step" (numbers or
// single letters), at most `cap` of them; nothing when it is not one.
std::vector<std::string> braceSequence(std::string_view body, size_t cap) {
  std::vector<std::string> out;
  size_t d1 = body.find("..");
  if (d1 == std::string_view::npos) return out;
  std::string_view a = body.substr(0, d1), rest = body.substr(d1 + 2);
  std::string_view b = rest, stepText;
  if (size_t d2 = rest.find(".."); d2 != std::string_view::npos) {
    b = rest.substr(0, d2);
    stepText = rest.substr(d2 + 2);
  }
  auto number = [](std::string_view t, long long* v) {
    if (t.empty() || t.size() > 12) return false;
    size_t k = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (k == t.size()) return false;
    long long x = 0;
    for (size_t j = k; j < t.size(); ++j) {
      if (t[j] < '0' || t[j] > '9') return false;
      x = x * 10 + (t[j] - '0');
    }
    *v = t[0] == '-' ? -x : x;
    return true;
  };
  long long step = 1;
  if (!stepText.empty() && !number(stepText, &step)) return out;
  if (step < 0) step = -step;
  if (step == 0) step = 1;
  long long from = 0, to = 0;
  bool letters = false;
  if (number(a, &from) && number(b, &to)) {
  } else if (a.size() == 1 && b.size() == 1 && isLetter(static_cast<unsigned char>(a[0])) &&
             isLetter(static_cast<unsigned char>(b[0]))) {
    from = a[0];
    to = b[0];
    letters = true;
  } else {
    return out;
  }
  long long dir = from <= to ? step : -step;
  for (long long v = from; dir > 0 ? v <= to : v >= to; v += dir) {
    if (out.size() >= cap) {
      out.clear();
      return out;
    }
    out.push_back(letters ? std::string(1, static_cast<char>(v)) : std::to_string(v));
  }
  return out;
}

// Bash's brace expansion of one word, left to right, at most `cap` words in
// all; false (out untouched) when it would give more.
bool expandBraces(const maskedWord& w, std::vector<maskedWord>& out, size_t cap, int depth = 0) {
  if (depth > 16) return false;
  const std::string& t = w.text;
  // Every bare brace pair in one pass, with whether a comma stands at its
  // level; pairs are listed by their opening brace.
  struct pair {
    size_t a, b;
    bool comma;
  };
  std::vector<pair> pairs;
  std::vector<size_t> open;  // indices into pairs
  for (size_t k = 0; k < t.size(); ++k) {
    if (!bareAt(w, k)) continue;
    if (t[k] == '{' && !(k > 0 && t[k - 1] == '$' && bareAt(w, k - 1))) {
      open.push_back(pairs.size());
      pairs.push_back({k, std::string::npos, false});
    } else if (t[k] == '}' && !open.empty()) {
      pairs[open.back()].b = k;
      open.pop_back();
    } else if (t[k] == ',' && !open.empty()) {
      pairs[open.back()].comma = true;
    }
  }
  for (const pair& pr : pairs) {
    if (pr.b == std::string::npos) continue;
    size_t a = pr.a, b = pr.b;
    std::vector<maskedWord> alts;
    if (pr.comma) {
      // The commas at this pair's own level.
      size_t level = 0, from = a + 1;
      for (size_t k = a + 1; k <= b; ++k) {
        if (!bareAt(w, k)) continue;
        if (t[k] == '{')
          ++level;
        else if (t[k] == '}' && level > 0)
          --level;
        else if ((t[k] == ',' && level == 0) || k == b) {
          alts.push_back({t.substr(from, k - from), w.mask.substr(from, k - from)});
          from = k + 1;
        }
      }
    } else {
      for (std::string& e : braceSequence(std::string_view(t).substr(a + 1, b - a - 1), cap))
        alts.push_back({e, std::string(e.size(), 'q')});
      if (alts.empty()) continue;  // "{x}", "{}": not an expansion
    }
    if (alts.size() > cap) return false;
    std::vector<maskedWord> mine;
    for (const maskedWord& alt : alts) {
      maskedWord next{t.substr(0, a) + alt.text + t.substr(b + 1),
                      w.mask.substr(0, a) + alt.mask + w.mask.substr(b + 1)};
      std::vector<maskedWord> sub;
      if (!expandBraces(next, sub, cap - std::min(cap, mine.size()), depth + 1)) return false;
      for (maskedWord& m : sub) mine.push_back(std::move(m));
      if (mine.size() > cap) return false;
    }
    for (maskedWord& m : mine) out.push_back(std::move(m));
    return true;
  }
  out.push_back(w);
  return true;
}

}  // namespace

// ---- the scanner --------------------------------------------------------------

namespace {

bool spaceAt(std::string_view s, size_t i, size_t* width) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *width = 1;
    return c == ' ' || (c >= '\t' && c <= '\r');
  }
  Rune r = DecodeRune(s, i);
  *width = r.width;
  return IsSpaceRune(r.cp);
}

// s without leading and trailing Unicode white space, like TrimSpace, but
// reading only the ends: a segment's text can span most of a long line.
std::string_view trimEnds(std::string_view s) {
  size_t b = 0, w = 0;
  while (b < s.size() && spaceAt(s, b, &w)) b += w;
  size_t e = s.size();
  while (e > b) {
    // The code point that ends at e starts at the last lead byte within four
    // bytes; no valid sequence can swallow a lead byte, so reading forward
    // from the start would decode the same code point there.
    size_t start = e - 1;
    while (start > b && e - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    bool space = spaceAt(s, start, &w);
    // When no code point ends exactly at e, the last byte is a stray one,
    // which is never white space.
    if (!space || start + w != e) break;
    e = start;
  }
  return s.substr(b, e - b);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr size_t kUnset = static_cast<size_t>(-1);
constexpr size_t kNoId = 0;
// Words one brace expression may become.
constexpr size_t kMaxBraceWords = 256;
constexpr size_t kMaxBraceWordBytes = 4096;

// What the character being read is inside of. A substitution starts a fresh
// context (the quotes around it are saved on the stack and come back after it).
struct quoteCtx {
  bool single = false;
  bool ansi = false;  // inside $'...': single quotes with backslash escapes
  bool dbl = false;
  bool doc = false;       // inside an expanding here-document body
  bool btick = false;     // inside a backtick substitution
  bool btickEsc = false;  // ... opened by an escaped backtick inside another
  bool subst = false;     // inside $( ), <( ) or >( )
  size_t parens = 0;      // open groups inside that substitution
  size_t cases = 0;       // open case commands, whose patterns end in ")"
};

// A substitution being read: the context it interrupted and the segment
// parked while its inner commands are read.
struct frame {
  quoteCtx saved;
  std::vector<std::string> toks;
  std::vector<size_t> holes;
  std::vector<size_t> globs;
  std::string word;  // the part of the current word before the substitution
  std::string mask;
  size_t start;
  size_t at;  // where the parked segment goes among the result's segments
  size_t id;
};

struct pendingDoc {
  heredoc h;
  size_t owner;  // id of the segment whose "<<" opened it
};

class scanner {
 public:
  explicit scanner(std::string_view line) : line_(line), braceBudget_(4 * line.size() + 65536) {}

  scanResult run() {
    size_t n = line_.size();
    size_t i = 0;
    while (i < n) {
      if (inDoc_ && i >= docEnd_) {
        i = endDoc(i);
        continue;
      }
      i = step(i);
    }
    if (inDoc_) endDoc(n);
    // A here-document that never ends runs to the end of the line, as in the
    // shell: its body is data, and the line stays readable.
    bool balanced = !(ctx_.single || ctx_.ansi || ctx_.dbl || ctx_.btick || escape_ || !stack_.empty() || overflow_);
    endSeg(n);
    while (!stack_.empty()) {
      resume();
      endSeg(n);
    }
    dropEmptySlots();
    attachBodies();
    scanResult r;
    r.segs = std::move(segs_);
    r.balanced = balanced;
    return r;
  }

 private:
  bool quotedText() const { return ctx_.dbl || ctx_.doc; }

  void put(std::string_view bytes, bool bare) {
    word_.append(bytes);
    mask_.append(bytes.size(), bare ? 'b' : 'q');
  }
  void popDollar() {
    if (!word_.empty() && word_.back() == '$') {
      word_.pop_back();
      mask_.pop_back();
    }
  }

  // Reads the character at i and returns where the next one starts.
  size_t step(size_t i) {
    unsigned char c = static_cast<unsigned char>(line_[i]);
    size_t width = c < 0x80 ? 1 : DecodeRune(line_, i).width;
    bool afterDollar = lastDollar_;
    lastDollar_ = false;

    if (ctx_.ansi) return ansiChar(i, width);
    if (escape_) {
      escape_ = false;
      if (c == '\n') return i + 1;  // a line continuation: both go
      if (c == '`' && ctx_.btick) {
        // An escaped backtick inside backticks opens (or closes) a
        // substitution of the inner command.
        if (ctx_.btickEsc) {
          close(i);
          return i + 1;
        }
        quoteCtx inner;
        inner.btick = inner.btickEsc = true;
        if (open(inner, i)) return i + 1;
      }
      put(line_.substr(i, width), false);
      return i + width;
    }
    if (c == '\\' && !ctx_.single) {
      escape_ = true;
      return i + 1;
    }
    if (ctx_.single) {
      if (c == '\'') {
        ctx_.single = false;
        if (qOpen_) emptyOK_ = true;
      } else {
        put(line_.substr(i, width), false);
      }
      return i + width;
    }
    if (c == '\'') {
      if (quotedText()) {
        put("'", false);
      } else if (afterDollar) {
        popDollar();
        ctx_.ansi = true;
        qOpen_ = true;
      } else {
        ctx_.single = true;
        qOpen_ = true;
      }
      return i + 1;
    }
    if (c == '"') {
      if (ctx_.doc) {
        put("\"", false);
      } else if (ctx_.dbl) {
        ctx_.dbl = false;
        if (qOpen_) emptyOK_ = true;
      } else {
        if (afterDollar) popDollar();  // $"...": a translated string
        ctx_.dbl = true;
        qOpen_ = true;
      }
      return i + 1;
    }
    if (c == '`') {
      if (ctx_.btick) {
        bool inner = ctx_.btickEsc;
        close(i);
        // A plain backtick inside an escaped pair ends the outer one too.
        if (inner && ctx_.btick && !stack_.empty()) close(i);
        return i + 1;
      }
      quoteCtx inner;
      inner.btick = true;
      if (open(inner, i)) return i + 1;
      // Too deep to open: read on as an ordinary character.
    }
    if (c == '(') {
      quoteCtx inner;
      inner.subst = true;
      if (afterDollar) {
        popDollar();
        if (open(inner, i)) return i + 1;
        put("$", !quotedText());
      } else if (!quotedText() && word_.empty() && !toks_.empty() && (toks_.back() == "<" || toks_.back() == ">")) {
        // Only when the sign is the last thing read: after "> $(x)" the sign
        // already has its target.
        std::string op = std::move(toks_.back());
        toks_.pop_back();
        if (open(inner, i)) return i + 1;
        toks_.push_back(std::move(op));
      } else if (ctx_.subst && !quotedText()) {
        endSeg(i);
        ++ctx_.parens;
        return i + 1;
      }
    }
    if (c == ')' && ctx_.subst && !quotedText()) {
      flush();
      if (ctx_.parens == 0 && ctx_.cases > 0) {
        endSeg(i);  // the end of a case pattern
      } else if (ctx_.parens == 0) {
        close(i);
      } else {
        endSeg(i);
        --ctx_.parens;
      }
      return i + 1;
    }

    lastDollar_ = c == '$';
    if (quotedText()) {
      put(line_.substr(i, width), false);
      return i + width;
    }
    switch (c) {
      case '\n': endSeg(i); return afterNewline(i + 1);
      case '&':
      case '|':
        if (joinsRedirect(i)) return i + 1;
        endSeg(i);
        return i + 1;
      case '(':
      case ')':
      case ';': endSeg(i); return i + 1;
      case '<':
      case '>': redirect(i); return i + 1;
      case '#':
        // A comment, when "#" starts a word: it hides the rest of its line
        // (and nothing after the line).
        if (word_.empty() && !qOpen_ && !emptyOK_ && !substWord_) {
          size_t e = line_.find('\n', i);
          return e == std::string_view::npos ? line_.size() : e;
        }
        break;
      case '$':
        // $IFS unquoted is word splitting: it separates words.
        if (size_t k = ifsAt(i)) {
          lastDollar_ = false;
          flush();
          return i + k;
        }
        break;
      default: break;
    }
    if (c < 0x80 ? (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r')
                 : IsSpaceRune(DecodeRune(line_, i).cp)) {
      flush();
      return i + width;
    }
    put(line_.substr(i, width), true);
    return i + width;
  }

  // The length of "$IFS" or "${IFS}" at i, 0 when neither stands there.
  size_t ifsAt(size_t i) const {
    std::string_view rest = line_.substr(i);
    if (HasPrefix(rest, "${IFS}")) return 6;
    if (HasPrefix(rest, "$IFS") && (rest.size() == 4 || !isWordChar(static_cast<unsigned char>(rest[4])))) return 4;
    return 0;
  }

  // One character inside $'...': escapes are decoded as bash decodes them.
  size_t ansiChar(size_t i, size_t width) {
    char c = line_[i];
    if (c == '\'') {
      ctx_.ansi = false;
      emptyOK_ = true;
      return i + 1;
    }
    if (c != '\\' || i + 1 >= line_.size()) {
      put(line_.substr(i, width), false);
      return i + width;
    }
    size_t n = line_.size();
    char e = line_[i + 1];
    size_t p = i + 2;
    std::string out;
    switch (e) {
      case 'a': out = "\a"; break;
      case 'b': out = "\b"; break;
      case 'e':
      case 'E': out = "\x1b"; break;
      case 'f': out = "\f"; break;
      case 'n': out = "\n"; break;
      case 'r': out = "\r"; break;
      case 't': out = "\t"; break;
      case 'v': out = "\v"; break;
      case '\\':
      case '\'':
      case '"':
      case '?': out = std::string(1, e); break;
      case 'c':
        if (p < n) {
          out = std::string(1, static_cast<char>(line_[p] & 0x1F));
          ++p;
        }
        break;
      case 'x':
      case 'u':
      case 'U': {
        size_t most = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        uint32_t v = 0;
        size_t k = 0;
        while (k < most && p < n && hexValue(line_[p]) >= 0) {
          v = v * 16 + static_cast<uint32_t>(hexValue(line_[p]));
          ++p;
          ++k;
        }
        if (k == 0) {
          out = std::string("\\") + e;
        } else if (e == 'x') {
          out = std::string(1, static_cast<char>(v));
        } else {
          appendUtf8(out, v);
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          uint32_t v = static_cast<uint32_t>(e - '0');
          for (size_t k = 0; k < 2 && p < n && line_[p] >= '0' && line_[p] <= '7'; ++k, ++p)
            v = v * 8 + static_cast<uint32_t>(line_[p] - '0');
          out = std::string(1, static_cast<char>(v & 0xFF));
        } else {
          out = std::string("\\") + e;  // not an escape: both stay
        }
    }
    put(out, false);
    return p;
  }

  void redirect(size_t i) {
    char c = line_[i];
    if (c == '<' && i + 1 < line_.size() && line_[i + 1] == '<' && (i == 0 || line_[i - 1] != '<')) {
      if (std::optional<heredoc> h = parseHeredocOp(line_, i)) pending_.push_back({std::move(*h), id_});
    }
    flush();
    if (i > 0 && (line_[i - 1] == '<' || line_[i - 1] == '>' || line_[i - 1] == '&') && lastIsOperator()) {
      toks_.back().push_back(c);
    } else {
      toks_.emplace_back(1, c);
    }
  }

  bool lastIsOperator() const { return !toks_.empty() && (isRedirectOp(toks_.back()) || toks_.back() == "&"); }

  // An "&" or "|" that belongs to a redirection rather than ending the
  // command: ">&", "<&", ">|", and "&>" / "&>>". Cutting there would leave
  // the redirection's target, or the rest of the command, in a segment of its
  // own ("cat 2>&1 .env" must still read .env as cat's argument).
  bool joinsRedirect(size_t i) {
    char c = line_[i];
    char prev = i > 0 ? line_[i - 1] : 0;
    if ((prev == '>' || (prev == '<' && c == '&')) && lastIsOperator() && word_.empty()) {
      toks_.back().push_back(c);
      return true;
    }
    if (c == '&' && i + 1 < line_.size() && line_[i + 1] == '>') {
      flush();
      toks_.emplace_back(1, '&');  // the next ">" joins it
      return true;
    }
    return false;
  }

  // After a newline: the bodies of the pending here-documents follow, in
  // order. A literal body is skipped; an expanding one is read as the shell
  // reads it, for its substitutions only (see endDoc). Either is data.
  size_t afterNewline(size_t pos) {
    if (inDoc_ || pendHead_ >= pending_.size()) return pos;
    return nextBody(pos);
  }

  size_t nextBody(size_t p) {
    while (pendHead_ < pending_.size()) {
      pendingDoc d = std::move(pending_[pendHead_++]);
      auto [bodyEnd, next] = heredocBounds(line_, p, d.h);
      bodies_.emplace_back(d.owner, std::string(line_.substr(p, bodyEnd - p)));
      if (!d.h.literal && bodyEnd > p) {
        if (pendHead_ == pending_.size()) {
          pending_.clear();
          pendHead_ = 0;
        }
        inDoc_ = true;
        docEnd_ = bodyEnd;
        docNext_ = next;
        docDepth_ = stack_.size();
        docSaved_ = ctx_;
        ctx_ = quoteCtx{};
        ctx_.doc = true;
        start_ = p;
        return p;
      }
      p = next;
      start_ = p;
    }
    pending_.clear();
    pendHead_ = 0;
    return p;
  }

  // Ends an expanding body at i: its substitutions were read as segments of
  // their own; its text makes no segment.
  size_t endDoc(size_t i) {
    while (stack_.size() > docDepth_) {
      overflow_ = true;  // a substitution ran past the delimiter line
      endSeg(i);
      resume();
    }
    word_.clear();
    mask_.clear();
    toks_.clear();
    holes_.clear();
    globs_.clear();
    qOpen_ = emptyOK_ = substWord_ = escape_ = false;
    at_ = kUnset;
    id_ = nextId_++;
    ctx_ = docSaved_;
    inDoc_ = false;
    start_ = docNext_;
    return nextBody(std::max(i, docNext_));
  }

  void pushWord(std::string w, const std::string& mask) {
    bool glob = false;
    for (size_t k = 0; k < w.size() && k < mask.size(); ++k)
      if (mask[k] == 'b' && (w[k] == '*' || w[k] == '?' || w[k] == '[')) glob = true;
    if (glob) globs_.push_back(toks_.size());
    toks_.push_back(std::move(w));
  }

  void flush() {
    if (!word_.empty() || emptyOK_) {
      if (ctx_.subst && toks_.empty()) {
        if (word_ == "case") ++ctx_.cases;
        if (word_ == "esac" && ctx_.cases > 0) --ctx_.cases;
      }
      // Longer words are left as written: brace expansion is for names.
      if (!braceSpent_ && word_.size() <= kMaxBraceWordBytes && mask_.find('b') != std::string::npos &&
          word_.find('{') != std::string::npos) {
        std::vector<maskedWord> words;
        size_t bytes = 0;
        bool expanded = expandBraces({word_, mask_}, words, kMaxBraceWords) && !words.empty();
        for (const maskedWord& m : words) bytes += m.text.size() + 1;
        if (expanded && bytes > braceBudget_) {
          // A line that expands to far more than it holds is not read on.
          overflow_ = braceSpent_ = true;
          expanded = false;
        }
        if (expanded) {
          braceBudget_ -= bytes;
          for (maskedWord& m : words) pushWord(std::move(m.text), m.mask);
        } else {
          pushWord(std::move(word_), mask_);
        }
      } else {
        pushWord(std::move(word_), mask_);
      }
    } else if (substWord_) {
      // A word that was a substitution alone still takes its place (an
      // option's value, an operand); its text is unknown.
      holes_.push_back(toks_.size());
      toks_.emplace_back();
    }
    word_.clear();
    mask_.clear();
    qOpen_ = emptyOK_ = substWord_ = false;
  }

  // Ends the current segment at pos; the next one starts after pos.
  void endSeg(size_t pos) {
    flush();
    if (!toks_.empty()) {
      segment s;
      size_t from = std::min(start_, pos);
      s.text.assign(trimEnds(line_.substr(from, pos - from)));
      s.toks = std::move(toks_);
      s.holes = std::move(holes_);
      s.globs = std::move(globs_);
      // A single "|" (or "|&") hands this command's output to the next one.
      size_t n = line_.size();
      s.pipedOut = pos < n && line_[pos] == '|' && !(pos + 1 < n && line_[pos + 1] == '|') &&
                   !(pos > 0 && line_[pos - 1] == '|');
      if (at_ == kUnset) {
        segs_.push_back(std::move(s));
        ids_.push_back(id_);
      } else {
        segs_[at_] = std::move(s);  // the slot reserved when it was parked
        ids_[at_] = id_;
      }
    }
    toks_.clear();
    holes_.clear();
    globs_.clear();
    start_ = pos + 1;
    at_ = kUnset;
    id_ = nextId_++;
  }

  // Parks the current segment and starts reading a substitution whose opening
  // character is at i. False (nothing changed) when nesting is too deep.
  bool open(const quoteCtx& inner, size_t i) {
    if (stack_.size() >= kMaxSubstDepth) {
      overflow_ = true;
      return false;
    }
    if (at_ == kUnset) {
      // The parked segment goes before the substitution's commands: keep
      // its place now (an empty slot, dropped if it ends with no words).
      at_ = segs_.size();
      segs_.emplace_back();
      ids_.push_back(kNoId);
    }
    frame f{
        ctx_, std::move(toks_), std::move(holes_), std::move(globs_), std::move(word_), std::move(mask_), start_, at_,
        id_};
    stack_.push_back(std::move(f));
    toks_.clear();
    holes_.clear();
    globs_.clear();
    word_.clear();
    mask_.clear();
    qOpen_ = emptyOK_ = substWord_ = false;
    start_ = i + 1;
    at_ = kUnset;
    id_ = nextId_++;
    ctx_ = inner;
    return true;
  }

  // Ends the substitution's last inner segment at i and goes back to the
  // segment it interrupted.
  void close(size_t i) {
    endSeg(i);
    resume();
  }

  void resume() {
    frame& f = stack_.back();
    ctx_ = f.saved;
    toks_ = std::move(f.toks);
    holes_ = std::move(f.holes);
    globs_ = std::move(f.globs);
    word_ = std::move(f.word);
    mask_ = std::move(f.mask);
    start_ = f.start;
    at_ = f.at;
    id_ = f.id;
    stack_.pop_back();
    qOpen_ = emptyOK_ = false;
    substWord_ = true;
  }

  void dropEmptySlots() {
    size_t k = 0;
    for (size_t j = 0; j < segs_.size(); ++j) {
      if (ids_[j] == kNoId) continue;
      if (k != j) {
        segs_[k] = std::move(segs_[j]);
        ids_[k] = ids_[j];
      }
      ++k;
    }
    segs_.resize(k);
    ids_.resize(k);
  }

  void attachBodies() {
    if (bodies_.empty()) return;
    std::unordered_map<size_t, size_t> where;
    for (size_t k = 0; k < ids_.size(); ++k) where.emplace(ids_[k], k);
    for (auto& [owner, body] : bodies_) {
      auto it = where.find(owner);
      if (it != where.end()) segs_[it->second].bodies.push_back(std::move(body));
    }
  }

  std::string_view line_;
  quoteCtx ctx_;
  std::vector<frame> stack_;
  std::string word_;
  std::string mask_;
  bool qOpen_ = false, emptyOK_ = false, substWord_ = false;
  bool escape_ = false, lastDollar_ = false, overflow_ = false;
  std::vector<std::string> toks_;
  std::vector<size_t> holes_;
  std::vector<size_t> globs_;
  size_t start_ = 0;
  size_t at_ = kUnset;
  size_t id_ = 1;  // segments in progress are numbered from 1
  size_t nextId_ = 2;
  std::vector<segment> segs_;
  std::vector<size_t> ids_;  // id of each segment in segs_
  std::vector<pendingDoc> pending_;
  size_t pendHead_ = 0;  // the next pending here-document whose body comes
  std::vector<std::pair<size_t, std::string>> bodies_;
  // An expanding here-document body being read: where it ends, where the
  // line goes on after its delimiter, and the context it interrupted.
  bool inDoc_ = false;
  size_t docEnd_ = 0, docNext_ = 0, docDepth_ = 0;
  quoteCtx docSaved_;
  // Bytes that brace expansion may still add to the line's words.
  size_t braceBudget_;
  bool braceSpent_ = false;
};

}  // namespace

scanResult scanLine(std::string_view line) { return scanner(line).run(); }

}  // namespace qiv::guard
