#include "guard/glob.h"
#include "guard/glob_internal.h"

#include "base/text.h"

namespace qiv::guard {
namespace {

// Small letters for the scripts file names are usually written in (ASCII,
// Latin-1, Greek, Cyrillic) and the two signs that case-folding file
// systems treat as letters (Kelvin, Angstrom).
char32_t lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
    return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c == 0x212A) return 'k';
  if (c == 0x212B) return 0xE5;
  return c;
}

std::u32string decodeLower(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    out.push_back(lower(r.cp));
    i += r.width;
  }
  return out;
}

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::u32string widen(std::string_view s) { return std::u32string(s.begin(), s.end()); }

// Glob match with one remembered star: on a mismatch the last star takes one
// more character. Linear in the name for each star position, never recursive.
template <class S>
bool matchIn(const S& name, size_t n0, const S& pat, size_t p0) {
  using C = typename S::value_type;
  const C star = '*', any = '?';
  size_t n = n0, p = p0;
  size_t starP = S::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == any || (pat[p] != star && pat[p] == name[n]))) {
      ++n;
      ++p;
    } else if (p < pat.size() && pat[p] == star) {
      starP = p++;
      starN = n;
    } else if (starP != S::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == star) ++p;
  return p == pat.size();
}

bool match32(const std::u32string& name, size_t n0, const std::u32string& pat, size_t p0) {
  return matchIn(name, n0, pat, p0);
}

// A name lowered once, in the narrow form when it is ASCII; the wide form is
// made only when a pattern needs it.
struct lowered {
  bool ascii;
  std::string bytes;
  std::u32string text;
  explicit lowered(std::string_view s) : ascii(isAscii(s)) {
    if (ascii)
      bytes = lowerAscii(s);
    else
      text = decodeLower(s);
  }
  const std::u32string& wide() {
    if (ascii && text.empty() && !bytes.empty()) text = widen(bytes);
    return text;
  }
};

// Code point by code point, for a pattern or a name that is not ASCII.
[[gnu::noinline]] bool matchWide(const FilePatterns::Pat& p, std::string_view buf, lowered& base, lowered& norm) {
  std::u32string text, tail;
  if (p.ascii) {
    text = widen(buf.substr(p.off + 2, p.len));
    tail = widen(buf.substr(p.off, p.len + 2));
  }
  const std::u32string& t = p.ascii ? text : p.text;
  const std::u32string& tl = p.ascii ? tail : p.tail;
  if (!p.slash) return match32(base.wide(), 0, t, 0);
  return match32(norm.wide(), 0, t, 0) || match32(norm.wide(), 0, tl, 0);
}

bool matchPat(const FilePatterns::Pat& p, std::string_view buf, lowered& base, lowered& norm) {
  if (!p.ascii || !base.ascii || !norm.ascii) return matchWide(p, buf, base, norm);
  std::string_view tail = buf.substr(p.off, p.len + 2), pat = tail.substr(2);
  std::string_view name = p.slash ? norm.bytes : base.bytes;
  if (!name.ends_with(pat.substr(p.len - p.endLen))) return false;
  // The tail form starts with a star, so only the plain form needs the head.
  bool plain = name.starts_with(pat.substr(0, p.headLen)) && matchIn(name, 0, pat, 0);
  if (!p.slash || plain) return plain;
  return matchIn(name, 0, tail, 0);
}

// A pattern with "/" also matches any tail of the path that starts after a
// "/": the same as the pattern behind "*/", which keeps the match a single
// linear pass however many slashes the path holds. ASCII patterns go to `buf`.
FilePatterns::Pat makePat(std::string_view s, std::string& buf) {
  FilePatterns::Pat p;
  p.slash = s.find('/') != std::string_view::npos;
  std::string_view bytes;
  std::string narrowed;
  if (isAscii(s)) {
    p.ascii = true;
    bytes = s;
  } else {
    p.text = decodeLower(s);
    // Signs that lower to ASCII letters (Kelvin) leave an ASCII pattern.
    bool narrow = true;
    for (char32_t c : p.text)
      if (c >= 0x80) narrow = false;
    if (narrow) {
      p.ascii = true;
      narrowed.assign(p.text.begin(), p.text.end());
      bytes = narrowed;
      p.text.clear();
    } else if (p.slash) {
      p.tail = U"*/" + p.text;
    }
  }
  if (p.ascii) {
    p.off = buf.size();
    p.len = bytes.size();
    p.headLen = p.endLen = bytes.size();
    for (size_t i = 0; i < bytes.size(); ++i) {
      char c = bytes[i];
      if (c == '*' || c == '?') {
        if (p.headLen == bytes.size()) p.headLen = i;
        p.endLen = bytes.size() - i - 1;
      }
    }
    if (p.endLen > 0)
      p.last = bytes.back() >= 'A' && bytes.back() <= 'Z' ? static_cast<char>(bytes.back() + 32) : bytes.back();
    buf += "*/";
    size_t at = buf.size();
    buf += bytes;
    for (size_t i = at; i < buf.size(); ++i)
      if (buf[i] >= 'A' && buf[i] <= 'Z') buf[i] = static_cast<char>(buf[i] + 32);
  }
  return p;
}

