#include "account/active.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/json.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::account {
namespace {

constexpr std::string_view kCacheTag = "qiv active-account cache 1";
// A cache file is three short lines.
constexpr size_t kMaxCache = 4096;

// Everything that changes when the file is replaced or rewritten.
std::string stampOf(const struct stat& st) {
  return Sprintf("%d %d %d %d.%09d %d.%09d", static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
                 static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                 static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<int64_t>(st.st_ctim.tv_sec),
                 static_cast<int64_t>(st.st_ctim.tv_nsec));
}

// Opens a regular file for reading without ever blocking on what is there.
Result<int> openRegular(const std::string& path, struct stat& st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Error::Path("open", path, errno);
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Error::Path("stat", path, e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Errorf("%s is not a regular file", path);
  }
  return fd;
}

// Reads from fd until text holds at least `want` bytes or the file ends.
Error readUpTo(int fd, const std::string& path, std::string& text, size_t want, bool& eof) {
  char buf[65536];
  while (text.size() < want) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Path("read", path, errno);
    }
    if (n == 0) {
      eof = true;
      return Error();
    }
    text.append(buf, static_cast<size_t>(n));
  }
  return Error();
}

// The UUID in the raw "oauthAccount" value; empty when it has none.
std::string uuidIn(std::string_view account) {
  auto v = ParseJson(account);
  return v.ok() && v->is_object() ? MemberString(*v, "accountUuid") : "";
}

// Whether the raw member name (quotes included) spells "oauthAccount";
// only a name with escapes needs decoding.
bool isAccountName(std::string_view raw) {
  if (raw == "\"oauthAccount\"") return true;
  if (raw.find('\\') == std::string_view::npos) return false;
  auto v = ParseJson(raw);
  return v.ok() && v->is_string() && v->get_ref<const std::string&>() == "oauthAccount";
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Walks the top level of the state file piece by piece, keeping only the
// name being read and, for "oauthAccount", its value; every other value is
// skimmed for strings and brackets alone (the file is Claude Code's own, and
// only the account member is decoded strictly). A piece is never read twice,
// so the cost is one pass up to the account member.
class Skim {
 public:
  enum class Outcome { kMore, kFound, kAbsent, kBad };

  // Feeds the next piece; kMore asks for the one after it.
  Outcome Feed(std::string_view piece) {
    for (size_t i = 0; i < piece.size();) {
      char c = piece[i];
      switch (state_) {
        case kOpen:
          if (isSpace(c)) break;
          if (c != '{') return Outcome::kBad;
          state_ = kName;
          break;
        case kName:
          if (isSpace(c)) break;
          if (c == '}' && first_) return Outcome::kAbsent;
          if (c != '"') return Outcome::kBad;
          name_ = "\"";
          escaped_ = false;
          state_ = kInName;
          break;
        case kInName:
          if (name_.size() < kMaxName) name_ += c;
          if (escaped_)
            escaped_ = false;
          else if (c == '\\')
            escaped_ = true;
          else if (c == '"')
            state_ = kColon;
          break;
        case kColon:
          if (isSpace(c)) break;
          if (c != ':') return Outcome::kBad;
          capture_ = name_.size() < kMaxName && isAccountName(name_);
          value_.clear();
          depth_ = 0;
          inString_ = escaped_ = started_ = false;
          state_ = kValue;
          break;
        case kValue: {
          if (!started_ && isSpace(c)) break;
          bool ends = false;
          if (inString_) {
            if (escaped_)
              escaped_ = false;
            else if (c == '\\')
              escaped_ = true;
            else if (c == '"')
              inString_ = false, ends = depth_ == 0;
          } else if (c == '"') {
            inString_ = true;
          } else if (c == '{' || c == '[') {
            depth_++;
          } else if (c == '}' || c == ']' || c == ',' || isSpace(c)) {
            if (depth_ == 0) {
              // The end of a number or literal: the delimiter is the
              // next state's to read.
              if (!started_) return Outcome::kBad;
              if (Outcome o = done(); o != Outcome::kMore) return o;
              continue;
            }
            if (c == '}' || c == ']') ends = --depth_ == 0;
          }
          started_ = true;
          if (capture_) {
            if (value_.size() >= kMaxValue) return Outcome::kBad;
            value_ += c;
          }
          if (ends) {
            i++;
            if (Outcome o = done(); o != Outcome::kMore) return o;
            continue;
          }
          break;
        }
        case kAfter:
          if (isSpace(c)) break;
          if (c == '}') return Outcome::kAbsent;
          if (c != ',') return Outcome::kBad;
          first_ = false;
          state_ = kName;
          break;
      }
      i++;
    }
    return Outcome::kMore;
  }

  const std::string& uuid() const { return uuid_; }

 private:
  static constexpr size_t kMaxName = 64;
  static constexpr size_t kMaxValue = 1 << 20;

  Outcome done() {
    state_ = kAfter;
    if (!capture_) return Outcome::kMore;
    uuid_ = uuidIn(value_);
    return Outcome::kFound;
  }

  enum { kOpen, kName, kInName, kColon, kValue, kAfter } state_ = kOpen;
  bool first_ = true, escaped_ = false, inString_ = false, started_ = false, capture_ = false;
  int64_t depth_ = 0;
  std::string name_, value_, uuid_;
};

Result<std::string> scan(int fd, const std::string& path) {
  Skim skim;
  bool any = false;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Path("read", path, errno);
    }
    if (n == 0) break;
    any = true;
    switch (skim.Feed(std::string_view(buf, static_cast<size_t>(n)))) {
      case Skim::Outcome::kFound: return skim.uuid();
      case Skim::Outcome::kAbsent: return std::string();
      case Skim::Outcome::kBad: return Errorf("%s is corrupt", path);
      case Skim::Outcome::kMore: break;
    }
  }
  // An empty file names no one; one that stops inside the object is cut.
  if (!any) return std::string();
  return Errorf("%s is corrupt", path);
}

