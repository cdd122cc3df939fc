/*
 * Provides the program's file primitives over POSIX calls: size-limited reads, writes through a
 * temporary renamed over the target, exclusive creation, locks, link resolution and textual path
 * handling. Writers share one pattern. makeTemp opens a fresh random-named file beside the
 * destination, and finishTemp sets its owner and mode and syncs it. A rename or renameNoReplace
 * then publishes it, and any failure unlinks the temporary. Temporary names take the "." + name +
 * ".tmp-" + 16 hex digits shape that RemoveWriterTemps recognises, so leftovers of an interrupted
 * write can be cleared later.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/random.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv {
namespace {

// The folder part of a path without folding "..": the kernel resolves a
// ".." after a link against the link's target, not textually.
std::string rawDir(const std::string& p) {
  // For example, "a/../b/f" gives "a/../b" unchanged, "f" gives "." and "/f" gives "/".
  size_t k = p.find_last_of('/');
  if (k == std::string::npos) return ".";
  if (k == 0) return "/";
  return p.substr(0, k);
}

// Random bytes in a temporary name (twice as many hex digits).
constexpr size_t kTempRandomBytes = 8;

// A fresh temporary file in dir: its path and descriptor.
Result<std::pair<std::string, Fd>> makeTemp(const std::string& dir, const std::string& prefix) {
  std::string tmp;
  // O_EXCL means each attempt either owns a new file or fails with EEXIST. Only that clash is
  // retried, up to 100 names; any other error ends the loop at once.
  for (int attempt = 0; attempt < 100; attempt++) {
    tmp = JoinPath(dir, prefix + RandomHex(kTempRandomBytes));
    // O_NOFOLLOW keeps the open from following a link at the chosen name. Mode 0600 keeps the
    // contents owner-only until finishTemp sets the final mode.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_pair(tmp, Fd(fd));
    if (errno != EEXIST) return Error::Path("create", tmp, errno);
  }
  return Error::Path("create", tmp, EEXIST);
}

void syncDir(const std::string& dir) {
  // Makes the rename itself durable; a file system that cannot sync a
  // folder has nothing more to offer, so a failure here is not reported.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Moves tmp to dest only when nothing is at dest.
Error renameNoReplace(const std::string& tmp, const std::string& dest) {
  // With RENAME_NOREPLACE the move fails with EEXIST instead of replacing a file that appeared at
  // dest.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return Error();
  int e = errno;
  // Only the errors meaning the flag is unsupported fall back; EEXIST and everything else are
  // reported under dest.
  if (e != EINVAL && e != ENOSYS) return Error::Path("create", dest, e);
  // A file system without the flag: a hard link is exclusive too.
  if (::link(tmp.c_str(), dest.c_str()) != 0) return Error::Path("create", dest, errno);
  ::unlink(tmp.c_str());
  return Error();
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without the self-move guard, reset would close the descriptor that is about to be taken.
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The descriptor is released before closing, so this object holds none afterwards, even when close
// fails.
Error Fd::Close(const std::string& path) {
  if (fd_ < 0) return Error();
  int fd = release();
  if (::close(fd) != 0) return Error::Path("close", path, errno);
  return Error();
}

Error WriteAll(int fd, std::string_view data, const std::string& path) {
  // write can accept fewer bytes than asked, so the loop sends the rest and retries on EINTR.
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

namespace {

// Reads fd to its end; `expect` (the size a stat gave, 0 when unknown) only
// sizes the buffer up front.
Result<std::string> readToEnd(int fd, const std::string& path, size_t limit, size_t expect) {
  std::string out;
  // expect is capped at limit, so a large stat size never reserves more than could be accepted.
  if (expect > 0) out.reserve(std::min(expect, limit));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Path("read", path, errno);
    }
    if (n == 0) return out;
    // out.size() never exceeds limit, so limit - out.size() cannot wrap. A file of exactly limit
    // bytes passes, and one byte more fails with EFBIG.
    if (static_cast<size_t>(n) > limit - out.size())
      return Error::Errno(Sprintf("%s is larger than %d bytes", path, static_cast<uint64_t>(limit)), EFBIG);
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Result<std::string> ReadAll(int fd, const std::string& path, size_t limit) {
  struct stat st;
  // Only a regular file with a positive size gives a size hint; pipes and files reporting size 0
  // are read without one.
  bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  return readToEnd(fd, path, limit, sized ? static_cast<size_t>(st.st_size) : 0);
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::Path("open", path, errno);
  Fd owned(fd);
  // owned closes fd when this function returns; ReadAll itself does not close it.
  return ReadAll(fd, path);
}

Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  auto data = ReadFile(path);
  // A missing file becomes an empty optional. Any other failure, such as a denied open, is still
  // returned as an error.
  if (data.ok()) return std::optional<std::string>(std::move(*data));
  if (IsNotExist(data.error())) return std::optional<std::string>();
  return data.error();
}

Result<std::string> ReadRegularFile(const std::string& path, size_t limit, struct stat* stOut, bool noFollow) {
  // O_NONBLOCK keeps the open from hanging on a FIFO or device, which the S_ISREG check then
  // refuses. noFollow makes a link as the last component fail the open.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
  int raw = ::open(path.c_str(), flags);
  if (raw < 0) return Error::Path("open", path, errno);
  Fd fd(raw);
  struct stat st;
  // The type test and the read both use the opened descriptor, so they apply to the same file.
  if (::fstat(fd.get(), &st) != 0) return Error::Path("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error::Errno(Sprintf("%s is not a regular file", path), EINVAL);
  if (stOut) *stOut = st;
  return readToEnd(fd.get(), path, limit, st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
}

Result<std::string> ResolveLinks(const std::string& path) {
  std::string cur = path;
  for (int hops = 0; hops < kMaxLinkHops; hops++) {
    // Each round resolves the folder with realpath and inspects only the last component. A link
    // inside the path is therefore handled by realpath, and a link at the end by readlink.
    std::string dir = rawDir(cur);
    size_t slash = cur.find_last_of('/');
    std::string name = slash == std::string::npos ? cur : cur.substr(slash + 1);
    char buf[PATH_MAX];
    if (!::realpath(dir.c_str(), buf)) {
      if (errno == ENOENT || errno == ENOTDIR) return cur;  // folders still to be made: written as given
      return Error::Path("resolve", dir, errno);
    }
    std::string real = buf;
    // A trailing ".", ".." or slash leaves no name to test, so the cleaned join of the real folder
    // and that name is returned.
    if (name.empty() || name == "." || name == "..") return CleanPath(JoinPath(real, name));
    cur = real == "/" ? "/" + name : real + "/" + name;
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno == ENOENT) return cur;  // a dangling link or new file: write here
      return Error::Path("lstat", cur, errno);
    }
    // Anything that is not a link ends the walk at its real path.
    if (!S_ISLNK(st.st_mode)) return cur;
    // readlink adds no terminator, so target is built from the returned count.
    ssize_t n = ::readlink(cur.c_str(), buf, sizeof buf - 1);
    if (n < 0) return Error::Path("readlink", cur, errno);
    std::string target(buf, static_cast<size_t>(n));
    // Relative to the link's real folder, ".." and all, for the next round
    // to resolve through the file system.
    cur = IsAbsPath(target) ? target : real + "/" + target;
  }
  // A chain of more than kMaxLinkHops links, or a loop, ends here with ELOOP.
  return Error::Path("resolve", path, ELOOP);
}

std::string ResolveParents(const std::string& in) {
  // Relative paths are only cleaned as text; no link is read.
  if (!IsAbsPath(in)) return CleanPath(in);
  // Components still to walk, the next one at the back.
  std::vector<std::string> todo;
  auto pushPath = [&todo](const std::string& p) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= p.size()) {
      size_t j = p.find('/', i);
      if (j == std::string::npos) j = p.size();
      if (j > i) parts.push_back(p.substr(i, j - i));
      i = j + 1;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
  };
  pushPath(in);
  std::string cur = "/";  // always a path with no link in it
  int hops = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.back());
    todo.pop_back();
    if (c == ".") continue;
    if (c == "..") {
      cur = DirName(cur);  // cur holds no links, so its text parent is its real parent
      continue;
    }
    std::string next = JoinPath(cur, c);
    bool last = todo.empty();
    struct stat st;
    // The last component is never followed. A failed lstat, a non-link, or going past kMaxLinkHops
    // simply appends the name as text, so the walk never fails.
    if (last || ::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || ++hops > kMaxLinkHops) {
      cur = next;
      continue;
    }
    char buf[PATH_MAX];
    ssize_t n = ::readlink(next.c_str(), buf, sizeof buf);
    // An empty or possibly truncated target is not followed, and the name is kept as it is.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) {
      cur = next;
      continue;
    }
    std::string target(buf, static_cast<size_t>(n));
    // An absolute target restarts from the root, and a relative one continues from cur, the link's
    // own folder. With cur "/a" and link "l" pointing to "x/y", the walk goes on to "/a/x/y".
    if (IsAbsPath(target)) cur = "/";
    pushPath(target);
  }
  return cur;
}

namespace {

// Owner, mode and sync of a temporary file about to become `dst`; `st` is the
// status of what it replaces, when anything.
Error finishTemp(int fd, const std::string& tmp, const std::string& dst, const struct stat* st, const WriteOptions& o,
                 mode_t mode) {
  // An explicit uid in the options wins. Otherwise, with keepOwner set, the replaced file's owner
  // and group are copied, but only when they differ from the effective ids that a new file already
  // gets.
  int uid = o.uid, gid = o.gid;
  if (uid < 0 && st && o.keepOwner && (st->st_uid != ::geteuid() || st->st_gid != ::getegid())) {
    uid = static_cast<int>(st->st_uid);
    gid = static_cast<int>(st->st_gid);
  }
  // A uid or gid of -1 becomes (uid_t)-1 or (gid_t)-1, which fchown takes as "leave unchanged".
  if ((uid >= 0 || gid >= 0) && ::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
    return Error::Errno(Sprintf("cannot keep the owner of %s (%s)", dst, ErrnoText(errno)), errno);
  // After the owner: a change of owner may clear set-id bits.
  if (::fchmod(fd, mode) != 0) return Error::Path("chmod", tmp, errno);
  // Syncing before the rename means the new name only ever appears with its contents on disk.
  if (o.sync && ::fsync(fd) != 0) return Error::Path("sync", tmp, errno);
  return Error();
}

}  // namespace

Error WriteFileAtomic(const std::string& path, std::string_view data, WriteOptions opts) {
  // Links are resolved first, so writing through a link replaces the file it points to and the
  // link itself remains.
  auto target = ResolveLinks(path);
  if (!target.ok()) return target.error();
  const std::string& dst = *target;
  std::string dir = rawDir(dst);
  if (opts.createParents) {
    if (Error e = MkdirAll(dir, opts.createParents)) return e;
  }
  mode_t mode = opts.mode & 07777;
  struct stat st;
  // stat on the resolved target supplies the mode and owner that keepMode and keepOwner carry
  // over.
  bool existed = ::stat(dst.c_str(), &st) == 0;
  if (existed && opts.keepMode) mode = st.st_mode & 07777;
  // The temporary sits in dst's own folder, so the rename stays on one file system and replaces
  // dst in a single step.
  auto temp = makeTemp(dir, opts.tempPrefix.empty() ? "." + BaseName(dst) + ".tmp-" : opts.tempPrefix);
  if (!temp.ok()) return temp.error();
  auto& [tmp, fd] = *temp;
  Error err = WriteAll(fd.get(), data, tmp);
  if (!err) err = finishTemp(fd.get(), tmp, dst, existed ? &st : nullptr, opts, mode);
  // Close runs even after an earlier failure, but its error is kept only when nothing failed
  // first, so the first cause is the one reported.
  if (Error c = fd.Close(tmp); c && !err) err = c;
  if (!err && ::rename(tmp.c_str(), dst.c_str()) != 0)
    err = Error::Errno(Sprintf("rename %s %s: %s", tmp, dst, ErrnoText(errno)), errno);
  // On any failure the temporary is removed and dst is left as it was.
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (opts.sync) syncDir(dir);
  return Error();
}

Error CreateExclusive(const std::string& path, std::string_view data, mode_t mode) {
  WriteOptions o;
  o.mode = mode;
  return CreateExclusive(path, data, o);
}

Error CreateExclusive(const std::string& path, std::string_view data, const WriteOptions& opts) {
  std::string dir = rawDir(path);
  if (opts.createParents) {
    if (Error e = MkdirAll(dir, opts.createParents)) return e;
  }
  struct stat st;
  // The early lstat gives a plain EEXIST without writing anything. renameNoReplace still decides
  // when a file appears in between.
  if (::lstat(path.c_str(), &st) == 0) return Error::Path("open", path, EEXIST);
  auto temp = makeTemp(dir, opts.tempPrefix.empty() ? "." + BaseName(path) + ".tmp-" : opts.tempPrefix);
  if (!temp.ok()) return temp.error();
  auto& [tmp, fd] = *temp;
  // Errors name the requested path rather than the temporary one.
  Error err = WriteAll(fd.get(), data, path);
  if (!err) err = finishTemp(fd.get(), path, path, nullptr, opts, opts.mode & 07777);
  if (Error c = fd.Close(path); c && !err) err = c;
  if (!err) err = renameNoReplace(tmp, path);
  ::unlink(tmp.c_str());  // gone already when it was moved
  if (!err && opts.sync) syncDir(dir);
  return err;
}

// Leaves a synced copy of src, with the given mode, under a fresh name in dir and returns that
// name for the caller to move into place or remove.
Result<std::string> CopyToTemp(const std::string& src, const std::string& dir, const std::string& prefix, mode_t mode) {
  int raw = ::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) return Error::Path("open", src, errno);
  Fd in(raw);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return Error::Path("stat", src, errno);
  if (!S_ISREG(st.st_mode)) return Error::Errno(Sprintf("%s is not a regular file", src), EINVAL);
  auto temp = makeTemp(dir, prefix);
  if (!temp.ok()) return temp.error();
  auto& [tmp, out] = *temp;
  Error err;
  char buf[65536];
  while (!err) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    // EINTR retries the same read, and a read of 0 ends the copy.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = Error::Path("read", src, errno);
    if (n <= 0) break;
    err = WriteAll(out.get(), std::string_view(buf, static_cast<size_t>(n)), tmp);
  }
  if (!err && ::fchmod(out.get(), mode) != 0) err = Error::Path("chmod", tmp, errno);
  // Unlike WriteFileAtomic, this always syncs and has no option to skip it.
  if (!err && ::fsync(out.get()) != 0) err = Error::Path("sync", tmp, errno);
  if (Error c = out.Close(tmp); c && !err) err = c;
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  return tmp;
}

void SyncDir(const std::string& dir) { syncDir(dir); }

Error CopyFile(const std::string& src, const std::string& dest, mode_t mode, bool exclusive) {
  // The up-front check avoids copying when dest already exists; renameNoReplace still refuses a
  // file that appears during the copy.
  if (exclusive && Exists(dest)) return Error::Path("create", dest, EEXIST);
  std::string dir = rawDir(dest);
  auto tmp = CopyToTemp(src, dir, "." + BaseName(dest) + ".tmp-", mode);
  if (!tmp.ok()) return tmp.error();
  Error err;
  if (exclusive)
    err = renameNoReplace(*tmp, dest);
  else if (::rename(tmp->c_str(), dest.c_str()) != 0)
    err = Error::Path("rename", dest, errno);
  ::unlink(tmp->c_str());
  if (!err) syncDir(dir);
  return err;
}

Result<FileLock> FileLock::Acquire(const std::string& path, int waitMs) {
  // The holder's release can unlink the lock file between this open and the flock. Each retry
  // therefore opens the name again, up to 1000 times.
  for (int attempt = 0; attempt < 1000; attempt++) {
    int raw = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0) return Error::Path("open", path, errno);
    Fd fd(raw);
    if (Error e = LockFd(fd.get(), path, waitMs)) return e;
    struct stat held, now;
    if (::fstat(fd.get(), &held) != 0) return Error::Path("stat", path, errno);
    // The holder before removed the file on release: this lock is on a
    // name nobody else will open again, so take the current file instead.
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) continue;
    FileLock lock;
    lock.fd_ = std::move(fd);
    lock.path_ = path;
    return lock;
  }
  return Error::Errno(Sprintf("%s is locked by another run; try again", path), EWOULDBLOCK);
}

Result<FileLock> FileLock::AcquireExisting(const std::string& path, int waitMs) {
  int raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return Error::Path("open", path, errno);
  Fd fd(raw);
  if (Error e = LockFd(fd.get(), path, waitMs)) return e;
  // path_ stays empty, so release only unlocks and never removes the file.
  FileLock lock;
  lock.fd_ = std::move(fd);
  return lock;
}

// The current lock is released, and its file removed, before taking o's. o's path is cleared so
// that o's later release does not remove the file now held here.
FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = std::move(o.fd_);
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

void FileLock::release() {
  // Removed while still held: whoever waits on it then sees it gone.
  if (fd_.valid() && !path_.empty()) ::unlink(path_.c_str());
  fd_.reset();
  path_.clear();
}

Error FileLock::LockFd(int fd, const std::string& path, int waitMs) {
  // Polls flock without blocking every 5 ms until waitMs has passed. waitMs 0 tries once, and
  // waitMs 20 tries five times (at 0, 5, 10, 15 and 20).
  for (int waited = 0;; waited += 5) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Error();
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Error::Path("lock", path, errno);
    if (waited >= waitMs) return Error::Errno(Sprintf("%s is locked by another run; try again", path), EWOULDBLOCK);
    ::usleep(5000);
  }
}

Error MkdirAll(const std::string& path, mode_t mode) {
  // An existing folder, or a link to one, counts as done; anything else at the path gives ENOTDIR.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return Error::Path("mkdir", path, ENOTDIR);
  }
  std::string parent = DirName(path);
  // Missing parents are created first by recursion, which stops at "." and "/".
  if (parent != path && parent != "." && parent != "/") {
    if (Error e = MkdirAll(parent, mode)) return e;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    // EEXIST after mkdir means the path appeared meanwhile, and that counts as success only when
    // it is a folder.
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
// lstat treats a dangling link as existing, whereas IsDir and IsRegular follow links.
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
  // unlink on a folder fails with EISDIR on Linux or EPERM under POSIX. rmdir then removes the
  // folder only if it is empty.
  if (errno == EISDIR || errno == EPERM) {
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return Error();
  }
  return Error::Path("remove", path, errno);
}

namespace {

// Whether `name` is a temporary file name the writers above make for a file
// named `target` ("." + target + ".tmp-" + 16 hex digits); with an empty
// target, for any file.
bool IsWriterTemp(std::string_view name, std::string_view target) {
  constexpr std::string_view kMark = ".tmp-";
  const size_t digits = 2 * kTempRandomBytes;
  // For target "f.json", ".f.json.tmp-0123456789abcdef" passes. Its last 16 characters are
  // lower-case hex, the rest ends in ".tmp-", and what lies between the leading dot and the mark
  // is "f.json".
  if (name.size() < 1 + kMark.size() + digits || name[0] != '.') return false;
  std::string_view random = name.substr(name.size() - digits);
  if (random.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
  std::string_view rest = name.substr(0, name.size() - digits);
  if (!rest.ends_with(kMark)) return false;
  std::string_view of = rest.substr(1, rest.size() - 1 - kMark.size());
  return target.empty() ? !of.empty() : of == target;
}

}  // namespace

// Returns the paths removed. A missing folder gives an empty list, and the first failed removal
// stops the pass.
Result<std::vector<std::string>> RemoveWriterTemps(const std::string& dir, std::string_view target) {
  std::vector<std::string> removed;
  auto names = ListDir(dir);
  if (!names.ok()) {
    if (IsNotExist(names.error())) return removed;
    return names.error();
  }
  for (const auto& n : *names) {
    if (!IsWriterTemp(n, target)) continue;
    std::string p = JoinPath(dir, n);
    struct stat st;
    // Only regular files are removed; a folder or link with a matching name is left alone.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (Error e = RemoveIfExists(p)) return e;
    removed.push_back(p);
  }
  return removed;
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
  // readdir order depends on the file system, so the names are sorted into byte order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  return CleanPath(std::string(a) + "/" + std::string(b));
}

// Text-only normalisation: repeated slashes and "." go, and ".." removes the element before it. At
// the root ".." is dropped, while a leading ".." in a relative path is kept. So "a/../../b" gives
// "../b", "/../x" gives "/x" and "" gives ".".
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
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!abs)
        parts.push_back(el);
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
  // Keeping the slash makes "/x" give "/" and "a/b/c" give "a/b".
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
  // A ".." left in base after the shared part cannot be undone without knowing real folder names,
  // so that case fails. By contrast, base "/a/b" and target "/a/c/d" give "../c/d".
  for (size_t i = k; i < b.size(); i++)
    if (b[i] == "..") return Error("Rel: can't make " + targ + " relative to " + base);
  std::string out;
  for (size_t i = k; i < b.size(); i++) out += out.empty() ? ".." : "/..";
  for (size_t i = k; i < t.size(); i++) out += (out.empty() ? "" : "/") + t[i];
  return out.empty() ? std::string(".") : out;
}

std::string HomeInPasswd(std::string_view passwd, unsigned uid) {
  // name:password:uid:gid:gecos:home:shell
  std::string want = std::to_string(uid);
  for (std::string_view line : Split(passwd, "\n")) {
    std::vector<std::string_view> f = Split(line, ":");
    // Field 2 is the uid, compared as text. Lines with fewer than seven fields, including the
    // empty one after a final newline, are skipped.
    if (f.size() < 7 || f[2] != want) continue;
    return std::string(f[5]);
  }
  return "";
}

Result<std::string> UserHomeDir() {
  const char* h = std::getenv("HOME");
  // An empty $HOME counts as unset and falls through to the passwd file.
  if (h && *h) return std::string(h);
  if (auto text = ReadRegularFile("/etc/passwd", 16 << 20); text.ok()) {
    std::string dir = HomeInPasswd(*text, ::getuid());
    if (!dir.empty()) return dir;
  }
  return Error("$HOME is not defined");
}

std::string ModeString(mode_t m) {
  std::string s;
  // The first character marks the type: d folder, L link, p pipe, S socket, D device, and "Dc" for
  // a character device. Nine rwx positions follow, from owner to others.
  if (S_ISDIR(m))
    s += 'd';
  else if (S_ISLNK(m))
    s += 'L';
  else if (S_ISFIFO(m))
    s += 'p';
  else if (S_ISSOCK(m))
    s += 'S';
  else if (S_ISCHR(m))
    s += "Dc";
  else if (S_ISBLK(m))
    s += 'D';
  else
    s += '-';
  const char rwx[] = "rwxrwxrwx";
  // For i from 0 to 8, bit 8 - i walks from 0400 down to 0001.
  for (int i = 0; i < 9; i++) s += (m & (1 << (8 - i))) ? rwx[i] : '-';
  return s;
}

void RemoveAll(const std::string& path) {
  // The error_code overload keeps this from throwing, and any failure is dropped unreported.
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(path), ec);
}

Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix) {
  std::string base = parent;
  if (base.empty()) {
    const char* env = ::getenv("TMPDIR");
    // $TMPDIR is used when set and non-empty, otherwise /tmp.
    base = env && *env ? env : "/tmp";
  }
  // mkdtemp replaces the six X's in place inside tmpl's buffer and creates the folder with mode
  // 0700.
  std::string tmpl = JoinPath(base, prefix + "XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) return Error::Path("mkdtemp", tmpl, errno);
  return tmpl;
}

}  // namespace qiv
