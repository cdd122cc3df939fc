#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/random.h"
#include "base/strfmt.h"

namespace qiv {
namespace {

Error writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Path("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

}  // namespace

Result<std::string> ReadAll(int fd, const std::string& path) {
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Path("read", path, errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::Path("open", path, errno);
  auto out = ReadAll(fd, path);
  ::close(fd);
  return out;
}

Result<std::string> ResolveLinks(const std::string& path) {
  std::string cur = path;
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno == ENOENT) return cur;  // a dangling link or new file: write here
      return Error::Path("lstat", cur, errno);
    }
    if (!S_ISLNK(st.st_mode)) return cur;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(cur.c_str(), buf, sizeof buf - 1);
    if (n < 0) return Error::Path("readlink", cur, errno);
    std::string target(buf, static_cast<size_t>(n));
    cur = IsAbsPath(target) ? CleanPath(target) : CleanPath(JoinPath(DirName(cur), target));
  }
  return Error::Path("resolve", path, ELOOP);
}

Error WriteFileAtomic(const std::string& path, std::string_view data, WriteOptions opts) {
  auto target = ResolveLinks(path);
  if (!target.ok()) return target.error();
  const std::string& dst = *target;
  mode_t mode = opts.mode;
  struct stat st;
  if (opts.keepMode && ::stat(dst.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string dir = DirName(dst);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    tmp = JoinPath(dir, "." + BaseName(dst) + ".tmp-" + RandomHex(6));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return Error::Path("create", tmp, errno);
  }
  if (fd < 0) return Error::Path("create", tmp, EEXIST);
  Error err = writeAll(fd, data, tmp);
  if (!err && ::fchmod(fd, mode) != 0) err = Error::Path("chmod", tmp, errno);
  if (!err && opts.sync && ::fsync(fd) != 0) err = Error::Path("sync", tmp, errno);
  if (::close(fd) != 0 && !err) err = Error::Path("close", tmp, errno);
  if (!err && ::rename(tmp.c_str(), dst.c_str()) != 0) err = Error::Errno(Sprintf("rename %s %s: %s", tmp, dst, ErrnoText(errno)), errno);
  if (err) ::unlink(tmp.c_str());
  return err;
}

Error CreateExclusive(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (fd < 0) return Error::Path("open", path, errno);
  Error err = writeAll(fd, data, path);
  if (!err && ::fchmod(fd, mode) != 0) err = Error::Path("chmod", path, errno);
  if (::close(fd) != 0 && !err) err = Error::Path("close", path, errno);
  if (err) ::unlink(path.c_str());
  return err;
}

Error WriteFileNoFollow(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (fd < 0) return Error::Path("open", path, errno);
  Error err = writeAll(fd, data, path);
  if (!err && ::fchmod(fd, mode) != 0) err = Error::Path("chmod", path, errno);
  if (::close(fd) != 0 && !err) err = Error::Path("close", path, errno);
  return err;
}

Error MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return Error::Path("mkdir", path, ENOTDIR);
  }
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (Error e = MkdirAll(parent, mode)) return e;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return Error::Path("mkdir", path, e);
  }
  return Error();
}

Result<struct stat> Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Error::Path("lstat", path, errno);
  return st;
}
Result<struct stat> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Error::Path("stat", path, errno);
  return st;
}
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}
bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool IsRegular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Error RemoveIfExists(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return Error();
  if (errno == ENOENT) return Error();
  if (errno == EISDIR || errno == EPERM) {
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return Error();
  }
  return Error::Path("remove", path, errno);
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return Error::Path("open", path, errno);
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  return CleanPath(std::string(a) + "/" + std::string(b));
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool abs = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') i++;
    size_t j = i;
    while (j < p.size() && p[j] != '/') j++;
    std::string_view el = p.substr(i, j - i);
    i = j;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!abs) parts.push_back(el);
      continue;
    }
    parts.push_back(el);
  }
  std::string out = abs ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string DirName(std::string_view p) {
  size_t k = p.find_last_of('/');
  if (k == std::string_view::npos) return ".";
  return CleanPath(p.substr(0, k + 1));
}

std::string BaseName(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t k = p.find_last_of('/');
  return std::string(k == std::string_view::npos ? p : p.substr(k + 1));
}

bool IsAbsPath(std::string_view p) { return !p.empty() && p[0] == '/'; }

Result<std::string> Getwd() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return Error::Errno("getwd: " + ErrnoText(errno), errno);
  return std::string(buf);
}

Result<std::string> AbsPath(std::string_view p) {
  if (IsAbsPath(p)) return CleanPath(p);
  auto wd = Getwd();
  if (!wd.ok()) return wd.error();
  return JoinPath(*wd, p);
}

Result<std::string> RelPath(std::string_view basep, std::string_view targp) {
  std::string base = CleanPath(basep), targ = CleanPath(targp);
  if (IsAbsPath(base) != IsAbsPath(targ)) return Error("Rel: can't make " + targ + " relative to " + base);
  if (base == targ) return std::string(".");
  auto split = [](const std::string& s) {
    std::vector<std::string> v;
    size_t i = 0;
    while (i < s.size()) {
      size_t j = s.find('/', i);
      if (j == std::string::npos) j = s.size();
      if (j > i && s.substr(i, j - i) != ".") v.push_back(s.substr(i, j - i));
      i = j + 1;
    }
    return v;
  };
  auto b = split(base), t = split(targ);
  size_t k = 0;
  while (k < b.size() && k < t.size() && b[k] == t[k]) k++;
  for (size_t i = k; i < b.size(); i++)
    if (b[i] == "..") return Error("Rel: can't make " + targ + " relative to " + base);
  std::string out;
  for (size_t i = k; i < b.size(); i++) out += out.empty() ? ".." : "/..";
  for (size_t i = k; i < t.size(); i++) out += (out.empty() ? "" : "/") + t[i];
  return out.empty() ? std::string(".") : out;
}

Result<std::string> UserHomeDir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return std::string(h);
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir && *res->pw_dir)
    return std::string(res->pw_dir);
  return Error("$HOME is not defined");
}

std::string ModeString(mode_t m) {
  std::string s;
  if (S_ISDIR(m)) s += 'd';
  else if (S_ISLNK(m)) s += 'L';
  else if (S_ISFIFO(m)) s += 'p';
  else if (S_ISSOCK(m)) s += 'S';
  else if (S_ISCHR(m)) s += "Dc";
  else if (S_ISBLK(m)) s += 'D';
  else s += '-';
  const char rwx[] = "rwxrwxrwx";
  for (int i = 0; i < 9; i++) s += (m & (1 << (8 - i))) ? rwx[i] : '-';
  return s;
}

}  // namespace qiv
