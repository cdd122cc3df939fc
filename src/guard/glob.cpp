#include "guard/glob.h"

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

// Glob match with one remembered star: on a mismatch the last star takes one
// more character. Linear in the name for each star position, never recursive.
bool match32(const std::u32string& name, size_t n0, const std::u32string& pat, size_t p0) {
  size_t n = n0, p = p0;
  size_t starP = std::u32string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == U'?' || (pat[p] != U'*' && pat[p] == name[n]))) {
      ++n;
      ++p;
    } else if (p < pat.size() && pat[p] == U'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u32string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == U'*') ++p;
  return p == pat.size();
}

bool matchPat(const FilePatterns::Pat& p, const std::u32string& base, const std::u32string& norm) {
  if (!p.slash) return match32(base, 0, p.text, 0);
  return match32(norm, 0, p.text, 0) || match32(norm, 0, p.tail, 0);
}

// A pattern with "/" also matches any tail of the path that starts after a
// "/": the same as the pattern behind "*/", which keeps the match a single
// linear pass however many slashes the path holds.
FilePatterns::Pat makePat(std::string_view s) {
  FilePatterns::Pat p{decodeLower(s), s.find('/') != std::string_view::npos, {}};
  if (p.slash) p.tail = U"*/" + p.text;
  return p;
}

std::vector<FilePatterns::Pat> compile(const std::vector<std::string>& list) {
  std::vector<FilePatterns::Pat> out;
  out.reserve(list.size());
  for (const std::string& s : list) out.push_back(makePat(s));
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
  return matchPat(makePat(pattern), decodeLower(base), decodeLower(norm));
}

FilePatterns::FilePatterns(const std::vector<std::string>& protect, const std::vector<std::string>& allow)
    : protect_(compile(protect)), allow_(compile(allow)), protectSrc_(protect) {}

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
  std::u32string b = decodeLower(base), n = decodeLower(norm);
  for (const Pat& p : allow_)
    if (matchPat(p, b, n)) return false;
  for (const Pat& p : protect_)
    if (matchPat(p, b, n)) return true;
  return false;
}

bool isSensitive(std::string_view path, const std::vector<std::string>& protect,
                 const std::vector<std::string>& allow) {
  return FilePatterns(protect, allow).Sensitive(path);
}

}  // namespace qiv::guard
