/*
 * Turns the external-skills manifest text into Entry records, one per record line. Each line must
 * hold a name, a URL of the right shape and a pinned sha256 digest. Parse keeps going past faulty
 * lines so that every fault is reported, and it returns entries only when no line failed.
 * ExternalEntryNames builds on Parse. HashMismatchError wraps one shared sentinel, so any mismatch
 * can be recognised by identity.
 */
#include "skillsrc/manifest.h"

#include <map>

#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::skillsrc::manifest {
namespace {

// A line longer than this ends the whole parse at once with a read error; other faults are only
// collected.
constexpr size_t kMaxLine = 64 * 1024;
constexpr std::string_view kHashPrefix = "sha256:";

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Why `u` is not a usable download address, or empty. Only the shape is
// judged here; what the server says is the download's business.
std::string checkURL(const std::string& u) {
  // Control characters are checked first, so any byte below 0x20, or DEL, refuses the URL before
  // its shape is looked at.
  for (char c : u) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Sprintf("cannot read url %q: %v", u, "invalid control character in URL");
    }
  }
  for (size_t i = 0; i < u.size(); i++) {
    if (u[i] != '%') continue;
    // Each '%' needs two hex digits after it. For "a%2" the check fails and bad is "%2", since
    // substr stops at the end of the string.
    if (i + 2 >= u.size() || !isHex(u[i + 1]) || !isHex(u[i + 2])) {
      std::string bad = u.substr(i, 3);
      return Sprintf("cannot read url %q: %v", u, Sprintf("invalid URL escape %q", bad));
    }
  }
  size_t colon = u.find(':');
  size_t stop = u.find_first_of("/?#");
  if (colon == 0) return Sprintf("cannot read url %q: %v", u, "missing protocol scheme");
  std::string scheme;
  // A scheme counts only if its colon comes before the first '/', '?' or '#' and its letters are
  // valid. Otherwise scheme stays empty and the http/https check below refuses the URL, as with
  // "/a:b".
  if (colon != std::string::npos && (stop == std::string::npos || colon < stop)) {
    bool ok = (u[0] >= 'a' && u[0] <= 'z') || (u[0] >= 'A' && u[0] <= 'Z');
    for (size_t i = 1; i < colon && ok; i++) ok = isAlnum(u[i]) || u[i] == '+' || u[i] == '-' || u[i] == '.';
    if (ok) scheme = ToLowerASCII(std::string_view(u).substr(0, colon));
  }
  if (scheme != "http" && scheme != "https") return Sprintf("url %q must start with http:// or https://", u);
  // colon cannot be npos here, because a non-empty scheme was taken from before it.
  std::string_view rest = std::string_view(u).substr(colon + 1);
  if (!HasPrefix(rest, "//")) return Sprintf("url %q has no host", u);
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Everything up to the last '@' is user info and is dropped before the host is judged.
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view port;
  // A bracketed host carries its port after ']'. "[]" is treated as no host at all.
  if (HasPrefix(host, "[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return Sprintf("cannot read url %q: %v", u, "missing ']' in host");
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after[0] != ':') {
      return Sprintf("cannot read url %q: %v", u, Sprintf("invalid port %q after host", after));
    }
    if (!after.empty()) port = after.substr(1);
    host = host.substr(0, close + 1);
    if (host == "[]") host = {};
  } else if (size_t c = host.rfind(':'); c != std::string_view::npos) {
    port = host.substr(c + 1);
    host = host.substr(0, c);
    if (!isDigits(port)) {
      return Sprintf("cannot read url %q: %v", u,
                     Sprintf("invalid port %q after host", std::string(":") + std::string(port)));
    }
  }
  if (host.empty()) return Sprintf("url %q has no host", u);
  return "";
}

std::string checkHash(const std::string& h) {
  if (!HasPrefix(h, kHashPrefix)) return Sprintf("hash %q must start with %q", h, kHashPrefix);
  std::string_view hex = std::string_view(h).substr(kHashPrefix.size());
  if (hex.size() != 64) return Sprintf("hash %q has %d hex characters, want %d", h, hex.size(), 64);
  for (char c : hex) {
    if (!isHex(c)) return Sprintf("hash %q is not hex", h);
  }
  return "";
}

