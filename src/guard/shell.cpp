// Reading one command line into simple commands: quotes, escapes,
// substitutions, here-documents. One pass, no backtracking, no recursion:
// substitutions are read with an explicit stack of parked segments.
#include "guard/shell.h"

#include <algorithm>
#include <unordered_map>

#include "base/text.h"

namespace qiv::guard {

bool inTable(std::span<const std::string_view> table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

namespace {

bool isWordChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool isNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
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
      if (n > 0 && p + 2 + n < w.size() && w[p + 2 + n] == '}')
        return varRef{p, n + 3, w.substr(p + 2, n)};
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
  if (p < n && (line[p] == '\'' || line[p] == '"')) {
    size_t e = line.find(line[p], p + 1);
    if (e == std::string_view::npos) e = n;
    h.delim.assign(line.substr(p + 1, e - (p + 1)));
    h.literal = true;
  } else {
    for (; p < n; ++p) {
      char c = line[p];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '&' || c == ';' || c == '|' ||
          c == '<' || c == '>' || c == '(' || c == ')')
        break;
      if (c == '"' || c == '\'' || c == '\\') {
        h.literal = true;  // any quoting in the word makes the body literal
        continue;
      }
      h.delim.push_back(c);
    }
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

constexpr size_t kUnset = static_cast<size_t>(-1);
constexpr size_t kNoId = 0;

// What the character being read is inside of. A substitution starts a fresh
// context (the quotes around it are saved on the stack and come back after it).
struct quoteCtx {
  bool single = false;
  bool dbl = false;
  bool btick = false;  // inside a backtick substitution
  bool subst = false;  // inside $( ), <( ) or >( )
  size_t parens = 0;   // open groups inside that substitution
};

// A substitution being read: the context it interrupted and the segment
// parked while its inner commands are read.
struct frame {
  quoteCtx saved;
  std::vector<std::string> toks;
  std::vector<size_t> holes;
  std::string word;  // the part of the current word before the substitution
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
  explicit scanner(std::string_view line) : line_(line) {}

  scanResult run() {
    size_t n = line_.size();
    size_t i = 0;
    while (i < n) i = step(i);
    // A here-document whose body never began (no newline after its "<<")
    // or never ended cannot be read either.
    bool balanced = !(ctx_.single || ctx_.dbl || ctx_.btick || escape_ || !stack_.empty() || overflow_ ||
                      missingDelim_ || !pending_.empty());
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
  // Reads the character at i and returns where the next one starts.
  size_t step(size_t i) {
    unsigned char c = static_cast<unsigned char>(line_[i]);
    size_t width = c < 0x80 ? 1 : DecodeRune(line_, i).width;
    bool afterDollar = lastDollar_;
    lastDollar_ = false;

    if (escape_) {
      word_.append(line_.substr(i, width));
      escape_ = false;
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
        word_.append(line_.substr(i, width));
      }
      return i + width;
    }
    if (c == '\'') {
      if (ctx_.dbl) {
        word_.push_back('\'');
      } else {
        ctx_.single = true;
        qOpen_ = true;
      }
      return i + 1;
    }
    if (c == '"') {
      if (ctx_.dbl) {
        ctx_.dbl = false;
        if (qOpen_) emptyOK_ = true;
      } else {
        ctx_.dbl = true;
        qOpen_ = true;
      }
      return i + 1;
    }
    if (c == '`') {
      if (ctx_.btick) {
        close(i);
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
        if (!word_.empty() && word_.back() == '$') word_.pop_back();
        if (open(inner, i)) return i + 1;
        word_.push_back('$');
      } else if (!ctx_.dbl && word_.empty() && !toks_.empty() && (toks_.back() == "<" || toks_.back() == ">") &&
                 (holes_.empty() || holes_.back() < toks_.size())) {
        // Only when the sign is the last thing read: after "> $(x)" the sign
        // already has its target.
        std::string op = std::move(toks_.back());
        toks_.pop_back();
        if (open(inner, i)) return i + 1;
        toks_.push_back(std::move(op));
      } else if (ctx_.subst && !ctx_.dbl) {
        endSeg(i);
        ++ctx_.parens;
        return i + 1;
      }
    }
    if (c == ')' && ctx_.subst && !ctx_.dbl) {
      if (ctx_.parens == 0) {
        close(i);
      } else {
        endSeg(i);
        --ctx_.parens;
      }
      return i + 1;
    }

    lastDollar_ = c == '$';
    if (ctx_.dbl) {
      word_.append(line_.substr(i, width));
      return i + width;
    }
    switch (c) {
      case '\n':
        endSeg(i);
        return afterNewline(i + 1);
      case '&':
      case '|':
        if (joinsRedirect(i)) return i + 1;
        endSeg(i);
        return i + 1;
      case '(':
      case ')':
      case ';':
        endSeg(i);
        return i + 1;
      case '<':
      case '>':
        redirect(i);
        return i + 1;
      default:
        break;
    }
    if (c < 0x80 ? (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r')
                 : IsSpaceRune(DecodeRune(line_, i).cp)) {
      flush();
      return i + width;
    }
    word_.append(line_.substr(i, width));
    return i + width;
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

  bool lastIsOperator() const {
    return !toks_.empty() && (isRedirectOp(toks_.back()) || toks_.back() == "&");
  }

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

  // Skips the bodies of the pending here-documents that start at pos, as long
  // as each is literal; an expanding body is read on as command text (its
  // substitutions run), and so is everything after it.
  size_t afterNewline(size_t pos) {
    if (pending_.empty()) return pos;
    size_t p = pos;
    bool skipped = false;
    for (const pendingDoc& d : pending_) {
      if (!d.h.literal) break;
      auto [bodyEnd, next] = heredocBounds(line_, p, d.h);
      if (bodyEnd == line_.size()) missingDelim_ = true;
      bodies_.emplace_back(d.owner, std::string(line_.substr(p, bodyEnd - p)));
      p = next;
      skipped = true;
    }
    pending_.clear();
    if (skipped) start_ = p;
    return p;
  }

  void flush() {
    if (!word_.empty() || emptyOK_) {
      toks_.push_back(std::move(word_));
    } else if (substWord_) {
      holes_.push_back(toks_.size());
    }
    word_.clear();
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
    frame f{ctx_, std::move(toks_), std::move(holes_), std::move(word_), start_, at_, id_};
    stack_.push_back(std::move(f));
    toks_.clear();
    holes_.clear();
    word_.clear();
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
    word_ = std::move(f.word);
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
  bool qOpen_ = false, emptyOK_ = false, substWord_ = false;
  bool escape_ = false, lastDollar_ = false, overflow_ = false, missingDelim_ = false;
  std::vector<std::string> toks_;
  std::vector<size_t> holes_;
  size_t start_ = 0;
  size_t at_ = kUnset;
  size_t id_ = 1;  // segments in progress are numbered from 1
  size_t nextId_ = 2;
  std::vector<segment> segs_;
  std::vector<size_t> ids_;  // id of each segment in segs_
  std::vector<pendingDoc> pending_;
  std::vector<std::pair<size_t, std::string>> bodies_;
};

}  // namespace

scanResult scanLine(std::string_view line) { return scanner(line).run(); }

}  // namespace qiv::guard
