#include "account/active.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "account/rawjson.h"
#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::account {
namespace {

constexpr std::string_view kCacheTag = "qiv active-account cache 1";
// The first piece read; each later attempt reads until the text has doubled,
// so a member far into the file costs about twice its offset in scanning.
constexpr size_t kFirstPiece = 64 << 10;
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
  auto members = rawjson::Members(account);
  if (!members.ok()) return "";
  const rawjson::Member* m = rawjson::Find(*members, "accountUuid");
  return m ? rawjson::String(m->raw).value_or("") : "";
}

enum class Step { kFound, kAbsent, kMore, kBad };

// Walks the top-level members of text from *pos (just inside the object or
// at a member boundary) until "oauthAccount" has been read whole. A member
// cut off by the end of what was read so far asks for more.
Step walk(std::string_view text, size_t& pos, bool eof, std::string& uuid) {
  while (true) {
    size_t at = rawjson::SkipSpace(text, pos);
    if (at >= text.size()) return eof ? Step::kBad : Step::kMore;
    if (text[at] == '}') return Step::kAbsent;
    if (text[at] == ',') at = rawjson::SkipSpace(text, at + 1);
    size_t nameEnd = at;
    if (at >= text.size() || text[at] != '"' || rawjson::ScanValue(text, nameEnd))
      return (eof || (at < text.size() && text[at] != '"')) ? Step::kBad : Step::kMore;
    size_t colon = rawjson::SkipSpace(text, nameEnd);
    if (colon >= text.size()) return eof ? Step::kBad : Step::kMore;
    if (text[colon] != ':') return Step::kBad;
    size_t valueStart = rawjson::SkipSpace(text, colon + 1), valueEnd = valueStart;
    if (rawjson::ScanValue(text, valueEnd)) return eof ? Step::kBad : Step::kMore;
    if (rawjson::String(text.substr(at, nameEnd - at)) == "oauthAccount") {
      uuid = uuidIn(text.substr(valueStart, valueEnd - valueStart));
      return Step::kFound;
    }
    pos = valueEnd;
  }
}

Result<std::string> scan(int fd, const std::string& path) {
  std::string text;
  bool eof = false;
  size_t want = kFirstPiece;
  size_t pos = std::string::npos;  // inside the object, at a member boundary
  while (true) {
    if (Error e = readUpTo(fd, path, text, want, eof)) return e;
    if (pos == std::string::npos) {
      size_t open = rawjson::SkipSpace(text, 0);
      if (open >= text.size()) {
        if (eof) return text.empty() ? Result<std::string>(std::string()) : Errorf("%s is not a JSON object", path);
      } else if (text[open] != '{') {
        return Errorf("%s is not a JSON object", path);
      } else {
        pos = open + 1;
      }
    }
    if (pos != std::string::npos) {
      std::string uuid;
      switch (walk(text, pos, eof, uuid)) {
        case Step::kFound: return uuid;
        case Step::kAbsent: return std::string();
        case Step::kBad: return Errorf("%s is corrupt", path);
        case Step::kMore: break;
      }
    }
    if (eof) return Errorf("%s is corrupt", path);
    want = text.size() * 2;
  }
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