// The cached answer for this stamp, when the cache holds one.
bool fromCache(const std::string& cachePath, const std::string& stamp, std::string& uuid) {
  struct stat st;
  auto fd = openRegular(cachePath, st);
  if (!fd.ok()) return false;
  std::string text;
  bool eof = false;
  Error e = st.st_size <= static_cast<off_t>(kMaxCache) ? readUpTo(*fd, cachePath, text, kMaxCache + 1, eof)
                                                        : Error("too large");
  ::close(*fd);
  if (e || !eof) return false;
  auto lines = Split(text, "\n");
  if (lines.size() != 4 || lines[0] != kCacheTag || lines[1] != stamp || !lines[3].empty()) return false;
  uuid = std::string(lines[2]);
  return true;
}

}  // namespace

Result<std::string> ScanActiveUUID(const std::string& statePath, const std::string& cachePath) {
  struct stat st;
  auto fd = openRegular(statePath, st);
  if (!fd.ok()) {
    if (IsNotExist(fd.error())) return std::string();
    return fd.error();
  }
  std::string stamp = stampOf(st);
  std::string uuid;
  if (!cachePath.empty() && fromCache(cachePath, stamp, uuid)) {
    ::close(*fd);
    return uuid;
  }
  auto found = scan(*fd, statePath);
  ::close(*fd);
  if (!found.ok()) return found;
  if (!cachePath.empty() && found->find('\n') == std::string::npos && IsDir(DirName(cachePath))) {
    WriteOptions o;
    o.mode = 0600;
    o.keepMode = false;
    o.sync = false;  // a lost cache is only read again
    (void)WriteFileAtomic(cachePath, std::string(kCacheTag) + "\n" + stamp + "\n" + *found + "\n", o);
  }
  return found;
}

}  // namespace qiv::account