// The entry of one record line, or the message that refuses it.
std::string parseLine(std::string_view line, Entry* e) {
  // Exactly four fields are required; anything else is refused before any field is checked.
  std::vector<std::string_view> f = Fields(line);
  if (f.size() != 4) return Sprintf("want exactly 4 fields <name> <url> <version> sha256:<hex>, got %d", f.size());
  e->Name = std::string(f[0]);
  e->URL = std::string(f[1]);
  e->Version = std::string(f[2]);
  std::string hash(f[3]);
  // The checks run as name, then URL, then hash, and the first failing message is returned. Even
  // so, Name, URL and Version are already set on e.
  if (std::string m = CheckName(e->Name); !m.empty()) return m;
  if (std::string m = checkURL(e->URL); !m.empty()) return m;
  if (std::string m = checkHash(hash); !m.empty()) return m;
  // The digest is stored in lower case, without its "sha256:" prefix.
  e->SHA256 = ToLowerASCII(std::string_view(hash).substr(kHashPrefix.size()));
  return "";
}

}  // namespace

std::string SyntaxError::String() const {
  if (Src.empty()) return Sprintf("manifest: line %d: %s", Line, Msg);
  return Sprintf("manifest: %s: line %d: %s", Src, Line, Msg);
}

std::string CheckName(std::string_view name) {
  if (name.empty()) return "empty name";
  if (!isAlnum(name[0])) return Sprintf("name %q must start with a letter or a digit", name);
  // Allowed ASCII bytes advance one at a time. The first other byte is decoded as a rune, so the
  // message quotes the whole character, both bytes of "é" for example.
  for (size_t i = 0; i < name.size();) {
    char c = name[i];
    if (isAlnum(c) || c == '.' || c == '_' || c == '-') {
      i++;
      continue;
    }
    Rune r = DecodeRune(name, i);
    return Sprintf("name %q contains %q, only letters, digits, '.', '_' and '-' are allowed", name,
                   name.substr(i, r.width));
  }
  return "";
}

Result<std::vector<Entry>> Parse(std::string_view src, std::string_view text) {
  std::vector<Entry> entries;
  std::vector<std::string> errors;
  std::map<std::string, int> declared;
  int lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a newline is still read. A trailing newline adds no extra line, because
    // the loop stops once pos reaches the end.
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    lineNo++;
    if (raw.size() > kMaxLine) {
      return Errorf("manifest: read %s: %w", src, Error(Sprintf("line %d is longer than %d bytes", lineNo, kMaxLine)));
    }
    std::string_view line = TrimSpace(raw);
    // Trimming comes first, so an indented '#' line is also a comment.
    if (line.empty() || line[0] == '#') continue;
    Entry e;
    e.Line = lineNo;
    std::string msg = parseLine(line, &e);
    if (msg.empty()) {
      // Only lines that parse take part in the duplicate check. declared keeps the line of the
      // first declaration, which the message then cites.
      auto [it, fresh] = declared.emplace(e.Name, lineNo);
      if (!fresh) msg = Sprintf("name %q is already declared on line %d", e.Name, it->second);
    }
    if (!msg.empty()) {
      errors.push_back(SyntaxError{std::string(src), lineNo, msg}.String());
      continue;
    }
    entries.push_back(std::move(e));
  }
  // A single faulty line means no entries are returned.
  if (!errors.empty()) return Error(Join(errors, "\n"));
  return entries;
}

Result<std::vector<std::string>> ExternalEntryNames(std::string_view text) {
  std::vector<std::string> names;
  // Blank text declares nothing and never reaches Parse.
  if (TrimSpace(text).empty()) return names;
  auto entries = Parse(kManifestName, text);
  if (!entries.ok()) return entries.error();
  for (const Entry& e : *entries) names.push_back(e.Name);
  return names;
}

const Error& ErrHashMismatch() {
  // The function-local static gives one object on every call, which is what lets wrapped errors be
  // matched against it.
  static const Error sentinel = Error::Sentinel("manifest: hash mismatch");
  return sentinel;
}

Error HashMismatchError(const std::string& name, const std::string& want, const std::string& got) {
  return Error::Wrap(Sprintf("manifest: %s: hash mismatch, the manifest pins sha256:%s but the download is sha256:%s",
                             name, want, got),
                     ErrHashMismatch());
}

}  // namespace qiv::skillsrc::manifest
