#include "account/object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/jsonscan.h"
#include "base/files.h"
#include "base/json.h"
#include "base/random.h"
#include "base/strfmt.h"

namespace qiv::account {
namespace {

// Several failures at once, one per line, the first kept as the cause.
Error joinErrors(const std::vector<Error>& errs) {
  std::string msg;
  for (const auto& e : errs) {
    if (!msg.empty()) msg += "\n";
    msg += e.message();
  }
  return Error::Wrap(msg, errs.front());
}

}  // namespace

const std::string* Object::Get(const std::string& name) const {
  auto it = vals.find(name);
  return it == vals.end() ? nullptr : &it->second;
}

void Object::Set(const std::string& name, std::string raw) {
  if (!Has(name)) keys.push_back(name);
  vals[name] = std::move(raw);
}

void Object::Delete(const std::string& name) {
  if (!Has(name)) return;
  vals.erase(name);
  keys.erase(std::remove(keys.begin(), keys.end(), name), keys.end());
}

Result<std::string> Object::Text(const std::string& path) const {
  std::string text = "{";
  bool first = true;
  for (const auto& k : keys) {
    if (!first) text += ',';
    first = false;
    text += JsonQuote(k, false);
    text += ':';
    text += vals.at(k);
  }
  text += '}';
  auto compact = jsonscan::Compact(text, false);
  if (!compact.ok()) return Errorf("cannot build %s: %w", path, compact.error());
  if (!indent) return *compact;
  return jsonscan::Indent(*compact, "  ");
}

Result<Object> readObject(const std::string& path) {
  Object obj;
  // The bytes and the mode come from one open file: one system call fewer
  // on every status-line redraw, and no window for the file to change between.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error open = Error::Path("open", path, errno);
    if (IsNotExist(open)) {
      obj.indent = BaseName(path) != ".credentials.json";
      return obj;
    }
    return Errorf("cannot read %s: %w", path, open);
  }
  struct stat st;
  if (::fstat(fd, &st) == 0) obj.mode = st.st_mode & 0777;
  auto data = ReadAll(fd, path);
  ::close(fd);
  if (!data.ok()) return Errorf("cannot read %s: %w", path, data.error());
  const std::string& text = *data;
  size_t lead = text.find_first_not_of(" \t\r");
  obj.indent = lead != std::string::npos && text.compare(lead, 2, "{\n") == 0;

  size_t pos = jsonscan::SkipSpace(text, 0);
  if (pos >= text.size() || text[pos] != '{') return Errorf("%s is not a JSON object", path);
  size_t end = pos;
  if (Error e = jsonscan::ScanValue(text, end)) return Errorf("%s is corrupt: %w", path, e);
  if (jsonscan::SkipSpace(text, end) != text.size()) return Errorf("%s has data after its JSON object", path);
  auto members = jsonscan::Members(std::string_view(text).substr(pos, end - pos));
  if (!members.ok()) return Errorf("%s is corrupt: %w", path, members.error());
  for (auto& m : *members) obj.Set(m.name, std::move(m.raw));
  return obj;
}

Error writeAtomic(const std::string& path, std::string_view data, mode_t mode) {
  auto resolved = ResolveLinks(path);
  std::string target = resolved.ok() ? *resolved : path;
  std::string dir = DirName(target);
  if (Error e = MkdirAll(dir, 0700)) return Errorf("cannot create %s: %w", dir, e);

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    tmp = JoinPath(dir, "." + BaseName(target) + ".tmp-" + RandomHex(8));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Errorf("cannot write beside %s: %w", target, Error::Path("create", tmp, errno));

  std::vector<Error> errs;
  for (size_t off = 0; off < data.size();) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      errs.push_back(Error::Path("write", tmp, errno));
      break;
    }
    off += static_cast<size_t>(n);
  }
  if (errs.empty() && ::fsync(fd) != 0) errs.push_back(Error::Path("sync", tmp, errno));
  if (::close(fd) != 0) errs.push_back(Error::Path("close", tmp, errno));
  if (::chmod(tmp.c_str(), mode) != 0) errs.push_back(Error::Path("chmod", tmp, errno));
  if (!errs.empty()) {
    ::unlink(tmp.c_str());
    return Errorf("cannot write %s: %w", tmp, joinErrors(errs));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    Error e = Error::Errno(Sprintf("rename %s %s: %s", tmp, target, ErrnoText(errno)), errno);
    ::unlink(tmp.c_str());
    return Errorf("cannot move %s into place: %w", tmp, e);
  }
  return Error();
}

Error writeObject(const Object& obj, const std::string& path, const AtomicWriter& write) {
  auto text = obj.Text(path);
  if (!text.ok()) return text.error();
  return write(path, *text, obj.mode);
}

}  // namespace qiv::account