std::vector<FilePatterns::Pat> compile(const std::vector<std::string>& list, std::string& buf) {
  std::vector<FilePatterns::Pat> out;
  out.reserve(list.size());
  for (const std::string& s : list) out.push_back(makePat(s, buf));
  return out;
}

}  // namespace

std::string normPath(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.size() >= 2 && p[0] == '.' && p[1] == '/') p.erase(0, 2);
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p;
}

bool fnmatch(std::string_view name, std::string_view pattern) {
  return match32(decodeLower(name), 0, decodeLower(pattern), 0);
}

bool matchPattern(std::string_view pattern, std::string_view base, std::string_view norm) {
  lowered b(base), n(norm);
  std::string buf;
  FilePatterns::Pat p = makePat(pattern, buf);
  return matchPat(p, buf, b, n);
}

FilePatterns::FilePatterns(const std::vector<std::string>& protect, const std::vector<std::string>& allow)
    : protectSrc_(protect) {
  size_t total = 0;
  for (const std::string& s : protect) total += s.size() + 2;
  for (const std::string& s : allow) total += s.size() + 2;
  lowered_.reserve(total);
  protect_ = compile(protect, lowered_);
  allow_ = compile(allow, lowered_);
}

bool FilePatterns::MaySelect(std::string_view glob) const {
  if (glob.empty() || glob[0] == '!') return false;
  for (std::string_view star : {"", "x", ".x"}) {
    std::string name;
    for (char c : glob) {
      if (c == '*')
        name += star;
      else if (c == '?')
        name += 'x';
      else if (c != '[' && c != ']')
        name += c;
    }
    if (Sensitive(name)) return true;
  }
  std::string g = normPath(glob);
  std::string_view gb = g;
  if (size_t k = gb.rfind('/'); k != std::string_view::npos) gb.remove_prefix(k + 1);
  if (gb.find_first_not_of('*') == std::string_view::npos) return false;
  std::u32string gl = decodeLower(gb);
  if (!sampled_) {
    // Made on first use: most command lines hold no glob to judge.
    sampled_ = true;
    for (const std::string& p : protectSrc_) {
      // Wildcards become a byte no real name holds, which only a wildcard of
      // a glob matches: "x*" does not select every "*.pem".
      std::string sample = p;
      for (char& c : sample)
        if (c == '*' || c == '?') c = '\x01';
      std::string_view sb = sample;
      if (size_t k = sb.rfind('/'); k != std::string_view::npos) sb.remove_prefix(k + 1);
      if (sb.find_first_not_of('\x01') == std::string_view::npos) continue;  // "dir/*": the base says nothing
      if (Sensitive(sample)) samples_.push_back(decodeLower(sb));
    }
  }
  for (const std::u32string& sb : samples_)
    if (match32(sb, 0, gl, 0)) return true;
  return false;
}

std::string FilePatterns::Base(std::string_view path) {
  std::string norm = normPath(path);
  size_t k = norm.rfind('/');
  return k == std::string::npos ? norm : norm.substr(k + 1);
}

bool FilePatterns::Sensitive(std::string_view path) const {
  std::string norm = normPath(path);
  size_t k = norm.rfind('/');
  std::string_view base = k == std::string::npos ? std::string_view(norm) : std::string_view(norm).substr(k + 1);
  if (base.empty()) return false;
  lowered b(base), n(norm);
  // The base name ends the path: an ASCII name whose last byte is not the
  // one a pattern ends with cannot match it.
  char end = b.ascii ? b.bytes.back() : 0;
  auto skip = [end](const Pat& p) { return end && p.last && p.last != end; };
  for (const Pat& p : allow_)
    if (!skip(p) && matchPat(p, lowered_, b, n)) return false;
  for (const Pat& p : protect_)
    if (!skip(p) && matchPat(p, lowered_, b, n)) return true;
  return false;
}

bool isSensitive(std::string_view path, const std::vector<std::string>& protect,
                 const std::vector<std::string>& allow) {
  return FilePatterns(protect, allow).Sensitive(path);
}

}  // namespace qiv::guard
